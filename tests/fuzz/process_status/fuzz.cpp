// Fuzz target: the kernel's per-process status text as the memory figures read it. Any text
// ends in figures or a refusal, and the figures it gives keep their own order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/user/process_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The status file is read as text: the parser sees it up to its first zero byte.
  std::string text(reinterpret_cast<const char*>(data), size);
  PROCESS_MEMORY_COUNTERS counters;
  if (!platform::user::ParseProcessStatus(text.c_str(), &counters)) return 0;
  if (counters.cb != sizeof counters) __builtin_trap();
  if (counters.PeakWorkingSetSize < counters.WorkingSetSize) __builtin_trap();
  if (counters.PeakPagefileUsage < counters.PagefileUsage) __builtin_trap();
  return 0;
}
