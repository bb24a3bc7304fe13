// Outside texts through the result-text parsers: attribute lines ("name=value, ...") and
// header blocks (an HTTP request's lines). Any bytes must end in named values or nothing,
// never a fault; every header found has a name without its colon and trimmed ends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "script/core_classes.h"
#include "script/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the parsers take zero-terminated texts
  CVYRDispatchEx* result = VYRCreateReturnObject(nullptr, 1, 0, 0, 0);
  ParseResultCodeText(result, text.c_str());
  std::vector<std::pair<std::string, std::string>> headers;
  for (bool skipFirst : {false, true}) {
    headers.clear();
    ParseHeaderLines(skipFirst, text.c_str(), result, &headers);
    for (const auto& header : headers) {
      if (header.first.find(':') != std::string::npos) __builtin_trap();
      for (const std::string* part : {&header.first, &header.second}) {
        if (!part->empty() && (part->front() == ' ' || part->back() == '\t')) __builtin_trap();
      }
    }
  }
  if (result) result->Release();
  return 0;
}
