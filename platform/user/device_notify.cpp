// Device-change registrations of the headless desktop. No device comes or goes by itself
// here, so registrations only record which window wants which interface class; a test
// announces a device and the matching windows receive WM_DEVICECHANGE, sent as the system
// sends it, with a broadcast record built to the layout the receivers read.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/user/notify_icon.h"

namespace {

struct Registration {
  uintptr_t id;
  HWND window;
  GUID interfaceClass;
  bool allClasses;
};

std::mutex& RegistrationLock() {
  static std::mutex m;
  return m;
}
std::vector<Registration>& Registrations() {
  static auto* list = new std::vector<Registration>();
  return *list;
}
uintptr_t g_nextId = 1;
std::atomic<DWORD> g_failure{0};

// The live registrations' windows that match, taken out of the lock before any message goes.
std::vector<HWND> Recipients(const GUID* interfaceClass) {
  std::vector<HWND> out;
  std::lock_guard<std::mutex> lock(RegistrationLock());
  auto& list = Registrations();
  list.erase(std::remove_if(list.begin(), list.end(), [](const Registration& r) { return !IsWindow(r.window); }),
             list.end());
  for (const Registration& r : list) {
    if (interfaceClass != nullptr && !r.allClasses && r.interfaceClass != *interfaceClass) continue;
    if (std::find(out.begin(), out.end(), r.window) == out.end()) out.push_back(r.window);
  }
  return out;
}

// Sent as the system broadcasts it: a window whose thread does not answer is passed over.
void DeliverTo(HWND w, WPARAM event, const void* record) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record), SMTO_ABORTIFHUNG, 5000,
                      &result);
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
  if (DWORD error = g_failure.load()) {
    SetLastError(error);
    return nullptr;
  }
  HWND window = static_cast<HWND>(recipient);
  if (filter == nullptr || (flags & 0x3) != DEVICE_NOTIFY_WINDOW_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The header alone says how large the caller's record is; nothing past it is read before
  // that size is known to cover the device-interface fields.
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, filter, sizeof header);
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header.dbch_size < 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DEV_BROADCAST_DEVICEINTERFACE_A f;
  std::memcpy(&f, filter, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name));
  if (window == nullptr || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(RegistrationLock());
  Registration r{g_nextId++, window, f.dbcc_classguid, (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0};
  Registrations().push_back(r);
  return reinterpret_cast<HDEVNOTIFY>(r.id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> lock(RegistrationLock());
  auto& list = Registrations();
  auto it = std::find_if(list.begin(), list.end(),
                         [handle](const Registration& r) { return r.id == reinterpret_cast<uintptr_t>(handle); });
  if (it == list.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  list.erase(it);
  return TRUE;
}

namespace platform::user {

int BroadcastDeviceInterface(WPARAM event, const GUID& interfaceClass, const std::string& name) {
  const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  std::vector<uint8_t> record(nameOffset + name.size() + 1, 0);
  DEV_BROADCAST_DEVICEINTERFACE_A head{};
  head.dbcc_size = static_cast<DWORD>(record.size());
  head.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  head.dbcc_classguid = interfaceClass;
  std::memcpy(record.data(), &head, nameOffset);
  std::memcpy(record.data() + nameOffset, name.data(), name.size());
  int reached = 0;
  for (HWND w : Recipients(&interfaceClass)) {
    DeliverTo(w, event, record.data());
    reached++;
  }
  return reached;
}

int BroadcastVolume(WPARAM event, DWORD unitMask, WORD flags) {
  DEV_BROADCAST_VOLUME record;
  std::memset(&record, 0, sizeof record);  // the padding goes out as well
  record.dbcv_size = sizeof record;
  record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  record.dbcv_unitmask = unitMask;
  record.dbcv_flags = flags;
  // A volume change goes to every top-level window, registered or not.
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND w, LPARAM list) {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  int reached = 0;
  for (HWND w : windows) {
    if (!IsWindow(w)) continue;
    DeliverTo(w, event, &record);
    reached++;
  }
  return reached;
}

std::vector<DeviceRegistration> DeviceRegistrations() {
  std::vector<DeviceRegistration> out;
  std::lock_guard<std::mutex> lock(RegistrationLock());
  for (const Registration& r : Registrations()) {
    if (IsWindow(r.window)) out.push_back({r.window, r.interfaceClass, r.allClasses});
  }
  return out;
}

void SetDeviceNotificationFailure(DWORD error) { g_failure = error; }

}  // namespace platform::user
