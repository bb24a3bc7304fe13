// The common controls painted through the drawing layer, checked on their surfaces: the list
// view's rows, selection, sub-items, colours and header, the tree view's selection and
// buttons, and the trackbar's thumb at its position.
#include <gtest/gtest.h>

#include <string>

#include "platform/user/controls.h"
#include "ui/controls/control_painting.h"

namespace vyr::ui {
namespace {

// Paints the list view, tree view and trackbar into their window surfaces and compares single
// pixels, or counts of differing pixels, with the painting colours. The fixture registers the
// control classes, installs the painter and makes a parent window. A test then adds one child
// control, sets its state by messages, sends WM_PAINT itself and reads the surface back. A state
// change made after a paint is followed by another WM_PAINT before the next pixel is read.
uint32_t Pixel(HWND hwnd, int x, int y) {
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(hwnd, &width, &height);
  // The value for a missing surface or a point outside it has a non-zero top byte, so it equals no
  // 24-bit colour. Ink therefore counts such points, and a count of zero also shows that the
  // rectangle lay inside the surface.
  if (px == nullptr || x < 0 || y < 0 || x >= width || y >= height) return 0xDEADBEEF;
  return px[y * width + x] & 0xFFFFFF;
}

// Pixels in the rectangle that are not `background`.
int Ink(HWND hwnd, const RECT& r, uint32_t background) {
  int n = 0;
  // Right and bottom are exclusive, as in Win32 rectangles. The background is masked here as well,
  // so callers may pass a colour with its top byte set.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += Pixel(hwnd, x, y) != (background & 0xFFFFFF) ? 1 : 0;
  return n;
}

class PaintFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::RegisterCommonControlClasses();
    InstallControlPainting();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ControlPaintParent";
    // SetUp runs for each test and nothing unregisters the class, so the name may already be
    // taken; the result is left unchecked.
    RegisterClassA(&wc);
    parent = CreateWindowExA(0, "ControlPaintParent", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(parent);
    // The painter is set without naming a window, so it would outlast this test's controls. It
    // goes after the parent, which takes its children with it.
    platform::user::SetControlPainter(nullptr);
  }
  HWND Child(const char* cls, DWORD style, int w, int h) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, w, h, parent, nullptr, nullptr, nullptr);
  }
  HWND parent = nullptr;
};

constexpr uint32_t kWhite = kControlWindowColor & 0xFFFFFF;
constexpr uint32_t kHighlight = kControlHighlightColor & 0xFFFFFF;

TEST_F(PaintFixture, ListViewRowsSelectionAndSubItems) {
  HWND list = Child(WC_LISTVIEWA, LVS_REPORT, 300, 120);
  for (const char* title : {"Name", "Number"}) {
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 120;
    c.pszText = const_cast<char*>(title);
    SendMessageA(list, LVM_INSERTCOLUMNA, 9, reinterpret_cast<LPARAM>(&c));
  }
  for (const char* name : {"Ana", "Bruno"}) {
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    // An index past the end appends the item. The real index comes back in `at`, which the
    // sub-item text needs.
    item.iItem = 99;
    item.pszText = const_cast<char*>(name);
    const auto at = SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMA sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>("5550101");
    SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
  }
  // The list lacks LVS_SHOWSELALWAYS, so it shows its selection only while it has the focus.
  SetFocus(list);
  LVITEMA state{};
  state.state = state.stateMask = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
  SendMessageA(list, WM_PAINT, 0, 0);

  const int row0 = kHeaderHeight, row1 = kHeaderHeight + kListViewRowHeight;
  // x = 110 lies inside the 120-pixel first column but to the right of the short name, so the
  // pixel shows the row's fill and not a letter.
  EXPECT_EQ(Pixel(list, 110, row0 + 8), kWhite) << "an unselected row keeps the background";
  EXPECT_EQ(Pixel(list, 110, row1 + 8), kHighlight) << "the selected item's label is highlighted";
  EXPECT_EQ(Pixel(list, 230, row1 + 8), kWhite) << "its sub-items are not, without full-row select";
  EXPECT_GT(Ink(list, RECT{0, row0, 120, row1}, kWhite), 20) << "the name is drawn";
  EXPECT_GT(Ink(list, RECT{120, row1, 240, row1 + kListViewRowHeight}, kWhite), 20) << "the sub-item is drawn";
  EXPECT_EQ(Ink(list, RECT{0, row1 + kListViewRowHeight, 300, 120}, kWhite), 0) << "nothing below the rows";

  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  SendMessageA(list, LVM_SETBKCOLOR, 0, 0x000000FF);  // red
  SendMessageA(list, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(list, 230, row1 + 8), kHighlight) << "the whole row with full-row select";
  // A COLORREF keeps red in its low byte, while the surface keeps it in bits 16 to 23, so 0x0000FF
  // reads back as 0xFF0000. The two columns end at 240, which leaves x = 290 outside the row.
  EXPECT_EQ(Pixel(list, 290, row1 + 8), 0xFF0000u) << "the row ends with the columns";
  EXPECT_EQ(Pixel(list, 150, 110), 0xFF0000u) << "the background colour";

  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  SendMessageA(header, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(header, 60, 2), kControlFaceColor & 0xFFFFFF);
  EXPECT_EQ(Pixel(header, 119, 10), kControlShadowColor & 0xFFFFFF) << "the divider after the first column";
  EXPECT_GT(Ink(header, RECT{0, 0, 118, kHeaderHeight - 1}, kControlFaceColor), 20) << "the title";
}

