// The real container executable on a real X server with a list and a tree element shown by
// their native controls and a text field of the page's own: as the user clicks the list, the
// tree and the field in turn (the field first), the keyboard focus moves between them and the page hears it on
// the two elements as onfocus and onblur, in order, as it hears it for its own fields; its
// window, which keeps the keyboard, hears nothing. The page reports what it heard through the
// container's exit code.
#include <gtest/gtest.h>

#include <string>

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
  // The page's field, a row of the list, then the tree, then the page's field again, then
  // "Done"; each click once the last one took effect (the page counts the focus and blur it
  // saw, its field's too), as a user clicks.
  const struct {
    int x, y, seen;
    const char* what;
  } clicks[] = {
      {10 + 50, 100 + 10, 1, "the field"},      // field:focus
      {10 + 40, 10 + 30, 3, "the list"},        // field:blur list:focus
      {170 + 60, 10 + 40, 5, "the tree"},       // list:blur tree:focus
      {10 + 50, 100 + 10, 7, "the field again"},  // tree:blur field:focus
  };
  for (const auto& c : clicks) {
    x.Click(kLeft + c.x, kTop + c.y);
    ASSERT_TRUE(Eventually([&] {
      return app.ExitCode() != -1 || x.FindWindow("Seen " + std::to_string(c.seen)) != 0;
    })) << "a click on " << c.what << " moved no focus the page saw";
  }
  x.Click(kLeft + 200 + 30, kTop + 100 + 12);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8) << RunTool({"/bin/cat", folder + "/vyrcc.log"}).out;
}

}  // namespace
