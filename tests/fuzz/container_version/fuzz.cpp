// Fuzz target: the version text a container executable carries in its resources, as the
// container-information method reads it. Any text gives at most the nine known integers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "services/container_level.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    VYRSetLogSink([](const char*) {});
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<int32_t> values{1, 2, 3};
  vyr::services::VYRCCParseContainerVersion(text, &values);
  if (values.size() > 9) __builtin_trap();
  return 0;
}
