// The current cursor, the system cursors and the window under a point.
#include <algorithm>
#include <mutex>

#include "platform/error.h"
#include "platform/user/cursor.h"
#include "platform/user/frame_display.h"
#include "platform/user/input.h"
#include "platform/user/user_internal.h"

namespace {

using platform::user::FindWindowLocked;
using platform::user::Lock;

// System cursor handles are their IDC_ number under a tag no other handle uses (drawing
// objects carry 0x5 in their top bits, windows are small ids).
constexpr uintptr_t kSystemCursorTag = uintptr_t{0x6C} << 24;
// Only bits 24 to 31 are compared with the tag, while the IDC_ number sits in the low 16 bits:
// 32512 (0x7F00) becomes the handle 0x6C007F00.
constexpr uintptr_t kSystemCursorMask = uintptr_t{0xFF} << 24;

// Both LoadCursorA and SystemCursorId check against this list, so a number missing here can be
// neither loaded nor recognised. One added here also needs a case in CursorFontGlyph, or it shows
// as the left pointer.
constexpr int kSystemCursors[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                  32644, 32645, 32646, 32648, 32649, 32650};

HCURSOR SystemCursor(int id) { return reinterpret_cast<HCURSOR>(kSystemCursorTag | static_cast<uintptr_t>(id)); }

struct CursorState {
  std::mutex lock;
  HCURSOR current = nullptr;
  std::vector<HCURSOR> history;
};
// Allocated once and never freed, so threads still running while the process exits never find the
// mutex destroyed.
CursorState& State() {
  static auto* state = new CursorState();
  return *state;
}

// Once the history is full, newer cursors are left out and the oldest stay, until
// TakeCursorHistory empties it; the current cursor still changes.
constexpr size_t kHistoryLimit = 1024;

// Right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10, so windows side
// by side never share a point.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Held: the user lock. The window's shape (window coordinates) holds the point, or it has none.
bool ShapeHolds(const platform::user::Window& w, POINT p) {
  if (w.shape.empty()) return true;
  POINT local{p.x - w.rect.left, p.y - w.rect.top};
  return std::any_of(w.shape.begin(), w.shape.end(), [&](const RECT& r) { return Contains(r, local); });
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  const auto id = reinterpret_cast<uintptr_t>(name);
  // The range test comes before the cast to int, which could otherwise cut a real string pointer
  // down to a listed number. The name is never dereferenced.
  if (instance == nullptr && id < 0x10000 &&
      std::find(std::begin(kSystemCursors), std::end(kSystemCursors), static_cast<int>(id)) != std::end(kSystemCursors)) {
    return SystemCursor(static_cast<int>(id));
  }
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR previous;
  {
    CursorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    previous = s.current;
    s.current = cursor;
    if (s.history.size() < kHistoryLimit) s.history.push_back(cursor);
  }
  // Called after the state's lock is released, so the hook can use GetCursor without deadlock. The
  // hook is loaded once, so the pointer tested is the pointer called.
  if (auto show = platform::user::FrameDisplay().showCursor.load()) show(platform::user::CursorFontGlyph(cursor));
  return previous;
}

HCURSOR GetCursor() {
  CursorState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.current;
}

// The user lock is held for the whole search, which keeps the order and the window records
// consistent between the steps.
HWND WindowFromPoint(POINT point) {
  std::lock_guard<std::mutex> lock(Lock());
  HWND top = nullptr;
  // Topmost windows first, then the others, each in stacking order.
  for (int pass = 0; pass < 2 && top == nullptr; ++pass) {
    for (DWORD id : platform::user::WindowOrderLocked()) {
      HWND h = IdToHandle(id);
      platform::user::Window* w = FindWindowLocked(h);
      if (w == nullptr || (w->style & WS_CHILD) || w->remotePid != 0 || !w->visible || w->showState == 1) continue;
      // Pass 0 takes only topmost windows and pass 1 the rest, so a topmost window wins even when
      // it comes later in the order.
      if (((w->exStyle & WS_EX_TOPMOST) != 0) != (pass == 0)) continue;
      if (Contains(w->rect, point) && ShapeHolds(*w, point)) {
        top = h;
        break;
      }
    }
  }
  if (top == nullptr) return nullptr;
  // Down through the children: a child's rectangle is counted from its parent's.
  HWND at = top;
  // From here the point is relative to the current window: screen x 150 in a window at 100 is 50,
  // and in its child at 20 it becomes 30.
  POINT local{point.x - FindWindowLocked(top)->rect.left, point.y - FindWindowLocked(top)->rect.top};
  for (;;) {
    HWND hit = nullptr;
    for (DWORD id : platform::user::WindowOrderLocked()) {
      HWND h = IdToHandle(id);
      platform::user::Window* c = FindWindowLocked(h);
      if (c == nullptr || c->parent != at || !(c->style & WS_CHILD) || !c->visible || !c->enabled) continue;
      // No break, unlike the top-level search: the last match in the order is the child on top.
      if (Contains(c->rect, local)) hit = h;
    }
    if (hit == nullptr) return at;
    const platform::user::Window* c = FindWindowLocked(hit);
    local = POINT{local.x - c->rect.left, local.y - c->rect.top};
    at = hit;
  }
}

namespace platform::user {

FrameDisplayHooks& FrameDisplay() {
  static FrameDisplayHooks hooks;
  return hooks;
}

int SystemCursorId(HCURSOR cursor) {
  const auto v = reinterpret_cast<uintptr_t>(cursor);
  if ((v & kSystemCursorMask) != kSystemCursorTag) return 0;
  // A tagged value whose low bits are not a listed number still yields 0.
  const int id = static_cast<int>(v & 0xFFFF);
  return std::find(std::begin(kSystemCursors), std::end(kSystemCursors), id) != std::end(kSystemCursors) ? id : 0;
}

HCURSOR CursorForHitTest(int hitTest) {
  switch (hitTest) {
    case HTCLIENT: return nullptr;
    case HTLEFT: case HTRIGHT: return LoadCursorA(nullptr, IDC_SIZEWE);
    case HTTOP: case HTBOTTOM: return LoadCursorA(nullptr, IDC_SIZENS);
    case HTTOPLEFT: case HTBOTTOMRIGHT: return LoadCursorA(nullptr, IDC_SIZENWSE);
    case HTTOPRIGHT: case HTBOTTOMLEFT: return LoadCursorA(nullptr, IDC_SIZENESW);
    default: return LoadCursorA(nullptr, IDC_ARROW);
  }
}

int CursorFontGlyph(HCURSOR cursor) {
  // Glyph numbers of the standard X cursor font.
  switch (SystemCursorId(cursor)) {
    case 32513: return 152;  // xterm
    case 32514: return 150;  // watch
    case 32515: return 34;   // crosshair
    case 32516: return 114;  // sb_up_arrow
    case 32642: return 134;  // top_left_corner
    case 32643: return 136;  // top_right_corner
    case 32644: return 108;  // sb_h_double_arrow
    case 32645: return 116;  // sb_v_double_arrow
    case 32646: return 52;   // fleur
    // Glyph 0 is a real shape here, not a sign of failure.
    case 32648: return 0;    // X_cursor
    case 32649: return 60;   // hand2
    case 32650: return 150;  // watch
    default: return 68;      // left_ptr
  }
}

LRESULT DeliverSetCursor(HWND target, UINT mouseMessage, const POINT* at) {
  if (target == nullptr || !IsWindow(target) || GetCapture() != nullptr) return HTNOWHERE;
  POINT p{};
  if (at != nullptr) p = *at;
  else GetCursorPos(&p);
  // Each coordinate is cut to 16 bits, so -5 travels as 0xFFFB and the receiver must sign-extend
  // it.
  const LRESULT hit = SendMessageA(target, WM_NCHITTEST, 0, MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
  // Negative codes survive the packing: HTERROR (-2) is sent as 0xFFFE and reads back as -2
  // through a SHORT.
  SendMessageA(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
               MAKELONG(static_cast<WORD>(static_cast<SHORT>(hit)), static_cast<WORD>(mouseMessage)));
  return hit;
}

std::vector<HCURSOR> TakeCursorHistory() {
  CursorState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  std::vector<HCURSOR> out;
  // Swapping under the lock puts each recorded cursor in exactly one batch, even while other
  // threads call SetCursor.
  out.swap(s.history);
  return out;
}

}  // namespace platform::user
