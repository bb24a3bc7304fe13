// The "VYRCC" object's own methods beyond the container ones: each group answers its DISPIDs
// and passes every other one on.
#pragma once

#include "script/dispatch_ex.h"

HRESULT VYRCCOwnMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
