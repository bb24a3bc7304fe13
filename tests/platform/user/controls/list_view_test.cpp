/*
 * Drives a list view through window messages and checks its replies, its geometry and the
 * notifications it sends its parent. SetUp builds a new parent and list for each test, and the
 * tests then add items and send the messages that an application or the mouse and keyboard would.
 * The parent's procedure writes what it is told into the shared Log(), which Take() empties, so a
 * test takes the log just before the step whose records it compares. Answers put into
 * notifyAnswers stay in force until they are cleared or the next MakeParent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/input.h"
#include "tests/platform/user/controls/parent_log.h"

namespace {

using namespace test_controls;
using Lines = std::vector<std::string>;

constexpr int kRow = kListViewRowHeight;

// A report list exactly one header and four rows high, with single selection. Its columns span
// 0-100, 100-180 and 180-240, which leaves 60 of the 300 pixels empty on the right; the pixel
// positions in the tests depend on these numbers.
class ListViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parent comes first: MakeParent also registers the control classes, without which the
    // list could not be created, and resets the shared log.
    parent = MakeParent();
    list = MakeChild(parent, WC_LISTVIEWA, LVS_REPORT | LVS_SINGLESEL, 70, 0, 0, 300, kHeaderHeight + 4 * kRow);
    int width = 100;
    for (const char* title : {"Name", "Number", "Note"}) {
      LVCOLUMNA c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      c.pszText = const_cast<char*>(title);
      c.cx = width;
      width -= 20;
      // Index 9 lies past the end at each insertion, so the column is appended and the titles keep
      // their order; the test of column 1 being 80 wide relies on this.
      SendMessageA(list, LVM_INSERTCOLUMNA, 9, reinterpret_cast<LPARAM>(&c));
    }
  }
  // Destroying the parent destroys the list too, as its child.
  void TearDown() override { DestroyWindow(parent); }
  // Returns the index the item really got. The default position lies beyond any list built here,
  // so it appends: into an empty list it gives 0, not 1000.
  int Add(const char* text, LPARAM param, int at = 1000) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = const_cast<char*>(text);
    item.lParam = param;
    return static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  }
  // The item goes in wParam and the column in the structure. The buffer starts zeroed, so a read
  // that writes nothing yields an empty string; texts longer than 63 characters would come back
  // cut.
  std::string Text(int item, int sub) {
    char buffer[64] = {};
    LVITEMA get{};
    get.iSubItem = sub;
    get.pszText = buffer;
    get.cchTextMax = sizeof buffer;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&get));
    return buffer;
  }
  void SetText(int item, int sub, const char* text) {
    LVITEMA set{};
    set.iSubItem = sub;
    set.pszText = const_cast<char*>(text);
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&set));
  }
  HWND parent = nullptr;
  HWND list = nullptr;
};

TEST_F(ListViewFixture, ItemsSubItemsAndColumns) {
  EXPECT_EQ(Add("carol", 30), 0);
  // Inserting at 0 moves carol to 1, and bob at 1 then moves her to 2, so the final order is
  // alice, bob, carol.
  EXPECT_EQ(Add("alice", 10, 0), 0);
  EXPECT_EQ(Add("bob", 20, 1), 1);
  SetText(1, 1, "555-0101");
  SetText(1, 2, "desk, left");
  EXPECT_EQ(Text(1, 0), "bob");
  EXPECT_EQ(Text(1, 1), "555-0101");
  EXPECT_EQ(Text(1, 2), "desk, left");
  EXPECT_EQ(Text(2, 0), "carol");
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 80);

  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = 2;
  ASSERT_TRUE(SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  // The structure's lParam was zero before the call, so 30 must come from the control and shows
  // that the value moved along with carol.
  EXPECT_EQ(item.lParam, 30);

  // A search begins after `start`, so -1 takes in the first item. With alice (10), bob (20) and
  // carol (30), looking for 10 from 0 fails unless it may wrap. Strings match whatever their case,
  // and "ca" finds carol only as a partial match.
  struct Find {
    UINT flags;
    const char* text;
    LPARAM param;
    int start;
    int want;
  } finds[] = {
      {LVFI_PARAM | LVFI_WRAP, nullptr, 20, -1, 1},
      {LVFI_PARAM, nullptr, 10, 0, -1},               // past it without wrapping
      {LVFI_PARAM | LVFI_WRAP, nullptr, 10, 0, 0},    // wraps back to the start
      {LVFI_STRING, "BOB", 0, -1, 1},
      {LVFI_PARTIAL | LVFI_STRING, "ca", 0, -1, 2},
      {LVFI_STRING, "ca", 0, -1, -1},
  };
  for (const Find& f : finds) {
    LVFINDINFOA info{};
    info.flags = f.flags;
    info.psz = f.text;
    info.lParam = f.param;
    // The row's flags and text name the failing case. Searches by parameter have no text, and a
    // null char pointer must not be streamed, hence the empty string.
    EXPECT_EQ(SendMessageA(list, LVM_FINDITEMA, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(&info)), f.want)
        << f.flags << " " << (f.text ? f.text : "");
  }

  // Deleting a column takes its sub-item texts along.
  EXPECT_TRUE(SendMessageA(list, LVM_DELETECOLUMN, 1, 0));
  // Bob's number sat in column 1; with that column gone, his note moves from sub-item 2 to 1.
  EXPECT_EQ(Text(1, 1), "desk, left");
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 2);

  // Extended styles change only under the mask.
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
  // The call before passed a mask of 0, which sets the whole style. This mask covers only these
  // four bits, so the grid lines and check boxes must survive the second call.
  const DWORD mask = LVS_EX_LABELTIP | LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP;
  EXPECT_EQ(mask, 0x4430u);
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, mask, mask);
  EXPECT_EQ(static_cast<DWORD>(SendMessageA(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)),
            mask | LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES);
}

TEST_F(ListViewFixture, GeometryAndHitTests) {
  for (int i = 0; i < 6; ++i) Add(("item" + std::to_string(i)).c_str(), i);
  RECT r{};
  // The part wanted is passed in `left`, and the answer overwrites it, so the rectangle has to be
  // filled in again before each request.
  r.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(r.top, kHeaderHeight + kRow);
  EXPECT_EQ(r.right, 100 + 80 + 60);
  // For a sub-item, `top` carries the column on the way in. Column 2 begins at 100 + 80 = 180 and
  // is 60 wide.
  r = RECT{LVIR_LABEL, 2, 0, 0};
  SendMessageA(list, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 180);
  EXPECT_EQ(r.right, 240);

  struct Hit {
    POINT at;
    int item, sub;
    UINT flags;
  } hits[] = {
      {{10, kHeaderHeight + 2}, 0, 0, LVHT_ONITEMLABEL},
      {{150, kHeaderHeight + kRow + 2}, -1, -1, LVHT_NOWHERE},  // beside the label without full-row select
      {{250, kHeaderHeight + 2}, -1, -1, LVHT_NOWHERE},         // right of the columns
      {{10, 5}, -1, -1, LVHT_NOWHERE},                          // on the header
  };
  for (const Hit& h : hits) {
    LVHITTESTINFO info{};
    info.pt = h.at;
    EXPECT_EQ(SendMessageA(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)), h.item) << h.at.x;
    EXPECT_EQ(info.iSubItem, h.sub) << h.at.x;
    EXPECT_EQ(info.flags, h.flags) << h.at.x;
  }
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  LVHITTESTINFO info{};
  // The same point that missed above: x = 150 falls in column 1, which counts as part of the item
  // once full-row select is on.
  info.pt = POINT{150, kHeaderHeight + kRow + 2};
  EXPECT_EQ(SendMessageA(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&info)), 1);
  EXPECT_EQ(info.iSubItem, 1);

  // A small image list makes room before the label.
  HIMAGELIST images = ImageList_Create(36, 16, ILC_COLOR16 | ILC_MASK, 0, 0);
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
  r = RECT{LVIR_ICON, 0, 0, 0};
  SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.right - r.left, 36);
  r = RECT{LVIR_LABEL, 0, 0, 0};
  SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 36);
  // Detached before it is destroyed, so that the control is not left with a dead handle.
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  ImageList_Destroy(images);

  // Scrolling and visibility.
  EXPECT_EQ(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0), 4);
  // Four rows fit, so showing item 5 puts items 2 to 5 on the page. 6 - 4 = 2 is also the highest
  // top index, which is why the line down that follows moves nothing.
  SendMessageA(list, LVM_ENSUREVISIBLE, 5, FALSE);
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 2);
  SendMessageA(list, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 2) << "the last page is full";
  SendMessageA(list, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 0);
}

// The views without columns lay their items out in cells (the list is 300 x 88 pixels): the
// icon view 76 x 55 cells three to a row, icon above label; the small icon view label-wide
// cells (60 pixels for short labels) five to a row; the list view the same cells five to a
// column, columns scrolling sideways. The arrows move across the grid.
TEST_F(ListViewFixture, ViewsOfCellsLayItemsOutAsIconsInRowsOrInColumns) {
  for (int i = 0; i < 40; ++i) Add(("item" + std::to_string(i)).c_str(), i);
  auto rect = [&](int item, int code) {
    RECT r{code, 0, 0, 0};
    EXPECT_TRUE(SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r)));
    return std::vector<int>{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                            static_cast<int>(r.bottom)};
  };
  // Replaces only the view bits of the style; the child, visible and single-selection bits must
  // stay.
  auto view = [&](DWORD bits) {
    SetWindowLongA(list, GWL_STYLE, static_cast<LONG>((GetWindowLongA(list, GWL_STYLE) & ~LVS_TYPEMASK) | bits));
    SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);  // the control sees its new view
  };
  // Presses a key and returns the item that has the focus afterwards, searching from before the
  // first item.
  auto key = [&](WPARAM vk) {
    SendMessageA(list, WM_KEYDOWN, vk, 0);
    return static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  };
  view(LVS_ICON);
  EXPECT_EQ(SendMessageA(list, LVM_GETHEADER, 0, 0), 0) << "only the report view has a header";
  // Item 4 is in row 4 / 3 = 1 and column 4 % 3 = 1, so its cell starts at (76, 55). The 32-pixel
  // icon is centred at 76 + (76 - 32) / 2 = 98, two pixels below the cell's top.
  EXPECT_EQ(rect(4, LVIR_BOUNDS), (std::vector<int>{76, 55, 152, 110}));
  EXPECT_EQ(rect(4, LVIR_ICON), (std::vector<int>{98, 57, 130, 89}));
  EXPECT_EQ(rect(4, LVIR_LABEL), (std::vector<int>{76, 91, 152, 110}));
  LVHITTESTINFO hit{};
  hit.pt = POINT{114, 70};
  EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 4);
  EXPECT_EQ(hit.flags, static_cast<UINT>(LVHT_ONITEMICON));
  SendMessageA(list, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 3) << "a row of three scrolled away";
  SendMessageA(list, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(key(VK_HOME), 0);
  EXPECT_EQ(key(VK_DOWN), 3);
  EXPECT_EQ(key(VK_RIGHT), 4);

  view(LVS_SMALLICON);
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 0) << "a new view starts at its top";
  // Five cells to a row put item 7 in row 1, column 2: x = 2 * 60, y = 17.
  EXPECT_EQ(rect(7, LVIR_BOUNDS), (std::vector<int>{120, 17, 180, 34}));
  EXPECT_EQ(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0), 5 * 5);

  view(LVS_LIST);
  // Filled downwards, item 7 is in column 1, row 2. Right therefore adds five to the index and
  // Down adds one, the reverse of the icon view's sense.
  EXPECT_EQ(rect(7, LVIR_BOUNDS), (std::vector<int>{60, 34, 120, 51}));
  EXPECT_EQ(key(VK_HOME), 0);
  EXPECT_EQ(key(VK_RIGHT), 5);
  EXPECT_EQ(key(VK_DOWN), 6);
  // Eight columns of 60 in 300 pixels: the last item brings the last column in from the right.
  SendMessageA(list, LVM_ENSUREVISIBLE, 39, FALSE);
  // Item 39 is in column 7, at x = 420 unscrolled; scrolling by three columns (180 pixels) brings
  // it to 240. Row 4 starts at 4 * 17 = 68.
  EXPECT_EQ(rect(39, LVIR_BOUNDS), (std::vector<int>{240, 68, 300, 85}));
  SendMessageA(list, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(rect(0, LVIR_BOUNDS)[0], 0) << "the wheel's lines go sideways";
  // Column 1, row 2 gives 5 + 2 = 7, which holds only because the view was scrolled back to the
  // start.
  hit.pt = POINT{70, 40};
  EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 7);
  EXPECT_EQ(hit.flags, static_cast<UINT>(LVHT_ONITEMLABEL));
}

// The pointer resting on an item whose label its cell cuts short shows the whole label in a
// tip, until it leaves; a label that fits shows none.
TEST_F(ListViewFixture, ACutLabelShowsWholeInATip) {
  const std::string longLabel = "a label far too long for the cell it sits in";
  Add("short", 1);
  Add(longLabel.c_str(), 2);
  SetWindowLongA(list, GWL_STYLE, static_cast<LONG>((GetWindowLongA(list, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_LIST));
  RECT r{LVIR_LABEL, 0, 0, 0};
  SendMessageA(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
  // The hover message is sent directly, so the test waits for no timer. The point lies four pixels
  // inside the label.
  SendMessageA(list, WM_MOUSEHOVER, 0, MAKELPARAM(r.left + 4, r.top + 4));
  EXPECT_EQ(SendMessageA(list, LVM_GETTOOLTIPS, 0, 0), 0) << "the short label fits";
  r = RECT{LVIR_LABEL, 0, 0, 0};
  SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
  SendMessageA(list, WM_MOUSEHOVER, 0, MAKELPARAM(r.left + 4, r.top + 4));
  auto tip = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  platform::user::TooltipContent content;
  ASSERT_TRUE(platform::user::GetTooltipContent(tip, &content));
  EXPECT_EQ(content.text, longLabel);
  EXPECT_TRUE(IsWindowVisible(tip));
  SendMessageA(list, WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(ListViewFixture, SelectionNotificationsInOrder) {
  for (int i = 0; i < 5; ++i) Add(("item" + std::to_string(i)).c_str(), 100 + i);
  // Drops whatever the insertions logged, so that the next comparison sees the click alone.
  Log().Take();
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, At(10, kHeaderHeight + kRow + 3));
  SendMessageA(list, WM_LBUTTONUP, 0, At(10, kHeaderHeight + kRow + 3));
  // The order is focus (-7), changing (-100), changed (-101), then click (-2). NotifyItem gives -1
  // for codes that carry no item.
  EXPECT_EQ(Log().Take(), (Lines{"notify -7 -1", "notify -100 1", "notify -101 1", "notify -2 1"}));
  EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);

  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  // After the key (-155), the old item's pair comes before the new item's, and for each the
  // question precedes the report.
  EXPECT_EQ(Log().Take(), (Lines{"notify -155 -1", "notify -100 1", "notify -101 1", "notify -100 2", "notify -101 2"}));
  SendMessageA(list, WM_KEYDOWN, VK_END, 0);
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);  // at the end: only the key is told
  Lines seen = Log().Take();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "notify -155 -1");
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMSTATE, 4, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);

  // The parent refuses changes.
  Log().notifyAnswers[LVN_ITEMCHANGING] = 1;
  SendMessageA(list, WM_KEYDOWN, VK_HOME, 0);
  // A nonzero answer to LVN_ITEMCHANGING vetoes the change, so Home leaves item 4 selected. The
  // answer is then cleared, or it would block the steps below as well.
  EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 4);
  Log().notifyAnswers.clear();
  Log().Take();

  // A message changes state with the same notifications; a click on nothing clears it.
  LVITEMA state{};
  state.state = LVIS_SELECTED;
  state.stateMask = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  // Only item 0 is reported: the message leaves item 4 as it was, so the click on nothing has both
  // to clear.
  EXPECT_EQ(Log().Take(), (Lines{"notify -100 0", "notify -101 0"}));
  // x = 270 is right of the last column, which ends at 240.
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, At(270, kHeaderHeight + 2));
  SendMessageA(list, WM_LBUTTONUP, 0, At(270, kHeaderHeight + 2));
  EXPECT_EQ(Log().Take(), (Lines{"notify -100 0", "notify -101 0", "notify -100 4", "notify -101 4", "notify -2 -1"}));
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

TEST_F(ListViewFixture, DeletingAndColumnClicks) {
  for (int i = 0; i < 3; ++i) Add("x", 200 + i);
  Log().Take();
  EXPECT_TRUE(SendMessageA(list, LVM_DELETEITEM, 1, 0));
  EXPECT_FALSE(SendMessageA(list, LVM_DELETEITEM, 5, 0));
  // Index 5 does not exist, so that deletion fails and sends nothing.
  EXPECT_EQ(Log().Take(), (Lines{"notify -103 1"}));
  EXPECT_TRUE(SendMessageA(list, LVM_DELETEALLITEMS, 0, 0));
  // Items go from the front, so the second one has become index 0 by the time it is reported.
  EXPECT_EQ(Log().Take(), (Lines{"notify -104 -1", "notify -103 0", "notify -103 0"}));
  Add("y", 1);
  Log().Take();
  Log().notifyAnswers[LVN_DELETEALLITEMS] = 1;  // the parent needs no single notifications
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(Log().Take(), (Lines{"notify -104 -1"}));

  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(130, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(130, 5));
  // x = 130 is in column 1. The header's own click (-302) reaches the parent before the list's
  // column click (-108), whose item is -1.
  EXPECT_EQ(Log().Take(), (Lines{"notify -302 1", "notify -108 -1"}));
  // Resizing a column through the header.
  SendMessageA(header, WM_LBUTTONDOWN, MK_LBUTTON, At(100, 5));
  // The press was on column 0's right edge at 100, so dragging it 30 pixels widens the column to
  // 130.
  SendMessageA(header, WM_MOUSEMOVE, MK_LBUTTON, At(130, 5));
  SendMessageA(header, WM_LBUTTONUP, 0, At(130, 5));
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 130);
}

}  // namespace
