// Canvases as pages draw on them, shown by the real container: each figure is worked out by hand
// from the drawing commands (where a rectangle's edges fall, a square turned by 45 degrees, an
// arc's extreme points, colours mixed at an alpha over the page's green), and the pixels script
// reads back are the ones it drew, not premultiplied. Canvases are blocks stacked from the top
// of the page, so a canvas pixel (x, y) is on the screen at x, y plus the heights above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/services/application.h"
#include "tests/app/services/page_shot.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::pages::Logged;
using vyr::testing::Near;
using vyr::testing::ScriptPath;
using vyr::testing::Shot;
using vyr::testing::ShowPage;

constexpr char kHead[] = R"css(<style>
body { margin: 0; background: rgb(0, 255, 0); }
canvas { display: block; }
</style>
<script>function tell(key, value) { VYRCC.VYRLog(key + '=' + value + '|'); }</script>)css";

constexpr std::array<int, 3> kGreen{0, 255, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};

// The numbers of a logged list ("10 20 30 255").
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (int n = 0; in >> n;) out.push_back(n);
  return out;
}

::testing::AssertionResult NumbersNear(const std::string& text, const std::vector<int>& want, int margin) {
  const std::vector<int> got = Numbers(text);
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "\"" << text << "\"";
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::abs(got[i] - want[i]) > margin) return ::testing::AssertionFailure() << "\"" << text << "\" at " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST(PageCanvas, ShapesLandWhereTheDrawingCommandsPutThem) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"html(
<canvas id="rects" width="200" height="100"></canvas><canvas id="circle" width="100" height="100"></canvas>
<canvas id="half" width="100" height="100"></canvas><canvas id="alpha" width="200" height="50"></canvas>
<canvas id="scaled" width="100" height="50" style="width: 200px; height: 100px"></canvas>
<canvas id="plain"></canvas><canvas id="wide" width="100" height="40" style="width: 250px"></canvas>)html",
                             R"js(
  function context(id) { return document.getElementById(id).getContext('2d'); }
  var ctx = context('rects');
  ctx.fillStyle = 'red';
  ctx.fillRect(10, 10, 50, 30);
  ctx.translate(150, 50);
  ctx.rotate(Math.PI / 4);
  ctx.fillStyle = '#0000ff';
  ctx.fillRect(-10, -10, 20, 20);
  ctx = context('circle');
  ctx.lineWidth = 4;
  ctx.strokeStyle = 'blue';
  ctx.beginPath();
  ctx.arc(50, 50, 30, 0, 2 * Math.PI);
  ctx.stroke();
  ctx = context('half');
  ctx.lineWidth = 4;
  ctx.strokeStyle = 'blue';
  ctx.beginPath();
  ctx.arc(50, 50, 30, 0, Math.PI, true);
  ctx.stroke();
  ctx = context('alpha');
  ctx.fillStyle = 'rgb(255, 0, 0)';
  ctx.globalAlpha = 0.5;
  ctx.fillRect(0, 0, 50, 50);
  ctx.globalAlpha = 1;
  ctx.fillStyle = 'blue';
  ctx.fillRect(50, 0, 50, 50);
  ctx.globalAlpha = 0.5;
  ctx.fillStyle = 'red';
  ctx.fillRect(50, 0, 50, 50);
  ctx.fillStyle = 'rgba(0, 0, 255, 0.5)';
  ctx.fillRect(100, 0, 50, 50);
  context('scaled').fillStyle = 'red';
  context('scaled').fillRect(0, 0, 50, 50);
  var plain = document.getElementById('plain'), wide = document.getElementById('wide');
  tell('sizes', plain.width + 'x' + plain.height + ' ' + plain.offsetWidth + 'x' + plain.offsetHeight + ' ' +
       wide.offsetWidth + 'x' + wide.offsetHeight);
  tell('kinds', String(ctx) + ' ' + String(ctx.createLinearGradient(0, 0, 1, 1)));)js",
                             460, &log);
  ASSERT_TRUE(shot.Whole());
  // A rectangle from (10, 10), 50 by 30: its first and last pixels, and the ones just past it.
  EXPECT_TRUE(Near(shot, 10, 10, kRed, 0));
  EXPECT_TRUE(Near(shot, 59, 39, kRed, 0));
  for (auto [x, y] : {std::pair{60, 25}, {9, 25}, {35, 40}, {35, 9}}) EXPECT_TRUE(Near(shot, x, y, kGreen, 0));
  // A square of 20 turned by 45 degrees about (150, 50): a diamond whose corners are 14.1 pixels
  // from its centre along the axes; the corners of the square unturned are outside it.
  EXPECT_TRUE(Near(shot, 150, 39, kBlue, 20));
  EXPECT_TRUE(Near(shot, 161, 50, kBlue, 20));
  EXPECT_TRUE(Near(shot, 150, 33, kGreen, 20));
  EXPECT_TRUE(Near(shot, 166, 50, kGreen, 20));
  EXPECT_TRUE(Near(shot, 159, 41, kGreen, 20));
  // A circle of radius 30 about (50, 50), 4 wide: its four extreme points, not its middle.
  for (auto [x, y] : {std::pair{79, 50}, {20, 50}, {50, 20}, {50, 79}}) EXPECT_TRUE(Near(shot, x, y + 100, kBlue, 40));
  EXPECT_TRUE(Near(shot, 50, 150, kGreen, 0));
  EXPECT_TRUE(Near(shot, 50, 114, kGreen, 0));
  // From angle 0 to pi the other way round: over the top, its ends on the horizontal.
  EXPECT_TRUE(Near(shot, 50, 220, kBlue, 40));
  EXPECT_TRUE(Near(shot, 79, 248, kBlue, 60));
  EXPECT_TRUE(Near(shot, 50, 279, kGreen, 0));
  // Red at 0.5 over the green page; red at 0.5 over blue; blue at 0.5 drawn at 0.5 (0.25).
  EXPECT_TRUE(Near(shot, 25, 325, {128, 127, 0}, 3));
  EXPECT_TRUE(Near(shot, 75, 325, {128, 0, 127}, 3));
  EXPECT_TRUE(Near(shot, 125, 325, {0, 191, 64}, 3));
  EXPECT_TRUE(Near(shot, 175, 325, kGreen, 0));
  // A bitmap of 100 x 50 shown at 200 x 100: its red 50 x 50 covers 100 x 100 pixels.
  EXPECT_TRUE(Near(shot, 5, 355, kRed, 0));
  EXPECT_TRUE(Near(shot, 90, 440, kRed, 0));
  EXPECT_TRUE(Near(shot, 110, 400, kGreen, 0));
  // 300 x 150 without attributes; a width of the style's keeps the bitmap's proportions.
  EXPECT_EQ(Logged(log, "sizes"), "300x150 300x150 250x100");
  EXPECT_EQ(Logged(log, "kinds"), "[object CanvasRenderingContext2D] [object CanvasGradient]");
}

