// The real container executable on a real X server with a list element of two hundred items,
// ten rows high: the user's wheel scrolls its rows down to the last item (its scroll bar's
// thumb goes to the bottom), and the page then edits the last item's label, hearing of it
// first, and brings the first item back. The page reports what it saw through the
// container's exit code.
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
// The list's box in the page, its scroll bar's thumb colour and the bar's arrow buttons (the
// header's bottom line, in the thumb's colour, lies just above the thumb's top place).
constexpr int kListLeft = 10, kListTop = 10, kListWidth = 200, kListHeight = 160;
constexpr uint32_t kThumb = 0xA0A0A0;
constexpr int kArrow = 17;

TEST(ListView, TheWheelScrollsTwoHundredItemsToTheLastAndItsLabelIsEdited) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("list");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("list_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  const int barX = kLeft + kListLeft + kListWidth - 6;
  auto thumbAt = [&](int y) { return x.Pixel(barX, kTop + kListTop + y) == kThumb; };
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || thumbAt(kArrow + 4); }))
      << "the list never showed its scroll bar at the top";
  ASSERT_EQ(app.ExitCode(), -1);
  EXPECT_FALSE(thumbAt(kListHeight - kArrow - 3));

  // The wheel turned towards the user over the list, more notches than its rows need.
  x.MoveTo(kLeft + kListLeft + 50, kTop + kListTop + 50);
  for (int notch = 0; notch < 80; ++notch) {
    x.Button(5, true);
    x.Button(5, false);
  }
  EXPECT_TRUE(Eventually([&] { return thumbAt(kListHeight - kArrow - 3) && !thumbAt(kArrow + 4); }))
      << "the list did not scroll to its end";

  x.Click(kLeft + 260, kTop + 22);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4);
}

// A list in each of its views, run by the real container executable: the page finds its items
// laid out in cells (icons in rows, small icons in rows, the list in columns) and in rows in
// the report view, and reports through the exit code.
TEST(ListView, EachViewLaysItsItemsOutAsSuchForThePage) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("listviews");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("list_views_app", folder);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8);
}

}  // namespace
