// Non-client presses and the system's move and size loop. The loop runs on the window's own
// thread inside DefWindowProc, as the system's does: it holds the mouse capture, follows the
// pointer with the window until the button goes up, and lets every other message through.
#include "platform/user/nonclient.h"

#include <algorithm>

#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/window_frame.h"

namespace platform::user {
namespace {

// The hit code of the last press on this thread, until its button message is dispatched, and
// the press that became a non-client one, until its release is.
struct PressState {
  HWND hwnd = nullptr;
  UINT message = 0;
  LRESULT hit = HTNOWHERE;
  HWND ncHwnd = nullptr;
  UINT ncUp = 0;
  LRESULT ncHit = HTNOWHERE;
};
thread_local PressState t_press;

bool IsFrameCode(LRESULT hit) { return hit >= HTCAPTION && hit <= HTCLOSE; }

// The non-client form of a client button message; 0 for any other message.
UINT NonClientForm(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: return WM_NCLBUTTONDOWN;
    case WM_LBUTTONUP: return WM_NCLBUTTONUP;
    case WM_LBUTTONDBLCLK: return WM_NCLBUTTONDBLCLK;
    case WM_RBUTTONDOWN: return WM_NCRBUTTONDOWN;
    case WM_RBUTTONUP: return WM_NCRBUTTONUP;
    case WM_RBUTTONDBLCLK: return WM_NCRBUTTONDBLCLK;
    case WM_MBUTTONDOWN: return WM_NCMBUTTONDOWN;
    case WM_MBUTTONUP: return WM_NCMBUTTONUP;
    case WM_MBUTTONDBLCLK: return WM_NCMBUTTONDBLCLK;
    default: return 0;
  }
}

UINT ReleaseOf(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: return WM_LBUTTONUP;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: return WM_RBUTTONUP;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: return WM_MBUTTONUP;
    default: return 0;
  }
}

// The screen point of a client button message (the pointer may have gone on since).
LPARAM ScreenLParam(HWND hwnd, LPARAM clientPoint) {
  POINT p{static_cast<int16_t>(LOWORD(clientPoint)), static_cast<int16_t>(HIWORD(clientPoint))};
  ClientToScreen(hwnd, &p);
  return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

// The edges a sizing command moves: bit 1 left, 2 right, 4 top, 8 bottom (SC_SIZE + 1..8 in
// the system's order: left, right, top, top-left, top-right, bottom, bottom-left, bottom-right).
int SizingEdges(WPARAM command) {
  static const int kEdges[9] = {0, 1, 2, 4, 4 | 1, 4 | 2, 8, 8 | 1, 8 | 2};
  const WPARAM n = command & 0xF;
  return n <= 8 ? kEdges[n] : 0;
}

// The system's move (edges 0) or size loop for a window, from the press at `start` (screen).
void MoveSizeLoop(HWND hwnd, int edges, POINT start) {
  RECT origin{};
  if (!GetWindowRect(hwnd, &origin)) return;
  // The loop only runs while the primary button is held: a press already released is over.
  if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) return;
  SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  SetCapture(hwnd);
  MINMAXINFO limits{};
  QueryMinMaxInfo(hwnd, &limits);
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    MSG msg;
    if (!GetMessageA(&msg, nullptr, 0, 0)) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      break;
    }
    if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) break;
    if (msg.message == WM_KEYDOWN && msg.wParam == static_cast<WPARAM>(VK_ESCAPE)) {
      SetWindowPos(hwnd, nullptr, origin.left, origin.top, origin.right - origin.left, origin.bottom - origin.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    if (msg.message == WM_MOUSEMOVE) {
      // Every move of the pointer is the loop's, also those made over another window before
      // the loop held the pointer; each counts where the pointer was when it was made, so a
      // loop behind its input does not take the pointer's later place (a click after the drag)
      // for this move's.
      const int dx = msg.pt.x - start.x, dy = msg.pt.y - start.y;
      RECT r = origin;
      if (edges == 0) {
        r = RECT{origin.left + dx, origin.top + dy, origin.right + dx, origin.bottom + dy};
      } else {
        if (edges & 1) r.left = std::min(origin.left + dx, origin.right - static_cast<LONG>(limits.ptMinTrackSize.x));
        if (edges & 2) r.right = std::max(origin.right + dx, origin.left + static_cast<LONG>(limits.ptMinTrackSize.x));
        if (edges & 4) r.top = std::min(origin.top + dy, origin.bottom - static_cast<LONG>(limits.ptMinTrackSize.y));
        if (edges & 8) r.bottom = std::max(origin.bottom + dy, origin.top + static_cast<LONG>(limits.ptMinTrackSize.y));
      }
      // The window may correct the rectangle before it is applied.
      SendMessageA(hwnd, edges == 0 ? WM_MOVING : WM_SIZING, static_cast<WPARAM>(edges), reinterpret_cast<LPARAM>(&r));
      RECT now{};
      GetWindowRect(hwnd, &now);
      if (now.left != r.left || now.top != r.top || now.right != r.right || now.bottom != r.bottom) {
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | (edges == 0 ? SWP_NOSIZE : 0));
      }
      continue;
    }
    if (GetCapture() != hwnd || !IsWindow(hwnd)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      break;  // another window took the capture, or this one went
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  if (IsWindow(hwnd)) SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
  if (quit) PostQuitMessage(quitCode);
}

// The screen point a system command carries; where the pointer is when it carries none.
POINT PressPoint(LPARAM lParam) {
  POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  if (lParam == 0) GetCursorPos(&p);
  return p;
}

}  // namespace

