// System backing of the engine clocks (steady and real-time clocks of the C++ library).
#include "engine/system/clock_source.h"

#include <atomic>
#include <chrono>

namespace engine {
namespace {
std::atomic<ClockSource*> g_source{nullptr};
}

uint32_t TimeGetTime() {
  if (ClockSource* s = g_source.load(std::memory_order_acquire)) return s->TimeGetTime();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms);
}

uint64_t SystemTimeAsFileTime() {
  if (ClockSource* s = g_source.load(std::memory_order_acquire)) return s->SystemTimeAsFileTime();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  return kFileTimeTo1970 + static_cast<uint64_t>(ns / 100);
}

void SetClockSourceForTesting(ClockSource* source) { g_source.store(source, std::memory_order_release); }

}  // namespace engine
