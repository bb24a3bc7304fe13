// A window that an application's page opens with window.open, on a real X server: it appears
// where the features put it with the page size they ask for, showing the opened page, and
// goes from the screen when the opener closes it. The opener reports through the exit code
// what it heard of the window's chrome and of the close.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

TEST(PopupWindow, OpensWhereTheFeaturesSayAndClosesOnRequest) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("popup");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("popup_app", folder, {"Loader.html", "Loader.def", "Popup.html"});
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());

  // The opened window: 300 by 200 at 30,40, painted with its page's green.
  xcb_window_t popup = 0;
  Xvfb::Geometry g;
  const bool shown = Eventually([&] {
    popup = x.FindWindow("Popup Window");
    if (popup == 0 || !x.IsViewable(popup)) return app.ExitCode() != -1;
    g = x.GeometryOf(popup);
    return app.ExitCode() != -1 || (g.x == 30 && g.y == 40 && g.width == 300 && g.height == 200 &&
                                    x.Pixel(35, 45) == 0x00C000 && x.Pixel(325, 235) == 0x00C000);
  });
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before the window opened";
  ASSERT_TRUE(shown) << "window " << popup << " at " << g.x << "," << g.y << " size " << g.width << "x" << g.height;

  // The opener's "Close" (its window at 400,300) closes the opened one.
  ASSERT_TRUE(Eventually([&] { return x.Pixel(405, 305) != 0; })) << "the opener's window did not show";
  x.Click(460, 322);
  EXPECT_TRUE(Eventually([&] { return x.FindWindow("Popup Window") == 0 || !x.IsViewable(popup); }));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4);
}

}  // namespace
