// The "VYRSIP" script object: one automation object per use, standing for one SIP transaction
// whose handle it carries as its native payload. Every object made for one transaction shares
// that transaction's member table. Nothing here keeps a transaction alive beyond its objects.
#pragma once

#include "platform/dispatch.h"
#include "script/dispatch_ex.h"
#include "sip/sip_services.h"

// The class's method handler: allocates the payload when an object is built and frees it when
// the object goes; other calls answer as the class's members do.
HRESULT VYRSIPInvoke(CVYRDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// A new object for `t` (one reference for the caller), owned by the window of the container
// in the account settings; null for an empty handle.
CVYRDispatchEx* VYRSIPCreateObject(const SIPTransactionHandle& t);

// `out` receives a new object for `t` as VT_DISPATCH, or VT_NULL when none could be made.
// 0 when `out` is null.
int SIPTransactionToVariant(const SIPTransactionHandle& t, VARIANT* out);

// The transaction behind a "VYRSIP" object: `out` gets a copy of its handle, or an empty one
// for anything else (another class, a foreign object, an unbound object). 1 when found.
int SIPTransactionHandleFromDispatch(SIPTransactionHandle* out, IUnknown* object);
SIPTransactionHandle SIPTransactionHandleFromVariant(const VARIANT& value);
