// Square roots by integer Newton iteration and divisions that saturate instead of
// overflowing or trapping.
#include "engine/dsp/math_ops.h"

#include <limits>

#include "engine/dsp/fixed_point.h"

namespace engine {

// Finds the root one binary digit at a time, with v as the remainder and bit stepping through
// powers of four. For 10, bit 4 leaves v = 6 and root = 4, then bit 1 leaves v = 1 and root = 3.
int64_t SqrtFloor64(int64_t value) {
  if (value <= 0) return 0;
  uint64_t v = static_cast<uint64_t>(value);
  uint64_t root = 0;
  uint64_t bit = uint64_t{1} << 62;
  while (bit > v) bit >>= 2;
  while (bit != 0) {
    if (v >= root + bit) {
      v -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<int64_t>(root);
}

int32_t SqrtFloor(int32_t value) { return static_cast<int32_t>(SqrtFloor64(value)); }

int32_t SqrtRound(int32_t value) {
  if (value <= 0) return 0;
  // The test below avoids fractions: 12 gives 48 < 49 and stays at 3, while 13 gives 52 and rounds
  // up to 4.
  int64_t root = SqrtFloor64(value);
  // Round up when value >= (root + 0.5)^2, i.e. 4 * value >= (2 * root + 1)^2.
  if (4 * static_cast<int64_t>(value) >= (2 * root + 1) * (2 * root + 1)) ++root;
  return static_cast<int32_t>(root);
}

int32_t DivW32W16(int32_t num, int16_t den) {
  if (den == 0) return num < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  // The 64-bit quotient matters for INT32_MIN / -1, which is 2^31 and saturates to INT32_MAX.
  return SatW64ToW32(static_cast<int64_t>(num) / den);
}

int16_t DivW32W16ResW16(int32_t num, int16_t den) { return SatW64ToW16(DivW32W16(num, den)); }

uint32_t DivU32U16(uint32_t num, uint16_t den) {
  if (den == 0) return std::numeric_limits<uint32_t>::max();
  return num / den;
}

int32_t DivResultInQ31(int32_t num, int32_t den) {
  if (den == 0) return std::numeric_limits<int32_t>::max();
  // 1 / 2 gives 2^30. Equal operands give 2^31, one more than fits, and so return INT32_MAX.
  return SatW64ToW32((static_cast<int64_t>(num) * (int64_t{1} << 31)) / den);
}

}  // namespace engine
