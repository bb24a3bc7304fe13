// Linear-congruential uniform generator and a Gaussian built from twelve of its draws.
#include "engine/dsp/random.h"

#include "engine/dsp/fixed_point.h"

namespace engine {

int16_t RandU(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
  return static_cast<int16_t>(*seed >> 16);
}

int16_t RandN(uint32_t* seed) {
  int32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += RandU(seed);
  // Twelve uniforms in Q15 have mean 6 and unit variance.
  sum -= 6 * 32768;
  return SatW32ToW16(sum >> 2);
}

size_t RandUArray(int16_t* vector, size_t length, uint32_t* seed) {
  for (size_t n = 0; n < length; ++n) vector[n] = RandU(seed);
  return length;
}

}  // namespace engine
