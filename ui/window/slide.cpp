// Slides. The popup that carries a snapshot is the container's blank dialog, whose procedure
// paints the pixels the sliding window and its children showed; it lives for one slide only.
#include "ui/window/slide.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/dialog.h"
#include "platform/user/input.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/followers.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr UINT kFrameChanged = 0x0020;
constexpr UINT kNoCopyBits = 0x0100;

std::mutex g_lock;
// The wait between two steps, guarded by g_lock; while it is empty a step sleeps 10 ms.
SlideStepWait g_wait;

void StepWait() {
  // The function is copied under the lock and called outside it, so a wait that itself calls
  // SetSlideStepWait does not block on the mutex.
  SlideStepWait wait;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    wait = g_wait;
  }
  if (wait) wait();
  else Sleep(10);
}

void PumpPending() {
  MSG msg;
  bool quit = false;
  while (PeekMessageExt(&msg, 0, 0, PM_REMOVE, &quit)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Rectangles may come from scripts: extents are formed in 64 bits and held to the range.
LONG Extent(LONG from, LONG to) {
  // From -2147483648 to 2147483647 the difference is 4294967295, which is held to 2147483647; a
  // 32-bit subtraction would overflow.
  return static_cast<LONG>(std::clamp<int64_t>(static_cast<int64_t>(to) - from, INT32_MIN, INT32_MAX));
}
LONG Width(const RECT& r) { return Extent(r.left, r.right); }
LONG Height(const RECT& r) { return Extent(r.top, r.bottom); }
// Snapshots are no larger than the window surfaces they copy.
constexpr int kLargestSnapshotSide = 8192;

// The snapshot a popup shows: the window's pixels with its visible children over them.
struct Snapshot {
  int width = 0, height = 0;
  // Rows lie one after another from the top, so pixel (x, y) is at y * width + x.
  std::vector<uint32_t> pixels;
  bool alignRight = false, alignBottom = false;
};

// Draws the window's surface at (dx, dy) in the snapshot, then calls itself for each visible
// child, so children cover their parent. Pixels outside the snapshot are dropped. A window without
// a surface ends its branch, children included.
void CopyOver(Snapshot* shot, HWND window, int dx, int dy) {
  int w = 0, h = 0;
  const uint32_t* src = GetWindowSurface(window, &w, &h);
  if (src == nullptr) return;
  for (int y = 0; y < h; ++y) {
    const int ty = y + dy;
    if (ty < 0 || ty >= shot->height) continue;
    for (int x = 0; x < w; ++x) {
      const int tx = x + dx;
      if (tx >= 0 && tx < shot->width) shot->pixels[static_cast<size_t>(ty) * shot->width + tx] = src[y * w + x];
    }
  }
  for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    // A hidden child is left out with everything inside it.
    if (!IsWindowVisible(c)) continue;
    RECT r{};
    GetWindowRect(c, &r);
    RECT p{};
    GetWindowRect(window, &p);
    // A child placed far outside (its place came from a script) has nothing in the snapshot.
    const int64_t ox = static_cast<int64_t>(dx) + r.left - p.left, oy = static_cast<int64_t>(dy) + r.top - p.top;
    // The offset adds the child's distance from its parent to the parent's own: parent at
    // (100,100) drawn at (0,0) and child at (130,150) give (30,50). The limit of 16384 on each
    // side keeps the casts to int, and the sums made with them, in range.
    if (std::llabs(ox) > kLargestSnapshotSide * 2 || std::llabs(oy) > kLargestSnapshotSide * 2) continue;
    CopyOver(shot, c, static_cast<int>(ox), static_cast<int>(oy));
  }
}

std::mutex g_shotsLock;
// Pairs each popup with its snapshot; use it only with g_shotsLock held. The list is allocated
// once and not deleted, so it outlasts static destruction.
std::vector<std::pair<HWND, Snapshot>>& Shots() {
  static auto* shots = new std::vector<std::pair<HWND, Snapshot>>;
  return *shots;
}

// Answers a message for the dialog manager.
INT_PTR Handled(HWND popup, LRESULT answer) {
  // A dialog procedure's return value only says that the message was handled; the answer the
  // sender gets is read from this slot.
  SetWindowLongPtrA(popup, DWLP_MSGRESULT, answer);
  return TRUE;
}

INT_PTR BackgroundBitmapDlgProc(HWND popup, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  switch (message) {
    case WM_ERASEBKGND:
      return Handled(popup, 1);  // the snapshot covers all of it
    case WM_PAINT: {
      int w = 0, h = 0;
      // Painting writes straight to the popup's surface without BeginPaint. The ValidateRect below
      // is therefore what clears the update region; without it WM_PAINT would keep coming.
      uint32_t* dst = GetWindowSurface(popup, &w, &h);
      std::lock_guard<std::mutex> guard(g_shotsLock);
      for (const auto& [window, shot] : Shots()) {
        if (window != popup || dst == nullptr) continue;
        // The part of the snapshot on the side that moves shows.
        const int ox = shot.alignRight ? shot.width - w : 0, oy = shot.alignBottom ? shot.height - h : 0;
        // With a snapshot 300 wide, a popup 100 wide and alignRight set, ox is 200 and columns 200
        // to 299 show. Popup pixels beyond the snapshot turn white.
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const int sx = x + ox, sy = y + oy;
            dst[y * w + x] = (sx >= 0 && sx < shot.width && sy >= 0 && sy < shot.height)
                                 ? shot.pixels[static_cast<size_t>(sy) * shot.width + sx]
                                 : 0xFFFFFFFFu;
          }
        }
      }
      ValidateRect(popup, nullptr);
      return Handled(popup, 0);
    }
    case WM_WINDOWPOSCHANGING: {
      BaseWindowHandle record = GetTopBaseWindow(popup);
      if (IsBaseWindowHandleValid(record)) {
        // Followers are synchronised from the popup's position messages, so they go along with
        // each step of the slide.
        SyncFollowerWindows(reinterpret_cast<WINDOWPOS*>(lParam), kFollowHide | kFollowMove | kFollowVisibility | kFollowAsync,
                            record);
      }
      return Handled(popup, 0);
    }
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> guard(g_shotsLock);
      // The snapshot goes with its popup. Windows can reuse handle values, so an entry left behind
      // could be matched to a later window.
      std::erase_if(Shots(), [popup](const auto& s) { return s.first == popup; });
      return FALSE;
    }
    default:
      return FALSE;
  }
}

