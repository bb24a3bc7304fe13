/*
 * Exercises the tree view control through its messages: insertion order, walking, item heights,
 * scrolling, expansion, selection and keyboard use. The fixture creates one tree for each test and
 * wraps the insert, walk and rectangle messages; it also remembers each inserted handle's text, so
 * walks can be compared by name. Notifications arrive as text lines from Log().Take(), which
 * empties the log, so tests discard setup traffic before the step they check. In those lines the
 * second number is the item's param, or -1 where the notification carries no item param.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/user/input.h"
#include "tests/platform/user/controls/parent_log.h"

namespace {

using namespace test_controls;
using Lines = std::vector<std::string>;

// Owns the parent and one 200 by 100 tree. The tree goes away with its parent, so TearDown
// destroys just that one window.
class TreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = MakeParent();
    tree = MakeChild(parent, WC_TREEVIEWA, TVS_HASBUTTONS | TVS_LINESATROOT, 80, 0, 0, 200, 100);
  }
  void TearDown() override { DestroyWindow(parent); }
  HTREEITEM Add(HTREEITEM under, const char* text, LPARAM param, HTREEITEM after = TVI_LAST, int integral = 0,
                int children = 0) {
    TVINSERTSTRUCTA in{};
    in.hParent = under;
    in.hInsertAfter = after;
    // Height and child count are announced in the mask only when they are non-zero; otherwise the
    // tree uses its own defaults for them.
    in.itemex.mask = TVIF_TEXT | TVIF_PARAM | (integral ? TVIF_INTEGRAL : 0u) | (children ? TVIF_CHILDREN : 0u);
    in.itemex.pszText = const_cast<char*>(text);
    in.itemex.lParam = param;
    in.itemex.iIntegral = integral;
    in.itemex.cChildren = children;
    auto h = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
    names[h] = text;
    return h;
  }
  HTREEITEM Next(UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  }
  // Reads the fixture's own map rather than the tree, so it still names an item after deletion. A
  // null handle becomes "-", which lets the walk tables express "no such item".
  std::string Name(HTREEITEM h) { return h == nullptr ? "-" : names[h]; }
  HTREEITEM Caret() { return Next(TVGN_CARET, nullptr); }
  // TVM_GETITEMRECT expects the item handle in the first bytes of the very RECT it fills, so the
  // handle is written there first and overwritten by the answer. The result is false when the item
  // is not displayed, for example under a collapsed parent.
  bool Rect(HTREEITEM h, RECT* r, bool text = false) {
    *reinterpret_cast<HTREEITEM*>(r) = h;
    return SendMessageA(tree, TVM_GETITEMRECT, text, reinterpret_cast<LPARAM>(r)) != 0;
  }
  HWND parent = nullptr;
  HWND tree = nullptr;
  std::map<HTREEITEM, std::string> names;
};

TEST_F(TreeFixture, InsertOrderAndWalking) {
  // The top level grows as b; a b; a b d; a b c d; a b b2 c d. TVI_SORT puts "c" in its
  // alphabetical place, and passing b's handle puts "b2" right behind b.
  HTREEITEM b = Add(TVI_ROOT, "b", 2);
  HTREEITEM a = Add(nullptr, "a", 1, TVI_FIRST);
  HTREEITEM d = Add(TVI_ROOT, "d", 4);
  Add(TVI_ROOT, "c", 3, TVI_SORT);
  Add(TVI_ROOT, "b2", 5, b);  // after b
  HTREEITEM child = Add(b, "b.1", 6);
  Add(b, "b.0", 7, TVI_FIRST);

  std::vector<std::string> top;
  for (HTREEITEM h = Next(TVGN_ROOT, nullptr); h != nullptr; h = Next(TVGN_NEXT, h)) top.push_back(Name(h));
  EXPECT_EQ(top, (std::vector<std::string>{"a", "b", "b2", "c", "d"}));
  EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 7);

  // TVGN_NEXTVISIBLE from b skips its children and reaches b2, and starting from the hidden child
  // gives nothing. TVGN_CHILD with a null handle yields the first top-level item.
  struct Walk {
    UINT code;
    HTREEITEM from;
    const char* want;
  } walks[] = {
      {TVGN_CHILD, b, "b.0"},          {TVGN_PARENT, child, "b"},      {TVGN_PARENT, a, "-"},
      {TVGN_PREVIOUS, a, "-"},         {TVGN_NEXTVISIBLE, b, "b2"},    // b is collapsed
      {TVGN_NEXTVISIBLE, child, "-"},  {TVGN_FIRSTVISIBLE, nullptr, "a"}, {TVGN_LASTVISIBLE, nullptr, "d"},
      {TVGN_CHILD, nullptr, "a"},
  };
  for (const Walk& w : walks) EXPECT_EQ(Name(Next(w.code, w.from)), w.want) << w.code;

  // A deleted item's handle names nothing; its children go first.
  Log().Take();
  EXPECT_TRUE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b)));
  // The params show the order: b.1 (6), then b.0 (7), then b itself (2), so children are reported
  // from last to first.
  EXPECT_EQ(Log().Take(), (Lines{"notify -409 6", "notify -409 7", "notify -409 2"}));
  EXPECT_EQ(Next(TVGN_NEXT, b), nullptr);
  EXPECT_FALSE(SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b)));
  TVITEMEXA item{};
  item.mask = TVIF_PARAM;
  item.hItem = child;
  EXPECT_FALSE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  item.hItem = d;
  ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.lParam, 4);
}

TEST_F(TreeFixture, IntegralHeightsGiveEachItemItsOwnHeight) {
  // With a base height of 1 pixel, an item's integral value is its height in pixels. That is what
  // makes the heights 1, 24, 30 and 20 below add up directly.
  SendMessageA(tree, TVM_SETITEMHEIGHT, 1, 0);
  EXPECT_EQ(SendMessageA(tree, TVM_GETITEMHEIGHT, 0, 0), 1);
  HTREEITEM root = Add(TVI_ROOT, "", 1, TVI_FIRST, 1);
  HTREEITEM dummy = Add(TVI_ROOT, "", 2, TVI_LAST, 20);
  HTREEITEM one = Add(root, "one", 3, TVI_LAST, 24);
  HTREEITEM two = Add(root, "two", 4, TVI_LAST, 30);
  RECT r{};
  EXPECT_FALSE(Rect(one, &r)) << "under a collapsed item";
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
  // Each top is the sum of the heights above it: 0, 1, 1 + 24 = 25, and 25 + 30 = 55. Expanding
  // the root puts its children between it and the spacer.
  struct Line {
    HTREEITEM item;
    LONG top, bottom;
  } lines[] = {{root, 0, 1}, {one, 1, 25}, {two, 25, 55}, {dummy, 55, 75}};
  for (const Line& l : lines) {
    ASSERT_TRUE(Rect(l.item, &r));
    EXPECT_EQ(r.top, l.top);
    EXPECT_EQ(r.bottom, l.bottom);
    EXPECT_EQ(r.right, 200);
  }
  TVHITTESTINFO hit{};
  // y = 30 falls in "two" (25 to 55), and x = 150 is to the right of its short label.
  hit.pt = POINT{150, 30};
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), two);
  EXPECT_EQ(hit.flags, TVHT_ONITEMRIGHT);
  hit.pt = POINT{2 * kTreeIndentDefault + 3, 30};
  SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  EXPECT_EQ(hit.flags, TVHT_ONITEMLABEL) << "a depth-1 line starts two indents in";
  hit.pt = POINT{10, 120};
  EXPECT_EQ(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0);
  EXPECT_EQ(hit.flags, TVHT_BELOW);

  // Scrolling moves the first line by whole items; the last one stays in view.
  SetWindowPos(tree, nullptr, 0, 0, 200, 60, SWP_NOMOVE | SWP_NOZORDER);
  SendMessageA(tree, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, nullptr), one);
  ASSERT_TRUE(Rect(root, &r));
  EXPECT_EQ(r.top, -1);
  // In a 60 pixel area, "two" and the spacer need 30 + 20 = 50 and fit, while starting at "one"
  // would need 74. So "two" is the furthest first line, and a further line down changes nothing.
  SendMessageA(tree, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, nullptr), two) << "two and the spacer fill the area";
  SendMessageA(tree, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Next(TVGN_FIRSTVISIBLE, nullptr), two);
}

TEST_F(TreeFixture, ExpandAndSelectNotifyInOrder) {
  HTREEITEM a = Add(TVI_ROOT, "a", 1);
  HTREEITEM a1 = Add(a, "a1", 11);
  Add(TVI_ROOT, "b", 2);
  Log().Take();

  EXPECT_TRUE(SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(Log().Take(), (Lines{"notify -405 1", "notify -406 1"}));
  EXPECT_FALSE(SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a))) << "already expanded";
  SendMessageA(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(a));
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  EXPECT_TRUE(Log().Take().empty()) << "a message notifies only before the first expansion";
  // TVIS_EXPANDEDONCE survives the collapse, and it goes with the silence of the later expand
  // message.
  EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED | TVIS_EXPANDEDONCE),
            TVIS_EXPANDED | TVIS_EXPANDEDONCE);

  EXPECT_TRUE(SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a1)));
  EXPECT_EQ(Log().Take(), (Lines{"notify -401 11", "notify -402 11"}));
  // A non-zero answer to the changing notification makes the selection fail and leaves the caret
  // on a1. The answers are cleared afterwards so that the key steps are not refused too.
  Log().notifyAnswers[TVN_SELCHANGINGA] = 1;
  EXPECT_FALSE(SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(Caret(), a1);
  Log().notifyAnswers.clear();
  Log().Take();

  // The user collapsing the caret's parent moves the caret to it.
  SendMessageA(tree, WM_KEYDOWN, VK_LEFT, 0);  // a1 has no children: to the parent
  EXPECT_EQ(Caret(), a);
  SendMessageA(tree, WM_KEYDOWN, VK_LEFT, 0);  // a is expanded: collapse
  // The user's collapse notifies with -405 and -406 although the item was expanded before, unlike
  // the silent messages above. Every key press is reported first, as -412.
  EXPECT_EQ(Log().Take(),
            (Lines{"notify -412 -1", "notify -401 1", "notify -402 1", "notify -412 -1", "notify -405 1", "notify -406 1"}));

  // A click tells NM_CLICK before it selects; a click on the button toggles.
  RECT r{};
  ASSERT_TRUE(Rect(a, &r));
  // An x just short of one indent hits the button of a top-level item. Item a was collapsed by the
  // key, so this press expands it again.
  SendMessageA(tree, WM_LBUTTONDOWN, MK_LBUTTON, At(kTreeIndentDefault - 5, r.top + 2));
  EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
  Log().Take();
  HTREEITEM b = Next(TVGN_NEXT, a);
  ASSERT_TRUE(Rect(b, &r));
  SendMessageA(tree, WM_LBUTTONDOWN, MK_LBUTTON, At(kTreeIndentDefault + 3, r.top + 2));
  SendMessageA(tree, WM_LBUTTONUP, 0, At(kTreeIndentDefault + 3, r.top + 2));
  EXPECT_EQ(Log().Take(), (Lines{"notify -2 -1", "notify -401 2", "notify -402 2"}));

  // Refused expansion.
  Log().notifyAnswers[TVN_ITEMEXPANDINGA] = 1;
  // The caret is on b here, which has neither children nor a parent to go to. Once a is selected,
  // the same key tries to collapse it; collapsing asks through the same notification as expanding,
  // so the refusal keeps a open.
  SendMessageA(tree, WM_KEYDOWN, VK_LEFT, 0);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a));
  SendMessageA(tree, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(a), TVIS_EXPANDED), TVIS_EXPANDED);
}

TEST_F(TreeFixture, KeysWalkTheVisibleItems) {
  HTREEITEM a = Add(TVI_ROOT, "a", 1);
  HTREEITEM a1 = Add(a, "a1", 11);
  HTREEITEM a2 = Add(a, "a2", 12);
  HTREEITEM b = Add(TVI_ROOT, "b", 2);
  HTREEITEM c = Add(TVI_ROOT, "c", 3, TVI_LAST, 0, I_CHILDRENCALLBACK);
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  // The rows share one caret, so each starts where the last ended. VK_LEFT on a2 goes to its
  // parent a without collapsing it, which is why the next VK_RIGHT finds a expanded and enters a1.
  // All five lines fit in the tree, so a page in either direction reaches the end of the list.
  struct Key {
    WPARAM key;
    HTREEITEM caret;
  } keys[] = {
      {VK_DOWN, a},  // no caret: the first item
      {VK_DOWN, a1}, {VK_DOWN, a2}, {VK_DOWN, b}, {VK_DOWN, c}, {VK_DOWN, c},  // stops at the end
      {VK_HOME, a},  {VK_END, c},   {VK_UP, b},   {VK_UP, a2},  {VK_LEFT, a},
      {VK_RIGHT, a1},  // expanded already: to the first child
      {VK_RIGHT, a1},  // nothing to expand
      {VK_NEXT, c},    {VK_PRIOR, a},
  };
  for (const Key& k : keys) {
    SendMessageA(tree, WM_KEYDOWN, k.key, 0);
    EXPECT_EQ(Name(Caret()), Name(k.caret)) << k.key;
  }
  // An item whose children come by callback asks when it would expand.
  Log().Take();
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(c));
  Log().Take();
  SendMessageA(tree, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(Log().Take(), (Lines{"notify -412 -1", "notify -403 -1"})) << "answered with no children: nothing expands";
}

}  // namespace