TEST(PageCanvas, ImageDataReadsAndWritesPixelsNotPremultiplied) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"(<canvas id="c" width="400" height="100"></canvas>)", R"js(
  var ctx = document.getElementById('c').getContext('2d');
  ctx.fillStyle = 'rgb(10, 20, 30)';
  ctx.fillRect(0, 0, 10, 10);
  ctx.fillStyle = 'rgba(200, 100, 50, 0.5)';
  ctx.fillRect(10, 0, 10, 10);
  function pixel(x, y) { return Array.prototype.join.call(ctx.getImageData(x, y, 1, 1).data, ' '); }
  tell('solid', pixel(5, 5));
  tell('half', pixel(15, 5));
  tell('empty', pixel(30, 30));
  tell('outside', pixel(-5, -5));
  var block = ctx.getImageData(8, 4, 4, 2);
  tell('block', block.width + 'x' + block.height + ' ' + block.data.length);
  tell('blockData', Array.prototype.join.call(block.data, ' '));
  var made = ctx.createImageData(2, 1);
  tell('made', made.width + 'x' + made.height + ' ' + Array.prototype.join.call(made.data, ' '));
  made.data[0] = 255; made.data[3] = 255; made.data[6] = 255; made.data[7] = 128;
  // Put as they are: neither the transform nor the global alpha apply.
  ctx.translate(5, 5);
  ctx.globalAlpha = 0.5;
  ctx.putImageData(made, 20, 20);
  tell('round', Array.prototype.join.call(ctx.getImageData(20, 20, 2, 1).data, ' '));
  // Only the dirty rectangle's part: the second pixel, at (31, 20).
  ctx.putImageData(made, 30, 20, 1, 0, 1, 1);
  tell('dirty', pixel(30, 20) + ' ' + pixel(31, 20));)js",
                             400, &log);
  EXPECT_EQ(Logged(log, "solid"), "10 20 30 255");
  EXPECT_TRUE(NumbersNear(Logged(log, "half"), {200, 100, 50, 128}, 2));
  EXPECT_EQ(Logged(log, "empty"), "0 0 0 0");
  EXPECT_EQ(Logged(log, "outside"), "0 0 0 0");
  // Rows 4 and 5 from x = 8: two solid pixels, then two of the half-transparent colour.
  EXPECT_EQ(Logged(log, "block"), "4x2 32");
  const std::vector<int> solid{10, 20, 30, 255}, half{200, 100, 50, 128};
  std::vector<int> rows;
  for (int i = 0; i < 2; ++i) {
    for (const std::vector<int>* p : {&solid, &solid, &half, &half}) rows.insert(rows.end(), p->begin(), p->end());
  }
  EXPECT_TRUE(NumbersNear(Logged(log, "blockData"), rows, 2));
  EXPECT_EQ(Logged(log, "made"), "2x1 0 0 0 0 0 0 0 0");
  EXPECT_TRUE(NumbersNear(Logged(log, "round"), {255, 0, 0, 255, 0, 0, 255, 128}, 1));
  EXPECT_TRUE(NumbersNear(Logged(log, "dirty"), {0, 0, 0, 0, 0, 0, 255, 128}, 1));
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 20, 20, kRed, 0));
  EXPECT_TRUE(Near(shot, 21, 20, {0, 127, 128}, 2));
  EXPECT_TRUE(Near(shot, 25, 25, kGreen, 0));
  EXPECT_TRUE(Near(shot, 5, 5, {10, 20, 30}, 0));
}

// A 4 x 2 PNG made by Python's imaging library at `path`: its left half red, its right half blue.
bool MakePair(const std::string& path) {
  return RunTool({"/usr/bin/python3", "-c",
                  "import sys\nfrom PIL import Image\nimage = Image.new('RGB', (4, 2), (255, 0, 0))\n"
                  "image.paste((0, 0, 255), (2, 0, 4, 2))\nimage.save(sys.argv[1])",
                  path})
             .status == 0;
}

