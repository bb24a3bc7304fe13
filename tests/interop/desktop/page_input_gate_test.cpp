// The real container executable on a real X server with an application page that switches its
// user input off: each click on the page asks the page about the element under the pointer,
// and only the clicks it lets through reach their elements. The page reports what it saw
// through the container's exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr int kLeft = 40, kTop = 50;

TEST(PageInputGate, ThePageLetsThroughOnlyTheClicksOnTheElementsItNames) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("inputgate");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("input_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  // The three boxes: green (let through), red (refused), blue (let through; ends the run).
  ASSERT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 ||
           (x.Pixel(kLeft + 50, kTop + 40) == 0x00FF00 && x.Pixel(kLeft + 150, kTop + 40) == 0xFF0000 &&
            x.Pixel(kLeft + 250, kTop + 40) == 0x0000FF);
  })) << "the page never showed its boxes";
  ASSERT_EQ(app.ExitCode(), -1);
  // A press and a release each ask the page; the strip below the boxes shows how many asked.
  int asked = 0;
  auto clickHeard = [&](int left, int top) {
    x.Click(kLeft + left, kTop + top);
    asked += 2;
    return Eventually([&] { return x.Pixel(kLeft + 4 * asked - 2, kTop + 85) == 0x000000; });
  };
  EXPECT_TRUE(clickHeard(150, 40)) << "a click on the red box asked nothing";
  EXPECT_TRUE(clickHeard(160, 30));
  EXPECT_TRUE(clickHeard(50, 40)) << "a click on the green box asked nothing";
  x.Click(kLeft + 250, kTop + 40);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the click on the blue box never reached it";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4);
}

}  // namespace
