// Default backing of the engine clocks: the platform's tick counter and wall clock, which
// tests of the whole program replace there; engine tests may replace them here instead.
#include "engine/system/clock_source.h"

#include <atomic>

#include "platform/time.h"

namespace engine {
namespace {
std::atomic<ClockSource*> g_source{nullptr};
}

uint32_t TimeGetTime() {
  if (ClockSource* s = g_source.load(std::memory_order_acquire)) return s->TimeGetTime();
  return ::timeGetTime();
}

uint64_t SystemTimeAsFileTime() {
  if (ClockSource* s = g_source.load(std::memory_order_acquire)) return s->SystemTimeAsFileTime();
  return platform::CurrentClock().WallFileTime();
}

uint64_t MonotonicMicroseconds() {
  if (ClockSource* s = g_source.load(std::memory_order_acquire)) return s->MonotonicMicroseconds();
  return platform::CurrentClock().MonotonicUs();
}

void SetClockSourceForTesting(ClockSource* source) { g_source.store(source, std::memory_order_release); }

}  // namespace engine
