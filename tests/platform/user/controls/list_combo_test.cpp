/*
 * Exercises list boxes and combo boxes through their messages, comparing both the answers and the
 * order of notifications the parent logs. The log is shared: taking it returns the lines so far
 * and empties it, so each comparison covers what happened since the last one. A line such as "cmd
 * 31 1" holds the control's id and then the notification code. Selecting by message leaves the log
 * empty, while keys and mouse input add lines to it. The steps within a test build on each other,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/input.h"
#include "tests/platform/user/controls/parent_log.h"

namespace {

using namespace test_controls;
using Lines = std::vector<std::string>;

// Asks for the length first and then for the text. The caller passes both message numbers, so it
// serves list boxes and combo boxes alike. A bad index gives a negative length and the text
// "<err>".
std::string ItemText(HWND list, UINT getText, UINT getLen, int index) {
  const LRESULT n = SendMessageA(list, getLen, static_cast<WPARAM>(index), 0);
  if (n < 0) return "<err>";
  // The length leaves out the terminator that the control writes, so one more byte is reserved and
  // then cut off again.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  SendMessageA(list, getText, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

// The parent is the window that feeds the shared log. Destroying it takes each test's controls
// with it.
class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override { parent = MakeParent(); }
  void TearDown() override { DestroyWindow(parent); }
  HWND parent = nullptr;
};

TEST_F(ListFixture, ListBoxInsertsFindsAndDeletes) {
  // LBS_SORT makes LB_ADDSTRING insert by order instead of appending, which the four unsorted
  // additions below show.
  HWND list = MakeChild(parent, "LISTBOX", LBS_NOTIFY | LBS_SORT | LBS_HASSTRINGS, 30, 0, 0, 100, 64);
  for (const char* t : {"pear", "Apple", "fig", "banana"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(ItemText(list, LB_GETTEXT, LB_GETTEXTLEN, i));
  EXPECT_EQ(order, (std::vector<std::string>{"Apple", "banana", "fig", "pear"}));

  // A search begins after the start item and wraps round, so -1 begins at the top and 1 tries 2,
  // 3, 0 and then 1 itself. LB_FINDSTRING matches a beginning, the exact form the whole text, both
  // without regard to case.
  struct Find {
    UINT msg;
    int start;
    const char* text;
    LRESULT want;
  } finds[] = {
      {LB_FINDSTRING, -1, "B", 1},      {LB_FINDSTRING, 1, "b", 1},   // wraps to itself
      {LB_FINDSTRINGEXACT, -1, "FIG", 2}, {LB_FINDSTRINGEXACT, -1, "fi", LB_ERR},
      {LB_FINDSTRING, -1, "kiwi", LB_ERR},
  };
  for (const Find& f : finds)
    EXPECT_EQ(SendMessageA(list, f.msg, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(f.text)), f.want) << f.text;

  EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 2, 0), 2);
  // The answer is the number of items left. Removing item 0 moves the selected "fig" from 2 to 1,
  // and the selection has to move with it.
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1) << "the selection follows its item";
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR) << "deleting the selected item selects nothing";
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 7, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_TRUE(Log().Take().empty()) << "messages that select tell nobody";
}

TEST_F(ListFixture, ListBoxKeysAndClicksNotifyInOrder) {
  // Four rows are visible out of ten items, so the top index can be at most 6.
  HWND list = MakeChild(parent, "LISTBOX", LBS_NOTIFY | LBS_HASSTRINGS, 31, 0, 0, 100, 4 * kListBoxItemHeight);
  for (int i = 0; i < 10; ++i) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_string(i).c_str()));
  Log().Take();
  // Each input is followed by the selection and the first visible item it must leave. Page down
  // from 1 moves by 4 - 1 = 3 to item 4, and the list scrolls just enough, to top 1, to show it in
  // the last row.
  struct Step {
    UINT msg;
    WPARAM w;
    LPARAM l;
    int selected;
    int top;
  } steps[] = {
      {WM_KEYDOWN, VK_DOWN, 0, 0, 0},  // no selection: the first item
      {WM_KEYDOWN, VK_DOWN, 0, 1, 0},
      {WM_KEYDOWN, VK_NEXT, 0, 4, 1},  // a page is the visible count less one
      {WM_KEYDOWN, VK_END, 0, 9, 6},
      {WM_KEYDOWN, VK_DOWN, 0, 9, 6},  // at the end: nothing changes, nothing told
      {WM_KEYDOWN, VK_HOME, 0, 0, 0},
      {WM_KEYDOWN, VK_UP, 0, 0, 0},
      {WM_LBUTTONDOWN, MK_LBUTTON, At(5, 2 * kListBoxItemHeight + 1), 2, 0},
      {WM_LBUTTONUP, 0, At(5, 2 * kListBoxItemHeight + 1), 2, 0},
  };
  int changes = 0;
  // -1 stands for no selection, so the first key press counts as a change. The table gives six: to
  // 0, 1, 4, 9, 0 and 2.
  int previous = -1;
  for (const Step& s : steps) {
    SendMessageA(list, s.msg, s.w, s.l);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), s.selected);
    EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), s.top);
    if (s.selected != previous) ++changes;
    previous = s.selected;
  }
  Lines seen = Log().Take();
  // Picks out the selection changes and leaves other lines aside, so this checks their number and
  // not their place among other notifications.
  Lines want;
  for (const std::string& l : seen)
    if (l == "cmd 31 1") want.push_back(l);
  EXPECT_EQ(static_cast<int>(want.size()), changes) << "one LBN_SELCHANGE per change";
  EXPECT_EQ(GetCapture(), nullptr);

  SendMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, At(5, 5));
  EXPECT_EQ(Log().Take(), (Lines{"cmd 31 2"}));

  // The low word is the item and the high word is 1 for a point outside. The first visible item is
  // 0 here, so the fourth row is item 3.
  const LRESULT hit = SendMessageA(list, LB_ITEMFROMPOINT, 0, At(5, 3 * kListBoxItemHeight + 2));
  EXPECT_EQ(hit & 0xFFFF, 3);
  EXPECT_EQ(hit >> 16, 0);
  EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, At(500, 5)) >> 16, 1) << "outside the client area";
}

TEST_F(ListFixture, OwnerDrawnVariableListsMeasureAndDrawThroughTheParent) {
  // Without integral height the list keeps its 60 pixels instead of shrinking to whole rows, which
  // the drawing check below depends on.
  HWND list = MakeChild(parent, "LISTBOX", LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT, 32, 0, 0, 100, 60);
  // What the parent answers to the next measure request. Heights are asked for once as each item
  // is added, so changing this between additions gives 22, 9 and 9.
  Log().measuredHeight = 22;
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
  Log().measuredHeight = 9;
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("two"));
  SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("three"));
  EXPECT_EQ(Log().Take(), (Lines{"measure 2 0", "measure 2 1", "measure 2 2"}));
  EXPECT_EQ(SendMessageA(list, LB_SETITEMHEIGHT, 2, 40), 0);
  RECT r{};
  ASSERT_EQ(SendMessageA(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)), 1);
  // The items above are 22 and 9 high, so the third starts at 31. With its new height of 40 it
  // ends at 71.
  EXPECT_EQ(r.top, 31);
  EXPECT_EQ(r.bottom, 71);
  // Rows of different heights have to be added up: y = 25 lies between 22 and 31, which is item 1.
  EXPECT_EQ(SendMessageA(list, LB_ITEMFROMPOINT, 0, At(5, 25)) & 0xFFFF, 1);
  SendMessageA(list, LB_SETCURSEL, 1, 0);
  SendMessageA(list, WM_PAINT, 0, 0);
  // The third item starts at 31, inside the 60 pixels, so it is drawn although it ends at 71. The
  // last number is 1 for the selected item.
  EXPECT_EQ(Log().Take(), (Lines{"draw 2 0 0", "draw 2 1 1", "draw 2 2 0"})) << "the third starts inside the area";
}

TEST_F(ListFixture, DropDownListComboSelectsAndNotifiesInOrder) {
  // The height given at creation describes the box with its list dropped. The closed box is one
  // row plus 6, as the check below shows.
  HWND combo = MakeChild(parent, "COMBOBOX", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL, 40, 10, 10, 120, 120);
  RECT r{};
  GetWindowRect(combo, &r);
  EXPECT_EQ(r.bottom - r.top, kListBoxItemHeight + 6) << "the box keeps its closed height";
  for (const char* t : {"one", "two", "three"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(combo, CB_SETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("TWO")), 1);
  char text[16] = {};
  EXPECT_EQ(GetWindowTextA(combo, text, sizeof text), 3);
  EXPECT_STREQ(text, "one");
  EXPECT_TRUE(Log().Take().empty());

  // Keys on the closed box.
  SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(combo, WM_KEYDOWN, VK_END, 0);
  SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
  // Down goes from 0 to 1 and End to 2. The second Down is already at the end, so two lines come
  // from three keys.
  EXPECT_EQ(Log().Take(), (Lines{"cmd 40 1", "cmd 40 1"}));
  EXPECT_EQ(ItemText(combo, CB_GETLBTEXT, CB_GETLBTEXTLEN, 2), "three");

  // Dropped: moving changes the selection; Escape takes it back.
  SendMessageA(combo, WM_KEYDOWN, 0x73, 0);  // F4
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), 1);
  RECT dropped{};
  SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  // The list opens directly under the closed box, whose rectangle was read at the start.
  EXPECT_EQ(dropped.top, r.bottom);
  EXPECT_EQ(dropped.bottom - dropped.top, 3 * kListBoxItemHeight) << "integral height: as tall as its items";
  SendMessageA(combo, WM_KEYDOWN, VK_HOME, 0);
  SendMessageA(combo, WM_KEYDOWN, VK_ESCAPE, 0);
  // Dropped down, selection changed by Home, cancelled by Escape, closed. Going back to item 2 is
  // not reported as another change, so a program has to ask for the selection again after code 10.
  EXPECT_EQ(Log().Take(), (Lines{"cmd 40 7", "cmd 40 1", "cmd 40 10", "cmd 40 8"}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0), 0);

  // Dropped by the mouse, picked in the list.
  SendMessageA(combo, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  // The dropped list is a top-level window and not a child of the combo, so it is found by its
  // class.
  HWND list = FindWindowA(kComboListClass, nullptr);
  ASSERT_NE(list, nullptr);
  // The press went to the combo, and the release over the list makes the choice. The point lies in
  // the second row, item 1.
  SendMessageA(list, WM_LBUTTONUP, 0, At(5, kListBoxItemHeight + 3));
  // Focus comes first, then the drop, the change, the accepting code 9 where Escape gave 10, and
  // the close.
  EXPECT_EQ(Log().Take(), (Lines{"cmd 40 3", "cmd 40 7", "cmd 40 1", "cmd 40 9", "cmd 40 8"}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_FALSE(IsWindow(list)) << "the dropped list goes when it closes";
}

TEST_F(ListFixture, DropDownComboHasAnEditPart) {
  HWND combo = MakeChild(parent, "COMBOBOX", CBS_DROPDOWN | CBS_HASSTRINGS, 41, 0, 0, 120, 100);
  // The edit part is the combo's first child window and is known by a fixed id.
  HWND edit = GetWindow(combo, GW_CHILD);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetWindowLongA(edit, GWL_ID), kComboEditId);
  SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("alpha"));
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  char text[16] = {};
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ(text, "alpha");
  // The start is in the low word and the end in the high word, so this selects "lp" in "alpha".
  SendMessageA(combo, CB_SETEDITSEL, 0, MAKELPARAM(1, 3));
  DWORD start = 0, end = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 3u);
  Log().Take();
  SendMessageA(edit, WM_CHAR, 'x', 0);
  // Code 6 is the update notice, sent before the new text is shown, and 5 the change notice after
  // it. Both carry the combo's id, not the edit's.
  EXPECT_EQ(Log().Take(), (Lines{"cmd 41 6", "cmd 41 5"}));
  GetWindowTextA(combo, text, sizeof text);
  // 'x' replaced the "lp" at positions 1 and 2. Asking the combo for its text gives the text of
  // its edit part.
  EXPECT_STREQ(text, "axha");
}

TEST_F(ListFixture, ResizingAComboSetsItsDroppedHeight) {
  HWND combo = MakeChild(parent, "COMBOBOX", CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT, 42, 0, 0, 100, 50);
  // The new height is split: the closed box keeps its own height and the rest goes to the list.
  // With no integral height even this empty list keeps the whole remainder.
  SetWindowPos(combo, nullptr, 0, 0, 100, 200, SWP_NOMOVE | SWP_NOZORDER);
  RECT r{}, dropped{};
  GetWindowRect(combo, &r);
  EXPECT_EQ(r.bottom - r.top, kListBoxItemHeight + 6);
  SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
  EXPECT_EQ(dropped.bottom - dropped.top, 200 - (kListBoxItemHeight + 6));
}

}  // namespace
