// A connection to the machine's system message bus, through which the service manager, the
// firewall daemon and the disk daemon are reached. The address is the system's own (the
// DBUS_SYSTEM_BUS_ADDRESS setting, else the standard socket); nothing is started on demand,
// and a daemon that does not run answers as an absent system.
#pragma once

#include <string>

#include "platform/types.h"

struct sd_bus;

namespace platform::dbus {

class SystemBus {
 public:
  SystemBus();
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  bool Connected() const { return bus_ != nullptr; }
  // True when a program owns `name` on the bus (the daemon of that name runs).
  bool HasOwner(const char* name);
  sd_bus* Raw() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace platform::dbus
