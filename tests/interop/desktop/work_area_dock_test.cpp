// A desktop with a window manager (openbox) and a panel docked along the screen's left edge: the
// panel is a small X client of the test that reserves its strip (_NET_WM_STRUT_PARTIAL) as a
// desktop's panel does, and the manager publishes what is left as the work area. The real
// container keeps what it places out of the strip: a window the page places on its monitor, and
// a box without an owner, centred on the work area.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr int kScreenWidth = 1024, kScreenHeight = 768, kPanel = 64;

// A panel along the left edge, the full height of the screen, that reserves its strip.
class LeftPanel {
 public:
  explicit LeftPanel(Xvfb& x) : x_(x) {
    xcb_connection_t* c = x.Connection();
    window_ = xcb_generate_id(c);
    const uint32_t back = 0x303030;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x.Root(), 0, 0, kPanel, kScreenHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &back);
    const xcb_atom_t dock = x.Atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x.Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    // left, right, top, bottom; then the start and end of each strip along its edge.
    const uint32_t strut[12] = {kPanel, 0, 0, 0, 0, kScreenHeight - 1, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x.Atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12,
                        strut);
    const uint32_t older[4] = {kPanel, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x.Atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, older);
    const char* title = "Test Panel";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(strlen(title)), title);
    xcb_map_window(c, window_);
    x.Sync();
  }
  // Whether the manager took the panel into its care. The manager may announce itself before
  // it redirects the screen's windows, so a panel mapped in between is shown unmanaged: it is
  // then mapped again, now through the manager.
  bool Managed(vyr::test::WindowManager& wm) {
    for (xcb_window_t w : wm.ClientList())
      if (w == window_) return true;
    if (++checks_ % 25 == 0) {
      xcb_unmap_window(x_.Connection(), window_);
      xcb_map_window(x_.Connection(), window_);
      x_.Sync();
    }
    return false;
  }
  ~LeftPanel() {
    xcb_destroy_window(x_.Connection(), window_);
    x_.Sync();
  }
  LeftPanel(const LeftPanel&) = delete;
  LeftPanel& operator=(const LeftPanel&) = delete;

 private:
  Xvfb& x_;
  xcb_window_t window_ = 0;
  int checks_ = 0;
};

// The work area the manager publishes for the current desktop (x, y, width, height).
std::vector<uint32_t> PublishedWorkArea(Xvfb& x) {
  std::vector<uint32_t> out;
  xcb_get_property_reply_t* p = xcb_get_property_reply(
      x.Connection(), xcb_get_property(x.Connection(), 0, x.Root(), x.Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4),
      nullptr);
  if (p != nullptr && p->format == 32 && xcb_get_property_value_length(p) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
    out.assign(v, v + 4);
  }
  free(p);
  return out;
}

Xvfb::Geometry OnScreen(Xvfb& x, xcb_window_t w) {
  Xvfb::Geometry g = x.GeometryOf(w);
  xcb_translate_coordinates_reply_t* r =
      xcb_translate_coordinates_reply(x.Connection(), xcb_translate_coordinates(x.Connection(), w, x.Root(), 0, 0), nullptr);
  if (r != nullptr) {
    g.x = r->dst_x;
    g.y = r->dst_y;
  }
  free(r);
  return g;
}

}  // namespace

TEST(WorkAreaDock, APanelsReservedStripStaysClearOfTheContainersWindowAndBox) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("work-area-dock");
  vyr::test::WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not take the screen";
  LeftPanel panel(x);
  ASSERT_TRUE(Eventually([&] { return panel.Managed(wm); })) << "the manager never took the panel";
  std::vector<uint32_t> area;
  ASSERT_TRUE(Eventually([&] {
    area = PublishedWorkArea(x);
    return area.size() == 4 && area[0] == kPanel && area[2] == kScreenWidth - kPanel;
  })) << "the manager did not reserve the panel's strip: the work area is "
      << (area.size() == 4 ? std::to_string(area[0]) + "," + std::to_string(area[1]) + " " + std::to_string(area[2]) +
                                 "x" + std::to_string(area[3])
                           : std::string("not published"));

  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Docked\r\n\tversion: 1.0\r\n\tid: 0x63\r\n";
  // The page asks for a place at the screen's left edge, to be kept on its monitor, and then
  // opens a box that has no owner; the answered box ends the container.
  std::ofstream(scratch.File("Loader.html"))
      << "<html style='height:100%'><body style='margin:0;height:100%;background:#3070b0' onload='ready()'><script>\n"
         "function ready() {\n"
         "  VYRCC.VYRSetWindowTitleBarText('Docked Page');\n"
         "  VYRCC.VYRSetWindowPos('', 10, 100, 300, 200, true);\n"
         "  VYRCC.VYRShowWindow(true);\n"
         "  setTimeout(function () {\n"
         "    VYRCC.VYRMessageBox('', 'Where am I?', '', 'Placement', 0, '', '', '', '', '', '', '', '', null);\n"
         "    VYRCC.VYRCCExit(43);\n"
         "  }, 0);\n"
         "}\n"
         "</script></body></html>";
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t box = 0;
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] {
    box = wm.FindClient("Placement");
    if (box == 0 || !x.IsViewable(box)) return app.ExitCode() != -1;
    g = OnScreen(x, box);
    return g.width > 50;
  })) << "the box did not show\n" << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  ASSERT_EQ(app.ExitCode(), -1);
  // The box: centred on what the panel leaves, not on the screen. The manager frames it and
  // keeps the place asked for the frame's corner.
  const Xvfb::Geometry boxFrame = OnScreen(x, wm.FrameOf(box));
  EXPECT_GE(boxFrame.x, kPanel);
  EXPECT_LE(std::abs(boxFrame.x - (kPanel + (kScreenWidth - kPanel - g.width) / 2)), 2)
      << "the box's frame is at " << boxFrame.x << "," << boxFrame.y << ", the box " << g.width << "x" << g.height;
  EXPECT_LE(std::abs(boxFrame.y - (kScreenHeight - g.height) / 2), 2)
      << "the box's frame is at " << boxFrame.x << "," << boxFrame.y << ", the box " << g.width << "x" << g.height;
  // The page's window, frame and all, starts right of the strip.
  const xcb_window_t page = wm.FindClient("Docked Page");
  ASSERT_NE(page, 0u);
  const Xvfb::Geometry frame = OnScreen(x, wm.FrameOf(page)), client = OnScreen(x, page);
  EXPECT_GE(frame.x, kPanel) << "the window's frame is at " << frame.x << "," << frame.y;
  EXPECT_GE(client.x, kPanel) << "the window is at " << client.x << "," << client.y;
  EXPECT_LE(client.x, kPanel + 10) << "the window is at " << client.x << "," << client.y;

  wm.Activate(box);
  x.MoveTo(g.x + g.width / 2, g.y + g.height / 2);
  x.Type(0xFF0D);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box was not answered";
  EXPECT_EQ(app.ExitCode(), 43);
}
