// The machine's firewall daemon (firewalld, over the system bus). It keeps no list of
// authorised programs: what a program may receive is a named firewall service (its ports, as
// the program's installer defines them) enabled in the default zone, or a port opened there.
// Changes apply to the running firewall and end with it. Every call gives 0 or a Win32 error:
// ERROR_CALL_NOT_IMPLEMENTED when no firewall daemon runs, ERROR_NOT_FOUND for a service the
// daemon does not define, ERROR_ACCESS_DENIED when its policy refuses the caller. Nothing here
// switches the firewall off.
#pragma once

#include <string>

#include "platform/dbus/errors.h"

namespace platform::dbus {

// 0 with `on` true when the firewall daemon runs and filters.
DWORD IsFirewallOn(bool* on);
// Whether the named service is enabled in the default zone.
DWORD IsFirewallServiceEnabled(const std::string& service, bool* enabled);
// Enables or disables the named service in the default zone; one already in that state is left.
DWORD SetFirewallServiceEnabled(const std::string& service, bool enable);
// Whether the port ("tcp" or "udp") is open in the default zone, and opening it.
DWORD IsFirewallPortOpen(int port, const std::string& protocol, bool* open);
DWORD OpenFirewallPort(int port, const std::string& protocol);

}  // namespace platform::dbus
