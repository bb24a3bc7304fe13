// Element geometry of behaviors: the flags that place a native window over an element, and the
// element's client rectangle in view coordinates with its scrolled ancestors taken off.
#include <gtest/gtest.h>

#include "platform/html/document/dom.h"
#include "platform/unknown.h"
#include "ui/behavior/element_geometry.h"

namespace vyr::ui {
namespace {

TEST(ElementGeometry, PlacementFlagsSayWhatChanged) {
  const RECT at{10, 20, 110, 70};  // 100 x 50
  struct Case { int32_t x, y, w, h; UINT flags; };
  const Case cases[] = {
      {10, 20, 100, 50, 0},       // already there: left alone
      {11, 20, 100, 50, 0x605},   // moved only: the size is kept
      {10, 20, 101, 50, 0x606},   // sized only: the position is kept
      {0, 0, 10, 10, 0x604},      // both
      {10, 21, 100, 49, 0x604},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlacementFlags(at, c.x, c.y, c.w, c.h), c.flags) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST(ElementGeometry, ClientRectInViewCoordinatesLessScrolling) {
  auto doc = platform::html::Document::Parse(
      "<body style='margin:0'><div id='box' style='position:absolute;left:30px;top:20px;width:100px;height:60px;"
      "border:2px solid black'></div><div style='height:300px'></div><div id='low' style='height:10px'></div>"
      "<div style='height:2000px'></div>"
      "<div id='hidden' style='display:none'><span id='deep'>x</span></div></body>",
      "vyr:/app/index.html");
  auto object = [&](const char* id) {
    return platform::ComPtr<IDispatchEx>::Adopt(doc->ElementObject(doc->GetElementById(id)));
  };
  ElementClientRect r;
  ASSERT_TRUE(GetElementClientRect(object("box").Get(), &r));
  EXPECT_EQ(r.x, 32);  // left plus the border
  EXPECT_EQ(r.y, 22);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 60);
  ElementClientRect before;
  ASSERT_TRUE(GetElementClientRect(object("low").Get(), &before));
  EXPECT_EQ(before.y, 300);
  // The page scrolls down by 100 pixels: the element is 100 pixels higher in the view.
  doc->ScrollTo(0, 100);
  ElementClientRect after;
  ASSERT_TRUE(GetElementClientRect(object("low").Get(), &after));
  EXPECT_EQ(after.y, 200);
  EXPECT_EQ(after.scrollY, 100);

  EXPECT_FALSE(IsElementVisibleUpChain(object("deep").Get()));
  EXPECT_TRUE(IsElementVisibleUpChain(object("low").Get()));
  EXPECT_FALSE(GetElementClientRect(nullptr, &r));
}

}  // namespace
}  // namespace vyr::ui
