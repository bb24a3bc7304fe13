// The container's trees and lists on the native controls: the hidden root and spacer items,
// insertion under the root, the parts of a line at depth 2, searching by custom text, records
// named by ids that go stale, sub-item texts with quoted commas and room for checkboxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/controls.h"
#include "ui/controls/native_list_tree.h"

namespace vyr::ui {
namespace {

// Builds trees and lists on the native controls and compares what the helpers report with what the
// controls answer to messages. SetUp resets the tree first, which gives it the hidden root that
// the inserted items hang under and the spacer after it. Items carry shared records, which the
// helpers find by item or by id until they are released or the tree is reset. Mouse messages are
// passed straight to the event function, whose callback notes the event names and custom texts in
// a local list.
class NativeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "NativeListTreeParent";
    RegisterClassA(&wc);
    parent = CreateWindowExA(0, "NativeListTreeParent", "", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr, nullptr);
    tree = CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, parent, nullptr, nullptr, nullptr);
    list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 300, 200, parent, nullptr,
                           nullptr, nullptr);
    TreeViewResetRoot(tree);
  }
  void TearDown() override { DestroyWindow(parent); }
  // The record's height multiplies the control's item height. With an item height of 1 a line is
  // 20 pixels tall, which the positions in the tests below rely on.
  TreeItemRecordRef Record(const char* custom, int height = 20) {
    auto r = std::make_shared<TreeItemRecord>();
    r->custom = custom;
    r->integralHeight = height;
    return r;
  }
  HTREEITEM Next(UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  }
  // FALSE asks for the whole line and not only the text. The handle travels in the start of the
  // rectangle, which the answer overwrites.
  RECT Line(HTREEITEM item) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  HWND parent = nullptr, tree = nullptr, list = nullptr;
};

TEST_F(NativeTree, ANewTreeHasItsRootAndSpacer) {
  HTREEITEM root = TreeViewGetRootItem(tree);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Next(TVGN_ROOT, nullptr), root);
  HTREEITEM dummy = Next(TVGN_NEXT, root);
  // The spacer's handle is kept as a window property, which is how the tests find it again.
  EXPECT_EQ(dummy, static_cast<HTREEITEM>(GetPropA(tree, "ITEM::DUMMY")));
  EXPECT_EQ(Next(TVGN_NEXT, dummy), nullptr) << "exactly two top-level items";
  EXPECT_EQ(Line(root).bottom - Line(root).top, 1);
  EXPECT_EQ(Line(dummy).bottom - Line(dummy).top, 20);

  // A null parent and TVI_ROOT both stand for the hidden root, so none of these items becomes a
  // third top-level item.
  HTREEITEM a = InsertTreeItem("a", tree, nullptr, TVI_LAST, Record("a"));
  HTREEITEM b = InsertTreeItem("b", tree, TVI_ROOT, TVI_FIRST, Record("b"));
  HTREEITEM c = InsertTreeItem("c", tree, nullptr, TVI_ROOT, Record("c"));  // the script's "root": last
  EXPECT_EQ(Next(TVGN_PARENT, a), root);
  EXPECT_EQ(Next(TVGN_CHILD, root), b);
  EXPECT_EQ(Next(TVGN_NEXT, a), c);
  EXPECT_NE(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(root), TVIS_EXPANDED), 0) << "the root is expanded";
  // The hidden root takes the one pixel row above, so the first visible item starts at 1 and not
  // at 0.
  EXPECT_EQ(Line(b).top, 1);

  // A reset forgets every record.
  TreeItemRecordRef record = TreeViewGetItemRecord(a, tree);
  ASSERT_NE(record, nullptr);
  // The id is read before the reset because the lookup afterwards needs it. The local pointer
  // still keeps the record alive, so the null result shows that the lookup has dropped it, not
  // merely that the object is gone.
  const uint32_t id = record->id;
  TreeViewResetRoot(tree);
  EXPECT_EQ(TreeItemRecordOf(id), nullptr);
  EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 2);
}

