// Fuzz target: the request headers a navigation names (script's text), as the transfer is given
// them. Beyond not crashing: what comes out is only whole "Name: value" lines ending in CRLF,
// each name a token the page may set and each value free of line breaks and NULs, so no text
// a script passes can end the request head early or add a header the transfer owns; and the
// lines read again come out the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html/document/http_exchange.h"
#include "platform/html/document/protocol.h"

using namespace platform::html;

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string lines = NavigationHeaderLines(text);
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find("\r\n", at);
    Check(end != std::string::npos);
    const std::string line = lines.substr(at, end - at);
    const size_t colon = line.find(": ");
    Check(colon != std::string::npos);
    const std::string name = line.substr(0, colon);
    Check(IsHeaderToken(name) && !IsForbiddenRequestHeader(name));
    Check(IsSafeHeaderValue(line.substr(colon + 2)));
    at = end + 2;
  }
  Check(NavigationHeaderLines(lines) == lines);
  return 0;
}
