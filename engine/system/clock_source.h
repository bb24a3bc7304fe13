// The engine's two time sources: the millisecond tick counter (wrapping at 2^32) and the
// wall clock in 100-ns units since 1601-01-01 UTC. Tests replace them; engine code reads
// time only through these, never from the system directly.
#pragma once

#include <cstdint>

namespace engine {

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual uint32_t TimeGetTime() = 0;
  virtual uint64_t SystemTimeAsFileTime() = 0;
  // A monotonic clock in microseconds; a source that keeps only the tick gives its
  // milliseconds.
  virtual uint64_t MonotonicMicroseconds() { return uint64_t{TimeGetTime()} * 1000; }
};

// Millisecond tick since an arbitrary start, wrapping modulo 2^32.
uint32_t TimeGetTime();
// Wall clock, 100-ns units since 1601-01-01 UTC.
uint64_t SystemTimeAsFileTime();
// Monotonic microseconds since an arbitrary start: the sound devices' clock.
uint64_t MonotonicMicroseconds();

// Installs a replacement source (null restores the system one). Not owned.
void SetClockSourceForTesting(ClockSource* source);

// Distance from 1601-01-01 to 1970-01-01 in 100-ns units.
constexpr uint64_t kFileTimeTo1970 = 116444736000000000ULL;

}  // namespace engine
