// CSS transforms: the transform lists and origins a page writes (and the ones browsers leave
// out), and a page's transformed boxes drawn, cut and hit where their transforms put them.
// Every figure is the matrix's product worked out by hand.
#include "platform/html/layout/transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/layout/page_layout.h"
#include "tests/platform/html/layout/marked_page.h"

namespace {

using platform::html::layout::ElementBox;
using platform::html::layout::PageLayout;
using platform::html::layout::ParseTransform;
using platform::html::layout::ParseTransformOrigin;
using platform::html::layout::Rect;
using platform::html::layout::Transform;
using platform::html::layout::TransformLength;

// Where the points (10, 0) and (0, 10) of a 100 x 50 box at 0,0 land, its origin at its top left
// so that the figures are the functions' own; 1em is 20 pixels.
struct ListCase {
  const char* text;
  // What ParseTransform must answer for the text. Where it is false the four figures are fillers
  // that no check reads.
  bool valid;
  // (x1, y1) is where (10, 0) lands and (x2, y2) where (0, 10) does. For matrix(1, 2, 3, 4, 5, 6)
  // the first gives 1*10 + 5 = 15 and 2*10 + 6 = 26, the second 3*10 + 5 = 35 and 4*10 + 6 = 46.
  double x1, y1, x2, y2;
};

TEST(Transforms, ListsMoveThePointsAsTheirFunctionsSay) {
  // Order shows in the figures: with translate(10px, 0) scale(2) the point at 10 goes to 20 and
  // then 30, while scale(2) translate(10px, 0) takes it to 20 and then 40. rotateY(60deg) halves
  // 10 to 5, as cos 60 is 0.5, and the perspective before it must leave that 5 as it is.
  const ListCase cases[] = {
      {"translate(5px, 7px)", true, 15, 7, 5, 17},
      {"translate(10%, 50%)", true, 20, 25, 10, 35},  // of the box's own 100 x 50
      {"translate(-50%)", true, -40, 0, -50, 10},
      {"translateX(1em) translateY(-2px)", true, 30, -2, 20, 8},
      {"rotate(90deg)", true, 0, 10, -10, 0},  // clockwise on the screen
      {"rotate(-0.25turn)", true, 0, -10, 10, 0},
      {"rotate(3.14159265358979rad)", true, -10, 0, 0, -10},
      {"rotate(200grad)", true, -10, 0, 0, -10},
      {"scale(2)", true, 20, 0, 0, 20},
      {"scale(2, 3)", true, 20, 0, 0, 30},
      {"scaleX(-1)", true, -10, 0, 0, 10},
      {"scaleY(0.5)", true, 10, 0, 0, 5},
      {"skewX(45deg)", true, 10, 0, 10, 10},
      {"skewY(45deg)", true, 10, 10, 0, 10},
      {"matrix(1, 2, 3, 4, 5, 6)", true, 15, 26, 35, 46},
      // The last function written applies first: scaled, then moved.
      {"translate(10px, 0) scale(2)", true, 30, 0, 10, 20},
      {"scale(2) translate(10px, 0)", true, 40, 0, 20, 20},
      {"ROTATE(90DEG)", true, 0, 10, -10, 0},
      {"translate3d(1px, 2px, 3px) translateZ(0)", true, 11, 2, 1, 12},
      {"matrix3d(1,0,0,0, 0,1,0,0, 0,0,1,0, 4,5,0,1)", true, 14, 5, 4, 15},
      // Turned about the flat axes, seen straight on: narrowed (flattened) by the cosine.
      {"perspective(500px) rotateY(60deg)", true, 5, 0, 0, 10},
      {"rotateX(180deg)", true, 10, 0, 0, -10},
      {"none", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {"rotate(90)", false, 0, 0, 0, 0},  // an angle needs its unit
      {"translate(5)", false, 0, 0, 0, 0},
      {"translate(5px", false, 0, 0, 0, 0},
      {"translate(5px) bogus(1)", false, 0, 0, 0, 0},
      {"scale()", false, 0, 0, 0, 0},
      {"scale(1, 2, 3)", false, 0, 0, 0, 0},
      {"matrix(1, 2, 3)", false, 0, 0, 0, 0},
      {"translate(nan, 0)", false, 0, 0, 0, 0},
      {"scale(inf)", false, 0, 0, 0, 0},
      {"scale(0x10)", false, 0, 0, 0, 0},
      {"translate(calc(1px + 2px))", false, 0, 0, 0, 0},
      {"rotate(90deg),", false, 0, 0, 0, 0},
  };
  for (const ListCase& c : cases) {
    Transform t;
    // Set before the matrix is built, since the origin shifts every turn and scale. About the
    // box's centre (50, 25), rotate(90deg) would take (10, 0) to (75, -15) instead of the table's
    // (0, 10).
    t.originX = t.originY = TransformLength{0, 0};
    // The 20 is the size of 1em, so translateX(1em) takes 10 to 30. A wrong verdict ends the test
    // here, before steps that may not belong to the text are used.
    ASSERT_EQ(ParseTransform(c.text, 20, &t.steps), c.valid) << c.text;
    if (!c.valid) continue;
    cairo_matrix_t m;
    // The box is first given here, so percentages of its size are settled now and not in the
    // parse: translate(10%, 50%) becomes 10 and 25 on a 100 x 50 box.
    ASSERT_TRUE(t.About(0, 0, 100, 50, &m)) << c.text;
    double x1 = 10, y1 = 0, x2 = 0, y2 = 10;
    // Cairo overwrites the coordinates it is given, so each point has its own pair of variables.
    cairo_matrix_transform_point(&m, &x1, &y1);
    cairo_matrix_transform_point(&m, &x2, &y2);
    // The tolerance covers rounding: the sine and cosine of a turn in doubles are rarely exact, so
    // a figure of 0 may come out as a tiny fraction.
    EXPECT_NEAR(x1, c.x1, 1e-6) << c.text;
    EXPECT_NEAR(y1, c.y1, 1e-6) << c.text;
    EXPECT_NEAR(x2, c.x2, 1e-6) << c.text;
    EXPECT_NEAR(y2, c.y2, 1e-6) << c.text;
  }
}

// An origin moves the point the transform turns about: turned 180 degrees about it, a box's top
// left lands at twice the origin. A 100 x 50 box at 0,0; 1em is 20 pixels.
TEST(Transforms, OriginsAreThePointsTheBoxTurnsAbout) {
  // Each text is paired with its origin in pixels. A single keyword leaves the other axis at the
  // centre, so "bottom" is 50, 50. "25% 1em" is 25 of the 100 across and 20 down, and the third
  // length in "10px 20px 5px" is accepted without moving the point.
  const std::pair<const char*, std::pair<double, double>> valid[] = {
      {"0 0", {0, 0}},          {"left top", {0, 0}},      {"top left", {0, 0}},
      {"center", {50, 25}},     {"right", {100, 25}},      {"bottom", {50, 50}},
      {"bottom right", {100, 50}}, {"25% 1em", {25, 20}},  {"10px 20px 5px", {10, 20}},
      {"left 10%", {0, 5}},
  };
  for (const auto& [text, at] : valid) {
    Transform t;
    // A half turn about an origin o takes a point p to 2o - p, so the corner 0,0 shows the origin
    // directly: "center" at 50, 25 must send it to 100, 50.
    ASSERT_TRUE(ParseTransform("rotate(180deg)", 20, &t.steps));
    ASSERT_TRUE(ParseTransformOrigin(text, 20, &t.originX, &t.originY)) << text;
    cairo_matrix_t m;
    ASSERT_TRUE(t.About(0, 0, 100, 50, &m));
    double x = 0, y = 0;
    cairo_matrix_transform_point(&m, &x, &y);
    EXPECT_NEAR(x, 2 * at.first, 1e-6) << text;
    EXPECT_NEAR(y, 2 * at.second, 1e-6) << text;
  }
  // Left out: two across or two down, a keyword down before a length, a depth in percent.
  for (const char* text : {"", "left right", "top bottom", "top 10px", "1px 2px 3px 4px", "middle", "10px 20px 5%"}) {
    TransformLength x, y;
    // Only the refusal is checked; what x and y hold after it is left open.
    EXPECT_FALSE(ParseTransformOrigin(text, 20, &x, &y)) << text;
  }
}

// A transform that squeezes the box to a line has nothing to draw.
TEST(Transforms, ASqueezedBoxHasNoMatrix) {
  // The matrix's first four numbers give 1*4 - 2*2 = 0, so it flattens the box without any scale
  // of zero. scale(1e-4) is not exactly flat, its area factor being 1e-8, but it must be refused
  // as well.
  for (const char* text : {"scale(0)", "scaleX(0)", "matrix(1, 2, 2, 4, 0, 0)", "scale(1e-4)"}) {
    Transform t;
    // These lists are well formed and must parse; it is About that refuses them, once the
    // functions are multiplied together.
    ASSERT_TRUE(ParseTransform(text, 16, &t.steps)) << text;
    cairo_matrix_t m;
    EXPECT_FALSE(t.About(0, 0, 10, 10, &m)) << text;
  }
}

std::string Page(const std::string& body) { return vyr::testing::MarkedPage(body); }

// Alpha is in the top byte, then red, green and blue, the layout in which the rendered pixels are
// read back.
constexpr uint32_t kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

struct Probe {
  // A point of the 200 x 200 view, not of the scrolled page; the test adds the scroll where the
  // page's own coordinates are needed.
  int x, y;
  uint32_t colour;
  uint32_t hit;  // the innermost element with an id there (0: none)
};

struct SceneCase {
  const char* name;
  std::string body;
  std::vector<Probe> probes;
  // The numbers written after @ in a body's tags are the ids meant here and in Probe::hit. 0 skips
  // the box check.
  uint32_t id = 0;  // whose drawn box is `drawn`
  // The upright bounds after all transforms, not cut by any ancestor: the 300 x 300 child in the
  // turned cutting box is expected at its full size, though only a strip 20 wide shows.
  Rect drawn;
};

// Pages of 200 x 200 pixels on white.
TEST(Transforms, PagesDrawAndHitTheirBoxesWhereTheTransformsPutThem) {
  // The turned inner box is laid out at 0,40 with size 100 x 20, so its centre is 50,50. The turn
  // makes it 40,0 with size 20 x 100, and the outer move of 50,50 then puts it at 90,50. Probes
  // sit a few pixels inside or outside such edges.
  const SceneCase cases[] = {
      {"a fixed dialog centred on the view, with the page scrolled under it",
       "<div style=\"height:1000px\"></div><div@1 style=\"position:fixed;left:50%;top:50%;width:80px;height:40px;"
       "background:#00f;transform:translate(-50%,-50%)\"><div@2 style=\"width:20px;height:20px;background:#f00\">"
       "</div></div>",
       {{62, 82, kRed, 2}, {78, 98, kRed, 2}, {135, 115, kBlue, 1}, {145, 100, kWhite, 0}, {100, 125, kWhite, 0}},
       1, Rect{60, 80, 80, 40}},
      {"a box turned inside a moved box: the inner turn applies first, about its own centre",
       "<div@1 style=\"position:absolute;left:0;top:0;width:100px;height:100px;transform:translate(50px,50px)\">"
       "<div@2 style=\"margin:40px 0 0 0;width:100px;height:20px;background:#f00;transform:rotate(90deg)\"></div>"
       "</div>",
       {{100, 52, kRed, 2}, {100, 147, kRed, 2}, {60, 100, kWhite, 1}, {140, 100, kWhite, 1}},
       2, Rect{90, 50, 20, 100}},
      {"a turned box cuts its content at its turned edges",
       "<div@1 style=\"position:absolute;left:50px;top:90px;width:100px;height:20px;overflow:hidden;"
       "transform:rotate(90deg)\"><div@2 style=\"width:300px;height:300px;background:#00f\"></div></div>",
       {{100, 55, kBlue, 2}, {100, 145, kBlue, 2}, {60, 100, kWhite, 0}, {120, 100, kWhite, 0}},
       2, Rect{-190, 50, 300, 300}},
      {"a box that cuts what it holds cuts a moved child at its own unmoved edges",
       "<div@1 style=\"position:absolute;left:0;top:0;width:100px;height:100px;overflow:hidden\">"
       "<div@2 style=\"width:100px;height:100px;background:#0f0;transform:translate(50px,50px)\"></div></div>",
       {{95, 95, kGreen, 2}, {55, 55, kGreen, 2}, {45, 45, kWhite, 1}, {105, 105, kWhite, 0}},
       2, Rect{50, 50, 100, 100}},
      {"a positioned box inside a moved box that is not positioned moves with it",
       "<div@1 style=\"width:50px;height:50px;transform:translateX(100px)\"><div@2 style=\"position:absolute;"
       "left:10px;top:10px;width:20px;height:20px;background:#f00\"></div></div>",
       {{115, 15, kRed, 2}, {15, 15, kWhite, 0}},
       2, Rect{110, 10, 20, 20}},
      {"a box with a z-index inside a moved box without one moves with it",
       "<div@1 style=\"position:absolute;left:0;top:0;width:50px;height:50px;transform:translateY(100px)\">"
       "<div@2 style=\"position:absolute;left:0;top:0;width:20px;height:20px;background:#f00;z-index:5\">"
       "</div></div><div@3 style=\"position:absolute;left:0;top:0;width:20px;height:20px;z-index:1\"></div>",
       {{10, 110, kRed, 2}, {10, 10, kWhite, 3}},
       2, Rect{0, 100, 20, 20}},
      {"a see-through moved box is mixed where it is drawn",
       "<div@1 style=\"position:absolute;left:0;top:0;width:40px;height:40px;background:#f00;opacity:.5;"
       "transform:translate(100px,100px)\"></div>",
       {{120, 120, 0xFFFF8080, 1}, {20, 20, kWhite, 0}},
       1, Rect{100, 100, 40, 40}},
      {"a box laid out outside the view and moved into it is drawn there",
       "<div@1 style=\"position:absolute;left:-150px;top:0;width:100px;height:40px;background:#f00;"
       "transform:translateX(150px)\"><div@2 style=\"margin-left:50px;width:50px;height:20px;background:#00f\">"
       "</div></div>",
       {{40, 30, kRed, 1}, {80, 10, kBlue, 2}, {120, 10, kWhite, 0}},
       2, Rect{50, 0, 50, 20}},
      {"a box squeezed to nothing is neither drawn nor met",
       "<div@1 style=\"position:absolute;left:0;top:0;width:40px;height:40px;background:#f00;transform:scale(0)\">"
       "<div@2 style=\"width:40px;height:40px\"></div></div>",
       {{20, 20, kWhite, 0}, {0, 0, kWhite, 0}},
       0, Rect{}},
      {"boxes scaled inside each other past what can be drawn leave the rest of the page drawn",
       [] {
         std::string nested;
         // Twenty scales of 10 multiply to 1e20, far beyond any drawable size.
         for (int i = 0; i < 20; ++i) nested += "<div style=\"transform:scale(10)\">";
         nested += "<div style=\"height:20px;background:#f00\"></div>";
         for (int i = 0; i < 20; ++i) nested += "</div>";
         // This box follows the closed nest as a sibling, so no scale applies to it. It must still
         // be drawn and hit as usual.
         return nested + "<div@2 style=\"position:absolute;left:0;top:0;width:20px;height:20px;background:#00f\">"
                         "</div>";
       }(),
       {{10, 10, kBlue, 2}},
       2, Rect{0, 0, 20, 20}},
      {"an inline element is not transformed",
       "<span@1 style=\"background:#f00;transform:translate(100px,100px)\">MM</span>",
       {{150, 150, kWhite, 0}},
       0, Rect{}},
  };
  for (const SceneCase& c : cases) {
    PageLayout page;
    page.SetViewSize(200, 200);
    page.Load(Page(c.body), "");
    // Scrolling is chosen by this exact text in the body, so a case that changes or reuses that
    // height also changes whether it is scrolled.
    const bool scrolled = c.body.find("height:1000px") != std::string::npos;
    const int scrollY = scrolled ? 300 : 0;
    // Starts as zeros, so a pixel that Render leaves unwritten fails even where white is expected.
    std::vector<uint32_t> px(200 * 200, 0);
    page.Render(px.data(), 200, 200, 200 * 4, 0, scrollY);
    for (const Probe& p : c.probes) {
      const uint32_t got = px[static_cast<size_t>(p.y) * 200 + p.x];
      // Colours within two steps of each channel: a mixed one is rounded.
      for (int shift = 0; shift < 24; shift += 8) {
        // The shifts 0, 8 and 16 compare blue, green and red; alpha is not checked. The casts to
        // int let the difference go below zero.
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((p.colour >> shift) & 0xFF), 2)
            << c.name << " at " << p.x << "," << p.y << ": " << std::hex << got;
      }
      // The point is given both in the page and in the view, because a fixed box stays put while
      // the page scrolls: the probe at 62,82 is asked as 62,382 and 62,82.
      const std::vector<uint32_t> hit = page.ElementsAt(p.x, p.y + scrollY, p.x, p.y);
      // The front of the list is taken as the innermost element, and an empty list counts as 0,
      // the probes' mark for no element.
      EXPECT_EQ(hit.empty() ? 0u : hit.front(), p.hit) << c.name << " at " << p.x << "," << p.y;
    }
    if (c.id != 0) {
      ElementBox box;
      ASSERT_TRUE(page.Box(c.id, &box)) << c.name;
      // Compared without a tolerance, so the bounds must come out exact even after a quarter turn.
      EXPECT_EQ(box.drawn, c.drawn) << c.name;
    }
  }
}

}  // namespace
