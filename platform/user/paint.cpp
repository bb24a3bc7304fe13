// Pending repaints of headless windows: each window's invalid area as one bounding rectangle
// and whether the background is to be erased. Records of windows that are gone are dropped
// whenever they are looked at, so the table never outgrows the live windows.
#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/user/user_internal.h"

namespace {

struct Invalid {
  RECT rect;
  bool erase;
};

std::mutex& PaintLock() {
  static std::mutex m;
  return m;
}
std::map<HWND, Invalid>& Pending() {
  static auto* pending = new std::map<HWND, Invalid>();
  return *pending;
}

void DropGoneWindowsLocked() {
  auto& pending = Pending();
  for (auto it = pending.begin(); it != pending.end();) {
    it = IsWindow(it->first) ? std::next(it) : pending.erase(it);
  }
}

RECT ClientOf(HWND hwnd) {
  RECT r{0, 0, 0, 0};
  GetClientRect(hwnd, &r);
  return r;
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (hwnd == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r = rect != nullptr ? *rect : ClientOf(hwnd);
  std::lock_guard<std::mutex> lock(PaintLock());
  DropGoneWindowsLocked();
  auto it = Pending().find(hwnd);
  if (it == Pending().end()) {
    Pending()[hwnd] = {r, erase != FALSE};
    return TRUE;
  }
  RECT& u = it->second.rect;
  u.left = std::min(u.left, r.left);
  u.top = std::min(u.top, r.top);
  u.right = std::max(u.right, r.right);
  u.bottom = std::max(u.bottom, r.bottom);
  it->second.erase = it->second.erase || erase != FALSE;
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  if (hwnd == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(PaintLock());
  auto it = Pending().find(hwnd);
  if (it == Pending().end()) return TRUE;
  // One rectangle cannot hold a hole: a partial validation that covers the whole invalid
  // area clears it, any other keeps it whole.
  if (rect == nullptr || (rect->left <= it->second.rect.left && rect->top <= it->second.rect.top &&
                          rect->right >= it->second.rect.right && rect->bottom >= it->second.rect.bottom)) {
    Pending().erase(it);
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  std::lock_guard<std::mutex> lock(PaintLock());
  auto it = Pending().find(hwnd);
  if (it == Pending().end() || !IsWindow(hwnd)) {
    if (rect != nullptr) *rect = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (rect != nullptr) *rect = it->second.rect;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  if (hwnd == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool invalid = false;
  {
    std::lock_guard<std::mutex> lock(PaintLock());
    auto it = Pending().find(hwnd);
    if (it != Pending().end()) {
      invalid = true;
      Pending().erase(it);
    }
  }
  if (invalid) {
    SendMessageA(hwnd, WM_PAINT, 0, 0);
    platform::user::PresenterNotify(hwnd, platform::user::PresenterChange::kContent);
  }
  return TRUE;
}
