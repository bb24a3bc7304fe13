// Form controls as the real container lays out and paints them, in a page of the kind a user
// writes for a small telephone: a dial pad of fixed-size buttons, number fields in a large
// font, a settings pane framed by a field set. Figures come from CSS's box model and the
// default sizes browsers give controls: buttons and lists sized by their border box, a field's
// content one line of its font (the height a block of the same font takes, measured beside
// it), and a field set with a 2px frame, 2px side margins, paddings of 0.35em 0.75em 0.625em
// and its legend on the frame, 2px of padding either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/app/services/page_shot.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::testing::Near;
using vyr::testing::Shot;
using vyr::testing::ShowPage;

struct Box {
  double left = 0, top = 0, width = 0, height = 0;
  double bottom() const { return top + height; }
};

// Logs "BOX <id> left,top,width,height|" for each element named, and "STYLE <id> <value>|"
// for each (id, property) asked.
constexpr char kTellBoxes[] = R"js(
function tellBoxes(ids) {
  for (var i = 0; i < ids.length; i++) {
    var r = document.getElementById(ids[i]).getBoundingClientRect();
    VYRCC.VYRLog('BOX ' + ids[i] + ' ' + [r.left, r.top, r.right - r.left, r.bottom - r.top].join(',') + '|');
  }
}
function tellStyle(id, property) {
  VYRCC.VYRLog('STYLE ' + id + ' ' + window.getComputedStyle(document.getElementById(id))[property] + '|');
}
)js";

std::map<std::string, Box> BoxesIn(const std::string& log) {
  std::map<std::string, Box> boxes;
  for (size_t at = log.find("BOX "); at != std::string::npos; at = log.find("BOX ", at + 4)) {
    char id[64] = {};
    Box b;
    if (std::sscanf(log.c_str() + at, "BOX %63s %lf,%lf,%lf,%lf|", id, &b.left, &b.top, &b.width, &b.height) == 5) {
      boxes[id] = b;
    }
  }
  return boxes;
}

std::string StyleIn(const std::string& log, const std::string& id) {
  const std::string key = "STYLE " + id + " ";
  const size_t at = log.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t from = at + key.size();
  return log.substr(from, log.find('|', from) - from);
}

// Where pixels that `ink` says are ink lie inside a rectangle of the shot: the first and last
// rows and columns, -1 for none.
struct InkExtent {
  int top = -1, bottom = -1, left = -1, right = -1;
};
template <class Ink>
InkExtent InkIn(const Shot& shot, int left, int top, int width, int height, Ink ink) {
  InkExtent e;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      if (!ink(shot.At(x, y))) continue;
      if (e.top < 0) e.top = y;
      e.bottom = y;
      e.left = e.left < 0 ? x : std::min(e.left, x);
      e.right = std::max(e.right, x);
    }
  }
  return e;
}

bool Black(const std::array<int, 3>& p) { return p[0] + p[1] + p[2] < 150; }
// A field's hint is drawn in grey (#757575), darker than the fields' #c0c0c0 borders.
bool Grey(const std::array<int, 3>& p) { return p[0] < 0xa0 && p[1] < 0xa0 && p[2] < 0xa0 && p[0] + p[1] + p[2] > 150; }

