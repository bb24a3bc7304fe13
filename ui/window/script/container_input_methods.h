// Members of the "VYRCC" object's user-interface method group that couple containers: joining
// the input of their threads, registering a plain web container as a browser or a container as
// a drop target, sending a container's events to another container, and making every element
// behavior of a container read and paint itself afresh.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidRegisterContainerAsBrowser = 15009;
constexpr DISPID kDispidRegisterContainerAsDropTarget = 15010;
constexpr DISPID kDispidSetContainerEventHandler = 15012;
constexpr DISPID kDispidForceInterfaceUpdate = 15903;
constexpr DISPID kDispidAttachInput = 1059;

// Method handler for the members above (DISP_E_MEMBERNOTFOUND for any other DISPID and for a
// call that is not a method call). The caller checked the object and that its container is
// attached.
HRESULT VYRCCUIContainerInputInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags,
                                    DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                                    IServiceProvider* caller);

// Refreshes every element behavior of the container on `containerWindow` (its element event
// "VYROnInterfaceUpdate", its paint cache, its paint site and its own window); installed by
// the behavior layer. Without one the member finds no behaviors.
using InterfaceUpdater = void (*)(HWND containerWindow);
void SetInterfaceUpdater(InterfaceUpdater updater);

}  // namespace vyr::ui
