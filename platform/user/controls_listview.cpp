// The "SysListView32" control: in its report view rows of items with sub-item texts under a
// header of columns (a "SysHeader32" child that sizes the columns and whose clicks become
// LVN_COLUMNCLICK); in the icon view a grid of cells with the icon above the label, in the
// small icon view cells of icon and label in lines from left to right, and in the list view
// the same cells in columns from top to bottom that scroll sideways. Items carry a state (focused, selected, cut, drop-highlighted) whose
// changes are asked (LVN_ITEMCHANGING: non-zero refuses) and told (LVN_ITEMCHANGED) for every
// item; the mouse and the arrow, page and end keys select one item (the parent first hears
// LVN_KEYDOWN), clicks end with NM_CLICK, NM_DBLCLK or NM_RCLICK. Deleting tells
// LVN_DELETEITEM per item (after LVN_DELETEALLITEMS, unless the parent answers it non-zero).
// Image lists only reserve room: the container paints checkboxes and images itself.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/text.h"
#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

// ---- Image lists: a size, no images ----
namespace {
// The handles given out are keys into a map of these records, not pointers, so a destroyed or
// unknown handle is simply not found.
struct ImageListInfo {
  int cx, cy;
};
// Guards both the map and the id counter; image lists can be made and destroyed from different
// threads.
std::mutex g_imageLock;
std::map<uintptr_t, ImageListInfo>& ImageLists() {
  // Allocated once and not freed, so the map is still there for code that runs during static
  // destruction.
  static auto* lists = new std::map<uintptr_t, ImageListInfo>;
  return *lists;
}
// Incremented before use, so the first handle is 0x1001. Ids are not handed out again after
// ImageList_Destroy, which keeps an old handle from naming a newer list.
uintptr_t g_nextImageList = 0x1000;
}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
  if (cx <= 0 || cy <= 0) return nullptr;
  std::lock_guard<std::mutex> guard(g_imageLock);
  const uintptr_t id = ++g_nextImageList;
  ImageLists()[id] = ImageListInfo{cx, cy};
  return reinterpret_cast<HIMAGELIST>(id);
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(g_imageLock);
  return ImageLists().erase(reinterpret_cast<uintptr_t>(list)) ? TRUE : FALSE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  std::lock_guard<std::mutex> guard(g_imageLock);
  auto it = ImageLists().find(reinterpret_cast<uintptr_t>(list));
  if (it == ImageLists().end()) return FALSE;
  // Either output may be null. For an unknown list both are left untouched, which is why callers
  // here start them at zero.
  if (cx) *cx = it->second.cx;
  if (cy) *cy = it->second.cy;
  return TRUE;
}