// A button or a list given a width and a height is that wide and tall with its paddings and
// borders, so a dial pad of 64px buttons with 2px margins holds three to a 210px row (3 x 68);
// a page that asks for content-box sizing on a button still gets it, and a text field keeps
// its content-box width.
TEST(PageForms, ButtonsAndListsAreSizedByTheirBorderBox) {
  vyr::testing::Scratch dir;
  std::string log;
  ShowPage(dir, std::string("<style>body { margin: 0; } #pad button { width: 64px; height: 44px; margin: 2px; font-size: 18px; }"
                            " .row > * { display: block; margin: 0; }</style><script>") + kTellBoxes + "</script>",
           R"html(<div id="pad" style="width:210px"><button id="k1">1</button><button>2</button><button
id="k3">3</button><button id="k4">4</button><button>5</button><button>6</button></div>
<div class="row"><input id="pushed" type="button" value="Call" style="width:64px;height:30px"><input id="sent"
type="submit" value="Send" style="width:64px;height:30px"><input id="cleared" type="reset" value="Clear"
style="width:64px;height:30px"><select id="line" style="width:100px;height:30px"><option>Line 1</option></select><button
id="content" style="box-sizing:content-box;width:64px;height:44px">Hold</button><input id="field" style="width:100px"></div>)html",
           "tellBoxes(['k1', 'k3', 'k4', 'pushed', 'sent', 'cleared', 'line', 'content', 'field']);\n"
           "tellStyle('k1', 'boxSizing'); tellStyle('content', 'boxSizing'); tellStyle('field', 'boxSizing');",
           400, &log);
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 9u) << log;
  // The pad: 64 x 44 keys, the third on the first row, the fourth starting the second.
  EXPECT_EQ(box["k1"].width, 64) << log;
  EXPECT_EQ(box["k1"].height, 44) << log;
  EXPECT_EQ(box["k1"].left, 2) << log;
  EXPECT_EQ(box["k3"].left, 2 + 2 * 68) << log;
  EXPECT_EQ(box["k3"].top, box["k1"].top) << log;
  EXPECT_EQ(box["k4"].left, 2) << log;
  EXPECT_EQ(box["k4"].top, box["k1"].top + 48) << log;
  struct Sized {
    const char* id;
    double width, height;
  };
  const Sized sized[] = {
      {"pushed", 64, 30}, {"sent", 64, 30}, {"cleared", 64, 30}, {"line", 100, 30},
      // 64 x 44 inside 1px 6px paddings and 2px borders.
      {"content", 64 + 12 + 4, 44 + 2 + 4},
  };
  for (const Sized& s : sized) {
    EXPECT_EQ(box[s.id].width, s.width) << s.id << "\n" << log;
    EXPECT_EQ(box[s.id].height, s.height) << s.id << "\n" << log;
  }
  EXPECT_EQ(box["field"].width, 100 + 2 + 4) << log;
  EXPECT_EQ(StyleIn(log, "k1"), "border-box") << log;
  EXPECT_EQ(StyleIn(log, "content"), "content-box") << log;
  EXPECT_EQ(StyleIn(log, "field"), "content-box") << log;
}