// The picture is a 4 x 2 PNG made by Python's imaging library: its left half red, its right
// half blue.
TEST(PageCanvas, DrawImageDrawsPicturesAndOtherCanvases) {
  vyr::testing::Scratch dir;
  ASSERT_TRUE(MakePair(dir.File("pair.png"))) << "python3-pil makes the picture";
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"(<img id="pair" src="pair.png" style="display: none">
<canvas id="c" width="400" height="100"></canvas><canvas id="other" width="20" height="20"></canvas>)",
                             R"js(
  var pair = document.getElementById('pair'), other = document.getElementById('other');
  var ctx = document.getElementById('c').getContext('2d');
  ctx.drawImage(pair, 0, 0);
  ctx.drawImage(pair, 10, 10, 40, 20);
  ctx.drawImage(pair, 2, 0, 2, 2, 60, 10, 20, 20);
  var o = other.getContext('2d');
  o.fillStyle = 'yellow';
  o.fillRect(0, 0, 10, 10);
  ctx.drawImage(other, 100, 0);
  ctx.drawImage(other, 0, 0, 10, 10, 120, 0, 40, 40);
  try { ctx.drawImage({}, 0, 0); } catch (e) { tell('notPicture', e.message); }
  ctx.drawImage(pair, NaN, 0);
  ctx.drawImage(pair, 0, 0, 1);)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 0, 0, kRed, 0));
  EXPECT_TRUE(Near(shot, 3, 1, kBlue, 0));
  EXPECT_TRUE(Near(shot, 5, 1, kGreen, 0));
  // Scaled ten times: red to x = 30, blue from there to 50.
  EXPECT_TRUE(Near(shot, 15, 20, kRed, 0));
  EXPECT_TRUE(Near(shot, 45, 20, kBlue, 0));
  EXPECT_TRUE(Near(shot, 55, 20, kGreen, 0));
  EXPECT_TRUE(Near(shot, 15, 32, kGreen, 0));
  // Only the picture's right half, on 20 x 20.
  for (auto [x, y] : {std::pair{61, 11}, {78, 28}, {70, 20}}) EXPECT_TRUE(Near(shot, x, y, kBlue, 0));
  EXPECT_TRUE(Near(shot, 82, 20, kGreen, 0));
  // The other canvas as it is, and its yellow corner four times larger.
  EXPECT_TRUE(Near(shot, 105, 5, {255, 255, 0}, 0));
  EXPECT_TRUE(Near(shot, 115, 15, kGreen, 0));
  EXPECT_TRUE(Near(shot, 150, 30, {255, 255, 0}, 0));
  EXPECT_EQ(Logged(log, "notPicture"), "DOM Exception: TYPE_MISMATCH_ERR (17)");
}

// Text in the font the context names, placed by its alignment and baseline; its measure is
// the width the page's own text takes in that font (a span's), within the rounding of that.
TEST(PageCanvas, TextIsSetInTheFontNamedAndMeasuredAsThePageSetsIt) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"(<canvas id="c" width="400" height="150"></canvas>
<span id="ref" style="font: 20px sans-serif; white-space: nowrap">MMMM</span>)",
                             R"js(
  var ctx = document.getElementById('c').getContext('2d');
  ctx.font = '20px sans-serif';
  tell('measured', Math.round(ctx.measureText('MMMM').width));
  tell('span', document.getElementById('ref').offsetWidth);
  tell('font', ctx.font);
  ctx.fillStyle = '#000';
  ctx.fillText('MMMM', 10, 40);
  ctx.textAlign = 'right';
  ctx.fillText('MMMM', 390, 90);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  ctx.fillText('MMMM', 200, 110);
  ctx.font = 'bold 20px sans-serif';
  tell('bolder', ctx.measureText('MMMM').width > parseFloat(document.getElementById('ref').offsetWidth));)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  const int width = std::atoi(Logged(log, "measured").c_str());
  EXPECT_NEAR(width, std::atoi(Logged(log, "span").c_str()), 2);
  EXPECT_GT(width, 40);
  EXPECT_EQ(Logged(log, "font"), "20px sans-serif");
  EXPECT_EQ(Logged(log, "bolder"), "true");
  // The ink's extent in a band of rows: leftmost and rightmost dark column, top and bottom row.
  struct Ink {
    int left = 10000, right = -1, top = 10000, bottom = -1;
  };
  auto ink = [&](int y0, int y1) {
    Ink found;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < 400; ++x) {
        const std::array<int, 3> p = shot.At(x, y);
        if (p[1] > 100) continue;  // green page
        found.left = std::min(found.left, x);
        found.right = std::max(found.right, x);
        found.top = std::min(found.top, y);
        found.bottom = std::max(found.bottom, y);
      }
    }
    return found;
  };
  // From x = 10, standing on y = 40: capitals rise about 15 pixels of 20 above it.
  const Ink first = ink(0, 50);
  EXPECT_NEAR(first.left, 10, 3);
  EXPECT_NEAR(first.right, 10 + width, 3);
  EXPECT_NEAR(first.bottom, 39, 1);
  EXPECT_NEAR(first.top, 25, 3);
  // Ending at x = 390.
  const Ink right = ink(55, 100);
  EXPECT_NEAR(right.right, 390, 3);
  EXPECT_NEAR(right.left, 390 - width, 3);
  EXPECT_NEAR(right.bottom, 89, 1);
  // Centred on x = 200, its em box's top at y = 110: the capitals begin a little below it.
  const Ink top = ink(100, 150);
  EXPECT_NEAR(top.left, 200 - width / 2, 3);
  EXPECT_NEAR(top.right, 200 + width / 2, 3);
  EXPECT_GE(top.top, 110);
  EXPECT_LE(top.top, 116);
}

