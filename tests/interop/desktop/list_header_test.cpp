// The real container executable on a real X server with a report-view list whose application
// defines the skin "#header": the list's header is drawn from that skin (its background, a
// frame line around each column title that separates the columns, its text colour), not as the
// plain system header. The colours come from the application's skin definitions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

// The window's place, the list's box in the page, the header's height and its columns.
constexpr int kLeft = 40, kTop = 50, kListLeft = 10, kListTop = 10, kListWidth = 200, kHeaderHeight = 20;
constexpr int kFirstColumn = 100, kSecondColumn = 80;
// The skin's colours: background, frame line and text.
constexpr uint32_t kBack = 0x204080, kLine = 0xF0C000, kText = 0xFFFFFF;

bool Near(uint32_t a, uint32_t b, int margin) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > margin || d < -margin) return false;
  }
  return true;
}

TEST(ListHeader, TheReportViewsHeaderIsDrawnFromTheApplicationsHeaderSkin) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("list-header");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("list_header_app", folder, {"Loader.html", "Loader.def", "Loader.dvc"});
  x.MoveTo(1000, 700);  // no column title is under the pointer
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  const int left = kLeft + kListLeft, top = kTop + kListTop;
  // The header's band between the frame lines of the first title, above its text.
  ASSERT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || (x.FindWindow("Header Ready") != 0 && x.Pixel(left + 10, top + 4) == kBack);
  })) << "the header never showed the skin's background; its pixel is " << std::hex << x.Pixel(left + 10, top + 4)
      << "\n" << RunTool({"/bin/cat", folder + "/vyrcc.log"}).out;
  ASSERT_EQ(app.ExitCode(), -1);

  const std::vector<uint32_t> band = x.Screenshot(left, top, kListWidth, kHeaderHeight);
  ASSERT_EQ(band.size(), static_cast<size_t>(kListWidth * kHeaderHeight));
  auto at = [&](int px, int py) { return band[static_cast<size_t>(py * kListWidth + px)]; };
  // Frame lines along each title's edges, and so between the columns: down the middle row at
  // the first title's right edge and the second title's left edge.
  int lineAtDivider = 0;
  for (int px = kFirstColumn - 2; px <= kFirstColumn + 1; ++px) lineAtDivider += Near(at(px, kHeaderHeight / 2), kLine, 48) ? 1 : 0;
  EXPECT_GE(lineAtDivider, 2) << "no frame line between the columns";
  int lineAtEnd = 0;
  const int end = kFirstColumn + kSecondColumn;
  for (int px = end - 2; px <= end + 1; ++px) lineAtEnd += Near(at(px, kHeaderHeight / 2), kLine, 48) ? 1 : 0;
  EXPECT_GE(lineAtEnd, 2) << "no frame line after the last column";
  // The top row is a frame line across the header.
  int topLine = 0;
  for (int px = 4; px < kListWidth - 4; ++px) topLine += Near(at(px, 0), kLine, 48) ? 1 : 0;
  EXPECT_GE(topLine, kListWidth - 12);
  // Inside each title: the background, and the title's text in the skin's text colour.
  for (int column = 0; column < 2; ++column) {
    const int from = column == 0 ? 3 : kFirstColumn + 3, to = column == 0 ? kFirstColumn - 3 : end - 3;
    int back = 0, text = 0;
    for (int py = 3; py < kHeaderHeight - 3; ++py) {
      for (int px = from; px < to; ++px) {
        const uint32_t p = at(px, py);
        if (p == kBack) ++back;
        else if (Near(p, kText, 40)) ++text;
      }
    }
    EXPECT_GT(back, (to - from) * (kHeaderHeight - 6) / 2) << "column " << column;
    EXPECT_GT(text, 5) << "column " << column << " shows no title in the skin's text colour";
  }
}

}  // namespace
