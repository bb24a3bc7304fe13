// Members of the "VYRCC" object's window method group that set how a container's top-level
// window looks and behaves to the user: its cursor, its icons, its size limits, and flashing
// it for attention. The window method group hands them these DISPIDs.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidFlashWindow = 20202;
constexpr DISPID kDispidSetWindowCursor = 20403;
constexpr DISPID kDispidSetWindowMinMaxInfo = 20406;
constexpr DISPID kDispidSetWindowIcon = 20407;

// True for the DISPIDs answered here.
bool IsWindowAppearanceMember(DISPID dispid);
HRESULT VYRCCWindowAppearanceInvoke(CVYRDispatchEx* object, DISPID dispid, WORD flags, DISPPARAMS* params,
                                    VARIANT* result);

}  // namespace vyr::ui
