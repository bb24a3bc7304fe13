// Processor-level copies of the vector kernels on 32-bit integer, float, double and complex
// elements: magnitudes, extremes, exact complex dot products and sums, and the float and double
// sums with their single-precision block kernels. No primitive calls them; each level has its own
// copy, compiled once per level from wide_kernels_body.inc, and every copy gives the same result.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if !(defined(__x86_64__) || defined(__i386__))
#error "the wide vector kernels are written for x86 processors"
#endif
#include <immintrin.h>

namespace g729 {

#define G729_LEVEL_BODY "g729/vector/wide_kernels_body.inc"
#include "g729/core/each_level.inc"

}  // namespace g729
