// Size limits, icons, flashing and the default hit test and cursor of a window.
#include "platform/user/window_frame.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/user/cursor.h"
#include "platform/user/frame_display.h"
#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/user_internal.h"

namespace {

constexpr DWORD kThickFrame = 0x00040000;  // WS_THICKFRAME
// The largest surface a window can have (the window layer's bound).
constexpr LONG kLargestSide = 8192;

// State kept per window, guarded by FrameLock. The icon handles are only stored: neither replacing
// one nor erasing the record destroys the icon.
struct FrameRecord {
  HICON big = nullptr;
  HICON small = nullptr;
  platform::user::FlashState flash;
};

std::mutex& FrameLock() {
  static std::mutex lock;
  return lock;
}
// Window handles are never reused, so records of windows that are gone are only swept.
std::map<HWND, FrameRecord>& Records() {
  // Allocated once and never deleted, so no destructor empties the map at exit while another
  // thread may still use it.
  static auto* records = new std::map<HWND, FrameRecord>;
  return *records;
}

// Held: FrameLock. The window's record, made on first use; null for a window that is gone.
FrameRecord* RecordLocked(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  auto& all = Records();
  // The sweep runs only above 64 records, so a few stale ones may linger. It can erase other
  // windows' records, so a returned pointer must not be used after FrameLock is released.
  if (all.size() > 64) {
    for (auto it = all.begin(); it != all.end();) it = IsWindow(it->first) ? std::next(it) : all.erase(it);
  }
  return &all[hwnd];
}

// True for any window with a thick frame, and for one that is neither popup nor child. A plain
// WS_CHILD window has no limits; adding the thick frame gives it some.
bool HasSizeLimits(HWND hwnd) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  return (style & kThickFrame) != 0 || (style & (WS_POPUP | WS_CHILD)) == 0;
}

LRESULT DefaultSetCursor(HWND hwnd, WPARAM wParam, LPARAM lParam) {
  // A parent may choose for its children.
  if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) {
    HWND parent = GetParent(hwnd);
    // wParam goes up unchanged, so a parent that ends up in this function still looks up the class
    // of the window under the pointer, not its own. A zero answer lets the child carry on.
    if (parent != nullptr && SendMessageA(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
  }
  // The hit code is signed: a low word of 0xFFFE must become -2 (HTERROR), not 65534.
  const int hit = static_cast<SHORT>(LOWORD(lParam));
  if (hit == HTCLIENT) {
    // The class cursor of the window under the pointer; none leaves the cursor as it is.
    HWND under = IsWindow(reinterpret_cast<HWND>(wParam)) ? reinterpret_cast<HWND>(wParam) : hwnd;
    char name[256] = {};
    WNDCLASSEXA wc{};
    if (GetClassNameA(under, name, sizeof name) > 0 && GetClassInfoExA(nullptr, name, &wc) && wc.hCursor != nullptr) {
      SetCursor(wc.hCursor);
      return TRUE;
    }
    return FALSE;
  }
  SetCursor(platform::user::CursorForHitTest(hit));
  return TRUE;
}

}  // namespace

// Returns the look before the call. For an active window, two calls with invert set return TRUE
// (now inverted), then FALSE (back to normal). With invert FALSE the inversion is cleared,
// whatever it was.
BOOL FlashWindow(HWND hwnd, BOOL invert) {
  bool before = false, after = false;
  {
    std::lock_guard<std::mutex> guard(FrameLock());
    FrameRecord* r = RecordLocked(hwnd);
    if (r == nullptr) return FALSE;
    before = r->flash.inverted;
    r->flash.inverted = invert ? !r->flash.inverted : false;
    ++r->flash.calls;
    after = r->flash.inverted;
  }
  // The caption's look: the active one unless inverted.
  const bool active = GetActiveWindow() == hwnd;
  auto demand = platform::user::FrameDisplay().demandAttention.load();
  // Called after the guard's scope ends, because FrameLock is not recursive and a callback asking
  // for GetFlashState would deadlock. Calls that leave the state unchanged are counted but not
  // announced.
  if (before != after && demand != nullptr) demand(hwnd, after);
  return (before ? !active : active) ? TRUE : FALSE;
}

namespace platform::user {

namespace {
RECT MaximizedWorkArea(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoA(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
  return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}
}  // namespace

// Fills in defaults, then lets the window edit them through WM_GETMINMAXINFO. The caller's struct
// is written only on success.
BOOL QueryMinMaxInfo(HWND hwnd, MINMAXINFO* info) {
  if (info == nullptr || !IsWindow(hwnd)) return FALSE;
  MINMAXINFO m{};
  // A maximised window fills the work area of its own monitor; the place is relative to it.
  const RECT work = MaximizedWorkArea(hwnd);
  m.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
  m.ptMaxPosition = POINT{0, 0};
  m.ptMinTrackSize = POINT{0, 0};
  m.ptMaxTrackSize = POINT{kLargestSide, kLargestSide};
  // The window procedure runs here, so no lock may be held. Its edits to m are taken as they are.
  SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&m));
  *info = m;
  return TRUE;
}

