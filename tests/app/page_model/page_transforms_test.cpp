// Transforms and text shadows as the real container draws them, headless: the box where its
// transform puts it (its pixels, its bounding rectangle, the element a point meets there), its
// layout and offsets where they were; shadows of text at their offsets and in their colours.
// Every figure is the box's place worked out by hand from the transform's matrix about its
// origin (by default the box's centre).
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/app/services/page_shot.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;
using vyr::testing::Near;
using vyr::testing::Shot;
using vyr::testing::ShowPage;

constexpr std::array<int, 3> kGreen{0, 255, 0};
constexpr std::array<int, 3> kBlue{0, 0, 255};
constexpr std::array<int, 3> kRed{255, 0, 0};

// Cells of 200 x 200 pixels (the last row's 140) on a green page, two to a row, each a placed
// box whose own box is placed inside it:
//  (0,0)    a 100 x 60 dialog at 50% 50%, moved back by half its size: 50..150 x 70..130
//  (200,0)  a 160 x 20 bar at 20,90 turned 90 degrees about its centre (300,100): 290..310 x 20..180
//  (0,200)  a 40 x 30 box at 80,85 scaled twice about its centre (100,300): 60..140 x 270..330
//  (200,200) the same box at 20,20 scaled twice about its top left (220,220): 220..300 x 220..280
//  (0,400)  a 100 x 20 bar at 50,40 turned by script about (100,450): 90..110 x 400..500
//  (200,400) a 60 x 40 box at 20,80 moved by a prefixed matrix 50 right and 50 up: 270..330 x 430..470
TEST(PageTransforms, BoxesAreDrawnAndMetWhereTheirTransformPutsThem) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: rgb(0, 255, 0); }
.cell { position: absolute; width: 200px; height: 200px; }
.cell div { position: absolute; }
.low { height: 140px; }
#dialog { top: 50%; left: 50%; width: 100px; height: 60px; background: #00f; transform: translate(-50%, -50%); }
.bar { left: 20px; top: 90px; width: 160px; height: 20px; background: #f00; }
#turned { transform: rotate(90deg); }
.small { width: 40px; height: 30px; background: #00f; transform: scale(2); }
#grown { left: 80px; top: 85px; }
#corner { left: 20px; top: 20px; transform-origin: 0 0; }
#scripted { left: 50px; top: 40px; width: 100px; }
#prefixed { left: 20px; top: 80px; width: 60px; height: 40px; background: #f00; -webkit-transform: matrix(1, 0, 0, 1, 50, -50); }
</style>)css",
                             R"html(<div class="cell" style="left:0;top:0"><div id="dialog"></div></div>
<div class="cell" style="left:200px;top:0"><div class="bar" id="turned"></div></div>
<div class="cell" style="left:0;top:200px"><div class="small" id="grown"></div></div>
<div class="cell" style="left:200px;top:200px"><div class="small" id="corner"></div></div>
<div class="cell low" style="left:0;top:400px"><div class="bar" id="scripted"></div></div>
<div class="cell low" style="left:200px;top:400px"><div id="prefixed"></div></div>)html",
                             R"js(function rect(id) {
    var r = document.getElementById(id).getBoundingClientRect();
    return [r.left, r.top, r.right - r.left, r.bottom - r.top].join(',');
  }
  function at(x, y) { var e = document.elementFromPoint(x, y); return e ? e.id || e.tagName : 'none'; }
  document.getElementById('scripted').style.transform = 'rotate(90deg)';
  var dialog = document.getElementById('dialog');
  VYRCC.VYRLog('DIALOG=' + rect('dialog') + '|');
  VYRCC.VYRLog('OFFSETS=' + [dialog.offsetLeft, dialog.offsetTop, dialog.offsetWidth, dialog.offsetHeight].join(',') + '|');
  VYRCC.VYRLog('RECTS=' + [rect('turned'), rect('grown'), rect('corner'), rect('scripted'), rect('prefixed')].join(';') + '|');
  VYRCC.VYRLog('HITS=' + [at(100, 100), at(55, 75), at(160, 140), at(300, 30), at(230, 100), at(100, 275),
                          at(290, 270), at(100, 490), at(320, 440), at(240, 500)].join(',') + '|');)js",
                             540, &log);
  ASSERT_TRUE(shot.Whole());
  EXPECT_EQ(Logged(log, "DIALOG"), "50,70,100,60") << log;
  // The layout is untouched: the dialog's top left is still at the centre of its cell.
  EXPECT_EQ(Logged(log, "OFFSETS"), "100,100,100,60") << log;
  EXPECT_EQ(Logged(log, "RECTS"), "290,20,20,160;60,270,80,60;220,220,80,60;90,400,20,100;270,430,60,40") << log;
  // Inside each drawn box, and beside it where its layout alone would have put it.
  EXPECT_EQ(Logged(log, "HITS"), "dialog,dialog,DIV,turned,DIV,grown,corner,scripted,prefixed,DIV") << log;

  struct Pixel {
    int x, y;
    std::array<int, 3> colour;
  };
  const Pixel pixels[] = {
      // The centred dialog; right and below it, where its untransformed box would lie.
      {52, 72, kBlue}, {147, 127, kBlue}, {100, 100, kBlue}, {47, 100, kGreen}, {100, 67, kGreen},
      {155, 100, kGreen}, {175, 150, kGreen},
      // The bar stands upright.
      {300, 23, kRed}, {300, 177, kRed}, {292, 100, kRed}, {230, 100, kGreen}, {370, 100, kGreen},
      {300, 15, kGreen}, {285, 100, kGreen},
      // Twice as large about its centre.
      {62, 272, kBlue}, {137, 327, kBlue}, {57, 300, kGreen}, {100, 267, kGreen}, {143, 300, kGreen},
      // Twice as large about its top left.
      {222, 222, kBlue}, {297, 277, kBlue}, {303, 250, kGreen}, {260, 283, kGreen}, {210, 215, kGreen},
      // Turned by script.
      {100, 403, kRed}, {100, 497, kRed}, {60, 450, kGreen}, {140, 450, kGreen},
      // Moved by the prefixed matrix.
      {272, 432, kRed}, {327, 467, kRed}, {225, 500, kGreen}, {265, 450, kGreen},
  };
  for (const Pixel& p : pixels) EXPECT_TRUE(Near(shot, p.x, p.y, p.colour, 2)) << p.x << "," << p.y;
}