// Arguments that are not finite, sizes that are negative, values that are none: a call or a
// setting without effect, or the DOM exception the standard names, and the canvas draws on.
TEST(PageCanvas, BadArgumentsAreIgnoredOrRefusedAsTheStandardSays) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"(<canvas id="c" width="400" height="100"></canvas>)", R"js(
  var c = document.getElementById('c'), ctx = c.getContext('2d');
  function pixel(x, y) { return Array.prototype.join.call(ctx.getImageData(x, y, 1, 1).data, ' '); }
  function refused(f) { try { f(); return 'none'; } catch (e) { return e.message; } }
  tell('others', String(c.getContext('webgl')) + ' ' + String(c.getContext()) + ' ' + String(c.getContext('2D')));
  tell('same', c.getContext('2d') === ctx);
  ctx.fillStyle = 'red';
  ctx.fillStyle = 'no colour';
  ctx.fillStyle = {};
  ctx.lineWidth = -1; ctx.lineWidth = NaN; ctx.lineWidth = 0; ctx.lineWidth = Infinity;
  ctx.globalAlpha = 2; ctx.globalAlpha = NaN; ctx.globalAlpha = -1;
  ctx.globalCompositeOperation = 'bogus';
  ctx.font = 'nonsense';
  ctx.textAlign = 'sideways';
  tell('settings', [ctx.fillStyle, ctx.lineWidth, ctx.globalAlpha, ctx.globalCompositeOperation, ctx.font,
                    ctx.textAlign].join(' '));
  ctx.fillRect(NaN, 0, 10, 10); ctx.fillRect(0, Infinity, 10, 10); ctx.fillRect(0, 0, -Infinity, 5);
  ctx.translate(NaN, 0); ctx.rotate(Infinity); ctx.scale(1, NaN); ctx.transform(1, 0, 0, 1, NaN, 0);
  ctx.save(); ctx.scale(0, 0); ctx.fillRect(0, 0, 400, 100); ctx.restore();
  ctx.save(); ctx.setTransform(0, 0, 0, 0, 0, 0); ctx.arc(0, 0, 5, 0, 7); ctx.fill(); ctx.restore();
  ctx.beginPath(); ctx.moveTo(1e308, -1e308); ctx.lineTo(-1e308, 1e308); ctx.arc(0, 0, 1e300, 0, 7);
  ctx.bezierCurveTo(NaN, 1, 2, 3, 4, 5); ctx.quadraticCurveTo(1, 2, 3, Infinity); ctx.arcTo(1, 1, 2, 2, 0);
  ctx.closePath(); ctx.closePath(); ctx.stroke(); ctx.beginPath();
  ctx.restore(); ctx.restore();
  tell('radius', refused(function () { ctx.arc(0, 0, -1, 0, 1); }) + '; ' +
       refused(function () { ctx.arcTo(0, 0, 1, 1, -2); }));
  tell('images', refused(function () { ctx.getImageData(0, 0, 0, 5); }) + '; ' +
       refused(function () { ctx.getImageData(NaN, 0, 1, 1); }) + '; ' +
       refused(function () { ctx.putImageData({}, 0, 0); }) + '; ' +
       refused(function () { ctx.createImageData(0, 3); }));
  var gradient = ctx.createLinearGradient(0, 0, 10, 0);
  tell('gradients', refused(function () { ctx.createLinearGradient(0, 0, NaN, 0); }) + '; ' +
       refused(function () { gradient.addColorStop(2, 'red'); }) + '; ' +
       refused(function () { gradient.addColorStop(0, 'bogus'); }) + '; ' +
       refused(function () { ctx.createRadialGradient(0, 0, -1, 0, 0, 5); }));
  ctx.fillText('x', NaN, 5); ctx.fillText('x', 5, 5, -1); ctx.strokeText(); ctx.measureText();
  ctx.setLineDash([1, NaN]); ctx.setLineDash(null);
  tell('path', ctx.isPointInPath(NaN, 1) + ' ' + ctx.isPointInPath(5, 5));
  // Scaled to nothing: drawn nowhere, and the context goes on drawing.
  ctx.drawImage(c, 0, 0, 400, 100, 0, 0, 1e-300, 1e-300);
  ctx.drawImage(c, 0, 0, 1e-300, 1e-300, 0, 0, 1e300, 1e300);
  ctx.fillText('x', 0, 10, 1e-300);
  ctx.fillRect(0, 0, 10, 10);
  tell('drawn', pixel(5, 5) + ', ' + pixel(15, 5));
  // Setting a size, even the one it has, clears the bitmap and the context's state.
  c.width = c.width;
  tell('cleared', pixel(5, 5) + ' ' + ctx.fillStyle);
  c.width = -5;
  tell('defaulted', c.width);
  c.width = 400;
  ctx.fillStyle = 'blue';
  ctx.fillRect(0, 0, 20, 20);
  var big = document.createElement('canvas');
  big.width = 100000;
  big.height = 100000;
  var b = big.getContext('2d');
  b.fillRect(0, 0, 10, 10);
  tell('big', Array.prototype.join.call(b.getImageData(0, 0, 1, 1).data, ' ') + ' ' + big.width);)js",
                             400, &log);
  EXPECT_EQ(Logged(log, "others"), "null null null");
  EXPECT_EQ(Logged(log, "same"), "true");
  EXPECT_EQ(Logged(log, "settings"), "#ff0000 1 1 source-over 10px sans-serif start");
  EXPECT_EQ(Logged(log, "radius"), "DOM Exception: INDEX_SIZE_ERR (1); DOM Exception: INDEX_SIZE_ERR (1)");
  EXPECT_EQ(Logged(log, "images"),
            "DOM Exception: INDEX_SIZE_ERR (1); DOM Exception: NOT_SUPPORTED_ERR (9); "
            "DOM Exception: TYPE_MISMATCH_ERR (17); DOM Exception: INDEX_SIZE_ERR (1)");
  EXPECT_EQ(Logged(log, "gradients"),
            "DOM Exception: NOT_SUPPORTED_ERR (9); DOM Exception: INDEX_SIZE_ERR (1); "
            "DOM Exception: SYNTAX_ERR (12); DOM Exception: INDEX_SIZE_ERR (1)");
  EXPECT_EQ(Logged(log, "path"), "false false");
  EXPECT_EQ(Logged(log, "drawn"), "255 0 0 255, 0 0 0 0");
  EXPECT_EQ(Logged(log, "cleared"), "0 0 0 0 #000000");
  EXPECT_EQ(Logged(log, "defaulted"), "300");
  EXPECT_EQ(Logged(log, "big"), "0 0 0 0 100000");
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 10, 10, kBlue, 0));
  EXPECT_TRUE(Near(shot, 30, 10, kGreen, 0));
}