HWND CreateSlidePopup(HWND window) { return CreateBlankDialog(GetParentNoDesktop(window), nullptr, &BackgroundBitmapDlgProc); }

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// Length follows the change in width alone. From 200 to 500 wide gives 300 ms, or 450 with
// kSlideSlower; a slide that keeps its width gets the minimum of 175, or 262 slower. The cap
// applies last, and 0 means 1000. The result is at least 1, which AnimateWindowMove needs as a
// divisor.
DWORD SlideDuration(DWORD capMs, UINT flags, const RECT& from, const RECT& to) {
  const DWORD cap = capMs == 0 ? 1000 : capMs;
  if (flags & kSlideExactDuration) return cap;
  const int64_t change = std::llabs(static_cast<int64_t>(Width(to)) - Width(from));
  DWORD length = static_cast<DWORD>(std::clamp<int64_t>(change, 175, 400));
  if (flags & kSlideSlower) length = length * 3 / 2;
  return std::min(length, cap);
}

void SetSlideStepWait(SlideStepWait wait) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_wait = std::move(wait);
}

// Places the window by elapsed time, not by counting steps, so a slow step makes the slide coarser
// but hardly longer. It returns only when the slide is over.
int AnimateWindowMove(HWND moving, HWND record, HWND insertAfter, DWORD capMs, UINT flags, const RECT& from,
                      const RECT& to) {
  const DWORD length = SlideDuration(capMs, flags, from, to);
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD t = GetTickCount() - start;  // wrap-around safe
    if (t > length) break;
    const auto step = [&](LONG a, LONG b) {
      // From 100 to 400 at t 50 of 200, moved is -300 * 50 / 200 = -75 and the value is 175. The
      // product of two 32-bit spans can exceed 64 bits, hence the wider type.
      const __int128 moved = static_cast<__int128>(static_cast<int64_t>(a) - b) * t / length;
      return static_cast<LONG>(std::clamp<__int128>(a - moved, INT32_MIN, INT32_MAX));
    };
    const LONG x = step(from.left, to.left), y = step(from.top, to.top);
    const LONG w = step(Width(from), Width(to)), h = step(Height(from), Height(to));
    // Checked at each step, since messages handled during the slide may destroy the window.
    if (IsWindow(moving)) {
      UINT how = SWP_NOACTIVATE;
      // The old pixels are not carried to the new place for a window marked transparent.
      if (GetPropA(moving, "TRANSPARENT")) how |= kNoCopyBits;
      // A window of another thread is moved asynchronously, so this loop does not wait for that
      // thread to handle the move.
      if (GetWindowThreadProcessId(moving, nullptr) != GetCurrentThreadId()) how |= SWP_ASYNCWINDOWPOS;
      SetWindowPos(moving, insertAfter, x, y, w, h, how);
      InvalidateRect(moving, nullptr, FALSE);
      // Paints now instead of waiting for the queue to run empty, which need not happen during the
      // slide.
      UpdateWindow(moving);
    }
    (void)record;  // skinned regions follow the window's own WM_SIZE
    if (flags & kSlidePumpMessages) PumpPending();
    StepWait();
  }
  // The last timed step usually falls short of the end, so the exact target is set here.
  SetWindowPosExt(0, moving, insertAfter, to.left, to.top, Width(to), Height(to));
  if (IsWindow(moving)) UpdateWindow(moving);
  return 0;
}

