// Badges of element behaviors: the corner radii their mask gives, and the badge painted over a
// filled element at the corner its alignment names, in its colours, following a text changed
// by script.
#include <gtest/gtest.h>

#include <vector>

#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "ui/behavior/badge.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

TEST(Badge, CornerRadiiFromTheMask) {
  struct Case {
    const char* mask;
    int32_t radius;
    std::vector<int32_t> radii;
  } cases[] = {
      {"1111", 19, {19, 19, 19, 19}},
      {"1020", 9, {9, 0, 4, 0}},
      {"12x3", 10, {10, 5, 3, -1}},  // the fourth corner is not reached
      {"4", 9, {2, -1, -1, -1}},
      {"", 9, {-1, -1, -1, -1}},
      {"1234 1", 12, {12, 6, 4, 3}},
  };
  for (const Case& c : cases) {
    int32_t radii[4] = {-1, -1, -1, -1};
    BadgeCornerRadii(c.mask, c.radius, radii);
    EXPECT_EQ(std::vector<int32_t>(radii, radii + 4), c.radii) << c.mask;
  }
}

TEST(Badge, PaintedAtItsCornerInItsColours) {
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = Document::Parse(
      "<body style='margin:0;background:#FFFFFF'><div id='box' style='position:absolute;left:0;top:0;width:80px;"
      "height:40px;-vyr-color:#FF0000;behavior:url(#default#VYRBkColor)' BadgeText='7' BadgeBackColor='#0000FF'"
      " BadgeRoundedCornersMask='0000'></div></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  ElementBehavior* box = factory->LastCreated();
  doc->RunScripts();
  doc->DocumentReady();
  doc->SetViewSize(200, 100);
  auto at = [&](int x, int y) {
    std::vector<uint32_t> pixels(200 * 100, 0);
    doc->Render(pixels.data(), 200, 100, 200 * 4);
    return pixels[static_cast<size_t>(y) * 200 + x];
  };
  // The defaults: size 12, radius 19, outline white and none wide, text light grey.
  EXPECT_EQ(at(79, 0), 0xFF0000FFu);
  EXPECT_EQ(at(0, 39), 0xFFFF0000u);
  EXPECT_EQ(box->Badge().size, 12);
  EXPECT_EQ(box->Badge().radius, 19);
  EXPECT_EQ(box->Badge().foreColor, 0xFFE0E0E0u);
  const RECT r = BadgeRect(box->Badge(), 80, 40);
  EXPECT_EQ(r.right, 80);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.bottom - r.top, 18);

  test::Eval(doc.get(), u"var b = document.getElementById('box'); b.setAttribute('BadgeAlignment', 'bottom left')");
  EXPECT_EQ(at(0, 39), 0xFF0000FFu);
  EXPECT_EQ(at(79, 0), 0xFFFF0000u);
  test::Eval(doc.get(), u"b.setAttribute('BadgeText', '')");
  EXPECT_EQ(at(0, 39), 0xFFFF0000u);
  doc.reset();
  factory->Release();
}

}  // namespace
}  // namespace vyr::ui
