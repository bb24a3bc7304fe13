// Small automation routines for reaching into a page's script objects: property put and get by
// name, calls by DISPID, script arrays as SAFEARRAYs and argument lists. Each stops at the first
// failing step, releases what it holds and reports the failure; none raises.
#pragma once

#include "platform/dispatch.h"

namespace platform::html {

HRESULT InvokeDispatchByID(IDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
IDispatch* QueryDispatch(IUnknown* object);  // AddRef'd or null
// Creates the property when missing (fdexNameEnsure); 1 on success, 0 otherwise.
int PutPropertyByName(BSTR name, IDispatchEx* object, const VARIANT& value);
// Case-sensitive; a missing property gives 0.
int GetPropertyByName(IDispatchEx* object, BSTR name, VARIANT* result);
// A script array held in `array` (VT_DISPATCH) into `result` as VT_ARRAY|VT_VARIANT; 1 when
// the engine delivered it.
int ScriptArrayToSafeArray(const VARIANT& array, VARIANT* result);
// The n arguments of `params` (last first) as a SAFEARRAY in script order; 0 for null result.
int ArgumentsToSafeArray(UINT count, const DISPPARAMS* params, VARIANT* result);
int InitDispParams(DISPPARAMS* params, UINT count, VARIANTARG* args);

}  // namespace platform::html
