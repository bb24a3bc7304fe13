// The real container executable on a real X server showing an application's page of frames:
// the frame set's border between its frames, and a frame's page changed by a click in its
// neighbour, shown at once with nothing else of the page's to follow it.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

// The window's client area at (40, 50): the menu frame is x 0..150, the border between the
// frames 6 pixels from 150, the main frame from 156.
constexpr int kLeft = 40, kTop = 50;
constexpr uint32_t kGreen = 0x00FF00, kBlue = 0x0000FF, kRed = 0xFF0000, kBorderGrey = 0xD4D0C8;

TEST(FramesDesktop, AFrameSetsBorderShowsAndAClickInOneFrameShowsTheOthersNewPage) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("frames");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("frames_app", folder, {"Loader.html", "Loader.def", "menu.html", "blue.html", "red.html"});
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] {
    return x.Pixel(kLeft + 75, kTop + 50) == kGreen && x.Pixel(kLeft + 230, kTop + 50) == kBlue;
  })) << "the frames never showed their pages";
  for (int across : {0, 5}) EXPECT_EQ(x.Pixel(kLeft + 150 + across, kTop + 50), kBorderGrey) << across;
  EXPECT_EQ(x.Pixel(kLeft + 149, kTop + 50), kGreen);
  EXPECT_EQ(x.Pixel(kLeft + 156, kTop + 50), kBlue);
  x.Click(kLeft + 75, kTop + 50);
  EXPECT_TRUE(Eventually([&] { return x.Pixel(kLeft + 230, kTop + 50) == kRed; }))
      << "the other frame's new page was not shown";
  EXPECT_EQ(app.ExitCode(), -1);
}

}  // namespace
