// Parent, owner and top-level ancestor look-ups.
#include "ui/window/window_utilities.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/gdi/gdi.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/tooltip_tools.h"
#include "platform/user/cursor.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/nonclient.h"
#include "platform/window/static_control.h"

namespace vyr::ui {

// GetParent answers with the owner for a popup, so the style is tested first and a window without
// WS_CHILD gets null.
HWND GetParentNoDesktop(HWND window) {
  if (!IsWindow(window)) return nullptr;
  if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) return nullptr;
  return GetParent(window);
}

// The counterpart of GetParentNoDesktop: a child gets null, and only a top-level window is asked
// for its owner.
HWND GetOwnerNoDesktop(HWND window) {
  if (!IsWindow(window)) return nullptr;
  if (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) return nullptr;
  return GetWindow(window, GW_OWNER);
}

// Climbs while the window is a child and does not cross to owners, so an owned popup is its own
// ancestor. If a child has no parent, the last window reached is returned.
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

// A bit in the flags of the centring functions, read by ShowUnlessHidden: a hidden window is
// placed but stays hidden.
constexpr UINT kHidden = 0x4;
constexpr int kShowDefault = 10;            // SW_SHOWDEFAULT
constexpr UINT kNoCopyBits = 0x0100;        // SWP_NOCOPYBITS

// The user layer has no asynchronous show yet: another thread's window is shown directly,
// which waits for that thread to take its WM_SHOWWINDOW when the visibility changes.
BOOL ShowWindowAsync(HWND window, int command) { return ShowWindow(window, command); }

bool OnOwnThread(HWND window) { return GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId(); }

// The rectangle starts at zero, so a failed query gives a size of 0 by 0.
SIZE WindowSize(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

void ShowUnlessHidden(HWND window, UINT flags) {
  if (!(flags & kHidden) && !IsWindowVisible(window)) ShowWindowExt(SW_SHOW, window);
}

// RegisterWindowMessageA gives the same number for the same text throughout the session, so one
// registration is enough and is kept.
UINT DestroyMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_DESTROYWND");
  return id;
}

// The buffer starts zeroed, so a failed query compares as an empty name; names are compared
// without regard to case.
bool ClassIs(HWND window, const char* name) {
  char buffer[129] = {};
  GetClassNameA(window, buffer, sizeof buffer);
  return platform::EqualsNoCase(buffer, name);
}

}  // namespace

// Placing a window here never activates it. SWP_ASYNCWINDOWPOS is added for another thread's
// window so that the caller does not block on that thread.
int SetWindowPosExt(UINT flags, HWND window, HWND insertAfter, int x, int y, int cx, int cy) {
  if (!IsWindow(window)) return 0;
  flags |= SWP_NOACTIVATE;
  if (GetPropA(window, "TRANSPARENT")) flags |= kNoCopyBits;
  if (!OnOwnThread(window)) flags |= SWP_ASYNCWINDOWPOS;
  return SetWindowPos(window, insertAfter, x, y, cx, cy, flags);
}

int ShowWindowExt(int command, HWND window) {
  if (!IsWindow(window)) return 0;
  // These properties ask for the next showing to be maximized or minimized, and maximized wins if
  // both are set. SW_SHOW with the maximized mark becomes SW_SHOWMAXIMIZED; a second SW_SHOW is
  // then an ordinary one.
  const bool maximized = GetPropA(window, "SHOWWINDOW::MAXIMIZED") != nullptr;
  const bool minimized = GetPropA(window, "SHOWWINDOW::MINIMIZED") != nullptr;
  if (maximized || minimized) {
    if (command == SW_SHOWNOACTIVATE || command == SW_SHOW || command == SW_SHOWNA || command == kShowDefault)
      command = maximized ? SW_SHOWMAXIMIZED : SW_SHOWMINIMIZED;
    // The marks are removed whatever the command was, so a hide or a restore uses them up too.
    RemovePropA(window, "SHOWWINDOW::MAXIMIZED");
    RemovePropA(window, "SHOWWINDOW::MINIMIZED");
  }
  if (!OnOwnThread(window)) return ShowWindowAsync(window, command);
  const BOOL result = ShowWindow(window, command);
  // Handlers run by ShowWindow may have destroyed the window, so it is checked again before being
  // painted at once.
  if (IsWindow(window)) UpdateWindow(window);
  return result;
}

