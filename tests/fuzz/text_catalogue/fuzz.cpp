// Feeds outside bytes to the reader of compiled text catalogues: whatever the file holds, the
// reader stays inside it, keeps nothing of a file it refuses, and never crashes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/runtime/texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> entries = {{"kept", "until read"}};
  const bool read = VYRReadTextCatalogue(std::string_view(reinterpret_cast<const char*>(data), size), &entries);
  if (!read && (entries.size() != 1 || entries.count("kept") != 1)) __builtin_trap();
  return 0;
}
