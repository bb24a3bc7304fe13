// Text as the real container sets it, against CSS's own definitions, read back through
// getBoundingClientRect and the page's own paint: superscripts and subscripts smaller and off
// the baseline, letter and word spacing, words broken where a line has no room for them, and
// the ellipsis of text cut at its box's edge. Every figure is worked out by hand from the rules
// quoted beside it, measured against text of the same font without the property.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/services/page_shot.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;

constexpr char kHead[] = R"html(<script>
function box(id) { return document.getElementById(id).getBoundingClientRect(); }
function up(id, from) { return box(id).top - box(from).top; }
function tall(id) { var r = box(id); return r.bottom - r.top; }
function wide(id) { var r = box(id); return r.right - r.left; }
</script>
<style>
body { margin: 0; font-family: sans-serif; }
</style>
)html";

// 'font-size: smaller' is the parent's size over 1.2 (30px → 25px), 'larger' times 1.2 (36px);
// each is as tall as text set at that size. vertical-align, from the parent's baseline:
// super raises the text by a third of the parent's em (30 / 3 = 10 pixels, as the usual
// browser does, without the one pixel more it adds), sub lowers it by a fifth (6), a length by
// itself (4px up), a percentage by that much of the element's own line height (-50% of 20px: 10
// down). Each is read against a span of the same size on the baseline, so the fonts' own metrics
// cancel out. In a block of 20-pixel lines a superscript makes its line taller: it starts below
// the first line's 20 pixels, and the line after it lies more than two lines' 40 below the first.
TEST(PageText, SuperscriptsAndSubscriptsAreSmallerAndOffTheBaseline) {
  LibraryApp app({}, kHead, R"html(<p style="font-size:30px;line-height:80px;margin:0">x<span
id="ref" style="font-size:25px">M</span><sup id="sup">M</sup><sub id="sub">M</sub><small
id="small">M</small><span id="len" style="vertical-align:4px;font-size:25px">M</span><span
id="pct" style="vertical-align:-50%;font-size:25px;line-height:20px">M</span><big id="big">M</big><span
id="large" style="font-size:36px">M</span><sup><span id="inner" style="font-size:25px">M</span></sup></p>
<div id="lines" style="font-size:20px;line-height:20px"><span id="first">x</span><br>x<sup
id="raised">M</sup><br><span id="last">x</span></div>
<script>
function ready() {
  tell('TALL', [tall('sup'), tall('sub'), tall('small'), tall('ref'), tall('big'), tall('large')].join(','));
  tell('UP', [up('sup', 'ref'), up('sub', 'ref'), up('small', 'ref'), up('len', 'ref'), up('pct', 'ref'),
              up('inner', 'ref')].join(','));
  tell('LINES', [box('raised').top - box('lines').top >= 20, box('last').top - box('first').top > 40].join(','));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Scripts", 0x72);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  std::vector<int> tall;
  const std::string heights = Logged(log, "TALL");
  for (size_t at = 0; at < heights.size(); at = std::min(heights.find(',', at), heights.size()) + 1) {
    tall.push_back(std::atoi(heights.c_str() + at));
  }
  ASSERT_EQ(tall.size(), 6u) << log;
  EXPECT_EQ(tall[0], tall[3]) << "sup at 25px";
  EXPECT_EQ(tall[1], tall[3]) << "sub at 25px";
  EXPECT_EQ(tall[2], tall[3]) << "small at 25px";
  EXPECT_EQ(tall[4], tall[5]) << "big at 36px";
  // A span inside a sup moves with it.
  EXPECT_EQ(Logged(log, "UP"), "-10,6,0,-4,10,-10") << log;
  EXPECT_EQ(Logged(log, "LINES"), "true,true") << log;
}

// CSS Text: letter-spacing goes after every letter (and every space), so a text of n
// characters grows by n times it; this container adds it after the last letter too, as the
// usual browsers do (10 letters at 3px: 30 wider, not 27). word-spacing goes after every space
// (two spaces at 5px: 10). An em is the element's font's (0.1em at 20px: 2px, 20 for 10 letters).
// Both are inherited; 'normal' is none. Each span is compared with the same text in the same
// font without them.
TEST(PageText, LetterAndWordSpacingWidenTheText) {
  LibraryApp app({}, kHead, R"html(<div style="font-size:20px;white-space:nowrap">
<span id="plain">abcdefghij</span><br><span id="letters" style="letter-spacing:3px">abcdefghij</span><br>
<span id="ems" style="letter-spacing:0.1em">abcdefghij</span><br>
<span id="words0">ab cd ef</span><br><span id="words" style="word-spacing:5px">ab cd ef</span><br>
<span id="both0">ab cd</span><br><span id="both" style="letter-spacing:2px;word-spacing:4px">ab cd</span><br>
<div style="letter-spacing:3px"><span id="inherited">abcdefghij</span><br><span id="normal"
style="letter-spacing:normal">abcdefghij</span></div>
</div>
<script>
function ready() {
  var plain = wide('plain');
  tell('MORE', [wide('letters') - plain, wide('ems') - plain, wide('words') - wide('words0'),
                wide('both') - wide('both0'), wide('inherited') - plain, wide('normal') - plain].join(','));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Spacing", 0x73);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  // "ab cd": five characters at 2px and one space at 4px more.
  EXPECT_EQ(Logged(log, "MORE"), "30,20,10,14,30,0") << log;
}

// A word longer than its 80-pixel box. With overflow-wrap (or word-wrap) break-word the line
// breaks inside it where it reaches the box's edge: as many letters on each line as fit (n, a
// monospace letter's width into 80), a word that would fit on a line of its own going to the
// next line first; with word-break: break-all every letter may end a line, so the line is
// filled; without either, or where lines do not wrap, it runs out of its box on one line. In a
// table the word still sets the least width of its cell (break-word does not lessen it).
// Lines of 20 pixels.
TEST(PageText, LongWordsBreakWhereTheirBoxEnds) {
  LibraryApp app({}, kHead, R"html(<style>
.w { width: 80px; font: 16px monospace; line-height: 20px; }
</style>
<span id="letter" style="font:16px monospace">M</span>
<div class="w" id="plain">ABCDEFGHIJKLMNOPQRSTUVWXYZ</div>
<div class="w" id="word" style="word-wrap:break-word">ABCDEFGHIJKLMNOPQRSTUVWXYZ</div>
<div class="w" id="wrap" style="overflow-wrap:break-word">aa bbbbbbbbbbbbbbbbbbbb</div>
<div class="w" id="all" style="word-break:break-all">aa bbbbbbbbbbbbbbbbbbbb</div>
<div class="w" id="inner" style="word-wrap:break-word"><b>ABCDEFGHIJKLMNOPQRSTUVWXYZ</b></div>
<div class="w" id="nowrap" style="word-wrap:break-word;white-space:nowrap">ABCDEFGHIJKLMNOPQRSTUVWXYZ</div>
<table style="border-collapse:collapse"><tr><td id="cell" style="padding:0;word-wrap:break-word;font:16px monospace"
>ABCDEFGHIJKLMNOPQRSTUVWXYZ</td></tr></table>
<script>
function ready() {
  tell('LETTER', wide('letter'));
  tell('TALL', [tall('plain'), tall('word'), tall('wrap'), tall('all'), tall('inner'), tall('nowrap')].join(','));
  tell('CELL', wide('cell') / wide('letter'));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Words", 0x74);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  const double letter = std::atof(Logged(log, "LETTER").c_str());
  ASSERT_GT(letter, 4) << log;
  const int n = static_cast<int>(80 / letter);  // letters to a line
  auto lines = [&](int letters) { return (letters + n - 1) / n; };
  const std::string want = "20," + std::to_string(20 * lines(26)) + "," + std::to_string(20 * (1 + lines(20))) + "," +
                           std::to_string(20 * lines(23)) + "," + std::to_string(20 * lines(26)) + ",20";
  EXPECT_EQ(Logged(log, "TALL"), want) << "letters to a line: " << n << "\n" << log;
  EXPECT_NEAR(std::atof(Logged(log, "CELL").c_str()), 26, 0.5) << log;
}

// text-overflow: ellipsis on a box that cuts its overflow and does not wrap: the text is kept
// up to its last character after which the ellipsis (U+2026) still ends before the box's edge,
// and the ellipsis is drawn right there, even where that character lies in a word before the
// one that crosses the edge. The longest such start of the text is found on the page by
// measuring each start with the ellipsis after it; a box of the same font holding that start
// and the ellipsis as its text must then look the same, pixel for pixel. Widths of 100, 150
// and 96 pixels, and (0) that of the first three words and the ellipsis, where the ellipsis
// follows a word kept whole.
TEST(PageText, CutTextEndsWithTheEllipsisAfterTheLastLetterThatLeavesItRoom) {
  const std::string text = "A very long contact name that does not fit";
  for (int width : {100, 150, 96, 0}) {
    std::string starts;
    for (size_t i = 1; i <= text.size(); ++i) {
      starts += "<span id=\"s" + std::to_string(i) + "\">" + text.substr(0, i) + "&#x2026;</span><br>";
    }
    LibraryApp app({}, kHead, R"html(<style>
body { background: #fff; }
.line { white-space: nowrap; overflow: hidden; font-size: 16px; line-height: 30px; height: 30px; color: #000; }
</style>
<div class="line" id="cut" style="width:10px;text-overflow:ellipsis">)html" + text +
                                   R"html(</div>
<div class="line" id="same" style="width:400px"></div>
<div class="line" id="measure" style="width:800px;height:auto">)html" + starts + R"html(</div>
<script>
function ready() {
  var kept = '', width = )html" + std::to_string(width) + R"html( || wide('s11');
  document.getElementById('cut').style.width = width + 'px';
  for (var i = 1; i <= )html" + std::to_string(text.size()) + R"html(; ++i) {
    if (wide('s' + i) <= width) kept = ')html" + text + R"html('.substring(0, i);
  }
  document.getElementById('same').innerHTML = kept + '&#x2026;';
  document.getElementById('measure').style.display = 'none';
  tell('KEPT', kept);
  VYRCC.VYRGetContainer()[1].TakeScreenshot(SHOT, document.body.clientWidth, 400);
  VYRCC.VYRCCExit(64);
}
</script>)html",
                  "Ellipsis", 0x75);
    // Where the page's picture goes is known once the application's folder is.
    std::string page = vyr::testing::ReadFile(app.File("Loader.html"));
    page.replace(page.find("SHOT"), 4, vyr::testing::ScriptPath(app.File("shot.bmp")));
    vyr::testing::WriteFile(app.File("Loader.html"), page);
    ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
    const std::string log = app.Log();
    EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
    const vyr::testing::Shot shot(vyr::testing::ReadFile(app.File("shot.bmp")));
    ASSERT_TRUE(shot.Whole());
    int ink = 0, differ = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 220; ++x) {
        const std::array<int, 3> cut = shot.At(x, y), same = shot.At(x, y + 30);
        ink += cut[0] + cut[1] + cut[2] < 300;
        for (int c = 0; c < 3; ++c) differ += std::abs(cut[c] - same[c]) > 40;
      }
    }
    EXPECT_GT(ink, 50) << width;
    EXPECT_EQ(differ, 0) << "box " << width << " kept '" << Logged(log, "KEPT") << "'";
  }
}

}  // namespace
