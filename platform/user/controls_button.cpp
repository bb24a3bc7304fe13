// The "BUTTON" control: push buttons and check boxes. A press needs the button down and up
// over the same button (the capture keeps the pointer's messages while it is down), or the
// space bar; the click reaches the parent as WM_COMMAND with BN_CLICKED. Never paints: an
// owner-drawn button sends WM_DRAWITEM to its parent.
#include <mutex>

#include "platform/user/controls.h"
#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user {
namespace {

// Button state lives in two window properties, one for the pushed and focus bits and one for the
// check mark, so there is no object to allocate or free. The mouse, space bar and capture handlers
// change the pushed bit by sending BM_SETSTATE to their own window, and a completed press ends in
// Click, which toggles an automatic check box before telling the parent. A changed state is
// followed by Redraw, which leads to WM_PAINT and hands the drawing to the parent.
// RegisterCommonControlClasses must run before windows of these classes are created.
constexpr const char* kStateProperty = "BUTTON::STATE";
constexpr const char* kCheckProperty = "BUTTON::CHECK";

LRESULT State(HWND hwnd) { return reinterpret_cast<LRESULT>(GetPropA(hwnd, kStateProperty)); }

// Zero is stored by removing the property; GetPropA gives null for a missing one, so State reads
// it back as 0.
void SetState(HWND hwnd, LRESULT state) {
  if (state)
    SetPropA(hwnd, kStateProperty, reinterpret_cast<HANDLE>(state));
  else
    RemovePropA(hwnd, kStateProperty);
}

// UpdateWindow sends WM_PAINT before it returns, so an owner-drawing parent runs inside the
// message that changed the state.
void Redraw(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
}

void Click(HWND hwnd) {
  const DWORD type = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)) & BS_TYPEMASK;
  if (type == BS_AUTOCHECKBOX) {
    const bool checked = GetPropA(hwnd, kCheckProperty) != nullptr;
    // The check changes before WM_COMMAND goes out, so a parent that asks BM_GETCHECK in its
    // handler gets the new value.
    SendMessageA(hwnd, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
  }
  HWND parent = GetParent(hwnd);
  if (parent)
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetWindowLongA(hwnd, GWL_ID)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd));
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; controls::ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  switch (msg) {
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click;
    // without this case it would be lost.
    case WM_LBUTTONDBLCLK:
      if (!IsWindowEnabled(hwnd)) return 0;
      SetCapture(hwnd);
      SendMessageA(hwnd, BM_SETSTATE, TRUE, 0);
      return 0;
    case WM_LBUTTONUP: {
      if (GetCapture() != hwnd) return 0;
      // Read before ReleaseCapture, which sends WM_CAPTURECHANGED; that handler clears BST_PUSHED,
      // and the click would be lost.
      const bool pushed = (State(hwnd) & BST_PUSHED) != 0;
      ReleaseCapture();
      SendMessageA(hwnd, BM_SETSTATE, FALSE, 0);
      RECT client;
      GetClientRect(hwnd, &client);
      // Captured coordinates can be negative: 0xFFFB must read as -5, left of the button, and not
      // as 65531.
      const POINT at{static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF)};
      const bool inside = at.x >= client.left && at.x < client.right && at.y >= client.top && at.y < client.bottom;
      if (pushed && inside) Click(hwnd);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (State(hwnd) & BST_PUSHED) SendMessageA(hwnd, BM_SETSTATE, FALSE, 0);
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) SendMessageA(hwnd, BM_SETSTATE, TRUE, 0);
      return 0;
    case WM_KEYUP:
      // Losing the focus clears BST_PUSHED, so a space bar released after the focus has come back
      // does not click.
      if (wParam == VK_SPACE && (State(hwnd) & BST_PUSHED)) {
        SendMessageA(hwnd, BM_SETSTATE, FALSE, 0);
        Click(hwnd);
      }
      return 0;
    case WM_SETFOCUS:
      SetState(hwnd, State(hwnd) | BST_FOCUS);
      Redraw(hwnd);
      return 0;
    case WM_KILLFOCUS:
      SetState(hwnd, State(hwnd) & ~(BST_FOCUS | BST_PUSHED));
      Redraw(hwnd);
      return 0;
    case BM_GETCHECK:
      return GetPropA(hwnd, kCheckProperty) ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      // Any value other than BST_CHECKED clears the mark.
      if (wParam == BST_CHECKED)
        SetPropA(hwnd, kCheckProperty, reinterpret_cast<HANDLE>(1));
      else
        RemovePropA(hwnd, kCheckProperty);
      Redraw(hwnd);
      return 0;
    case BM_GETSTATE:
      return State(hwnd) | (GetPropA(hwnd, kCheckProperty) ? BST_CHECKED : 0);
    case BM_SETSTATE: {
      const LRESULT old = State(hwnd);
      const LRESULT now = wParam ? (old | BST_PUSHED) : (old & ~BST_PUSHED);
      SetState(hwnd, now);
      if (now != old) Redraw(hwnd);
      return 0;
    }
    case BM_SETSTYLE: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      // The low 16 bits hold the button's own style and are replaced whole; the window style bits
      // above them stay.
      SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((style & ~0xFFFFu) | (wParam & 0xFFFF)));
      if (lParam) Redraw(hwnd);
      return 0;
    }
    case BM_CLICK:
      Click(hwnd);
      return 0;
    case WM_PAINT: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      HWND parent = GetParent(hwnd);
      if ((style & BS_TYPEMASK) == BS_OWNERDRAW && parent) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetWindowLongA(hwnd, GWL_ID));
        item.itemAction = ODA_DRAWENTIRE;
        const LRESULT state = State(hwnd);
        item.itemState = ((state & BST_PUSHED) ? ODS_SELECTED : 0) | ((state & BST_FOCUS) ? ODS_FOCUS : 0) |
                         (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED) |
                         (GetPropA(hwnd, kCheckProperty) ? ODS_CHECKED : 0);
        item.hwndItem = hwnd;
        GetClientRect(hwnd, &item.rcItem);
        SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
      }
      // Runs even when nobody drew, since an area left invalid would bring WM_PAINT again and
      // again.
      ValidateRect(hwnd, nullptr);
      return 0;
    }
    case WM_NCDESTROY:
      RemovePropA(hwnd, kStateProperty);
      RemovePropA(hwnd, kCheckProperty);
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterEditControlClass();
void RegisterTooltipControlClass();
namespace controls {
void RegisterListBoxClasses();
void RegisterComboBoxClass();
void RegisterTrackbarClass();
void RegisterHeaderClass();
void RegisterTabClass();
void RegisterListViewClass();
void RegisterTreeViewClass();
}  // namespace controls

void RegisterCommonControlClasses() {
  // Later calls do nothing, and a call from another thread waits until the first has registered
  // every class.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA button{};
    button.style = CS_DBLCLKS;
    button.lpfnWndProc = ButtonProc;
    button.lpszClassName = "BUTTON";
    RegisterClassA(&button);
    RegisterEditControlClass();
    RegisterTooltipControlClass();
    controls::RegisterListBoxClasses();
    controls::RegisterComboBoxClass();
    controls::RegisterTrackbarClass();
    controls::RegisterHeaderClass();
    controls::RegisterTabClass();
    controls::RegisterListViewClass();
    controls::RegisterTreeViewClass();
  });
}

}  // namespace platform::user
