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

// The call's error when its balloon could not be shown (ERROR_NOT_READY: no service).
constexpr DWORD kBalloonNotShown = 21;

platform::user::BalloonPresenter& Balloons() {
  static platform::user::BalloonPresenter presenter;
  return presenter;
}

// The call asks for a balloon (NIF_INFO with a text); with an empty text it takes the shown
// one down.
bool AsksBalloon(const NOTIFYICONDATAA& d) {
  return (d.uFlags & NIF_INFO) && d.cbSize != NOTIFYICONDATAA_V1_SIZE;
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
  if (message != NIM_ADD && message != NIM_MODIFY && message != NIM_DELETE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto key = std::make_pair(data->hWnd, data->uID);
  platform::user::NotifyIconState shown;
  {
    std::lock_guard<std::mutex> lock(IconLock());
    auto it = Icons().find(key);
    if (message == NIM_ADD ? it != Icons().end() : it == Icons().end()) return FALSE;
    if (message != NIM_DELETE) {
      if (it != Icons().end()) shown = it->second;
      Apply(*data, &shown);
    }
  }
  const platform::user::BalloonPresenter balloons = Balloons();
  // A balloon asked for shows before the icon changes: one that cannot show fails the call.
  if (message != NIM_DELETE && AsksBalloon(*data)) {
    if (shown.infoText.empty()) {
      if (balloons.hide) balloons.hide(data->hWnd, data->uID);
    } else if (balloons.show == nullptr || !balloons.show(data->hWnd, data->uID, shown)) {
      SetLastError(kBalloonNotShown);
      return FALSE;
    }
  }
  {
    std::lock_guard<std::mutex> lock(IconLock());
    auto it = Icons().find(key);
    if (message == NIM_DELETE) {
      if (it == Icons().end()) return FALSE;
      Icons().erase(it);
    } else if (message == NIM_ADD) {
      if (it != Icons().end()) return FALSE;
      Icons().emplace(key, shown);
    } else {
      if (it == Icons().end()) return FALSE;
      // Changes made meanwhile by another caller stay; this call's fields win.
      Apply(*data, &it->second);
      shown = it->second;
    }
  }
  const platform::user::NotifyIconPresenter presenter = Presenter();
  if (message == NIM_DELETE) {
    // Its balloon goes with the icon.
    if (balloons.hide) balloons.hide(data->hWnd, data->uID);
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
  if (const auto hide = Balloons().hide)
    for (const auto& [hwnd, id] : gone) hide(hwnd, id);
  if (const auto hide = Presenter().hide)
    for (const auto& [hwnd, id] : gone) hide(hwnd, id);
}

void SetNotifyIconPresenter(NotifyIconPresenter presenter) { Presenter() = presenter; }
void SetBalloonPresenter(BalloonPresenter presenter) { Balloons() = presenter; }
bool BalloonPresenterInstalled() { return Balloons().show != nullptr; }
bool NotifyIconPresenterInstalled() { return Presenter().show != nullptr; }

}  // namespace platform::user
