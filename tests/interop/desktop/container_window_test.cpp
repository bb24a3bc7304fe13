// The real container executable on a real X server: an application's page shows its window,
// which appears with the page painted as in its reference image; the user's click on a button
// reaches the button's onclick, typing reaches the field's value, and a move of the window made
// on the display is seen by the page's script. The page reports what it saw through the
// container's exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::CountDifferent;
using vyr::test::Eventually;
using vyr::test::ReadPng;
using vyr::test::WritePng;
using vyr::test::Xvfb;

// Window place and size the page asks for, and where the test moves it.
constexpr int kLeft = 40, kTop = 50, kWidth = 320, kHeight = 120;
constexpr int kMovedLeft = 400, kMovedTop = 300;

TEST(ContainerWindow, TheApplicationsWindowShowsItsPageAndTheUserReachesItsScript) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("desktop");  // goes with its files however the test ends
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("desktop_app", folder);
  {
    Container app(x.Name(), folder, {folder + "/Loader.html"});
    ASSERT_TRUE(app.Started());

    // The window appears where the page put it, painted as its reference image.
    std::string reference = std::string(VYR_TEST_DATA_DIR) + "/desktop_app.png";
    std::vector<uint32_t> want = ReadPng(reference, kWidth, kHeight), shot;
    bool updating = std::getenv("VYRCC_UPDATE_REFERENCE") != nullptr;
    ASSERT_TRUE(updating || !want.empty()) << reference;
    bool shown = Eventually([&] {
      shot = x.Screenshot(kLeft, kTop, kWidth, kHeight);
      // The white page marks a painted window (its "Done" button reaches past the window's
      // right edge, so the view's horizontal bar runs along its bottom); the reference the rest.
      bool painted = x.Pixel(kLeft + kWidth - 1, kTop + kHeight - 13) == 0xFFFFFF && x.Pixel(kLeft + 5, kTop + 5) == 0xFFFFFF;
      return app.ExitCode() != -1 || (painted && (updating || CountDifferent(shot, want) <= kWidth * kHeight / 200));
    });
    ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";
    if (updating) WritePng(reference, shot, kWidth, kHeight);
    ASSERT_TRUE(shown) << CountDifferent(shot, want) << " pixels differ from " << reference;
    EXPECT_EQ(x.Pixel(kLeft - 1, kTop), 0x000000u);  // nothing outside the window

    // A click on "Go"; the status line shows the handler's text.
    auto inked = [&](int left, int top, int width, int height) {
      int n = 0;
      for (uint32_t p : x.Screenshot(left, top, width, height)) n += p != 0xFFFFFF ? 1 : 0;
      return n;
    };
    int ready = inked(kLeft + 10, kTop + 85, 150, 20);
    x.Click(kLeft + 50, kTop + 22);
    EXPECT_TRUE(Eventually([&] { return inked(kLeft + 10, kTop + 85, 150, 20) > ready + 20; }))
        << "the status line did not change after the click";

    // Typing into the field.
    int empty = inked(kLeft + 14, kTop + 54, 140, 14);
    x.Click(kLeft + 20, kTop + 60);
    x.Type('h');
    x.Type('i');
    EXPECT_TRUE(Eventually([&] { return inked(kLeft + 14, kTop + 54, 140, 14) > empty + 10; }))
        << "the typed text did not show in the field";

    // The window moved on the display, then "Done" clicked where it now is.
    xcb_window_t shownWindow = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), x.Root()), nullptr);
    ASSERT_NE(tree, nullptr);
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.Connection(), xcb_get_geometry(x.Connection(), kids[i]), nullptr);
      if (g != nullptr && g->x == kLeft && g->y == kTop && g->width == kWidth && g->height == kHeight) shownWindow = kids[i];
      free(g);
    }
    free(tree);
    ASSERT_NE(shownWindow, 0u);
    uint32_t to[] = {kMovedLeft, kMovedTop};
    xcb_configure_window(x.Connection(), shownWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    x.Sync();
    EXPECT_TRUE(Eventually([&] { return x.Pixel(kMovedLeft + 5, kMovedTop + 5) == 0xFFFFFF; }));
    x.Click(kMovedLeft + 270, kMovedTop + 22);

    ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
    // 64 and one bit each: the click, the typed value, the screen place, the window rectangle.
    EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8);
  }
}

}  // namespace
