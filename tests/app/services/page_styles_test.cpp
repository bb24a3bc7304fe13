// Style sheets written for today's browsers, shown by the real container: gradients (plain,
// prefixed, repeating, radial), hsl() and system colours, values that are not valid, which a
// browser leaves out (the rules before them keep their effect) instead of painting black,
// flexible boxes, what is see-through, and a dark scheme's rules. Figures: the gradient's colour at a pixel as CSS places the
// gradient line in the box; hsl() as Python's colorsys converts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/app/services/page_shot.h"

namespace {

using vyr::testing::Near;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::testing::Shot;
using vyr::testing::ShowPage;

// Each block is 200 x 40 pixels, one under the other from the top of a green page.
TEST(PageStyles, GradientsAndTodaysColoursShowAndInvalidValuesAreLeftOut) {
  vyr::testing::Scratch dir;
  vyr::testing::WriteFile(dir.File("extra.css"), ".linked { background: -webkit-linear-gradient(top, #fff, #000); }");
  const Shot shot = ShowPage(dir, R"css(<link rel="stylesheet" href="extra.css">
<style>
body { margin: 0; background: rgb(0, 255, 0); }
div { width: 200px; height: 40px; margin: 0; padding: 0; }
.down { background: linear-gradient(#ffffff, #0000ff); }
.across { background: #ffcccc linear-gradient(to right, red, blue); }
.bogus { background-color: yellow; }
.bogus { background-color: bogus; }
.hsl { background: hsl(200, 60%, 40%); }
.system { background: ButtonFace; }
.radial { background: yellow; background: radial-gradient(circle closest-side, #fff, #000); }
.stripes { background: repeating-linear-gradient(to right, #000 0px, #000 10px, #fff 10px, #fff 20px); }
.text { color: rgb(0, 0, 200); font-size: 32px; line-height: 40px; }
.flex { display: flex; width: auto; height: auto; }
.flex div { width: 100px; }
.column { flex-direction: column; }
.ghost { opacity: 0; background: #000; }
.scheme { background: #abcdef; }
@media (prefers-color-scheme: dark) { .scheme { background: #000; } }
.ghost.back { opacity: .8; }
</style>)css",
                             R"html(
<div class="down"></div><div class="across"></div><div class="bogus"></div><div class="hsl"></div>
<div class="system"></div><div class="radial"></div><div class="linked"></div><div class="stripes"></div>
<div class="text"><span style="color: bogus; background: /* none */ transparent">MMMM</span></div>
<div style="background: linear-gradient(to bottom, hsla(0, 100%, 50%, 1), hsl(240deg 100% 50%)) !important"></div>
<div class="flex"><div style="background: #123456"></div><div style="background: #654321"></div><div
class="ghost"></div><div class="ghost back"></div><div class="scheme"></div></div>
<div class="flex column"><div style="background: #123456"></div><div style="background: #654321"></div></div>
)html",
                             "", 540);
  ASSERT_TRUE(shot.Whole());

  // Top to bottom over 40 pixels: at a row's middle, y + 0.5 of the way.
  EXPECT_TRUE(Near(shot, 100, 2, {239, 239, 255}));
  EXPECT_TRUE(Near(shot, 100, 20, {124, 124, 255}));
  EXPECT_TRUE(Near(shot, 100, 37, {16, 16, 255}));
  // Left to right over 200 pixels, over its colour.
  EXPECT_TRUE(Near(shot, 10, 60, {242, 0, 13}));
  EXPECT_TRUE(Near(shot, 100, 60, {127, 0, 128}));
  EXPECT_TRUE(Near(shot, 190, 60, {13, 0, 242}));
  // A colour that is none leaves the rule before it in force.
  EXPECT_TRUE(Near(shot, 100, 100, {255, 255, 0}, 0));
  EXPECT_TRUE(Near(shot, 100, 140, {41, 122, 163}, 1));
  EXPECT_TRUE(Near(shot, 100, 180, {240, 240, 240}, 0));
  // A circle as far as the nearest side (20 pixels): white at its centre, black from its edge.
  EXPECT_TRUE(Near(shot, 100, 220, {255, 255, 255}, 20));
  EXPECT_TRUE(Near(shot, 100, 201, {0, 0, 0}, 20));
  EXPECT_TRUE(Near(shot, 130, 220, {0, 0, 0}, 0));
  EXPECT_TRUE(Near(shot, 5, 220, {0, 0, 0}, 0));
  // The prefixed form names the side it starts from, in a linked sheet.
  EXPECT_TRUE(Near(shot, 100, 242, {239, 239, 239}));
  EXPECT_TRUE(Near(shot, 100, 277, {16, 16, 16}));
  // Stripes of 10 pixels, repeated across the box.
  for (int x : {5, 25, 105, 185}) EXPECT_TRUE(Near(shot, x, 300, {0, 0, 0}, 0)) << x;
  for (int x : {15, 35, 115, 195}) EXPECT_TRUE(Near(shot, x, 300, {255, 255, 255}, 0)) << x;
  // Text whose colour is none keeps its block's: blue letters, nothing black.
  int blue = 0, black = 0;
  for (int y = 320; y < 360; ++y) {
    for (int x = 0; x < 200; ++x) {
      const std::array<int, 3> p = shot.At(x, y);
      blue += p[0] < 40 && p[1] < 40 && p[2] > 160;
      black += p[0] + p[1] + p[2] < 60;
    }
  }
  EXPECT_GT(blue, 40);
  EXPECT_EQ(black, 0);
  // hsla() and the space-separated hsl(), !important kept: red at the top, blue at the bottom.
  EXPECT_TRUE(Near(shot, 100, 361, {245, 0, 10}));
  EXPECT_TRUE(Near(shot, 100, 398, {10, 0, 245}));
  // A flexible row's items side by side, each painted whole; a column's one under the other.
  for (int x : {2, 50, 97}) {
    EXPECT_TRUE(Near(shot, x, 420, {0x12, 0x34, 0x56}, 0)) << x;
    EXPECT_TRUE(Near(shot, x + 100, 420, {0x65, 0x43, 0x21}, 0)) << x;
    EXPECT_TRUE(Near(shot, x, 460, {0x12, 0x34, 0x56}, 0)) << x;
    EXPECT_TRUE(Near(shot, x, 500, {0x65, 0x43, 0x21}, 0)) << x;
  }
  // Wholly transparent: not drawn; made less so by another rule: drawn at that opacity, black
  // at 0.8 over green.
  EXPECT_TRUE(Near(shot, 250, 420, {0, 255, 0}, 0));
  EXPECT_TRUE(Near(shot, 350, 420, {0, 51, 0}, 2));
  // The screen's scheme is light: the dark one's rules do not apply.
  EXPECT_TRUE(Near(shot, 450, 420, {0xab, 0xcd, 0xef}, 0));
}

// What is see-through (by its opacity, or the document mode's alpha filter) is mixed with what
// lies below by its opacity, as a group: what it holds (a see-through child, its text) is mixed
// inside it first. Rows of 200 x 40 pixels on a green page; each figure is the CSS compositing
// worked out by hand.
TEST(PageStyles, SeeThroughBoxesMixWithWhatLiesBelowThem) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: rgb(0, 255, 0); }
div { width: 200px; height: 40px; margin: 0; padding: 0; }
.half { opacity: .5; background: #000; }
.red { opacity: .5; background: #f00; }
.red div { width: 100px; opacity: 0.5; background: #00f; }
.white { position: relative; background: #fff; }
.veil { position: absolute; left: 0; top: 0; background: #000; opacity: .3; }
.ghost { opacity: 0; background: #000; }
.pct { opacity: 50%; background: #000; }
.words { opacity: .5; color: #000; font-size: 32px; line-height: 40px; }
.pair { position: relative; }
.under { opacity: .5; background: #f00; }
.over { position: absolute; left: 0; top: 0; opacity: .5; background: #00f; }
.mode { filter: alpha(opacity=50); background: #000; }
</style>)css",
                             R"html(<div class="half"></div><div class="red"><div></div></div>
<div class="white"><div class="veil"></div></div><div id="faded" style="background: #00f"></div>
<div class="ghost" id="ghost"></div><div class="pct" id="pct"></div><div class="words">MMMM</div>
<div class="pair"><div class="under"></div><div class="over"></div></div><div class="mode"></div>)html",
                             R"js(
  document.getElementById('faded').style.opacity = '0.25';
  // Wholly transparent is not drawn, but the pointer still meets it, as in browsers.
  if (document.elementFromPoint(100, 180) !== document.getElementById('ghost')) VYRCC.VYRCCExit(3);
  if (getComputedStyle(document.getElementById('pct')).opacity !== '0.5') VYRCC.VYRCCExit(4);)js",
                             400);
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 100, 20, {0, 128, 0}, 2));
  // Blue at 0.5 over red, that at 0.5 over green; red alone at 0.5 over green.
  EXPECT_TRUE(Near(shot, 50, 60, {64, 128, 64}, 2));
  EXPECT_TRUE(Near(shot, 150, 60, {128, 128, 0}, 2));
  // A black veil at 0.3 over white.
  EXPECT_TRUE(Near(shot, 100, 100, {179, 179, 179}, 2));
  // Set by script: blue at 0.25.
  EXPECT_TRUE(Near(shot, 100, 140, {0, 191, 64}, 2));
  EXPECT_TRUE(Near(shot, 100, 180, {0, 255, 0}, 0));
  EXPECT_TRUE(Near(shot, 100, 220, {0, 128, 0}, 2));
  // Black letters at 0.5: no pixel blacker than black over green at 0.5, and some that dark.
  int darkest = 0, black = 0;
  for (int y = 240; y < 280; ++y) {
    for (int x = 0; x < 200; ++x) {
      const std::array<int, 3> p = shot.At(x, y);
      black += p[1] < 120;
      darkest += p[0] < 4 && p[2] < 4 && p[1] < 136;
    }
  }
  EXPECT_EQ(black, 0);
  EXPECT_GT(darkest, 40);
  // A see-through veil over a see-through box: blue at 0.5 over (red at 0.5 over green).
  EXPECT_TRUE(Near(shot, 100, 300, {64, 64, 128}, 2));
  // The document mode's own way to say it.
  EXPECT_TRUE(Near(shot, 100, 340, {0, 128, 0}, 2));
}

// A box casts its shadows under itself and outside its border box only, at their offsets,
// spread and blurred, over what lies before it and under what comes after it. On white, boxes of
// 100 x 40 pixels at the left; the blurred figures are a Gaussian edge's (standard deviation half
// the blur): half the colour on the edge, 16 % one deviation out.
TEST(PageStyles, BoxesCastTheirShadowsUnderThemselves) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; }
div { width: 100px; height: 40px; margin: 0 0 20px 0; padding: 0; }
.hard { background: #0f0; box-shadow: 10px 10px 0 #000; margin-bottom: 40px; }
.soft { background: #fff; box-shadow: 0 0 20px rgb(255, 0, 0); margin-bottom: 40px; }
.ring { box-shadow: 8px 0 0 #00f, 16px 0 0 4px hsl(120, 100%, 25%); }
.deep { background: #fff; box-shadow: 0 15px 0 #000; margin-bottom: 0; }
.after { background: #ff0; }
</style>)css",
                             R"html(<div class="hard"></div><div class="soft"></div><div class="ring"></div>
<div class="deep"></div><div class="after"></div>)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  // A hard shadow 10 pixels right and down, under the box.
  EXPECT_TRUE(Near(shot, 105, 30, {0, 0, 0}, 2));
  EXPECT_TRUE(Near(shot, 50, 20, {0, 255, 0}, 2));
  EXPECT_TRUE(Near(shot, 105, 5, {255, 255, 255}, 2));
  EXPECT_TRUE(Near(shot, 5, 45, {255, 255, 255}, 2));
  // A blur of 20 pixels round the box at y 80-120: half red at its edge, 16 % 10 pixels out.
  EXPECT_TRUE(Near(shot, 100, 100, {255, 128, 128}, 20));
  EXPECT_TRUE(Near(shot, 110, 100, {255, 214, 214}, 15));
  EXPECT_TRUE(Near(shot, 50, 100, {255, 255, 255}, 2));
  // A box with no background at y 160-200: its shadows only outside it, the first on top of the
  // second (spread by 4 pixels all round, to x 120).
  EXPECT_TRUE(Near(shot, 50, 180, {255, 255, 255}, 2));
  EXPECT_TRUE(Near(shot, 104, 180, {0, 0, 255}, 2));
  EXPECT_TRUE(Near(shot, 112, 180, {0, 128, 0}, 2));
  EXPECT_TRUE(Near(shot, 50, 158, {0, 128, 0}, 2));
  // At y 220-260 a shadow reaching 15 pixels down, covered by the box after it.
  EXPECT_TRUE(Near(shot, 50, 270, {255, 255, 0}, 2));
}

// An inset shadow lies inside the padding box, over the background and under the content: the
// box less a hole, the box moved by the offsets and shrunk by the spread. Boxes placed on white:
// at 0,0 a 5-pixel black border round a green padding box (5..125 x 5..65) holding red content
// (15..115 x 15..55), its shadow 10 right, 5 down, spread 5, so the hole is 20..130 x 15..65; at
// y 100 a white box 200 x 100 with a blur of 20 (half red on its edge, 16 % one deviation in, as
// for an outer shadow); at y 250 two spread shadows, the first on top; at y 320 a round box
// whose spread fills it; at y 400 a picture and its outer shadow.
TEST(PageStyles, InsetShadowsLieInsideThePaddingBoxAndPicturesCastShadows) {
  vyr::testing::Scratch dir;
  const char kRedPng[] =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; }
div, img { position: absolute; left: 0; margin: 0; }
.hard { top: 0; width: 100px; height: 40px; padding: 10px; border: 5px solid #000; background: #0f0;
  box-shadow: inset 10px 5px 0 5px #00f; }
.content { position: static; height: 40px; background: #f00; }
.soft { top: 100px; width: 200px; height: 100px; background: #fff; box-shadow: inset 0 0 20px #f00; }
.layers { top: 250px; width: 100px; height: 60px; background: #ff0;
  box-shadow: inset 0 0 0 10px #f00, inset 0 0 0 20px #00f; }
.round { top: 320px; width: 60px; height: 60px; border-radius: 30px; background: #fff;
  box-shadow: inset 0 0 0 40px #00f; }
img { top: 400px; width: 40px; height: 40px; box-shadow: 10px 10px 0 #000; }
</style>)css",
                             R"html(<div class="hard"><div class="content"></div></div><div class="soft"></div>
<div class="layers"></div><div class="round"></div><img src="data:image/png;base64,)html" +
                                 std::string(kRedPng) + R"html(">)html",
                             "", 460);
  ASSERT_TRUE(shot.Whole());
  struct Pixel {
    int x, y;
    std::array<int, 3> colour;
    int margin;
  };
  const Pixel pixels[] = {
      {2, 30, {0, 0, 0}, 2},        // the border: no shadow over it
      {127, 30, {0, 0, 0}, 2},      //
      {10, 30, {0, 0, 255}, 2},     // left of the hole
      {60, 10, {0, 0, 255}, 2},     // above it
      {10, 60, {0, 0, 255}, 2},     //
      {17, 30, {255, 0, 0}, 2},     // the content over the shadow
      {60, 12, {0, 0, 255}, 2},     //
      {60, 30, {255, 0, 0}, 2},     //
      {120, 30, {0, 255, 0}, 2},    // the hole shows the background
      {60, 60, {0, 255, 0}, 2},     //
      {0, 150, {255, 128, 128}, 20},  // half red on the edge
      {10, 150, {255, 217, 217}, 15}, // one deviation in
      {100, 150, {255, 255, 255}, 2}, // the middle, five deviations from every edge
      {199, 150, {255, 128, 128}, 20},
      {100, 100, {255, 128, 128}, 20},
      {5, 280, {255, 0, 0}, 2},     // the first shadow on top
      {15, 280, {0, 0, 255}, 2},    // the second beyond it
      {50, 255, {255, 0, 0}, 2},    //
      {50, 265, {0, 0, 255}, 2},    //
      {50, 280, {255, 255, 0}, 2},  // the background inside both
      {30, 350, {0, 0, 255}, 2},    // a spread past the middle fills the box
      {2, 322, {255, 255, 255}, 2}, // outside its round corner
      {20, 420, {255, 0, 0}, 2},    // the picture
      {45, 435, {0, 0, 0}, 2},      // its shadow, 10 right and 10 down
      {45, 405, {255, 255, 255}, 2},
  };
  for (const Pixel& p : pixels) EXPECT_TRUE(Near(shot, p.x, p.y, p.colour, p.margin));
}

// Text cut at the edge of a block whose text-overflow asks for it ends with an ellipsis: the
// last letters before the edge give way to three dots on the baseline, where the same block
// without it shows letters cut through; text that fits is drawn whole. Rows of 30 pixels, M's of
// 20 pixels.
TEST(PageStyles, CutTextEndsWithAnEllipsisWhereAsked) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; }
div { width: 100px; height: 30px; margin: 0; padding: 0; white-space: nowrap; overflow: hidden; font-size: 20px;
  line-height: 30px; font-family: sans-serif; color: #000; }
.dots { text-overflow: ellipsis; }
</style>)css",
                             R"html(<div class="dots">MMMMMMMMMMMM</div><div>MMMMMMMMMMMM</div>
<div class="dots" style="width: 400px">Short words, all of them shown</div>
<div style="width: 400px">Short words, all of them shown</div>)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  // Dark pixels in the last columns before the edge: high on the line (a letter's body) and low
  // (on the baseline, where the dots are). An M is about 17 pixels wide, the dots about 20: four
  // M's and the dots fit in 100 pixels, the dots ending 10 or so before the edge.
  auto dark = [&](int top, int bottom, int left = 75, int right = 100) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const std::array<int, 3> p = shot.At(x, y);
        n += p[0] + p[1] + p[2] < 300;
      }
    }
    return n;
  };
  EXPECT_EQ(dark(4, 14), 0) << "no letter at the edge of the block that asks for dots";
  EXPECT_GT(dark(14, 26), 0) << "the dots";
  EXPECT_GT(dark(34, 44, 90, 100), 10) << "letters cut through at the edge of the block that does not";
  // Text that fits is drawn as the same block without text-overflow draws it.
  EXPECT_GT(dark(64, 84, 0, 100), 30);
  int differ = 0;
  for (int y = 60; y < 90; ++y) {
    for (int x = 0; x < 400; ++x) differ += shot.At(x, y) != shot.At(x, y + 30);
  }
  EXPECT_EQ(differ, 0);
}

// A width written with calc() is worked out against the box it is laid out in: a column beside
// a 200-pixel side bar fills the rest of a 600-pixel page; brackets, division and em; a later
// rule's plain width takes its place, as the cascade wants.
TEST(PageStyles, WidthsWrittenWithCalcFillWhatTheyAskFor) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; }
.page { width: 600px; height: 40px; }
.side { float: left; width: 200px; height: 40px; background: #f00; }
.main { float: left; width: calc(100% - 200px); height: 40px; background: #00f; }
.half { width: calc((100% - 20px) / 2); height: 40px; background: #0f0; }
.ems { width: -webkit-calc(10em + 5px); height: 40px; background: #000; font-size: 10px; }
.wide { width: calc(100% - 10px); height: 40px; background: #f0f; }
.wide.narrow { width: 50px; }
</style>)css",
                             R"html(<div class="page"><div class="side"></div><div class="main"></div></div>
<div class="page"><div class="half"></div></div><div class="page"><div class="ems"></div></div>
<div class="page"><div class="wide narrow"></div></div>)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 190, 20, {255, 0, 0}, 2));
  EXPECT_TRUE(Near(shot, 210, 20, {0, 0, 255}, 2));
  EXPECT_TRUE(Near(shot, 595, 20, {0, 0, 255}, 2));
  EXPECT_TRUE(Near(shot, 605, 20, {255, 255, 255}, 2));
  // (600 - 20) / 2 = 290.
  EXPECT_TRUE(Near(shot, 288, 60, {0, 255, 0}, 2));
  EXPECT_TRUE(Near(shot, 292, 60, {255, 255, 255}, 2));
  // 10em of 10 pixels and 5 = 105.
  EXPECT_TRUE(Near(shot, 103, 100, {0, 0, 0}, 2));
  EXPECT_TRUE(Near(shot, 107, 100, {255, 255, 255}, 2));
  EXPECT_TRUE(Near(shot, 48, 140, {255, 0, 255}, 2));
  EXPECT_TRUE(Near(shot, 52, 140, {255, 255, 255}, 2));
}

// Every length of a box written with calc() takes what it asks for, its percentages of what CSS
// measures each against: the width of the block it is laid out in for widths, margins, paddings
// and left, the height of that block (where set) for heights and top, the font for line-height
// and font-size; a line's height is inherited as the pixels it came to. Rows 600 pixels wide, on
// white, with 1em 10 pixels unless set.
TEST(PageStyles, BoxLengthsWrittenWithCalcTakeWhatTheyAskFor) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; font-size: 10px; }
.row { width: 600px; height: 40px; position: relative; }
.tall { height: 60px; }
.free { width: 600px; }
.m { margin-left: calc(25% + 10px); width: calc(50% - 2em); height: calc(100% - 10px); background: #00f; }
.p { padding: calc(5% - 10px) 0 0 calc(1em + 4%); width: 100px; height: 10px; background: #0f0; font-size: 20px; }
.pc { height: 10px; background: #f00; }
.o { position: absolute; left: calc(50% + 10px); top: calc(50% - 20px); width: 40px; height: 20px; background: #f0f; }
.r { position: relative; left: calc(10% - 10px); top: calc(1em); width: 20px; height: 20px; background: #000; }
.mx { max-width: calc(50% - 100px); height: 20px; background: #000; }
.mn { width: 10px; min-width: calc(10% + 1em); height: 2px; min-height: calc(50% - 15px); background: #00f; }
.mh { width: 10px; height: 20px; max-height: calc(50% - 15px); background: #f00; }
.lh { line-height: calc(3em + 10px); background: #0ff; color: #0ff; }
.fs { font-size: calc(100% + 1em); line-height: 2; background: #888; color: #888; }
.end { height: 10px; background: #000; }
.q { margin: 0 calc(10% + 1px); height: 10px; background: #f00; }
.q.r0 { margin-left: 0; }
.v { width: 200px; width: calc(100ex - 10px); height: 10px; background: #0f0; }
</style>)css",
                             R"html(<div class="row"><div class="m"></div></div>
<div class="row"><div class="p"><div class="pc"></div></div></div>
<div class="row tall"><div class="r"></div><div class="o"></div></div>
<div class="row"><div class="mx"></div><div class="mn"></div><div class="mh"></div></div>
<div class="free"><div class="lh"><div style="font-size: 20px">x</div></div><div class="fs">x</div>
<div class="end"></div><div class="q r0"></div><div class="v"></div></div>)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  struct Pixel {
    int x, y;
    std::array<int, 3> colour;
  };
  const std::array<int, 3> white = {255, 255, 255}, blue = {0, 0, 255}, green = {0, 255, 0}, red = {255, 0, 0},
                            black = {0, 0, 0}, magenta = {255, 0, 255}, cyan = {0, 255, 255}, grey = {136, 136, 136};
  const Pixel pixels[] = {
      // y 0: margin 150 + 10, width 300 - 20, height 40 - 10.
      {155, 15, white}, {165, 15, blue}, {435, 15, blue}, {445, 15, white}, {300, 28, blue}, {300, 32, white},
      // y 40: paddings 30 - 10 above and 20 + 24 at the left of red content 100 x 10.
      {40, 65, green}, {48, 65, red}, {140, 65, red}, {148, 65, white}, {100, 58, green}, {100, 62, red},
      {100, 72, white},
      // y 80 (60 tall): moved 60 - 10 right and 10 down; placed at 300 + 10, 30 - 20.
      {45, 100, white}, {55, 100, black}, {65, 100, black}, {75, 100, white}, {60, 87, white}, {60, 93, black},
      {305, 100, white}, {315, 100, magenta}, {345, 100, magenta}, {355, 100, white}, {330, 87, white},
      {330, 93, magenta}, {330, 107, magenta}, {330, 113, white},
      // y 140: at most 300 - 100 wide; at least 60 + 10 wide and 20 - 15 tall; at most 20 - 15
      // tall.
      {195, 150, black}, {205, 150, white}, {65, 162, blue}, {75, 162, white}, {30, 164, blue}, {30, 167, white},
      {5, 167, red}, {5, 172, white},
      // y 180: lines 30 + 10 tall, also in the child with a larger font; then a font of 10 + 10
      // with lines twice as tall; then the end at y 260.
      {300, 215, cyan}, {300, 222, grey}, {300, 255, grey}, {300, 265, black},
      // y 270: a later rule's margin-left takes the place of the shorthand's; 61 at the right.
      {2, 275, red}, {535, 275, red}, {545, 275, white},
      // y 280: a calc() of a unit not read leaves the width written before it.
      {195, 285, green}, {205, 285, white},
  };
  for (const Pixel& p : pixels) EXPECT_TRUE(Near(shot, p.x, p.y, p.colour, 2));
}

// Radio buttons are round and check boxes square, as the mode's browser draws them: the corner of
// a radio button's box shows the page, a check box's its border.
TEST(PageStyles, RadioButtonsAreRoundAndCheckBoxesSquare) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #0f0; }
input { position: absolute; top: 10px; margin: 0; width: 40px; height: 40px; border: 4px solid #000; }
</style>)css",
                             R"html(<input type="radio" style="left: 10px"><input type="checkbox" style="left: 100px">
<input type="radio" checked style="left: 200px">)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 11, 11, {0, 255, 0}, 2));
  EXPECT_TRUE(Near(shot, 12, 30, {0, 0, 0}, 2));   // the ring at the middle of its left side
  EXPECT_TRUE(Near(shot, 101, 11, {0, 0, 0}, 2));
  EXPECT_TRUE(Near(shot, 201, 11, {0, 255, 0}, 2));
}

// An empty text field or area shows its hint greyed; one that holds text, the text.
TEST(PageStyles, AnEmptyTextFieldShowsItsHintGreyed) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(
      dir, R"css(<style>
body { margin: 0; background: #fff; }
input, textarea { display: block; margin: 0; padding: 0; border: 0; width: 300px; height: 50px; font-size: 32px;
  color: #000; overflow: hidden; }
</style>)css",
      R"html(<input type="text" placeholder="MMMM"><input type="text" placeholder="MMMM" value="MMMM"><input
placeholder="MMMM" id="typed"><textarea placeholder="MMMM"></textarea><textarea
placeholder="MMMM">MMMM</textarea>)html",
      "document.getElementById('typed').value = 'MMMM';", 400);
  ASSERT_TRUE(shot.Whole());
  // Pixels of the field's text, by shade: the hint's grey (0x75) and the text's black.
  auto count = [&](int top) {
    std::array<int, 2> greyAndBlack{0, 0};
    for (int y = top; y < top + 50; ++y) {
      for (int x = 0; x < 300; ++x) {
        const std::array<int, 3> p = shot.At(x, y);
        greyAndBlack[0] += std::abs(p[0] - 0x75) < 8 && std::abs(p[1] - 0x75) < 8 && std::abs(p[2] - 0x75) < 8;
        greyAndBlack[1] += p[0] + p[1] + p[2] < 30;
      }
    }
    return greyAndBlack;
  };
  const std::array<int, 2> empty = count(0), filled = count(50), typed = count(100), emptyArea = count(150),
                            area = count(200);
  for (const std::array<int, 2>& hint : {empty, emptyArea}) {
    EXPECT_GT(hint[0], 100);
    EXPECT_EQ(hint[1], 0);
  }
  for (const std::array<int, 2>& text : {filled, typed, area}) {
    EXPECT_GT(text[1], 100);
    EXPECT_LT(text[0], text[1] / 10);
  }
}

// A border whose colour is not given, or given as currentColor, is drawn in the element's own
// text colour (CSS's initial border colour), inherited or its own. Rows on a green page: a
// dashed top border 4px thick over a box 36px tall (rows 0-39), a box with a 6px border all
// round (40-79), a left border 8px wide in a colour inherited from the parent (80-99), a top
// border set side by side as its parts (100-119).
TEST(PageStyles, BordersWithoutAColourAreDrawnInTheTextColour) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: rgb(0, 255, 0); }
div { width: 188px; }
.dashed { color: rgb(0, 0, 200); border-top: 4px dashed; height: 36px; }
.round { color: rgb(200, 0, 0); border: 6px solid; height: 28px; }
.left { border-left: 8px solid currentColor; height: 20px; }
.parts { color: rgb(120, 0, 120); border-top-width: 5px; border-top-style: solid; border-top-color: currentColor;
  height: 15px; }
</style>)css",
                             R"html(<div class="dashed"></div><div class="round"></div>
<div style="color: rgb(0, 120, 120)"><div class="left"></div></div><div class="parts"></div>)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  int blue = 0, dark = 0;
  for (int x = 0; x < 188; ++x) {
    const std::array<int, 3> p = shot.At(x, 1);
    blue += p[0] < 40 && p[1] < 40 && p[2] > 160;
    dark += p[0] + p[1] + p[2] < 60;
  }
  EXPECT_GT(blue, 40);
  EXPECT_EQ(dark, 0);
  for (const auto& [x, y] : {std::pair{2, 42}, {100, 77}, {197, 60}, {2, 60}}) {
    EXPECT_TRUE(Near(shot, x, y, {200, 0, 0}, 0)) << x << "," << y;
  }
  EXPECT_TRUE(Near(shot, 100, 60, {0, 255, 0}, 0));
  EXPECT_TRUE(Near(shot, 3, 90, {0, 120, 120}, 0));
  EXPECT_TRUE(Near(shot, 50, 102, {120, 0, 120}, 0));
}

// A box placed in the view (fixed) is sized and cut by the view: its percentages are of the
// view, and no box it lies in cuts it, not a box whose overflow is hidden nor the body, whose
// overflow is the view's. An absolutely placed box with no placed box round it is sized by
// the view as well. A green page whose content is 50px tall, with "overflow: hidden" on the
// body as dialogs set it: a fixed blue box over the view's left half, a fixed red one over its
// right quarter from inside a 20px box that hides its overflow, and a yellow absolute one
// over a tenth of the width from 55% along; each reaches the bottom of the view.
TEST(PageStyles, BoxesPlacedInTheViewCoverTheView) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: rgb(0, 255, 0); overflow: hidden; }
.veil { position: fixed; left: 0; top: 0; width: 50%; height: 100%; background: rgb(0, 0, 200); }
.cut { overflow: hidden; height: 20px; width: 100px; }
.side { position: fixed; right: 0; top: 0; width: 25%; height: 100%; background: rgb(200, 0, 0); }
.strip { position: absolute; left: 55%; top: 0; width: 10%; height: 100%; background: rgb(255, 255, 0); }
</style>)css",
                             R"html(<div style="height:30px"></div><div class="cut"><div class="side"></div></div>
<div class="strip"></div>)html",
                             R"js(var veil = document.createElement('div');
  veil.className = 'veil';
  document.body.appendChild(veil);)js",
                             500);
  ASSERT_TRUE(shot.Whole());
  const int width = shot.Width();
  for (int y : {10, 45, 300, 495}) {
    EXPECT_TRUE(Near(shot, 10, y, {0, 0, 200}, 0)) << y;
    EXPECT_TRUE(Near(shot, width - 10, y, {200, 0, 0}, 0)) << y;
    EXPECT_TRUE(Near(shot, width * 6 / 10, y, {255, 255, 0}, 0)) << y;
    EXPECT_TRUE(Near(shot, width * 7 / 10, y, {0, 255, 0}, 0)) << y;
  }
}

// A box fixed in the view lies where its offsets say in the view, whatever margins and padding
// the boxes it is written in have: a dimming veil of 0.5 opacity added to a body with margins
// (as lightbox scripts add theirs) covers the view from its corner, and a box written in a
// padded block, offset 20 and 10, lies there; script reads both rectangles as drawn.
TEST(PageStyles, FixedBoxesLieInTheViewWhateverTheBoxesTheyAreWrittenIn) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 8px; background: rgb(0, 255, 0); overflow: hidden; }
h3 { margin: 20px 0; }
.wrap { margin: 30px; padding: 5px; }
.veil { position: absolute; top: 0; left: 0; }
.veil { position: fixed; width: 100%; height: 100%; background: rgb(0, 0, 0); opacity: 0.5; }
.spot { position: fixed; top: 10px; left: 20px; width: 40px; height: 30px; background: rgb(0, 0, 255); }
</style>)css",
                             R"html(<h3>Contacts</h3><div class="wrap"><div class="spot" id="spot"></div></div>)html",
                             R"js(var veil = document.createElement('div');
  veil.className = 'veil';
  document.body.appendChild(veil);
  function at(e) { var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].join(','); }
  VYRCC.VYRLog('boxes ' + at(veil) + ' ' + at(document.getElementById('spot')) + ' view ' + innerWidth + ',' + innerHeight);)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  // Green under half black, over the whole view from its corner.
  for (int x : {0, 4, 200}) {
    for (int y : {0, 4, 150, 299}) EXPECT_TRUE(Near(shot, x, y, {0, 128, 0}, 2)) << x << "," << y;
  }
  // The spot, under the veil (which comes after it): blue under half black, and green around it.
  for (auto [x, y] : {std::pair{20, 10}, {59, 39}, {40, 25}}) EXPECT_TRUE(Near(shot, x, y, {0, 0, 128}, 2)) << x << "," << y;
  for (auto [x, y] : {std::pair{19, 20}, {60, 20}, {40, 9}, {40, 40}}) {
    EXPECT_TRUE(Near(shot, x, y, {0, 128, 0}, 2)) << x << "," << y;
  }
  const size_t at = log.find("boxes ");
  ASSERT_NE(at, std::string::npos) << log;
  int veil[4] = {}, spot[4] = {}, view[2] = {};
  ASSERT_EQ(std::sscanf(log.c_str() + at, "boxes %d,%d,%d,%d %d,%d,%d,%d view %d,%d", &veil[0], &veil[1], &veil[2],
                        &veil[3], &spot[0], &spot[1], &spot[2], &spot[3], &view[0], &view[1]),
            10)
      << log;
  EXPECT_EQ((std::array<int, 4>{veil[0], veil[1], veil[2], veil[3]}), (std::array<int, 4>{0, 0, view[0], view[1]}));
  EXPECT_EQ((std::array<int, 4>{spot[0], spot[1], spot[2], spot[3]}), (std::array<int, 4>{20, 10, 60, 40}));
}