namespace platform::user::controls {
namespace {

constexpr const char* kStateProperty = "LISTVIEW::STATE";
// The state bits an item can hold. Insertion and ChangeState mask everything else away, so other
// bits passed by a caller are dropped without an error.
constexpr UINT kStateMask = LVIS_FOCUSED | LVIS_SELECTED | LVIS_CUT | LVIS_DROPHILITED;
constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTCHARS = 0x80;
constexpr UINT kCancelMode = 0x001F;  // WM_CANCELMODE: ends a label edit, discarding it

struct LvItem {
  // Never empty: insertion makes at least one text, and deleting a column leaves the last one in
  // place. Code throughout reads texts[0] without a check and depends on this.
  std::vector<std::string> texts;  // [0] the item, [n] sub-item n
  int image = 0;
  LPARAM lParam = 0;
  UINT state = 0;
  int indent = 0;
};
// A column's position in the vector decides its rectangle and which sub-item text moves with it.
// The subItem field is only stored and handed back by the column messages.
struct LvColumn {
  std::string text;
  int width = 0;
  int fmt = LVCFMT_LEFT;
  int subItem = 0;
};
// Created in WM_NCCREATE and deleted in WM_NCDESTROY. It holds the image list handles without
// owning them: replacing one returns the old handle to the caller and destroys nothing.
struct LvState {
  std::vector<LvItem> items;
  std::vector<LvColumn> columns;
  HWND header = nullptr;
  COLORREF back = 0x00FFFFFF, text = 0x00000000, textBack = 0x00FFFFFF;
  DWORD exStyle = 0;
  HIMAGELIST images[3] = {nullptr, nullptr, nullptr};
  // The first line shown: an item index in the report view, a row of cells in the icon and small
  // icon views. The list view scrolls by `left` instead.
  int top = 0;
  int left = 0;  // pixels scrolled to the right
  // The mouse button that is down, not an item: 1 for left, 2 for right, -1 for none. A release
  // counts as a click only when it matches.
  int pressed = -1;
  // Also a switch for the end of an edit: when it is negative as the edit box closes, the parent
  // is told nothing.
  int editing = -1;  // the item whose label is being edited
  int dragFrom = -1;  // the item pressed with the left button, until it is dragged or released
  POINT pressedAt{0, 0};
  DWORD view = LVS_REPORT;  // the view the scroll positions belong to
  HWND tip = nullptr;       // the item tips' window
  int tipItem = -1;         // the item whose tip shows
};

LvState* ListOf(HWND hwnd) { return StateOf<LvState>(hwnd, kStateProperty); }

int HeaderHeight(const LvState& s) { return s.header != nullptr ? kHeaderHeight : 0; }

// Tall enough for the small icons plus one pixel, but never below the standard height. A handle
// whose list has been destroyed fails the size query and gives the standard height.
int RowHeight(const LvState& s) {
  int cx = 0, cy = 0;
  if (s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy)) return std::max(kListViewRowHeight, cy + 1);
  return kListViewRowHeight;
}

// Zero without a small image list, which leaves the icon rectangle empty and starts the label at
// the item's left edge.
int IconWidth(const LvState& s) {
  int cx = 0, cy = 0;
  return s.images[LVSIL_SMALL] && ImageList_GetIconSize(s.images[LVSIL_SMALL], &cx, &cy) ? cx : 0;
}

DWORD View(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & LVS_TYPEMASK; }

// The cells of the views without columns: their size, how many fill a line (a row, or a
// column of the list view) and whether lines are columns.
constexpr int kIconCellWidth = 76, kLargeIconSize = 32, kLabelCharWidth = 7, kLabelPadding = 4;
struct Cells {
  int width = 1, height = 1, perLine = 1;
  bool columns = false;
};
// Works the layout out anew from the client area, the style and the labels on each call, so
// nothing has to be refreshed when a text or the size changes. The price is a pass over the items
// in the views that fit the cells to the labels.
Cells CellsOf(HWND hwnd, const LvState& s) {
  RECT c{};
  GetClientRect(hwnd, &c);
  Cells cells;
  const DWORD view = View(hwnd);
  if (view == LVS_ICON) {
    cells.width = kIconCellWidth;
    // From the top: 2 pixels of margin, the icon, a gap of 2, one row for the label and 2 more
    // below. CellRect uses the same offsets, so change both together.
    cells.height = 2 + kLargeIconSize + 2 + kListViewRowHeight + 2;
  } else {
    // As wide as the widest label needs, within bounds.
    size_t widest = 0;
    for (const LvItem& item : s.items) widest = std::max(widest, item.texts[0].size());
    // An estimate from the byte count, not a measured width: 10 bytes give 10 * 7 + 8 = 78 pixels,
    // 5 bytes give 43 and are raised to 60, and 40 bytes give 288 and are cut to 240.
    const int label = std::clamp(static_cast<int>(widest) * kLabelCharWidth + 2 * kLabelPadding, 60, 240);
    cells.width = IconWidth(s) + label;
    cells.height = RowHeight(s);
  }
  cells.columns = view == LVS_LIST;
  // A line of the list view runs down, so the client height decides how many cells it takes;
  // elsewhere the width does. A width of 300 holds 3 icon cells of 76.
  const int room = cells.columns ? static_cast<int>(c.bottom) : static_cast<int>(c.right);
  // At least one even in a tiny window, because LineCount and CellRect divide by it.
  cells.perLine = std::max(1, room / (cells.columns ? cells.height : cells.width));
  return cells;
}

// Lines (rows, or the list view's columns) the items fill, and how many show at once.
int LineCount(const LvState& s, const Cells& cells) {
  // Division rounded up: 10 items at 4 per line give 13 / 4 = 3 lines, and no items give 0.
  return (static_cast<int>(s.items.size()) + cells.perLine - 1) / cells.perLine;
}
int LinesShown(HWND hwnd, const Cells& cells) {
  RECT c{};
  GetClientRect(hwnd, &c);
  // Counts whole lines only, so one cut off at the edge does not count as shown, but the result is
  // at least 1 so that paging still moves.
  return std::max(1, cells.columns ? static_cast<int>(c.right) / cells.width : static_cast<int>(c.bottom) / cells.height);
}

int TotalWidth(HWND hwnd, const LvState& s) {
  // Without columns the rows are as wide as the client area, as if there were a single column
  // filling it.
  if (s.columns.empty()) {
    RECT c{};
    GetClientRect(hwnd, &c);
    return c.right;
  }
  int w = 0;
  for (const LvColumn& c : s.columns) w += c.width;
  return w;
}

int ColumnLeft(const LvState& s, int column) {
  // Client coordinates, so a column scrolled out to the left starts below zero. Passing the column
  // count gives the right edge of the last column, which callers rely on when they ask for `i +
  // 1`.
  int x = -s.left;
  for (int i = 0; i < column && i < static_cast<int>(s.columns.size()); ++i) x += s.columns[i].width;
  return x;
}

int PerPage(HWND hwnd, const LvState& s) {
  if (View(hwnd) != LVS_REPORT) {
    const Cells cells = CellsOf(hwnd, s);
    return cells.perLine * LinesShown(hwnd, cells);
  }
  RECT c{};
  GetClientRect(hwnd, &c);
  // Whole rows that fit below the header, at least 1.
  return std::max(1, static_cast<int>((c.bottom - HeaderHeight(s)) / RowHeight(s)));
}

RECT CellRect(HWND hwnd, const LvState& s, int index, int code) {
  const Cells cells = CellsOf(hwnd, s);
  const int line = index / cells.perLine, at = index % cells.perLine;
  const int x = (cells.columns ? line : at) * cells.width - s.left;
  const int y = cells.columns ? at * cells.height : (line - s.top) * cells.height;
  const RECT cell{x, y, x + cells.width, y + cells.height};
  if (View(hwnd) == LVS_ICON) {
    // The icon centred at the top, the label under it.
    const int side = std::max(IconWidth(s), kLargeIconSize);
    // In a 76 pixel cell a 32 pixel icon starts 22 pixels in. A small image list wider than that
    // widens the icon's area.
    const int left = x + (cells.width - side) / 2;
    if (code == LVIR_ICON) return RECT{left, y + 2, left + side, y + 2 + kLargeIconSize};
    if (code == LVIR_LABEL) return RECT{x, y + 4 + kLargeIconSize, cell.right, cell.bottom};
    return cell;
  }
  if (code == LVIR_ICON) return RECT{x, y, x + IconWidth(s), cell.bottom};
  if (code == LVIR_LABEL) return RECT{x + IconWidth(s), y, cell.right, cell.bottom};
  return cell;
}

RECT ItemRect(HWND hwnd, const LvState& s, int index, int code) {
  if (View(hwnd) != LVS_REPORT) return CellRect(hwnd, s, index, code);
  // Items above the top one get negative positions and those below the window lie past its bottom;
  // a rectangle is computed whether or not the item is visible.
  const int top = HeaderHeight(s) + (index - s.top) * RowHeight(s);
  const int bottom = top + RowHeight(s);
  // The icon and label share the first column only; the bounds, also used for unknown codes, span
  // all columns.
  const int first = s.columns.empty() ? TotalWidth(hwnd, s) : s.columns[0].width;
  const int x = -s.left;
  switch (code) {
    case LVIR_ICON: return RECT{x, top, x + IconWidth(s), bottom};
    case LVIR_LABEL: return RECT{x + IconWidth(s), top, x + first, bottom};
    default: return RECT{x, top, x + TotalWidth(hwnd, s), bottom};
  }
}

// The widest the rows may be scrolled to the right: the columns past the client area.
int MaxLeft(HWND hwnd, const LvState& s) {
  RECT c{};
  GetClientRect(hwnd, &c);
  // The list view scrolls sideways over its columns of cells: 5 columns of 100 in a client 300
  // wide allow 200 pixels.
  if (View(hwnd) == LVS_LIST) {
    const Cells cells = CellsOf(hwnd, s);
    return std::max(0, LineCount(s, cells) * cells.width - static_cast<int>(c.right));
  }
  // The icon and small icon views wrap at the client width, so they have nothing to scroll
  // sideways.
  if (View(hwnd) != LVS_REPORT) return 0;
  return s.columns.empty() ? 0 : std::max(0, TotalWidth(hwnd, s) - static_cast<int>(c.right));
}

void PlaceHeader(HWND hwnd, const LvState& s) {
  if (s.header == nullptr) return;
  RECT c{};
  GetClientRect(hwnd, &c);
  // The header is shifted left with the rows and widened by the same amount, so its right edge
  // stays at the client's edge: scrolled 50 in a client 300 wide, it sits at -50 with width 350.
  MoveWindow(s.header, -s.left, 0, static_cast<int>(c.right) + s.left, kHeaderHeight, FALSE);
}

void ScrollLeftTo(HWND hwnd, LvState& s, int left) {
  // Callers may pass any position. The header is moved together with the rows, otherwise its
  // captions would no longer stand over their columns.
  left = std::clamp(left, 0, MaxLeft(hwnd, s));
  if (left == s.left) return;
  s.left = left;
  PlaceHeader(hwnd, s);
  InvalidateRect(hwnd, nullptr, FALSE);
}

void SyncHeaderColumn(LvState& s, int index, bool insert);

// The report view has a header of the columns; the other views have none. The view may change
// after creation (the style is set anew), so the header follows the style.
void HeaderForStyle(HWND hwnd, LvState& s) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  const bool wanted = (style & LVS_TYPEMASK) == LVS_REPORT && !(style & LVS_NOCOLUMNHEADER);
  // Returns at once while header and style agree, which makes it cheap to call before list-view
  // messages.
  if (wanted == (s.header != nullptr)) return;
  if (!wanted) {
    DestroyWindow(s.header);
    s.header = nullptr;
  } else {
    s.header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, kHeaderHeight, hwnd, nullptr, nullptr,
                               nullptr);
    // Columns may have been added while no header existed, so a new header is filled from the
    // stored ones, in order, to keep both numbered alike.
    for (size_t i = 0; i < s.columns.size() && s.header != nullptr; ++i) SyncHeaderColumn(s, static_cast<int>(i), true);
    PlaceHeader(hwnd, s);
  }
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Passes the label to the parent for the start or end of an edit and returns its answer. A null
// text at the end means that the edit was discarded.
LRESULT TellLabel(HWND hwnd, UINT code, int index, const LvItem& item, const char* text) {
  NMLVDISPINFOA info{};
  info.item.mask = LVIF_TEXT | LVIF_PARAM;
  info.item.iItem = index;
  info.item.lParam = item.lParam;
  info.item.pszText = const_cast<char*>(text);
  return NotifyParent(hwnd, code, &info.hdr);
}

