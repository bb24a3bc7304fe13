// Pending repaints: each window's invalid area as one bounding rectangle of its client area
// and whether the background is to be erased, kept on the window's record under the user
// lock. A shown window with an invalid area makes its thread's message retrieval produce
// WM_PAINT once nothing else is waiting; UpdateWindow sends it at once. What a paint drew is
// shown on the display when the paint ends, and what a window DC drew when it is released.
#include <algorithm>

#include "platform/error.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

// Top-level windows whose paint runs on this thread now: drawing released inside it is shown
// once, when the paint ends.
thread_local std::vector<HWND> t_painting;

bool ShownLocked(Window* w) {
  while (w != nullptr) {
    if (!w->visible || w->destroying) return false;
    if (!(w->style & WS_CHILD) || w->parent == nullptr) return true;
    w = FindWindowLocked(w->parent);
  }
  return false;
}

RECT ClientLocked(const Window& w) {
  return RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
}

void ValidateLocked(Window& w) {
  w.invalid = false;
  w.update = RECT{0, 0, 0, 0};
  w.erase = false;
}

}  // namespace

HWND NextPaintLocked(ThreadQueue& q, HWND filter) {
  if (!q.paintHint) return nullptr;
  bool waiting = false;
  for (DWORD id : WindowOrderLocked()) {
    Window* w = FindWindowLocked(IdToHandle(id));
    if (w == nullptr || w->threadId != q.threadId || w->remotePid != 0 || !w->invalid) continue;
    waiting = true;
    if (ShownLocked(w) && WindowMatchesFilterLocked(IdToHandle(id), filter)) return IdToHandle(id);
  }
  if (!waiting) q.paintHint = false;
  return nullptr;
}

LRESULT PaintWindow(HWND hwnd) {
  HWND root = GetAncestorRoot(hwnd);
  uint32_t before = 0;
  bool frame = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) return 0;
    frame = w->framePending;
    w->framePending = false;
  }
  t_painting.push_back(root);
  // A window shown or sized since its last paint draws its frame first (wParam 1: all of it).
  if (frame) SendMessageA(hwnd, WM_NCPAINT, 1, 0);
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) {
      t_painting.pop_back();
      return 0;
    }
    before = w->invalidations;
  }
  LRESULT result = SendMessageA(hwnd, WM_PAINT, 0, 0);
  t_painting.pop_back();
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = FindWindowLocked(hwnd);
    if (w == nullptr) return result;
    // A procedure that painted without validating would otherwise be asked again and again.
    if (w->invalid && w->invalidations == before) ValidateLocked(*w);
  }
  PresenterNotify(hwnd, PresenterChange::kContent);
  return result;
}

void PresentDrawing(HWND hwnd) {
  if (!PresenterActive() || hwnd == nullptr) return;
  HWND root = GetAncestorRoot(hwnd);
  if (std::find(t_painting.begin(), t_painting.end(), root) != t_painting.end()) return;
  PresenterNotify(hwnd, PresenterChange::kContent);
}

}  // namespace platform::user

using namespace platform::user;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = hwnd != nullptr ? FindWindowLocked(hwnd) : nullptr;
  if (w == nullptr || w->remotePid != 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the client area is ever painted.
  RECT client = ClientLocked(*w);
  RECT r = rect != nullptr ? *rect : client;
  r.left = std::max(r.left, client.left);
  r.top = std::max(r.top, client.top);
  r.right = std::min(r.right, client.right);
  r.bottom = std::min(r.bottom, client.bottom);
  if (r.right <= r.left || r.bottom <= r.top) return TRUE;
  if (!w->invalid) {
    w->invalid = true;
    w->update = r;
    w->erase = erase != FALSE;
  } else {
    RECT& u = w->update;
    u.left = std::min(u.left, r.left);
    u.top = std::min(u.top, r.top);
    u.right = std::max(u.right, r.right);
    u.bottom = std::max(u.bottom, r.bottom);
    w->erase = w->erase || erase != FALSE;
  }
  w->invalidations++;
  if (auto q = QueueOfThread(w->threadId)) {
    q->paintHint = true;
    WakeQueueLocked(*q);
  }
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = hwnd != nullptr ? FindWindowLocked(hwnd) : nullptr;
  if (w == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w->invalid) return TRUE;
  // One rectangle cannot hold a hole: a partial validation that covers the whole invalid
  // area clears it, any other keeps it whole.
  const RECT& u = w->update;
  if (rect == nullptr ||
      (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right && rect->bottom >= u.bottom)) {
    ValidateLocked(*w);
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = hwnd != nullptr ? FindWindowLocked(hwnd) : nullptr;
  if (w == nullptr || !w->invalid) {
    if (rect != nullptr) *rect = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (rect != nullptr) *rect = w->update;
  return TRUE;
}

BOOL platform::user::UpdateWantsErase(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  Window* w = hwnd != nullptr ? FindWindowLocked(hwnd) : nullptr;
  return w != nullptr && w->invalid && w->erase ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool invalid = false;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = hwnd != nullptr ? FindWindowLocked(hwnd) : nullptr;
    if (w == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    invalid = w->invalid;
  }
  if (invalid) PaintWindow(hwnd);
  return TRUE;
}