// Shadows: the shape's alpha in the shadow's colour, moved by the offsets and blurred by a
// Gaussian of standard deviation shadowBlur / 2, under the shape; offsets and blur in canvas
// pixels whatever the transform. A shape drawn far off the canvas casts its shadow onto it.
// Across a straight edge of a shadow blurred with sigma 4, a pixel whose centre is d inside
// the edge has the alpha Phi(d / 4) of the normal distribution: 255 Phi(0.125) = 140.2 at
// d = 0.5, 114.8 at -0.5, 206.3 at 3.5, 48.6 at -3.5, 7.7 at -7.5 and nothing at -20.5.
TEST(PageCanvas, ShadowsFallUnderShapesMovedAndBlurredInCanvasPixels) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"(<canvas id="offset" width="200" height="100"></canvas>
<canvas id="blur" width="200" height="100"></canvas><canvas id="blurScaled" width="200" height="100"></canvas>
<canvas id="wide" width="200" height="100"></canvas><canvas id="others" width="200" height="100"></canvas>)",
                             R"js(
  function context(id) { return document.getElementById(id).getContext('2d'); }
  function alphas(ctx, points) {
    return points.map(function (p) { return ctx.getImageData(p[0], p[1], 1, 1).data[3]; }).join(' ');
  }
  function pixel(ctx, x, y) { return Array.prototype.join.call(ctx.getImageData(x, y, 1, 1).data, ' '); }
  var ctx = context('offset');
  tell('defaults', [ctx.shadowColor, ctx.shadowBlur, ctx.shadowOffsetX, ctx.shadowOffsetY].join(' '));
  ctx.fillStyle = 'red';
  ctx.shadowColor = 'blue';
  ctx.shadowOffsetX = 10;
  ctx.shadowOffsetY = 5;
  ctx.fillRect(20, 20, 30, 30);
  tell('moved', [pixel(ctx, 25, 25), pixel(ctx, 55, 30), pixel(ctx, 35, 52), pixel(ctx, 25, 52),
                 pixel(ctx, 61, 30)].join(', '));
  // Scaled twice: the square is 20 wide from (100, 20); its shadow still 10 and 5 pixels away.
  ctx.setTransform(2, 0, 0, 2, 0, 0);
  ctx.fillRect(50, 10, 10, 10);
  tell('scaledOffset', alphas(ctx, [[125, 42], [135, 35], [125, 47]]));
  // The shadow's alpha is its colour's times the global alpha: a quarter.
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.shadowColor = 'rgba(0, 0, 255, 0.5)';
  ctx.globalAlpha = 0.5;
  ctx.fillRect(150, 60, 20, 20);
  tell('faint', pixel(ctx, 175, 82));
  // A shape 100 wide left of the canvas, its shadow moved 1000 pixels onto it: the shadow's
  // right edge at x = 100, down the whole canvas.
  ctx = context('blur');
  ctx.shadowColor = 'blue';
  ctx.shadowBlur = 8;
  ctx.shadowOffsetX = 1000;
  ctx.fillRect(-1000, -100, 100, 300);
  var across = [[50, 50], [96, 50], [99, 50], [100, 50], [103, 50], [107, 50], [120, 50]];
  tell('blurred', alphas(ctx, across));
  tell('blue', pixel(ctx, 50, 50));
  ctx = context('blurScaled');
  ctx.setTransform(2, 0, 0, 2, 0, 0);
  ctx.shadowColor = 'blue';
  ctx.shadowBlur = 8;
  ctx.shadowOffsetX = 1000;
  ctx.fillRect(-500, -50, 50, 150);
  tell('blurredScaled', alphas(ctx, across));
  ctx = context('wide');
  ctx.shadowColor = 'blue';
  ctx.shadowBlur = 100;
  ctx.shadowOffsetX = 1000;
  ctx.fillRect(-1300, -1000, 400, 2100);
  tell('wide', alphas(ctx, [[49, 50], [99, 50], [100, 50], [150, 50]]));
  // A picture and a line cast theirs too.
  ctx = context('others');
  var square = document.createElement('canvas');
  square.width = square.height = 10;
  square.getContext('2d').fillStyle = 'red';
  square.getContext('2d').fillRect(0, 0, 10, 10);
  ctx.shadowColor = 'blue';
  ctx.shadowOffsetX = 20;
  ctx.drawImage(square, 10, 10);
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = 10;
  ctx.strokeStyle = 'red';
  ctx.lineWidth = 4;
  ctx.beginPath();
  ctx.moveTo(60, 50);
  ctx.lineTo(100, 50);
  ctx.stroke();
  tell('others', [pixel(ctx, 15, 15), pixel(ctx, 35, 15), pixel(ctx, 25, 15), pixel(ctx, 80, 50),
                  pixel(ctx, 80, 60), pixel(ctx, 80, 55)].join(', '));
  // Inside the clip only: the square is, its shadow 45 pixels right of it is not.
  ctx.beginPath();
  ctx.rect(0, 70, 50, 30);
  ctx.clip();
  ctx.shadowOffsetX = 45;
  ctx.shadowOffsetY = 0;
  ctx.fillStyle = 'red';
  ctx.fillRect(10, 75, 10, 10);
  tell('clipped', pixel(ctx, 15, 80) + ', ' + pixel(ctx, 60, 80));)js",
                             400, &log);
  EXPECT_EQ(Logged(log, "defaults"), "rgba(0, 0, 0, 0) 0 0 0");
  // The square over its shadow, the shadow past the square's right and bottom edges, and none
  // left of the shadow or past it.
  EXPECT_EQ(Logged(log, "moved"), "255 0 0 255, 0 0 255 255, 0 0 255 255, 0 0 0 0, 0 0 0 0");
  EXPECT_EQ(Logged(log, "scaledOffset"), "255 0 0");
  EXPECT_TRUE(NumbersNear(Logged(log, "faint"), {0, 0, 255, 64}, 2)) << Logged(log, "faint");
  EXPECT_TRUE(NumbersNear(Logged(log, "blurred"), {255, 206, 140, 115, 49, 8, 0}, 3)) << Logged(log, "blurred");
  EXPECT_EQ(Logged(log, "blue"), "0 0 255 255");
  EXPECT_TRUE(NumbersNear(Logged(log, "blurredScaled"), {255, 206, 140, 115, 49, 8, 0}, 3))
      << Logged(log, "blurredScaled");
  // A wide blur, sigma 50, may be approximated (by three box blurs, as browsers do): within 5 of
  // 255 Phi(d / 50) at d = 50.5, 0.5, -0.5 and -50.5.
  EXPECT_TRUE(NumbersNear(Logged(log, "wide"), {215, 129, 126, 40}, 5)) << Logged(log, "wide");
  EXPECT_EQ(Logged(log, "others"),
            "255 0 0 255, 0 0 255 255, 0 0 0 0, 255 0 0 255, 0 0 255 255, 0 0 0 0");
  EXPECT_EQ(Logged(log, "clipped"), "255 0 0 255, 0 0 0 0");
  // On the screen: the shadow's blue beside the red square, over the page's green.
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 25, 25, kRed, 0));
  EXPECT_TRUE(Near(shot, 55, 30, kBlue, 0));
  EXPECT_TRUE(Near(shot, 25, 52, kGreen, 0));
  EXPECT_TRUE(Near(shot, 50, 150, kBlue, 0));
}

