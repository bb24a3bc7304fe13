// A firewall daemon of the test's own on a private system bus: it owns the daemon's bus name
// and serves getDefaultZone and the zone interface's service and port calls with the daemon's
// own error words ("INVALID_SERVICE: x", "ALREADY_ENABLED: ..."). Services the test defines can
// be enabled; `locked` makes every change refused as a policy that does not allow the caller.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/private_system_bus.h"

namespace vyr::test {

// Keeps a set of enabled entries and lets bus clients add, remove and query them. The add and
// remove handlers unpack their message and hand over to Change, which makes all the checks and
// edits the set; the query handlers look into the same set directly. Services and ports share that
// set, told apart only by the form of the entry. Handlers and Enabled() take lock_ around it.
class FakeFirewall {
 public:
  // `defined` is moved into its member before the server is created, so the handlers find it
  // filled from the first call.
  FakeFirewall(const PrivateSystemBus& bus, std::set<std::string> defined, bool locked = false)
      : defined_(std::move(defined)), locked_(locked) {
    // Both interfaces sit on the same object path, each with its own vtable. If the first
    // registration fails, the second is not tried and the callback returns false.
    server_ = std::make_unique<BusServer>(bus, "org.fedoraproject.FirewallD1", [this](sd_bus* b) {
      return sd_bus_add_object_vtable(b, nullptr, "/org/fedoraproject/FirewallD1", "org.fedoraproject.FirewallD1",
                                      kMainVtable, this) >= 0 &&
             sd_bus_add_object_vtable(b, nullptr, "/org/fedoraproject/FirewallD1",
                                      "org.fedoraproject.FirewallD1.zone", kZoneVtable, this) >= 0;
    });
  }
  bool Ok() const { return server_->Ok(); }

  // "public:service" and "public:80/tcp" entries enabled now.
  std::set<std::string> Enabled() {
    // Returns a copy, a picture of the moment that later calls do not change.
    std::lock_guard<std::mutex> lock(lock_);
    return enabled_;
  }

 private:
  static FakeFirewall* Self(void* data) { return static_cast<FakeFirewall*>(data); }

  static int DefaultZone(sd_bus_message* m, void*, sd_bus_error*) {
    // The one zone that Change accepts.
    return sd_bus_reply_method_return(m, "s", "public");
  }

  // Adds or removes `entry`; service entries must be defined.
  static int Change(sd_bus_message* m, FakeFirewall* self, sd_bus_error* error, const std::string& zone,
                    const std::string& entry, bool add, bool isService) {
    // Held from the checks to the edit, so no other call can alter the set in between. The order
    // of the checks decides the error: a locked daemon refuses before it looks at the zone, and a
    // bad zone is told before an undefined service.
    std::lock_guard<std::mutex> lock(self->lock_);
    if (self->locked_) {
      return sd_bus_error_set(error, "org.fedoraproject.FirewallD1.NotAuthorizedException", "authorization failed");
    }
    if (zone != "public") return sd_bus_error_setf(error, "org.fedoraproject.FirewallD1.Exception", "INVALID_ZONE: %s", zone.c_str());
    // Ports come with isService false and need no definition.
    if (isService && !self->defined_.count(entry)) {
      return sd_bus_error_setf(error, "org.fedoraproject.FirewallD1.Exception", "INVALID_SERVICE: %s", entry.c_str());
    }
    // The zone is part of the key: zone "public" with service "ssh" gives "public:ssh", with port
    // "80/tcp" it gives "public:80/tcp".
    const std::string key = zone + ":" + entry;
    // Adding twice is an error, not a silent success, and leaves the set as it was. The same holds
    // below for removing what is not there.
    if (add && self->enabled_.count(key)) {
      return sd_bus_error_setf(error, "org.fedoraproject.FirewallD1.Exception", "ALREADY_ENABLED: %s", key.c_str());
    }
    if (!add && !self->enabled_.count(key)) {
      return sd_bus_error_setf(error, "org.fedoraproject.FirewallD1.Exception", "NOT_ENABLED: %s", key.c_str());
    }
    if (add) {
      self->enabled_.insert(key);
    } else {
      self->enabled_.erase(key);
    }
    // A successful change answers with the name of the zone.
    return sd_bus_reply_method_return(m, "s", zone.c_str());
  }

