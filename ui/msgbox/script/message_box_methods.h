// The message-box members of the "VYRCC" object's user-interface method group: open a box
// over the container (modal or modeless) and read or change a modeless box while it is open.
// Kept apart so that the message box itself never links the script runtime.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidMessageBox = 20602;
constexpr DISPID kDispidGetMessageBoxInfo = 20603;
constexpr DISPID kDispidGetMessageBoxReturnInfo = 20604;
constexpr DISPID kDispidSetMessageBoxInfo = 20605;

// Lets message boxes host pages in their bodies through the hosting layer's containers and
// tell their handlers in the owner's page when they open and close (done by the group itself
// before its first box; start-up may call it earlier).
void InstallMessageBoxPages();

// Method handler of the group (answers DISP_E_MEMBERNOTFOUND for the DISPIDs it does not serve).
HRESULT VYRCCUserInterfaceInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

}  // namespace vyr::ui
