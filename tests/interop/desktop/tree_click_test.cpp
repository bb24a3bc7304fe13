// The real container executable on a real X server with a tree in its native control: the page
// hears which item the user clicked, double-clicked (the item then opens) and asked the context
// menu of, each with the item's handle and custom text. The page reports through the exit code.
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
constexpr int kTreeLeft = 10, kTreeTop = 10, kRowHeight = 16;
// Inside the label of a top-level row: past the button column (one indent).
constexpr int kLabelX = 19 + 12;

TEST(TreeClicks, ThePageHearsTheItemClickedDoubleClickedAndAskedForItsMenu) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("treeclick");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("tree_click_app", folder);

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  auto rowAt = [&](int row) { return kTop + kTreeTop + row * kRowHeight + kRowHeight / 2; };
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
  x.Click(labelX, rowAt(2));
  x.Click(labelX, rowAt(2));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8);
}

}  // namespace
