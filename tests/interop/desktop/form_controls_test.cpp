// The real container executable on a real X server with an application page of form
// controls, worked as a user works them: checkboxes and radio buttons toggled by clicks and
// the space bar and drawn as they are, a drop-down list opened and chosen from with the mouse
// and moved with a key, and typed text kept in fields left and re-entered with Tab and
// Shift+Tab. The page reports what it saw through the container's exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr int kLeft = 40, kTop = 50;
constexpr uint32_t kKeyTab = 0xff09, kKeyUp = 0xff52, kKeyShift = 0xffe1, kKeySpace = 0x20;
constexpr uint32_t kListHighlight = 0x3399FF;

// Dark pixels inside a control's 13 x 13 box at (x, y) of the page: its mark.
int Marked(Xvfb& x, int left, int top) {
  int n = 0;
  for (uint32_t p : x.Screenshot(kLeft + left + 4, kTop + top + 4, 9, 9)) n += (p & 0xFF) < 0x60 ? 1 : 0;
  return n;
}

TEST(FormControls, CheckboxesRadiosListsAndFieldsWorkAsTheUserWorksThem) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("forms");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("forms_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || (x.Pixel(kLeft + 320, kTop + 5) == 0xFFFFFF && Marked(x, 40, 10) > 3);
  })) << "the page never showed its checked checkbox";
  ASSERT_EQ(app.ExitCode(), -1);
  // The checked checkbox and radio button carry their marks; the others none.
  EXPECT_EQ(Marked(x, 10, 10), 0);
  EXPECT_GT(Marked(x, 70, 10), 3);
  EXPECT_EQ(Marked(x, 100, 10), 0);

  // Clicks: the first checkbox on, the second off; the second radio button takes the group.
  x.Click(kLeft + 10 + 8, kTop + 10 + 8);
  EXPECT_TRUE(Eventually([&] { return Marked(x, 10, 10) > 3; })) << "the clicked checkbox shows no mark";
  x.Click(kLeft + 40 + 8, kTop + 10 + 8);
  EXPECT_TRUE(Eventually([&] { return Marked(x, 40, 10) == 0; }));
  // The space bar checks the focused checkbox again.
  x.Type(kKeySpace);
  EXPECT_TRUE(Eventually([&] { return Marked(x, 40, 10) > 3; })) << "space did not toggle the checkbox";
  x.Click(kLeft + 100 + 8, kTop + 10 + 8);
  EXPECT_TRUE(Eventually([&] { return Marked(x, 100, 10) > 3 && Marked(x, 70, 10) == 0; }));

  // The drop-down list opens below itself; the third option is chosen from it.
  auto listShown = [&] {
    int n = 0;
    for (uint32_t p : x.Screenshot(kLeft + 10, kTop + 60, 100, 60)) n += p == kListHighlight ? 1 : 0;
    return n > 50;
  };
  EXPECT_FALSE(listShown());
  x.Click(kLeft + 40, kTop + 50);
  ASSERT_TRUE(Eventually(listShown)) << "the drop-down list did not open";
  x.Click(kLeft + 40, kTop + 102);
  EXPECT_TRUE(Eventually([&] { return !listShown(); })) << "choosing an option did not close the list";
  // The focused list moves up one option by key.
  x.Type(kKeyUp);

  // Text typed into one field, Tab to the next and typing there, then Shift+Tab back selects
  // the first field's text, which what is typed then replaces.
  x.Click(kLeft + 30, kTop + 160);
  x.Type('a');
  x.Type(kKeyTab);
  x.Type('b');
  x.Key(kKeyShift, true);
  x.Type(kKeyTab);
  x.Key(kKeyShift, false);
  x.Type('c');

  x.Click(kLeft + 280, kTop + 162);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8);
}

}  // namespace