  static int AddService(sd_bus_message* m, void* data, sd_bus_error* error) {
    const char *zone = nullptr, *service = nullptr;
    // The timeout has to be read to match the signature "ssi" but has no effect: the entry stays
    // until it is removed.
    int timeout = 0;
    if (sd_bus_message_read(m, "ssi", &zone, &service, &timeout) < 0) return -EINVAL;
    return Change(m, Self(data), error, zone, service, true, true);
  }
  static int RemoveService(sd_bus_message* m, void* data, sd_bus_error* error) {
    const char *zone = nullptr, *service = nullptr;
    if (sd_bus_message_read(m, "ss", &zone, &service) < 0) return -EINVAL;
    // The two flags are `add` and `isService`. An undefined service is therefore refused as
    // INVALID_SERVICE, not as NOT_ENABLED.
    return Change(m, Self(data), error, zone, service, false, true);
  }
  static int QueryService(sd_bus_message* m, void* data, sd_bus_error*) {
    const char *zone = nullptr, *service = nullptr;
    if (sd_bus_message_read(m, "ss", &zone, &service) < 0) return -EINVAL;
    std::lock_guard<std::mutex> lock(Self(data)->lock_);
    // "b" takes an int in sd-bus calls, hence the 1 or 0. An unknown zone or service just gives
    // false, and `locked_` does not matter, as nothing is changed.
    return sd_bus_reply_method_return(m, "b", Self(data)->enabled_.count(std::string(zone) + ":" + service) ? 1 : 0);
  }
  static int AddPort(sd_bus_message* m, void* data, sd_bus_error* error) {
    const char *zone = nullptr, *port = nullptr, *protocol = nullptr;
    int timeout = 0;
    if (sd_bus_message_read(m, "sssi", &zone, &port, &protocol, &timeout) < 0) return -EINVAL;
    // Port and protocol are joined into one entry, "80" and "tcp" to "80/tcp". The text is not
    // checked to be a number or a known protocol.
    return Change(m, Self(data), error, zone, std::string(port) + "/" + protocol, true, false);
  }
  static int QueryPort(sd_bus_message* m, void* data, sd_bus_error*) {
    const char *zone = nullptr, *port = nullptr, *protocol = nullptr;
    if (sd_bus_message_read(m, "sss", &zone, &port, &protocol) < 0) return -EINVAL;
    std::lock_guard<std::mutex> lock(Self(data)->lock_);
    // Must be put together just as AddPort and Change do it, or an enabled port would not be
    // found.
    const std::string key = std::string(zone) + ":" + port + "/" + protocol;
    return sd_bus_reply_method_return(m, "b", Self(data)->enabled_.count(key) ? 1 : 0);
  }

  static inline const sd_bus_vtable kMainVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("getDefaultZone", "", "s", DefaultZone, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  // The signature strings must agree with what the handlers read and reply: addPort's "sssi" is
  // zone, port, protocol and timeout.
  static inline const sd_bus_vtable kZoneVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("addService", "ssi", "s", AddService, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("removeService", "ss", "s", RemoveService, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("queryService", "ss", "b", QueryService, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("addPort", "sssi", "s", AddPort, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("queryPort", "sss", "b", QueryPort, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::mutex lock_;
  // Set once by the constructor; only `enabled_`, which starts empty, changes later.
  std::set<std::string> defined_;
  std::set<std::string> enabled_;
  bool locked_;
  // As the last member it goes first on destruction, before the sets and the lock that its
  // handlers use.
  std::unique_ptr<BusServer> server_;
};

}  // namespace vyr::test
