// File lists that other programs drop on our windows: any bytes must give local Windows paths
// within the dropped-list bounds, or be refused with nothing kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/user/desktop_drop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that any over-read is caught.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> paths = {"left over"};
  if (!platform::user::ParseFileUriList(text, &paths)) {
    if (!paths.empty()) __builtin_trap();
    return 0;
  }
  size_t bytes = 1;
  for (const std::string& p : paths) {
    if (p.empty() || p.size() > platform::user::kDroppedNameMax || p.find('\0') != std::string::npos) __builtin_trap();
    bytes += p.size() + 1;
  }
  if (paths.empty() || bytes > platform::user::kDroppedListMax) __builtin_trap();
  return 0;
}