TEST_F(NativeTree, PartsOfALineAtDepthTwo) {
  HTREEITEM a = InsertTreeItem("a", tree, nullptr, TVI_LAST, Record("a"));
  HTREEITEM b = InsertTreeItem("b", tree, a, TVI_LAST, Record("b"));
  HTREEITEM c = InsertTreeItem("c", tree, b, TVI_LAST, Record("c"));
  // Both ancestors must be expanded, or c would have no visible line to measure and hit.
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(b));
  EXPECT_EQ(TreeViewGetItemDepth(tree, a), 0);
  EXPECT_EQ(TreeViewGetItemDepth(tree, c), 2);
  const RECT line = Line(c);
  const int y = (line.top + line.bottom) / 2;
  struct Hit {
    int x;
    int part;
    LONG left, right;
  } hits[] = {
      {39, -1, 0, 0}, {40, 0, 40, 60}, {59, 0, 40, 60}, {60, 1, 60, 80}, {79, 1, 60, 80}, {80, -1, 0, 0},
      {82, 2, 82, 200},  // the text after a 2-pixel gap
  };
  for (const Hit& h : hits) {
    RECT part{};
    HTREEITEM item = nullptr;
    // At depth 2 the button starts at 2 * 20 = 40, the image at 60 and the text at 82. Points left
    // of the button or in the gap give -1, yet the item under the point is still reported.
    EXPECT_EQ(TreeViewHitTestItem(tree, POINT{h.x, y}, &item, &part), h.part) << h.x;
    EXPECT_EQ(item, c);
    if (h.part < 0) continue;
    EXPECT_EQ(part.left, h.left) << h.x;
    EXPECT_EQ(part.right, h.right) << h.x;
  }
  // The hidden root, the spacer and an item whose record is gone are nothing.
  const RECT spacer = Line(static_cast<HTREEITEM>(GetPropA(tree, "ITEM::DUMMY")));
  // Row 0 is the hidden root's only pixel row.
  EXPECT_EQ(TreeViewHitTestItem(tree, POINT{100, 0}, nullptr, nullptr), -1);
  EXPECT_EQ(TreeViewHitTestItem(tree, POINT{100, spacer.top + 5}, nullptr, nullptr), -1);
  // Only the record goes; the item stays in the control. x = 90 was on c's text, so the -1 that
  // follows comes from the missing record.
  ReleaseTreeItemRecord(TreeViewGetItemRecord(c, tree)->id);
  EXPECT_EQ(TreeViewHitTestItem(tree, POINT{90, y}, nullptr, nullptr), -1);
  EXPECT_FALSE(TreeItemMayHoldCaret(tree, c));
  EXPECT_TRUE(TreeItemMayHoldCaret(tree, b));
  EXPECT_FALSE(TreeItemMayHoldCaret(tree, TreeViewGetRootItem(tree)));
}

TEST_F(NativeTree, WalkingSearchingAndVisibility) {
  HTREEITEM a = InsertTreeItem("a", tree, nullptr, TVI_LAST, Record("contact.ana"));
  InsertTreeItem("a1", tree, a, TVI_LAST, Record("number.1"));
  HTREEITEM a2 = InsertTreeItem("a2", tree, a, TVI_LAST, Record("number.2"));
  HTREEITEM b = InsertTreeItem("b", tree, nullptr, TVI_LAST, Record("contact.bia"));
  int count = 0;
  TreeViewCountChildren(tree, TreeViewGetRootItem(tree), false, &count);
  EXPECT_EQ(count, 2);
  count = 0;
  TreeViewCountChildren(tree, TreeViewGetRootItem(tree), true, &count);
  EXPECT_EQ(count, 4);
  HTREEITEM root = TreeViewGetRootItem(tree);
  // The first flag makes the search go below the direct children, the second keeps the case. A
  // star matches the rest of the text, and commas separate alternatives of which one has to match.
  EXPECT_EQ(TreeViewFindItemByCustom(tree, root, "contact.b*", false, true), b);
  EXPECT_EQ(TreeViewFindItemByCustom(tree, root, "x,number.2", false, true), nullptr) << "not recursive";
  EXPECT_EQ(TreeViewFindItemByCustom(tree, root, "x,NUMBER.2", true, false), a2);
  EXPECT_EQ(TreeViewFindItemByCustom(tree, root, "NUMBER.2", true, true), nullptr) << "case kept";

  // 100 pixels: the root (1), a, a1, a2 and b (20 each) fit wholly, the spacer does not.
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  RECT client{};
  GetClientRect(tree, &client);
  // The answer is -1 above the client area, 0 inside it and 1 below it. Here a2 covers 41 to 61 of
  // 100 pixels.
  EXPECT_EQ(TreeItemVerticalPosition(a2, tree, client), 0);
  RECT last{};
  EXPECT_EQ(TreeViewGetLastFullyVisibleItem(tree, &last), b);
  // The root's 1 pixel and four lines of 20 end at 81; the spacer would end at 101, one pixel too
  // far.
  EXPECT_EQ(last.bottom, 81);
  int tallest = 0;
  TreeViewMaxChildHeight(tree, root, &tallest);
  EXPECT_EQ(tallest, 20);
  // Doubling the item height doubles each line: the root ends at 2, a at 42, a1 at 82, a2 at 122
  // and b at 162. So b now starts below the 100-pixel client area.
  SendMessageA(tree, TVM_SETITEMHEIGHT, 2, 0);
  EXPECT_EQ(TreeItemVerticalPosition(b, tree, client), 1);
  // a's children end at 122 of 100 pixels now: a2 needs one line down; a collapsed b none.
  EXPECT_TRUE(TreeViewScrollChildrenIntoView(a, tree));
  EXPECT_FALSE(TreeViewScrollChildrenIntoView(b, tree));
  int posted = 0;
  // The scrolling is posted, not done at once, so it is counted in the queue. The messages are
  // removed without being dispatched, which leaves the tree unscrolled for the next step.
  for (MSG msg; PeekMessageA(&msg, tree, WM_VSCROLL, WM_VSCROLL, PM_REMOVE);) posted += msg.wParam == SB_LINEDOWN ? 1 : 0;
  EXPECT_EQ(posted, 1);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, reinterpret_cast<LPARAM>(a2));
  EXPECT_EQ(TreeItemVerticalPosition(a, tree, client), -1);
}

