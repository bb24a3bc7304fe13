// The view's own scroll bars in the real container on a private X server: a page taller than
// its window shows a bar at the view's right edge whose thumb is the view's share of the page,
// the user drags the thumb and presses the track to scroll, script's scrolling moves the thumb;
// a page wider than its window has one at the bottom; a page that fits, or that asks for none,
// shows none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"

namespace {

using vyr::test::pages::kViewX;
using vyr::test::pages::kViewY;
using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

// The page is blue wherever no bar lies over it; a bar's track is light grey, its thumb darker.
constexpr uint32_t kPage = 0x3050C0;
constexpr uint32_t kTrack = 0xF0F0F0;
constexpr uint32_t kThumb = 0xA0A0A0;
// The window's view, 480 by 420, and a bar's 12 pixels along the view's edge.
constexpr int kViewWidth = 480, kViewHeight = 420;
constexpr int kBarMiddle = kViewWidth - 6;

// A page's body of `width` by `height` blue pixels in a window as big as the view above. It
// logs the view's scroll as "TOP=<top>,<left>" whenever it scrolls, and a click on the page
// scrolls it by script to the bottom.
std::string PageBody(int width, int height) {
  return "<div style=\"width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
         "px;background:#3050c0\"></div>\n" + R"html(
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 480, 420);
  VYRCC.VYRShowWindow(true);
  window.onscroll = function () {
    tell('TOP', document.documentElement.scrollTop + ',' + document.documentElement.scrollLeft);
  };
  document.onclick = function () { window.scrollTo(0, 100000); };
  tell('VIEW', document.documentElement.clientWidth + 'x' + document.documentElement.clientHeight);
}
</script>)html";
}

std::string Head(const std::string& style) { return "<style>body { margin: 0; }" + style + "</style>\n"; }

// Writes the application's page anew with `bodyWords` in its body's start tag, as the page's
// author writes them there.
void WritePage(const LibraryApp& app, const std::string& head, const std::string& bodyWords, const std::string& body) {
  vyr::testing::WriteFile(app.File("Loader.html"), std::string("<!DOCTYPE html>\n<html><head><title>Bars</title>") + R"html(
<script>
window.onerror = function (message, file, line) { VYRCC.VYRLog('ERROR=' + message + ' at ' + file + ':' + line + '|'); };
function tell(key, value) { VYRCC.VYRLog(key + '=' + value + '|'); }
</script>
)html" + head + "</head><body onload=\"ready()\"" + bodyWords + ">\n" + body + "\n</body></html>\n");
}

// The last "TOP=" the page logged, as its top and left; -1, -1 before any.
std::pair<int, int> LastScroll(const std::string& log) {
  const size_t at = log.rfind("] TOP=");
  int top = -1, left = -1;
  if (at != std::string::npos) std::sscanf(log.c_str() + at + 6, "%d,%d", &top, &left);
  return {top, left};
}

// The rows (or columns) of a line of screen pixels that have `colour`: the first and how many.
std::pair<int, int> Stretch(const std::vector<uint32_t>& line, uint32_t colour) {
  int first = -1, count = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != colour) continue;
    if (first < 0) first = static_cast<int>(i);
    ++count;
  }
  return {first, count};
}

std::string Colours(const std::vector<uint32_t>& line) {
  std::string out;
  char text[16];
  for (uint32_t p : line) {
    std::snprintf(text, sizeof text, "%06x ", p);
    out += text;
  }
  return out;
}

// The application's page opened by its loader in a window of its own that the application
// opened with scroll bars ("scrollbar", WB_ALLOWSSCROLLBAR): the loader's own window has none.
LibraryApp& InAWindowWithBars(LibraryApp& app) {
  vyr::testing::WriteFile(app.File("page.html"), vyr::testing::ReadFile(app.File("Loader.html")));
  vyr::testing::WriteFile(app.File("Loader.html"),
                          "<html><body onload=\"var r = VYRCC.VYRNewWindow('', 'page.html', 'Bars', 40, 50, 480, 420, "
                          "0, null, '', '', 0x400, ''); if (r[0] != 0) VYRCC.VYRLog('ERROR=no window|');\">"
                          "</body></html>\n");
  return app;
}

