// The view's own scroll bars in the real container on a private X server: a page taller than
// its window shows a bar at the view's right edge whose thumb is the view's share of the page,
// the user drags the thumb and presses the track to scroll, script's scrolling moves the thumb;
// a page wider than its window has one at the bottom; a page that fits, or that asks for none,
// shows none. Each bar has an arrow button at either end (a 12-pixel square) that moves the view
// a line, and on while it is held; the thumb's track lies between them. A page that asks for no
// bars stays where it is under the user's wheel and keys.
#include <gtest/gtest.h>

#include <algorithm>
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
using vyr::test::pages::kThumb;
using vyr::test::pages::kTrack;

// The page is blue wherever no bar lies over it; a bar's track is light grey, its thumb darker,
// its arrow buttons' faces between the two with a dark arrow on them.
constexpr uint32_t kPage = 0x3050C0;
constexpr uint32_t kFace = 0xDCDCDC;
constexpr uint32_t kArrow = 0x606060;
// The window's view, 480 by 420, and a bar's 12 pixels along the view's edge; its arrow buttons
// are as long as it is wide.
constexpr int kViewWidth = 480, kViewHeight = 420;
constexpr int kBarMiddle = kViewWidth - 6;
constexpr int kButton = 12;

// A page's body of `width` by `height` blue pixels in a window as big as the view above. It
// logs the view's scroll as "TOP=<top>,<left>" whenever it scrolls, and a click on the page
// scrolls it by script to the bottom; each key released logs "KEY<n>=<top>,<left>".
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
  var keys = 0;
  document.onkeyup = function () {
    keys += 1;
    tell('KEY' + keys, document.documentElement.scrollTop + ',' + document.documentElement.scrollLeft);
  };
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