// The item under a point with its hit flags and column.
int HitTest(HWND hwnd, const LvState& s, POINT p, UINT* flags, int* column) {
  RECT c{};
  GetClientRect(hwnd, &c);
  *column = -1;
  *flags = 0;
  // The header covers this strip, so a point there belongs to no item even if rows are scrolled
  // beneath it.
  if (p.y < HeaderHeight(s) && p.y >= 0) {
    *flags = LVHT_NOWHERE;
    return -1;
  }
  if (p.y < 0) *flags |= LVHT_ABOVE;
  if (p.y >= c.bottom) *flags |= LVHT_BELOW;
  // Points above or below the client area are settled here, so the row arithmetic further down
  // never sees a negative offset.
  if (*flags) return -1;
  if (View(hwnd) != LVS_REPORT) {
    // The cell under the point, on its icon or its label.
    for (int i = 0; i < static_cast<int>(s.items.size()); ++i) {
      const RECT icon = ItemRect(hwnd, s, i, LVIR_ICON), label = ItemRect(hwnd, s, i, LVIR_LABEL);
      auto inside = [&](const RECT& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
      if (inside(icon)) *flags = LVHT_ONITEMICON;
      else if (inside(label)) *flags = LVHT_ONITEMLABEL;
      else continue;
      *column = 0;
      return i;
    }
    *flags = LVHT_NOWHERE;
    return -1;
  }
  // With top 5 and rows of 20 pixels, a point 45 pixels under the header is in row 5 + 2 = 7. The
  // empty space after the last item is sorted out by the next check.
  const int index = s.top + (p.y - HeaderHeight(s)) / RowHeight(s);
  if (index < 0 || index >= static_cast<int>(s.items.size()) || p.x + s.left < 0 ||
      p.x + s.left >= TotalWidth(hwnd, s)) {
    *flags = LVHT_NOWHERE;
    return -1;
  }
  // The column is found even where no item is hit in the end; callers replace it with -1 when the
  // returned index is negative.
  for (int i = 0; i < static_cast<int>(s.columns.size()); ++i)
    if (p.x >= ColumnLeft(s, i) && p.x < ColumnLeft(s, i + 1)) *column = i;
  if (s.columns.empty()) *column = 0;
  // In the report view only the icon and the first column count as the item, unless
  // LVS_EX_FULLROWSELECT extends the label area to the whole row.
  const RECT icon = ItemRect(hwnd, s, index, LVIR_ICON);
  const RECT label = ItemRect(hwnd, s, index, LVIR_LABEL);
  if (p.x < icon.right) *flags = LVHT_ONITEMICON;
  else if (p.x < label.right || (s.exStyle & LVS_EX_FULLROWSELECT)) *flags = LVHT_ONITEMLABEL;
  else *flags = LVHT_NOWHERE;
  return (*flags & LVHT_ONITEM) ? index : -1;
}

// Sends an item notice and returns the parent's answer, which matters for LVN_ITEMCHANGING and
// LVN_DELETEALLITEMS. The parent may change the list while handling it, so callers that go on must
// look at the items again.
LRESULT TellItem(HWND hwnd, UINT code, int item, int subItem, UINT newState, UINT oldState, UINT changed, LPARAM param,
                 POINT at = POINT{0, 0}) {
  NMLISTVIEW n{};
  n.iItem = item;
  n.iSubItem = subItem;
  n.uNewState = newState;
  n.uOldState = oldState;
  n.uChanged = changed;
  n.ptAction = at;
  n.lParam = param;
  return NotifyParent(hwnd, code, &n.hdr);
}

// Changes the state bits of one item, asking first; false when refused or nothing changed.
bool ChangeState(HWND hwnd, LvState& s, int index, UINT state, UINT mask) {
  LvItem& item = s.items[index];
  // Bits outside the mask stay as they are. A focused item given LVIS_SELECTED under a mask of
  // both bits ends selected and no longer focused.
  const UINT next = (item.state & ~mask) | (state & mask & kStateMask);
  if (next == item.state) return false;
  const UINT old = item.state;
  if (TellItem(hwnd, LVN_ITEMCHANGING, index, 0, next, old, LVIF_STATE, item.lParam) != 0) return false;
  // The parent may have deleted items while it was asked, so the index is checked again and the
  // item fetched anew; the earlier reference could be dangling.
  if (index >= static_cast<int>(s.items.size())) return false;
  s.items[index].state = next;
  InvalidateRect(hwnd, nullptr, FALSE);
  // Told after the new state is stored, so a parent that reads the item from its handler sees the
  // change.
  TellItem(hwnd, LVN_ITEMCHANGED, index, 0, next, old, LVIF_STATE, s.items[index].lParam);
  return true;
}

void EnsureVisible(HWND hwnd, LvState& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.items.size())) return;
  if (View(hwnd) != LVS_REPORT) {
    const Cells cells = CellsOf(hwnd, s);
    const int line = index / cells.perLine, shown = LinesShown(hwnd, cells);
    if (cells.columns) {
      // The list view brings the item's column in from either side.
      RECT c{};
      GetClientRect(hwnd, &c);
      // The position is written directly here because the list view has no header to move along.
      const int left = line * cells.width;
      if (left < s.left) s.left = left;
      else if (left + cells.width > s.left + c.right) s.left = std::min(left + cells.width - static_cast<int>(c.right), MaxLeft(hwnd, s));
    } else if (line < s.top) {
      s.top = line;
    } else if (line >= s.top + shown) {
      s.top = line - shown + 1;
    }
    InvalidateRect(hwnd, nullptr, FALSE);
    return;
  }
  // The same least move counted in rows: with 10 fitting and top 0, item 12 gives top 3, and item
  // 9 gives no move.
  const int page = PerPage(hwnd, s);
  if (index < s.top) s.top = index;
  else if (index >= s.top + page) s.top = index - page + 1;
  InvalidateRect(hwnd, nullptr, FALSE);
}

