// The real container executable on a real X server with a skinned tree of more rows than it
// shows and a list with check boxes. The tree's own scroll bar gives way to the container's,
// drawn in the element's scroll colours over the tree's right edge: the user's click on its
// lower arrow and a drag of its thumb scroll the tree (the page reads the first row back), the
// thumb follows, and the bar goes and comes back with the tree as it is hidden and shown. The rows'
// texts are drawn as the container's markup, the buttons of items with children come from the
// strip of the tree's skin and the list's check boxes from the application's check-box skin.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

// The page's window and, in it, the tree (200 x 160, rows of 16 pixels under the 1-pixel
// hidden root), the list and the page's mark.
constexpr int kLeft = 40, kTop = 50;
constexpr int kTreeTop = 10, kTreeWidth = 200, kTreeHeight = 160, kRowHeight = 16;
constexpr int kListLeft = 260, kListTop = 10, kListWidth = 140, kListHeight = 60;
constexpr int kMarkX = 290, kMarkY = 135;
// The element's scroll colours, the skin's strip cells and check-box colours.
constexpr uint32_t kTrack = 0xFF00FF, kThumb = 0xFF8000, kFolded = 0xFFFF00, kOpen = 0x00C0FF;
constexpr uint32_t kChecked = 0x00FF00, kClear = 0x0000FF;
constexpr uint32_t kMarkScrolled = 0x008000, kMarkAtEnd = 0x000080;

