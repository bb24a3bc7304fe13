// Members of the "VYRCC" object's window method group that move, size, show, enable, report
// and close the top-level window of the script's own container. Kept apart so that the window
// layer never links the script runtime.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidGetWindowState = 20004;
constexpr DISPID kDispidGetWindowRect = 20005;
constexpr DISPID kDispidEnableWindow = 20006;
constexpr DISPID kDispidShowWindow = 20201;
constexpr DISPID kDispidCloseWindow = 20300;
constexpr DISPID kDispidSetWindowAlwaysOnTop = 20400;
constexpr DISPID kDispidSetWindowPos = 20401;
constexpr DISPID kDispidSetWindowSize = 20402;
constexpr DISPID kDispidSetWindowFocus = 20404;

HRESULT VYRCCWindowsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

}  // namespace vyr::ui
