// Calls of "VYRCC" own methods as script makes them: arguments in script order, the answer
// array's elements as texts ("!" and the HRESULT for a refused call, "status:N" for a plain status).
#pragma once

#include <string>
#include <vector>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "script/dispatch_ex.h"
#include "services/methods/own_methods.h"

namespace vyr::services::methods_test {

struct Arg {
  bool number;
  std::string text;
  long value;
};
inline Arg T(const std::string& text) { return {false, text, 0}; }
inline Arg N(long value) { return {true, {}, value}; }

// [status, value] of a call, the value as text; "!" and the HRESULT for a refused call.
inline std::vector<std::string> Call(DISPID id, const std::vector<Arg>& args) {
  std::vector<VARIANT> values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    VARIANT& v = values[args.size() - 1 - i];
    if (args[i].number) VariantFromLong(&v, args[i].value);
    else VariantFromString(&v, args[i].text.c_str());
  }
  DISPPARAMS params{values.empty() ? nullptr : values.data(), nullptr, static_cast<UINT>(values.size()), 0};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  const HRESULT hr = VYRCCOwnMethodsInvoke(object, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  object->Release();
  for (VARIANT& v : values) VariantClear(&v);
  std::vector<std::string> out;
  if (hr != S_OK) return {"!", std::to_string(hr)};
  // A plain status (not an array) comes back marked as such.
  if (result.vt == VT_I4) out.push_back("status:" + std::to_string(result.lVal));
  LONG high = -1;
  if (result.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetUBound(result.parray, 1, &high);
  for (LONG i = 0; i <= high; ++i) {
    VARIANT item;
    VariantInit(&item);
    SafeArrayGetElement(result.parray, &i, &item);
    if (item.vt == (VT_ARRAY | VT_VARIANT)) {
      // A nested array (a CSV row) as "[a|b|c]".
      std::string row = "[";
      LONG rowHigh = -1;
      SafeArrayGetUBound(item.parray, 1, &rowHigh);
      for (LONG j = 0; j <= rowHigh; ++j) {
        VARIANT cell;
        VariantInit(&cell);
        SafeArrayGetElement(item.parray, &j, &cell);
        char* text = VariantToString(cell);
        row += (j ? "|" : "") + std::string(text ? text : "");
        MemFree(text);
        VariantClear(&cell);
      }
      out.push_back(row + "]");
    } else if (item.vt == VT_BSTR) {
      char* text = VariantToString(item);
      out.push_back(text ? text : "");
      MemFree(text);
    } else {
      out.push_back(std::to_string(static_cast<uint32_t>(VariantToInteger(item))));
    }
    VariantClear(&item);
  }
  VariantClear(&result);
  return out;
}

using Answer = std::vector<std::string>;

}  // namespace vyr::services::methods_test