// A field's content is a line of its font: a field of the default 13px font keeps its 17px
// (23 with its 1px paddings and 2px borders), one of 20px is as much taller as its line, one
// with a line height of its own takes that. Its text, typed or its hint, lies inside it where
// the same text lies in a line of a block; in a field taller than its line, that line stands
// in the middle of it. The text of the focused field is drawn by its editor, in the same place.
TEST(PageForms, AFieldIsAsTallAsALineOfItsFontAndShowsItsTextInIt) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(
      dir,
      std::string("<style>body { margin: 0; background: #fff; } .big { font-size: 20px; padding: 4px; color: #000; }"
                  " .stack > * { display: block; margin: 0 0 10px 0; }</style><script>") +
          kTellBoxes + "</script>",
      R"html(<div class="stack"><div id="line13" style="font:13px Arial">HH</div><div id="line20"
style="font:20px Arial;color:#000">HH</div><input id="plain"><input id="tall-line" style="line-height:30px"><input
id="pushed" type="button" value="HH" style="font-size:20px"><input id="typed" class="big" value="HH"><input
id="hint" class="big" placeholder="HH"><input id="tall" class="big" value="HH" style="height:60px"><input
id="tall-hint" class="big" placeholder="HH" style="height:60px"><input id="focused" class="big"
style="height:60px"></div>)html",
      "var f = document.getElementById('focused'); f.focus(); f.value = 'HH';\n"
      "tellBoxes(['line13', 'line20', 'plain', 'tall-line', 'pushed', 'typed', 'hint', 'tall', 'tall-hint', "
      "'focused']);",
      600, &log);
  ASSERT_TRUE(shot.Whole());
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 10u) << log;
  const double line13 = box["line13"].height, line20 = box["line20"].height;
  ASSERT_GT(line20, line13) << log;
  EXPECT_EQ(box["plain"].height, 23) << log;
  EXPECT_EQ(box["plain"].height, line13 + 2 + 4) << log;
  EXPECT_EQ(box["tall-line"].height, 30 + 2 + 4) << log;
  EXPECT_EQ(box["pushed"].height, line20 + 2 + 4) << log;
  EXPECT_EQ(box["typed"].height, line20 + 8 + 4) << log;
  EXPECT_EQ(box["hint"].height, line20 + 8 + 4) << log;
  EXPECT_EQ(box["tall"].height, 60 + 8 + 4) << log;

  // Where the ink of "HH" lies in a 20px line, from the line's top; the fields' are looked for
  // in its left half, off the caret of the focused field, which stands before or after the text.
  const Box& reference = box["line20"];
  const InkExtent ref = InkIn(shot, static_cast<int>(reference.left), static_cast<int>(reference.top), 100,
                              static_cast<int>(reference.height), Black);
  ASSERT_GE(ref.top, 0) << log;
  struct Field {
    const char* id;
    bool hint;
    double room;  // the content's height less the line's: half of it lies above the line
  };
  const Field fields[] = {
      {"typed", false, 0}, {"hint", true, 0},
      {"tall", false, 60 - line20}, {"tall-hint", true, 60 - line20}, {"focused", false, 60 - line20},
  };
  for (const Field& f : fields) {
    const Box& b = box[f.id];
    const double contentTop = b.top + 2 + 4;
    const int contentLeft = static_cast<int>(b.left) + 2 + 4;
    // Inside the field's 2px frame, whose shaded top side is grey too.
    const InkExtent got = InkIn(shot, contentLeft + 1, static_cast<int>(b.top) + 2, (ref.right - ref.left) / 2,
                                static_cast<int>(b.height) - 4, f.hint ? Grey : Black);
    ASSERT_GE(got.top, 0) << f.id << "\n" << log;
    EXPECT_NEAR(got.top, contentTop + f.room / 2 + (ref.top - reference.top), 1.0) << f.id << "\n" << log;
    EXPECT_NEAR(got.bottom, contentTop + f.room / 2 + (ref.bottom - reference.top), 1.0) << f.id << "\n" << log;
  }
}

// A text area without sizes of its own is `cols` characters wide (each as wide as a "0") and
// `rows` lines tall, 20 by 2 when the attributes do not say, inside its 1px paddings and 2px
// borders: not shrunk by a sheet's "auto" nor grown by its text. A border-box area with a
// sheet's paddings and borders holds them too. The widths of runs of "0"s and the heights of
// lines are measured beside them, in the same fonts.
TEST(PageForms, ATextAreaIsSizedByItsRowsAndColumns) {
  vyr::testing::Scratch dir;
  std::string log;
  ShowPage(dir,
           std::string("<style>body { margin: 0; } .stack > * { display: block; margin: 0; }</style><script>") +
               kTellBoxes + "</script>",
           R"html(<div class="stack"><textarea id="plain"></textarea><textarea id="sized" rows="6" cols="40"></textarea><textarea
id="auto" style="height:auto;width:auto" rows="0" cols="x"></textarea><textarea id="big" style="font-size:20px"></textarea><textarea
id="long" style="height:auto">one
two
three
four</textarea><textarea id="framed" rows="3" style="box-sizing:border-box;height:auto;padding:6px 12px;border:1px solid #000"></textarea><div
id="line13" style="font:13px Arial">0</div><div id="line20" style="font:20px Arial">0</div></div><span id="zeros20"
style="font:13px Arial">00000000000000000000</span><br><span id="zeros40" style="font:13px Arial">0000000000000000000000000000000000000000</span><br><span
id="big-zeros" style="font:20px Arial">00000000000000000000</span>)html",
           "tellBoxes(['plain', 'sized', 'auto', 'big', 'long', 'framed', 'line13', 'line20', 'zeros20', 'zeros40', "
           "'big-zeros']);",
           400, &log);
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 11u) << log;
  const double line13 = box["line13"].height, line20 = box["line20"].height;
  const double cols20 = box["zeros20"].width, cols40 = box["zeros40"].width, bigCols20 = box["big-zeros"].width;
  struct Sized {
    const char* id;
    double width, height;
  };
  const Sized sized[] = {
      {"plain", cols20 + 6, 2 * line13 + 6},
      {"sized", cols40 + 6, 6 * line13 + 6},
      {"auto", cols20 + 6, 2 * line13 + 6},
      {"big", bigCols20 + 6, 2 * line20 + 6},
      {"long", cols20 + 6, 2 * line13 + 6},
      {"framed", cols20 + 24 + 2, 3 * line13 + 12 + 2},
  };
  for (const Sized& s : sized) {
    EXPECT_EQ(box[s.id].width, s.width) << s.id << "\n" << log;
    EXPECT_EQ(box[s.id].height, s.height) << s.id << "\n" << log;
  }
}

