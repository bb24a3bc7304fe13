// Tree line parts at each depth and the part a point hits, depths through unindented items,
// quoted sub-item texts, navigation flags and the small rectangle placements.
#include <gtest/gtest.h>

#include "ui/controls/list_tree_helpers.h"

namespace vyr::ui {
namespace {

// Calls the list and tree helpers with plain rectangles, strings and flag words, so no window is
// needed. The part rectangles computed for a tree line are handed on to the hit test, which
// answers 0 for the button, 1 for the image, 2 for the text and -1 for nothing. The other tests
// check one result at a time.
TEST(TreeItemParts, ButtonImageAndTextFollowTheDepth) {
  const RECT line{5, 30, 300, 48};
  // Each level and each part takes 20 pixels from the line's left edge of 5: button 45 to 65,
  // image 65 to 85, then a 2-pixel gap and the text from 87.
  TreeItemParts p = TreeItemPartRects(line, 2, true, true, false);
  EXPECT_EQ(p.button.left, 5 + 40);
  EXPECT_EQ(p.button.right, 5 + 60);
  EXPECT_EQ(p.image.left, 5 + 60);
  EXPECT_EQ(p.image.right, 5 + 80);
  EXPECT_EQ(p.text.left, 5 + 82);
  EXPECT_EQ(p.text.right, 300);
  struct Case {
    int x;
    int part;
  } cases[] = {{44, -1}, {45, 0}, {64, 0}, {65, 1}, {84, 1}, {85, -1}, {87, 2}, {299, 2}, {300, -1}};
  for (const Case& c : cases) {
    RECT hit{};
    EXPECT_EQ(TreeItemPartAt(p, POINT{c.x, 35}, &hit), c.part) << c.x;
  }
  // Without button or image the text starts after the gap; a dummy line has nothing to hit.
  p = TreeItemPartRects(line, 0, false, false, false);
  EXPECT_EQ(p.text.left, 7);
  EXPECT_EQ(TreeItemPartAt(p, POINT{6, 35}, nullptr), -1);
  // Without a button no room is kept for one, so the text starts at 5 + 20 + 2 = 27.
  p = TreeItemPartRects(line, 0, false, true, false);
  EXPECT_EQ(p.text.left, 27);
  p = TreeItemPartRects(line, 1, true, true, true);
  EXPECT_EQ(TreeItemPartAt(p, POINT{30, 35}, nullptr), -1);
  EXPECT_EQ(TreeItemPartAt(p, POINT{200, 35}, nullptr), -1);
}

TEST(TreeItemParts, DepthCountsIndentedItemsBelowTheRootsChildren) {
  // The first entry is the item itself, followed by its ancestors. The depth is the number of true
  // entries less one, but not below zero.
  EXPECT_EQ(TreeItemDepth({true}), 0);                 // directly under the root
  EXPECT_EQ(TreeItemDepth({true, true}), 1);
  EXPECT_EQ(TreeItemDepth({true, true, true}), 2);
  EXPECT_EQ(TreeItemDepth({false, true, true}), 1);    // drawn at its parent's depth
  EXPECT_EQ(TreeItemDepth({}), 0);
}

TEST(ListItems, SubItemTextsKeepQuotedCommas) {
  struct Case {
    const char* list;
    std::vector<std::string> want;
  } cases[] = {
      {" one , \"two, too\" ,three ", {"one", "two, too", "three"}},
      {"a", {"a"}},
      {"", {""}},
      {"\tx\t,,\"\"", {"x", "", ""}},
      {"\"unclosed, still one", {"unclosed, still one"}},
  };
  // Empty fields keep their place, so later texts stay in their own columns, and an empty list
  // still gives one empty text.
  for (const Case& c : cases) EXPECT_EQ(SplitSubItemTexts(c.list), c.want) << c.list;
}

TEST(ListItems, NavigationFlagsMapBitByBit) {
  EXPECT_EQ(ListViewNavigationFlags(0x180), LVNI_FOCUSED | LVNI_SELECTED);
  EXPECT_EQ(ListViewNavigationFlags(0x1), LVNI_ALL);
  EXPECT_EQ(ListViewNavigationFlags(0x1E), LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT);
  // 0x1000 has no counterpart and adds nothing to the result.
  EXPECT_EQ(ListViewNavigationFlags(0x60 | 0x1000), LVNI_CUT | LVNI_DROPHILITED);
}

TEST(Placement, RectanglesAlignAndCentre) {
  RECT inner{0, 0, 10, 6};
  AlignRectRightCenterV(RECT{100, 20, 200, 41}, &inner);
  EXPECT_EQ(inner.left, 190);
  EXPECT_EQ(inner.right, 200);
  EXPECT_EQ(inner.top, 27);  // 20 + (21 - 6) / 2
  EXPECT_EQ(inner.bottom, 33);
  RECT box{0, 0, 16, 16};
  // The size is kept and halves round down: the top is 10 + (21 - 16) / 2 = 12.
  CenterRectInRect(&box, RECT{10, 10, 50, 31});
  EXPECT_EQ(box.left, 22);
  EXPECT_EQ(box.top, 12);
  EXPECT_TRUE(IsXYWHRectEmpty(5, 5, 0, 10));
  EXPECT_TRUE(IsXYWHRectEmpty(5, 5, 10, -1));
  EXPECT_FALSE(IsXYWHRectEmpty(5, 5, 1, 1));
  std::string states;
  AppendWordWithSpace(states, "bold");
  AppendWordWithSpace(states, "expanded");
  EXPECT_EQ(states, "bold expanded");
  states += ' ';
  EXPECT_EQ(AppendWordWithSpace(states, "selected"), "bold expanded selected");
}

}  // namespace
}  // namespace vyr::ui
