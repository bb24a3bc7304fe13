// Notification-area icons and device-change registration, headless: the stand-in keeps each
// icon's record (tip, balloon, icon, callback message) and each window's device filter, and
// tests play the desktop's part by delivering the mouse and device messages that a user or a
// plugged device would cause. Nothing here draws, and a message only goes to a live window.
#pragma once

#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/types.h"
#include "platform/user/user.h"

// ---- Notification-area icons ----
constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x01;
constexpr UINT NIF_ICON = 0x02;
constexpr UINT NIF_TIP = 0x04;
constexpr UINT NIF_STATE = 0x08;
constexpr UINT NIF_INFO = 0x10;
// Balloon icon and hint flags (dwInfoFlags).
constexpr DWORD NIIF_NONE = 0;
constexpr DWORD NIIF_INFO = 1;
constexpr DWORD NIIF_WARNING = 2;
constexpr DWORD NIIF_ERROR = 3;
constexpr DWORD NIIF_USER = 4;
constexpr DWORD NIIF_ICON_MASK = 0xF;
constexpr DWORD NIIF_NOSOUND = 0x10;
// What a balloon tells its icon's window through the icon's callback message (lParam).
constexpr LPARAM NIN_BALLOONSHOW = 0x402;
constexpr LPARAM NIN_BALLOONHIDE = 0x403;
constexpr LPARAM NIN_BALLOONTIMEOUT = 0x404;
constexpr LPARAM NIN_BALLOONUSERCLICK = 0x405;
// The record's size field names its layout version, as the shell reads it; the sizes are those
// of the 32-bit layouts, whatever this build's pointer size is.
constexpr DWORD NOTIFYICONDATAA_V1_SIZE = 88;
constexpr DWORD NOTIFYICONDATAA_V2_SIZE = 488;
constexpr DWORD NOTIFYICONDATAA_V3_SIZE = 504;

struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  UINT uTimeout;  // also the version field of NIM_SETVERSION
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;  // read only with a V3 size
};

// NIM_ADD fails when the (window, id) icon exists, NIM_MODIFY and NIM_DELETE when it does
// not; a record whose size is not a known version, or whose window is gone, fails too.
BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);

// ---- Device-change registration ----
constexpr DWORD DBT_DEVTYP_VOLUME = 2;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;
constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 4;
using HDEVNOTIFY = void*;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
// The filter (32 bytes with a one-character name) and, in a broadcast, the interface's name.
struct DEV_BROADCAST_DEVICEINTERFACE_A {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  char dbcc_name[1];
};
struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;
  WORD dbcv_flags;
};

// Registers a window for the arrivals and removals of one device-interface class. The filter
// must be a device-interface filter of at least 32 bytes; null with ERROR_INVALID_PARAMETER
// otherwise, ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

namespace platform::user {

// What the notification area shows for one icon.
struct NotifyIconState {
  UINT flags = 0;  // the NIF_ bits set so far
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string tip;
  std::string infoTitle;
  std::string infoText;
  DWORD infoFlags = 0;
  UINT timeout = 0;
};
bool GetNotifyIcon(HWND hwnd, UINT id, NotifyIconState* out);
size_t NotifyIconCount();
// The user acts on an icon: its callback message is posted to its window with the icon id as
// wParam and the mouse message as lParam. False when the icon is missing, has no callback
// message or its window is gone.
bool DeliverNotifyIconMouse(HWND hwnd, UINT id, UINT mouseMessage);
// The shell restarted: every icon is gone until its owner adds it again.
void ForgetAllNotifyIcons();

// Where the icons show on a desktop that has a notification area. `show` is called after an
// icon was added or changed (with what it shows now), `hide` after it went; both outside the
// icon records' lock, on the caller's thread. Installed at start-up; without one icons are
// records only.
struct NotifyIconPresenter {
  void (*show)(HWND hwnd, UINT id, const NotifyIconState& state) = nullptr;
  void (*hide)(HWND hwnd, UINT id) = nullptr;
};
void SetNotifyIconPresenter(NotifyIconPresenter presenter);
bool NotifyIconPresenterInstalled();

// Where balloons show: the desktop's notification service. `show` puts up (or replaces) the
// icon's balloon and answers whether it is shown; it tells the icon's window what becomes of
// it through the icon's callback message (NIN_BALLOON*). `hide` takes it down quietly, as
// when its icon goes. Installed at start-up; without one no balloon can be shown, and a call
// asking for one fails and changes nothing.
struct BalloonPresenter {
  bool (*show)(HWND hwnd, UINT id, const NotifyIconState& state) = nullptr;
  void (*hide)(HWND hwnd, UINT id) = nullptr;
};
void SetBalloonPresenter(BalloonPresenter presenter);
bool BalloonPresenterInstalled();

// The device set of this desktop does not change by itself; a test announces a device. The
// message goes (sent, as the system does) to every live window whose registration names the
// interface's class; a volume change goes to every top-level window. Gives the number of
// windows reached.
int BroadcastDeviceInterface(WPARAM event, const GUID& interfaceClass, const std::string& name);
int BroadcastVolume(WPARAM event, DWORD unitMask, WORD flags);
// The registrations that are still live, for tests: the window and the filter's class.
struct DeviceRegistration {
  HWND window;
  GUID interfaceClass;
  bool allClasses;
};
std::vector<DeviceRegistration> DeviceRegistrations();
// Makes the next registrations fail with the given error (0: succeed again), for tests of the
// caller's failure path.
void SetDeviceNotificationFailure(DWORD error);

}  // namespace platform::user