// A text field without a width of its own is `size` characters wide, 20 when the attribute does
// not say: 150px of content at the container's 13px, half that for 10 characters, twice it in a
// font twice as large, inside its 1px paddings and 2px borders. A sheet's "width: auto" (as
// Bootstrap's inline forms give their fields) keeps that width instead of shrinking the field to
// nothing, and a border-box field holds the sheet's paddings and borders beside it; a width of
// the page's own still holds.
TEST(PageForms, ATextFieldIsSizedByItsCharacters) {
  vyr::testing::Scratch dir;
  std::string log;
  ShowPage(dir,
           std::string("<style>body { margin: 0; } .stack > * { display: block; margin: 0; }</style><script>") +
               kTellBoxes + "</script>",
           R"html(<div class="stack"><input id="plain"><input id="ten" size="10"><input id="bad" size="-3"><input
id="big" style="font-size:26px"><input id="auto" style="width:auto" type="password"><input id="inline" style="width:auto;box-sizing:border-box;padding:6px 12px;border:1px solid #ccc"
type="email"><input id="own" size="10" style="width:60px"></div>)html",
           "tellBoxes(['plain', 'ten', 'bad', 'big', 'auto', 'inline', 'own']);", 400, &log);
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 7u) << log;
  const std::pair<const char*, double> widths[] = {
      {"plain", 150 + 6}, {"ten", 75 + 6},         {"bad", 150 + 6}, {"big", 300 + 6},
      {"auto", 150 + 6},  {"inline", 150 + 24 + 2}, {"own", 60 + 6},
  };
  for (const auto& [id, width] : widths) EXPECT_EQ(box[id].width, width) << id << "\n" << log;
}

