// Script call arguments (see arguments.h).
#include "script/arguments.h"

#include "core/macros.h"
#include "core/runtime/files.h"
#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/env.h"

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

namespace {

// A path as a user writes it: %NAME% replaced by the system's variables, and a path rooted
// with one forward slash ("/etc/apt") on drive C:, the Linux root.
std::string ExpandSystemPath(const std::string& path) {
  std::string out = path;
  // %NAME% takes the system's value (an unknown name stays as written).
  if (out.find('%') != std::string::npos) {
    const DWORD size = ExpandEnvironmentStringsA(out.c_str(), nullptr, 0);
    std::string expanded(size, '\0');
    if (size != 0 && ExpandEnvironmentStringsA(out.c_str(), expanded.data(), size) != 0) {
      expanded.resize(size - 1);
      out = expanded;
    }
  }
  // Rooted with one forward slash, as Linux users and the system's variables write it
  // ("/etc/apt"): the same place on drive C:, the Linux root.
  if (!out.empty() && out[0] == '/' && (out.size() == 1 || (out[1] != '/' && out[1] != '\\'))) out.insert(0, "C:");
  return out;
}

}  // namespace

std::string VariantToExpandedPath(const VARIANT& value, bool canonical) {
  char* text = VariantToString(value);
  std::string path = text ? text : "";
  MemFree(text);
  if (path.empty()) return path;
  path = ExpandMacros(path);
  path = ExpandSystemPath(path);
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
