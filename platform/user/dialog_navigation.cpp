// Dialog navigation over the window tree: the tab stops are found by walking the dialog's
// children in creation order, the keys are asked of the focused control first, and every
// action is a message the dialog would get from a click (WM_COMMAND), so dialogs need no code
// of their own for the keyboard.
#include "platform/user/dialog_navigation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"

namespace {

constexpr DWORD kButtonTypeOwnerDraw = 0xB;  // BS_OWNERDRAW
constexpr WORD kButtonClicked = 0;           // BN_CLICKED

void CollectTabStops(HWND parent, std::vector<HWND>* stops) {
  for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (!IsWindowVisible(w) || !IsWindowEnabled(w)) continue;
    if (static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT) {
      CollectTabStops(w, stops);
    } else if (static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)) & WS_TABSTOP) {
      stops->push_back(w);
    }
  }
}

bool IsPushButton(HWND w) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (!platform::EqualsNoCase(cls, "BUTTON")) return false;
  const DWORD type = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == kButtonTypeOwnerDraw;
}

HWND ChildWithId(HWND dialog, int id) {
  for (HWND w = GetWindow(dialog, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (GetWindowLongA(w, GWL_ID) == id) return w;
  }
  return nullptr;
}

void Command(HWND dialog, int id, HWND control) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), kButtonClicked), reinterpret_cast<LPARAM>(control));
}

}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  if (dialog == nullptr || !IsWindow(dialog)) return nullptr;
  CollectTabStops(dialog, &stops);
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), control);
  if (at == stops.end()) return previous ? stops.back() : stops.front();
  if (previous) return at == stops.begin() ? stops.back() : *(at - 1);
  return at + 1 == stops.end() ? stops.front() : *(at + 1);
}

BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
  if (msg == nullptr || dialog == nullptr || msg->message != WM_KEYDOWN) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  const int key = static_cast<int>(msg->wParam);
  if (key != VK_TAB && key != VK_RETURN && key != VK_ESCAPE) return FALSE;
  const LRESULT wants =
      msg->hwnd != dialog ? SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
  if (wants & DLGC_WANTALLKEYS) return FALSE;
  HWND focus = GetFocus();
  if (focus != dialog && !IsChild(dialog, focus)) focus = nullptr;
  switch (key) {
    case VK_TAB: {
      if (wants & DLGC_WANTTAB) return FALSE;
      HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0);
      if (next == nullptr || next == focus) return FALSE;
      SetFocus(next);
      // A field reached from the keyboard is selected whole, ready to be typed over.
      char cls[8] = {};
      GetClassNameA(next, cls, sizeof cls);
      if (platform::EqualsNoCase(cls, "EDIT")) SendMessageA(next, EM_SETSEL, 0, static_cast<LPARAM>(-1));
      return TRUE;
    }
    case VK_RETURN: {
      if (focus != nullptr && focus != dialog && IsPushButton(focus) && IsWindowEnabled(focus)) {
        Command(dialog, GetWindowLongA(focus, GWL_ID), focus);
        return TRUE;
      }
      const LRESULT defId = SendMessageA(dialog, DM_GETDEFID, 0, 0);
      const int id = HIWORD(defId) == DC_HASDEFID ? LOWORD(defId) : IDOK;
      Command(dialog, id, ChildWithId(dialog, id));
      return TRUE;
    }
    default:  // Escape
      Command(dialog, IDCANCEL, ChildWithId(dialog, IDCANCEL));
      return TRUE;
  }
}