// A window marked VYRAPPBAR is left as it is, and the answer is 0.
int HideWindowExt(HWND window) {
  if (!IsWindow(window) || GetPropA(window, "VYRAPPBAR")) return 0;
  return OnOwnThread(window) ? ShowWindow(window, SW_HIDE) : ShowWindowAsync(window, SW_HIDE);
}

// DestroyWindow works only on the thread that made the window, so for other threads, or when
// alwaysPost is set, a registered message is posted instead. The 1 returned then means asked for,
// not destroyed.
int DestroyWindowAnyThread(HWND window, bool alwaysPost) {
  if (!window) return 0;
  if (!alwaysPost && IsWindow(window) && OnOwnThread(window)) return DestroyWindow(window);
  PostMessageA(window, DestroyMessage(), 0, 0);
  return 1;
}

// Unlike PtInRect, the right and bottom edges count as inside: (10, 10) lies in {0, 0, 10, 10}.
bool PtInRectInclusive(const RECT& rect, int x, int y) {
  return rect.left <= x && x <= rect.right && rect.top <= y && y <= rect.bottom;
}

// A negative left or top inset is measured from the opposite edge. For {0, 0, 200, 100} and insets
// {-30, 5, 20, 10} the corner is (170, 5). In size mode 20 and 10 are width and height, giving
// {170, 5, 190, 15}; otherwise they are margins, giving {170, 5, 180, 90}.
void ApplyRectInsetsEx(RECT* rect, const RECT& insets, bool sizeMode) {
  rect->left = insets.left < 0 ? rect->right + insets.left : rect->left + insets.left;
  rect->top = insets.top < 0 ? rect->bottom + insets.top : rect->top + insets.top;
  if (sizeMode) {
    rect->right = rect->left + insets.right;
    rect->bottom = rect->top + insets.bottom;
    return;
  }
  // Margins wider than the room left collapse the rectangle to zero size instead of turning it
  // inside out.
  rect->right = std::max(rect->right - insets.right, rect->left);
  rect->bottom = std::max(rect->bottom - insets.bottom, rect->top);
}

// On return the right and bottom fields hold width and height, not edges. With the window at (100,
// 100), {90, 120, 150, 160} starts at x = -10, which is cut off the width, giving {0, 20, 50, 40}.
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

// Fills the work rectangle in every case. The primary screen's full size is the fallback that
// stays when the result is false, so callers that ignore the result still have bounds to use.
bool GetWindowWorkArea(HWND window, RECT* work) {
  *work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (!IsWindow(window)) return false;
  // The kind of step is decided once, by the window itself.
  const bool child = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0;
  HWND measured = nullptr;
  // Looks for the nearest visible parent or owner, whose monitor is then used; with none found,
  // the window's own monitor decides.
  for (HWND w = child ? GetParentNoDesktop(window) : GetOwnerNoDesktop(window); w != nullptr;
       w = child ? GetParentNoDesktop(w) : GetOwnerNoDesktop(w)) {
    if (IsWindowVisible(w)) {
      measured = w;
      break;
    }
  }
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(MonitorFromWindow(measured != nullptr ? measured : window, MONITOR_DEFAULTTONEAREST), &info))
    return false;
  *work = info.rcWork;
  return true;
}

// These are the right and bottom coordinates of the work area, not its size: an area {1920, 0,
// 3840, 1040} gives 3840 and 1040.
int GetWorkAreaEdges(SIZE* edges, HWND window) {
  RECT work{};
  const bool found = GetWindowWorkArea(window, &work);
  *edges = SIZE{work.right, work.bottom};
  return found ? 1 : 0;
}

