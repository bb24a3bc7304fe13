// Services through the machine's service manager (systemd, over the system bus). A service
// named "name" is the unit "name.service". Every call gives 0 or a Win32 error:
// ERROR_CALL_NOT_IMPLEMENTED when no service manager runs, ERROR_SERVICE_DOES_NOT_EXIST for a
// unit the manager does not know, ERROR_ACCESS_DENIED when its policy refuses the caller.
// Units are started and stopped; none is ever written or removed here.
#pragma once

#include <string>

#include "platform/dbus/errors.h"

namespace platform::dbus {

// The service states a query reports (SERVICE_STOPPED ... SERVICE_PAUSED).
constexpr DWORD kServiceStopped = 1;
constexpr DWORD kServiceStartPending = 2;
constexpr DWORD kServiceStopPending = 3;
constexpr DWORD kServiceRunning = 4;

// 0 when a service manager answers on the system bus.
DWORD ServiceManagerPresent();
// 0 when the manager knows the service.
DWORD ServiceExists(const std::string& name);
// Queues the start; ERROR_SERVICE_ALREADY_RUNNING when it is active.
DWORD StartSystemService(const std::string& name);
// Queues the stop; ERROR_SERVICE_NOT_ACTIVE when it is not active.
DWORD StopSystemService(const std::string& name);
// The service's state as one of the values above.
DWORD QuerySystemServiceState(const std::string& name, DWORD* state);

}  // namespace platform::dbus
