// The "VYRCC" tip methods: tracking tooltips that script places and fills ("VYRCreateTip",
// "VYRShowTip", "VYRHideTip", "VYRDestroyTip"), each a tip window of the container's with one
// tool, handed to script as a tooltip handle. Destroying the handle destroys the window.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_CREATETIP = 1066;
constexpr DISPID VYRCC_SHOWTIP = 1067;
constexpr DISPID VYRCC_HIDETIP = 1068;
constexpr DISPID VYRCC_DESTROYTIP = 1069;

// VYRCreateTip (flags) -> [0, tip] or [2]; flags bit 0: a balloon. VYRShowTip (tip, title,
// text, x, y[, maximum width]) -> [0] or [2]: x and y of -1 stand for the cursor's; a title
// "info|warning|error, title" shows that icon. VYRHideTip (tip) -> [0] or [2].
// VYRDestroyTip (tip) -> [0] when the tip went, else [2].
HRESULT VYRCCTipMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