// A field set: its frame 2px inside 2px side margins, its legend on the frame's top (the
// legend's middle on the frame's line, starting after the set's 2px border and 12px padding,
// as wide as its word and its 2px paddings), its content below the legend after 0.35em, and
// 0.625em below the content. The frame's line is drawn beside the legend, not behind it; the
// set's box starts at the legend's top. A set without a legend starts at its frame. 16px text
// on a green page; a line of it is as tall as the block `line`.
TEST(PageForms, AFieldSetFramesItsContentWithItsLegendOnTheFrame) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(
      dir,
      std::string("<style>body { margin: 0; background: #0f0; font: 16px Arial; }</style><script>") + kTellBoxes +
          "</script>",
      R"html(<fieldset id="set" style="width:300px"><legend id="legend">Account</legend><div id="inside">User</div></fieldset><fieldset
id="bare" style="width:300px"><div id="bare-inside">Line</div></fieldset><div id="line">Hg</div><span id="word">Account</span>)html",
      "tellBoxes(['set', 'legend', 'inside', 'bare', 'bare-inside', 'line', 'word']);", 400, &log);
  ASSERT_TRUE(shot.Whole());
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 7u) << log;
  const double line = box["line"].height;
  const Box &set = box["set"], &legend = box["legend"], &inside = box["inside"];
  EXPECT_EQ(set.left, 2) << log;
  EXPECT_EQ(set.top, 0) << log;
  EXPECT_EQ(set.width, 300 + 2 * 12 + 2 * 2) << log;
  EXPECT_NEAR(set.height, line + 0.35 * 16 + line + 0.625 * 16 + 2, 1) << log;
  EXPECT_EQ(legend.left, 2 + 2 + 12) << log;
  EXPECT_EQ(legend.top, 0) << log;
  EXPECT_EQ(legend.width, box["word"].width + 4) << log;
  EXPECT_EQ(legend.height, line) << log;
  EXPECT_EQ(inside.left, 16) << log;
  EXPECT_EQ(inside.width, 300) << log;
  EXPECT_NEAR(inside.top, line + 0.35 * 16, 1) << log;
  const Box &bare = box["bare"], &bareInside = box["bare-inside"];
  EXPECT_EQ(bare.top, set.bottom()) << log;
  EXPECT_NEAR(bareInside.top, bare.top + 2 + 0.35 * 16, 1) << log;
  EXPECT_NEAR(bare.height, 2 + 0.35 * 16 + line + 0.625 * 16 + 2, 1) << log;

  // The frame's top line is 2px through the middle of the legend's band: row line / 2 is on it.
  const int mid = static_cast<int>(line) / 2, right = 2 + 328 - 1;
  const std::array<int, 3> green = {0, 255, 0};
  EXPECT_FALSE(Near(shot, 200, mid, green, 8)) << log;     // the line beside the legend
  EXPECT_TRUE(Near(shot, 200, 1, green, 8)) << log;        // above it, the page
  EXPECT_TRUE(Near(shot, 200, mid + 3, green, 8)) << log;  // below it, inside the set
  EXPECT_TRUE(Near(shot, 17, mid, green, 8)) << log;       // in the legend's padding: no line
  EXPECT_FALSE(Near(shot, 10, mid, green, 8)) << log;      // before the legend: the line
  EXPECT_FALSE(Near(shot, 2, mid + 3, green, 8)) << log;   // the sides from the line down
  EXPECT_FALSE(Near(shot, right, mid + 3, green, 8)) << log;
  EXPECT_TRUE(Near(shot, 2, 1, green, 8)) << log;          // not above it
  EXPECT_TRUE(Near(shot, 5, mid + 3, green, 8)) << log;
  EXPECT_FALSE(Near(shot, 100, static_cast<int>(set.bottom()) - 1, green, 8)) << log;  // the bottom
  EXPECT_FALSE(Near(shot, 100, static_cast<int>(bare.top), green, 8)) << log;          // the bare set's top

  // The frame is a groove: of each 2px side, the half toward the page's top left lies in
  // shadow, darker than the other.
  std::vector<int> rows;
  for (int y = 0; y < static_cast<int>(line); ++y) {
    if (!Near(shot, 200, y, green, 8)) rows.push_back(y);
  }
  ASSERT_EQ(rows.size(), 2u) << log;
  EXPECT_EQ(rows[1], rows[0] + 1) << log;
  auto shade = [&](int x, int y) {
    const std::array<int, 3> p = shot.At(x, y);
    return p[0] + p[1] + p[2];
  };
  const int bottom = static_cast<int>(set.bottom()) - 1;
  EXPECT_LT(shade(200, rows[0]), shade(200, rows[1])) << log;     // top: outer row darker
  EXPECT_LT(shade(2, 30), shade(3, 30)) << log;                   // left: outer column darker
  EXPECT_LT(shade(200, bottom - 1), shade(200, bottom)) << log;   // bottom: inner row darker
  EXPECT_LT(shade(right - 1, 30), shade(right, 30)) << log;       // right: inner column darker
}

}  // namespace

