// Helpers for calling the "VYRCC" object the way the page's script does: names resolved with
// GetDispID, arguments in script order, array results read back element by element.
#pragma once

#include <string>
#include <vector>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/dispatch.h"
#include "platform/safearray.h"
#include "platform/variant.h"

namespace vyr::services::testing {

inline DISPID Resolve(IDispatchEx* object, const char16_t* name, HRESULT* hr, DWORD grfdex = fdexNameCaseSensitive) {
  BSTR n = SysAllocString(name);
  DISPID id = 0;
  *hr = object->GetDispID(n, grfdex, &id);
  SysFreeString(n);
  return id;
}

// Takes ownership of the argument VARIANTs.
inline HRESULT Call(IDispatchEx* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  HRESULT hr = object->InvokeEx(id, 0, flags, &params, result, nullptr, nullptr);
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
}

inline VARIANT Int(int32_t value) {
  VARIANT v;
  VariantInit(&v);
  VariantFromLong(&v, value);
  return v;
}
inline VARIANT Text(const char* text) {
  VARIANT v;
  VariantInit(&v);
  VariantFromString(&v, text);
  return v;
}
inline VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  VariantFromBool(&v, value);
  return v;
}
inline VARIANT Object(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  VariantFromDispatch(&v, object);
  return v;
}

inline VARIANT Copy(const VARIANT& value) {
  VARIANT v;
  VariantInit(&v);
  VariantCopy(&v, &value);
  return v;
}

// The elements of an array result (copies; the caller clears them).
inline std::vector<VARIANT> Elements(const VARIANT& result) {
  std::vector<VARIANT> out;
  if (result.vt != (VT_ARRAY | VT_VARIANT) || result.parray == nullptr) return out;
  LONG low = 0, high = -1;
  SafeArrayGetLBound(result.parray, 1, &low);
  SafeArrayGetUBound(result.parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    VARIANT v;
    VariantInit(&v);
    SafeArrayGetElement(result.parray, &i, &v);
    out.push_back(v);
  }
  return out;
}

// An array result of numbers and texts as one text: "0,3,1,600" (objects show as "obj").
inline std::string Flatten(const VARIANT& result) {
  std::string out;
  for (VARIANT& v : Elements(result)) {
    if (!out.empty()) out += ",";
    if (v.vt == VT_DISPATCH) {
      out += "obj";
    } else if (v.vt == VT_BSTR) {
      char* text = VariantToString(v);
      out += text != nullptr ? text : "";
      MemFree(text);
    } else {
      out += std::to_string(VariantToInteger(v));
    }
    VariantClear(&v);
  }
  return out;
}

}  // namespace vyr::services::testing
