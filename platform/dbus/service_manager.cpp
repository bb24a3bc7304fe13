// The service manager's bus interface: its Manager object loads a unit by name (a unit it does
// not know comes back with the load state "not-found"), queues start and stop jobs, and every
// unit object carries its load and active state as properties.
#include "platform/dbus/service_manager.h"

#include <cstdlib>

#include "platform/dbus/bus_error.h"
#include "platform/dbus/system_bus.h"

namespace platform::dbus {

namespace {

constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// Unit names are letters, digits and ":_.-\@"; anything else (a path, a blank, a quote) is
// refused before it reaches the manager.
bool ValidServiceName(const std::string& name) { return IsPlainName(name, 200, ":_.-\\@"); }

std::string UnitName(const std::string& name) {
  const std::string suffix = ".service";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name;
  }
  return name + suffix;
}

struct UnitStates {
  std::string load;
  std::string active;
};

// Connects and checks that the manager runs; 0 or the absent system's error.
DWORD Connect(SystemBus& bus) {
  if (!bus.Connected() || !bus.HasOwner(kManagerName)) return ERROR_CALL_NOT_IMPLEMENTED;
  return 0;
}

DWORD ReadProperty(SystemBus& bus, const std::string& path, const char* property, std::string* out) {
  ScopedError error;
  char* value = nullptr;
  const int r = sd_bus_get_property_string(bus.Raw(), kManagerName, path.c_str(), kUnitInterface, property,
                                           &error.error, &value);
  if (r < 0) return Win32ErrorFromBus(&error.error, r);
  *out = value;
  std::free(value);
  return 0;
}

// Loads the unit and reads its states; ERROR_SERVICE_DOES_NOT_EXIST when the manager has no
// such unit.
DWORD LoadUnit(SystemBus& bus, const std::string& name, UnitStates* states) {
  if (!ValidServiceName(name)) return ERROR_INVALID_NAME;
  if (DWORD e = Connect(bus)) return e;
  ScopedError error;
  ScopedMessage reply;
  int r = sd_bus_call_method(bus.Raw(), kManagerName, kManagerPath, kManagerInterface, "LoadUnit", &error.error,
                             &reply.message, "s", UnitName(name).c_str());
  if (r < 0) {
    if (sd_bus_error_has_name(&error.error, "org.freedesktop.systemd1.NoSuchUnit")) {
      return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    return Win32ErrorFromBus(&error.error, r);
  }
  const char* path = nullptr;
  r = sd_bus_message_read(reply.message, "o", &path);
  if (r < 0) return ERROR_INVALID_DATA;
  const std::string unitPath = path;
  if (DWORD e = ReadProperty(bus, unitPath, "LoadState", &states->load)) return e;
  if (states->load == "not-found") return ERROR_SERVICE_DOES_NOT_EXIST;
  return ReadProperty(bus, unitPath, "ActiveState", &states->active);
}

DWORD QueueJob(SystemBus& bus, const char* method, const std::string& name) {
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call_method(bus.Raw(), kManagerName, kManagerPath, kManagerInterface, method, &error.error,
                                   &reply.message, "ss", UnitName(name).c_str(), "replace");
  if (r < 0) {
    if (sd_bus_error_has_name(&error.error, "org.freedesktop.systemd1.NoSuchUnit")) {
      return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    return Win32ErrorFromBus(&error.error, r);
  }
  return 0;
}

bool IsActive(const std::string& state) { return state == "active" || state == "reloading"; }
bool IsStopped(const std::string& state) { return state == "inactive" || state == "failed"; }

}  // namespace

DWORD ServiceManagerPresent() {
  SystemBus bus;
  return Connect(bus);
}

DWORD ServiceExists(const std::string& name) {
  SystemBus bus;
  UnitStates states;
  return LoadUnit(bus, name, &states);
}

DWORD StartSystemService(const std::string& name) {
  SystemBus bus;
  UnitStates states;
  if (DWORD e = LoadUnit(bus, name, &states)) return e;
  if (IsActive(states.active)) return ERROR_SERVICE_ALREADY_RUNNING;
  return QueueJob(bus, "StartUnit", name);
}

DWORD StopSystemService(const std::string& name) {
  SystemBus bus;
  UnitStates states;
  if (DWORD e = LoadUnit(bus, name, &states)) return e;
  if (IsStopped(states.active)) return ERROR_SERVICE_NOT_ACTIVE;
  return QueueJob(bus, "StopUnit", name);
}

DWORD QuerySystemServiceState(const std::string& name, DWORD* state) {
  SystemBus bus;
  UnitStates states;
  if (DWORD e = LoadUnit(bus, name, &states)) return e;
  if (IsActive(states.active)) {
    *state = kServiceRunning;
  } else if (states.active == "activating") {
    *state = kServiceStartPending;
  } else if (states.active == "deactivating") {
    *state = kServiceStopPending;
  } else {
    *state = kServiceStopped;
  }
  return 0;
}

}  // namespace platform::dbus
