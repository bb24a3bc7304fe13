// The real container executable on a real X server with a tree in its native control: the page
// hears which item the user clicked, double-clicked (the item then opens) and asked the context
// menu of, each with the item's handle and custom text; the selected row shows the colour the
// element gives selected items, and a click on a "child" item selects its "parent" item. The
// page reports through the exit code.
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
// Rows are 16 pixels high under the tree's 1-pixel hidden root; a top-level row has its button
// in its first 20 pixels, its image in the next 20 and its text 2 pixels after, a row one level
// down all of it 20 pixels further right.
constexpr int kTreeLeft = 10, kTreeTop = 10, kTreeWidth = 200, kRowHeight = 16;
constexpr int kLabelX = 31, kChildLabelX = 70;
constexpr uint32_t kSelectedGreen = 0x00C000;

TEST(TreeClicks, ThePageHearsTheItemClickedDoubleClickedAndAskedForItsMenu) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("treeclick");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("tree_click_app", folder);

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  auto rowAt = [&](int row) { return kTop + kTreeTop + 1 + row * kRowHeight + kRowHeight / 2; };
  // The tree has painted its labels: dark text on the white of the page, row by row.
  auto rowShown = [&](int row) {
    bool white = false, ink = false;
    for (uint32_t p : x.Screenshot(kLeft + kTreeLeft + kLabelX, rowAt(row) - 4, 40, 8)) {
      white = white || p == 0xFFFFFF;
      ink = ink || (p & 0xFF) < 0x80;
    }
    return white && ink;
  };
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || (rowShown(0) && rowShown(1) && rowShown(2)); }))
      << "the tree never showed its items";
  ASSERT_EQ(app.ExitCode(), -1);

  const int labelX = kLeft + kTreeLeft + kLabelX;
  x.MoveTo(labelX, rowAt(0));
  x.Button(3, true);
  x.Button(3, false);
  x.Click(labelX, rowAt(1));
  // The selected row is filled (past its text too) in the element's colour; the row above is not.
  const int rowEnd = kLeft + kTreeLeft + kTreeWidth - 6;
  EXPECT_TRUE(Eventually([&] { return x.Pixel(rowEnd, rowAt(1)) == kSelectedGreen; })) << "the selected row is not green";
  EXPECT_EQ(x.Pixel(rowEnd, rowAt(0)), 0xFFFFFFu);
  x.DoubleClick(labelX, rowAt(2));
  // The child shows under its parent; its click selects the parent.
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || rowShown(3); })) << "the parent never opened";
  x.Click(kLeft + kTreeLeft + kChildLabelX, rowAt(3));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8 | 16 | 32);
}

// A tree whose label is wider than itself, scrolled sideways by the wheel with Shift held: the
// label moves into the room its row kept for the button and the image, and a click there is a
// click on the item.
TEST(TreeClicks, AWideRowScrollsSidewaysUnderTheWheelWithShift) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("treewide");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("tree_wide_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  const int rowY = kTop + kTreeTop + 1 + kRowHeight / 2;
  // Dark pixels of the row between two offsets from the tree's left, and white ones.
  auto count = [&](int from, int to, bool dark) {
    int n = 0;
    for (uint32_t p : x.Screenshot(kLeft + kTreeLeft + from, rowY - 4, to - from, 8))
      n += dark ? ((p & 0xFF) < 0x80 ? 1 : 0) : (p == 0xFFFFFF ? 1 : 0);
    return n;
  };
  auto ink = [&](int from, int to) { return count(from, to, true); };
  // The label shows on the white past the row's button and image parts, which stay empty.
  ASSERT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || (ink(42, 140) > 20 && count(42, 140, false) > 100 && count(2, 38, false) == 36 * 8);
  })) << "the tree never showed its item";
  ASSERT_EQ(app.ExitCode(), -1);
  EXPECT_EQ(ink(2, 38), 0);

  constexpr uint32_t kShift = 0xffe1;
  x.MoveTo(kLeft + kTreeLeft + 60, rowY);
  x.Key(kShift, true);
  for (int notch = 0; notch < 3; ++notch) {
    x.Button(5, true);
    x.Button(5, false);
  }
  x.Key(kShift, false);
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || ink(2, 38) > 10; })) << "the row did not move sideways";
  x.Click(kLeft + kTreeLeft + 10, rowY);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never heard the click";
  EXPECT_EQ(app.ExitCode(), 65);
}

}  // namespace