int CenterWindowOnWorkArea(HWND window, UINT flags) {
  if (!IsWindow(window)) return 0;
  const SIZE size = WindowSize(window);
  RECT work{};
  GetWindowWorkArea(window, &work);
  // A window 800 by 600 in the area {0, 0, 1920, 1040} goes to (560, 220). One 2000 wide gets x =
  // -40, overhanging both sides equally.
  const int64_t x = work.left + (static_cast<int64_t>(work.right) - work.left - size.cx) / 2;
  const int64_t y = work.top + (static_cast<int64_t>(work.bottom) - work.top - size.cy) / 2;
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, static_cast<int>(x), static_cast<int>(y), size.cx, size.cy);
  ShowUnlessHidden(window, flags);
  return 1;
}

// Without a live owner the window is centred on the work area instead.
int CenterWindowOnOwner(HWND window, HWND owner, UINT flags) {
  if (!IsWindow(window)) return 0;
  if (!IsWindow(owner)) return CenterWindowOnWorkArea(window, flags);
  const SIZE size = WindowSize(window);
  RECT o{};
  GetWindowRect(owner, &o);
  // Owners may lie anywhere a script put them: the place is worked out in 64 bits.
  int64_t x = (static_cast<int64_t>(o.right) - o.left - size.cx) / 2,
          y = (static_cast<int64_t>(o.bottom) - o.top - size.cy) / 2;
  int64_t left = 0, top = 0;
  // A window with this mark is placed relative to the owner's own corner: the owner's position is
  // not added, the work area is not consulted, and the lower limit is 0.
  if (!GetPropA(window, "MESSAGEBOX::CHILDMODAL")) {
    RECT work{};
    GetWindowWorkArea(window, &work);
    x += o.left;
    y += o.top;
    // With a work area 1920 wide, an owner from 1700 to 2100 and a window 600 wide, x is 1600; the
    // window would end at 2200, so x becomes 1320.
    if (x + size.cx >= work.right) x = static_cast<int64_t>(work.right) - size.cx;
    if (y + size.cy >= work.bottom) y = static_cast<int64_t>(work.bottom) - size.cy;
    left = work.left;
    top = work.top;
  }
  // The left and top limits are applied last, so a window larger than the work area keeps its top
  // left corner in view.
  x = std::clamp<int64_t>(x, left, INT32_MAX);
  y = std::clamp<int64_t>(y, top, INT32_MAX);
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, static_cast<int>(x), static_cast<int>(y), size.cx, size.cy);
  ShowUnlessHidden(window, flags);
  return 1;
}

