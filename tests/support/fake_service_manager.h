// A service manager of the test's own on a private system bus: it owns the manager's bus name
// and serves its Manager object (LoadUnit, StartUnit, StopUnit) and unit objects with their
// LoadState and ActiveState properties, as the real one does. Units are set up by the test;
// a unit marked `denied` refuses start and stop as a policy that does not allow the caller.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/private_system_bus.h"

namespace vyr::test {

// Imitates starting and stopping units on a table that the test fills. A client gets a unit's
// object path from LoadUnit, reads its state as properties on that path, and changes it through
// StartUnit and StopUnit, which both end in Job. Unit names travel in paths in escaped form:
// PathOf encodes them and Property decodes them again. The unit table and the call log are shared
// by handlers and test under lock_.
class FakeServiceManager {
 public:
  // By default a unit is stopped and lets itself be started.
  struct Unit {
    std::string active = "inactive";
    bool denied = false;
  };

  FakeServiceManager(const PrivateSystemBus& bus, std::map<std::string, Unit> units) : units_(std::move(units)) {
    // The fallback vtable answers for each path below ".../unit", so units that are not in the
    // table have readable properties as well.
    server_ = std::make_unique<BusServer>(bus, "org.freedesktop.systemd1", [this](sd_bus* b) {
      return sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                      kManagerVtable, this) >= 0 &&
             sd_bus_add_fallback_vtable(b, nullptr, "/org/freedesktop/systemd1/unit", "org.freedesktop.systemd1.Unit",
                                        kUnitVtable, nullptr, this) >= 0;
    });
  }
  bool Ok() const { return server_->Ok(); }

  std::string ActiveState(const std::string& unit) {
    std::lock_guard<std::mutex> lock(lock_);
    // An unknown unit gives an empty string. The count comes first because [] alone would add the
    // unit to the table.
    return units_.count(unit) ? units_[unit].active : "";
  }
  // "StartUnit foo.service replace" ... in the order the calls came.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

 private:
  static FakeServiceManager* Self(void* data) { return static_cast<FakeServiceManager*>(data); }

  static std::string PathOf(const std::string& unit) {
    char* path = nullptr;
    // Characters not allowed in an object path are escaped as hex, so "foo.service" ends in
    // "foo_2eservice". The result is allocated for the caller and freed after copying.
    sd_bus_path_encode("/org/freedesktop/systemd1/unit", unit.c_str(), &path);
    std::string out = path;
    free(path);
    return out;
  }

  // Succeeds for unknown units as well; that a unit is missing shows only in its LoadState. The
  // call is not logged.
  static int LoadUnit(sd_bus_message* m, void*, sd_bus_error*) {
    const char* name = nullptr;
    if (sd_bus_message_read(m, "s", &name) < 0) return -EINVAL;
    return sd_bus_reply_method_return(m, "o", PathOf(name).c_str());
  }

  static int Job(sd_bus_message* m, void* data, sd_bus_error* error, bool start) {
    FakeServiceManager* self = Self(data);
    const char* name = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -EINVAL;
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      // Logged before the checks, so Calls() holds refused and unknown units too. The mode is only
      // logged and has no effect.
      self->calls_.push_back(std::string(start ? "StartUnit " : "StopUnit ") + name + " " + mode);
      auto it = self->units_.find(name);
      if (it == self->units_.end()) {
        // The error calls return a negative number, which makes sd-bus send the error as the
        // reply; the unit's state stays as it was.
        return sd_bus_error_setf(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
      }
      if (it->second.denied) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "Access denied");
      }
      // The state changes at once, with no "activating" in between, so it is already new when the
      // reply arrives. Starting an active unit just leaves it active.
      it->second.active = start ? "active" : "inactive";
    }
    // Each job gets the same path, so a client cannot tell two jobs apart by it.
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
  }
  static int StartUnit(sd_bus_message* m, void* data, sd_bus_error* error) { return Job(m, data, error, true); }
  static int StopUnit(sd_bus_message* m, void* data, sd_bus_error* error) { return Job(m, data, error, false); }

  static int Property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                      void* data, sd_bus_error*) {
    FakeServiceManager* self = Self(data);
    char* name = nullptr;
    // The result is 0 when the path does not lie under the prefix and negative on failure; `name`
    // is set only above 0.
    if (sd_bus_path_decode(path, "/org/freedesktop/systemd1/unit", &name) <= 0) return -ENOENT;
    const std::string unit = name;
    free(name);
    std::lock_guard<std::mutex> lock(self->lock_);
    auto it = self->units_.find(unit);
    std::string value;
    // The vtable has just two properties, so the other branch is ActiveState. An unknown unit
    // reads as "not-found" and "inactive", not as an error.
    if (std::string(property) == "LoadState") {
      value = it == self->units_.end() ? "not-found" : "loaded";
    } else {
      value = it == self->units_.end() ? "inactive" : it->second.active;
    }
    return sd_bus_message_append(reply, "s", value.c_str());
  }

  static inline const sd_bus_vtable kManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("LoadUnit", "s", "o", LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StartUnit", "ss", "o", StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StopUnit", "ss", "o", StopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static inline const sd_bus_vtable kUnitVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("LoadState", "s", Property, 0, 0),
      SD_BUS_PROPERTY("ActiveState", "s", Property, 0, 0),
      SD_BUS_VTABLE_END};

  std::mutex lock_;
  std::map<std::string, Unit> units_;
  std::vector<std::string> calls_;
  // Declared last so that it is destroyed first, while the table and lock its handlers use are
  // still there.
  std::unique_ptr<BusServer> server_;
};

}  // namespace vyr::test