// A page four views tall (1680 pixels in a 420-pixel view): the track between the arrow
// buttons is 420 - 2 * 12 = 396 long and the thumb a quarter of it, 99 pixels, from 12. Each
// pixel of the track stands for 1680 / 396 of the page: dragging the thumb down 50 pixels
// scrolls 50 * 1680 / 396 = 212 pixels, which puts the thumb back 212 * 396 / 1680 = 49.97
// pixels down its track; a press on the track below it moves a view, 420, to 632; script's scroll to
// the end puts the thumb at the track's end (12 + 396 - 99 = 309).
TEST(PageViewScrollbar, TallPageShowsAThumbOfTheViewsShareThatDragsAndPagesTheView) {
  LibraryApp app({}, Head(""), PageBody(200, 1680), "Tall page", 0x5d);
  ViewOnScreen view(app);
  if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(view.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();

  // The bar runs down the whole right edge: its thumb at the top of its track, below the top
  // button, a quarter of the track long.
  ASSERT_EQ(view.ThumbTopOnceAt(kButton), kButton) << log();
  const std::vector<uint32_t> column = view.Column();
  EXPECT_NEAR(Stretch(column, kThumb).second, 99, 1);
  EXPECT_EQ(Stretch(column, kTrack).first, kButton + Stretch(column, kThumb).second)
      << "the track goes on below the thumb";
  EXPECT_NEAR(Stretch(column, kTrack).second, 396 - 99, 1);
  // The bar lies over the page: the page keeps the whole view to lay out in.
  EXPECT_EQ(view.Screen().Pixels(kViewX + 100, kViewY + 100, 1, 1).front(), kPage);
  // A page as wide as its view shows no horizontal bar: only the vertical bar's bottom button
  // crosses the bottom row.
  const std::vector<uint32_t> row = view.Row();
  EXPECT_EQ(Stretch(row, kTrack).second + Stretch(row, kThumb).second, 0) << Colours(row);
  EXPECT_EQ(Stretch(row, kFace).first, kViewWidth - 12);
  EXPECT_EQ(Stretch(row, kFace).second + Stretch(row, kArrow).second, 12);

  // The thumb held 8 pixels down it and dragged 50 pixels further.
  ASSERT_EQ(view.Drag(kViewX + kBarMiddle, kViewY + 20, kViewX + kBarMiddle, kViewY + 70), 0);
  EXPECT_NEAR(view.ScrolledTopNear(212, 2), 212, 2) << log();
  // The thumb follows, to the whole pixel below 212 * 396 / 1680 = 49.97.
  EXPECT_NEAR(view.ThumbTopOnceAt(kButton + 49), kButton + 49, 1) << log();

  // A press on the track below the thumb moves the view down by its height.
  ASSERT_EQ(view.Screen().Click({kViewX + kBarMiddle, kViewY + 300}), 0);
  EXPECT_NEAR(view.ScrolledTopNear(632, 2), 632, 2) << log();
  // And above it, back up by the same.
  ASSERT_EQ(view.Screen().Click({kViewX + kBarMiddle, kViewY + 20}), 0);
  EXPECT_NEAR(view.ScrolledTopNear(212, 2), 212, 2) << log();

  // Script scrolls to the end: the thumb is at the track's end.
  ASSERT_EQ(view.Screen().Click({kViewX + 100, kViewY + 100}), 0);
  EXPECT_NEAR(view.ScrolledTopNear(1260, 0), 1260, 0) << log();
  EXPECT_EQ(view.ThumbTopOnceAt(309), 309) << log();
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

// A page four views wide (1920 pixels in a 480-pixel view): the horizontal bar's track between
// its buttons is 456 long, its thumb a quarter of that, 114 pixels, from 12; dragged 30 pixels
// right it scrolls the view 30 * 1920 / 456 = 126 pixels.
TEST(PageViewScrollbar, WidePageShowsAHorizontalBarThatDragsTheViewAcross) {
  LibraryApp app({}, Head(""), PageBody(1920, 200), "Wide page", 0x5e);
  ViewOnScreen view(app);
  if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(view.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();
  ASSERT_TRUE(
      vyr::test::Eventually([&] { return Stretch(view.Row(), kThumb).first == kButton; }, std::chrono::seconds(20)))
      << log();
  EXPECT_NEAR(Stretch(view.Row(), kThumb).second, 114, 1);
  EXPECT_EQ(Stretch(view.Column(), kThumb).second, 0) << "a page no taller than its view shows no vertical bar";
  const int barY = kViewY + kViewHeight - 6;
  ASSERT_EQ(view.Drag(kViewX + 22, barY, kViewX + 52, barY), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return std::abs(LastScroll(log()).second - 126) <= 2; },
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
      // The vertical bar stops above the horizontal one (408 = 420 - 12): its track between
      // the buttons is 384 long and its thumb 384 * 420 / 1680 = 96; the horizontal track is
      // 468 - 24 = 444 long, its thumb 444 * 480 / 1920 = 111.
      EXPECT_NEAR(Stretch(column, kThumb).second, 96, 1);
      EXPECT_NEAR(Stretch(row, kThumb).second, 111, 1);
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
          int seen = 0;
          for (uint32_t colour : {kPage, kThumb, kTrack, kFace, kArrow}) seen += Stretch(c, colour).second;
          return seen == 200;
        },
        std::chrono::seconds(20)))
        << log() << Colours(frameColumn());
    // The track between the buttons is 200 - 24 = 176 long: 176 * 200 / 800 = 44 of thumb.
    EXPECT_NEAR(Stretch(frameColumn(), kThumb).second, *scrolling == 0 ? 44 : 0, 1) << log();
  }
}

// How many pixels of each row of a bar's button (kButton square at x, y of the screen) its arrow
// takes, top row first, leaving out rows without any; `centred` false when a row's arrow is not
// in the middle of the bar.
std::vector<int> ArrowRows(OnScreen& screen, int x, int y, bool vertical, bool* centred) {
  const std::vector<uint32_t> square = screen.Pixels(x, y, kButton, kButton);
  std::vector<int> widths;
  for (int line = 0; line < kButton; ++line) {
    int count = 0, sum = 0;
    for (int across = 0; across < kButton; ++across) {
      const int at = vertical ? line * kButton + across : across * kButton + line;
      if (square[static_cast<size_t>(at)] != kArrow) continue;
      ++count;
      sum += across;
    }
    if (count == 0) continue;
    widths.push_back(count);
    if (2 * sum != count * (kButton - 1)) *centred = false;
  }
  return widths;
}

