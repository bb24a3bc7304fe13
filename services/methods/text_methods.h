// The "VYRCC" text methods: splitting into tokens or CSV rows, wildcard matching, accent folding, GUID texts, the application's
// macros, environment expansion, and the container's formats for durations, numbers and sizes.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_REMOVESTRINGACCENTS = 1033;
constexpr DISPID VYRCC_CREATEUUID = 1056;
constexpr DISPID VYRCC_MATCHWILDCARD = 1058;
constexpr DISPID VYRCC_GETFORMATEDTIME = 1300;
constexpr DISPID VYRCC_GETFORMATEDNUMBER = 1301;
constexpr DISPID VYRCC_GETFORMATEDFILESIZE = 1302;
constexpr DISPID VYRCC_REGISTERMACRO = 1303;
constexpr DISPID VYRCC_PROCESSMACRO = 1305;
constexpr DISPID VYRCC_PROCESSSYSTEMMACRO = 1306;
constexpr DISPID VYRCC_SPLIT = 15902;

HRESULT VYRCCTextMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// "VYRSplit": [0, token...] or, with "ascsv" among the options, [0, row array...]; [2] for an
// empty separator text.
HRESULT VYRCCSplitInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
