// SVG drawings as pages show them, in the real container: as pictures (an img, a background, a
// data: address), inline in the markup and made by script. Each figure is worked out by hand
// from the drawing's geometry: a viewBox 20 x 10 shown 100 x 50 is five times larger, so its
// 10 x 10 square covers 50 x 50 pixels and its circle of radius 4 at (15, 5) one of radius 20
// at (75, 25). Blocks are stacked from the top of a green page, so a drawing's point (x, y) is
// on the screen at x, y plus the heights above it. Drawings never reach files: a picture a
// drawing names by a file's address is not shown, where the same picture as data: is.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/app/page_model/library_app.h"
#include "tests/app/services/application.h"
#include "tests/app/services/page_shot.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::pages::Logged;
using vyr::testing::Near;
using vyr::testing::ReadFile;
using vyr::testing::Shot;
using vyr::testing::ShowPage;

constexpr char kHead[] = R"css(<style>
body { margin: 0; background: rgb(0, 255, 0); }
img, svg, div { display: block; margin: 0; padding: 0; border: 0; }
</style>
<script>function tell(key, value) { VYRCC.VYRLog(key + '=' + value + '|'); }</script>)css";

constexpr std::array<int, 3> kGreen{0, 255, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};

// A red square on the left half, a blue circle on the right.
constexpr char kShape[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" viewBox="0 0 20 10">
<rect x="0" y="0" width="10" height="10" fill="red"/><circle cx="15" cy="5" r="4" fill="#0000ff"/></svg>)";

// Whether the square and circle of kShape, `scale` pixels a unit, are drawn from `top` down.
void ExpectShape(const Shot& shot, int top, int scale, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_TRUE(Near(shot, 1, top + 1, kRed));
  EXPECT_TRUE(Near(shot, 10 * scale - 2, top + 10 * scale - 2, kRed));
  EXPECT_TRUE(Near(shot, 10 * scale + 2, top + scale, kGreen));  // between the square and the circle
  EXPECT_TRUE(Near(shot, 15 * scale, top + 5 * scale, kBlue));
  EXPECT_TRUE(Near(shot, 15 * scale + 4 * scale - 2, top + 5 * scale, kBlue));
  EXPECT_TRUE(Near(shot, 15 * scale + 4 * scale + 2, top + 5 * scale, kGreen));
  EXPECT_TRUE(Near(shot, 15 * scale, top + 2 * scale, kBlue));  // 3 units above the centre, inside
  EXPECT_TRUE(Near(shot, 15 * scale + 3 * scale, top + 2 * scale, kGreen));  // the circle's corner box, outside
}

