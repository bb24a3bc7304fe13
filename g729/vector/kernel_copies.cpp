// Processor-level copies of the energy, dot-product, sum, interpolation, comfort-noise and
// power-of-two kernels and of the families they serve, compiled once per level from
// kernel_copies_body.inc. Each copy gives its generic copy's result for every input its callers
// can pass; the sums wrap or stay exact exactly where the generic ones do.
#include <cmath>
#include <cstring>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {

// The noise generator's jumps: seed' = (mul seed + add) mod 2^16 steps it k + 1 times for rows
// 0..10 (every lane), and 12, 24, 36 and 48 times in the four lanes of row 11.
struct NoiseJumps {
    int16_t mul[12][4], add[12][4];
};
constexpr NoiseJumps MakeNoiseJumps() {
    NoiseJumps t{};
    uint32_t m = 1, a = 0;
    uint32_t mulAt[49] = {1}, addAt[49] = {0};
    for (int k = 1; k <= 48; ++k) {
        m = (m * 31821u) & 0xFFFFu;
        a = (a * 31821u + 13849u) & 0xFFFFu;
        mulAt[k] = m;
        addAt[k] = a;
    }
    auto s16 = [](uint32_t v) { return int16_t(v >= 32768 ? int32_t(v) - 65536 : int32_t(v)); };
    for (int k = 0; k < 11; ++k)
        for (int j = 0; j < 4; ++j) {
            t.mul[k][j] = s16(mulAt[k + 1]);
            t.add[k][j] = s16(addAt[k + 1]);
        }
    for (int j = 0; j < 4; ++j) {
        t.mul[11][j] = s16(mulAt[12 * (j + 1)]);
        t.add[11][j] = s16(addAt[12 * (j + 1)]);
    }
    return t;
}
constexpr NoiseJumps kNoiseJumps = MakeNoiseJumps();

// The power of two's table as interpolation steps: tabpow[i] 2^16 and 2 (tabpow[i] - tabpow[i + 1]).
struct Pow2Steps {
    int32_t base[32], slope[32];
};
Pow2Steps MakePow2Steps() {
    Pow2Steps t{};
    for (int i = 0; i < 32; ++i) {
        t.base[i] = int32_t(uint32_t(uint16_t(kTabPow[i])) << 16);
        t.slope[i] = 2 * Wrap16(int32_t(kTabPow[i]) - kTabPow[i + 1]);
    }
    return t;
}

}  // namespace

const int16_t (*const RandomNoiseJumpMul)[4] = kNoiseJumps.mul;
const int16_t (*const RandomNoiseJumpAdd)[4] = kNoiseJumps.add;

#define G729_LEVEL_BODY "g729/vector/kernel_copies_body.inc"
#include "g729/core/each_level.inc"

}  // namespace g729