// A list box (a list of several rows, or of several choices) is a framed box of `size` rows,
// four for a multiple-choice list without one, each row a line of its font (the block `line`),
// inside its 1px paddings and 2px borders; as wide as its widest option (the span `word`) with
// 2px either side of it and a scroll bar's 12px beside. A chosen row is the system's highlight
// blue from side to side, its text white; the others are white with black text. A list with
// more options than rows shows its bar in the room kept for it; script's size and multiple make
// a drop-down list a list box, and the page reads the chosen options back (an option's text, and
// its value without one of its own, with its markup's white space collapsed). A disabled button's
// text is grey, its neighbour's black.
TEST(PageForms, AListBoxShowsItsRowsFramedWithTheChosenOnesHighlighted) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(
      dir,
      std::string("<style>body { margin: 4px; background: #0f0; } .stack > * { display: block; margin: 0 0 10px 0; }"
                  "</style><script>") +
          kTellBoxes + "</script>",
      R"html(<div class="stack"><select id="five" size="5"><option>One</option><option
selected>Two long option</option><option>
  Three  wide
</option></select><select id="multi" multiple><option>r1</option><option
selected>r2</option><option>r3</option><option selected>r4</option><option>r5</option><option>r6</option></select><select
id="sized"><option>a</option><option>b</option></select><select id="switched"><option>a</option></select><div id="line"
style="font:13px Arial">Hg</div><input type="button" id="off" value="HHHH" disabled><input type="button" id="on"
value="HHHH"></div><span id="word" style="font:13px Arial">Two long option</span>)html",
      "var multi = document.getElementById('multi'), sized = document.getElementById('sized'),"
      " switched = document.getElementById('switched');\n"
      "multi.options[4].selected = true; sized.size = 3; switched.multiple = true;\n"
      "var five = document.getElementById('five'), chosen = [];\n"
      "for (var i = 0; i < multi.options.length; i++) if (multi.options[i].selected) chosen.push(i);\n"
      "VYRCC.VYRLog('READ ' + [five.type, five.selectedIndex, five.value, multi.type, multi.selectedIndex, chosen,"
      " multi.value, multi.selectedOptions.length, multi.selectedOptions[2].text, switched.type, sized.type,"
      " five.options[2].text + '/' + five.options[2].value].join(' ') + '|');\n"
      "tellBoxes(['five', 'multi', 'sized', 'switched', 'line', 'off', 'on', 'word']);",
      600, &log);
  ASSERT_TRUE(shot.Whole());
  EXPECT_NE(log.find("READ select-one 1 Two long option select-multiple 1 1,3,4 r2 3 r5 select-multiple select-one "
                     "Three wide/Three wide|"),
            std::string::npos)
      << log;
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 8u) << log;
  const int line = static_cast<int>(box["line"].height);
  ASSERT_GT(line, 10) << log;
  // The five rows show all three options: no room is kept for a bar.
  const double wide = box["word"].width + 4 + 4;
  struct Sized {
    const char* id;
    int rows;
  };
  for (const Sized& s : {Sized{"five", 5}, Sized{"multi", 4}, Sized{"sized", 3}, Sized{"switched", 4}}) {
    EXPECT_EQ(box[s.id].height, s.rows * line + 2 + 4) << s.id << "\n" << log;
  }
  EXPECT_EQ(box["five"].width, wide) << log;

  // Rows: inside the frame and the top padding, `line` each; the highlight reaches from the
  // frame to the other side of the frame, or to the bar's room where the rows overflow.
  const std::array<int, 3> blue = {0x33, 0x99, 0xff}, white = {255, 255, 255}, green = {0, 255, 0};
  auto rowMiddle = [&](const Box& b, int row) { return static_cast<int>(b.top) + 3 + row * line + line / 2; };
  struct Row {
    const char* id;
    int row;
    bool chosen;
    bool black;  // text of its own, black on white
  };
  const Row rows[] = {{"five", 0, false, true},  {"five", 1, true, false},  {"five", 2, false, true},
                      {"five", 4, false, false}, {"multi", 0, false, true}, {"multi", 1, true, false},
                      {"multi", 2, false, true}, {"multi", 3, true, false}};
  for (const Row& r : rows) {
    const Box& b = box[r.id];
    const int bar = std::string(r.id) == "multi" ? 12 : 0;
    const int y = rowMiddle(b, r.row), left = static_cast<int>(b.left) + 3,
              right = static_cast<int>(b.left + b.width) - 2 - bar - 1;
    EXPECT_TRUE(Near(shot, left, y, r.chosen ? blue : white)) << r.id << " " << r.row << "\n" << log;
    EXPECT_TRUE(Near(shot, right, y, r.chosen ? blue : white)) << r.id << " " << r.row << "\n" << log;
    // The text: black on white, white on the highlight (no black in it).
    const InkExtent ink = InkIn(shot, left, rowMiddle(b, r.row) - line / 2, right - left, line, Black);
    EXPECT_EQ(ink.top >= 0, r.black) << r.id << " " << r.row << "\n" << log;
  }
  // The frame, with the page around it.
  const Box& five = box["five"];
  EXPECT_FALSE(Near(shot, static_cast<int>(five.left), rowMiddle(five, 2), green, 40)) << log;
  EXPECT_FALSE(Near(shot, static_cast<int>(five.left), rowMiddle(five, 2), white, 40)) << log;
  EXPECT_TRUE(Near(shot, static_cast<int>(five.left) - 1, rowMiddle(five, 2), green)) << log;
  EXPECT_FALSE(Near(shot, static_cast<int>(five.left + five.width) - 1, rowMiddle(five, 2), green, 40)) << log;
  EXPECT_FALSE(Near(shot, 100, static_cast<int>(five.bottom()) - 1, green, 40)) << log;
  EXPECT_TRUE(Near(shot, 100, static_cast<int>(five.bottom()), green)) << log;
  // The bar: over the room at the multiple-choice list's right, its six options in four rows;
  // the five rows of three options have none.
  for (const char* id : {"five", "multi"}) {
    const Box& b = box[id];
    const int x = static_cast<int>(b.left + b.width) - 2 - 6;
    EXPECT_EQ(Near(shot, x, rowMiddle(b, 0), white, 8), std::string(id) == "five") << id << "\n" << log;
    EXPECT_FALSE(Near(shot, x, rowMiddle(b, 0), green, 40)) << id << "\n" << log;
  }

  // The disabled button's text is grey (no black in it), its neighbour's black.
  auto inkOf = [&](const char* id, auto ink) {
    const Box& b = box[id];
    return InkIn(shot, static_cast<int>(b.left) + 3, static_cast<int>(b.top) + 3, static_cast<int>(b.width) - 6,
                 static_cast<int>(b.height) - 6, ink);
  };
  EXPECT_LT(inkOf("off", Black).top, 0) << log;
  EXPECT_GE(inkOf("off", Grey).top, 0) << log;
  EXPECT_GE(inkOf("on", Black).top, 0) << log;
}