TEST_F(NativeTree, MouseEventsOfAContainerTree) {
  auto group = Record("grupo");
  group->parent = true;
  HTREEITEM p = InsertTreeItem("Grupo", tree, nullptr, TVI_LAST, group);
  auto member = Record("ana");
  member->child = true;
  HTREEITEM c = InsertTreeItem("Ana", tree, p, TVI_LAST, member);
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(p));
  std::vector<std::string> heard;
  // The callback holds references to locals of this test, so it is taken out again before they go
  // out of scope.
  SetTreeItemEvents(TreeItemEvents{
      [&](HWND, const char* event, HTREEITEM item, const std::string& custom, bool withItem) {
        heard.push_back(std::string(event) + (withItem ? " " + custom : "") + (item == c ? " (c)" : item == p ? " (p)" : ""));
      },
      nullptr});
  auto caret = [&] { return Next(TVGN_CARET, nullptr); };
  // The lines run from 1 to 21 for p and from 21 to 41 for c, which gives 11 and 31. p's value
  // stays right after p is collapsed, since only what lies below it moves.
  const int lineC = (Line(c).top + Line(c).bottom) / 2, lineP = (Line(p).top + Line(p).bottom) / 2;

  // A click on a child item's text: "onitemclick" for it, then its parent item is selected.
  EXPECT_EQ(FireTreeItemMouseEvent(WM_LBUTTONUP, tree, nullptr, 0, MAKELPARAM(70, lineC)), 0);
  EXPECT_EQ(caret(), p);
  // On nothing: the selection goes; a right click there has no item.
  FireTreeItemMouseEvent(WM_LBUTTONUP, tree, nullptr, 0, MAKELPARAM(100, 90));
  EXPECT_EQ(caret(), nullptr);
  FireTreeItemMouseEvent(WM_RBUTTONUP, tree, nullptr, 0, MAKELPARAM(100, 90));
  FireTreeItemMouseEvent(WM_RBUTTONUP, tree, nullptr, 0, MAKELPARAM(70, lineC));
  // Unlike the left click, a right click selects the child item itself and not its parent.
  EXPECT_EQ(caret(), c);
  EXPECT_EQ(heard, (std::vector<std::string>{"onitemclick ana (c)", "oncontextmenu", "oncontextmenu ana (c)"}));

  // The button toggles without an event; a double click on the text toggles after its event.
  heard.clear();
  // At depth 0 the button covers 0 to 20 and the text starts at 42, so x = 5 hits the button and x
  // = 50 below hits the text. The result is true when the item was toggled.
  EXPECT_TRUE(FireTreeItemMouseEvent(WM_LBUTTONUP, tree, nullptr, 0, MAKELPARAM(5, lineP)));
  EXPECT_EQ(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(p), TVIS_EXPANDED), 0);
  EXPECT_TRUE(FireTreeItemMouseEvent(WM_LBUTTONDBLCLK, tree, nullptr, 0, MAKELPARAM(50, lineP)));
  EXPECT_NE(SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(p), TVIS_EXPANDED), 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"onitemdblclick grupo (p)"}));
  EXPECT_EQ(FireTreeItemMouseEvent(WM_MOUSEMOVE, tree, nullptr, 0, MAKELPARAM(50, lineP)), 0);
  SetTreeItemEvents(TreeItemEvents{});

  // Header and parent ancestors.
  EXPECT_EQ(TreeViewFindParentAncestor(c, tree), group);
  EXPECT_EQ(TreeViewFindHeaderAncestor(c, tree), nullptr) << "no header up to the root";
  // The tree refers to the same record object, so a flag set here is seen by the next lookup
  // without inserting the item again.
  group->header = true;
  EXPECT_EQ(TreeViewFindHeaderAncestor(c, tree), group);
}

