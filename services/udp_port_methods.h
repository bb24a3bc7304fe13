// The "VYRCC" method group of UDP port reservations: `VYRGetValidUDPPort` binds a free UDP port
// of a range and gives script a reservation token that a SIP call takes over as its media port.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_GETVALIDUDPPORT = 1082;

HRESULT VYRCCUDPPortMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                  IServiceProvider* caller);
