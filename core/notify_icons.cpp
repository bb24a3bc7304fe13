// The notification icon list. Every change of the list and every shell call for a listed
// icon happens under the list's lock; messages are posted, never sent, under it.
#include "core/notify_icons.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/globals.h"

namespace {

std::recursive_mutex& IconListLock() {
  static auto* m = new std::recursive_mutex();
  return *m;
}
std::vector<NotifyIconRef>& IconList() {
  static auto* list = new std::vector<NotifyIconRef>();
  return *list;
}
UINT g_nextIconId = 0;

// Ids start above zero and skip any id still listed when the counter wraps.
UINT NextIconId() {
  std::lock_guard<std::recursive_mutex> lock(IconListLock());
  for (;;) {
    UINT id = ++g_nextIconId;
    if (id == 0) continue;
    bool taken = std::any_of(IconList().begin(), IconList().end(),
                             [id](const NotifyIconRef& r) { return r->data.uID == id; });
    if (!taken) return id;
  }
}

}  // namespace

NotifyIconRef NotifyIconRecordNew(HWND containerWindow, std::shared_ptr<void> container) {
  auto icon = std::make_shared<NotifyIconRecord>();
  icon->data.cbSize = NOTIFYICONDATAA_V2_SIZE;
  icon->data.hWnd = VYRGlobals().mainWindow;
  icon->data.uID = NextIconId();
  icon->data.uFlags = NIF_MESSAGE;
  icon->data.uCallbackMessage = CMSG_NOTIFICATIONAREADUMMY;
  icon->data.uTimeout = 3;
  icon->containerWindow = containerWindow;
  icon->container = std::move(container);
  return icon;
}

BOOL NotifyIconRecordShow(const NotifyIconRef& icon, DWORD message) {
  if (!icon) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(IconListLock());
  if (!Shell_NotifyIconA(message, &icon->data)) return FALSE;
  auto& list = IconList();
  if (std::find(list.begin(), list.end(), icon) == list.end()) list.push_back(icon);
  return TRUE;
}

NotifyIconRef NotifyIconFind(UINT id) {
  std::lock_guard<std::recursive_mutex> lock(IconListLock());
  for (const NotifyIconRef& r : IconList()) {
    if (r->data.uID == id) return r;
  }
  return nullptr;
}

int NotifyIconRecordDelete(UINT id) {
  NotifyIconRef icon;
  {
    std::lock_guard<std::recursive_mutex> lock(IconListLock());
    auto& list = IconList();
    auto it = std::find_if(list.begin(), list.end(), [id](const NotifyIconRef& r) { return r->data.uID == id; });
    if (it == list.end()) return 0;
    icon = *it;
    list.erase(it);
    // Only the window and the id matter to the shell when an icon goes.
    NOTIFYICONDATAA remove{};
    remove.cbSize = NOTIFYICONDATAA_V3_SIZE;
    remove.hWnd = icon->data.hWnd;
    remove.uID = icon->data.uID;
    Shell_NotifyIconA(NIM_DELETE, &remove);
    if (icon->data.hIcon != nullptr && icon->destroyIcon != nullptr) icon->destroyIcon(icon->data.hIcon);
    icon->data.hIcon = nullptr;
  }
  // The container's hold goes last, outside the lock: releasing it may end the container.
  icon->container.reset();
  return 1;
}

size_t NotifyIconListCount() {
  std::lock_guard<std::recursive_mutex> lock(IconListLock());
  return IconList().size();
}

void VYRCCRefreshNotifyIcons() {
  VYRCCGlobals& g = VYRGlobals();
  if (g.applicationState.load() != VYRCC_STATE_RUNNING) return;
  std::lock_guard<std::recursive_mutex> lock(IconListLock());
  for (const NotifyIconRef& icon : IconList()) {
    NOTIFYICONDATAA probe{};
    probe.cbSize = NOTIFYICONDATAA_V3_SIZE;
    probe.hWnd = g.mainWindow;
    probe.uID = icon->data.uID;
    probe.uFlags = NIF_MESSAGE;
    probe.uCallbackMessage = CMSG_NOTIFICATIONAREADUMMY;
    if (!Shell_NotifyIconA(NIM_MODIFY, &probe)) Shell_NotifyIconA(NIM_ADD, &icon->data);
  }
}

bool VYRCCForwardNotifyIconMessage(WPARAM wParam, LPARAM lParam) {
  NotifyIconRef icon = NotifyIconFind(static_cast<UINT>(wParam));
  if (!icon || icon->containerWindow == nullptr) return false;
  return PostMessageA(icon->containerWindow, CMSG_NOTIFICATIONAREA, wParam, lParam) != FALSE;
}
