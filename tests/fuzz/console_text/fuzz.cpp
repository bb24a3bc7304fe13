// Fuzz target: the text of a page's console line as it goes into the log. Beyond not crashing:
// the text is valid UTF-8 on one line (no control character, no Unicode line separator, no
// mark that reorders the line), its length is bounded whatever the page wrote, and text that
// had nothing to escape and fits comes out as it went in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html/console_text.h"
#include "platform/text.h"

using namespace platform::html;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool BreaksTheLine(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string out = ConsoleSafeText(input);
  // Valid UTF-8: reading it back and writing it again changes nothing.
  const std::u16string wide = platform::Utf8ToWide(out);
  Check(platform::WideToUtf8(wide) == out);
  for (char16_t c : wide) Check(!BreaksTheLine(c));
  // At most six bytes for each character kept ("\u2028"), plus the note of what was cut.
  Check(out.size() <= 6 * kConsoleLineCharacters + 64);
  const std::u16string read = platform::Utf8ToWide(input);
  bool plain = platform::WideToUtf8(read) == input && read.size() <= kConsoleLineCharacters;
  for (char16_t c : read) plain = plain && !BreaksTheLine(c);
  if (plain) Check(out == input);
  return 0;
}