// The maximum is applied first, so the minimum wins when they conflict: with max 300 and min 400,
// a width of 350 becomes 300, then 400. An iconic window may be smaller than the minimum.
void ClampToTrackSize(HWND hwnd, const MINMAXINFO& info, int* cx, int* cy) {
  *cx = std::min<int>(*cx, info.ptMaxTrackSize.x);
  *cy = std::min<int>(*cy, info.ptMaxTrackSize.y);
  if (!IsIconic(hwnd)) {
    *cx = std::max<int>(*cx, info.ptMinTrackSize.x);
    *cy = std::max<int>(*cy, info.ptMinTrackSize.y);
  }
}

BOOL MaximizedPlacement(HWND hwnd, RECT* rect) {
  MINMAXINFO m{};
  if (rect == nullptr || !QueryMinMaxInfo(hwnd, &m)) return FALSE;
  int cx = m.ptMaxSize.x, cy = m.ptMaxSize.y;
  ClampToTrackSize(hwnd, m, &cx, &cy);
  const RECT work = MaximizedWorkArea(hwnd);
  // Turns the monitor-relative place into screen coordinates. With a work area from 1920 to 3840
  // and a maximum track width of 800, the result spans 1920 to 2720.
  const LONG x = work.left + m.ptMaxPosition.x, y = work.top + m.ptMaxPosition.y;
  *rect = RECT{x, y, x + cx, y + cy};
  return TRUE;
}

BOOL GetFlashState(HWND hwnd, FlashState* state) {
  std::lock_guard<std::mutex> guard(FrameLock());
  FrameRecord* r = RecordLocked(hwnd);
  if (r == nullptr || state == nullptr) return FALSE;
  *state = r->flash;
  return TRUE;
}

// Tries the window's icon of the wanted size, then its other size, then the class icons in the
// same order. Null means the window is gone or nothing is set.
HICON WindowIcon(HWND hwnd, bool big) {
  HICON own = nullptr, other = nullptr;
  {
    std::lock_guard<std::mutex> guard(FrameLock());
    FrameRecord* r = RecordLocked(hwnd);
    if (r == nullptr) return nullptr;
    own = big ? r->big : r->small;
    other = big ? r->small : r->big;
  }
  if (own != nullptr) return own;
  if (other != nullptr) return other;
  std::shared_ptr<WindowClass> cls;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr || w->cls == nullptr) return nullptr;
    // The shared pointer keeps the class alive once the lock is released.
    cls = w->cls;
  }
  HICON classOwn = big ? cls->wc.hIcon : cls->wc.hIconSm;
  return classOwn != nullptr ? classOwn : (big ? cls->wc.hIconSm : cls->wc.hIcon);
}

namespace {
std::atomic<IconPixelsReader> g_iconReader{nullptr};
}  // namespace

void SetIconPixelsReader(IconPixelsReader reader) { g_iconReader.store(reader); }

bool ReadIconPixels(HICON icon, IconPixels* out) {
  // Loaded once, so the pointer tested is the one called even if another thread swaps the reader
  // meanwhile.
  IconPixelsReader reader = g_iconReader.load();
  return icon != nullptr && out != nullptr && reader != nullptr && reader(icon, out);
}

LRESULT DefaultFrameAnswer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCHITTEST: {
      RECT r{};
      if (!GetWindowRect(hwnd, &r)) return HTNOWHERE;
      // Screen coordinates can be negative left of or above the primary monitor: 0xFF38 must read
      // as -200, not 65336.
      const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      // Right and bottom are exclusive: with r.right at 300, x = 299 hits and 300 does not.
      return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETCURSOR:
      return DefaultSetCursor(hwnd, wParam, lParam);
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      if (pos == nullptr || (pos->flags & SWP_NOSIZE) || !HasSizeLimits(hwnd)) return 0;
      MINMAXINFO m{};
      // Changes the sender's WINDOWPOS in place, which is how the limited size gets back to it.
      if (QueryMinMaxInfo(hwnd, &m)) ClampToTrackSize(hwnd, m, &pos->cx, &pos->cy);
      return 0;
    }
    case WM_SETICON:
    case WM_GETICON: {
      HICON previous = nullptr;
      bool changed = false;
      {
        std::lock_guard<std::mutex> guard(FrameLock());
        FrameRecord* r = RecordLocked(hwnd);
        if (r == nullptr) return 0;
        // Any wParam other than ICON_BIG selects the small slot, but the branch below stores only
        // for ICON_BIG and ICON_SMALL.
        HICON& slot = wParam == ICON_BIG ? r->big : r->small;
        // WM_SETICON answers with the handle it replaced, so the caller can dispose of it.
        // WM_GETICON does not fall back to the class icons as WindowIcon does.
        previous = slot;
        if (msg == WM_SETICON && (wParam == ICON_BIG || wParam == ICON_SMALL)) {
          slot = reinterpret_cast<HICON>(lParam);
          changed = slot != previous;
        } else if (msg == WM_GETICON && wParam != ICON_BIG && wParam != ICON_SMALL) {
          // ICON_SMALL2: the small icon, or the big one when there is none.
          previous = r->small != nullptr ? r->small : r->big;
        }
      }
      // Outside the frame lock: the display reads the icons back.
      auto shown = FrameDisplay().iconChanged.load();
      if (changed && shown != nullptr) shown(hwnd);
      return reinterpret_cast<LRESULT>(previous);
    }
    default:
      return 0;
  }
}

}  // namespace platform::user
