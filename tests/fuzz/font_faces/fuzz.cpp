// Any bytes as a style sheet's @font-face rules, and as a font a page brings: reading the rules
// and unpacking the font to a plain file must never crash or read out of bounds, and an unpacked
// font is always one the font library reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/html/layout/font_faces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const platform::html::layout::FontFaceRule& rule : platform::html::layout::ReadFontFaces(bytes)) {
    if (rule.family.empty() || rule.sources.empty()) std::abort();
  }
  std::string plain, why;
  if (platform::html::layout::PlainFontFile(bytes, &plain, &why)) {
    std::string again;
    if (!platform::html::layout::PlainFontFile(plain, &again, &why)) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  return 0;
}
