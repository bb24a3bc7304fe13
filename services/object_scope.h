// "VYRCCObjectScope": a guard in front of a script object that other containers use. The scope
// forwards names and calls to the wrapped object after the access check of the member's
// declaration (private for the owning container and its friends, public for everybody else,
// read-only variants of both), serialises exclusive members, tells the "OnInitialize" handler of
// a declared member's first use, and builds instances of a prototype on the owner's thread.
// The calling container is found from the caller of each call (the page's host site): the owner
// container's own pages (and its friends and trusted containers) are inside, every other page is
// outside, and a call that names no caller is refused.
#pragma once

#include "script/dispatch_ex.h"

constexpr uint32_t kScopePrototype = 0x10;
constexpr uint32_t kScopeInstance = 0x20;

HRESULT VYRCCObjectScopeGetDispID(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRCCObjectScopeInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// A new scope around `object` for the container of `owner`, flags 13 (one reference for the
// caller); a scope that wraps nothing when the object has no IDispatchEx; null for no object.
CVYRDispatchEx* VYRCCObjectScopeWrap(IUnknown* object, HWND owner);
// The scope's flags (its table's default access word).
uint32_t VYRCCObjectScopeFlags(IDispatch* scope);

void VYRCCObjectScopeRegisterScriptClass();
