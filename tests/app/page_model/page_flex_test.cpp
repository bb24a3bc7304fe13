// Flexible boxes in the real container: the boxes a page's script reads back for small flexible
// layouts, each worked out by hand from the CSS flexible box rules (the figures every browser
// gives), whether the box is made flexible by a style attribute, a style sheet or a script; a
// bar written as Bootstrap 4 writes its navigation bar; and a header bar on a private X server,
// its title left and its buttons right, all centred across it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/box_cases.h"
#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"

namespace {

using vyr::test::pages::BoxCase;
using vyr::test::pages::ExpectBoxes;
using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

// The cases' styles, and box() to read their boxes back.
const std::string kHead = R"html(<style>
body { margin: 0 }
.case { position: relative; overflow: hidden; width: 700px; margin-bottom: 40px }
.sheet-row { display: flex; width: 300px }
.sheet-row > .grows { flex: 1 }
</style>
)html" + std::string(vyr::test::pages::kBoxReader);

// Empty items of given sizes, so that no figure depends on a font.
const std::vector<BoxCase> kCases = {
    {"grow shares 300px free as 1:2",
     R"(<div style="display:flex;width:600px"><div id="$a" style="width:100px;height:10px;flex-grow:1"></div>
        <div id="$b" style="width:200px;height:10px;flex-grow:2"></div></div>)",
     {{"a", "0,0,200,10"}, {"b", "200,0,400,10"}}},
    {"shrink takes the overflow by base size",
     R"(<div style="display:flex;width:300px"><div id="$a" style="width:300px;height:10px"></div>
        <div id="$b" style="width:100px;height:10px"></div></div>)",
     {{"a", "0,0,225,10"}, {"b", "225,0,75,10"}}},
    {"shrink stops at the content's smallest width",
     R"(<div style="display:flex;width:100px"><div id="$a" style="width:80px"><div style="width:60px;height:10px"></div></div>
        <div id="$b" style="width:80px"></div></div>)",
     {{"a", "0,0,60,10"}, {"b", "60,0,40,10"}}},
    {"justify-content flex-start",
     R"(<div style="display:flex;width:300px;justify-content:flex-start"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div><div id="$c" style="width:50px;height:10px"></div></div>)",
     {{"a", "0,0,50,10"}, {"b", "50,0,50,10"}, {"c", "100,0,50,10"}}},
    {"justify-content flex-end",
     R"(<div style="display:flex;width:300px;justify-content:flex-end"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div><div id="$c" style="width:50px;height:10px"></div></div>)",
     {{"a", "150,0,50,10"}, {"b", "200,0,50,10"}, {"c", "250,0,50,10"}}},
    {"justify-content center",
     R"(<div style="display:flex;width:300px;justify-content:center"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div><div id="$c" style="width:50px;height:10px"></div></div>)",
     {{"a", "75,0,50,10"}, {"b", "125,0,50,10"}, {"c", "175,0,50,10"}}},
    {"justify-content space-between",
     R"(<div style="display:flex;width:300px;justify-content:space-between"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div><div id="$c" style="width:50px;height:10px"></div></div>)",
     {{"a", "0,0,50,10"}, {"b", "125,0,50,10"}, {"c", "250,0,50,10"}}},
    {"justify-content space-around",
     R"(<div style="display:flex;width:300px;justify-content:space-around"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div><div id="$c" style="width:50px;height:10px"></div></div>)",
     {{"a", "25,0,50,10"}, {"b", "125,0,50,10"}, {"c", "225,0,50,10"}}},
    {"justify-content space-evenly",
     R"(<div style="display:flex;width:310px;justify-content:space-evenly"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div><div id="$c" style="width:50px;height:10px"></div></div>)",
     {{"a", "40,0,50,10"}, {"b", "130,0,50,10"}, {"c", "220,0,50,10"}}},
    {"margin-left auto pushes the last item right",
     R"(<div style="display:flex;width:400px;justify-content:center"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:60px;height:10px"></div><div id="$c" style="width:70px;height:10px;margin-left:auto"></div></div>)",
     {{"a", "0,0,50,10"}, {"b", "50,0,60,10"}, {"c", "330,0,70,10"}}},
    {"margins count in the item's room",
     R"(<div style="display:flex;width:300px;align-items:flex-start"><div id="$a" style="margin:10px;width:50px;height:10px"></div>
        <div id="$b" style="flex:1;margin-left:5px;height:10px"></div></div>)",
     {{"a", "10,10,50,10"}, {"b", "75,0,225,10"}}},
    {"align-items center",
     R"(<div style="display:flex;width:200px;height:100px;align-items:center"><div id="$a" style="width:50px;height:20px"></div>
        <div id="$b" style="width:50px;height:40px"></div></div>)",
     {{"a", "0,40,50,20"}, {"b", "50,30,50,40"}}},
    {"align-items flex-end",
     R"(<div style="display:flex;width:200px;height:100px;align-items:flex-end"><div id="$a" style="width:50px;height:20px"></div>
        <div id="$b" style="width:50px;height:40px"></div></div>)",
     {{"a", "0,80,50,20"}, {"b", "50,60,50,40"}}},
    {"align-items stretch makes the line as tall as its tallest item",
     R"(<div id="$box" style="display:flex;width:200px"><div id="$a" style="width:50px;height:40px"></div>
        <div id="$b" style="width:50px"></div></div>)",
     {{"box", "0,0,200,40"}, {"a", "0,0,50,40"}, {"b", "50,0,50,40"}}},
    {"align-self over align-items",
     R"(<div style="display:flex;width:200px;height:100px;align-items:flex-start"><div id="$a" style="width:50px;height:20px;align-self:center"></div>
        <div id="$b" style="width:50px;height:20px"></div></div>)",
     {{"a", "0,40,50,20"}, {"b", "50,0,50,20"}}},
    {"wrap onto a second line",
     R"(<div id="$box" style="display:flex;flex-wrap:wrap;width:250px;align-items:flex-start"><div id="$a" style="width:100px;height:10px"></div>
        <div id="$b" style="width:100px;height:20px"></div><div id="$c" style="width:100px;height:30px"></div></div>)",
     {{"box", "0,0,250,50"}, {"a", "0,0,100,10"}, {"b", "100,0,100,20"}, {"c", "0,20,100,30"}}},
    {"gap between items and lines",
     R"(<div id="$box" style="display:flex;flex-wrap:wrap;width:200px;gap:12px 20px"><div id="$a" style="width:90px;height:10px"></div>
        <div id="$b" style="width:90px;height:10px"></div><div id="$c" style="width:90px;height:10px"></div></div>)",
     {{"box", "0,0,200,32"}, {"a", "0,0,90,10"}, {"b", "110,0,90,10"}, {"c", "0,22,90,10"}}},
    {"a column shares a height of its own by flex 1",
     R"(<div style="display:flex;flex-direction:column;width:100px;height:200px"><div id="$a" style="height:30px"></div>
        <div id="$b" style="flex:1"></div><div id="$c" style="height:20px"></div></div>)",
     {{"a", "0,0,100,30"}, {"b", "0,30,100,150"}, {"c", "0,180,100,20"}}},
    {"order",
     R"(<div style="display:flex;width:300px"><div id="$a" style="order:3;width:10px;height:10px"></div>
        <div id="$b" style="order:1;width:20px;height:10px"></div><div id="$c" style="width:30px;height:10px"></div></div>)",
     {{"a", "50,0,10,10"}, {"b", "30,0,20,10"}, {"c", "0,0,30,10"}}},
    {"row-reverse",
     R"(<div style="display:flex;flex-direction:row-reverse;width:300px"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$b" style="width:100px;height:10px"></div></div>)",
     {{"a", "250,0,50,10"}, {"b", "150,0,100,10"}}},
    {"column-reverse",
     R"(<div style="display:flex;flex-direction:column-reverse;width:100px;height:100px"><div id="$a" style="height:20px"></div>
        <div id="$b" style="height:30px"></div></div>)",
     {{"a", "0,80,100,20"}, {"b", "0,50,100,30"}}},
    {"flex none keeps its width, flex auto grows from its own",
     R"(<div style="display:flex;width:200px"><div id="$a" style="flex:none;width:100px;height:10px"></div>
        <div id="$b" style="flex:auto;width:50px;height:10px"></div></div>)",
     {{"a", "0,0,100,10"}, {"b", "100,0,100,10"}}},
    {"flex 0 0 120px neither grows nor shrinks",
     R"(<div style="display:flex;width:200px"><div id="$a" style="flex:0 0 120px;height:10px"></div>
        <div id="$b" style="flex:0 0 120px;height:10px"></div></div>)",
     {{"a", "0,0,120,10"}, {"b", "120,0,120,10"}}},
    {"max-width holds a growing item",
     R"(<div style="display:flex;width:300px"><div id="$a" style="flex:1;max-width:50px;height:10px"></div>
        <div id="$b" style="flex:1;height:10px"></div></div>)",
     {{"a", "0,0,50,10"}, {"b", "50,0,250,10"}}},
    {"an absolutely placed child stays out of the flow",
     R"(<div id="$box" style="display:flex;position:relative;justify-content:space-between;width:300px"><div id="$a" style="width:50px;height:10px"></div>
        <div id="$p" style="position:absolute;left:100px;top:5px;width:10px;height:10px"></div>
        <div id="$b" style="width:50px;height:10px"></div></div>)",
     {{"box", "0,0,300,10"}, {"a", "0,0,50,10"}, {"p", "100,5,10,10"}, {"b", "250,0,50,10"}}},
    {"a floated flexible box is as wide as its items",
     R"(<div id="$box" style="display:flex;float:left"><span id="$a" style="width:30px"></span>
        <span id="$b" style="width:40px;height:20px"></span></div>)",
     {{"box", "0,0,70,20"}, {"a", "0,0,30,20"}, {"b", "30,0,40,20"}}},
    {"calc() sizes and margins of items",
     R"(<div style="display:flex;width:300px"><div id="$a" style="width:calc(50% - 20px);margin-left:calc(5px + 5px);height:10px"></div>
        <div id="$b" style="flex:1;height:10px"></div></div>)",
     {{"a", "10,0,130,10"}, {"b", "140,0,160,10"}}},
    {"place-content centres the items along",
     R"(<div style="display:flex;width:200px;place-content:center"><div id="$a" style="width:50px;height:10px"></div></div>)",
     {{"a", "75,0,50,10"}}},
    {"made flexible by a style sheet",
     R"(<div class="sheet-row"><div id="$a" style="width:100px;height:10px"></div><div id="$b" class="grows" style="height:10px"></div></div>)",
     {{"a", "0,0,100,10"}, {"b", "100,0,200,10"}}},
    {"a column in a row is stretched and shares that height",
     R"(<div style="display:flex;width:300px;height:100px"><div id="$a" style="display:flex;flex-direction:column;width:100px">
        <div id="$a1" style="height:20px"></div><div id="$a2" style="flex:1"></div></div><div id="$b" style="flex:1"></div></div>)",
     {{"a", "0,0,100,100"}, {"a1", "0,0,100,20"}, {"a2", "0,20,100,80"}, {"b", "100,0,200,100"}}},
};

