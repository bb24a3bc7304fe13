// The disk daemon's bus interface: its Manager resolves a device file to the object of the
// block device, whose Block interface formats it. Formatting waits for the daemon's answer,
// which comes when the file system is made; that can take long for a large device.
#include "platform/dbus/udisks.h"

#include "platform/dbus/bus_error.h"
#include "platform/dbus/system_bus.h"

namespace platform::dbus {

namespace {

constexpr const char* kDisksName = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
// Making a file system on a slow or large stick takes minutes, not the usual call limit.
constexpr uint64_t kFormatTimeoutMicroseconds = 600'000'000;

DWORD DisksError(const sd_bus_error& error, int result) {
  struct Known {
    const char* name;
    DWORD code;
  };
  static const Known kKnown[] = {
      {"org.freedesktop.UDisks2.Error.NotAuthorized", ERROR_ACCESS_DENIED},
      {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", ERROR_ACCESS_DENIED},
      {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", ERROR_ACCESS_DENIED},
      {"org.freedesktop.UDisks2.Error.DeviceBusy", ERROR_BUSY},
      {"org.freedesktop.UDisks2.Error.NotSupported", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.UDisks2.Error.Cancelled", ERROR_OPERATION_ABORTED},
  };
  for (const Known& k : kKnown) {
    if (sd_bus_error_has_name(&error, k.name)) return k.code;
  }
  if (sd_bus_error_has_name(&error, "org.freedesktop.UDisks2.Error.Failed")) return ERROR_GEN_FAILURE;
  return Win32ErrorFromBus(&error, result);
}

// The daemon's object of the device file; 0 and its path, or the error.
DWORD ResolveDevice(SystemBus& bus, const std::string& devicePath, std::string* object) {
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call_method(bus.Raw(), kDisksName, kManagerPath, "org.freedesktop.UDisks2.Manager",
                                   "ResolveDevice", &error.error, &reply.message, "a{sv}a{sv}", 1, "path", "s",
                                   devicePath.c_str(), 0);
  if (r < 0) return DisksError(error.error, r);
  if (sd_bus_message_enter_container(reply.message, 'a', "o") < 0) return ERROR_INVALID_DATA;
  const char* path = nullptr;
  if (sd_bus_message_read(reply.message, "o", &path) <= 0 || path == nullptr) return ERROR_FILE_NOT_FOUND;
  *object = path;
  return 0;
}

// Takes the device's file system off its mount point first, as a file system in use cannot be
// replaced; a device that is not mounted or holds no file system has nothing to take off.
DWORD Unmount(SystemBus& bus, const std::string& object) {
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call_method(bus.Raw(), kDisksName, object.c_str(), "org.freedesktop.UDisks2.Filesystem",
                                   "Unmount", &error.error, &reply.message, "a{sv}", 0);
  if (r >= 0 || sd_bus_error_has_name(&error.error, "org.freedesktop.UDisks2.Error.NotMounted") ||
      sd_bus_error_has_name(&error.error, "org.freedesktop.DBus.Error.UnknownMethod") ||
      sd_bus_error_has_name(&error.error, "org.freedesktop.DBus.Error.UnknownInterface")) {
    return 0;
  }
  return DisksError(error.error, r);
}

}  // namespace

DWORD FormatBlockDevice(const std::string& devicePath, const std::string& fileSystem) {
  if (devicePath.rfind("/dev/", 0) != 0 || fileSystem.empty()) return ERROR_INVALID_PARAMETER;
  SystemBus bus;
  if (!bus.Connected() || !bus.HasOwner(kDisksName)) return ERROR_CALL_NOT_IMPLEMENTED;
  std::string object;
  if (DWORD e = ResolveDevice(bus, devicePath, &object)) return e;
  if (DWORD e = Unmount(bus, object)) return e;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus.Raw(), &call, kDisksName, object.c_str(), "org.freedesktop.UDisks2.Block",
                                     "Format") < 0) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  ScopedMessage request{call};
  // The daemon may ask the user's agent for authorisation; no other option is set.
  if (sd_bus_message_set_allow_interactive_authorization(call, 1) < 0 ||
      sd_bus_message_append(call, "sa{sv}", fileSystem.c_str(), 0) < 0) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call(bus.Raw(), call, kFormatTimeoutMicroseconds, &error.error, &reply.message);
  if (r < 0) return DisksError(error.error, r);
  return 0;
}

}  // namespace platform::dbus
