// Parent, owner and top-level ancestor look-ups.
#include "ui/window/window_utilities.h"

#include <algorithm>
#include <cstdlib>

#include "platform/gdi/gdi.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/nonclient.h"

namespace vyr::ui {

HWND GetParentNoDesktop(HWND window) {
  if (!IsWindow(window)) return nullptr;
  if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) return nullptr;
  return GetParent(window);
}

HWND GetOwnerNoDesktop(HWND window) {
  if (!IsWindow(window)) return nullptr;
  if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) return nullptr;
  return GetWindow(window, GW_OWNER);
}

HWND GetTopLevelAncestor(HWND window) {
  if (!IsWindow(window)) return nullptr;
  HWND current = window;
  while (GetWindowLongA(current, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParent(current);
    if (!parent) break;
    current = parent;
  }
  return current;
}

}  // namespace vyr::ui

namespace vyr::ui {
namespace {

constexpr UINT kHidden = 0x4;
constexpr int kShowDefault = 10;            // SW_SHOWDEFAULT
constexpr UINT kNoCopyBits = 0x0100;        // SWP_NOCOPYBITS

// The user layer has no asynchronous show yet: another thread's window is shown directly,
// which waits for that thread to take its WM_SHOWWINDOW when the visibility changes.
BOOL ShowWindowAsync(HWND window, int command) { return ShowWindow(window, command); }

bool OnOwnThread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

SIZE WindowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

void ShowUnlessHidden(HWND window, UINT flags) {
  if (!(flags & kHidden) && !IsWindowVisible(window)) ShowWindowExt(SW_SHOW, window);
}

UINT DestroyMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_DESTROYWND");
  return id;
}

bool ClassIs(HWND window, const char* name) {
  char buffer[129] = {};
  GetClassNameA(window, buffer, sizeof buffer);
  return platform::EqualsNoCase(buffer, name);
}

}  // namespace

int SetWindowPosExt(UINT flags, HWND window, HWND insertAfter, int x, int y, int cx, int cy) {
  if (!IsWindow(window)) return 0;
  flags |= SWP_NOACTIVATE;
  if (GetPropA(window, "TRANSPARENT")) flags |= kNoCopyBits;
  if (!OnOwnThread(window)) flags |= SWP_ASYNCWINDOWPOS;
  return SetWindowPos(window, insertAfter, x, y, cx, cy, flags);
}

int ShowWindowExt(int command, HWND window) {
  if (!IsWindow(window)) return 0;
  const bool maximized = GetPropA(window, "SHOWWINDOW::MAXIMIZED") != nullptr;
  const bool minimized = GetPropA(window, "SHOWWINDOW::MINIMIZED") != nullptr;
  if (maximized || minimized) {
    if (command == SW_SHOWNOACTIVATE || command == SW_SHOW || command == SW_SHOWNA || command == kShowDefault)
      command = maximized ? SW_SHOWMAXIMIZED : SW_SHOWMINIMIZED;
    RemovePropA(window, "SHOWWINDOW::MAXIMIZED");
    RemovePropA(window, "SHOWWINDOW::MINIMIZED");
  }
  if (!OnOwnThread(window)) return ShowWindowAsync(window, command);
  const BOOL result = ShowWindow(window, command);
  if (IsWindow(window)) UpdateWindow(window);
  return result;
}

int HideWindowExt(HWND window) {
  if (!IsWindow(window) || GetPropA(window, "VYRAPPBAR")) return 0;
  return OnOwnThread(window) ? ShowWindow(window, SW_HIDE) : ShowWindowAsync(window, SW_HIDE);
}

int DestroyWindowAnyThread(HWND window, bool alwaysPost) {
  if (!window) return 0;
  if (!alwaysPost && IsWindow(window) && OnOwnThread(window)) return DestroyWindow(window);
  PostMessageA(window, DestroyMessage(), 0, 0);
  return 1;
}

bool PtInRectInclusive(const RECT& rect, int x, int y) {
  return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
}

void ApplyRectInsetsEx(RECT* rect, const RECT& insets, bool sizeMode) {
  rect->left = insets.left < 0 ? rect->right + insets.left : rect->left + insets.left;
  rect->top = insets.top < 0 ? rect->bottom + insets.top : rect->top + insets.top;
  if (sizeMode) {
    rect->right = rect->left + insets.right;
    rect->bottom = rect->top + insets.bottom;
    return;
  }
  rect->right = std::max(rect->right - insets.right, rect->left);
  rect->bottom = std::max(rect->bottom - insets.bottom, rect->top);
}

int ScreenRectToWindowRect(RECT* rect, HWND window) {
  RECT w{};
  if (!IsWindow(window) || !GetWindowRect(window, &w)) return 0;
  int x = rect->left - w.left, y = rect->top - w.top;
  int width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (x < 0) width += x, x = 0;
  if (y < 0) height += y, y = 0;
  *rect = {x, y, width, height};
  return 1;
}

int CenterWindowOnWorkArea(HWND window, UINT flags) {
  if (!IsWindow(window)) return 0;
  const SIZE size = WindowSize(window);
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, (W - size.cx) / 2, (H - size.cy) / 2, size.cx, size.cy);
  ShowUnlessHidden(window, flags);
  return 1;
}

