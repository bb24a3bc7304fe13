// The "SysTabControl32" control: one row of tabs sized to their texts above a display area.
// The first tab inserted becomes the selected one. Clicking another tab or the left and right
// arrow keys ask the parent with TCN_SELCHANGING (a non-zero answer keeps the old tab), then
// select and tell TCN_SELCHANGE; a click ends with NM_CLICK. TCM_SETCURSEL tells nobody.
#include <algorithm>
#include <vector>

#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user::controls {
namespace {

// Each window keeps its own TabState on the heap under this property; it is attached at
// WM_NCCREATE and released at WM_NCDESTROY.
constexpr const char* kStateProperty = "TAB::STATE";
constexpr LRESULT DLGC_WANTARROWS = 0x1;

struct TabItem {
  std::string text;
  int image = -1;
  LPARAM lParam = 0;
};
struct TabState {
  std::vector<TabItem> items;
  // Index into items, or -1 when no tab is selected. Inserts and deletes must shift it so that it
  // stays on the same tab.
  int selected = -1;
};

TabState* TabOf(HWND hwnd) { return StateOf<TabState>(hwnd, kStateProperty); }

// Nothing is cached: the left edge is summed from the texts of all earlier tabs, so a text change
// moves every later tab. With texts "AB" and "C", tab 1 starts at 2 + kTabPadding + 2 *
// kTabCharWidth. The index must be valid, as it is not checked here.
RECT TabRect(const TabState& s, int index) {
  int left = 2;
  for (int i = 0; i < index; ++i) left += kTabPadding + kTabCharWidth * static_cast<int>(s.items[i].text.size());
  return RECT{left, 2, left + kTabPadding + kTabCharWidth * static_cast<int>(s.items[index].text.size()), kTabHeight};
}

int HitTest(const TabState& s, POINT p) {
  for (int i = 0; i < static_cast<int>(s.items.size()); ++i)
    if (Inside(TabRect(s, i), p)) return i;
  return -1;
}

void UserSelect(HWND hwnd, TabState& s, int index) {
  // Range checking here lets the arrow keys pass selected - 1 or selected + 1 unchecked. At either
  // end nothing happens and the parent is not asked.
  if (index < 0 || index >= static_cast<int>(s.items.size()) || index == s.selected) return;
  NMHDR ask{};
  if (NotifyParent(hwnd, TCN_SELCHANGING, &ask) != 0) return;
  // Set between the two notifications, so a parent that sends TCM_GETCURSEL sees the old tab
  // during TCN_SELCHANGING and the new one during TCN_SELCHANGE.
  s.selected = index;
  InvalidateRect(hwnd, nullptr, FALSE);
  NMHDR told{};
  NotifyParent(hwnd, TCN_SELCHANGE, &told);
}

// Copies just the fields named in the mask. The others keep their defaults on insert and their
// current values on TCM_SETITEMA.
void Take(const TCITEMA& in, TabItem* item) {
  if (in.mask & TCIF_TEXT) item->text = BoundedText(in.pszText);
  if (in.mask & TCIF_IMAGE) item->image = in.iImage;
  if (in.mask & TCIF_PARAM) item->lParam = in.lParam;
}

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  TabState* s = TabOf(hwnd);
  if (msg == WM_NCCREATE) {
    SetPropA(hwnd, kStateProperty, new TabState);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  // Windows can send messages before WM_NCCREATE and after WM_NCDESTROY, when there is no state to
  // use.
  if (s == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  const int n = static_cast<int>(s->items.size());
  const int index = static_cast<int>(static_cast<intptr_t>(wParam));
  switch (msg) {
    case TCM_GETITEMCOUNT:
      return n;
    case TCM_INSERTITEMA: {
      const auto* in = reinterpret_cast<const TCITEMA*>(lParam);
      if (in == nullptr || index < 0) return -1;
      TabItem item;
      Take(*in, &item);
      // An index past the end appends: 10 with three tabs gives 3, which is also the value
      // returned.
      const int at = std::min(index, n);
      s->items.insert(s->items.begin() + at, std::move(item));
      // With no selection, tab 0 becomes selected wherever the new one went. Otherwise an insert
      // at or before the selected tab moves it up: selected 1 and an insert at 0 gives 2.
      if (s->selected < 0) s->selected = 0;
      else if (s->selected >= at && n > 0) ++s->selected;
      InvalidateRect(hwnd, nullptr, FALSE);
      return at;
    }
    case TCM_DELETEITEM:
      if (index < 0 || index >= n) return FALSE;
      s->items.erase(s->items.begin() + index);
      // Deleting the selected tab leaves none selected and picks no neighbour. Deleting an earlier
      // one shifts the index: selected 2 becomes 1 when tab 0 goes.
      if (s->selected == index) s->selected = -1;
      else if (s->selected > index) --s->selected;
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s->items.clear();
      s->selected = -1;
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case TCM_GETITEMA: {
      auto* out = reinterpret_cast<TCITEMA*>(lParam);
      if (index < 0 || index >= n || out == nullptr) return FALSE;
      if (out->mask & TCIF_TEXT) CopyText(s->items[index].text, out->pszText, out->cchTextMax);
      if (out->mask & TCIF_IMAGE) out->iImage = s->items[index].image;
      if (out->mask & TCIF_PARAM) out->lParam = s->items[index].lParam;
      return TRUE;
    }
    case TCM_SETITEMA: {
      const auto* in = reinterpret_cast<const TCITEMA*>(lParam);
      if (index < 0 || index >= n || in == nullptr) return FALSE;
      Take(*in, &s->items[index]);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    }
    case TCM_GETITEMRECT:
      if (index < 0 || index >= n || lParam == 0) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = TabRect(*s, index);
      return TRUE;
    case TCM_GETCURSEL:
      return s->selected;
    case TCM_SETCURSEL: {
      // The result is the previous index, so -1 can mean either a bad index or that nothing was
      // selected.
      const int old = s->selected;
      if (index < 0 || index >= n) return -1;
      s->selected = index;
      if (old != index) InvalidateRect(hwnd, nullptr, FALSE);
      return old;
    }
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (info == nullptr) return -1;
      const int hit = HitTest(*s, info->pt);
      info->flags = hit < 0 ? TCHT_NOWHERE : TCHT_ONITEM;
      return hit;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (r == nullptr) return 0;
      // A zero wParam shrinks a window rectangle to its display area; non-zero reverses it
      // exactly. Left 0 and right 100 become 2 and 98, and back again.
      const int d = wParam ? -1 : 1;
      r->left += 2 * d;
      r->top += (kTabHeight + 2) * d;
      r->right -= 2 * d;
      r->bottom -= 2 * d;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      const int hit = HitTest(*s, PointOf(lParam));
      if (hit >= 0) UserSelect(hwnd, *s, hit);
      return 0;
    }
    case WM_LBUTTONUP: {
      if (HitTest(*s, PointOf(lParam)) < 0) return 0;
      NMHDR click{};
      NotifyParent(hwnd, NM_CLICK, &click);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_LEFT) UserSelect(hwnd, *s, s->selected - 1);
      else if (wParam == VK_RIGHT) UserSelect(hwnd, *s, s->selected + 1);
      return 0;
    case WM_GETDLGCODE:
      // Without this a dialog would use the arrow keys to move the focus, and WM_KEYDOWN would not
      // see them.
      return DLGC_WANTARROWS;
    case WM_PAINT:
      if (PaintWithPainter(hwnd, ControlKind::kTab)) return 0;
      // When the painter does not draw, the area must still be validated, or Windows would keep
      // sending WM_PAINT.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_NCDESTROY:
      // The property goes first so that no later lookup finds the deleted state.
      RemovePropA(hwnd, kStateProperty);
      delete s;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterTabClass() {
  WNDCLASSA tab{};
  tab.lpfnWndProc = TabProc;
  tab.lpszClassName = WC_TABCONTROLA;
  RegisterClassA(&tab);
}

}  // namespace platform::user::controls