class ViewOnScreen {
 public:
  explicit ViewOnScreen(LibraryApp& app, bool bars = true) : app_(app), screen_(bars ? InAWindowWithBars(app) : app) {}
  bool Ready() const { return screen_.Ready(); }
  bool Started() const { return screen_.Started(); }
  OnScreen& Screen() { return screen_; }
  // The view's column of pixels through the vertical bar's middle, and its row through the
  // horizontal bar's middle.
  std::vector<uint32_t> Column() { return screen_.Pixels(kViewX + kBarMiddle, kViewY, 1, kViewHeight); }
  std::vector<uint32_t> Row() { return screen_.Pixels(kViewX, kViewY + kViewHeight - 6, kViewWidth, 1); }
  // Waits until the vertical thumb starts at `top`; where it starts then.
  int ThumbTopOnceAt(int top) {
    vyr::test::Eventually([&] { return Stretch(Column(), kThumb).first == top; }, std::chrono::seconds(20));
    return Stretch(Column(), kThumb).first;
  }
  // Waits until the page logged a scroll to a top within `margin` of `top`; the last it logged.
  int ScrolledTopNear(int top, int margin) {
    vyr::test::Eventually([&] { return std::abs(LastScroll(app_.Log()).first - top) <= margin; },
                          std::chrono::seconds(20));
    return LastScroll(app_.Log()).first;
  }
  int Drag(int fromX, int fromY, int toX, int toY) {
    return screen_.Xdotool({"mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1",
                            "mousemove", std::to_string((fromX + toX) / 2), std::to_string((fromY + toY) / 2),
                            "mousemove", std::to_string(toX), std::to_string(toY), "mouseup", "1"});
  }

 private:
  LibraryApp& app_;
  OnScreen screen_;
};

