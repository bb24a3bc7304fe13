// A box's own scroll bars in the real container on a private X server, each way: a box whose
// content is wider than it (and that lets it scroll that way) shows a bar along its bottom that
// takes its 12 pixels from the box's client height, as its vertical bar takes its 12 from the
// client width along its right;
// a box with both leaves the square corner between them to neither bar. The pointer on the
// horizontal bar's arrows, track and thumb, Shift with the wheel and the wheel turned sideways
// scroll the box across; what lies in it is drawn, hit and measured where the scroll moved it.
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

constexpr uint32_t kBox = 0x3050C0;
constexpr uint32_t kMark = 0xC03030;
constexpr int kBar = 12;

// Boxes 200 pixels wide placed by the page, each over a block of content of its own size.
struct Box {
  const char* id;
  int left, top;
  const char* style;  // its overflow and height
  int contentWidth, contentHeight;
};

std::string Markup(const Box& b) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<div id=\"%s\" style=\"position:absolute;left:%dpx;top:%dpx;width:200px;%s;background:#3050c0\">"
                "<div style=\"width:%dpx;height:%dpx\"></div></div>\n",
                b.id, b.left, b.top, b.style, b.contentWidth, b.contentHeight);
  return text;
}

std::string Page(const std::string& boxes, const std::string& script) {
  return boxes + "<script>\nfunction ready() {\n  VYRCC.VYRSetWindowPos('', 40, 50, 480, 420);\n"
                 "  VYRCC.VYRShowWindow(true);\n" +
         script + "}\n</script>";
}

// The first and the count of the pixels of `line` that have `colour`.
std::pair<int, int> Stretch(const std::vector<uint32_t>& line, uint32_t colour) {
  int first = -1, count = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != colour) continue;
    if (first < 0) first = static_cast<int>(i);
    ++count;
  }
  return {first, count};
}

// What the page logged last after "<key>=", up to its "|"; "(none)" before any.
std::string LastLogged(const std::string& log, const std::string& key) {
  size_t at = log.rfind("] " + key + "=");
  if (at == std::string::npos) return "(none)";
  at += key.size() + 3;
  return log.substr(at, log.find('|', at) - at);
}