// Patterns: a 4 x 4 tile (red, blue above yellow, black) repeated both ways, along x or y only,
// or drawn once, from the user space's origin at the time of drawing; a canvas's tile as it was
// when the pattern was made, a picture's as it is (a 4 x 2 PNG, red left of blue).
TEST(PageCanvas, PatternsRepeatTheirTileAsAsked) {
  vyr::testing::Scratch dir;
  ASSERT_TRUE(MakePair(dir.File("pair.png"))) << "python3-pil makes the picture";
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"(<img id="pair" src="pair.png" style="display: none">
<canvas id="tile" width="4" height="4"></canvas><canvas id="c" width="200" height="40"></canvas>)",
                             R"js(
  var tile = document.getElementById('tile'), t = tile.getContext('2d');
  t.fillStyle = 'red'; t.fillRect(0, 0, 2, 2);
  t.fillStyle = 'blue'; t.fillRect(2, 0, 2, 2);
  t.fillStyle = 'yellow'; t.fillRect(0, 2, 2, 2);
  t.fillStyle = 'black'; t.fillRect(2, 2, 2, 2);
  var ctx = document.getElementById('c').getContext('2d');
  var patterns = {};
  ['repeat', 'repeat-x', 'repeat-y', 'no-repeat'].forEach(function (r) { patterns[r] = ctx.createPattern(tile, r); });
  var plain = ctx.createPattern(tile, '');
  // Drawn on afterwards, the tile's canvas leaves the patterns as they were.
  t.fillStyle = 'lime'; t.fillRect(0, 0, 4, 4);
  function pixel(x, y) { return Array.prototype.join.call(ctx.getImageData(x, y, 1, 1).data, ' '); }
  function at(points) { return points.map(function (p) { return pixel(p[0], p[1]); }).join(', '); }
  // Each one fills a square of 20 at x = 0, 20, 40, 60.
  ['repeat', 'repeat-x', 'repeat-y', 'no-repeat'].forEach(function (r, i) {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.translate(20 * i, 0);
    ctx.fillStyle = patterns[r];
    ctx.fillRect(0, 0, 20, 20);
  });
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  tell('repeat', at([[5, 1], [6, 1], [5, 6], [18, 18]]));
  tell('repeatX', at([[25, 1], [26, 1], [25, 6], [37, 2]]));
  tell('repeatY', at([[45, 1], [41, 6], [42, 13]]));
  tell('once', at([[61, 1], [63, 3], [65, 1], [61, 5]]));
  // Moved by the transform: (82, 0) is the tile's corner; and a stroke painted with it.
  ctx.translate(82, 0);
  ctx.fillStyle = plain;
  ctx.fillRect(0, 0, 18, 20);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  tell('moved', at([[83, 0], [84, 0]]));
  ctx.strokeStyle = patterns['repeat'];
  ctx.lineWidth = 4;
  ctx.beginPath(); ctx.moveTo(100, 30); ctx.lineTo(120, 30); ctx.stroke();
  tell('stroked', at([[101, 29], [101, 30], [110, 27], [110, 33]]));
  ctx.fillStyle = ctx.createPattern(document.getElementById('pair'), 'repeat');
  ctx.fillRect(140, 0, 20, 20);
  tell('picture', at([[145, 3], [146, 0]]));
  // Laid over what is there with source-atop: the band's tiles on it, the rest left as it was.
  ctx.fillStyle = 'lime';
  ctx.fillRect(160, 0, 20, 20);
  ctx.globalCompositeOperation = 'source-atop';
  ctx.translate(160, 0);
  ctx.fillStyle = patterns['repeat-x'];
  ctx.fillRect(0, 0, 20, 20);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
  tell('atop', at([[161, 1], [162, 1], [161, 10]]));
  function refused(f) { try { f(); return 'none'; } catch (e) { return e.message; } }
  var empty = document.createElement('canvas');
  empty.width = 0;
  var missing = document.createElement('img');
  missing.src = 'missing.png';
  tell('kinds', String(patterns['repeat']) + ' ' + (ctx.strokeStyle === patterns['repeat']) + ' ' +
       refused(function () { ctx.createPattern(tile, 'diagonal'); }) + '; ' +
       refused(function () { ctx.createPattern(empty, 'repeat'); }) + '; ' +
       refused(function () { ctx.createPattern({}, 'repeat'); }) + '; ' + ctx.createPattern(missing, 'repeat'));)js",
                             400, &log);
  const std::string red = "255 0 0 255", blue = "0 0 255 255", yellow = "255 255 0 255", black = "0 0 0 255",
                    none = "0 0 0 0";
  auto list = [](std::initializer_list<std::string> items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  };
  EXPECT_EQ(Logged(log, "repeat"), list({red, blue, yellow, black}));
  EXPECT_EQ(Logged(log, "repeatX"), list({red, blue, none, yellow}));
  EXPECT_EQ(Logged(log, "repeatY"), list({none, yellow, blue}));
  EXPECT_EQ(Logged(log, "once"), list({red, black, none, none}));
  EXPECT_EQ(Logged(log, "moved"), list({red, blue}));
  // The line covers y 28 to 31: tile rows 0 and 1 red at y = 29, rows 2 and 3 yellow at 30.
  EXPECT_EQ(Logged(log, "stroked"), list({red, yellow, none, none}));
  EXPECT_EQ(Logged(log, "picture"), list({red, blue}));
  EXPECT_EQ(Logged(log, "atop"), list({red, blue, "0 255 0 255"}));
  EXPECT_EQ(Logged(log, "kinds"),
            "[object CanvasPattern] true DOM Exception: SYNTAX_ERR (12); DOM Exception: INVALID_STATE_ERR (11); "
            "DOM Exception: TYPE_MISMATCH_ERR (17); null");
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 5, 5, {255, 0, 0}, 0));
  EXPECT_TRUE(Near(shot, 25, 10, kGreen, 0));
}

