// The dialog manager: templates kept by name, the "#32770" class and its procedure, and the
// making of a dialog with its controls. The dialog's font is the template's only through its
// size (the drawing layer owns fonts): the base units follow the point size.
#include "platform/user/dialog.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"

namespace {

// Turns stored templates into live dialogs and routes their messages. CreateDialogParamA copies a
// template out of the map and hands it to CreateDialogIndirectParamA, which builds a hidden
// window, records the point size and dialog procedure on it, adds the controls, sends
// WM_INITDIALOG and only then shows it. From then on DefDlgProcA offers messages to the recorded
// procedure before the default handling. The recorded point size lets MapDialogRect use the same
// base units as the creation did.
constexpr DWORD kResourceNameNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

std::mutex g_lock;
std::map<std::string, DialogTemplate>& Templates() {
  static auto* templates = new std::map<std::string, DialogTemplate>;
  return *templates;
}

// The point size each dialog was made with, for MapDialogRect.
constexpr char kPointSizeProperty[] = "DIALOG::POINTSIZE";

void RegisterDialogClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = DefDlgProcA;
    // Room for the window longs: DWLP_DLGPROC at 8 and DWLP_USER at 16 lie inside these 24 bytes.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = kDialogClassName;
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
}

// Messages whose answer is what the dialog procedure returned rather than DWLP_MSGRESULT.
bool AnswersDirectly(UINT message) {
  return message == WM_INITDIALOG || (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ||
         message == 0x0039 /* WM_COMPAREITEM */ || message == 0x002E /* WM_VKEYTOITEM */ ||
         message == 0x002F /* WM_CHARTOITEM */ || message == 0x0037 /* WM_QUERYDRAGICON */;
}

// Dialog units held to the coordinate range (templates may come from anywhere).
int Scale(int units, int base, int divisor) {
  // The product is taken in 64 bits because MapDialogRect passes arbitrary ints. Clamping to half
  // the int range lets ToPixels add an origin and an extent without overflow.
  return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(units) * base / divisor, INT32_MIN / 2, INT32_MAX / 2));
}

// The extent is scaled apart from the origin, so equal controls get equal pixel sizes wherever
// they stand. With base.x 6, x 1 and cx 1 give left 1 and right 2.
RECT ToPixels(POINT base, short x, short y, short cx, short cy) {
  const int left = Scale(x, base.x, 4), top = Scale(y, base.y, 8);
  return RECT{left, top, left + Scale(cx, base.x, 4), top + Scale(cy, base.y, 8)};
}

// The first control that takes the focus by Tab, while the dialog itself is still hidden.
HWND FirstTabStop(HWND dialog) {
  for (HWND w = GetWindow(dialog, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    const auto style = static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE));
    // Tests the control's own WS_VISIBLE bit, since IsWindowVisible would also count the hidden
    // parent.
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) return w;
  }
  return nullptr;
}

}  // namespace

namespace platform::user {

void RegisterDialogTemplate(const std::string& name, const DialogTemplate& dialog) {
  std::lock_guard<std::mutex> guard(g_lock);
  // CreateDialogParamA folds its name the same way; the two must stay in step or lookups miss.
  Templates()[platform::ToUpperAscii(name)] = dialog;
}

POINT DialogBaseUnits(int pointSize) {
  // Zero also arrives from MapDialogRect when the window carries no point size. Size 8 gives
  // height 839 / 72 + 2 = 13 and width 84 / 13 = 6.
  if (pointSize <= 0) pointSize = 8;
  pointSize = std::min(pointSize, 200);
  // A line of the font at 96 dots an inch with its leading; the average character is a little
  // under half of it.
  const int height = (pointSize * 96 + 71) / 72 + 2;
  return POINT{std::max(1, (height * 6 + 6) / 13), height};
}

}  // namespace platform::user

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
  if (proc != nullptr) {
    // Cleared so that a procedure returning TRUE without storing a result answers 0, not an
    // earlier message's value. A message sent to the same dialog from inside the procedure clears
    // it again, so the result must be stored last.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(dialog, message, wParam, lParam);
    if (handled != 0) return AnswersDirectly(message) ? handled : GetWindowLongPtrA(dialog, DWLP_MSGRESULT);
    // The procedure may have destroyed the dialog and still returned FALSE.
    if (!IsWindow(dialog)) return 0;
  }
  switch (message) {
    // Posted, not sent, so WM_CLOSE returns before the cancel is handled; the window stays until
    // something acts on IDCANCEL.
    case WM_CLOSE:
      // Closing a dialog is its Cancel.
      PostMessageA(dialog, WM_COMMAND, IDCANCEL, reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      return 0;
    case WM_INITDIALOG:
      return 0;
    case WM_NCDESTROY:
      RemovePropA(dialog, kPointSizeProperty);
      return DefWindowProcA(dialog, message, wParam, lParam);
    default:
      return DefWindowProcA(dialog, message, wParam, lParam);
  }
}