// Each box's client and scroll sizes and its border box's height, as the page reads them, and
// which bars its screen shows. A bar of a box 200 by 100 runs 200 (or 100) long less the 12 of
// the corner where the other shows; a horizontal bar leaves 100 - 12 = 88 of client height, a
// vertical one 200 - 12 = 188 of client width.
TEST(PageBoxScrollbar, ABoxShowsTheBarsOfTheWaysItsContentScrollsAndTheHorizontalOneTakesItsHeight) {
  struct Case {
    Box box;
    const char* measured;  // clientWidth,clientHeight,scrollWidth,scrollHeight,offsetHeight
    bool vertical, horizontal;
  };
  const Case kCases[] = {
      // Wider than the box: the bar along its bottom, client height 88; its content (40 high)
      // fits that, so scrollHeight is the client height and no vertical bar shows.
      {{"wide", 0, 0, "height:100px;overflow:auto", 600, 40}, "200,88,600,88,100", false, true},
      // Scroll both ways: both bars, each stopping at the corner.
      {{"both", 240, 0, "height:100px;overflow:scroll", 600, 300}, "188,88,600,300,100", true, true},
      // Hidden across: the vertical bar only, the whole height the client's.
      {{"down", 0, 120, "height:100px;overflow-x:hidden;overflow-y:auto", 600, 300}, "188,100,600,300,100", true,
       false},
      // Hidden down: the horizontal bar only.
      {{"across", 240, 120, "height:100px;overflow-x:auto;overflow-y:hidden", 600, 300}, "200,88,600,300,100",
       false, true},
      // No height of its own: it grows by the bar, its content keeps its 30 pixels.
      {{"grown", 0, 240, "overflow:auto", 600, 30}, "200,30,600,30,42", false, true},
      // Overflow-x scroll alone shows its bar though nothing overflows; the other way is auto.
      {{"always", 240, 240, "height:60px;overflow-x:scroll", 100, 40}, "200,48,200,48,60", false, true},
      // Content that fits shows no bar.
      {{"fits", 240, 320, "height:60px;overflow:auto", 150, 40}, "200,60,200,60,60", false, false},
  };
  // A text area wraps a word too long for it in its field: it has no bar across to make room
  // for, though the word is wider than it.
  std::string boxes =
      "<textarea id=\"area\" style=\"position:absolute;left:0;top:320px;width:100px;height:60px;border:0;"
      "padding:0\">" + std::string(80, 'w') + "</textarea>\n";
  std::string script = "  tell('area', document.getElementById('area').clientHeight);\n  var ids = [";
  for (const Case& c : kCases) {
    boxes += Markup(c.box);
    script += std::string("'") + c.box.id + "',";
  }
  script += R"js(''];
  for (var i = 0; ids[i]; i++) {
    var b = document.getElementById(ids[i]);
    tell(ids[i], [b.clientWidth, b.clientHeight, b.scrollWidth, b.scrollHeight, b.offsetHeight].join(','));
  }
)js";
  // The root's and the body's overflow are the view's: neither draws a bar of its own (this
  // window's view has none), though the body holds 400 pixels of flow.
  boxes += "<div style=\"height:400px\"></div>\n";
  LibraryApp app({}, "<style>body { margin: 0; overflow-y: scroll; } html { overflow-x: scroll; }</style>",
                 Page(boxes, script), "Box bars", 0x63);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_TRUE(vyr::test::Eventually(
      [&] { return screen.Pixels(kViewX + 100, kViewY + 20, 1, 1).front() == kBox; }, std::chrono::seconds(20)))
      << log();
  EXPECT_EQ(screen.Text("area"), "60") << log();
  EXPECT_EQ(Stretch(screen.Pixels(kViewX + 480 - kBar / 2, kViewY, 1, 400), kTrack).second, 0);
  EXPECT_EQ(Stretch(screen.Pixels(kViewX, kViewY + 400 - kBar / 2, 480, 1), kTrack).second, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.box.id);
    EXPECT_EQ(screen.Text(c.box.id), c.measured) << log();
    const int height = std::atoi(std::string(c.measured).substr(std::string(c.measured).rfind(',') + 1).c_str());
    const int x = kViewX + c.box.left, y = kViewY + c.box.top;
    // The column through where a vertical bar lies, above the corner; the row through where
    // a horizontal one lies, left of it.
    const std::vector<uint32_t> column = screen.Pixels(x + 200 - kBar / 2, y, 1, height - kBar);
    const std::vector<uint32_t> row = screen.Pixels(x, y + height - kBar / 2, 200 - kBar, 1);
    EXPECT_EQ(Stretch(column, kThumb).second > 0, c.vertical);
    EXPECT_EQ(Stretch(row, kThumb).second > 0, c.horizontal);
    if (c.horizontal) {
      // The thumb starts after the left arrow button; its share of the track is the client
      // width's of the content: (200 - 24) * 200 / 600 = 58, or (188 - 24) * 188 / 600 = 51
      // beside a vertical bar, the whole track where nothing overflows.
      EXPECT_EQ(Stretch(row, kThumb).first, kBar);
      const int track = 200 - 2 * kBar - (c.vertical ? kBar : 0), client = c.vertical ? 200 - kBar : 200;
      EXPECT_NEAR(Stretch(row, kThumb).second, track * client / std::max(c.box.contentWidth, client), 1);
      // Above the bar, the box.
      EXPECT_EQ(screen.Pixels(x + 100, y + height - kBar - 1, 1, 1).front(), kBox);
    }
    if (c.vertical && c.horizontal) {
      // The vertical track 88 - 24 = 64 long, its thumb 64 * 88 / 300 = 18; the corner square
      // of the bars' track colour.
      EXPECT_NEAR(Stretch(column, kThumb).second, 64 * 88 / 300, 1);
      EXPECT_EQ(screen.Pixels(x + 200 - kBar / 2, y + height - kBar / 2, 1, 1).front(), kTrack);
    }
  }
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