// An application with Debian's jQuery and flot on a white page of no margin, given the
// CustomEvent constructor flot calls, which the mode does not have and authors add.
vyr::test::pages::LibraryApp FlotApp(int id) {
  return vyr::test::pages::LibraryApp({"jquery/jquery.js", "jquery-flot/jquery.flot.js"},
                                      "<style>body { margin: 0; background: #fff; }</style>\n"
                                      "<script>window.CustomEvent = function (type) {\n"
                                      "  var e = document.createEvent('Event');\n"
                                      "  e.initEvent(type, false, false);\n  return e;\n"
                                      "};</script>\n",
                                      "", "Chart", id);
}

// Runs the flot application with a 400 x 300 chart whose page's ready() runs `chart`, then
// takes the page's screenshot into shot.bmp (the page is finished once it has one); the log,
// with no script error in it.
std::string RunFlotChart(vyr::test::pages::LibraryApp& app, const std::string& chart) {
  std::string page = vyr::testing::ReadFile(app.File("Loader.html"));
  page.insert(page.find("</body>"), "<div id=\"chart\" style=\"width: 400px; height: 300px\"></div>\n"
                                    "<script>\nfunction ready() {\n" + chart +
                                        "  VYRCC.VYRGetContainer()[1].TakeScreenshot(" + ScriptPath(app.File("shot.bmp")) +
                                        ", document.body.clientWidth, 420);\n  VYRCC.VYRCCExit(0);\n}\n</script>\n");
  vyr::testing::WriteFile(app.File("Loader.html"), page);
  EXPECT_EQ(app.RunHeadless(), 0) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)");
  return log;
}