TEST_F(PaintFixture, TreeViewSelectionAndButtons) {
  HWND tree = Child(WC_TREEVIEWA, TVS_HASBUTTONS | TVS_LINESATROOT, 200, 100);
  auto add = [&](HTREEITEM under, const char* text) {
    TVINSERTSTRUCTA in{};
    in.hParent = under;
    in.hInsertAfter = TVI_LAST;
    in.itemex.mask = TVIF_TEXT;
    in.itemex.pszText = const_cast<char*>(text);
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
  };
  HTREEITEM a = add(TVI_ROOT, "Contatos");
  add(a, "Ana");
  HTREEITEM b = add(TVI_ROOT, "Grupos");
  add(b, "Trabalho");
  SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a));
  SetFocus(tree);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(b));
  SendMessageA(tree, WM_PAINT, 0, 0);

  RECT label{};
  *reinterpret_cast<HTREEITEM*>(&label) = b;
  // The message reads the item handle from the start of the rectangle and then overwrites it with
  // the result. TRUE asks for the text alone, not the whole line.
  ASSERT_TRUE(SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
  EXPECT_EQ(Pixel(tree, label.right - 1, label.top + 1), kHighlight) << "the caret's label";
  EXPECT_EQ(Pixel(tree, label.right + 3, label.top + 1), kWhite);

  // Buttons: a minus for the expanded item, a plus for the collapsed one, none for leaves.
  const int indent = static_cast<int>(SendMessageA(tree, TVM_GETINDENT, 0, 0));
  // The button sits half an indent left of the label: with an indent of 20 its centre is 11 pixels
  // before label.left.
  auto centre = [&](HTREEITEM item) {
    RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = item;
    SendMessageA(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    return POINT{r.left - indent / 2 - 1, (r.top + r.bottom) / 2};
  };
  const POINT ca = centre(a), cb = centre(b);
  // Two pixels left of the centre is on the horizontal stroke, which plus and minus share; two
  // pixels above it is on the vertical stroke, which only the plus has.
  EXPECT_EQ(Pixel(tree, ca.x - 2, ca.y), 0u) << "the minus";
  EXPECT_EQ(Pixel(tree, ca.x, ca.y - 2), kWhite) << "no plus while expanded";
  EXPECT_EQ(Pixel(tree, cb.x, cb.y - 2), 0u) << "the plus while collapsed";
  EXPECT_EQ(Pixel(tree, ca.x - 4, ca.y - 4), kControlShadowColor & 0xFFFFFF) << "the box";
  HTREEITEM ana = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(a)));
  const POINT cl = centre(ana);
  EXPECT_EQ(Ink(tree, RECT{cl.x - 4, cl.y - 4, cl.x + 5, cl.y + 5}, kWhite), 0) << "a leaf has no button";
}

TEST_F(PaintFixture, TrackbarThumbFollowsThePosition) {
  HWND track = Child(TRACKBAR_CLASSA, TBS_NOTICKS, 216, 30);
  SendMessageA(track, TBM_SETPOS, TRUE, 0);
  SendMessageA(track, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(track, 10, 15), kControlShadowColor & 0xFFFFFF) << "the thumb at the start";
  SendMessageA(track, TBM_SETPOS, TRUE, 100);
  SendMessageA(track, WM_PAINT, 0, 0);
  EXPECT_EQ(Pixel(track, 10, 15), kControlShadowColor & 0xFFFFFF) << "the channel";
  // Row 15 has the same colour under the thumb and in the bare channel. Row 8 lies above the
  // channel, so it tells whether the thumb has gone.
  EXPECT_EQ(Pixel(track, 10, 8), kControlFaceColor & 0xFFFFFF) << "no thumb there any more";
  EXPECT_EQ(Pixel(track, 208, 8), kControlShadowColor & 0xFFFFFF) << "the thumb at the end";
}

}  // namespace
}  // namespace vyr::ui