int ShowSlideWindow(HWND window, const RECT& to, HWND insertAfter, DWORD capMs, UINT flags) {
  if (!IsWindow(window)) return 0;
  if (flags & kSlideTopmost) SetPropA(window, "TOPMOST", reinterpret_cast<HANDLE>(1));
  RECT from{};
  GetWindowRect(window, &from);
  // The direct way moves the window itself and always pumps messages. The other way moves a popup
  // with a picture of the window while the window is hidden.
  if (flags & kSlideDirect) {
    SetWindowPosExt(SWP_SHOWWINDOW, window, insertAfter, from.left, from.top, Width(from), Height(from));
    SendMessageA(window, WM_SIZE, 0, 0);
    AnimateWindowMove(window, window, insertAfter, capMs, flags | kSlidePumpMessages, from, to);
    SetWindowPosExt(SWP_SHOWWINDOW, window, insertAfter, to.left, to.top, Width(to), Height(to));
    return 0;
  }
  HWND popup = CreateSlidePopup(window);
  if (popup != nullptr && (flags & kSlideTopmost)) SetPropA(popup, "TOPMOST", reinterpret_cast<HANDLE>(1));
  if (popup != nullptr) SetWindowPosExt(0, popup, insertAfter, from.left, from.top, Width(from), Height(from));
  if (flags & kSlideLayOutFirst) {
    // On a screen 1920 wide this is 3890, well past the right edge. The window is laid out and
    // shown there at its final size, so that the snapshot below has finished pixels to copy.
    const int far = 2 * GetSystemMetrics(SM_CXSCREEN) + 50;
    SetWindowPosExt(kFrameChanged, window, insertAfter, far, to.top, Width(to), Height(to));
    SendMessageA(window, WM_SIZE, 0, 0);
    SetWindowPosExt(SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE, window, insertAfter, 0, 0, 0, 0);
  }
  if (popup != nullptr) {
    Snapshot shot;
    RECT now{};
    // Read again because the layout above may have changed the size since `from` was taken.
    GetWindowRect(window, &now);
    shot.width = std::min<int>(Width(now), kLargestSnapshotSide);
    shot.height = std::min<int>(Height(now), kLargestSnapshotSide);
    shot.pixels.assign(static_cast<size_t>(std::max(shot.width, 0)) * std::max(shot.height, 0), 0xFFFFFFFFu);
    CopyOver(&shot, window, 0, 0);
    if (!(flags & kSlideNoOptimize)) {
      // Aligns only when a single one of the two edges moves: a right edge going from 300 to 500
      // with the same bottom sets alignRight. When both move, the snapshot stays at the top left.
      shot.alignRight = from.right != to.right && from.bottom == to.bottom;
      shot.alignBottom = from.right == to.right && from.bottom != to.bottom;
    }
    // The lock ends with this block, before the popup is shown. Its WM_PAINT takes the same
    // non-recursive mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> guard(g_shotsLock);
    Shots().emplace_back(popup, std::move(shot));
  }
  if (!SameRect(from, to)) {
    if (popup != nullptr) SetWindowPosExt(SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE, popup, insertAfter, 0, 0, 0, 0);
    // Hidden only after the popup is up in its place, so no gap shows between the two.
    SetWindowPosExt(SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE, window, insertAfter, 0, 0, 0, 0);
    AnimateWindowMove(popup, window, insertAfter, capMs, flags, from, to);
    // The window returns at its target just behind the popup, and destroying the popup then
    // uncovers it.
    SetWindowPosExt(SWP_SHOWWINDOW, window, popup, to.left, to.top, Width(to), Height(to));
  }
  if (popup != nullptr) DestroyWindowAnyThread(popup, false);
  return 0;
}

