// The notification area of the headless desktop: one record per (window, id) with what the
// shell would show. Texts are copied within their fields' sizes, so an unterminated field of
// the caller's record never reads past it.
#include "platform/user/notify_icon.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace {

std::mutex& IconLock() {
  static std::mutex m;
  return m;
}
std::map<std::pair<HWND, UINT>, platform::user::NotifyIconState>& Icons() {
  static auto* icons = new std::map<std::pair<HWND, UINT>, platform::user::NotifyIconState>();
  return *icons;
}

bool KnownSize(DWORD size) {
  return size == NOTIFYICONDATAA_V1_SIZE || size == NOTIFYICONDATAA_V2_SIZE ||
         size == NOTIFYICONDATAA_V3_SIZE;
}

template <size_t N>
std::string FieldText(const CHAR (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

platform::user::NotifyIconPresenter& Presenter() {
  static platform::user::NotifyIconPresenter presenter;
  return presenter;
}

void Apply(const NOTIFYICONDATAA& d, platform::user::NotifyIconState* s) {
  if (d.uFlags & NIF_MESSAGE) s->callbackMessage = d.uCallbackMessage;
  if (d.uFlags & NIF_ICON) s->icon = d.hIcon;
  // The first layout has a 64-character tip and no balloon.
  if (d.uFlags & NIF_TIP) {
    s->tip = FieldText(d.szTip);
    if (d.cbSize == NOTIFYICONDATAA_V1_SIZE && s->tip.size() > 63) s->tip.resize(63);
  }
  if ((d.uFlags & NIF_INFO) && d.cbSize != NOTIFYICONDATAA_V1_SIZE) {
    s->infoText = FieldText(d.szInfo);
    s->infoTitle = FieldText(d.szInfoTitle);
    s->infoFlags = d.dwInfoFlags;
    s->timeout = d.uTimeout;
  }
  s->flags |= d.uFlags;
}

}  // namespace

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
  if (data == nullptr || !KnownSize(data->cbSize) || data->hWnd == nullptr || !IsWindow(data->hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::user::NotifyIconState shown;
  {
    std::lock_guard<std::mutex> lock(IconLock());
    auto key = std::make_pair(data->hWnd, data->uID);
    auto it = Icons().find(key);
    switch (message) {
      case NIM_ADD: {
        if (it != Icons().end()) return FALSE;
        platform::user::NotifyIconState state;
        Apply(*data, &state);
        shown = state;
        Icons().emplace(key, std::move(state));
        break;
      }
      case NIM_MODIFY:
        if (it == Icons().end()) return FALSE;
        Apply(*data, &it->second);
        shown = it->second;
        break;
      case NIM_DELETE:
        if (it == Icons().end()) return FALSE;
        Icons().erase(it);
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
  }
  const platform::user::NotifyIconPresenter presenter = Presenter();
  if (message == NIM_DELETE) {
    if (presenter.hide) presenter.hide(data->hWnd, data->uID);
  } else if (presenter.show) {
    presenter.show(data->hWnd, data->uID, shown);
  }
  return TRUE;
}

namespace platform::user {

bool GetNotifyIcon(HWND hwnd, UINT id, NotifyIconState* out) {
  std::lock_guard<std::mutex> lock(IconLock());
  auto it = Icons().find({hwnd, id});
  if (it == Icons().end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

size_t NotifyIconCount() {
  std::lock_guard<std::mutex> lock(IconLock());
  return Icons().size();
}

bool DeliverNotifyIconMouse(HWND hwnd, UINT id, UINT mouseMessage) {
  UINT callback = 0;
  {
    std::lock_guard<std::mutex> lock(IconLock());
    auto it = Icons().find({hwnd, id});
    if (it == Icons().end() || !(it->second.flags & NIF_MESSAGE)) return false;
    callback = it->second.callbackMessage;
  }
  if (callback == 0 || !IsWindow(hwnd)) return false;
  return PostMessageA(hwnd, callback, id, mouseMessage) != FALSE;
}

void ForgetAllNotifyIcons() {
  std::vector<std::pair<HWND, UINT>> gone;
  {
    std::lock_guard<std::mutex> lock(IconLock());
    for (const auto& icon : Icons()) gone.push_back(icon.first);
    Icons().clear();
  }
  if (const auto hide = Presenter().hide)
    for (const auto& [hwnd, id] : gone) hide(hwnd, id);
}

void SetNotifyIconPresenter(NotifyIconPresenter presenter) { Presenter() = presenter; }
bool NotifyIconPresenterInstalled() { return Presenter().show != nullptr; }

}  // namespace platform::user