// Each button shows a small triangle pointing away from the track: rows (or columns) that widen
// away from its tip, in the middle of the bar. A press on one moves the view a line, as the
// arrow key does (38 pixels, two of the wheel's three lines a notch); held down, it goes on a
// line at a time until its release. The tall page in its window with bars, then the page four
// views tall and wide.
TEST(PageViewScrollbar, ArrowButtonsAtTheBarsEndsMoveTheViewALineAndGoOnWhileHeld) {
  constexpr int kLine = 38;
  LibraryApp app({}, Head(""), PageBody(1920, 1680), "Arrows", 0x61);
  ViewOnScreen view(app);
  if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(view.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();
  // The vertical bar stops above the horizontal one: its bottom button ends at 408.
  ASSERT_EQ(view.ThumbTopOnceAt(kButton), kButton) << log();
  const int barX = kViewX + kViewWidth - kButton, bottomButtonY = kViewY + kViewHeight - 2 * kButton;
  const int rightButtonX = kViewX + kViewWidth - 2 * kButton, barY = kViewY + kViewHeight - kButton;
  struct Button {
    const char* name;
    int x, y;
    bool vertical, pointsBack;
  } buttons[] = {
      {"up", barX, kViewY, true, true},
      {"down", barX, bottomButtonY, true, false},
      {"left", kViewX, barY, false, true},
      {"right", rightButtonX, barY, false, false},
  };
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.name);
    bool centred = true;
    const std::vector<int> rows = ArrowRows(view.Screen(), b.x, b.y, b.vertical, &centred);
    ASSERT_GE(rows.size(), 2u) << Colours(view.Screen().Pixels(b.x, b.y, kButton, kButton));
    EXPECT_TRUE(centred);
    EXPECT_TRUE(b.pointsBack ? std::is_sorted(rows.begin(), rows.end()) : std::is_sorted(rows.rbegin(), rows.rend()));
    EXPECT_NE(rows.front(), rows.back());
    // The face round the arrow is the button's own.
    EXPECT_EQ(view.Screen().Pixels(b.x + 1, b.y + 1, 1, 1).front(), kFace);
  }

  auto middle = [](int x, int y) { return std::make_pair(x + kButton / 2, y + kButton / 2); };
  // A press each: down, down, up; right, then left.
  ASSERT_EQ(view.Screen().Click(middle(barX, bottomButtonY)), 0);
  EXPECT_EQ(view.ScrolledTopNear(kLine, 0), kLine) << log();
  ASSERT_EQ(view.Screen().Click(middle(barX, bottomButtonY)), 0);
  EXPECT_EQ(view.ScrolledTopNear(2 * kLine, 0), 2 * kLine) << log();
  ASSERT_EQ(view.Screen().Click(middle(barX, kViewY)), 0);
  EXPECT_EQ(view.ScrolledTopNear(kLine, 0), kLine) << log();
  ASSERT_EQ(view.Screen().Click(middle(rightButtonX, barY)), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return LastScroll(log()).second == kLine; }, std::chrono::seconds(20)))
      << log();
  ASSERT_EQ(view.Screen().Click(middle(kViewX, barY)), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return LastScroll(log()).second == 0; }, std::chrono::seconds(20)))
      << log();
  EXPECT_EQ(LastScroll(log()).first, kLine);

  // Held down, the bottom button goes on by itself, a line at a time, until it is let go.
  const auto [downX, downY] = middle(barX, bottomButtonY);
  ASSERT_EQ(view.Screen().Xdotool({"mousemove", std::to_string(downX), std::to_string(downY), "mousedown", "1"}), 0);
  EXPECT_GE(view.ScrolledTopNear(100000, 100000 - 6 * kLine), 6 * kLine) << log();
  ASSERT_EQ(view.Screen().Xdotool({"mouseup", "1"}), 0);
  // The keys released after it find the view where the last line left it, and still there.
  ASSERT_EQ(view.Screen().Xdotool({"key", "shift"}), 0);
  const std::string held = view.Screen().Text("KEY1");
  ASSERT_EQ(view.Screen().Xdotool({"key", "shift"}), 0);
  EXPECT_EQ(view.Screen().Text("KEY2"), held) << log();
  const int top = std::atoi(held.c_str());
  EXPECT_EQ(top, LastScroll(log()).first) << log();
  // Whole lines, unless the page's end (1680 - 420) stopped it first.
  EXPECT_TRUE(top % kLine == 0 || top == 1260) << top << ": " << log();
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

