// The TCP methods of the "VYRCC" object: listen, connect, send, wait for text and close. Every
// socket reaches script as a "VYRHandle" of type 1. What arrives on a connection goes to a
// waiting `VYRTCPReceive` or is raised as "VYROnTCPReceive"; a listener raises "VYROnTCPConnect"
// for each peer. All of it is served by the pages' one server loop, never a thread per socket;
// a listener takes at most a capped number of peers at a time and closes a silent one.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_TCPSTARTLISTENER = 60300;
constexpr DISPID VYRCC_TCPSTOPLISTENER = 60301;
constexpr DISPID VYRCC_TCPCONNECT = 60302;
constexpr DISPID VYRCC_TCPSEND = 60303;
constexpr DISPID VYRCC_TCPRECEIVE = 60304;
constexpr DISPID VYRCC_TCPCLOSE = 60305;

constexpr int32_t VYRERROR_TIMEOUT = 201;
constexpr int32_t VYRERROR_PENDING = 401;

// The method group (unknown DISPIDs answer DISP_E_MEMBERNOTFOUND so the chain goes on).
HRESULT VYRCCTCPMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
// Peers one listener serves at a time (more are closed at once), and how long an accepted
// connection may stay silent both ways before it is closed.
constexpr int kTCPListenerMaxConnections = 256;
constexpr uint32_t kTCPListenerIdleTimeoutMs = 30u * 60 * 1000;
// The cap and idle time-out of listeners started from now on (tests shrink them).
void VYRTCPSetListenerLimits(int maxConnections, uint32_t idleTimeoutMs);
// Installs the release action of socket handles; run once before the group is used.
void VYRTCPInstall();
