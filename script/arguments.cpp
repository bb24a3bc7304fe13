// Script call arguments (see arguments.h).
#include "script/arguments.h"

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"

namespace vyr::script {

UINT PositionalCount(const DISPPARAMS* params) {
  if (!params || !params->rgvarg || params->cArgs < params->cNamedArgs) return 0;
  return params->cArgs - params->cNamedArgs;
}

const VARIANT& ArgumentAt(const DISPPARAMS* params, UINT index) { return params->rgvarg[params->cArgs - 1 - index]; }

const VARIANT& Unwrapped(const VARIANT& value) {
  if (value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal) return *value.pvarVal;
  return value;
}

std::string Utf8Argument(const VARIANT& value) {
  const VARIANT& v = Unwrapped(value);
  if (v.vt != VT_BSTR || !v.bstrVal) return {};
  int32_t length = 0;
  char* text = WideToUtf8(v.bstrVal, &length);
  std::string out = text ? std::string(text, static_cast<size_t>(length > 0 ? length : 0)) : std::string();
  MemFree(text);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string AnsiArgument(const VARIANT& value) {
  char* text = VariantToString(Unwrapped(value));
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

std::string VariantToExpandedPath(const VARIANT& value, bool canonical) {
  char* text = VariantToString(value);
  std::string path = text ? text : "";
  MemFree(text);
  if (path.empty()) return path;
  path = ExpandMacros(path);
  VYRResolveRegisteredPath(&path, nullptr);
  if (canonical && !path.empty()) {
    if (char* normal = SmartNormalizePath(path.c_str())) {
      path = normal;
      MemFree(normal);
    }
  }
  return path;
}

}  // namespace vyr::script
