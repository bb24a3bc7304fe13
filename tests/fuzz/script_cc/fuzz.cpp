// Arbitrary text through the conditional-compilation preprocessor: it must finish with either
// plain text or an error, never a fault, and never produce output after an error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html/conditional_compilation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::html::ConditionalCompiler cc;
  std::string out, error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool ok = cc.Process(text, &out, &error);
  if (!ok && !out.empty()) __builtin_trap();
  // A second run over the same compiler state must behave as well.
  cc.Process(text, &out, &error);
  return 0;
}