TEST(PageFlex, ItemsTakeTheBoxesTheFlexibleBoxRulesGive) { ExpectBoxes(kCases, kHead, "Flex", 0x7e31); }

// A page's script makes boxes flexible after the page is laid out, by their style attribute and
// by their class: their items are laid out anew side by side. The style object of the document
// mode the pages are written for knows no flexible box, and leaves such a value out.
TEST(PageFlex, BoxesMadeFlexibleByScriptLayTheirItemsOutAnew) {
  LibraryApp app({}, kHead, R"html(
<div class="case" id="k"><div id="byStyle" style="width:300px"><div id="s1" style="width:100px;height:10px"></div><div id="s2" style="flex:1;height:10px"></div></div>
<div id="byClass" style="height:20px"><div id="c1" style="width:100px;height:10px"></div><div id="c2" class="grows" style="height:10px"></div></div>
<div id="byMember" style="width:300px"><div id="m1" style="width:100px;height:10px"></div><div id="m2" style="height:10px"></div></div></div>
<script>
function ready() {
  tell('BEFORE', [box('s2', 'k'), box('c2', 'k')].join(' '));
  document.getElementById('byStyle').setAttribute('style', 'display:flex;width:300px');
  document.getElementById('byClass').className = 'sheet-row';
  document.getElementById('byMember').style.display = 'flex';
  setTimeout(function () {
    tell('AFTER', [box('s1', 'k'), box('s2', 'k'), box('c1', 'k'), box('c2', 'k'), box('m2', 'k')].join(' '));
    tell('MEMBER', document.getElementById('byMember').style.display);
    VYRCC.VYRCCExit(64);
  }, 0);
}
</script>)html", "Flex", 0x7e32);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  // Stacked as blocks first: each second item below the first, as wide as its block.
  EXPECT_EQ(Logged(log, "BEFORE"), "0,10,300,10 0,30,700,10") << log;
  // Side by side, the second item taking the rest of 300px.
  EXPECT_EQ(Logged(log, "AFTER"), "0,0,100,10 100,0,200,10 0,10,100,10 100,10,200,10 0,40,300,10") << log;
  EXPECT_EQ(Logged(log, "MEMBER"), "") << log;
}