// A page four views tall (1680 pixels in a 420-pixel view): the thumb is a quarter of the
// track, 105 pixels. Dragging it down 50 pixels scrolls 50 * 1680 / 420 = 200 pixels; a press
// on the track below it moves a view, 420, to 620; script's scroll to the end puts the thumb
// at the track's bottom (420 - 105 = 315).
TEST(PageViewScrollbar, TallPageShowsAThumbOfTheViewsShareThatDragsAndPagesTheView) {
  LibraryApp app({}, Head(""), PageBody(200, 1680), "Tall page", 0x5d);
  ViewOnScreen view(app);
  if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(view.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();

  // The bar runs down the whole right edge: its thumb at the top, a quarter of it long.
  ASSERT_EQ(view.ThumbTopOnceAt(0), 0) << log();
  const std::vector<uint32_t> column = view.Column();
  EXPECT_NEAR(Stretch(column, kThumb).second, 105, 1);
  EXPECT_EQ(Stretch(column, kTrack).first, Stretch(column, kThumb).second) << "the track goes on below the thumb";
  EXPECT_NEAR(Stretch(column, kTrack).second, 420 - 105, 1);
  // The bar lies over the page: the page keeps the whole view to lay out in.
  EXPECT_EQ(view.Screen().Pixels(kViewX + 100, kViewY + 100, 1, 1).front(), kPage);
  // A page as wide as its view shows no horizontal bar: only the vertical track crosses the
  // bottom row.
  EXPECT_EQ(Stretch(view.Row(), kTrack), std::make_pair(kViewWidth - 12, 12));

  // The thumb held 20 pixels down it and dragged 50 pixels further.
  ASSERT_EQ(view.Drag(kViewX + kBarMiddle, kViewY + 20, kViewX + kBarMiddle, kViewY + 70), 0);
  EXPECT_NEAR(view.ScrolledTopNear(200, 2), 200, 2) << log();
  // The thumb follows: 315 * 200 / 1260 = 50 pixels down its track.
  EXPECT_NEAR(view.ThumbTopOnceAt(50), 50, 1) << log();

  // A press on the track below the thumb moves the view down by its height.
  ASSERT_EQ(view.Screen().Click({kViewX + kBarMiddle, kViewY + 300}), 0);
  EXPECT_NEAR(view.ScrolledTopNear(620, 2), 620, 2) << log();
  // And above it, back up by the same.
  ASSERT_EQ(view.Screen().Click({kViewX + kBarMiddle, kViewY + 20}), 0);
  EXPECT_NEAR(view.ScrolledTopNear(200, 2), 200, 2) << log();

  // Script scrolls to the end: the thumb is at the track's bottom.
  ASSERT_EQ(view.Screen().Click({kViewX + 100, kViewY + 100}), 0);
  EXPECT_NEAR(view.ScrolledTopNear(1260, 0), 1260, 0) << log();
  EXPECT_EQ(view.ThumbTopOnceAt(315), 315) << log();
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

// A page four views wide (1920 pixels in a 480-pixel view): the horizontal bar's thumb is 120
// pixels; dragged 30 pixels right it scrolls the view 30 * 1920 / 480 = 120 pixels.
TEST(PageViewScrollbar, WidePageShowsAHorizontalBarThatDragsTheViewAcross) {
  LibraryApp app({}, Head(""), PageBody(1920, 200), "Wide page", 0x5e);
  ViewOnScreen view(app);
  if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(view.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();
  ASSERT_TRUE(vyr::test::Eventually([&] { return Stretch(view.Row(), kThumb).first == 0; }, std::chrono::seconds(20)))
      << log();
  EXPECT_NEAR(Stretch(view.Row(), kThumb).second, 120, 1);
  EXPECT_EQ(Stretch(view.Column(), kThumb).second, 0) << "a page no taller than its view shows no vertical bar";
  const int barY = kViewY + kViewHeight - 6;
  ASSERT_EQ(view.Drag(kViewX + 10, barY, kViewX + 40, barY), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return std::abs(LastScroll(log()).second - 120) <= 2; },
                                    std::chrono::seconds(20)))
      << log();
  EXPECT_EQ(LastScroll(log()).first, 0);
}

// Pages that fit their view or ask for no bars show none; a page taller and wider than its view
// shows both, the corner between them neither's.
struct Case {
  const char* name;
  std::string head;
  std::string bodyWords;
  int width, height;
  bool vertical, horizontal;
  bool windowWithBars = true;
};

TEST(PageViewScrollbar, BarsShowOnlyWhereThePageOverflowsAndWantsThem) {
  const Case kCases[] = {
      {"fits", Head(""), "", 300, 300, false, false},
      {"scroll no", Head(""), " scroll=\"no\"", 1920, 1680, false, false},
      {"scroll NO", Head(""), " scroll=\"NO\"", 200, 1680, false, false},
      {"html hidden", Head("html { overflow: hidden; }"), "", 1920, 1680, false, false},
      {"body hidden", Head("body { overflow: hidden; }"), "", 200, 1680, false, false},
      {"scroll yes", Head(""), " scroll=\"yes\"", 200, 1680, true, false},
      {"both", Head(""), "", 1920, 1680, true, true},
      // A window the application opens without "scrollbar", as its loader's is, shows none.
      {"window without bars", Head(""), "", 1920, 1680, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LibraryApp app({}, "", "", "Bars", 0x5f);
    WritePage(app, c.head, c.bodyWords, PageBody(c.width, c.height));
    ViewOnScreen view(app, c.windowWithBars);
    if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(view.Started());
    auto log = [&] { return app.Log(); };
    ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();
    // Once the page shows, its bars show with it.
    ASSERT_TRUE(vyr::test::Eventually(
        [&] { return view.Screen().Pixels(kViewX + 100, kViewY + 100, 1, 1).front() == kPage; },
        std::chrono::seconds(20)))
        << log();
    const std::vector<uint32_t> column = view.Column(), row = view.Row();
    EXPECT_EQ(Stretch(column, kThumb).second > 0, c.vertical);
    EXPECT_EQ(Stretch(row, kThumb).second > 0, c.horizontal);
    if (c.vertical && c.horizontal) {
      // The vertical track stops above the horizontal one (408 = 420 - 12): its thumb is
      // 408 * 420 / 1680 = 102 long; the horizontal one 468 * 480 / 1920 = 117.
      EXPECT_NEAR(Stretch(column, kThumb).second, 102, 1);
      EXPECT_NEAR(Stretch(row, kThumb).second, 117, 1);
      EXPECT_EQ(column.back(), kPage) << "the corner belongs to neither bar";
    }
  }
}

// A frame's page taller than its frame (sized by its attributes) shows its own bar, unless the
// frame says scrolling="no".
TEST(PageViewScrollbar, FramePageShowsItsBarUnlessTheFrameSaysNo) {
  for (const char* scrolling : {"", " scrolling=\"no\"", " scrolling=\"No\""}) {
    SCOPED_TRACE(scrolling);
    LibraryApp app({}, Head(""),
                   std::string("<iframe src=\"tall.html\" width=\"240\" height=\"200\" frameborder=\"0\"") + scrolling +
                       "></iframe><br>" + PageBody(200, 100),
                   "Frame", 0x60);
    vyr::testing::WriteFile(app.File("tall.html"),
                            "<html><body style=\"margin:0\"><div style=\"height:800px;background:#3050c0\"></div>"
                            "</body></html>");
    ViewOnScreen view(app);
    if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(view.Started());
    auto log = [&] { return app.Log(); };
    ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();
    // The frame's column through where its bar would be: its page shows there, or its bar.
    auto frameColumn = [&] { return view.Screen().Pixels(kViewX + 240 - 6, kViewY, 1, 200); };
    ASSERT_TRUE(vyr::test::Eventually(
        [&] {
          const std::vector<uint32_t> c = frameColumn();
          return Stretch(c, kPage).second + Stretch(c, kThumb).second + Stretch(c, kTrack).second == 200;
        },
        std::chrono::seconds(20)))
        << log() << Colours(frameColumn());
    // 200 * 200 / 800 = 50 pixels of thumb.
    EXPECT_NEAR(Stretch(frameColumn(), kThumb).second, *scrolling == 0 ? 50 : 0, 1) << log();
  }
}

}  // namespace