// A list's markers are its items' numbers as HTML counts them (from `start`, an item's `value`,
// down for `reversed`) written in the list's style (`list-style-type`, the `type` attribute),
// and a nested list's circle stands alone. Each marker's ink is as wide as its text written
// plainly in the same font beside the lists.
TEST(PageStyles, ListMarkersAreTheItemsNumbersInTheListsStyle) {
  vyr::testing::Scratch dir;
  std::string log;
  const char* const kMarkers[][2] = {{"a1", "1."},  {"a2", "2."}, {"r1", "IV."}, {"r2", "IX."}, {"r3", "X."},
                                     {"v1", "c."},  {"v2", "b."}, {"v3", "a."},  {"g1", "ii."}};
  std::string refs, names;
  for (size_t i = 0; i < std::size(kMarkers); ++i) {
    refs += "<span class=\"ref\" id=\"ref" + std::to_string(i) + "\" style=\"top:" + std::to_string(i * 30) + "px\">" +
            kMarkers[i][1] + "</span>";
    names += std::string(i ? "," : "") + "'" + kMarkers[i][0] + "','ref" + std::to_string(i) + "'";
  }
  const Shot shot = ShowPage(dir, R"css(<style>
body { margin: 0; background: #fff; color: #000; font: 16px Arial; }
ol, ul { margin: 0; }
li { line-height: 24px; }
.ref { position: absolute; left: 400px; line-height: 24px; }
</style>)css",
                             R"html(<ol><li id="a1">one</li><li id="a2">two<ul><li id="in">inner</li></ul></li></ol>
<ol start="4" style="list-style-type: upper-roman"><li id="r1">x</li><li id="r2" value="9">x</li><li id="r3">x</li></ol>
<ol reversed type="a"><li id="v1">x</li><li id="v2">x</li><li id="v3">x</li></ol>
<ol type="i" start="2"><li id="g1">x</li></ol>)html" + refs,
                             "var ids = [" + names + R"js(, 'in'], out = [];
  for (var i = 0; i < ids.length; i++) {
    var r = document.getElementById(ids[i]).getBoundingClientRect();
    out.push(Math.round(r.left) + ',' + Math.round(r.top));
  }
  VYRCC.VYRLog('boxes ' + out.join(' ') + ' end');)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  const size_t at = log.find("boxes ");
  ASSERT_NE(at, std::string::npos) << log;
  std::istringstream in(log.substr(at + 6));
  std::vector<std::pair<int, int>> boxes;
  for (std::string word; in >> word && word != "end";) {
    boxes.emplace_back(std::atoi(word.c_str()), std::atoi(word.c_str() + word.find(',') + 1));
  }
  ASSERT_EQ(boxes.size(), std::size(kMarkers) * 2 + 1) << log;
  // The columns between `left` and `right` with ink in the 24-pixel line from `top`: first, last.
  auto ink = [&](int left, int right, int top) {
    int first = -1, last = -1;
    for (int x = std::max(0, left); x < right; ++x) {
      for (int y = top; y < top + 24; ++y) {
        const std::array<int, 3> p = shot.At(x, y);
        if (p[0] + p[1] + p[2] < 3 * 128) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return std::pair{first, last};
  };
  for (size_t i = 0; i < std::size(kMarkers); ++i) {
    SCOPED_TRACE(kMarkers[i][1]);
    const auto [itemX, itemY] = boxes[2 * i];
    const auto [refX, refY] = boxes[2 * i + 1];
    const auto marker = ink(itemX - 40, itemX, itemY), written = ink(refX, refX + 60, refY);
    ASSERT_GE(marker.first, 0);
    ASSERT_GE(written.first, 0);
    EXPECT_NEAR(marker.second - marker.first, written.second - written.first, 1);
  }
  // Nothing left of the nested item's circle, which lies within 16 pixels of its text.
  const auto [innerX, innerY] = boxes.back();
  const auto before = ink(0, innerX - 16, innerY);
  EXPECT_EQ(before.first, -1) << "ink at " << before.first;
  EXPECT_GE(ink(innerX - 16, innerX, innerY).first, 0);
}

}  // namespace