// Two square cells side by side, each filled with its colour.
void WriteStrip(const std::string& path, int cell, uint32_t first, uint32_t second) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * cell, cell);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < 2; ++i) {
    const uint32_t c = i == 0 ? first : second;
    cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
    cairo_rectangle(cr, i * cell, 0, cell, cell);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

std::string WindowsPath(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "C:" + path;
}

class TreeSkin : public ::testing::Test {
 protected:
  // Pixels of the window's area (x, y, width, height), and how many of them have a colour.
  int Count(int x, int y, int width, int height, uint32_t color) {
    int n = 0;
    for (uint32_t p : x_.Screenshot(kLeft + x, kTop + y, width, height)) n += p == color ? 1 : 0;
    return n;
  }
  // The first row of the column x (window coordinates) within the tree's height that shows
  // the thumb; -1 when none does.
  int ThumbTop(int column) {
    const std::vector<uint32_t> px = x_.Screenshot(kLeft + column, kTop + kTreeTop, 1, kTreeHeight);
    for (size_t i = 0; i < px.size(); ++i)
      if (px[i] == kThumb) return static_cast<int>(i);
    return -1;
  }
  // A screenshot of the window for a failure's message.
  std::string Dump() {
    const char* dir = std::getenv("TEST_UNDECLARED_OUTPUTS_DIR");
    const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/tree_skin_window.png";
    vyr::test::WritePng(path, x_.Screenshot(kLeft, kTop, 420, 220), 420, 220);
    return " (the window is in " + path + ")";
  }
  Xvfb x_;
};

TEST_F(TreeSkin, TheContainersScrollBarScrollsTheTreeAndTheRowsWearTheSkin) {
  if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("treeskin");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("tree_skin_app", folder);
  WriteStrip(folder + "/strip.png", 10, kFolded, kOpen);
  // The loader's class file: the tree's skin with its strip as image list, and the check
  // box in two state sets of one vector layer each.
  std::ofstream(folder + "/Loader.dvc")
      << "@define #treeskin as public\r\n"
         "\timagelist: 1\r\n\timagelist.file: " << WindowsPath(folder + "/strip.png") << "\r\n"
      << "@define #messagebox.checkbox as public\r\n"
         "\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlayer1.state.default: 1\r\n"
         "\tlayer1.state.default.color.back: #0000FF\r\n"
         "\tlayer2: 1\r\n\tlayer2.type: vector\r\n\tlayer2.state.default: 1\r\n"
         "\tlayer2.state.default.color.back: #00FF00\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
         "\tstateset.selected: 1\r\n\tstateset.selected.layer2: 1\r\n";

  Container app(x_.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  const int left = 10;  // the tree's left edge in the window
  const int barColumn = left + kTreeWidth - 5;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || (ThumbTop(barColumn) >= 0 && Count(kListLeft, kListTop, kListWidth, kListHeight, kChecked) > 0); }))
      << "the tree never showed its scroll bar" << Dump();
  ASSERT_EQ(app.ExitCode(), -1);

  // The bar lies along the tree's right edge, about ten pixels wide: the thumb's colour fills
  // the last ten columns at the thumb and stops short of the rows; the track shows below it.
  const int thumb = ThumbTop(barColumn);
  const int thumbRow = kTreeTop + thumb + 4;
  EXPECT_EQ(Count(left + kTreeWidth - 10, thumbRow, 10, 1, kThumb), 10);
  EXPECT_EQ(Count(left + kTreeWidth - 16, thumbRow, 4, 1, kThumb), 0);
  EXPECT_GT(Count(left + kTreeWidth - 8, kTreeTop + thumb + 40, 6, 40, kTrack), 100);
  EXPECT_EQ(Count(left, kTreeTop, kTreeWidth - 16, kTreeHeight, kTrack), 0);

  // The first row's text is markup: its letters are red.
  int red = 0;
  for (uint32_t p : x_.Screenshot(kLeft + left + 42, kTop + kTreeTop + 1, 120, kRowHeight))
    red += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60 ? 1 : 0;
  EXPECT_GT(red, 20) << "the first row's markup did not colour its text";
  // The folded item's button is the strip's first cell, the open item's its second, both
  // centred in the row's first 20 pixels.
  auto rowMiddle = [&](int row) { return kTreeTop + 1 + row * kRowHeight + kRowHeight / 2; };
  EXPECT_EQ(Count(left + 6, rowMiddle(1) - 4, 8, 8, kFolded), 64);
  EXPECT_EQ(Count(left + 6, rowMiddle(2) - 4, 8, 8, kOpen), 64);
  // The list's checked box (first row) shows the skin's selected set, the clear one (second
  // row, below it) the default set; each box fills most of its 16-pixel square.
  const std::vector<uint32_t> list = x_.Screenshot(kLeft + kListLeft, kTop + kListTop, kListWidth, kListHeight);
  int checkedCount = 0, clearCount = 0, checkedBottom = -1, clearTop = kListHeight;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    if (list[i] == kChecked) {
      ++checkedCount;
      checkedBottom = std::max(checkedBottom, i / kListWidth);
    } else if (list[i] == kClear) {
      ++clearCount;
      clearTop = std::min(clearTop, i / kListWidth);
    }
  }
  EXPECT_GT(checkedCount, 150);
  EXPECT_GT(clearCount, 150);
  EXPECT_LT(checkedBottom, clearTop);

  // A click on the lower arrow scrolls one line: the page's first row moves (from the hidden
  // root, one pixel high, to the first item); a second one moves the thumb down.
  x_.Click(kLeft + barColumn, kTop + kTreeTop + kTreeHeight - 5);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x_.Pixel(kLeft + kMarkX, kTop + kMarkY) == kMarkScrolled; }))
      << "the page never saw the tree scroll";
  x_.Click(kLeft + barColumn, kTop + kTreeTop + kTreeHeight - 5);
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || ThumbTop(barColumn) > thumb; })) << "the thumb did not move";
  // The thumb held and dragged to the bottom scrolls the tree to its last rows.
  const int grabbed = ThumbTop(barColumn) + 5;
  x_.MoveTo(kLeft + barColumn, kTop + kTreeTop + grabbed);
  x_.Button(1, true);
  for (int y = grabbed; y <= kTreeHeight; y += 10) x_.MoveTo(kLeft + barColumn, kTop + kTreeTop + y);
  x_.Button(1, false);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x_.Pixel(kLeft + kMarkX, kTop + kMarkY) == kMarkAtEnd; }))
      << "the drag did not reach the last rows";
  EXPECT_TRUE(Eventually([&] { return ThumbTop(barColumn) > kTreeHeight / 2; })) << "the thumb stayed up";
  // The wheel turned up over the rows scrolls them back, and the thumb goes up with them.
  const int atEnd = ThumbTop(barColumn);
  x_.MoveTo(kLeft + left + 80, kTop + kTreeTop + 40);
  for (int notch = 0; notch < 4; ++notch) {
    x_.Button(4, true);
    x_.Button(4, false);
  }
  EXPECT_TRUE(Eventually([&] { return ThumbTop(barColumn) >= 0 && ThumbTop(barColumn) < atEnd; })) << "the wheel moved no thumb";

  // The tree is hidden: so is its bar. Shown again, the bar comes back with it.
  auto barShown = [&] {
    return Count(left + kTreeWidth - 10, kTreeTop, 10, kTreeHeight, kTrack) > 0 &&
           Count(left + kTreeWidth - 10, kTreeTop, 10, kTreeHeight, kThumb) > 0;
  };
  x_.Click(kLeft + kMarkX, kTop + kMarkY);
  EXPECT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || (Count(left + kTreeWidth - 10, kTreeTop, 10, kTreeHeight, kTrack) == 0 &&
                                    Count(left + kTreeWidth - 10, kTreeTop, 10, kTreeHeight, kThumb) == 0);
  })) << "the bar stayed when the tree was hidden";
  x_.Click(kLeft + kMarkX, kTop + kMarkY);
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || barShown(); })) << "the bar did not come back";
  x_.Click(kLeft + kMarkX, kTop + kMarkY);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8);
}

}  // namespace