// A focused field in a centred dialog shows its text (painted apart from the page, as the
// user edits it) where the dialog is drawn: the dialog's 200 x 60 box at 50% 50% of a 400 x 200
// green box, moved back by half its size, lies at 100..300 x 70..130; the field at 10,15 inside
// it at 110..290 x 85..115, where its layout alone would put it at 210..390 x 115..145.
TEST(PageTransforms, AFocusedFieldShowsItsTextWhereItsDialogIsDrawn) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; }
.wrap { position: relative; width: 400px; height: 200px; background: rgb(0, 255, 0); }
.dialog { position: absolute; left: 50%; top: 50%; width: 200px; height: 60px; background: #fff;
          transform: translate(-50%, -50%); }
#field { position: absolute; left: 10px; top: 15px; width: 180px; height: 30px; border: 0; padding: 0;
         font: 20px sans-serif; line-height: 30px; background: #ff0; color: #000; }
</style>)css",
                             R"html(<div class="wrap"><div class="dialog"><input id="field"></div></div>)html",
                             R"js(var field = document.getElementById('field');
  field.value = 'WWWWWW';
  field.focus();)js",
                             420);
  ASSERT_TRUE(shot.Whole());
  auto dark = [&](int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::array<int, 3> p = shot.At(x, y);
        count += p[0] + p[1] + p[2] < 200;
      }
    }
    return count;
  };
  EXPECT_GT(dark(110, 85, 290, 115), 100);
  // Below the drawn dialog, where the field's layout lies: green, no letters.
  EXPECT_EQ(dark(200, 131, 400, 150), 0);
  EXPECT_TRUE(Near(shot, 280, 110, {255, 255, 0}, 0));
  EXPECT_TRUE(Near(shot, 380, 140, kGreen, 0));
}

// A click in a field turned upside down lands where the user sees the letters: the field's
// text starts at its drawn right edge. A 200 x 60 dialog at 200,100 turned 180 degrees about its
// centre (300,130) keeps its place, but its field at 210..390 x 115..145 shows its first letter
// at the right: a click 5 pixels in from the drawn right edge (385) puts the caret before the
// first letter, one 5 pixels in from the drawn left edge (215) after the last.
TEST(PageTransforms, AClickInATurnedFieldLandsWhereItsLettersAreDrawn) {
  LibraryApp app({}, R"css(<style>
body { margin: 0; }
.dialog { position: absolute; left: 200px; top: 100px; width: 200px; height: 60px; background: #ccc;
          transform: rotate(180deg); }
#field { position: absolute; left: 10px; top: 15px; width: 180px; height: 30px; border: 0; padding: 0;
         font: 16px sans-serif; }
</style>)css",
                 R"html(<div class="dialog"><input id="field" value="MMMM"></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 520, 360);
  VYRCC.VYRShowWindow(true);
  var field = document.getElementById('field');
  document.onmouseup = function () {
    tell('CARET' + (++clicks), document.activeElement.id + ':' + field.selectionStart + ',' + field.selectionEnd);
  };
  tell('AT', '385,130;215,130');
}
var clicks = 0;
</script>)html",
                 "Turned", 0x85);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 2u) << app.Log();
  ASSERT_EQ(screen.Click(at[0]), 0);
  EXPECT_TRUE(screen.Heard("CARET1", "field:0,0")) << app.Log();
  ASSERT_EQ(screen.Click(at[1]), 0);
  EXPECT_TRUE(screen.Heard("CARET2", "field:4,4")) << app.Log();
}

