// The arguments of a script call made by a test, given in call order and kept last first as
// DISPPARAMS wants them, and the command a menu tracking answered.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/variants.h"

namespace vyr::ui::test {

struct ScriptArgs {
  std::vector<VARIANT> values;  // last argument first
  DISPPARAMS params{};

  ScriptArgs() = default;
  ScriptArgs(const ScriptArgs&) = delete;
  // A built list may be handed on: the values move, and their owner is the new list.
  ScriptArgs(ScriptArgs&& other) noexcept : values(std::move(other.values)) { other.values.clear(); }
  ScriptArgs& operator=(const ScriptArgs&) = delete;
  ~ScriptArgs() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  ScriptArgs& Text(const char16_t* text) { return Add([&](VARIANT* v) { VariantFromWideString(v, text); }); }
  ScriptArgs& Text(const std::string& text) { return Add([&](VARIANT* v) { VariantFromString(v, text.c_str()); }); }
  ScriptArgs& Number(LONG n) { return Add([&](VARIANT* v) { VariantFromLong(v, n); }); }
  ScriptArgs& Bool(bool b) { return Add([&](VARIANT* v) { VariantFromBool(v, b); }); }
  ScriptArgs& Object(IDispatch* object) { return Add([&](VARIANT* v) { VariantFromDispatch(v, object); }); }
  ScriptArgs& Value(const VARIANT& source) { return Add([&](VARIANT* v) { VariantCopy(v, &source); }); }
  DISPPARAMS* Bind() {
    params.rgvarg = values.data();
    params.cArgs = static_cast<UINT>(values.size());
    return &params;
  }

 private:
  template <typename Fill>
  ScriptArgs& Add(Fill fill) {
    VARIANT v;
    VariantInit(&v);
    fill(&v);
    values.insert(values.begin(), v);
    return *this;
  }
};

// The command of a tracking's [0, command] answer; a number as itself.
inline std::string TrackingAnswer(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return std::to_string(VariantToInteger(v));
  LONG i = 1;
  VARIANT e;
  VariantInit(&e);
  if (FAILED(SafeArrayGetElement(v.parray, &i, &e))) return "none";
  const std::string out = std::to_string(VariantToInteger(e));
  VariantClear(&e);
  return out;
}

}  // namespace vyr::ui::test
