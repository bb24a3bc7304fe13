// The real container executable under a window manager (openbox) on a real X server, as a
// user's desktop runs it: a minimised window stays in the manager's task list as an icon and
// comes back when the manager activates it; windows with a caption get the manager's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
