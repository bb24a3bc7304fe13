// The "LISTBOX" control: a list of texts (sorted with LBS_SORT) with one selected item, moved
// by the mouse, the arrow and page keys and the scroll messages. With LBS_NOTIFY the parent
// hears LBN_SELCHANGE when the user changes the selection (never when a message does),
// LBN_DBLCLK and the focus codes. Owner-drawn lists ask their parent to measure
// (LBS_OWNERDRAWVARIABLE) and draw (WM_DRAWITEM) every item; the others paint through the
// drawing layer.
#include <algorithm>

#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user::controls {
namespace {

// The property holds a raw pointer to ListBoxState, set in WM_NCCREATE and removed in
// WM_NCDESTROY, where the state is deleted. Messages that arrive without it go to DefWindowProcA.
constexpr const char* kStateProperty = "LISTBOX::STATE";
constexpr UINT WM_VKEYTOITEM = 0x002E;
constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTCHARS = 0x80;

struct ListBoxState {
  ListModel model;
};

int ClientHeight(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return r.bottom;
}

bool Notifies(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & LBS_NOTIFY) != 0; }

// A user's change of the selection: shown, and told to the parent when it notifies.
void UserSelect(HWND hwnd, ListModel& model, int index) {
  const int n = static_cast<int>(model.items.size());
  if (n == 0) return;
  // Callers may pass a target past either end. With 5 items, VK_DOWN on item 4 asks for 5, is
  // clamped to 4, equals the selection and so tells the parent nothing.
  index = std::clamp(index, 0, n - 1);
  if (index == model.selected) return;
  model.selected = index;
  model.EnsureVisible(index, ClientHeight(hwnd));
  InvalidateRect(hwnd, nullptr, FALSE);
  // The notice goes last: the parent finds the new selection in place, and the model is not
  // touched again should the parent destroy the list in its handler.
  if (Notifies(hwnd)) NotifyCommand(hwnd, LBN_SELCHANGE);
}

// Steps a copy of the top index, then clamps it, so a code may overshoot freely. With 10 items and
// 4 whole ones fitting, SB_BOTTOM asks for 10 and ends at 6. Other codes, thumb tracking among
// them, change nothing.
void Scroll(HWND hwnd, ListModel& model, WPARAM code) {
  const int n = static_cast<int>(model.items.size());
  const int page = model.VisibleCount(ClientHeight(hwnd));
  int top = model.top;
  switch (code & 0xFFFF) {
    case SB_LINEUP: --top; break;
    case SB_LINEDOWN: ++top; break;
    case SB_PAGEUP: top -= page; break;
    case SB_PAGEDOWN: top += page; break;
    case SB_TOP: top = 0; break;
    case SB_BOTTOM: top = n; break;
    default: return;
  }
  top = std::clamp(top, 0, std::max(0, n - page));
  if (top != model.top) {
    model.top = top;
    InvalidateRect(hwnd, nullptr, FALSE);
  }
}

