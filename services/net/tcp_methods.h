// The TCP methods of the "VYRCC" object: listen, connect, send, wait for text and close. Every
// socket reaches script as a "VYRHandle" of type 1. Each connection has its own receive thread
// that hands what arrives to a waiting `VYRTCPReceive` or raises "VYROnTCPReceive"; a listener
// has an accept thread that raises "VYROnTCPConnect" for each peer.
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
// Installs the release action of socket handles; run once before the group is used.
void VYRTCPInstall();
