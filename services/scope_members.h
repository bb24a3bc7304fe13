// The members that objects with scope members share (the container object, script threads):
// "Define", "Based", "RegisterEvent", "AddEventListener", "RemoveEventListener", "FireEvent" and
// "OnInitialize", and the event delivery behind "FireEvent". A handler is kept as a script value
// with its own interface-table cookie, so any thread may fire it; it runs on the thread of the
// page that added it.
#pragma once

#include "script/dispatch_ex.h"

// S_OK when one of the members above ran; DISP_E_MEMBERNOTFOUND for any other DISPID; the
// call-form and count errors of the members otherwise. `basedCookie` is the interface-table
// cookie of the object this one is based on (0: none, "Based" reads null).
HRESULT ScopeMembersInvoke(CVYRDispatchEx* object, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           DWORD basedCookie = 0);

// Delivers the event (params: the name, then its arguments in script order) to every listener of
// the name, in the order they were added; `result` receives one answer per listener. Returns the
// last answer, 104 when the object has no listener at all, 2 when none matched.
int FireScopeEvent(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result);
