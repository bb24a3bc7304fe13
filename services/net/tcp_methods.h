// The TCP methods of the "VYRCC" object: listen, connect, send, wait for text and close. Every
// socket reaches script as a "VYRHandle" of type 1. What arrives on a connection goes to a
// waiting `VYRTCPReceive` or is raised as "VYROnTCPReceive"; a listener raises "VYROnTCPConnect"
// for each peer. All of it is served by the pages' one server loop, never a thread per socket;
// a listener takes at most a capped number of peers at a time, a share of them per address,
// and closes a silent one.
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
// Peers one listener serves at a time, and of them from one address; how long an accepted
// connection may stay silent both ways before it is closed; and how long it may wait for its
// first byte either way. A peer past the cap (or its address's share) takes the place of the
// oldest peer that has not moved a byte yet, or is closed at once when every peer has.
constexpr int kTCPListenerMaxConnections = 256;
constexpr int kTCPListenerMaxPerAddress = 64;
constexpr uint32_t kTCPListenerIdleTimeoutMs = 30u * 60 * 1000;
constexpr uint32_t kTCPListenerFirstByteTimeoutMs = 30u * 1000;
// The limits of listeners started from now on (tests shrink them).
void VYRTCPSetListenerLimits(int maxConnections, uint32_t idleTimeoutMs,
                             uint32_t firstByteTimeoutMs = kTCPListenerFirstByteTimeoutMs,
                             int maxPerAddress = kTCPListenerMaxPerAddress);
// Installs the release action of socket handles; run once before the group is used.
void VYRTCPInstall();
