// The real container executable under a window manager (openbox) on a real X server, as a
// user's desktop runs it: a minimised window stays in the manager's task list as an icon and
// comes back when the manager activates it; windows with a caption get the manager's frame
// around the place their page gave them (xwininfo reads where they are).
#include <gtest/gtest.h>

#include <algorithm>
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
using vyr::test::WindowManager;
using vyr::test::Xvfb;

bool Listed(WindowManager& wm, xcb_window_t w) {
  const std::vector<xcb_window_t> list = wm.ClientList();
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The client window with this title, wherever the manager framed it.
xcb_window_t ClientWindow(Xvfb& x, WindowManager& wm, const std::string& title) {
  for (xcb_window_t w : wm.ClientList()) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        x.Connection(), xcb_get_property(x.Connection(), 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string name;
    if (p != nullptr) name.assign(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
    free(p);
    if (name == title) return w;
  }
  return 0;
}

}  // namespace

TEST(WindowManagerDesktop, AMinimisedWindowStaysListedAndComesBackWhenActivated) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("wm-minimize");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  vyr::test::CopyTestApp("minimize_app", scratch.path);
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());

  // The page minimises its window once shown: the manager keeps it as an icon, listed.
  xcb_window_t w = 0;
  ASSERT_TRUE(Eventually([&] {
    w = ClientWindow(x, wm, "Minimize Test");
    return app.ExitCode() != -1 || (w != 0 && wm.WmState(w) == 3);
  })) << "the window never became an icon; its state is " << (w != 0 ? wm.WmState(w) : 0);
  ASSERT_EQ(app.ExitCode(), -1);
  EXPECT_TRUE(Listed(wm, w)) << "the icon left the task list";
  EXPECT_TRUE(wm.HasNetState(w, "_NET_WM_STATE_HIDDEN"));
  EXPECT_FALSE(x.IsViewable(w));

  // Activated as from the task bar: the window is on the screen again and the page heard it.
  wm.Activate(w);
  ASSERT_TRUE(Eventually([&] { return wm.WmState(w) == 1 && x.IsViewable(w); })) << "the window did not come back";
  EXPECT_FALSE(wm.HasNetState(w, "_NET_WM_STATE_HIDDEN"));

  // The page shows green once it heard the restore.
  ASSERT_TRUE(Eventually([&] {
    const Xvfb::Geometry g = x.GeometryOf(w);
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        x.Connection(), xcb_translate_coordinates(x.Connection(), w, x.Root(), 0, 0), nullptr);
    const bool green = at != nullptr && x.Pixel(at->dst_x + g.width / 2, at->dst_y + g.height / 2) == 0x20A040;
    free(at);
    return app.ExitCode() != -1 || green;
  })) << "the page did not hear its window restored";
  // Iconified from the manager's side (its frame's button): the page hears that too, and ends.
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || Listed(wm, w); }));
  wm.Iconify(w);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; }))
      << "the page did not hear the minimise; the window's state is " << wm.WmState(w) << "\n"
      << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  EXPECT_EQ(app.ExitCode(), 50) << "the page heard its window minimised, restored and minimised, in that order";
}

// A page that shows its window and then places it: the manager's frame goes to the place the
// page asked (its corner there, the page's content inside it) and stays there, and a later place
// asked by the page is where the frame goes next; the page's idea of its window's rectangle
// settles on where its content is on the screen.
TEST(WindowManagerDesktop, ThePlaceAPageAsksLastIsWhereItsWindowStays) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("wm-place");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Place Test\r\n\tversion: 1.0\r\n\tid: 0x5B\r\n";
  // A click moves the window on; the page ends with 60 once its rectangle stayed the same for
  // 25 looks in a row (61 when it never did), writing it to the log.
  std::ofstream(scratch.File("Loader.html"))
      << "<html><head><title>Place Test</title></head>"
         "<body style='margin:0;background:#20a040' onload='ready()'><script>\n"
         "function settled(last, same, tries) {\n"
         "  var r = VYRCC.VYRGetWindowRect().join(',');\n"
         "  same = r == last ? same + 1 : 0;\n"
         "  if (same == 25) { VYRCC.VYRLog('settled at ' + r + ';'); VYRCC.VYRCCExit(60); }\n"
         "  else if (tries > 2000) VYRCC.VYRCCExit(61);\n"
         "  else setTimeout(function () { settled(r, same, tries + 1); }, 20);\n"
         "}\n"
         "function ready() {\n"
         "  VYRCC.VYRShowWindow(true);\n"
         "  VYRCC.VYRSetWindowPos('', 100, 150, 300, 200);\n"
         "  var area = document.createElement('div');\n"
         "  area.style.cssText = 'position:absolute;left:0;top:0;width:300px;height:200px;background:#20a040';\n"
         "  area.onclick = function () { VYRCC.VYRSetWindowPos('', 600, 500, 300, 200); settled('', 0, 0); };\n"
         "  document.body.appendChild(area);\n"
         "}\n"
         "</script></body></html>";
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t w = 0;
  Xvfb::Geometry frame, content;
  ASSERT_TRUE(Eventually([&] {
    w = ClientWindow(x, wm, "Place Test");
    if (app.ExitCode() != -1 || w == 0) return app.ExitCode() != -1;
    frame = x.Xwininfo(wm.FrameOf(w));
    content = x.Xwininfo(w);
    return frame.x == 100 && frame.y == 150 && content.width == 300 && content.height == 200 &&
           x.Pixel(content.x + 150, content.y + 100) == 0x20A040;
  })) << "the frame is at " << frame.x << "," << frame.y << ", the window " << content.width << "x" << content.height;
  ASSERT_EQ(app.ExitCode(), -1);
  // The content lies inside the frame, below its title bar.
  EXPECT_GT(content.y, frame.y + 10);
  EXPECT_LT(content.x - frame.x, 10);

  // A click on the page moves it on: its frame goes exactly there and the page's rectangle
  // settles on the content's place inside it.
  ASSERT_TRUE(x.ClickWithXdotool(content.x + 150, content.y + 100));
  const Xvfb::Geometry inset{content.x - frame.x, content.y - frame.y, 0, 0};
  ASSERT_TRUE(Eventually([&] {
    frame = x.Xwininfo(wm.FrameOf(w));
    return app.ExitCode() != -1 || (frame.x == 600 && frame.y == 500);
  })) << "the frame is at " << frame.x << "," << frame.y;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended";
  ASSERT_EQ(app.ExitCode(), 60) << "the window never settled";
  const std::string log = RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  const std::string expected = "settled at 0," + std::to_string(600 + inset.x) + "," + std::to_string(500 + inset.y) +
                               "," + std::to_string(900 + inset.x) + "," + std::to_string(700 + inset.y) + ";";
  EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
}