// A user's choice of one item: every other loses the selection and the focus, then it gains both.
void SelectOnly(HWND hwnd, LvState& s, int index) {
  // The size is read again on each pass because every change calls the parent. An index of -1
  // clears the selection and selects nothing.
  for (int i = 0; i < static_cast<int>(s.items.size()); ++i)
    if (i != index && (s.items[i].state & (LVIS_SELECTED | LVIS_FOCUSED)))
      ChangeState(hwnd, s, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  if (index >= 0 && index < static_cast<int>(s.items.size())) {
    ChangeState(hwnd, s, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(hwnd, s, index);
  }
}

int Focused(const LvState& s) {
  // Messages can set the focus bit on several items at once; the first of them is then taken as
  // the focused one.
  for (int i = 0; i < static_cast<int>(s.items.size()); ++i)
    if (s.items[i].state & LVIS_FOCUSED) return i;
  return -1;
}

void HideItemTip(LvState& s);

void DeleteItem(HWND hwnd, LvState& s, int index, bool tell) {
  HideItemTip(s);
  // The parent is told while the item still exists, so it can read it and release what its lParam
  // refers to.
  if (tell) TellItem(hwnd, LVN_DELETEITEM, index, 0, 0, 0, 0, s.items[index].lParam);
  // The size is checked again because the parent may have removed items in its handler.
  if (index < static_cast<int>(s.items.size())) s.items.erase(s.items.begin() + index);
  if (s.top >= static_cast<int>(s.items.size())) s.top = std::max(0, static_cast<int>(s.items.size()) - 1);
  // A box left over a deleted item would edit nothing, so it is closed and its text dropped.
  if (s.editing == index) EndLabelEdit(hwnd, false);
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Starts editing an item's label: the edit box exists while the parent hears
// LVN_BEGINLABELEDIT (it may change the box's text), and goes again when the parent refuses.
HWND EditLabel(HWND hwnd, LvState& s, int index) {
  // An edit still open is ended first and keeps its text, since a control has one edit box at a
  // time.
  EndLabelEdit(hwnd, true);
  if (index < 0 || index >= static_cast<int>(s.items.size())) return nullptr;
  EnsureVisible(hwnd, s, index);
  RECT label = ItemRect(hwnd, s, index, LVIR_LABEL);
  RECT client{};
  GetClientRect(hwnd, &client);
  // The box is cut to the client area and made at least 40 pixels wide where there is room: a
  // label from 200 to 220 in a client 300 wide gives a box from 200 to 240.
  label.left = std::max(label.left, client.left);
  label.right = std::min(std::max(label.right, label.left + 40), client.right);
  // The item is remembered by its lParam, not its index, because items can be inserted, deleted or
  // sorted while the box is open. This needs lParam values that differ between items.
  const LPARAM param = s.items[index].lParam;
  HWND edit = BeginLabelEdit(hwnd, label, s.items[index].texts[0], [param](HWND list, bool keep, const std::string& text) {
    // The state is looked up afresh because the edit may end when the control no longer has one.
    LvState* state = ListOf(list);
    if (state == nullptr || state->editing < 0) return;  // refused at its start: no end is told
    // Cleared before the parent is told, so it may start the next edit from its handler.
    state->editing = -1;
    int at = -1;
    for (int i = 0; i < static_cast<int>(state->items.size()); ++i)
      if (state->items[i].lParam == param) at = i;
    if (at < 0) return;
    const LRESULT kept = TellLabel(list, LVN_ENDLABELEDITA, at, state->items[at], keep ? text.c_str() : nullptr);
    // The parent's handler may have destroyed the list or changed its items, so the state, the
    // index and the lParam are all checked again before the text is stored. The text is taken only
    // on a non-zero answer.
    state = ListOf(list);
    if (keep && kept != 0 && state != nullptr && at < static_cast<int>(state->items.size()) &&
        state->items[at].lParam == param) {
      state->items[at].texts[0] = text;
      InvalidateRect(list, nullptr, FALSE);
    }
  });
  if (edit == nullptr) return nullptr;
  // Set once the box exists and before the parent is asked, so an edit that ends inside
  // LVN_BEGINLABELEDIT is still reported.
  s.editing = index;
  if (TellLabel(hwnd, LVN_BEGINLABELEDITA, index, s.items[index], s.items[index].texts[0].c_str()) != 0) {
    // Refused: the box goes without an end being told.
    if (LvState* state = ListOf(hwnd)) state->editing = -1;
    EndLabelEdit(hwnd, false);
    return nullptr;
  }
  // Asked anew instead of returning `edit`, since the parent may already have ended the edit in
  // its handler; the result is then null.
  return LabelEditOf(hwnd);
}

void SyncHeaderColumn(LvState& s, int index, bool insert) {
  if (s.header == nullptr) return;
  HDITEMA h{};
  h.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
  h.cxy = s.columns[index].width;
  // The header item takes a writable pointer, so it gets a local copy that lives until
  // SendMessageA returns.
  std::string text = s.columns[index].text;
  h.pszText = text.data();
  // Only the two alignment bits are passed on to the header; the column keeps the full format for
  // LVM_GETCOLUMNA.
  h.fmt = s.columns[index].fmt & 3;
  SendMessageA(s.header, insert ? HDM_INSERTITEMA : HDM_SETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&h));
}

// Every criterion that is set must hold, so a search with no flags matches any item.
bool Matches(const LvItem& item, const LVFINDINFOA& f) {
  if ((f.flags & LVFI_PARAM) && item.lParam != f.lParam) return false;
  if (f.flags & (LVFI_STRING | LVFI_PARTIAL)) {
    // A null pointer counts as an empty text. As a prefix it matches every label; as a whole text
    // it matches only empty ones. The prefix \"re\" finds \"Readme\", since case is ignored.
    const std::string want = BoundedText(f.psz);
    const std::string& have = item.texts[0];
    if (f.flags & LVFI_PARTIAL) {
      if (have.size() < want.size() || !platform::EqualsNoCase(std::string_view(have).substr(0, want.size()), want)) return false;
    } else if (!platform::EqualsNoCase(have, want)) {
      return false;
    }
  }
  return true;
}

// Item tips: the pointer resting on an item whose label is cut short shows the whole label in
// a tip over it; moving to another item, a press, scrolling or leaving takes it away.
void HideItemTip(LvState& s) {
  // The tip is only deactivated; its window is kept and used again for the next item.
  if (s.tip != nullptr && s.tipItem >= 0) SendMessageA(s.tip, TTM_TRACKACTIVATE, FALSE, 0);
  s.tipItem = -1;
}

void ShowItemTip(HWND hwnd, LvState& s, POINT at) {
  UINT flags = 0;
  int column = -1;
  const int hit = HitTest(hwnd, s, at, &flags, &column);
  // Nothing to do while the pointer stays on the item whose tip shows. In the report view only the
  // first column has tips.
  if (hit < 0 || hit == s.tipItem || (column > 0 && View(hwnd) == LVS_REPORT)) return;
  HideItemTip(s);
  std::string text = s.items[hit].texts[0];
  const RECT label = ItemRect(hwnd, s, hit, LVIR_LABEL);
  RECT client{};
  GetClientRect(hwnd, &client);
  // The part of the label inside the client area: a label from 20 to 120 in a client 100 wide
  // leaves 80 pixels. Twelve bytes are estimated at 12 * 7 + 8 = 92, so that label gets a tip.
  const int room = std::min(label.right, client.right) - std::max(label.left, client.left);
  if (text.empty() || static_cast<int>(text.size()) * kLabelCharWidth + 2 * kLabelPadding <= room) return;
  // The qualified name is needed: inside the unnamed namespace the three-parameter function of the
  // same name would hide the shared one.
  controls::ShowItemTip(hwnd, &s.tip, text, POINT{std::max(label.left, client.left), label.top});
  s.tipItem = hit;
}

void TellClick(HWND hwnd, LvState& s, UINT code, LPARAM at) {
  UINT flags = 0;
  int column = -1;
  const int hit = HitTest(hwnd, s, PointOf(at), &flags, &column);
  // Clicks on empty space are reported too, with item and sub-item -1 and an lParam of 0.
  TellItem(hwnd, code, hit, hit >= 0 ? column : -1, 0, 0, 0, hit >= 0 ? s.items[hit].lParam : 0, PointOf(at));
}

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  LvState* s = ListOf(hwnd);
  if (msg == WM_NCCREATE) {
    SetPropA(hwnd, kStateProperty, new LvState);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  if (s == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  // A style changed after creation is noticed at the next list-view message or resize. It happens
  // before the message is handled, so column messages already find the right header.
  if ((msg >= 0x1000 && msg < 0x1100) || msg == WM_SIZE) HeaderForStyle(hwnd, *s);
  // Scroll positions count different things in each view, so they are dropped as soon as any
  // message finds the view changed.
  if (View(hwnd) != s->view) {
    // Another view lays the items out anew, from its start.
    s->view = View(hwnd);
    s->top = 0;
    s->left = 0;
    PlaceHeader(hwnd, *s);
  }
  // The count as the message arrived. Handlers that call the parent part-way must not rely on it
  // afterwards.
  const int n = static_cast<int>(s->items.size());
  // Signed, because several messages use -1 for \"before the first\" or \"all items\".
  const int index = static_cast<int>(static_cast<intptr_t>(wParam));
  if (msg == VerticalExtentMessage() && lParam != 0) {
    auto* extent = reinterpret_cast<VerticalExtent*>(lParam);
    if (View(hwnd) == LVS_ICON || View(hwnd) == LVS_SMALLICON) {
      const Cells cells = CellsOf(hwnd, *s);
      extent->total = LineCount(*s, cells) * cells.height;
      extent->position = s->top * cells.height;
      return TRUE;
    }
    if (View(hwnd) == LVS_LIST) return FALSE;  // it scrolls sideways only
    // The header's height is part of the content, but the position counts only the rows scrolled
    // away above the top one.
    extent->total = HeaderHeight(*s) + n * RowHeight(*s);
    extent->position = s->top * RowHeight(*s);
    return TRUE;
  }
  switch (msg) {
    case WM_CREATE:
      HeaderForStyle(hwnd, *s);
      return 0;
    case WM_SIZE:
      // A wider client area lowers the furthest scroll position, so the old one may now lie beyond
      // it.
      s->left = std::clamp(s->left, 0, MaxLeft(hwnd, *s));
      PlaceHeader(hwnd, *s);
      return 0;
    case LVM_EDITLABELA:
      return reinterpret_cast<LRESULT>(EditLabel(hwnd, *s, index));
    case LVM_GETEDITCONTROL:
      return reinterpret_cast<LRESULT>(LabelEditOf(hwnd));
    case kCancelMode:
      EndLabelEdit(hwnd, false);
      return 0;
    case LVM_SCROLL: {
      const int dx = static_cast<int>(static_cast<intptr_t>(wParam));
      const int dy = static_cast<int>(lParam);
      if (dx != 0) ScrollLeftTo(hwnd, *s, s->left + dx);
      if (dy != 0) {
        // Pixels are rounded away from zero to whole rows, so a small distance still moves: with
        // rows of 20, 25 gives 2 rows and -5 gives -1.
        const int rows = dy / RowHeight(*s) + (dy % RowHeight(*s) != 0 ? (dy > 0 ? 1 : -1) : 0);
        const int top = std::clamp(s->top + rows, 0, std::max(0, n - PerPage(hwnd, *s)));
        if (top != s->top) {
          s->top = top;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
      }
      return TRUE;
    }
    case WM_HSCROLL: {
      HideItemTip(*s);
      RECT c{};
      GetClientRect(hwnd, &c);
      int left = s->left;
      // A line is 16 pixels and a page the client width. The thumb position arrives as 16 bits in
      // the high word. ScrollLeftTo clamps the result.
      switch (wParam & 0xFFFF) {
        case SB_LINELEFT: left -= 16; break;
        case SB_LINERIGHT: left += 16; break;
        case SB_PAGELEFT: left -= c.right; break;
        case SB_PAGERIGHT: left += c.right; break;
        case SB_LEFT: left = 0; break;
        case SB_RIGHT: left = MaxLeft(hwnd, *s); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: left = static_cast<int>((wParam >> 16) & 0xFFFF); break;
        default: return 0;
      }
      // The edit box was placed at the label's old position, so the edit ends, keeping its text,
      // before the rows move. Unknown codes have returned by now and leave it open.
      EndLabelEdit(hwnd, true);
      ScrollLeftTo(hwnd, *s, left);
      return 0;
    }
    case LVM_GETITEMCOUNT:
      return n;
    case LVM_INSERTITEMA: {
      const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
      if (in == nullptr || in->iItem < 0 || in->iSubItem != 0) return -1;
      LvItem item;
      // One empty text per existing column, and one even without columns, which keeps texts[0]
      // valid.
      item.texts.assign(std::max<size_t>(1, s->columns.size()), std::string());
      if (in->mask & LVIF_TEXT) item.texts[0] = BoundedText(in->pszText);
      if (in->mask & LVIF_IMAGE) item.image = in->iImage;
      if (in->mask & LVIF_PARAM) item.lParam = in->lParam;
      // The first state is set directly: the parent hears LVN_INSERTITEM but no LVN_ITEMCHANGING
      // or LVN_ITEMCHANGED for it.
      if (in->mask & LVIF_STATE) item.state = in->state & in->stateMask & kStateMask;
      // A position past the end appends: 10 in a list of 3 gives index 3, which is also the
      // answer.
      const int at = std::min(in->iItem, n);
      s->items.insert(s->items.begin() + at, std::move(item));
      InvalidateRect(hwnd, nullptr, FALSE);
      TellItem(hwnd, LVN_INSERTITEM, at, 0, 0, 0, 0, s->items[at].lParam);
      return at;
    }
    case LVM_DELETEITEM:
      if (index < 0 || index >= n) return FALSE;
      DeleteItem(hwnd, *s, index, true);
      return TRUE;
    case LVM_DELETEALLITEMS: {
      if (n == 0) return TRUE;
      // A non-zero answer spares the parent the LVN_DELETEITEM for each item; the items are
      // deleted either way.
      const bool quiet = TellItem(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0) != 0;
      while (!s->items.empty()) DeleteItem(hwnd, *s, 0, !quiet);
      s->top = 0;
      return TRUE;
    }
    case LVM_GETITEMA:
    case LVM_GETITEMTEXTA: {
      auto* out = reinterpret_cast<LVITEMA*>(lParam);
      // LVM_GETITEMA names the item in the record, LVM_GETITEMTEXTA in wParam.
      const int at = msg == LVM_GETITEMA ? (out != nullptr ? out->iItem : -1) : index;
      if (out == nullptr || at < 0 || at >= n) return msg == LVM_GETITEMA ? FALSE : 0;
      const LvItem& item = s->items[at];
      const int sub = out->iSubItem;
      // A sub-item that has no text reads as empty and is not an error.
      const std::string text = sub >= 0 && sub < static_cast<int>(item.texts.size()) ? item.texts[sub] : std::string();
      if (msg == LVM_GETITEMTEXTA) return CopyText(text, out->pszText, out->cchTextMax);
      if (out->mask & LVIF_TEXT) CopyText(text, out->pszText, out->cchTextMax);
      if (out->mask & LVIF_IMAGE) out->iImage = item.image;
      if (out->mask & LVIF_PARAM) out->lParam = item.lParam;
      if (out->mask & LVIF_STATE) out->state = item.state & out->stateMask;
      out->iIndent = item.indent;
      return TRUE;
    }
    case LVM_SETITEMA:
    case LVM_SETITEMTEXTA: {
      const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
      const int at = msg == LVM_SETITEMA ? (in != nullptr ? in->iItem : -1) : index;
      if (in == nullptr || at < 0 || at >= n || in->iSubItem < 0) return FALSE;
      LvItem& item = s->items[at];
      if (msg == LVM_SETITEMTEXTA || (in->mask & LVIF_TEXT)) {
        // Texts may be set for columns that do not exist yet: sub-item 4 on an item with 2 texts
        // extends it to 5.
        if (in->iSubItem >= static_cast<int>(item.texts.size())) item.texts.resize(static_cast<size_t>(in->iSubItem) + 1);
        item.texts[in->iSubItem] = BoundedText(in->pszText);
      }
      // Image, lParam and state belong to the whole item, so they are ignored when a sub-item is
      // addressed.
      if (msg == LVM_SETITEMA && in->iSubItem == 0) {
        if (in->mask & LVIF_IMAGE) item.image = in->iImage;
        if (in->mask & LVIF_PARAM) item.lParam = in->lParam;
        // Done last, since it calls the parent, which may change the items and leave `item`
        // dangling. The notices already carry the new lParam.
        if (in->mask & LVIF_STATE) ChangeState(hwnd, *s, at, in->state, in->stateMask);
      }
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case LVM_SETITEMSTATE: {
      const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
      if (in == nullptr) return FALSE;
      if (index == -1) {
        for (int i = 0; i < n; ++i) ChangeState(hwnd, *s, i, in->state, in->stateMask);
        return TRUE;
      }
      if (index < 0 || index >= n) return FALSE;
      ChangeState(hwnd, *s, index, in->state, in->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE:
      if (index < 0 || index >= n) return 0;
      return s->items[index].state & static_cast<UINT>(lParam);
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s->items.begin(), s->items.end(), [](const LvItem& i) { return (i.state & LVIS_SELECTED) != 0; });
    case LVM_GETNEXTITEM: {
      const UINT flags = static_cast<UINT>(lParam);
      // All requested bits must be set on the same item; with none requested, the neighbouring
      // item is the answer.
      const UINT need = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
      // The search leaves out the starting item: from -1 it begins at item 0, and from 4 with
      // LVNI_ABOVE at item 3, counting back in item order.
      const int step = (flags & LVNI_ABOVE) ? -1 : 1;
      for (int i = index + step; i >= 0 && i < n; i += step)
        if ((s->items[i].state & need) == need) return i;
      if (index < 0 && step < 0) return -1;
      return -1;
    }
    case LVM_FINDITEMA: {
      const auto* f = reinterpret_cast<const LVFINDINFOA*>(lParam);
      if (f == nullptr || n == 0) return -1;
      const int from = index < 0 ? 0 : index + 1;
      // With wrapping every item is visited once, the starting one last: in 5 items from 3 the
      // order is 4, 0, 1, 2, 3. Without it only item 4 is tried, and a start past the end tries
      // none.
      const int count = (f->flags & LVFI_WRAP) ? n : n - std::min(from, n);
      for (int k = 0; k < count; ++k) {
        const int i = (from + k) % n;
        if (Matches(s->items[i], *f)) return i;
      }
      return -1;
    }
    case LVM_GETITEMRECT: {
      // The rectangle is input as well: its left field holds the code for the wanted part and is
      // read before the result overwrites it.
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr || index < 0 || index >= n) return FALSE;
      *r = ItemRect(hwnd, *s, index, r->left);
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr || index < 0 || index >= n) return FALSE;
      // On entry `top` holds the sub-item and `left` the code; both are read before the rectangle
      // is overwritten. Sub-item 0 is the item itself.
      const int sub = r->top;
      const int code = r->left;
      if (sub <= 0) {
        *r = ItemRect(hwnd, *s, index, code);
        return TRUE;
      }
      if (sub >= static_cast<int>(s->columns.size()) || View(hwnd) != LVS_REPORT) return FALSE;
      // The row supplies only the top and bottom; the sides come from the column's edges.
      const RECT row = ItemRect(hwnd, *s, index, LVIR_BOUNDS);
      *r = RECT{ColumnLeft(*s, sub), row.top, ColumnLeft(*s, sub + 1), row.bottom};
      return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (info == nullptr) return -1;
      int column = -1;
      info->iItem = HitTest(hwnd, *s, info->pt, &info->flags, &column);
      info->iSubItem = info->iItem >= 0 ? column : -1;
      return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
      if (index < 0 || index >= n) return FALSE;
      EnsureVisible(hwnd, *s, index);
      return TRUE;
    case LVM_REDRAWITEMS:
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case LVM_GETCOLUMNA: {
      auto* out = reinterpret_cast<LVCOLUMNA*>(lParam);
      if (out == nullptr || index < 0 || index >= static_cast<int>(s->columns.size())) return FALSE;
      const LvColumn& c = s->columns[index];
      if (out->mask & LVCF_FMT) out->fmt = c.fmt;
      if (out->mask & LVCF_WIDTH) out->cx = c.width;
      if (out->mask & LVCF_TEXT) CopyText(c.text, out->pszText, out->cchTextMax);
      if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
      return TRUE;
    }
    case LVM_SETCOLUMNA:
    case LVM_INSERTCOLUMNA: {
      const auto* in = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (in == nullptr || index < 0) return msg == LVM_INSERTCOLUMNA ? -1 : FALSE;
      const int count = static_cast<int>(s->columns.size());
      if (msg == LVM_SETCOLUMNA && index >= count) return FALSE;
      // Setting starts from the present column, so fields missing from the mask keep their values;
      // inserting starts from the defaults.
      LvColumn c = msg == LVM_SETCOLUMNA ? s->columns[index] : LvColumn{};
      if (in->mask & LVCF_FMT) c.fmt = in->fmt;
      if (in->mask & LVCF_WIDTH) c.width = std::max(in->cx, 0);
      if (in->mask & LVCF_TEXT) c.text = BoundedText(in->pszText);
      if (in->mask & LVCF_SUBITEM) c.subItem = in->iSubItem;
      if (msg == LVM_SETCOLUMNA) {
        s->columns[index] = c;
        SyncHeaderColumn(*s, index, false);
        InvalidateRect(hwnd, nullptr, FALSE);
        return TRUE;
      }
      const int at = std::min(index, count);
      s->columns.insert(s->columns.begin() + at, c);
      // A column put between others takes its place among the sub-items: those after it move
      // one column to the right.
      for (LvItem& item : s->items) {
        // A column inserted at 1 turns the texts a, b, c into a, empty, b, c. One inserted at 0
        // shifts nothing, because the first text is the item's own label.
        if (at >= 1 && at < static_cast<int>(item.texts.size())) item.texts.insert(item.texts.begin() + at, std::string());
        if (item.texts.size() < s->columns.size()) item.texts.resize(s->columns.size());
      }
      // The header gets the same index as the vector, since its notices later name columns by that
      // index.
      SyncHeaderColumn(*s, at, true);
      InvalidateRect(hwnd, nullptr, FALSE);
      return at;
    }
    case LVM_DELETECOLUMN:
      if (index < 0 || index >= static_cast<int>(s->columns.size())) return FALSE;
      s->columns.erase(s->columns.begin() + index);
      // Each item loses the text of the removed column, except that its only remaining text stays
      // so that texts[0] remains valid.
      for (LvItem& item : s->items)
        if (index < static_cast<int>(item.texts.size()) && (index > 0 || item.texts.size() > 1))
          item.texts.erase(item.texts.begin() + index);
      if (s->header != nullptr) SendMessageA(s->header, HDM_DELETEITEM, static_cast<WPARAM>(index), 0);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case LVM_GETCOLUMNWIDTH:
      if (index < 0 || index >= static_cast<int>(s->columns.size())) return 0;
      return s->columns[index].width;
    case LVM_SETCOLUMNWIDTH:
      if (index < 0 || index >= static_cast<int>(s->columns.size())) return FALSE;
      s->columns[index].width = std::max(static_cast<int>(LowSigned(lParam)), 0);
      SyncHeaderColumn(*s, index, false);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case LVM_GETHEADER:
      return reinterpret_cast<LRESULT>(s->header);
    case LVM_GETBKCOLOR: return s->back;
    case LVM_SETBKCOLOR: s->back = static_cast<COLORREF>(lParam); InvalidateRect(hwnd, nullptr, FALSE); return TRUE;
    case LVM_GETTEXTCOLOR: return s->text;
    case LVM_SETTEXTCOLOR: s->text = static_cast<COLORREF>(lParam); InvalidateRect(hwnd, nullptr, FALSE); return TRUE;
    case LVM_GETTEXTBKCOLOR: return s->textBack;
    case LVM_SETTEXTBKCOLOR: s->textBack = static_cast<COLORREF>(lParam); InvalidateRect(hwnd, nullptr, FALSE); return TRUE;
    case LVM_GETTOPINDEX: {
      if (View(hwnd) == LVS_REPORT) return s->top;
      const Cells cells = CellsOf(hwnd, *s);
      // The list view finds its first column of cells from the pixels scrolled: 250 pixels at
      // width 100 with 8 per column give 2 * 8 = 16. The result is capped at the item count.
      return std::min(n, (cells.columns ? s->left / cells.width : s->top) * cells.perLine);
    }
    case LVM_GETCOUNTPERPAGE: return PerPage(hwnd, *s);
    case LVM_SORTITEMS: {
      auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
      if (compare == nullptr) return FALSE;
      // The callback compares the lParam values, not indices or texts. Items it calls equal keep
      // their order, and states move along with their items.
      std::stable_sort(s->items.begin(), s->items.end(),
                       [&](const LvItem& a, const LvItem& b) { return compare(a.lParam, b.lParam, static_cast<LPARAM>(wParam)) < 0; });
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = s->exStyle;
      // A mask of zero means all bits. Otherwise only masked bits change: old 0x21 with mask 0x20
      // and value 0 leaves 0x01.
      const DWORD mask = wParam == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(wParam);
      s->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      InvalidateRect(hwnd, nullptr, FALSE);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return s->exStyle;
    case LVM_SETIMAGELIST: {
      if (index < 0 || index > 2) return 0;
      HIMAGELIST old = s->images[index];
      s->images[index] = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, FALSE);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
      if (index < 0 || index > 2) return 0;
      return reinterpret_cast<LRESULT>(s->images[index]);
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      // Only notices from the list's own header are handled here.
      if (hdr == nullptr || hdr->hwndFrom != s->header || s->header == nullptr) return 0;
      HWND parent = GetParent(hwnd);
      // The parent hears the header's notice first, and its answer is returned to the header.
      const LRESULT answer = parent != nullptr ? SendMessageA(parent, WM_NOTIFY, wParam, lParam) : 0;
      const auto* h = reinterpret_cast<const NMHEADERA*>(lParam);
      if (hdr->code == HDN_ITEMCHANGEDA && h->iItem >= 0 && h->iItem < static_cast<int>(s->columns.size())) {
        // The width is asked from the header itself, so the stored column matches what the header
        // now shows whatever fields the notice carries.
        HDITEMA now{};
        now.mask = HDI_WIDTH;
        SendMessageA(s->header, HDM_GETITEMA, static_cast<WPARAM>(h->iItem), reinterpret_cast<LPARAM>(&now));
        s->columns[h->iItem].width = now.cxy;
        InvalidateRect(hwnd, nullptr, FALSE);
      } else if (hdr->code == HDN_ITEMCLICKA) {
        TellItem(hwnd, LVN_COLUMNCLICK, -1, h->iItem, 0, 0, 0, 0);
      }
      return answer;
    }
    case WM_MOUSEHOVER:
      if (!(wParam & MK_LBUTTON)) ShowItemTip(hwnd, *s, PointOf(lParam));
      return 0;
    case WM_MOUSELEAVE:
      HideItemTip(*s);
      return 0;
    case LVM_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(s->tip);
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      HideItemTip(*s);
      // The edit ends before the hit test and the selection, because its end calls the parent,
      // which may change the items.
      EndLabelEdit(hwnd, true);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      UINT flags = 0;
      int column = -1;
      const int hit = HitTest(hwnd, *s, PointOf(lParam), &flags, &column);
      // A left press on empty space clears the selection; a right press there leaves it alone.
      if (hit >= 0) SelectOnly(hwnd, *s, hit);
      else if (msg == WM_LBUTTONDOWN) SelectOnly(hwnd, *s, -1);
      s->pressed = msg == WM_LBUTTONDOWN ? 1 : 2;
      // Only a left press on an item can become a drag; the press point is kept to measure the
      // distance and to report as the drag's start.
      s->dragFrom = msg == WM_LBUTTONDOWN ? hit : -1;
      s->pressedAt = PointOf(lParam);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT at = PointOf(lParam);
      {
        // Rest here to see the item's tip; another item takes the shown tip away.
        TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, hwnd, 400};
        // A hover request is used up when it fires, so it is made again on each move. The pointer
        // must rest for 400 milliseconds before WM_MOUSEHOVER arrives.
        TrackMouseEvent(&track);
        UINT flags = 0;
        int column = -1;
        if (s->tipItem >= 0 && HitTest(hwnd, *s, at, &flags, &column) != s->tipItem) HideItemTip(*s);
      }
      if (s->dragFrom < 0 || !(wParam & MK_LBUTTON) || s->dragFrom >= n) return 0;
      // Small movements still count as a click: the pointer must go beyond the threshold in at
      // least one direction.
      if (std::abs(at.x - s->pressedAt.x) <= kDragThreshold && std::abs(at.y - s->pressedAt.y) <= kDragThreshold) return 0;
      // The press becomes a drag: no click follows it.
      const int item = s->dragFrom;
      // Cleared before the parent is told: LVN_BEGINDRAG is sent once per press, and the release
      // finds no pressed button and reports no click.
      s->dragFrom = -1;
      s->pressed = -1;
      TellItem(hwnd, LVN_BEGINDRAG, item, 0, 0, 0, 0, s->items[item].lParam, s->pressedAt);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      s->dragFrom = -1;
      const int pressed = s->pressed;
      s->pressed = -1;
      // A release whose press did not happen here, or that ended in a drag, is not a click. The
      // press is already cleared when the parent is told.
      if (pressed == (msg == WM_LBUTTONUP ? 1 : 2)) TellClick(hwnd, *s, msg == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK, lParam);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      TellClick(hwnd, *s, NM_DBLCLK, lParam);
      return 0;
    case WM_KEYDOWN: {
      NMLVKEYDOWN key{};
      key.wVKey = static_cast<WORD>(wParam);
      // Sent before the empty check, so the parent hears keys in a list without items too.
      NotifyParent(hwnd, LVN_KEYDOWN, &key.hdr);
      if (n == 0) return 0;
      const int focused = Focused(*s);
      const int page = PerPage(hwnd, *s);
      int target;
      // In the views of cells the arrows move across the grid: a whole line over or one cell on.
      const DWORD view = View(hwnd);
      // With 4 cells per line in the icon view, Down on item 5 goes to 9 and Right to 6. In the
      // list view with 8 per column it is the other way round: Right adds 8 and Down adds 1.
      const int across = view == LVS_REPORT ? 0 : CellsOf(hwnd, *s).perLine;
      const int vertical = view == LVS_ICON || view == LVS_SMALLICON ? across : 1;
      const int horizontal = view == LVS_LIST ? across : 1;
      switch (wParam) {
        case VK_UP: target = focused < 0 ? 0 : focused - vertical; break;
        case VK_DOWN: target = focused < 0 ? 0 : focused + vertical; break;
        case VK_LEFT:
          if (view == LVS_REPORT) return 0;
          target = focused < 0 ? 0 : focused - horizontal;
          break;
        case VK_RIGHT:
          if (view == LVS_REPORT) return 0;
          target = focused < 0 ? 0 : focused + horizontal;
          break;
        // One item less than a page, so that one item of the old page stays in view.
        case VK_PRIOR: target = focused < 0 ? 0 : focused - (page - 1); break;
        case VK_NEXT: target = std::max(focused, 0) + (page - 1); break;
        case VK_HOME: target = 0; break;
        case VK_END: target = n - 1; break;
        case VK_RETURN: {
          NMHDR ret{};
          NotifyParent(hwnd, NM_RETURN, &ret);
          return 0;
        }
        default: return 0;
      }
      target = std::clamp(target, 0, n - 1);
      // An item that has the focus but lost its selection is selected again; pressing an arrow at
      // the end of the list changes nothing.
      if (target != focused || !(s->items[target].state & LVIS_SELECTED)) SelectOnly(hwnd, *s, target);
      return 0;
    }
    case WM_VSCROLL: {
      HideItemTip(*s);
      if (View(hwnd) == LVS_LIST) {
        // The list view has no rows to scroll: its columns go sideways instead.
        const WPARAM code = wParam & 0xFFFF;
        // Only line, page, top and bottom codes are turned sideways; thumb codes do nothing here.
        // A line is one column of cells, and a page is passed on to WM_HSCROLL, which moves by the
        // client width.
        if (code <= SB_PAGEDOWN || code == SB_TOP || code == SB_BOTTOM) {
          const int width = CellsOf(hwnd, *s).width;
          const int step = code == SB_LINEUP ? -width : code == SB_LINEDOWN ? width : 0;
          EndLabelEdit(hwnd, true);
          if (code == SB_TOP) ScrollLeftTo(hwnd, *s, 0);
          else if (code == SB_BOTTOM) ScrollLeftTo(hwnd, *s, MaxLeft(hwnd, *s));
          else if (step != 0) ScrollLeftTo(hwnd, *s, s->left + step);
          else SendMessageA(hwnd, WM_HSCROLL, code == SB_PAGEUP ? SB_PAGELEFT : SB_PAGERIGHT, 0);
        }
        return 0;
      }
      if (View(hwnd) != LVS_REPORT) {
        // Rows of cells.
        const Cells cells = CellsOf(hwnd, *s);
        // Both are counted in rows of cells, not items, as `top` is in these views. With 10 rows
        // and 4 shown, the furthest top is 6.
        const int shown = LinesShown(hwnd, cells), lines = LineCount(*s, cells);
        int top = s->top;
        switch (wParam & 0xFFFF) {
          case SB_LINEUP: --top; break;
          case SB_LINEDOWN: ++top; break;
          case SB_PAGEUP: top -= shown; break;
          case SB_PAGEDOWN: top += shown; break;
          case SB_TOP: top = 0; break;
          case SB_BOTTOM: top = lines; break;
          default: return 0;
        }
        EndLabelEdit(hwnd, true);
        top = std::clamp(top, 0, std::max(0, lines - shown));
        if (top != s->top) {
          s->top = top;
          InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
      }
      const int page = PerPage(hwnd, *s);
      int top = s->top;
      switch (wParam & 0xFFFF) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_TOP: top = 0; break;
        // Deliberately past the end: the clamp below brings it back to the last full page, or to 0
        // when all rows fit.
        case SB_BOTTOM: top = n; break;
        default: return 0;
      }
      EndLabelEdit(hwnd, true);
      top = std::clamp(top, 0, std::max(0, n - page));
      if (top != s->top) {
        s->top = top;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // With Shift held the wheel scrolls the columns sideways.
      const int notches = HighSigned(static_cast<LPARAM>(wParam)) / WHEEL_DELTA;
      // The up and down line codes have the same values as left and right, so one pair serves both
      // messages. Sending them to the list itself also hides the tip and ends an open edit. A
      // notch is three lines.
      const bool sideways = (wParam & MK_SHIFT) != 0;
      for (int i = 0; i < std::abs(notches) * 3; ++i)
        SendMessageA(hwnd, sideways ? WM_HSCROLL : WM_VSCROLL, notches > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      InvalidateRect(hwnd, nullptr, FALSE);
      NMHDR f{};
      NotifyParent(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &f);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT:
      // Without a painter the window is validated by hand; otherwise Windows would send WM_PAINT
      // again and again.
      if (PaintWithPainter(hwnd, ControlKind::kListView)) return 0;
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_DESTROY:
      // Cleared first, so closing the box tells the parent no end of the edit.
      s->editing = -1;
      EndLabelEdit(hwnd, false);
      if (s->tip != nullptr) DestroyWindow(s->tip);
      // Both tip fields are reset before the items go, because DeleteItem hides the tip and would
      // otherwise send to a destroyed window.
      s->tip = nullptr;
      s->tipItem = -1;
      // The parent hears the deletions here as with LVM_DELETEALLITEMS, which lets it release what
      // the items refer to. An empty list tells nothing.
      if (!s->items.empty()) {
        const bool quiet = TellItem(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0) != 0;
        while (!s->items.empty()) DeleteItem(hwnd, *s, 0, !quiet);
      }
      break;
    case WM_NCDESTROY:
      // The property is removed before the state is freed, so ListOf then returns null and not a
      // dangling pointer.
      RemovePropA(hwnd, kStateProperty);
      delete s;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterListViewClass() {
  WNDCLASSA list{};
  // Without this class style a second quick press would arrive as WM_LBUTTONDOWN, and NM_DBLCLK
  // would never be sent.
  list.style = CS_DBLCLKS;
  list.lpfnWndProc = ListViewProc;
  list.lpszClassName = WC_LISTVIEWA;
  RegisterClassA(&list);
}

}  // namespace platform::user::controls
