// The container's notification-area icons: one record per icon, listed process-wide so that
// the main window can route the icon's mouse messages to the container that owns it and put
// every icon back after the shell restarted. An icon's id is a 32-bit id from this list, never
// an address, so a message for an icon that is gone finds nothing.
#pragma once

#include <memory>
#include <mutex>

#include "platform/types.h"
#include "platform/user/notify_icon.h"
#include "platform/user/user.h"

struct NotifyIconRecord {
  // The icon as last given to the shell (size, main window, id, flags, callback message).
  NOTIFYICONDATAA data{};
  // The container's window: it receives "CMSG_NOTIFICATIONAREA".
  HWND containerWindow = nullptr;
  // What keeps the owning container alive while the icon exists (its shared handle).
  std::shared_ptr<void> container;
  // Destroys the icon image when the record goes (the skin layer's icon release), or null.
  void (*destroyIcon)(HICON icon) = nullptr;
};
using NotifyIconRef = std::shared_ptr<NotifyIconRecord>;

// A new record, not yet listed: a fresh id, the main window, NIF_MESSAGE with
// "CMSG_NOTIFICATIONAREADUMMY" as callback, the layout of the second version and a balloon
// time-out of 3.
NotifyIconRef NotifyIconRecordNew(HWND containerWindow, std::shared_ptr<void> container);
// Gives the record to the shell (NIM_ADD or NIM_MODIFY); on success it is listed. TRUE/FALSE
// as the shell answered.
BOOL NotifyIconRecordShow(const NotifyIconRef& icon, DWORD message);
// The listed record of an id, or null.
NotifyIconRef NotifyIconFind(UINT id);
// Removes the icon from the list and the notification area, destroys its image and drops its
// hold on the container. 1 when the id was listed.
int NotifyIconRecordDelete(UINT id);
size_t NotifyIconListCount();

// Every 2 s on the main thread, while the application runs: each icon is modified in place,
// and an icon the shell no longer knows is added again from its record.
void VYRCCRefreshNotifyIcons();
// The main window's "CMSG_NOTIFICATIONAREADUMMY": wParam is the icon id; the message goes on
// to the icon's container window as "CMSG_NOTIFICATIONAREA" with the same parameters. False
// when no listed icon has that id.
bool VYRCCForwardNotifyIconMessage(WPARAM wParam, LPARAM lParam);
