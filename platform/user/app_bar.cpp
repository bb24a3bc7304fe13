// The shell's application-bar registry. A new bar's rectangle is placed by the caller; when
// another bar already reserved a strip on the same edge, a query moves the proposal inward
// past it, as the shell would. Registration and removal tell the other bars their place may
// have changed (ABN_POSCHANGED, posted).
#include "platform/user/app_bar.h"

#include "platform/user/user_internal.h"

#include <algorithm>
#include <mutex>

namespace platform::user {
namespace {

std::mutex g_lock;
std::vector<AppBarRecord>& Bars() {
  static auto* bars = new std::vector<AppBarRecord>;
  return *bars;
}

void ForgetGoneLocked() {
  std::erase_if(Bars(), [](const AppBarRecord& b) { return !IsWindow(b.window); });
}

AppBarRecord* FindLocked(HWND window) {
  for (AppBarRecord& b : Bars()) {
    if (b.window == window) return &b;
  }
  return nullptr;
}

// Moves the proposal off the strips other bars on its edge reserved.
void KeepOutOfOthers(HWND self, UINT edge, RECT* rc) {
  for (const AppBarRecord& b : Bars()) {
    if (b.window == self || b.edge != edge) continue;
    const RECT& r = b.reserved;
    if (r.right <= r.left || r.bottom <= r.top) continue;
    switch (edge) {
      case ABE_LEFT: {
        const LONG width = rc->right - rc->left;
        if (rc->left < r.right) rc->left = r.right, rc->right = rc->left + width;
        break;
      }
      case ABE_TOP: {
        const LONG height = rc->bottom - rc->top;
        if (rc->top < r.bottom) rc->top = r.bottom, rc->bottom = rc->top + height;
        break;
      }
      case ABE_RIGHT: {
        const LONG width = rc->right - rc->left;
        if (rc->right > r.left) rc->right = r.left, rc->left = rc->right - width;
        break;
      }
      default: {
        const LONG height = rc->bottom - rc->top;
        if (rc->bottom > r.top) rc->bottom = r.top, rc->top = rc->bottom - height;
        break;
      }
    }
  }
}

void TellOthers(HWND self, std::vector<AppBarRecord> bars) {
  for (const AppBarRecord& b : bars) {
    if (b.window != self && b.callbackMessage != 0) PostMessageA(b.window, b.callbackMessage, ABN_POSCHANGED, 0);
  }
}

}  // namespace

std::vector<AppBarRecord> RegisteredAppBars() {
  std::lock_guard<std::mutex> guard(g_lock);
  ForgetGoneLocked();
  return Bars();
}

}  // namespace platform::user

using namespace platform::user;

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA* data) {
  if (data == nullptr || data->cbSize != APPBARDATA_SIZE) return FALSE;
  std::vector<AppBarRecord> others;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ForgetGoneLocked();
    AppBarRecord* bar = FindLocked(data->hWnd);
    switch (message) {
      case ABM_NEW:
        if (bar != nullptr || !IsWindow(data->hWnd)) return FALSE;
        Bars().push_back(AppBarRecord{data->hWnd, data->uCallbackMessage, 0, RECT{}, ABS_ALWAYSONTOP});
        others = Bars();
        break;
      case ABM_REMOVE:
        if (bar == nullptr) return FALSE;
        std::erase_if(Bars(), [&](const AppBarRecord& b) { return b.window == data->hWnd; });
        others = Bars();
        break;
      case ABM_QUERYPOS:
        if (bar == nullptr) return FALSE;
        KeepOutOfOthers(data->hWnd, data->uEdge, &data->rc);
        return TRUE;
      case ABM_SETPOS:
        if (bar == nullptr) return FALSE;
        KeepOutOfOthers(data->hWnd, data->uEdge, &data->rc);
        bar->edge = data->uEdge;
        bar->reserved = data->rc;
        break;
      case ABM_GETSTATE:
        return bar != nullptr ? bar->state : ABS_ALWAYSONTOP;
      case ABM_SETSTATE:
        if (bar == nullptr) return FALSE;
        bar->state = static_cast<UINT>(data->lParam) & (ABS_AUTOHIDE | ABS_ALWAYSONTOP);
        return TRUE;
      case ABM_ACTIVATE:
      case ABM_WINDOWPOSCHANGED:
        return bar != nullptr ? TRUE : FALSE;
      default:
        // No task bar is shown here.
        return FALSE;
    }
  }
  // The display reserves the bar's strip for it (or gives it back).
  if (message == ABM_SETPOS || message == ABM_REMOVE) PresenterNotify(data->hWnd, PresenterChange::kDock);
  if (message != ABM_SETPOS) TellOthers(data->hWnd, others);
  return TRUE;
}
