// Functions a page publishes on the script objects that stand for its container: the member
// "RegisterInterface"(name, enable) makes a function of the page's script a member of the
// object, and calling that member from any page runs the function in the page of the object's
// container. A call the page's engine refuses on the calling thread is carried to the
// container's thread and awaited there.
#pragma once

#include "platform/dispatch.h"
#include "platform/user/user.h"
#include "script/dispatch_ex.h"
#include "script/script_container.h"

namespace vyr::host {

// The DISPID of "RegisterInterface", and the first DISPID of forwarded members: a forwarded
// member's DISPID less the base is the function's DISPID in the page's script engine.
constexpr DISPID kRegisterInterfaceDispid = 0x800100;
constexpr DISPID kForwardedMemberBase = 0x88FFFFF;

// Whether the first step of a container object's method handler takes this DISPID.
inline bool IsRegisteredInterfaceDispid(DISPID dispid) {
  return dispid == kRegisterInterfaceDispid || dispid >= kForwardedMemberBase;
}

// The container of the page whose host site `site` is; null when none.
VYRContainerRef GetContainerFromSite(IServiceProvider* site);

// "RegisterInterface" and the forwarded members of `object`, whose container is `container`.
// DISP_E_MEMBERNOTFOUND without a calling page of a live container, for a DISPID outside
// both ranges or without a target page; DISP_E_TYPEMISMATCH and DISP_E_BADPARAMCOUNT for a
// wrong form or count of "RegisterInterface"; otherwise the script engine's answer.
HRESULT VYRInvokeRegisteredInterface(IServiceProvider* caller, CVYRDispatchEx* object, DISPID dispid, WORD flags,
                                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                     const VYRContainerRef& container);
// Registers (enable) or removes a forwarded member named `name`; 0, or 2 when the owning
// page's script has no such name (or, removing, no such member was registered).
int RegisterForwardedMember(CVYRDispatchEx* object, const char16_t* name, bool enable);

// The message that carries a forwarded call to a container's thread, and the container
// window's handler of it (true when `message` was one).
UINT VYRInvokeExMessage();
bool VYRHandleInvokeExMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace vyr::host