TEST(PageSvg, PicturesAreDrawnAtTheSizeLaidOutFromImgBackgroundAndData) {
  vyr::testing::Scratch dir;
  vyr::testing::WriteFile(dir.File("shape.svg"), kShape);
  // Known by its start alone (a declaration and a comment before the drawing), whatever its name.
  vyr::testing::WriteFile(dir.File("shape.picture"),
                          std::string("<?xml version=\"1.0\"?>\n<!-- made by hand -->\n") + kShape);
  // Known by its name alone: its root carries a prefix.
  vyr::testing::WriteFile(dir.File("prefixed.svg"),
                          R"(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="40" height="20">
<svg:rect width="20" height="20" fill="red"/></svg:svg>)");
  std::string log;
  // A triangle with its corners at the top left, top right and bottom left of 40 x 40.
  const Shot shot = ShowPage(dir, kHead, R"html(
<img id="own" src="shape.svg">
<img id="twice" src="shape.svg" width="200" height="100">
<div style="width: 300px; height: 50px; background: url(shape.svg) no-repeat"></div>
<img id="data" src="data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'%20viewBox='0%200%2040%2040'%3E%3Cpath%20d='M0%200%20L40%200%20L0%2040%20Z'%20fill='blue'/%3E%3C/svg%3E">
<img src="shape.picture"><img src="prefixed.svg">
<img src="data:image/svg+xml,%3Csvg:svg%20xmlns:svg='http://www.w3.org/2000/svg'%20width='40'%20height='20'%3E%3Csvg:rect%20width='20'%20height='20'%20fill='red'/%3E%3C/svg:svg%3E">)html",
                             R"js(
  var own = document.getElementById('own'), data = document.getElementById('data');
  tell('own', own.naturalWidth + 'x' + own.naturalHeight + ' ' + own.offsetWidth + 'x' + own.offsetHeight);
  tell('data', data.naturalWidth + 'x' + data.naturalHeight);)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  EXPECT_EQ(Logged(log, "own"), "100x50 100x50");
  EXPECT_EQ(Logged(log, "data"), "40x40");  // the viewBox's size, with no width or height
  ExpectShape(shot, 0, 5, "its own size");
  ExpectShape(shot, 50, 10, "twice its size, drawn sharp");
  ExpectShape(shot, 150, 5, "as a background");
  EXPECT_TRUE(Near(shot, 102, 175, kGreen));  // the background does not repeat
  EXPECT_TRUE(Near(shot, 3, 203, kBlue));
  EXPECT_TRUE(Near(shot, 18, 218, kBlue));  // just inside the long edge (x + y < 40)
  EXPECT_TRUE(Near(shot, 22, 222, kGreen));
  EXPECT_TRUE(Near(shot, 35, 235, kGreen));
  ExpectShape(shot, 240, 5, "known by its start");
  EXPECT_TRUE(Near(shot, 10, 300, kRed)) << "known by its name";
  EXPECT_TRUE(Near(shot, 30, 300, kGreen));
  EXPECT_TRUE(Near(shot, 10, 320, kRed)) << "known by its type";
  EXPECT_TRUE(Near(shot, 30, 320, kGreen));
}

TEST(PageSvg, InlineDrawingsAndScriptMadeOnesAreDrawnAndFollowChanges) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, std::string(R"html(
<svg id="scaled" width="100" height="50" viewBox="0 0 20 10">
<rect x="0" y="0" width="10" height="10" fill="red"/><circle cx="15" cy="5" r="4" style="fill: rgb(0, 0, 255)"/></svg>
<svg id="plain"><g stroke="red" stroke-width="10"><line x1="0" y1="20" x2="100" y2="20"/></g>
<text x="150" y="100" font-size="60" font-family="sans-serif" fill="black">H</text></svg>
<div id="holder"></div><svg id="wide" width="100" viewBox="0 0 20 10"></svg>
<svg id="half" width="50%" height="10"></svg>)html"),
                             R"js(
  var ns = 'http://www.w3.org/2000/svg';
  var svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '200');
  svg.setAttribute('height', '40');
  svg.setAttribute('viewBox', '0 0 100 20');
  var rect = document.createElementNS(ns, 'rect');
  rect.setAttribute('width', '10');
  rect.setAttribute('height', '20');
  rect.setAttribute('fill', 'red');
  svg.appendChild(rect);
  document.getElementById('holder').appendChild(svg);
  tell('made', svg.offsetWidth + 'x' + svg.offsetHeight + ' ' + rect.namespaceURI);
  var sizes = [];
  for (var ids = ['plain', 'wide', 'half'], i = 0; i < ids.length; i++) {
    var e = document.getElementById(ids[i]);
    sizes.push(e.offsetWidth + 'x' + e.offsetHeight);
  }
  tell('sizes', sizes.join(' ') + ' ' + document.body.clientWidth);
  // A box in the element's own units, whatever the drawing's scale; a copy of an SVG element
  // is SVG's, in the tree or not.
  var copy = rect.cloneNode(false), box = rect.getBBox();
  tell('bbox', [box.x, box.y, box.width, box.height].join(' ') + ' ' + typeof copy.getBBox);
  rect.setAttributeNS(null, 'x', '0');
  tell('ns', rect.getAttributeNS(null, 'x') + ' ' + rect.hasAttributeNS(null, 'y'));
  // Laid out and measured above: the change must still show.
  rect.setAttribute('width', '50');
  rect.setAttribute('fill', 'blue');)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  // 300 x 150 without width and height; a height in the viewBox's proportions; half the page.
  const std::string sizes = Logged(log, "sizes");
  const std::string pageWidth = sizes.substr(sizes.rfind(' ') + 1);
  EXPECT_EQ(sizes, "300x150 100x50 " + std::to_string(std::stoi(pageWidth) / 2) + "x10 " + pageWidth);
  EXPECT_EQ(Logged(log, "made"), "200x40 http://www.w3.org/2000/svg");
  EXPECT_EQ(Logged(log, "bbox"), "0 0 10 20 function");
  EXPECT_EQ(Logged(log, "ns"), "0 false");
  ExpectShape(shot, 0, 5, "inline, its viewBox scaled to its size");
  // The line 10 wide along y = 20 of the drawing below, 100 long; its own units are pixels.
  EXPECT_TRUE(Near(shot, 50, 50 + 17, kRed));
  EXPECT_TRUE(Near(shot, 50, 50 + 23, kRed));
  EXPECT_TRUE(Near(shot, 50, 50 + 27, kGreen));
  EXPECT_TRUE(Near(shot, 103, 50 + 20, kGreen));
  // The letter's left stem, from its baseline at y = 100 up about 0.7 of 60 pixels.
  bool stem = false;
  for (int x = 150; x < 165 && !stem; ++x) stem = Near(shot, x, 50 + 80, {0, 0, 0}, 40);
  EXPECT_TRUE(stem) << "the text's stem";
  EXPECT_TRUE(Near(shot, 150, 50 + 105, kGreen));  // below the baseline
  // Made by script, 2 pixels a unit: the rectangle as it was changed, 50 x 20 units.
  EXPECT_TRUE(Near(shot, 2, 200 + 2, kBlue));
  EXPECT_TRUE(Near(shot, 98, 200 + 38, kBlue));
  EXPECT_TRUE(Near(shot, 102, 200 + 20, kGreen));
  EXPECT_TRUE(Near(shot, 2, 200 + 42, kGreen));
}