// Sends one WM_DRAWITEM per item from the top item down, ending at the first that starts below the
// client area, so a partly visible last item is still drawn. The receiver and control type are
// parameters because a combo box's list reports to another window.
void PaintOwnerDrawn(HWND hwnd, ListModel& model, HWND to, UINT type) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const bool focused = GetFocus() == hwnd;
  for (int i = model.top; i < static_cast<int>(model.items.size()); ++i) {
    const RECT r = model.ItemRect(i, client.right);
    if (r.top >= client.bottom) break;
    DRAWITEMSTRUCT item{};
    item.CtlType = type;
    item.CtlID = static_cast<UINT>(GetWindowLongA(hwnd, GWL_ID));
    item.itemID = static_cast<UINT>(i);
    item.itemAction = ODA_DRAWENTIRE;
    // The focus bit goes only to the selected item while the list has the keyboard focus; a list
    // without focus shows its selection with ODS_SELECTED alone.
    item.itemState = (i == model.selected ? ODS_SELECTED : 0) | (focused && i == model.selected ? ODS_FOCUS : 0);
    item.hwndItem = hwnd;
    item.rcItem = r;
    item.itemData = model.items[i].data;
    SendMessageA(to, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
  }
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  auto* state = StateOf<ListBoxState>(hwnd, kStateProperty);
  if (msg == WM_NCCREATE) {
    // LBS_SORT and LBS_OWNERDRAWVARIABLE are read once, here, so setting them later does not
    // change the model. LBS_NOTIFY and the drawing styles are read from the window at each use.
    state = new ListBoxState;
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    state->model.sorted = (style & LBS_SORT) != 0;
    state->model.variable = (style & LBS_OWNERDRAWVARIABLE) != 0;
    SetPropA(hwnd, kStateProperty, state);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  if (state == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  ListModel& model = state->model;
  // The message number comes from a function, so it cannot be a case label. The sums are added to
  // the caller's record, which has to start at zero: heights 16, 20 and 16 with top 1 give total
  // 52 and position 16.
  if (msg == VerticalExtentMessage() && lParam != 0) {
    auto* extent = reinterpret_cast<VerticalExtent*>(lParam);
    for (int i = 0; i < static_cast<int>(model.items.size()); ++i) {
      const int h = model.variable ? model.items[i].height : model.itemHeight;
      extent->total += h;
      if (i < model.top) extent->position += h;
    }
    return TRUE;
  }
  bool handled = false;
  const LRESULT answer = ListModelMessage(model, hwnd, GetParent(hwnd), ODT_LISTBOX, msg, wParam, lParam, &handled);
  if (handled) return answer;
  switch (msg) {
    case WM_LBUTTONDOWN: {
      // Focus is taken before the selection moves, so a notifying parent hears LBN_SETFOCUS before
      // LBN_SELCHANGE.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // The capture keeps moves coming outside the window and is also the sign WM_MOUSEMOVE tests
      // to know that a drag selection is under way.
      SetCapture(hwnd);
      bool outside = false;
      RECT client{};
      GetClientRect(hwnd, &client);
      const int at = model.ItemFromPoint(PointOf(lParam), client.right, client.bottom, &outside);
      if (!outside) UserSelect(hwnd, model, at);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (GetCapture() == hwnd) {
        bool outside = false;
        RECT client{};
        GetClientRect(hwnd, &client);
        const int at = model.ItemFromPoint(PointOf(lParam), client.right, client.bottom, &outside);
        if (!outside) UserSelect(hwnd, model, at);
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      return 0;
    case WM_LBUTTONDBLCLK:
      if (Notifies(hwnd)) NotifyCommand(hwnd, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN: {
      int target = model.selected;
      if (GetWindowLongA(hwnd, GWL_STYLE) & LBS_WANTKEYBOARDINPUT) {
        HWND parent = GetParent(hwnd);
        // The parent's answer decides: -2 means it dealt with the key, 0 or more names the item to
        // select, and -1 (also used without a parent) leaves the key to the list.
        const LRESULT asked = parent == nullptr ? -1
                                                : SendMessageA(parent, WM_VKEYTOITEM,
                                                               MAKEWPARAM(static_cast<WORD>(wParam), static_cast<WORD>(model.selected)),
                                                               reinterpret_cast<LPARAM>(hwnd));
        if (asked == -2) return 0;
        if (asked >= 0) {
          UserSelect(hwnd, model, static_cast<int>(asked));
          return 0;
        }
      }
      // Page keys move one item less than a page so that one item stays in view: with 5 fitting,
      // VK_NEXT on item 2 goes to 6. Targets beyond the ends are left to UserSelect to clamp.
      const int page = model.VisibleCount(ClientHeight(hwnd));
      switch (wParam) {
        case VK_UP: target = target < 0 ? 0 : target - 1; break;
        case VK_DOWN: target = target + 1; break;
        case VK_PRIOR: target = target < 0 ? 0 : target - (page - 1); break;
        case VK_NEXT: target = std::max(target, 0) + (page - 1); break;
        case VK_HOME: target = 0; break;
        case VK_END: target = static_cast<int>(model.items.size()) - 1; break;
        default: return 0;
      }
      UserSelect(hwnd, model, target);
      return 0;
    }
    case WM_VSCROLL:
      Scroll(hwnd, model, wParam);
      return 0;
    case WM_MOUSEWHEEL: {
      // The wheel delta is the signed high word. One notch of 120 scrolls three lines, and a delta
      // smaller than a notch divides to zero and scrolls nothing.
      const int notches = HighSigned(static_cast<LPARAM>(wParam)) / WHEEL_DELTA;
      for (int i = 0; i < std::abs(notches) * 3; ++i) Scroll(hwnd, model, notches > 0 ? SB_LINEUP : SB_LINEDOWN);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      if (Notifies(hwnd)) NotifyCommand(hwnd, msg == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      // An owner-drawn list without a parent has nobody to draw it and falls through to the
      // painter.
      if ((style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && GetParent(hwnd) != nullptr) {
        PaintOwnerDrawn(hwnd, model, GetParent(hwnd), ODT_LISTBOX);
      } else if (PaintWithPainter(hwnd, ControlKind::kListBox)) {
        return 0;
      }
      // No BeginPaint runs on this path, so the window must be validated here or Windows would
      // keep sending WM_PAINT.
      ValidateRect(hwnd, nullptr);
      return 0;
    }
    case WM_NCDESTROY:
      // The property goes before the state is freed, so no later message can find a dangling
      // pointer.
      RemovePropA(hwnd, kStateProperty);
      delete state;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

// Owner-drawn items of a combo box's dropped list are drawn by the combo box's parent.
void PaintListItemsOwnerDrawn(HWND list, ListModel& model, HWND to, UINT type) { PaintOwnerDrawn(list, model, to, type); }
void ScrollList(HWND list, ListModel& model, WPARAM code) { Scroll(list, model, code); }

void RegisterListBoxClasses() {
  WNDCLASSA list{};
  list.style = CS_DBLCLKS;
  list.lpfnWndProc = ListBoxProc;
  list.lpszClassName = "LISTBOX";
  RegisterClassA(&list);
}

}  // namespace platform::user::controls
