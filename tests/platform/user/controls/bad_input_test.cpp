// Messages with null records, indices out of range, stale or made-up item handles: every
// control answers its "not found" value, changes nothing and tells nobody.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/user/controls/parent_log.h"

namespace {

using namespace test_controls;

// One row of the table: a control of class cls is created with style, gets msg with w and l, and
// must answer want. The failure value differs by message (LB_ERR, -1, FALSE or 0), so each row
// names its own.
struct Case {
  const char* cls;
  DWORD style;
  UINT msg;
  WPARAM w;
  LPARAM l;
  LRESULT want;
};

// The table sends one bad message to a new, empty control per row. The steps after it need
// controls with items in them: stale tree handles first, then text that does not fit the caller's
// buffer.
TEST(ControlBadInput, AnswersNotFoundAndChangesNothing) {
  HWND parent = MakeParent();
  const Case cases[] = {
      {"LISTBOX", 0, LB_GETTEXT, 3, 0, LB_ERR},
      {"LISTBOX", 0, LB_GETTEXTLEN, static_cast<WPARAM>(-1), 0, LB_ERR},
      {"LISTBOX", 0, LB_DELETESTRING, 0, 0, LB_ERR},
      {"LISTBOX", 0, LB_GETITEMRECT, 0, 0, LB_ERR},
      {"LISTBOX", 0, LB_SETITEMHEIGHT, 0, 0, LB_ERR},
      {"LISTBOX", 0, LB_SETITEMHEIGHT, 0, 300, LB_ERR},
      {"LISTBOX", 0, LB_SELECTSTRING, static_cast<WPARAM>(-1), 0, LB_ERR},  // null text finds nothing in an empty list
      {"COMBOBOX", CBS_DROPDOWNLIST, CB_GETLBTEXTLEN, 5, 0, CB_ERR},
      {"COMBOBOX", CBS_DROPDOWNLIST, CB_SETCURSEL, 5, 0, CB_ERR},
      {"COMBOBOX", CBS_DROPDOWNLIST, CB_SETEDITSEL, 0, 0, CB_ERR},  // no edit part
      {"COMBOBOX", CBS_DROPDOWNLIST, CB_GETDROPPEDCONTROLRECT, 0, 0, 0},
      {"COMBOBOX", CBS_DROPDOWNLIST, CB_SETITEMHEIGHT, 0, 0, CB_ERR},
      {WC_HEADERA, 0, HDM_INSERTITEMA, 0, 0, -1},
      {WC_HEADERA, 0, HDM_GETITEMA, 0, 0, FALSE},
      {WC_HEADERA, 0, HDM_HITTEST, 0, 0, -1},
      {WC_TABCONTROLA, 0, TCM_INSERTITEMA, static_cast<WPARAM>(-1), 0, -1},
      {WC_TABCONTROLA, 0, TCM_GETITEMRECT, 0, 0, FALSE},
      {WC_TABCONTROLA, 0, TCM_SETCURSEL, 2, 0, -1},
      {WC_LISTVIEWA, LVS_REPORT, LVM_INSERTITEMA, 0, 0, -1},
      {WC_LISTVIEWA, LVS_REPORT, LVM_GETITEMA, 0, 0, FALSE},
      {WC_LISTVIEWA, LVS_REPORT, LVM_DELETEITEM, 0, 0, FALSE},
      {WC_LISTVIEWA, LVS_REPORT, LVM_GETITEMRECT, 0, 0, FALSE},
      {WC_LISTVIEWA, LVS_REPORT, LVM_FINDITEMA, static_cast<WPARAM>(-1), 0, -1},
      {WC_LISTVIEWA, LVS_REPORT, LVM_SETCOLUMNA, 4, 0, FALSE},
      {WC_LISTVIEWA, LVS_REPORT, LVM_SORTITEMS, 0, 0, FALSE},
      {WC_LISTVIEWA, LVS_REPORT, LVM_SETIMAGELIST, 9, 0, 0},
      {WC_TREEVIEWA, 0, TVM_INSERTITEMA, 0, 0, 0},
      {WC_TREEVIEWA, 0, TVM_DELETEITEM, 0, 0x12345, FALSE},
      {WC_TREEVIEWA, 0, TVM_EXPAND, TVE_EXPAND, 0x12345, FALSE},
      {WC_TREEVIEWA, 0, TVM_GETITEMRECT, 0, 0, FALSE},
      {WC_TREEVIEWA, 0, TVM_GETNEXTITEM, TVGN_CHILD, 0x12345, 0},
      {WC_TREEVIEWA, 0, TVM_SELECTITEM, TVGN_CARET, 0x12345, FALSE},
      {WC_TREEVIEWA, 0, TVM_HITTEST, 0, 0, 0},
      {WC_TREEVIEWA, 0, TVM_SORTCHILDRENCB, 0, 0, FALSE},
      {TRACKBAR_CLASSA, 0, TBM_GETTIC, 5, 0, -1},
      {TRACKBAR_CLASSA, 0, TBM_SETTIC, 0, 500, FALSE},
  };
  for (const Case& c : cases) {
    // Each row gets its own control, so nothing an earlier message left behind can affect the
    // answer.
    HWND control = MakeChild(parent, c.cls, c.style, 90, 0, 0, 100, 100);
    ASSERT_NE(control, nullptr) << c.cls;
    // Discards what the parent logged while the control was being created. Whatever the second
    // Take returns then comes from the message under test.
    Log().Take();
    EXPECT_EQ(SendMessageA(control, c.msg, c.w, c.l), c.want) << c.cls << " " << std::hex << c.msg;
    // A refused message must not reach the parent as a notification, or a program would react to a
    // change that did not happen.
    EXPECT_TRUE(Log().Take().empty()) << c.cls << " " << std::hex << c.msg;
    DestroyWindow(control);
  }

  // A tree item's handle goes stale with its item, a new item never takes it over.
  HWND tree = MakeChild(parent, WC_TREEVIEWA, 0, 91, 0, 0, 100, 100);
  // The zeroed structure leaves hParent null, which inserts at the root.
  TVINSERTSTRUCTA in{};
  in.hInsertAfter = TVI_LAST;
  in.itemex.mask = TVIF_TEXT;
  // The field is not const because the same structure also receives text. Inserting just reads
  // from it, so the literal is not written to.
  in.itemex.pszText = const_cast<char*>("x");
  const LRESULT first = SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in));
  SendMessageA(tree, TVM_DELETEITEM, 0, first);
  // The same insert directly after the delete is where a freed handle would most likely be given
  // out again. If that happened, a caller still holding the first handle would reach the wrong
  // item.
  const LRESULT second = SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in));
  EXPECT_NE(first, second);
  TVITEMEXA get{};
  get.mask = TVIF_TEXT;
  // Asks for the deleted item while the tree holds another one, so the FALSE cannot be explained
  // by an empty tree.
  get.hItem = reinterpret_cast<HTREEITEM>(first);
  EXPECT_FALSE(SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
  // Insert under a deleted parent: nothing.
  in.hParent = reinterpret_cast<HTREEITEM>(first);
  EXPECT_EQ(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)), 0);
  // The count of 1 is the second item alone: the insert under the deleted parent answered 0 and
  // also did not fall back to the root.
  EXPECT_EQ(SendMessageA(tree, TVM_GETCOUNT, 0, 0), 1);

  // Texts longer than a caller's buffer are cut and terminated.
  HWND list = MakeChild(parent, WC_LISTVIEWA, LVS_REPORT, 92, 0, 0, 100, 100);
  // Zeroed, so the text goes to item 0 in column 0. The read below relies on the same zeros to
  // address it.
  LVITEMA item{};
  item.mask = LVIF_TEXT;
  item.pszText = const_cast<char*>("a rather long name");
  SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  // Filled with '#' so that a missing terminator would show in the string comparison.
  char small[5] = {'#', '#', '#', '#', '#'};
  LVITEMA read{};
  read.pszText = small;
  // The size includes the terminator: 5 bytes give the 4 characters "a ra" and a zero. The answer
  // is 4, the characters copied, not the length of the full text.
  read.cchTextMax = sizeof small;
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&read)), 4);
  EXPECT_STREQ(small, "a ra");
  // Destroys the tree and the list as well, since they are its children.
  DestroyWindow(parent);
}

}  // namespace