// A page that asks for no bars (its body's scroll="no", overflow hidden on its root or body)
// stays where it is under the user's wheel and keys, also when the wheel turns on over a box at
// its end; the box itself, with bars of its own, still scrolls. A page without that word moves:
// a notch of the wheel three lines of 19 pixels, an arrow key two. Each key released logs the
// view's and the box's scroll as "STATE<n>=<view>/<box>", then puts the view back at its top.
TEST(PageViewScrollbar, APageThatAsksForNoBarsStaysPutUnderTheWheelAndTheKeys) {
  struct Still {
    const char* name;
    std::string head;
    std::string bodyWords;
    bool still;
  };
  const Still kCases[] = {
      {"bars", Head(""), "", false},
      {"scroll no", Head(""), " scroll=\"no\"", true},
      {"html hidden", Head("html { overflow: hidden; }"), "", true},
      {"body hidden", Head("body { overflow: hidden; }"), "", true},
  };
  // A box of 200 by 100 pixels at the view's top left over 160 of its own content: it scrolls
  // 60 pixels, a notch and then the rest of the next.
  const std::string body = R"html(<div id="box" style="width:200px;height:100px;overflow:auto;background:#3050c0">
<div style="height:160px"></div></div><div style="height:3000px"></div>
<script>
var states = 0;
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 480, 420);
  VYRCC.VYRShowWindow(true);
  document.onkeyup = function () {
    states += 1;
    tell('STATE' + states, (document.documentElement.scrollTop || document.body.scrollTop) + '/' +
         document.getElementById('box').scrollTop);
    window.scrollTo(0, 0);
  };
  tell('VIEW', document.documentElement.clientWidth + 'x' + document.documentElement.clientHeight);
}
</script>)html";
  for (const Still& c : kCases) {
    SCOPED_TRACE(c.name);
    LibraryApp app({}, "", "", "Still", 0x62);
    WritePage(app, c.head, c.bodyWords, body);
    ViewOnScreen view(app);
    if (!view.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(view.Started());
    auto log = [&] { return app.Log(); };
    ASSERT_EQ(view.Screen().Text("VIEW"), "480x420") << log();
    OnScreen& screen = view.Screen();
    auto wheelAt = [&](int x, int y, int notches) {
      std::vector<std::string> args = {"mousemove", std::to_string(kViewX + x), std::to_string(kViewY + y)};
      for (int i = 0; i < notches; ++i) args.insert(args.end(), {"click", "5"});
      args.insert(args.end(), {"key", "shift"});
      return screen.Xdotool(args);
    };
    const int moves = c.still ? 0 : 1;
    // A press beside the box gives the window the keyboard.
    ASSERT_EQ(screen.Click({kViewX + 300, kViewY + 300}), 0);
    // The wheel beside the box.
    ASSERT_EQ(wheelAt(300, 300, 1), 0);
    EXPECT_EQ(screen.Text("STATE1"), std::to_string(57 * moves) + "/0") << log();
    // Down, then End: the keys with nothing focused.
    ASSERT_EQ(screen.Xdotool({"key", "Down"}), 0);
    EXPECT_EQ(screen.Text("STATE2"), std::to_string(38 * moves) + "/0") << log();
    ASSERT_EQ(screen.Xdotool({"key", "End"}), 0);
    EXPECT_EQ(screen.Text("STATE3") == "0/0", c.still) << log();
    // Three notches over the box: it goes to its end, then the view takes the third, or not.
    ASSERT_EQ(wheelAt(50, 50, 3), 0);
    EXPECT_EQ(screen.Text("STATE4"), std::to_string(57 * moves) + "/60") << log();
    EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
  }
}

}  // namespace