// Searches direct children only; with duplicate ids the first in sibling order wins.
HWND GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) return nullptr;
  for (HWND w = GetWindow(dialog, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (GetWindowLongA(w, GWL_ID) == id) return w;
  }
  return nullptr;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (rect == nullptr || !IsWindow(dialog)) return FALSE;
  const auto size = reinterpret_cast<intptr_t>(GetPropA(dialog, kPointSizeProperty));
  const POINT base = platform::user::DialogBaseUnits(static_cast<int>(size));
  // Each edge is scaled on its own, so an extent can differ by a pixel from ToPixels: with base.x
  // 6, edges 1 and 2 become 1 and 3.
  rect->left = Scale(rect->left, base.x, 4);
  rect->right = Scale(rect->right, base.x, 4);
  rect->top = Scale(rect->top, base.y, 8);
  rect->bottom = Scale(rect->bottom, base.y, 8);
  return TRUE;
}

HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, DLGPROC proc,
                                LPARAM init) {
  if (dialog == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RegisterDialogClass();
  platform::user::RegisterCommonControlClasses();
  const int pointSize = (dialog->style & DS_SETFONT) ? dialog->pointSize : 8;
  const POINT base = platform::user::DialogBaseUnits(pointSize);
  RECT r = ToPixels(base, dialog->x, dialog->y, dialog->cx, dialog->cy);
  if (dialog->style & DS_CENTER) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    r.left = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    r.top = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    r.right = r.left + w;
    r.bottom = r.top + h;
  }
  HWND window = CreateWindowExA(dialog->exStyle, kDialogClassName, dialog->title.c_str(), dialog->style & ~WS_VISIBLE,
                                r.left, r.top, r.right - r.left, r.bottom - r.top, parent, nullptr, instance, nullptr);
  if (window == nullptr) return nullptr;
  SetPropA(window, kPointSizeProperty, reinterpret_cast<HANDLE>(static_cast<intptr_t>(pointSize)));
  // Set before the controls are made, so messages they cause can reach the procedure ahead of
  // WM_INITDIALOG.
  SetWindowLongPtrA(window, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const DialogItemTemplate& item : dialog->items) {
    const RECT c = ToPixels(base, item.x, item.y, item.cx, item.cy);
    HWND control = CreateWindowExA(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                   c.left, c.top, c.right - c.left, c.bottom - c.top, window,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), instance, nullptr);
    if (control == nullptr) {
      // Saved because DestroyWindow may overwrite the last error.
      const DWORD error = GetLastError();
      DestroyWindow(window);
      SetLastError(error);
      return nullptr;
    }
  }
  HWND first = FirstTabStop(window);
  if (SendMessageA(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init) != 0 && first != nullptr &&
      IsWindow(first)) {
    SetFocus(first);
  }
  if (IsWindow(window) && (dialog->style & WS_VISIBLE)) ShowWindow(window, SW_SHOW);
  // The procedure may have destroyed the dialog during WM_INITDIALOG; the caller then gets null.
  return IsWindow(window) ? window : nullptr;
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM init) {
  DialogTemplate dialog;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = templateName != nullptr ? Templates().find(platform::ToUpperAscii(templateName)) : Templates().end();
    if (it == Templates().end()) {
      SetLastError(kResourceNameNotFound);
      return nullptr;
    }
    // Copied so the lock is released before any window is made: a dialog procedure that registers
    // a template or opens another dialog would otherwise deadlock on g_lock.
    dialog = it->second;
  }
  return CreateDialogIndirectParamA(instance, &dialog, parent, proc, init);
}