// Transforms made by script (createSVGTransform) and put in an element's list of transforms, as
// chart libraries place and turn their labels: the element's transform attribute says them in
// order and the drawing shows them. The red bar, 20 x 10 at the origin, turned a quarter
// (x, y) -> (-y, x) then moved by (100, 20), covers x 90..100 and y 20..40; the blue one had
// its own move taken away with the list's clear and stays where its x puts it, 40..60 by 0..10.
TEST(PageSvg, TransformsMadeByScriptMoveAndTurnWhatIsDrawn) {
  vyr::testing::Scratch dir;
  std::string log;
  const Shot shot = ShowPage(dir, kHead, R"html(
<svg id="drawing" width="200" height="100"><rect id="red" width="20" height="10" fill="red"/>
<rect id="blue" x="40" width="20" height="10" fill="blue" transform="translate(150 50)"/></svg>)html",
                             R"js(
  var svg = document.getElementById('drawing'), red = document.getElementById('red');
  var move = svg.createSVGTransform(), turn = svg.createSVGTransform();
  var fresh = move.type + ' ' + move.angle;
  move.setTranslate(100, 20);
  turn.setRotate(90, 0, 0);
  red.transform.baseVal.appendItem(move);
  red.transform.baseVal.appendItem(turn);
  tell('red', red.getAttribute('transform') + '|' + red.transform.baseVal.numberOfItems + ' ' + fresh + ' ' +
       move.type + ' ' + turn.type + ' ' + turn.angle);
  var blue = document.getElementById('blue');
  blue.transform.baseVal.clear();
  tell('blue', blue.getAttribute('transform') + ' ' + blue.transform.baseVal.numberOfItems);
  var refused = [];
  try { red.transform.baseVal.appendItem({}); refused.push('kept'); } catch (e) { refused.push('object'); }
  try { turn.setRotate(NaN, 0, 0); refused.push('kept'); } catch (e) { refused.push('NaN'); }
  tell('refused', refused.join() + ' ' + red.getAttribute('transform'));)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  EXPECT_EQ(Logged(log, "red"), "translate(100 20) rotate(90 0 0)") << log;
  EXPECT_NE(log.find("red=translate(100 20) rotate(90 0 0)|2 1 0 2 4 90|"), std::string::npos) << log;
  EXPECT_EQ(Logged(log, "blue"), "null 0") << log;
  EXPECT_EQ(Logged(log, "refused"), "object,NaN translate(100 20) rotate(90 0 0)") << log;
  EXPECT_TRUE(Near(shot, 92, 22, kRed));
  EXPECT_TRUE(Near(shot, 98, 38, kRed));
  EXPECT_TRUE(Near(shot, 102, 30, kGreen));  // right of the turned bar
  EXPECT_TRUE(Near(shot, 95, 42, kGreen));   // below it
  EXPECT_TRUE(Near(shot, 15, 5, kGreen));    // not where it was drawn before its transforms
  EXPECT_TRUE(Near(shot, 42, 2, kBlue));
  EXPECT_TRUE(Near(shot, 58, 8, kBlue));
  EXPECT_TRUE(Near(shot, 192, 52, kGreen));  // where its move had put it
}

