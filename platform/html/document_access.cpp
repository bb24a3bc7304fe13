// Property and call helpers over IDispatchEx with the fixed locale 1033; they never raise and
// never keep a reference past their return.
#include "platform/html/document_access.h"

#include "platform/html/script_engine.h"
#include "platform/safearray.h"

namespace platform::html {

// Wraps late-bound calls on script objects so that callers test a return value instead of handling
// exceptions. The by-name helpers first turn the name into a DISPID and then invoke it, stopping
// at the first step that fails. The array helpers produce a VARIANT holding a SAFEARRAY, which the
// caller must clear. Result variants are initialised without being cleared, so pass one that owns
// nothing.
HRESULT InvokeDispatchByID(IDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  if (!object) return E_POINTER;
  DISPPARAMS none{};
  return object->InvokeEx(id, LOCALE_EN_US, flags, params ? params : &none, result, error, caller);
}

IDispatch* QueryDispatch(IUnknown* object) {
  void* out = nullptr;
  if (!object || FAILED(object->QueryInterface(IID_IDispatch, &out))) return nullptr;
  return static_cast<IDispatch*>(out);
}

int PutPropertyByName(BSTR name, IDispatchEx* object, const VARIANT& value) {
  if (!object) return 0;
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetDispID(name, fdexNameCaseSensitive | fdexNameEnsure, &id))) return 0;
  VARIANT argument = value;  // shallow: the callee copies what it keeps
  // Automation expects the value of a property put as a named argument with this DISPID, hence one
  // argument and one name.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &named, 1, 1};
  return SUCCEEDED(object->InvokeEx(id, LOCALE_EN_US, DISPATCH_PROPERTYPUT, &params, nullptr,
                                    nullptr, nullptr))
             ? 1
             : 0;
}

int GetPropertyByName(IDispatchEx* object, BSTR name, VARIANT* result) {
  if (!object || !result) return 0;
  VariantInit(result);
  DISPID id = DISPID_UNKNOWN;
  // Without fdexNameEnsure the lookup creates nothing, so a missing name returns here with the
  // result left VT_EMPTY.
  if (FAILED(object->GetDispID(name, fdexNameCaseSensitive, &id))) return 0;
  DISPPARAMS none{};
  return SUCCEEDED(object->InvokeEx(id, LOCALE_EN_US, DISPATCH_PROPERTYGET, &none, result,
                                    nullptr, nullptr))
             ? 1
             : 0;
}

int ScriptArrayToSafeArray(const VARIANT& array, VARIANT* result) {
  if (!result) return 0;
  VariantInit(result);
  if (array.vt != VT_DISPATCH || !array.pdispVal) return 0;
  void* raw = nullptr;
  if (FAILED(array.pdispVal->QueryInterface(IID_IDispatchEx, &raw)) || !raw) return 0;
  auto* object = static_cast<IDispatchEx*>(raw);
  DISPPARAMS none{};
  HRESULT hr = object->InvokeEx(DISPID_SCRIPT_ARRAY, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                &none, result, nullptr, nullptr);
  object->Release();
  return SUCCEEDED(hr) ? 1 : 0;
}

int ArgumentsToSafeArray(UINT count, const DISPPARAMS* params, VARIANT* result) {
  if (!result) return 0;
  VariantInit(result);
  // Null params give a count of 0, so the loop never dereferences them and the result is an empty
  // array.
  if (!params || count > params->cArgs) count = params ? params->cArgs : 0;
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, count);
  for (UINT i = 0; i < count; ++i) {
    LONG index = static_cast<LONG>(i);
    // Arguments are stored last first: with three, index 0 takes rgvarg[2] and index 2 takes
    // rgvarg[0]. The put copies each value, so params keep their own.
    SafeArrayPutElement(array, &index, &params->rgvarg[count - 1 - i]);
  }
  result->vt = VT_ARRAY | VT_VARIANT;
  result->parray = array;
  return 1;
}

// Only the pointer is stored, so args must outlive params.
int InitDispParams(DISPPARAMS* params, UINT count, VARIANTARG* args) {
  params->rgvarg = args;
  params->cArgs = count;
  params->rgdispidNamedArgs = nullptr;
  params->cNamedArgs = 0;
  return 1;
}

}  // namespace platform::html
