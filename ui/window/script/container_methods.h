// Members of the "VYRCC" object's user-interface method group that find, list, show, enable,
// measure and point at containers, run script in them, switch their splash and their users'
// input, and make detached containers in a page. The message-box members of the group chain here for every other member.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidGetContainer = 15001;
constexpr DISPID kDispidGetTopContainer = 15002;
constexpr DISPID kDispidGetParentContainer = 15003;
constexpr DISPID kDispidValidateContainer = 15004;
constexpr DISPID kDispidGetContainerRect = 15008;
constexpr DISPID kDispidShowContainer = 15011;
constexpr DISPID kDispidSetContainerCursor = 15013;
constexpr DISPID kDispidEnableContainer = 15014;
constexpr DISPID kDispidEnumTopLevelContainers = 15018;
constexpr DISPID kDispidEnumContainers = 15019;
constexpr DISPID kDispidExecScript = 15900;
constexpr DISPID kDispidGetMainContainer = 20012;
constexpr DISPID kDispidGetBaseContainer = 20017;
constexpr DISPID kDispidShowSplash = 4200;
constexpr DISPID kDispidEnableUserInput = 1035;
constexpr DISPID kDispidCreateDetachedContainer = 1046;

// Method handler for the members above (DISP_E_MEMBERNOTFOUND for any other DISPID, for a
// call that is not a method call and while the calling container has no browser).
// "VYRCreateDetachedContainer" answers every call kind.
HRESULT VYRCCUIContainerMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                      IServiceProvider* caller);

// Lets script posted to a container's host window run in the host's page (call once at
// start-up).
void InstallDeferredScripts();

}  // namespace vyr::ui