// The page's sheets style its drawings' elements as they style the rest of the page: by class,
// by id and through the page's elements around the drawing, the more specific rule winning, an
// element's own style over the sheets but not over an important declaration, and a rule for
// print only not at all. Each bar, 20 pixels square every 40 pixels, ends blue only when the
// cascade is followed; without the sheets the first two are black and the third red.
TEST(PageSvg, ThePagesSheetsStyleItsDrawings) {
  vyr::testing::Scratch dir;
  const Shot shot = ShowPage(dir, std::string(kHead) + R"html(<style>
.bg { fill: blue; }
.two { fill: red; }
div.box svg .two { fill: rgb(0, 0, 255); }
.imp { fill: blue !important; }
#drawing .weak { fill: red; }
@media print { .printed { fill: red; } }
</style>)html", R"html(
<div class="box"><svg id="drawing" width="200" height="20">
<rect class="bg" x="0" width="20" height="20"/><rect class="two" x="40" width="20" height="20"/>
<rect class="imp" x="80" width="20" height="20" style="fill: red"/>
<rect class="weak" x="120" width="20" height="20" style="fill: blue"/>
<rect class="printed" x="160" width="20" height="20" fill="blue"/></svg></div>)html",
                             "", 400);
  ASSERT_TRUE(shot.Whole());
  for (int bar = 0; bar < 5; ++bar) {
    SCOPED_TRACE("bar " + std::to_string(bar + 1));
    EXPECT_TRUE(Near(shot, bar * 40 + 10, 10, kBlue));
    EXPECT_TRUE(Near(shot, bar * 40 + 30, 10, kGreen));
  }
}

