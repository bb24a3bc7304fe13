// "VYRNetworkMonitor" and "VYRHostMonitor": the script classes over the network monitor and the
// host monitor threads. Script sets its handlers as properties of the object ("OnChange",
// "OnConnectionAvaliable", ...) and starts the monitor; the thread calls them on the page's
// thread. A started monitor keeps its object alive until its thread has ended, so a page may
// drop the object and still hear from it; "Finalize" ends the thread at once.
// Also the process's test-method flags, which make the host monitor simulate failures.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRMONITOR_START = 1;
constexpr DISPID VYRMONITOR_ENSURE = 2;
constexpr DISPID VYRMONITOR_ISINTERNETAVAILABLE = 3;
constexpr DISPID VYRMONITOR_FINALIZE = 4;

// A host given to the host monitor keeps at most this many characters.
constexpr size_t kHostMonitorMaxHostText = 2048;
// An echo carries at most this many bytes of payload.
constexpr size_t kHostMonitorMaxPayload = 65500;

HRESULT VYRNetworkMonitorInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
HRESULT VYRHostMonitorInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The test-method flags of the process (bit 1: every echo fails; bit 2: the connection counts
// as lost at once).
void VYRSetTestMethodFlags(int flags);
int VYRTestMethodFlags();

// Replaces the echo that host monitors made from now on send (round-trip ms, or -1) and the
// pause between the tries of their final checks; null restores ICMP echo and the second.
using HostMonitorEcho = int (*)(const std::string& host, const std::string& payload, int timeoutMs);
void VYRHostMonitorSetEcho(HostMonitorEcho echo, int retryPauseMs = 1000);

void VYRNetMonitorsRegisterScriptClasses();