int CenterWindowOnOwner(HWND window, HWND owner, UINT flags) {
  if (!IsWindow(window)) return 0;
  if (!IsWindow(owner)) return CenterWindowOnWorkArea(window, flags);
  const SIZE size = WindowSize(window);
  RECT o{};
  GetWindowRect(owner, &o);
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  // Owners may lie anywhere a script put them: the place is worked out in 64 bits.
  int64_t x = (static_cast<int64_t>(o.right) - o.left - size.cx) / 2,
          y = (static_cast<int64_t>(o.bottom) - o.top - size.cy) / 2;
  if (!GetPropA(window, "MESSAGEBOX::CHILDMODAL")) {
    x += o.left;
    y += o.top;
    if (x + size.cx >= W) x = static_cast<int64_t>(W) - size.cx;
    if (y + size.cy >= H) y = static_cast<int64_t>(H) - size.cy;
  }
  x = std::clamp<int64_t>(x, 0, INT32_MAX);
  y = std::clamp<int64_t>(y, 0, INT32_MAX);
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, static_cast<int>(x), static_cast<int>(y), size.cx, size.cy);
  ShowUnlessHidden(window, flags);
  return 1;
}

int CascadeCenterWindow(HWND window, UINT flags, const std::vector<HWND>& windows) {
  if (!IsWindow(window)) return 0;
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  const SIZE size = WindowSize(window);
  int x = W / 2 - size.cx / 2, y = H / 2 - size.cy / 2, d = 25;
  for (size_t i = 0; i < windows.size();) {
    RECT r{};
    if (!IsWindow(windows[i]) || !GetWindowRect(windows[i], &r)) {
      ++i;
      continue;
    }
    bool moved = false;
    if (std::llabs(static_cast<int64_t>(r.left) - x) < 20) x += d == 15 ? d : -d, moved = true;
    if (std::llabs(static_cast<int64_t>(r.top) - y) < 20) y -= d, moved = true;
    if (moved && (x < 0 || y < 0)) {
      d -= 5;
      if (d < 15) break;
      if (d == 20) x = W - size.cx - 20, y = H - size.cy - 20;
      if (d == 15) x = 20, y = H - size.cy - 20;
      i = 0;
      continue;
    }
    ++i;
  }
  if (x < 0) x = 20;
  if (y < 0) y = 20;
  SetWindowPosExt(SWP_NOSIZE, window, HWND_TOP, x, y, 0, 0);
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, x, y, size.cx, size.cy);
  ShowUnlessHidden(window, flags);
  return 1;
}

int PlaceOnCursorMonitor(HWND window, int x, int y, int width, int height, UINT flags) {
  if (!IsWindow(window)) return 0;
  const int spanX = GetSystemMetrics(SM_CXSCREEN), spanY = GetSystemMetrics(SM_CYSCREEN);
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x + width > spanX) width = spanX - x;
  if (y + height > spanY) height = spanY - y;
  return SetWindowPosExt(flags, window, nullptr, x, y, width, height);
}

bool IsDragThresholdExceeded(int* y, int* x) {
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(static_cast<uint16_t>(GetAsyncKeyState(button)) & 0x8000)) {
    *x = *y = -1;
    return false;
  }
  if (*x == -1 || *y == -1) return false;
  POINT cursor{};
  GetCursorPos(&cursor);
  if (std::abs(cursor.x - *x) < 3 && std::abs(cursor.y - *y) < 3) return false;
  *x = *y = -1;
  return true;
}

int MoveWindowByCaptionDrag(HWND window) {
  ReleaseCapture();
  POINT cursor{};
  GetCursorPos(&cursor);
  const LPARAM at = MAKELONG(static_cast<WORD>(cursor.x), static_cast<WORD>(cursor.y));
  SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, at);
  SendMessageA(window, WM_NCLBUTTONUP, HTCAPTION, at);
  return 1;
}

int GetControlKindByClass(HWND window) {
  if (!IsWindow(window)) return 0;
  static const struct {
    const char* name;
    int kind;
  } kKinds[] = {{"LISTVIEW", 1},        {"SYSLISTVIEW32", 1}, {"TREEVIEW", 2},        {"SYSTREEVIEW32", 2},
                {"LISTBOX", 3},         {"TOOLTIPS_CLASS32", 4}, {"SYSHEADER32", 5}, {"SYSTABCONTROL32", 6}};
  for (const auto& k : kKinds)
    if (ClassIs(window, k.name)) return k.kind;
  return 0;
}

HWND FindChildWindowByClassAndText(HWND window, const char* className, const char* text) {
  if (!IsWindow(window)) return nullptr;
  struct Find {
    const char* className;
    const char* text;
    HWND found;
  } find{className, text, nullptr};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<Find*>(param);
        if (f->className && *f->className && !ClassIs(child, f->className)) return TRUE;
        if (f->text && *f->text) {
          char buffer[1024] = {};
          GetWindowTextA(child, buffer, sizeof buffer);
          if (!platform::EqualsNoCase(buffer, f->text)) return TRUE;
        }
        f->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

int GetCaptureMouseValue(HWND window) {
  if (!IsWindow(window)) return 0;
  const auto stored = reinterpret_cast<intptr_t>(GetPropA(window, "HWNDCAPTUREMOUSE"));
  return stored ? static_cast<int>(stored - 1) : 0;
}

int ReleaseMouseCapture(HWND window) {
  const int value = GetCaptureMouseValue(window);
  ReleaseCapture();
  if (IsWindow(window)) RemovePropA(window, "HWNDCAPTUREMOUSE");
  return value;
}

BOOL PeekMessageExt(MSG* msg, UINT filterMin, UINT filterMax, UINT remove, bool* quit) {
  if (quit) *quit = false;
  const BOOL got = PeekMessageA(msg, nullptr, filterMin, filterMax, remove);
  if (got && (remove & PM_REMOVE) && msg->message == WM_QUIT) {
    if (quit) *quit = true;
    PostQuitMessage(static_cast<int>(msg->wParam));
    return 0;
  }
  return got;
}

}  // namespace vyr::ui
