// TickTime: the engine's monotonic 64-bit millisecond clock, built from the 32-bit tick
// by counting wrap-arounds. A reading that steps back without looking like a wrap is
// taken as it is (never adds 2^32).
#pragma once

#include <cstdint>

namespace engine {

class TickTime {
 public:
  static int64_t Now();
  // Starts wrap counting afresh (tests that install a new clock source).
  static void ResetForTesting();
};

}  // namespace engine