// Text that stands in a flexible box beside its items is an item of its own: it takes the room
// the other items leave and its words wrap in it (unless white-space keeps them on one line),
// and an element inside the text is an item apart. The figures are in lines of the box's font:
// one line is as tall as a box holding a single word.
TEST(PageFlex, TextBesideItemsIsAnItemOfItsOwnAndWrapsInIt) {
  LibraryApp app({}, kHead, R"html(
<div class="case" id="k"><div id="one" style="display:flex;width:200px">word</div>
<div id="many" style="display:flex;width:200px;align-items:flex-end"><div id="icon" style="flex:none;width:20px;height:5px"></div>
Some words that wrap over several lines in the room the icon and the bold word leave <b id="bold">bold</b></div>
<div id="kept" style="display:flex;width:200px;white-space:nowrap">Some words that stay on one line however long it is</div></div>
<script>
function ready() {
  tell('BOXES', [box('one', 'k'), box('many', 'k'), box('icon', 'k'), box('bold', 'k'), box('kept', 'k')].join(' '));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Flex", 0x7e35);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  double b[5][4] = {};
  const std::string text = Logged(log, "BOXES");
  ASSERT_EQ(sscanf(text.c_str(), "%lf,%lf,%lf,%lf %lf,%lf,%lf,%lf %lf,%lf,%lf,%lf %lf,%lf,%lf,%lf %lf,%lf,%lf,%lf", &b[0][0],
                   &b[0][1], &b[0][2], &b[0][3], &b[1][0], &b[1][1], &b[1][2], &b[1][3], &b[2][0], &b[2][1], &b[2][2],
                   &b[2][3], &b[3][0], &b[3][1], &b[3][2], &b[3][3], &b[4][0], &b[4][1], &b[4][2], &b[4][3]),
            20)
      << log;
  const double line = b[0][3];
  ASSERT_GT(line, 0) << log;
  // Several whole lines, the icon and the bold word at their bottom, the bold word at the right.
  const double many = b[1][3];
  EXPECT_GE(many, 3 * line) << log;
  EXPECT_DOUBLE_EQ(many / line, static_cast<int>(many / line)) << log;
  EXPECT_EQ(b[1][2], 200) << log;
  EXPECT_EQ(b[2][0], 0) << log;
  EXPECT_EQ(b[2][1] + b[2][3], b[1][1] + many) << log;
  EXPECT_EQ(b[3][0] + b[3][2], 200) << log;
  EXPECT_EQ(b[3][1] + b[3][3], b[1][1] + many) << log;
  // One line, however far it reaches past the box.
  EXPECT_EQ(b[4][3], line) << log;
}

// Text standing in a flexible box or a grid's cell is an anonymous block of the box, which takes
// the box's text-align, its own or inherited, line by line. Each case gives the room its text is
// laid out in (the stretched item's width, a grid's column) and the text's rectangles as the
// page's script reads them from a range, one per line; every figure is in the view:
// - a label in a bar written as Bootstrap 5 writes its progress bar (a column, its items
//   centred up and down, its text centred across): the label's middle is the bar's middle both
//   ways;
// - text-align: right in a column 300px wide: the text ends at its right edge;
// - text-align: center inherited from a block round the box: the text's middle is the box's;
// - one word on each line (the box half as wide again as a word, so no two fit on a line),
//   centred: each word half the room it leaves from the box's left edge;
// - text in a grid's second column (100px to 300px), centred: its middle at 200.
// A middle may be half a pixel off where the room left is odd.
TEST(PageFlex, TextBesideItemsIsPlacedByTheBoxsTextAlign) {
  LibraryApp app({}, kHead + R"html(<style>
.progress { display: flex; height: 1rem; overflow: hidden; font-size: .75rem; background-color: #e9ecef;
  border-radius: .375rem; width: 400px }
.progress-bar { display: flex; flex-direction: column; justify-content: center; overflow: hidden; color: #fff;
  text-align: center; white-space: nowrap; background-color: #0d6efd; transition: width .6s ease }
.column { display: flex; flex-direction: column; width: 300px }
</style>
<script>
function edges(r) { return [r.left, r.top, r.right, r.bottom]; }
function textOf(id) {
  var range = document.createRange();
  range.selectNodeContents(document.getElementById(id));
  return range;
}
function rectOf(id) { return edges(document.getElementById(id).getBoundingClientRect()); }
</script>
)html", R"html(
<div class="case" id="k">
<div class="progress"><div class="progress-bar" id="bar" style="width:50%">25%</div></div>
<div class="column" id="right" style="text-align:right">Right</div>
<div style="text-align:center"><div class="column" id="inherited">Centre</div></div>
<div class="column" id="words" style="text-align:center">mmmm mmmm mmmm</div>
<span id="word">mmmm</span>
<div id="grid" style="display:grid;grid-template-columns:100px 200px;text-align:center"><div style="height:10px"></div>Grid</div>
</div>
<script>
function ready() {
  var word = document.getElementById('word').getBoundingClientRect();
  document.getElementById('words').style.width = Math.round(1.5 * (word.right - word.left)) + 'px';
  tell('BAR', rectOf('bar').concat(edges(textOf('bar').getBoundingClientRect())).join(','));
  tell('RIGHT', rectOf('right').concat(edges(textOf('right').getBoundingClientRect())).join(','));
  tell('INHERITED', rectOf('inherited').concat(edges(textOf('inherited').getBoundingClientRect())).join(','));
  var lines = textOf('words').getClientRects(), out = rectOf('words').concat([word.right - word.left]);
  for (var i = 0; i < lines.length; i++) out = out.concat(edges(lines[i]));
  tell('WORDS', out.join(','));
  tell('GRID', rectOf('grid').concat(edges(textOf('grid').getBoundingClientRect())).join(','));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Flex", 0x7e36);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  auto numbers = [&](const std::string& key) {
    std::vector<double> out;
    const std::string text = Logged(log, key);
    for (size_t at = 0; at < text.size();) {
      out.push_back(std::atof(text.c_str() + at));
      const size_t comma = text.find(',', at);
      at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return out;
  };
  // box: left, top, right, bottom; then the text's.
  const std::vector<double> bar = numbers("BAR");
  ASSERT_EQ(bar.size(), 8u) << log;
  EXPECT_EQ(bar[2] - bar[0], 200) << log;
  EXPECT_NEAR((bar[4] + bar[6]) / 2, (bar[0] + bar[2]) / 2, 0.5) << log;
  EXPECT_NEAR((bar[5] + bar[7]) / 2, (bar[1] + bar[3]) / 2, 0.5) << log;
  const std::vector<double> right = numbers("RIGHT");
  ASSERT_EQ(right.size(), 8u) << log;
  EXPECT_EQ(right[6], right[2]) << log;
  EXPECT_GT(right[4], right[0]) << log;
  const std::vector<double> inherited = numbers("INHERITED");
  ASSERT_EQ(inherited.size(), 8u) << log;
  EXPECT_NEAR((inherited[4] + inherited[6]) / 2, (inherited[0] + inherited[2]) / 2, 0.5) << log;
  // The box, a word's width, then the lines (a line's rectangle may hold the space after its word).
  const std::vector<double> words = numbers("WORDS");
  ASSERT_EQ(words.size(), 17u) << log;
  const double word = words[4];
  for (size_t line = 5; line + 3 < words.size(); line += 4) {
    EXPECT_NEAR(words[line], words[0] + (words[2] - words[0] - word) / 2, 0.5) << "line " << line / 4 << "\n" << log;
    if (line > 5) EXPECT_GT(words[line + 1], words[line - 3]) << "line " << line / 4 << "\n" << log;
  }
  const std::vector<double> grid = numbers("GRID");
  ASSERT_EQ(grid.size(), 8u) << log;
  EXPECT_NEAR((grid[4] + grid[6]) / 2, grid[0] + 200, 0.5) << log;
}

// A bar written as Bootstrap 4 writes its navigation bar (navbar navbar-expand, a brand, links
// in a flexible list pushed right by ml-auto): the brand stands at the bar's left padding, the
// links end at its right padding, and both are centred across the bar, which is as tall as the
// taller of them and its paddings.
TEST(PageFlex, ABarWrittenAsBootstrapWritesItSpreadsAndCentresItsParts) {
  LibraryApp app({}, R"html(<style>
body { margin: 0; font-size: 16px; line-height: 1.5 }
.navbar { position: relative; display: -ms-flexbox; display: flex; -ms-flex-wrap: wrap; flex-wrap: wrap;
  -ms-flex-align: center; align-items: center; -ms-flex-pack: justify; justify-content: space-between; padding: .5rem 1rem; width: 600px }
.navbar-brand { display: inline-block; padding-top: .3125rem; padding-bottom: .3125rem; margin-right: 1rem; font-size: 1.25rem;
  line-height: inherit; white-space: nowrap }
.navbar-nav { display: -ms-flexbox; display: flex; -ms-flex-direction: column; flex-direction: column; padding-left: 0; margin-top: 0;
  margin-bottom: 0; list-style: none }
.navbar-expand .navbar-nav { -ms-flex-direction: row; flex-direction: row }
.navbar-expand .navbar-nav .nav-link { padding-right: .5rem; padding-left: .5rem }
.nav-link { display: block; padding: .5rem 1rem }
.ml-auto { margin-left: auto !important }
</style>
<script>
function edges(id) {
  var r = document.getElementById(id).getBoundingClientRect();
  return [r.left, r.top, r.right, r.bottom].join(',');
}
</script>
)html", R"html(
<nav class="navbar navbar-expand" id="bar"><a class="navbar-brand" id="brand" href="#">Brand</a>
<ul class="navbar-nav ml-auto" id="nav"><li class="nav-item"><a class="nav-link" id="first" href="#">Home</a></li>
<li class="nav-item"><a class="nav-link" id="last" href="#">About</a></li></ul></nav>
<script>
function ready() {
  tell('EDGES', [edges('bar'), edges('brand'), edges('nav'), edges('first'), edges('last')].join(' '));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Flex", 0x7e33);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  struct Edges {
    double left = 0, top = 0, right = 0, bottom = 0;
  };
  std::vector<Edges> e;
  const std::string text = Logged(log, "EDGES");
  for (size_t at = 0; at < text.size();) {
    Edges b;
    if (sscanf(text.c_str() + at, "%lf,%lf,%lf,%lf", &b.left, &b.top, &b.right, &b.bottom) != 4) break;
    e.push_back(b);
    const size_t next = text.find(' ', at);
    at = next == std::string::npos ? text.size() : next + 1;
  }
  ASSERT_EQ(e.size(), 5u) << log;
  const Edges &bar = e[0], &brand = e[1], &nav = e[2], &first = e[3], &last = e[4];
  // 600px of content and 16px paddings each side; 8px paddings top and bottom.
  EXPECT_EQ(bar.right - bar.left, 632) << log;
  EXPECT_EQ(brand.left, bar.left + 16) << log;
  EXPECT_EQ(nav.right, bar.right - 16) << log;
  EXPECT_EQ(bar.bottom - bar.top, std::max(brand.bottom - brand.top, nav.bottom - nav.top) + 16) << log;
  EXPECT_NEAR((brand.top + brand.bottom) / 2, (nav.top + nav.bottom) / 2, 1) << log;
  // The links side by side in their list, which is as wide as they are.
  EXPECT_EQ(first.left, nav.left) << log;
  EXPECT_EQ(last.left, first.right) << log;
  EXPECT_EQ(last.right, nav.right) << log;
  EXPECT_EQ(first.top, last.top) << log;
}

// A header bar on the screen: a red title at its left, a green and a blue button at its right,
// all centred in its 60px. Each shows where the flexible box puts it, and the bar's white where
// a stacked or top-aligned layout would have put it.
TEST(PageFlex, AHeaderBarShowsTitleLeftAndButtonsRightCentredAcross) {
  LibraryApp app({}, "<style>body { margin: 0 }</style>", R"html(
<div style="display:flex;align-items:center;width:400px;height:60px;background:#ffffff">
<div style="width:100px;height:20px;background:#ff0000"></div>
<div style="width:40px;height:30px;margin-left:auto;background:#00ff00"></div>
<div style="width:40px;height:30px;margin-left:10px;background:#0000ff"></div></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 200);
  VYRCC.VYRShowWindow(true);
  tell('SHOWN', 'yes');
}
</script>)html", "Flex", 0x7e34);
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  ASSERT_TRUE(screen.Heard("SHOWN", "yes")) << app.Log();
  auto pixel = [&](int x, int y) {
    return screen.Pixels(x + vyr::test::pages::kViewX, y + vyr::test::pages::kViewY, 1, 1).front() & 0xffffff;
  };
  // The title: 20px tall, 20px from the top; the buttons: 30px tall, 15px from the top, ending
  // at the bar's right edge (400px) 10px apart.
  const std::pair<std::pair<int, int>, uint32_t> kPixels[] = {
      {{50, 30}, 0xff0000u}, {{50, 17}, 0xffffffu}, {{50, 43}, 0xffffffu}, {{330, 30}, 0x00ff00u},
      {{330, 17}, 0x00ff00u}, {{330, 12}, 0xffffffu}, {{380, 30}, 0x0000ffu}, {{355, 30}, 0xffffffu},
      {{305, 30}, 0xffffffu}, {{380, 47}, 0xffffffu}};
  for (const auto& p : kPixels) {
    const int x = p.first.first, y = p.first.second;
    const uint32_t want = p.second;
    EXPECT_TRUE(vyr::test::Eventually([&] { return pixel(x, y) == want; }))
        << x << "," << y << ": " << std::hex << pixel(x, y) << " not " << want;
  }
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

}  // namespace