// Debian's flot draws a line chart: its series' colour runs along the data's path between the
// points the chart's own axes give, and not beside it (its tick labels, left out here, are the
// next test's).
TEST(PageCanvas, FlotDrawsALineChartAlongItsData) {
  vyr::test::pages::LibraryApp app = FlotApp(0x5d);
  SKIP_WITHOUT(app);
  const std::string log = RunFlotChart(app, R"js(  var data = [[0, 0], [1, 4], [2, 2], [3, 6]];
  var plot = $.plot('#chart', [{ data: data, color: '#ff0000' }], {
    series: { lines: { show: true, lineWidth: 3 } },
    xaxis: { showTickLabels: 'none' }, yaxis: { showTickLabels: 'none' } });
  var offset = plot.getPlotOffset(), axes = plot.getAxes(), points = [];
  // Each point and the middle of each segment, in the page.
  for (var i = 0; i < data.length; i++) {
    points.push(data[i]);
    if (i + 1 < data.length) points.push([(data[i][0] + data[i + 1][0]) / 2, (data[i][1] + data[i + 1][1]) / 2]);
  }
  var at = [];
  for (var j = 0; j < points.length; j++) {
    at.push(Math.round(offset.left + axes.xaxis.p2c(points[j][0])) + ' ' +
            Math.round(offset.top + axes.yaxis.p2c(points[j][1])));
  }
  tell('path', at.join(' '));
  tell('canvases', $('#chart canvas').length);
)js");
  EXPECT_EQ(Logged(log, "canvases"), "2");
  const std::vector<int> path = Numbers(Logged(log, "path"));
  ASSERT_EQ(path.size(), 14u) << log;
  const Shot shot(vyr::testing::ReadFile(app.File("shot.bmp")));
  ASSERT_TRUE(shot.Whole());
  // The line, 3 wide: red within a pixel of every point on it.
  auto redNear = [&](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const std::array<int, 3> p = shot.At(std::clamp(x + dx, 0, 419), std::clamp(y + dy, 0, 419));
        if (p[0] > 200 && p[1] < 80 && p[2] < 80) return true;
      }
    }
    return false;
  };
  for (size_t i = 0; i + 1 < path.size(); i += 2) {
    EXPECT_TRUE(redNear(path[i], path[i + 1])) << path[i] << "," << path[i + 1];
  }
  // Nothing red a little above and below the middle of each segment.
  for (size_t i = 2; i + 1 < path.size(); i += 4) {
    EXPECT_FALSE(redNear(path[i], path[i + 1] - 20)) << path[i];
    EXPECT_FALSE(redNear(path[i], path[i + 1] + 20)) << path[i];
  }
  // The plot's frame: flot's grid border, dark, along the left of the plot.
  const std::array<int, 3> frame = shot.At(path[0] - 1, (path[1] + path[13]) / 2);
  EXPECT_LT(frame[0] + frame[1] + frame[2], 3 * 160) << frame[0] << "," << frame[1] << "," << frame[2];
}

// With its tick labels on, flot measures each label as SVG text (getBBox) and sets it in an SVG
// drawing over the chart: each label's text shows where its tick is, the y axis's to the left of
// the plot at its value's height, the x axis's below the plot under its value, and the room
// between two labels stays clear.
TEST(PageCanvas, FlotSetsItsTickLabelsAsSvgText) {
  vyr::test::pages::LibraryApp app = FlotApp(0x5e);
  SKIP_WITHOUT(app);
  const std::string log = RunFlotChart(app, R"js(  var plot = $.plot('#chart', [{ data: [[0, 0], [1, 4], [2, 2], [3, 6]], color: '#ff0000' }],
                    { yaxis: { ticks: [0, 3, 6] }, xaxis: { ticks: [0, 1.5, 3] } });
  var offset = plot.getPlotOffset(), axes = plot.getAxes(), y = [], x = [];
  for (var i = 0; i <= 6; i += 3) y.push(Math.round(offset.top + axes.yaxis.p2c(i)));
  for (var j = 0; j <= 3; j += 1.5) x.push(Math.round(offset.left + axes.xaxis.p2c(j)));
  tell('plot', offset.left + ' ' + (offset.top + plot.height()) + ' ' + y.join(' ') + ' ' + x.join(' '));
)js");
  // The plot's left edge and bottom, the heights of 0, 3 and 6, the places of 0, 1.5 and 3.
  const std::vector<int> plot = Numbers(Logged(log, "plot"));
  ASSERT_EQ(plot.size(), 8u) << log;
  const int left = plot[0], bottom = plot[1];
  ASSERT_GT(left, 4) << "room is made for the labels";
  const Shot shot(vyr::testing::ReadFile(app.File("shot.bmp")));
  ASSERT_TRUE(shot.Whole());
  auto darkIn = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(y0, 0); y <= std::min(y1, 419); ++y) {
      for (int x = std::max(x0, 0); x <= std::min(x1, 419); ++x) {
        const std::array<int, 3> p = shot.At(x, y);
        if (p[0] + p[1] + p[2] < 3 * 100) return true;
      }
    }
    return false;
  };
  for (int i = 2; i < 5; ++i) {
    EXPECT_TRUE(darkIn(0, plot[i] - 6, left - 2, plot[i] + 6)) << "the y label at " << plot[i];
  }
  // Half way between two y labels, 0 and 3 set about 45 pixels apart, nothing is drawn left of the plot.
  const int between = (plot[2] + plot[3]) / 2;
  EXPECT_FALSE(darkIn(0, between - 5, left - 3, between + 5)) << "between the y labels at " << between;
  for (int i = 5; i < 8; ++i) {
    EXPECT_TRUE(darkIn(plot[i] - 4, bottom + 2, plot[i] + 4, bottom + 20)) << "the x label at " << plot[i];
  }
  EXPECT_FALSE(darkIn((plot[5] + plot[6]) / 2 - 5, bottom + 2, (plot[5] + plot[6]) / 2 + 5, bottom + 20))
      << "between the x labels";
}

}  // namespace
