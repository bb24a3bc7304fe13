// The real container executable docks its window as an application bar on a real X server:
// the window moves to the screen's right edge at the asked thickness, becomes a dock that
// reserves its strip of the edge for itself (_NET_WM_STRUT_PARTIAL, which window managers keep
// other windows out of), and the page hears that its bar was placed.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

std::vector<uint32_t> Cardinals(Xvfb& x, xcb_window_t w, const char* name, xcb_atom_t type) {
  std::vector<uint32_t> out;
  xcb_get_property_reply_t* p = xcb_get_property_reply(
      x.Connection(), xcb_get_property(x.Connection(), 0, w, x.Atom(name), type, 0, 16), nullptr);
  if (p != nullptr && p->format == 32) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    out.assign(v, v + xcb_get_property_value_length(p) / 4);
  }
  free(p);
  return out;
}

}  // namespace

TEST(AppBarDesktop, AWindowDockedRightReservesItsStripAndThePageHearsIt) {
  Xvfb x("1024x768x24");
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("app-bar");
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Bar Test\r\n\tversion: 1.0\r\n\tid: 0x59\r\n";
  // A click on the bar ends the container: 50, plus 1 once the page heard its bar placed.
  std::ofstream(scratch.File("Loader.html"))
      << "<html style='height:100%'><body style='margin:0;height:100%;background:#2060a0' onload='ready()'>"
         "<div onclick='VYRCC.VYRCCExit(50 + heard)' style='position:absolute;left:0;top:0;width:100%;height:100%'></div>"
         "<script>\n"
         "var heard = 0;\n"
         "function ready() {\n"
         "  VYRCC.VYRSetWindowTitleBarText('Bar Test');\n"
         "  VYRCC.VYRSetWindowPos('', 100, 100, 300, 200);\n"
         "  VYRCC.VYRShowWindow(true);\n"
         "  var r = VYRCC.VYRAppBarAttach(VYRCC.VYRGetContainer()[1], 2, 120, true);\n"
         "  if (r[0] != 0) VYRCC.VYRCCExit(3);\n"
         "}\n"
         "function VYROnAfterAppBarPosChange(placed) {\n"
         "  if (placed === true) { heard = 1; VYRCC.VYRLog('BAR PLACED HEARD'); }\n"
         "}\n"
         "</script></body></html>";
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t bar = 0;
  Xvfb::Geometry g;
  // Docked at the right edge: the whole height of the screen, 120 wide.
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    bar = x.FindWindow("Bar Test");
    if (bar == 0 || !x.IsViewable(bar)) return false;
    g = x.GeometryOf(bar);
    return g.x == 1024 - 120 && g.width == 120 && g.y == 0 && g.height == 768;
  })) << "the window did not dock; it is at " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  ASSERT_EQ(app.ExitCode(), -1) << "the page could not dock its window";
  // The strip it reserves: 120 pixels at the right, along the whole edge.
  std::vector<uint32_t> strut;
  ASSERT_TRUE(Eventually([&] { return (strut = Cardinals(x, bar, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL)).size() == 12; }))
      << "the bar reserves no strip";
  EXPECT_EQ(strut[1], 120u);
  EXPECT_EQ(strut[0] + strut[2] + strut[3], 0u);
  EXPECT_EQ(strut[6], 0u);
  EXPECT_EQ(strut[7], 767u);
  // The type is set after the strip, and may reach the server a little later.
  std::vector<uint32_t> type;
  ASSERT_TRUE(Eventually([&] { return (type = Cardinals(x, bar, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM)).size() == 1; }))
      << "the bar has no window type";
  EXPECT_EQ(type[0], x.Atom("_NET_WM_WINDOW_TYPE_DOCK"));
  // The page hears its bar placed as an event after the move: the click waits for it.
  ASSERT_TRUE(Eventually([&] {
    return RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out.find("BAR PLACED HEARD") != std::string::npos;
  })) << "the page did not hear its bar placed\n" << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  x.Click(g.x + 60, g.y + 300);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the click on the bar did not reach the page";
  EXPECT_EQ(app.ExitCode(), 51) << "the page did not hear its bar placed\n" << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
}