namespace {

RECT Moved(const RECT& r, LONG dx, LONG dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

}  // namespace

// Lifts the window 10 pixels, then drops it below the screen. On a screen 1080 high, a window 200
// high at top 500 goes to 490 and then to 1080. The second call starts from the place the first
// left. The window ends off screen but still shown.
int SlideWindowOutDown(HWND window, UINT flags) {
  if (!IsWindowVisible(window)) return 1;
  RECT r{};
  GetWindowRect(window, &r);
  const RECT up = Moved(r, 0, -10);
  ShowSlideWindow(window, up, HWND_TOPMOST, 500, flags | kSlideNoOptimize);
  const LONG top = GetSystemMetrics(SM_CYSCREEN);
  ShowSlideWindow(window, RECT{up.left, top, up.right, top + Height(r)}, HWND_TOPMOST, 1000,
                  flags | kSlideNoOptimize | kSlideSlower);
  return 1;
}

// The sideways counterpart: 10 pixels to the left first, then past the right edge with its height
// unchanged.
int SlideWindowOutRight(HWND window, UINT flags) {
  if (!IsWindowVisible(window)) return 1;
  RECT r{};
  GetWindowRect(window, &r);
  const RECT left = Moved(r, -10, 0);
  ShowSlideWindow(window, left, HWND_TOPMOST, 500, flags | kSlideNoOptimize);
  const LONG x = GetSystemMetrics(SM_CXSCREEN);
  ShowSlideWindow(window, RECT{x, left.top, x + Width(r), left.bottom}, HWND_TOPMOST, 1000,
                  flags | kSlideNoOptimize | kSlideSlower);
  return 1;
}

namespace {

// The bottom-right corner of the work area for the window's size (the screen stands in for
// the primary monitor and its work area).
RECT CornerTarget(HWND window, LONG* w, LONG* h) {
  RECT r{};
  GetWindowRect(window, &r);
  *w = Width(r);
  *h = Height(r);
  const LONG W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  // On a 1920 by 1080 screen a window of 300 by 200 gets (1619,879,1919,1079), one pixel clear of
  // both edges.
  return RECT{W - *w - 1, H - *h - 1, W - 1, H - 1};
}

}  // namespace

int SlideWindowInFromBottom(HWND window, UINT flags) {
  LONG w = 0, h = 0;
  const RECT target = CornerTarget(window, &w, &h);
  // ShowSlideWindow starts from the window's present rectangle, so the window is first put just
  // below the screen.
  SetWindowPosExt(SWP_NOZORDER | SWP_NOSIZE, window, nullptr, GetSystemMetrics(SM_CXSCREEN) - w,
                  GetSystemMetrics(SM_CYSCREEN), 0, 0);
  // Overshoots by 10 pixels, to top 869 for a target of 879, and the next call settles it. Only
  // the first call lays the window out, as the second finds it ready at its size.
  ShowSlideWindow(window, Moved(target, 0, -10), HWND_TOPMOST, 1000, flags | kSlideNoOptimize | kSlideSlower | kSlideLayOutFirst);
  ShowSlideWindow(window, target, HWND_TOPMOST, 500, flags | kSlideNoOptimize);
  return 1;
}

int SlideWindowInFromRight(HWND window, UINT flags) {
  LONG w = 0, h = 0;
  const RECT target = CornerTarget(window, &w, &h);
  // Starts just past the right edge; the overshoot is then 10 pixels to the left, 1609 before 1619
  // in the example above.
  SetWindowPosExt(SWP_NOZORDER | SWP_NOSIZE, window, nullptr, GetSystemMetrics(SM_CXSCREEN),
                  GetSystemMetrics(SM_CYSCREEN) - h, 0, 0);
  ShowSlideWindow(window, Moved(target, -10, 0), HWND_TOPMOST, 1000, flags | kSlideNoOptimize | kSlideSlower | kSlideLayOutFirst);
  ShowSlideWindow(window, target, HWND_TOPMOST, 500, flags | kSlideNoOptimize);
  return 1;
}

}  // namespace vyr::ui