// Starts at the centre and steps away from each listed window whose corner is close. Horizontal
// and vertical nearness are tested separately, so a window may shift along one axis only.
int CascadeCenterWindow(HWND window, UINT flags, const std::vector<HWND>& windows) {
  if (!IsWindow(window)) return 0;
  RECT work{};
  GetWindowWorkArea(window, &work);
  const SIZE size = WindowSize(window);
  // The work area may begin away from (0, 0) on a second monitor; its corner is added back only at
  // the end.
  const int W = work.right - work.left, H = work.bottom - work.top;
  // Worked out relative to the work area's corner.
  int x = W / 2 - size.cx / 2, y = H / 2 - size.cy / 2, d = 25;
  for (size_t i = 0; i < windows.size();) {
    RECT r{};
    if (!IsWindow(windows[i]) || !GetWindowRect(windows[i], &r)) {
      ++i;
      continue;
    }
    bool moved = false;
    // Nearer than 20 pixels counts as a clash. With x = 560 and a listed window at 560, x becomes
    // 535, and the following windows are compared with 535. On the last pass, d == 15, the steps
    // go right instead of left.
    if (std::llabs(static_cast<int64_t>(r.left) - work.left - x) < 20) x += d == 15 ? d : -d, moved = true;
    if (std::llabs(static_cast<int64_t>(r.top) - work.top - y) < 20) y -= d, moved = true;
    // Stepping past the left or top edge starts the list again with a smaller step: 20 from the
    // lower right corner, then 15 from the lower left. At 10 the search gives up, so there are at
    // most two restarts.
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
  // Reached when the search gave up or the window is larger than the area: it is put 20 pixels in
  // from the edge.
  if (x < 0) x = 20;
  if (y < 0) y = 20;
  x += work.left;
  y += work.top;
  // The first call raises the window without sizing it; the second sets place and size and leaves
  // the z-order alone.
  SetWindowPosExt(SWP_NOSIZE, window, HWND_TOP, x, y, 0, 0);
  SetWindowPosExt(SWP_NOZORDER, window, nullptr, x, y, size.cx, size.cy);
  ShowUnlessHidden(window, flags);
  return 1;
}

// These flags go straight to SetWindowPosExt, so they are SWP_ bits, unlike the flags of the
// centring functions.
int PlaceOnCursorMonitor(HWND window, int x, int y, int width, int height, UINT flags) {
  if (!IsWindow(window)) return 0;
  RECT bounds{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  bounds.right = bounds.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  bounds.bottom = bounds.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  POINT cursor{};
  GetCursorPos(&cursor);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // With the cursor on no monitor the query fails and the bounds stay those of the whole virtual
  // screen.
  if (GetMonitorInfoA(MonitorFromPoint(cursor, MONITOR_DEFAULTTONULL), &info)) bounds = info.rcWork;
  x = std::max<int>(x, bounds.left);
  y = std::max<int>(y, bounds.top);
  // An overhanging window is made narrower, not moved: with a right bound of 1920, x = 1800 and
  // width 300 leave 120, and x = 2000 leaves 0. Height is treated the same way below.
  if (static_cast<int64_t>(x) + width > bounds.right) width = static_cast<int>(std::max<int64_t>(0, int64_t{bounds.right} - x));
  if (static_cast<int64_t>(y) + height > bounds.bottom) height = static_cast<int>(std::max<int64_t>(0, int64_t{bounds.bottom} - y));
  return SetWindowPosExt(flags, window, nullptr, x, y, width, height);
}

int PlaceWindowOnItsMonitor(HWND window) {
  RECT r{};
  if (!IsWindow(window) || !GetWindowRect(window, &r)) return 0;
  // The limits come from the monitor under the cursor. Flags of 0 with a null insertAfter, which
  // is HWND_TOP, also raise the window in the z-order.
  return PlaceOnCursorMonitor(window, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
}

// Returns the tooltip it was given in every case, so the result does not tell whether the tool was
// added.
HWND AddWindowTooltip(HWND window, HWND tooltip) {
  if (!IsWindow(window) || !IsWindow(tooltip)) return tooltip;
  SetWindowPosExt(SWP_NOMOVE | SWP_NOSIZE, tooltip, HWND_TOPMOST, 0, 0, 0, 0);
  TOOLINFOA tool{};
  tool.cbSize = sizeof tool;
  // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch that window's
  // mouse messages itself, so nobody has to relay them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  // The owner answers for the tool: a child's parent, a top-level window itself.
  tool.hwnd = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) ? GetParent(window) : window;
  tool.uId = reinterpret_cast<UINT_PTR>(window);
  // No text is stored: the tooltip asks the window in tool.hwnd for it each time it is needed.
  tool.lpszText = LPSTR_TEXTCALLBACKA;
  tool.lParam = reinterpret_cast<LPARAM>(window);
  SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  constexpr int kInitialDelay = 600;
  SendMessageA(tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, kInitialDelay);
  // Setting a maximum width also makes the tooltip honour line breaks in its text.
  SendMessageA(tooltip, TTM_SETMAXTIPWIDTH, 0, GetSystemMetrics(SM_CXSCREEN));
  return tooltip;
}

// The y pointer comes before the x pointer. A coordinate of -1 means that no drag start is
// recorded, and the caller has to record one when the button goes down.
bool IsDragThresholdExceeded(int* y, int* x) {
  // GetAsyncKeyState reports physical buttons, so swapped buttons have to be mapped here.
  const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if (!(static_cast<uint16_t>(GetAsyncKeyState(button)) & 0x8000)) {
    *x = *y = -1;
    return false;
  }
  if (*x == -1 || *y == -1) return false;
  POINT cursor{};
  GetCursorPos(&cursor);
  // From (100, 100), a pointer at (102, 101) is not yet a drag; one at (103, 100) is. The start is
  // then cleared, so one drag is reported once.
  if (std::abs(cursor.x - *x) < 3 && std::abs(cursor.y - *y) < 3) return false;
  *x = *y = -1;
  return true;
}

int MoveWindowByCaptionDrag(HWND window) {
  // The capture has to be given up first, because the system's move loop takes the mouse for
  // itself.
  ReleaseCapture();
  // From where the pointer was at the message being handled: the moves still queued behind it
  // then carry the window on from there, however far the pointer has gone since.
  const LPARAM at = static_cast<LPARAM>(GetMessagePos());
  // The default handling of a caption press runs the whole move loop inside this call, so the
  // button-up below is sent after the drag has ended.
  SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, at);
  SendMessageA(window, WM_NCLBUTTONUP, HTCAPTION, at);
  return 1;
}

// Both the short and the common-control class names map to the same kind, case ignored; 0 stands
// for an unknown class or a window that is gone.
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
  // EnumChildWindows also visits grandchildren and deeper. Returning TRUE goes on to the next
  // window and FALSE stops at the first match; a null or empty filter lets every window through.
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
  // The property holds the value plus one, since a null property means none: a stored 6 gives 5. A
  // stored value of 0 and a missing property both give 0.
  const auto stored = reinterpret_cast<intptr_t>(GetPropA(window, "HWNDCAPTUREMOUSE"));
  return stored ? static_cast<int>(stored - 1) : 0;
}