// A box 200 by 100 over content 600 wide (a red mark 40 wide at 300 in it): its horizontal bar's
// track is 176 long between its buttons, its thumb 58 long, 118 of travel for 400 of scroll.
// Each scroll is logged as "AT=<scrollLeft>,<scrollTop>"; a click beside the box has script
// scroll it and read where its mark is.
TEST(PageBoxScrollbar, ThePointerAndTheWheelScrollABoxAcrossAndItsContentIsHitWhereItMoved) {
  const std::string boxes =
      "<div id=\"box\" style=\"position:absolute;left:0;top:0;width:200px;height:100px;overflow:auto;"
      "background:#3050c0\"><div style=\"width:600px;height:40px;position:relative\">"
      "<div id=\"mark\" style=\"position:absolute;left:300px;top:0;width:40px;height:40px;background:#c03030\">"
      "</div></div></div>\n";
  const std::string script = R"js(
  var box = document.getElementById('box'), mark = document.getElementById('mark');
  box.onscroll = function () { tell('AT', box.scrollLeft + ',' + box.scrollTop); };
  document.onclick = function () {
    box.scrollLeft = 150;
    var r = mark.getBoundingClientRect(), hit = document.elementFromPoint(170, 20);
    tell('PLACED', box.scrollLeft + ':' + r.left + ',' + r.right + ':' + mark.offsetLeft + ':' + (hit && hit.id));
  };
  tell('READY', box.clientHeight);
)js";
  LibraryApp app({}, "<style>body { margin: 0; }</style>", Page(boxes, script), "Box across", 0x64);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  ASSERT_EQ(screen.Text("READY"), "88") << log();
  const int barY = kViewY + 100 - kBar / 2;
  auto row = [&] { return screen.Pixels(kViewX, barY, 200, 1); };
  ASSERT_TRUE(vyr::test::Eventually([&] { return Stretch(row(), kThumb).first == kBar; }, std::chrono::seconds(20)))
      << log();
  auto at = [&](const std::string& want) {
    return vyr::test::Eventually([&] { return LastLogged(log(), "AT") == want; }, std::chrono::seconds(20));
  };

  // The thumb held 10 pixels into it and dragged 59 to the right: 59 * 400 / 118 = 200.
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(kViewX + 22), std::to_string(barY), "mousedown", "1",
                            "mousemove", std::to_string(kViewX + 50), std::to_string(barY), "mousemove",
                            std::to_string(kViewX + 81), std::to_string(barY), "mouseup", "1"}),
            0);
  EXPECT_TRUE(at("200,0")) << log();
  // The thumb followed: 12 + 200 * 118 / 400 = 71.
  EXPECT_TRUE(vyr::test::Eventually([&] { return Stretch(row(), kThumb).first == kBar + 59; }, std::chrono::seconds(20)))
      << Stretch(row(), kThumb).first;

  struct Step {
    const char* name;
    std::vector<std::string> user;
    const char* after;
  };
  const std::string arrowY = std::to_string(barY);
  const Step kSteps[] = {
      // The right arrow button a line (38), the left one back.
      {"right arrow", {"mousemove", std::to_string(kViewX + 200 - kBar / 2), arrowY, "click", "1"}, "238,0"},
      {"left arrow", {"mousemove", std::to_string(kViewX + kBar / 2), arrowY, "click", "1"}, "200,0"},
      // The track left of the thumb: back by the bar's length, to the start.
      {"track before", {"mousemove", std::to_string(kViewX + 20), arrowY, "click", "1"}, "0,0"},
      // The track right of the thumb: on by the bar's length.
      {"track after", {"mousemove", std::to_string(kViewX + 150), arrowY, "click", "1"}, "200,0"},
      // Over the box, the wheel down with Shift held: three lines of 19 across; up: back.
      {"shift wheel down", {"mousemove", std::to_string(kViewX + 100), std::to_string(kViewY + 40), "keydown",
                            "shift", "click", "5", "keyup", "shift"}, "257,0"},
      {"shift wheel up", {"keydown", "shift", "click", "4", "keyup", "shift"}, "200,0"},
      // The wheel turned to the right, then to the left.
      {"wheel right", {"click", "7"}, "257,0"},
      {"wheel left", {"click", "6"}, "200,0"},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(screen.Xdotool(s.user), 0);
    EXPECT_TRUE(at(s.after)) << log();
  }
  // The plain wheel over the box moves nothing down: its content is no taller than it.
  EXPECT_EQ(LastLogged(log(), "AT"), "200,0");

  // Script scrolls it 150 across: the mark (300 into the content) stands at 150 in the view,
  // where it is drawn and hit; its offset is where the layout put it.
  ASSERT_EQ(screen.Click({kViewX + 300, kViewY + 300}), 0);
  EXPECT_EQ(screen.Text("PLACED"), "150:150,190:300:mark") << log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return screen.Pixels(kViewX + 170, kViewY + 20, 1, 1).front() == kMark; },
                                    std::chrono::seconds(20)));
  EXPECT_EQ(screen.Pixels(kViewX + 100, kViewY + 20, 1, 1).front(), kBox);
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

}  // namespace