TEST_F(NativeTree, ListItemsWithSubItemsAndCheckboxes) {
  for (const char* title : {"Name", "Number", "Note"}) {
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 90;
    c.pszText = const_cast<char*>(title);
    SendMessageA(list, LVM_INSERTCOLUMNA, 9, reinterpret_cast<LPARAM>(&c));
  }
  auto plain = std::make_shared<ListItemRecord>();
  // The sub-item texts start at column 1, as the item's own text fills column 0. Blanks and tabs
  // around each text are dropped.
  EXPECT_EQ(ListViewInsertItem(list, 0, "Ana", " 5550101 , \"desk, left\" ,\tx", plain), 0);
  char text[64] = {};
  auto subText = [&](int item, int sub) {
    LVITEMA get{};
    get.iSubItem = sub;
    get.pszText = text;
    get.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&get));
    return std::string(text);
  };
  EXPECT_EQ(subText(0, 1), "5550101");
  EXPECT_EQ(subText(0, 2), "desk, left") << "the comma stays, the quotes go";
  // The list has only columns 0 to 2, yet the text for sub-item 3 is kept and can be read back.
  EXPECT_EQ(subText(0, 3), "x");
  EXPECT_EQ(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0), 0) << "no room needed";
  EXPECT_FALSE(ListViewSetSubItemTexts("a", list, -1));

  auto checked = std::make_shared<ListItemRecord>();
  checked->hasCheckbox = true;
  EXPECT_EQ(ListViewInsertItem(list, 1, "Bia", "", checked), 1);
  auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(images, &cx, &cy));
  // A checkbox without a picture needs 0 + 20 = 20 pixels.
  EXPECT_EQ(cx, 20);
  EXPECT_EQ(cy, 16);
  auto pictured = std::make_shared<ListItemRecord>();
  pictured->imageWidth = 16;  // 16 + 20 - 18 = 18: narrower, the list is kept
  ListViewInsertItem(list, 2, "Caio", "", pictured);
  // The same handle shows that the image list was not replaced: the width needed only ever grows
  // it.
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), images);
  // Items 2 and 3 share this one record, so the flag holds for both. The width becomes 16 + 20 =
  // 36, and the handle has to be fetched again.
  pictured->hasCheckbox = true;  // 36: wider, replaced
  ListViewInsertItem(list, 3, "Duda", "", pictured);
  images = reinterpret_cast<HIMAGELIST>(SendMessageA(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
  ImageList_GetIconSize(images, &cx, &cy);
  EXPECT_EQ(cx, 36);

  EXPECT_EQ(ListViewFindItemByParam(checked, list), 1);
  EXPECT_EQ(ListViewGetItemRecord(1, list), checked);
  // The left field carries the code of the wanted part into the message and is overwritten by the
  // answer, so it must be set again before each use, as for item 0 below.
  RECT icon{LVIR_ICON, 0, 0, 0};
  SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&icon));
  EXPECT_EQ(ListViewHitTestCheckbox(list, POINT{icon.left + 3, icon.top + 3}), checked);
  // 17 pixels in is still within the 36-pixel icon area but past the checkbox.
  EXPECT_EQ(ListViewHitTestCheckbox(list, POINT{icon.left + 17, icon.top + 3}), nullptr) << "beside the box";
  SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&(icon = RECT{LVIR_ICON, 0, 0, 0})));
  EXPECT_EQ(ListViewHitTestCheckbox(list, POINT{icon.left + 3, icon.top + 3}), nullptr) << "no checkbox";
  // The item stays in the list and the test still holds the record; only the lookup by id ends.
  ReleaseListItemRecord(checked->id);
  EXPECT_EQ(ListViewGetItemRecord(1, list), nullptr) << "a released record is not found by its id";
}

}  // namespace
}  // namespace vyr::ui
