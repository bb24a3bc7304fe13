// Members of the "VYRCC" object's user-interface method group that queue a script call into
// another container (or the caller's own) to run later on that container's thread: at once,
// after a delay, at every delay, or held while its name is frozen; and the delay handles that
// change or stop a delayed call.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidQueueAPC = 15904;
constexpr DISPID kDispidFreezeAPC = 1031;
constexpr DISPID kDispidUnfreezeAPC = 1032;
constexpr DISPID kDispidAPCResetTimeout = 1042;
constexpr DISPID kDispidAPCSetTimeout = 15907;

// Most arguments "VYRQueueAPC" takes; those after the sixth are ignored.
constexpr UINT kMaxQueueAPCArguments = 1024;

// Method handler for the members above; every other DISPID goes on to the container input
// members. The caller checked the object and that its container is attached.
HRESULT VYRCCUIQueuedCallsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                 IServiceProvider* caller);

}  // namespace vyr::ui