// A submit or reset button without a value of its own shows its kind's label, as wide as a
// button given "Submit Query" or "Reset", while its value stays empty; a plain button without
// one is empty but as tall as a labelled one. A label stays on one line in a box too narrow
// for it. A hidden field takes no room. An image input is
// its picture (40 x 20, red, made by PIL), unframed, or as large as its width and height
// attributes ask; without its picture it shows its alt text, as wide as the same words in a
// span of its font, or as large as its attributes ask.
TEST(PageForms, ButtonsWithoutALabelShowTheirKindsAndAnImageInputItsPicture) {
  vyr::testing::Scratch dir;
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nImage.new('RGB', (40, 20), (255, 0, 0)).save(sys.argv[1])",
                     dir.File("red.png")})
                .status,
            0);
  std::string log;
  const Shot shot = ShowPage(
      dir,
      std::string("<style>body { margin: 0; background: #fff; } .row > * { margin: 0 0 4px 0; vertical-align: top; }"
                  " #words { font: 13px Arial; }</style><script>") +
          kTellBoxes + "</script>",
      R"html(<div class="row"><input id="sub" type="submit"><br><input id="subL" type="submit" value="Submit Query"><br><input
id="res" type="reset"><br><input id="resL" type="reset" value="Reset"><br><input id="btn" type="button"><br><input id="btnL"
type="button" value="Go"></div><div><span id="before">a</span><input id="hid" type="hidden" value="zzz"><span
id="after">b</span></div><div class="row"><input id="pic" type="image" src="red.png"><br><input id="big" type="image"
src="red.png" width="80" height="30"><br><input id="gone" type="image" src="none.png" alt="No picture"><br><input id="sized"
type="image" src="none.png" alt="No" width="50" height="25"></div><span id="words">No picture</span><div
style="width:30px"><input id="narrow" type="submit"></div>)html",
      "tellBoxes(['sub', 'subL', 'res', 'resL', 'btn', 'btnL', 'before', 'hid', 'after', 'pic', 'big', 'gone', 'sized',"
      " 'words', 'narrow']);\n"
      "var g = function (id) { return document.getElementById(id); };\n"
      "VYRCC.VYRLog('VALUES ' + [g('sub').value, g('res').value, g('btn').value, g('pic').type].join(',') + '|');",
      500, &log);
  ASSERT_TRUE(shot.Whole());
  std::map<std::string, Box> box = BoxesIn(log);
  ASSERT_EQ(box.size(), 15u) << log;
  EXPECT_NE(log.find("VALUES ,,,image|"), std::string::npos) << log;
  EXPECT_EQ(box["sub"].width, box["subL"].width) << log;
  EXPECT_EQ(box["sub"].height, box["subL"].height) << log;
  EXPECT_EQ(box["res"].width, box["resL"].width) << log;
  // Its label is one line however narrow the box it stands in.
  EXPECT_EQ(box["narrow"].width, box["subL"].width) << log;
  EXPECT_EQ(box["narrow"].height, box["subL"].height) << log;
  EXPECT_EQ(box["btn"].height, box["btnL"].height) << log;
  EXPECT_LT(box["btn"].width, box["btnL"].width) << log;
  EXPECT_EQ(box["hid"].width, 0) << log;
  EXPECT_EQ(box["hid"].height, 0) << log;
  EXPECT_EQ(box["after"].left, box["before"].left + box["before"].width) << log;
  const struct {
    const char* id;
    double width, height;
  } sized[] = {{"pic", 40, 20}, {"big", 80, 30}, {"gone", box["words"].width, box["words"].height}, {"sized", 50, 25}};
  for (const auto& s : sized) {
    EXPECT_EQ(box[s.id].width, s.width) << s.id << "\n" << log;
    EXPECT_EQ(box[s.id].height, s.height) << s.id << "\n" << log;
  }
  // The pictures fill their boxes to the edge; the alt text is written where a picture is missing.
  for (const char* id : {"pic", "big"}) {
    const Box& b = box[id];
    EXPECT_TRUE(Near(shot, static_cast<int>(b.left) + 1, static_cast<int>(b.top) + 1, {255, 0, 0})) << id;
    EXPECT_TRUE(Near(shot, static_cast<int>(b.left + b.width) - 2, static_cast<int>(b.bottom()) - 2, {255, 0, 0})) << id;
    EXPECT_TRUE(Near(shot, static_cast<int>(b.left + b.width) + 2, static_cast<int>(b.top) + 2, {255, 255, 255})) << id;
  }
  const Box& gone = box["gone"];
  const InkExtent ink = InkIn(shot, static_cast<int>(gone.left), static_cast<int>(gone.top), static_cast<int>(gone.width),
                              static_cast<int>(gone.height), Black);
  EXPECT_GE(ink.left, 0) << log;
  EXPECT_GT(ink.right - ink.left, gone.width / 2) << log;
}