int ReleaseMouseCapture(HWND window) {
  // Read before the property is removed below, so the caller still learns the value. The capture
  // is released even when the window is gone.
  const int value = GetCaptureMouseValue(window);
  ReleaseCapture();
  if (IsWindow(window)) RemovePropA(window, "HWNDCAPTUREMOUSE");
  return value;
}

BOOL PeekMessageExt(MSG* msg, UINT filterMin, UINT filterMax, UINT remove, bool* quit) {
  if (quit) *quit = false;
  const BOOL got = PeekMessageA(msg, nullptr, filterMin, filterMax, remove);
  // A removed WM_QUIT is posted again with its exit code, so that the outer message loop also sees
  // it; the caller gets 0 and the quit flag. When only peeking, WM_QUIT is returned like any other
  // message.
  if (got && (remove & PM_REMOVE) && msg->message == WM_QUIT) {
    if (quit) *quit = true;
    PostQuitMessage(static_cast<int>(msg->wParam));
    return 0;
  }
  return got;
}

// ---- The pointer and the windows under it ----

HWND WindowFromCursor() {
  POINT p{};
  GetCursorPos(&p);
  return WindowFromPoint(p);
}

HWND ChildWindowFromCursor(HWND window) {
  if (!IsWindow(window)) return nullptr;
  POINT p{};
  GetCursorPos(&p);
  ScreenToClient(window, &p);
  // Only direct children are searched. A point on none of them gives the window itself, and a
  // point outside the client area gives null.
  return ChildWindowFromPointEx(window, p, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
}

// Takes screen coordinates. A window that is gone and a point outside the client area both count
// as other. Only a top-level window can give false, since the ancestor found is never a child
// window.
bool IsPointOverOtherWindow(int x, int y, HWND window) {
  if (!IsWindow(window)) return true;
  POINT p{x, y};
  ScreenToClient(window, &p);
  HWND at = ChildWindowFromPoint(window, p);
  return at == nullptr || GetTopLevelAncestor(at) != window;
}

// A value of -1 keeps the real cursor coordinate: x = 50 with y = -1 gives 50 and the pointer's
// own y.
int GetCursorPosOverride(POINT* point, int x, int y) {
  if (point == nullptr) return 0;
  GetCursorPos(point);
  if (x != -1) point->x = x;
  if (y != -1) point->y = y;
  return 1;
}

// Writes the same -1 marks that IsDragThresholdExceeded reads as no drag under way.
int ResetDragStart(int* x, int* y) {
  if (x != nullptr) *x = -1;
  if (y != nullptr) *y = -1;
  return 1;
}

// Drives a button by hand inside a top-level window marked NOACTIVATE. True means that the mouse
// message was dealt with here; false leaves it to the button's usual handling.
bool NoActivateButtonMouse(HWND button, int phase) {
  HWND top = GetTopLevelAncestor(button);
  if (top == nullptr || GetPropA(top, "NOACTIVATE") == nullptr) return false;
  switch (phase) {
    case 0: {
      const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
      if (!(static_cast<uint16_t>(GetAsyncKeyState(primary)) & 0x8000)) return false;
      // While the primary button is held, the button looks pressed only as long as the pointer is
      // over it.
      SendMessageA(button, BM_SETSTATE, WindowFromCursor() == button ? TRUE : FALSE, 0);
      return true;
    }
    case 1:
      SendMessageA(button, BM_SETSTATE, TRUE, 0);
      return true;
    case 3:
      SendMessageA(button, BM_SETSTATE, FALSE, 0);
      if (HWND parent = GetParent(button)) {
        // The high word of wParam is 0, which is BN_CLICKED, so the parent sees an ordinary click.
        // It is posted, so this call returns before the parent acts on it.
        PostMessageA(parent, WM_COMMAND, static_cast<WPARAM>(GetWindowLongA(button, GWL_ID) & 0xFFFF),
                     reinterpret_cast<LPARAM>(button));
      }
      return true;
    default:
      return true;
  }
}

// ---- Containers and menus ----

namespace {

// Null until SetMenuOwnerLookup installs a function; until then MapMenuWindow gives windows back
// unchanged. It is atomic because it may be set and read on different threads.
std::atomic<MenuOwnerLookup> g_menuOwner{nullptr};

// The mark lives as long as the container's window (it goes with the window's properties), so
// a climb never meets a mark of a container that is gone.
HWND ClimbToContainer(HWND start, bool testStart) {
  // A menu window is first replaced by its owner, as its own parents need not lead to the
  // container. Without testStart the climb begins one level higher, so a container finds the one
  // around it and not itself.
  HWND at = MapMenuWindow(start);
  if (!testStart) at = GetParentNoDesktop(at);
  // A chain of parents never loops: the window layer refuses a window under itself.
  for (; at != nullptr && IsWindow(at); at = GetParentNoDesktop(at)) {
    if (GetPropA(at, "VYRBASECONTAINER") != nullptr) return at;
  }
  return nullptr;
}

}  // namespace

void SetMenuOwnerLookup(MenuOwnerLookup lookup) { g_menuOwner.store(lookup); }

// Asks for the window itself, then for its direct parent, and goes no further up; with no owner
// found, the window is its own answer.
HWND MapMenuWindow(HWND window) {
  if (!IsWindow(window)) return window;
  if (MenuOwnerLookup lookup = g_menuOwner.load()) {
    if (HWND owner = lookup(window)) return owner;
    // A control of the menu (an item's edit field) stands for the menu too.
    if (HWND parent = GetParentNoDesktop(window)) {
      if (HWND owner = lookup(parent)) return owner;
    }
  }
  return window;
}

HWND FindBaseContainerWindow(HWND window) { return ClimbToContainer(window, true); }
HWND FindParentBaseContainerWindow(HWND window) { return ClimbToContainer(window, false); }

// The mark is looked for on the window and on its nearest container. Windows between the two are
// not asked, and without a container the window counts as enabled.
bool IsUserInputEnabled(HWND window) {
  if (!IsWindow(window)) return false;
  if (GetPropA(window, "VYRDISABLEUSERINPUT")) return false;
  HWND container = FindBaseContainerWindow(window);
  return container == nullptr || GetPropA(container, "VYRDISABLEUSERINPUT") == nullptr;
}

// ---- Kinds of windows ----

bool IsDialogWindow(HWND window) { return IsWindow(window) && ClassIs(window, kDialogClassName); }

bool IsRadioButton(HWND window) { return IsWindow(window) && GetPropA(window, "BUTTON::RADIOBUTTON") != nullptr; }

// Every live control asks for all keys, so dialog navigation leaves them to it. A radio button,
// for example, answers 0x2000 | 0x0040 | 0x0004 = 0x2044.
LRESULT DialogCodeForControl(HWND window) {
  constexpr LRESULT kButton = 0x2000, kRadioButton = 0x0040, kStatic = 0x0100;  // DLGC_BUTTON, _RADIOBUTTON, _STATIC
  if (!IsWindow(window)) return 0;
  if (ClassIs(window, "BUTTON")) return DLGC_WANTALLKEYS | kButton | (IsRadioButton(window) ? kRadioButton : 0);
  return DLGC_WANTALLKEYS | (ClassIs(window, "STATIC") ? kStatic : 0);
}

int GetWindowBorderWidth(HWND window) {
  WINDOWINFO info{};
  // GetWindowInfo requires cbSize to be filled in beforehand.
  info.cbSize = sizeof info;
  return IsWindow(window) && GetWindowInfo(window, &info) ? static_cast<int>(info.cxWindowBorders) : 0;
}

int GetWindowBorderHeight(HWND window) {
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  return IsWindow(window) && GetWindowInfo(window, &info) ? static_cast<int>(info.cyWindowBorders) : 0;
}

// ---- Small safe forms ----

HWND ActivateIfVisible(HWND window) { return IsWindowVisible(window) ? SetActiveWindow(window) : nullptr; }

// The 1 says that the window exists; the system may still refuse to bring it to the front.
int ForegroundWindowExt(HWND window) {
  if (!IsWindow(window)) return 0;
  SetForegroundWindow(window);
  return 1;
}

int UpdateWindowIfValid(HWND window) { return IsWindow(window) ? UpdateWindow(window) : 0; }

int InvalidateRectIfValid(HWND window, const RECT* rect, BOOL erase) {
  return IsWindow(window) ? InvalidateRect(window, rect, erase) : 0;
}

// Answers 1 for any live window, whereas InvalidateRectIfValid passes on the result of
// InvalidateRect.
int InvalidateWindowNoErase(HWND window) {
  if (!IsWindow(window)) return 0;
  InvalidateRect(window, nullptr, FALSE);
  return 1;
}

// The 1 means that there is a live owner, whether or not it had to be restored.
int RestoreOwnerIfIconic(HWND window) {
  if (!IsWindow(window)) return 0;
  HWND owner = GetWindow(window, GW_OWNER);
  if (!IsWindow(owner)) return 0;
  if (IsIconic(owner)) ShowWindowExt(SW_RESTORE, owner);
  return 1;
}

int ClientRectToScreen(RECT* rect, HWND window) {
  if (rect == nullptr || !IsWindow(window)) return 0;
  POINT a{rect->left, rect->top}, b{rect->right, rect->bottom};
  ClientToScreen(window, &a);
  ClientToScreen(window, &b);
  *rect = RECT{a.x, a.y, b.x, b.y};
  return 1;
}

HWND CreateWindowSetText(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                         int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  HWND window = CreateWindowExA(exStyle, className, title, style, x, y, width, height, parent, menu, instance, param);
  // The title is given again through SetWindowTextA, so the new window also receives it as a
  // WM_SETTEXT.
  if (window != nullptr) SetWindowTextA(window, title);
  return window;
}

LRESULT SendEraseBackground(HWND window, HDC dc) {
  if (!IsWindow(window)) return 0;
  const auto wParam = reinterpret_cast<WPARAM>(dc);
  if (OnOwnThread(window)) return SendMessageA(window, WM_ERASEBKGND, wParam, 0);
  DWORD_PTR answer = 0;
  // Another thread's window gets at most 250 ms to answer, so a hung thread cannot stall painting
  // here; a timeout reads as 0, background not erased.
  if (!SendMessageTimeoutA(window, WM_ERASEBKGND, wParam, 0, SMTO_ABORTIFHUNG, 250, &answer)) return 0;
  return static_cast<LRESULT>(answer);
}

LRESULT PaintParentBackground(HWND window, int x, int y, HWND parent, HDC dc) {
  if (window == nullptr || parent == nullptr || dc == nullptr) return 1;
  POINT at{x, y};
  MapWindowPoints(window, parent, &at, 1);
  // The parent draws at its own coordinates: the DC's origin moves back by the point.
  POINT previous{};
  // For a child at (30, 40) in its parent and x = y = 0, the origin moves by (-30, -40), so what
  // the parent draws at (30, 40) lands on the child's corner.
  OffsetViewportOrgEx(dc, -at.x, -at.y, &previous);
  const LRESULT answer = SendEraseBackground(parent, dc);
  // The saved origin goes back, because the caller goes on drawing in this DC with its own
  // coordinates.
  SetViewportOrgEx(dc, previous.x, previous.y, nullptr);
  return answer;
}

// ---- Dialogs ----

namespace {

// The container's own dialog templates, registered with the window layer once.
void RegisterContainerDialogTemplates() {
  // Initialising a static local runs once even when several threads arrive together, so each
  // template is registered a single time.
  static const bool registered = [] {
    DialogTemplate blank;
    blank.style = WS_POPUP | WS_CLIPSIBLINGS | DS_SETFONT;
    blank.exStyle = WS_EX_TOOLWINDOW;
    blank.cx = 27;
    blank.cy = 26;
    blank.fontFace = "Tahoma";
    blank.pointSize = 8;
    platform::user::RegisterDialogTemplate("BLANK", blank);
    DialogTemplate details;
    details.style = WS_POPUP | DS_SETFONT;
    details.exStyle = WS_EX_TOOLWINDOW;
    details.cx = 61;
    details.cy = 38;
    details.fontFace = "Tahoma";
    details.pointSize = 8;
    details.items.push_back({"BUTTON", "", 5100, WS_VISIBLE | WS_TABSTOP, 0, 27, 19, 27, 14});
    details.items.push_back({"STATIC", "", 5000, WS_VISIBLE | WS_GROUP, 0, 5, 6, 8, 8});
    platform::user::RegisterDialogTemplate("MESSAGEBOXDETAILS", details);
    return true;
  }();
  (void)registered;
}

// FALSE from a dialog procedure means not handled, so every message gets the default dialog
// processing.
INT_PTR LeaveToDefault(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

HWND CreateDialogFromTemplate(HINSTANCE instance, const char* templateName, HWND parent,
                              INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM), LPARAM init) {
  // Templates and the static class have to be registered before the dialog is created, because
  // creation looks them up by name.
  RegisterContainerDialogTemplates();
  platform::window::RegisterStaticControlClass();  // the templates' labels
  return CreateDialogParamA(instance, templateName, parent, proc, init);
}

HWND CreateBlankDialog(HWND parent, HINSTANCE instance, INT_PTR (*proc)(HWND, UINT, WPARAM, LPARAM)) {
  // A null procedure is replaced by LeaveToDefault, so the blank dialog has one in every case.
  return CreateDialogFromTemplate(instance, "BLANK", parent, proc != nullptr ? proc : &LeaveToDefault, 0);
}

}  // namespace vyr::ui