void RememberPressHitTest(HWND hwnd, UINT mouseMessage, LRESULT hit) {
  if (NonClientForm(mouseMessage) == 0 || ReleaseOf(mouseMessage) == 0) return;
  t_press.hwnd = hwnd;
  t_press.message = mouseMessage;
  t_press.hit = hit;
}

bool ToNonClientMessage(MSG* msg) {
  if (msg == nullptr) return false;
  const UINT form = NonClientForm(msg->message);
  if (form == 0) return false;
  if (ReleaseOf(msg->message) != 0) {
    // A press: the hit test made for it decides.
    const bool remembered = t_press.hwnd == msg->hwnd && t_press.message == msg->message;
    const LRESULT hit = t_press.hit;
    t_press.hwnd = nullptr;
    if (!remembered || !IsFrameCode(hit)) return false;
    t_press.ncHwnd = msg->hwnd;
    t_press.ncUp = ReleaseOf(msg->message);
    t_press.ncHit = hit;
    msg->message = form;
    msg->wParam = static_cast<WPARAM>(hit);
    msg->lParam = ScreenLParam(msg->hwnd, msg->lParam);
    return true;
  }
  // A release: non-client when its press was.
  if (t_press.ncHwnd != msg->hwnd || t_press.ncUp != msg->message) return false;
  t_press.ncHwnd = nullptr;
  msg->message = form;
  msg->wParam = static_cast<WPARAM>(t_press.ncHit);
  msg->lParam = ScreenLParam(msg->hwnd, msg->lParam);
  return true;
}

LRESULT DefaultNonClientAnswer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled) {
  *handled = true;
  switch (msg) {
    case WM_NCLBUTTONDOWN:
      // A press on the caption moves the window, one on a border sizes it.
      if (wParam == HTCAPTION) {
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
      } else if (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT) {
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_SIZE + (wParam - HTLEFT + 1), lParam);
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION) {
        SendMessageA(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      }
      return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MOVE: MoveSizeLoop(hwnd, 0, PressPoint(lParam)); return 0;
        case SC_SIZE: MoveSizeLoop(hwnd, SizingEdges(wParam), PressPoint(lParam)); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); return 0;
        default: return 0;
      }
    default:
      *handled = false;
      return 0;
  }
}

}  // namespace platform::user