// The focus ring of a moved button goes round it where it is drawn: a 100 x 40 button without
// border or padding at 20,20 moved 200 to the right shows its dotted ring one pixel inside its
// drawn box, on the row 21 from 221 to 318, and none where its layout lies.
TEST(PageTransforms, TheFocusRingGoesRoundAMovedButtonWhereItIsDrawn) {
  LibraryApp app({}, R"css(<style>
body { margin: 0; background: #fff; }
#button { position: absolute; left: 20px; top: 20px; width: 100px; height: 40px; border: 0; padding: 0;
          background: #fff; transform: translateX(200px); }
</style>)css",
                 R"html(<button id="button"></button>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 520, 360);
  VYRCC.VYRShowWindow(true);
  document.getElementById('button').focus();
  tell('READY', document.activeElement.id);
}
</script>)html",
                 "Ring", 0x86);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  ASSERT_TRUE(screen.Heard("READY", "button")) << app.Log();
  auto dots = [&](int x0, int x1) {
    int dark = 0;
    for (uint32_t p : screen.Pixels(vyr::test::pages::kViewX + x0, vyr::test::pages::kViewY + 21, x1 - x0, 1)) {
      dark += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 100;
    }
    return dark;
  };
  // Every other pixel of the row is a dot, once the page shows; none left of the button.
  EXPECT_TRUE(vyr::test::Eventually([&] { return dots(0, 200) == 0 && dots(221, 319) >= 45; }))
      << dots(0, 200) << " " << dots(221, 319) << app.Log();
}

// Text casts its shadows under itself: each a copy of its letters at the shadow's offset in
// the shadow's colour, blurred by its blur; inherited, and taken away by "none". Blue letters
// 40 pixels high on white, each line 100 pixels tall with room below it: every strong blue
// pixel of the letters has a strong shadow pixel at the offset, in the shadow's colour.
TEST(PageTransforms, TextCastsItsShadowsAtTheirOffsetsInTheirColours) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; }
div { height: 100px; font: 40px sans-serif; line-height: 40px; color: #00f; }
.hard { text-shadow: 10px 50px 0 #f00; }
.two { text-shadow: 10px 50px #f00, 200px 50px 0 rgb(0, 160, 0); }
.soft { text-shadow: 0 50px 8px #f00; }
.off { text-shadow: none; }
</style>)css",
                             R"html(<div class="hard">MWMW</div><div class="two"><span>MWMW</span></div>
<div class="soft">MWMW</div><div class="hard"><span class="off">MWMW</span></div>)html",
                             "", 420);
  ASSERT_TRUE(shot.Whole());
  auto isBlue = [](const std::array<int, 3>& p) { return p[0] < 30 && p[1] < 30 && p[2] > 225; };
  // Each line: the shadows asked for, by their offsets and colours.
  struct Cast {
    int line;
    int dx, dy;
    std::array<int, 3> colour;
  };
  const Cast casts[] = {{0, 10, 50, kRed}, {1, 10, 50, kRed}, {1, 200, 50, {0, 160, 0}}};
  for (const Cast& c : casts) {
    int letters = 0, cast = 0;
    for (int y = c.line * 100; y < c.line * 100 + 40; ++y) {
      for (int x = 0; x + c.dx < 400; ++x) {
        if (!isBlue(shot.At(x, y))) continue;
        ++letters;
        cast += Near(shot, x + c.dx, y + c.dy, c.colour, 30);
      }
    }
    EXPECT_GT(letters, 200) << c.line;
    EXPECT_EQ(cast, letters) << c.line << " " << c.dx << "," << c.dy;
  }
  // Blurred: reddish pixels round where the letters' copy lies, none of them full red.
  int tinted = 0, full = 0;
  for (int y = 200 + 50; y < 200 + 90; ++y) {
    for (int x = 0; x < 400; ++x) {
      const std::array<int, 3> p = shot.At(x, y);
      tinted += p[0] > 200 && p[1] < 235 && p[1] == p[2];
      full += p[0] > 240 && p[1] < 15;
    }
  }
  EXPECT_GT(tinted, 400);
  EXPECT_EQ(full, 0);
  // A child's "none" takes its parent's shadow away: nothing but white below its letters.
  for (int y = 300 + 40; y < 300 + 100; ++y) {
    for (int x = 0; x < 400; ++x) ASSERT_TRUE(Near(shot, x, y, {255, 255, 255}, 0)) << x << "," << y;
  }
}

}  // namespace
