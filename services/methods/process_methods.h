// The "VYRCC" process methods: this process's id, and the running processes whose executable
// paths match a pattern list.
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_GETPROCESSIDBYPATH = 1022;
constexpr DISPID VYRCC_ENUMRUNNINGPROCESSES = 1023;
constexpr DISPID VYRCC_GETCURRENTPROCESSID = 1024;

// VYRGetProcessIdByPath (pattern list) -> [0, id, ...] or [2]; VYREnumRunningProcesses (pattern
// list) -> [0, "\"path\", id", ...] or [2]; VYRGetCurrentProcessId () -> the id, unsigned. The
// patterns are comma-separated "*" patterns, a leading "-" negating one.
HRESULT VYRCCProcessMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
