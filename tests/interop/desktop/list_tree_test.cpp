// The real container executable on a real X server with a list in report view (three columns,
// images from an image list) and a tree of a hundred items, each in its native control over its
// element, worked as a user works them: the list's rows show the image cells, a double click on
// a column title puts a column in and the next takes it out again (the header's dividers show
// it), the first divider is dragged wider with the page's leave, the tree's parent is opened
// with its button, and after "Done" the tree shows its last child (the children's image cells
// before their labels) and the user types its new label and Return. The page reports what it heard through the container's exit code.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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
constexpr int kListLeft = 10, kListTop = 10;
constexpr int kTreeLeft = 280, kTreeTop = 10, kTreeWidth = 170, kTreeHeight = 160;
constexpr int kHeaderHeight = 20, kRowHeight = 17;
constexpr uint32_t kDivider = 0xA0A0A0, kRed = 0xFF0000, kBlue = 0x0000FF;
constexpr uint32_t kKeyReturn = 0xff0d;

// A strip of two 16 x 16 cells: red, then blue.
void WriteStrip(const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 16);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 16, 16);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 16, 0, 16, 16);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// The x positions (from the list's left) of the header's column dividers.
std::vector<int> Dividers(Xvfb& x) {
  std::vector<int> out;
  const std::vector<uint32_t> row = x.Screenshot(kLeft + kListLeft, kTop + kListTop + kHeaderHeight / 2, 260, 1);
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == kDivider) out.push_back(static_cast<int>(i));
  }
  return out;
}

TEST(ListAndTree, ColumnsImagesTrackingAndAHundredItemTreeWorkAsTheUserWorksThem) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("lists");
  const std::string& folder = scratch.path;
  fs::copy_file(std::string(VYR_TEST_DATA_DIR) + "/lists_app/Loader.def", folder + "/Loader.def");
  WriteStrip(folder + "/strip.png");
  std::ifstream in(std::string(VYR_TEST_DATA_DIR) + "/lists_app/Loader.html");
  std::stringstream page;
  page << in.rdbuf();
  std::string html = page.str();
  html.replace(html.find("%STRIP%"), 7, "C:" + folder + "/strip.png");
  std::ofstream(folder + "/Loader.html") << html;

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  auto listPixel = [&](int px, int py) { return x.Pixel(kLeft + kListLeft + px, kTop + kListTop + py); };
  // Row 0 shows the red cell, row 1 the blue one, left of their labels.
  const int row0 = kHeaderHeight + kRowHeight / 2, row1 = row0 + kRowHeight;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || (listPixel(8, row0) == kRed && listPixel(8, row1) == kBlue); }))
      << "the list's rows never showed their images";
  ASSERT_EQ(app.ExitCode(), -1);
  // The header is a window of its own, painted in its own turn.
  EXPECT_TRUE(Eventually([&] { return Dividers(x) == std::vector<int>{89, 159, 229}; })) << "the header shows no columns";

  auto doubleClick = [&](int px) { x.DoubleClick(kLeft + kListLeft + px, kTop + kListTop + 10); };
  doubleClick(190);  // "Kind": the page puts a column in at 1
  EXPECT_TRUE(Eventually([&] { return Dividers(x) == std::vector<int>{89, 139, 209}; })) << "no column was put in";
  doubleClick(115);  // "Extra": the page takes it out again
  EXPECT_TRUE(Eventually([&] { return Dividers(x) == std::vector<int>{89, 159, 229}; })) << "the column stayed";

  // The first divider dragged 40 pixels to the right.
  x.MoveTo(kLeft + kListLeft + 90, kTop + kListTop + 10);
  x.Button(1, true);
  for (int step = 1; step <= 4; ++step) x.MoveTo(kLeft + kListLeft + 90 + step * 10, kTop + kListTop + 10);
  x.Button(1, false);
  EXPECT_TRUE(Eventually([&] { return Dividers(x) == std::vector<int>{129, 199}; })) << "the column kept its width";

  // The tree's parent opens with its button; its scroll bar then shows.
  const int barX = kLeft + kTreeLeft + kTreeWidth - 8;
  x.Click(kLeft + kTreeLeft + 9, kTop + kTreeTop + 8);
  EXPECT_TRUE(Eventually([&] { return x.Pixel(barX, kTop + kTreeTop + 17 + 4) == kDivider; }))
      << "the opened tree shows no scroll bar thumb at its top";

  // "Done": the tree goes to its last child (the thumb at the bottom) and edits its label.
  x.Click(kLeft + 40, kTop + 190);
  EXPECT_TRUE(Eventually([&] { return x.Pixel(barX, kTop + kTreeTop + kTreeHeight - 17 - 4) == kDivider; }))
      << "the tree did not scroll to its last child";
  // Children 89 to 98 are shown, each with its cell before its label (two indents in): the
  // top one (odd) blue, the bottom one (even) red.
  auto treePixel = [&](int px, int py) { return x.Pixel(kLeft + kTreeLeft + px, kTop + kTreeTop + py); };
  EXPECT_EQ(treePixel(2 * 19 + 9, 8), kBlue);
  EXPECT_EQ(treePixel(2 * 19 + 9, 9 * 16 + 8), kRed);
  for (char c : std::string("renamed")) x.Type(static_cast<uint32_t>(c));
  x.Type(kKeyReturn);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8 | 16);
}

}  // namespace
