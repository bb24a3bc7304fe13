// The real container executable on a real X server with a list and a tree element shown by
// their native controls and a text field of the page's own: as the user clicks the list, the
// tree and the field in turn (the field first), the keyboard focus moves between them and the page hears it on
// the two elements as onfocus and onblur, in order, as it hears it for its own fields; its
// window, which keeps the keyboard, hears nothing. The page reports what it heard through the
// container's exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr int kLeft = 40, kTop = 50;

TEST(ControlFocus, ListAndTreeElementsHearTheirControlsFocusComeAndGo) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("control-focus");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("control_focus_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.FindWindow("Focus Ready") != 0; }))
      << "the page never got ready";
  ASSERT_EQ(app.ExitCode(), -1);
  // The controls take clicks once they are placed on their elements: both have painted on the
  // page's white (the list its header and rows, the tree its node) in shades the black of a
  // screen not yet painted does not have.
  auto inked = [&](int left, int top, int width, int height) {
    const std::vector<uint32_t> pixels = x.Screenshot(kLeft + left, kTop + top, width, height);
    return std::count(pixels.begin(), pixels.end(), 0xFFFFFFu) > 0 &&
           std::any_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p != 0xFFFFFF && p != 0; });
  };
  ASSERT_TRUE(Eventually([&] { return inked(10, 10, 150, 80) && inked(170, 10, 120, 80); }))
      << "the list and the tree never showed";
  // The page's field, a row of the list, then the tree, then the page's field again, then
  // "Done".
  x.Click(kLeft + 10 + 50, kTop + 100 + 10);
  x.Click(kLeft + 10 + 40, kTop + 10 + 30);
  x.Click(kLeft + 170 + 60, kTop + 10 + 40);
  x.Click(kLeft + 10 + 50, kTop + 100 + 10);
  x.Click(kLeft + 200 + 30, kTop + 100 + 12);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8) << RunTool({"/bin/cat", folder + "/vyrcc.log"}).out;
}

}  // namespace
