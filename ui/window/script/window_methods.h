// Members of the "VYRCC" object's window method group that open container windows, find,
// list, wait for and close them, and move, size, show, enable and report their top-level
// windows. Kept apart so that the window
// layer never links the script runtime.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"

namespace vyr::ui {

constexpr DISPID kDispidGetWindow = 20001;
constexpr DISPID kDispidGetTopWindow = 20002;
constexpr DISPID kDispidGetParentWindow = 20003;
constexpr DISPID kDispidGetWindowOpenerType = 20007;
constexpr DISPID kDispidGetMainWindow = 20011;
constexpr DISPID kDispidGetFocus = 20014;
constexpr DISPID kDispidGetBaseWindow = 20016;
constexpr DISPID kDispidSetWindowTitleBarText = 20101;
constexpr DISPID kDispidEnumExclusiveWindows = 20108;
constexpr DISPID kDispidValidateWindow = 20100;
constexpr DISPID kDispidWaitWindowToClose = 20104;
constexpr DISPID kDispidEnumTopLevelWindows = 20107;
constexpr DISPID kDispidNewWindow = 20200;
constexpr DISPID kDispidSetWindowAttributes = 20008;
constexpr DISPID kDispidGetWindowAttributes = 20009;
constexpr DISPID kDispidSetWindowPlacement = 20010;
constexpr DISPID kDispidSetWindowParent = 20408;
constexpr DISPID kDispidWindowSimulateModal = 20503;
constexpr DISPID kDispidGetWindowState = 20004;
constexpr DISPID kDispidGetWindowRect = 20005;
constexpr DISPID kDispidEnableWindow = 20006;
constexpr DISPID kDispidShowWindow = 20201;
constexpr DISPID kDispidSlideWindow = 20106;
constexpr DISPID kDispidShowWindowAsSlideRL = 20203;
constexpr DISPID kDispidShowWindowAsSlideBT = 20204;
constexpr DISPID kDispidCloseWindow = 20300;
constexpr DISPID kDispidMinimizeWindow = 20301;
constexpr DISPID kDispidMaximizeWindow = 20302;
constexpr DISPID kDispidRestoreWindow = 20303;
constexpr DISPID kDispidFullScreenWindow = 20304;
constexpr DISPID kDispidSetWindowAlwaysOnTop = 20400;
constexpr DISPID kDispidSetWindowPos = 20401;
constexpr DISPID kDispidSetWindowSize = 20402;
constexpr DISPID kDispidSetWindowFocus = 20404;
constexpr DISPID kDispidSetWindowForeground = 20405;
constexpr DISPID kDispidStateSet = 20013;
constexpr DISPID kDispidGetWindowDrovaClass = 20105;

// The value a window was last closed with through VYRCloseWindow, copied into `out` for the
// callers waiting for the window (the close-arguments source of the closing step).
bool CopyWindowReturnValue(HWND window, VARIANT* out);

HRESULT VYRCCWindowsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

}  // namespace vyr::ui
