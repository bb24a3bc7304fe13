// A process's resident memory as /proc tells it, and how far the memory tests let a process
// grow over where it started once what it held has gone: the allocator's bookkeeping and what
// is still on show. The checking build's allocator keeps a shadow of every block it ever handed
// out, so it is allowed more.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_CHECKING_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VYR_CHECKING_ALLOCATOR 1
#endif

namespace vyr::test {

#ifdef VYR_CHECKING_ALLOCATOR
constexpr int64_t kAllowedGrowthKiB = 128 * 1024;
#else
constexpr int64_t kAllowedGrowthKiB = 48 * 1024;
#endif

// Resident memory in KiB, -1 when unreadable.
inline int64_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace vyr::test
