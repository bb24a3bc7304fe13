// Conditional compilation of page scripts: `@cc_on`, `@set @name = value`, `@if`/`@elif`/
// `@else`/`@end`, `/*@ ... @*/` and `//@` sections and `@name` references are turned into plain
// script before the engine sees the text. Never executes anything; malformed directives give an
// error text, never a fault, whatever bytes come in.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform::html {

// A conditional-compilation variable: a number or a boolean (NaN for names never set).
struct CcValue {
  bool isBoolean = false;
  double number = 0;
  static CcValue Bool(bool b) { return CcValue{true, b ? 1.0 : 0.0}; }
  static CcValue Number(double n) { return CcValue{false, n}; }
  bool Truthy() const;
  std::string ToScriptText() const;  // "true", "42", "(-1)", "NaN"
};

class ConditionalCompiler {
 public:
  ConditionalCompiler();
  // Turns `source` (UTF-8) into plain script in `out`. The variables and the on/off state
  // persist between calls, as they do between the scripts of one page. False with `error`
  // for an unbalanced `@if`/`@end`, a bad `@set` or a bad condition; `out` is then empty.
  bool Process(std::string_view source, std::string* out, std::string* error);
  bool enabled() const { return enabled_; }
  void Set(const std::string& name, CcValue value) { variables_[name] = value; }
  // NaN-valued when the name was never set.
  CcValue Get(const std::string& name) const;

 private:
  bool enabled_ = false;
  std::map<std::string, CcValue> variables_;
};

}  // namespace platform::html