// The red picture is a PNG made by Python's imaging library.
TEST(PageSvg, DrawingsReachNoFilesAndBrokenOnesShowNothing) {
  vyr::testing::Scratch dir;
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import sys, base64, io\nfrom PIL import Image\nimage = Image.new('RGB', (40, 40), (255, 0, 0))\n"
                     "image.save(sys.argv[1])\nout = io.BytesIO()\nimage.save(out, 'PNG')\n"
                     "open(sys.argv[2], 'w').write(base64.b64encode(out.getvalue()).decode())",
                     dir.File("red.png"), dir.File("red.b64")})
                .status,
            0)
      << "python3-pil makes the picture";
  const std::string data = "data:image/png;base64," + ReadFile(dir.File("red.b64"));
  const std::string file = "file://" + dir.File("red.png");
  auto drawing = [](const std::string& href) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" )"
           R"(height="40"><image width="40" height="40" xlink:href=")" +
           href + R"("/></svg>)";
  };
  vyr::testing::WriteFile(dir.File("data.svg"), drawing(data));
  vyr::testing::WriteFile(dir.File("file.svg"), drawing(file));
  vyr::testing::WriteFile(dir.File("relative.svg"), drawing("red.png"));
  // Other ways a drawing may name a file: an element of another drawing, a style sheet, an
  // included text.
  vyr::testing::WriteFile(dir.File("red.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">
<rect id="r" width="40" height="40" fill="red"/></svg>)");
  vyr::testing::WriteFile(dir.File("red.css"), "rect { fill: red; }");
  vyr::testing::WriteFile(dir.File("others.svg"),
                          std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                                      R"(xmlns:xi="http://www.w3.org/2001/XInclude" width="40" height="40"><style>@import url(")") +
                              "file://" + dir.File("red.css") + R"(");</style><use xlink:href="file://)" +
                              dir.File("red.svg") + R"(#r"/><use xlink:href="red.svg#r"/><rect width="40" height="40" )"
                              R"(fill="none"/><xi:include href="red.svg"/></svg>)");
  vyr::testing::WriteFile(dir.File("entity.svg"),
                          "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY red SYSTEM \"" + file +
                              "\">]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
                              "<rect width=\"40\" height=\"40\" fill=\"red\"/><text>&red;</text></svg>");
  vyr::testing::WriteFile(dir.File("broken.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" "
                                                  "height=\"40\"><rect width=\"40\" height=\"40\" fill=\"red\"");
  vyr::testing::WriteFile(dir.File("vast.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="1e9" height="1e9">
<rect width="1e9" height="1e9" fill="red"/></svg>)");
  std::string log;
  const std::string inlineFile = "<svg width=\"40\" height=\"40\"><image width=\"40\" height=\"40\" xlink:href=\"" +
                                 file + "\"/><image width=\"40\" height=\"40\" href=\"red.png\"/></svg>";
  const Shot shot = ShowPage(dir, kHead,
                             R"html(<img src="data.svg"><img src="file.svg"><img src="relative.svg"><img src="others.svg">
<div style="height: 40px"><img id="entity" src="entity.svg"></div>
<div style="height: 40px"><img id="broken" src="broken.svg"></div>)html" + inlineFile +
                                 R"html(<img src="vast.svg" style="width: 40px; height: 40px"><div id="junk"></div>)html",
                             R"js(
  var ns = 'http://www.w3.org/2000/svg', svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '40');
  svg.setAttribute('height', '40');
  svg.setAttribute('viewBox', 'junk 1');
  var shapes = [['rect', {width: '20', height: '20', fill: 'red'}], ['path', {d: 'M 0 0 L nonsense', fill: 'blue'}],
                ['circle', {r: '-5', fill: 'blue'}], ['rect', {width: 'NaN', height: '1e999', fill: 'blue'}],
                ['polygon', {points: '1,2,3', fill: 'blue'}], ['text', {'font-size': '-3', fill: 'blue'}]];
  for (var i = 0; i < shapes.length; i++) {
    var shape = document.createElementNS(ns, shapes[i][0]);
    for (var name in shapes[i][1]) shape.setAttribute(name, shapes[i][1][name]);
    if (shapes[i][0] == 'text') shape.appendChild(document.createTextNode('\u0001\uFFFF<&>'));
    svg.appendChild(shape);
  }
  document.getElementById('junk').appendChild(svg);
  tell('broken', document.getElementById('broken').naturalWidth);)js",
                             400, &log);
  ASSERT_TRUE(shot.Whole());
  EXPECT_TRUE(Near(shot, 20, 20, kRed)) << "the picture as data: is shown";
  EXPECT_TRUE(Near(shot, 20, 60, kGreen)) << "by a file address";
  EXPECT_TRUE(Near(shot, 20, 100, kGreen)) << "by an address beside the drawing";
  EXPECT_TRUE(Near(shot, 20, 140, kGreen)) << "as another drawing's element, a style sheet or an included text";
  EXPECT_TRUE(Near(shot, 20, 180, kGreen)) << "with an entity";
  EXPECT_TRUE(Near(shot, 20, 220, kGreen)) << "broken";
  EXPECT_EQ(Logged(log, "broken"), "0");
  EXPECT_TRUE(Near(shot, 20, 260, kGreen)) << "inline, by file and beside";
  EXPECT_TRUE(Near(shot, 20, 300, kRed)) << "a vast drawing, shown small";
  // Values no drawing can use are left out, the rest drawn: the square, 20 x 20 at the top left.
  EXPECT_TRUE(Near(shot, 10, 320 + 10, kRed)) << "with values no drawing can use";
  EXPECT_TRUE(Near(shot, 30, 320 + 10, kGreen));
  EXPECT_TRUE(Near(shot, 10, 320 + 30, kGreen));
}

}  // namespace
