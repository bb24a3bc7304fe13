// Processor-level copies of the LPC analysis primitives (lag window, inverse square root, the
// 16-bit normalised autocorrelation, the Levinson-Durbin recursions and the auto-scaled dot
// product), compiled once per level from analysis_level_copies_body.inc. Each gives its generic
// copy's outputs and status for every input; the order-10 recursion of a level runs the
// general recursion of the same level.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/lpc/analysis_steps.h"

namespace g729 {

#define G729_L sse2
#define G729_TARGET "sse2"
#define G729_AUTOSCALE_COPY 1
#include "g729/lpc/analysis_level_copies_body.inc"
#define G729_L sse3
#define G729_TARGET "sse3"
#include "g729/lpc/analysis_level_copies_body.inc"
#define G729_L ssse3
#define G729_TARGET "ssse3"
#define G729_AUTOSCALE_COPY 1
#include "g729/lpc/analysis_level_copies_body.inc"
#define G729_L sse41
#define G729_TARGET "sse4.1"
#include "g729/lpc/analysis_level_copies_body.inc"
#define G729_L avx
#define G729_TARGET "avx"
#include "g729/lpc/analysis_level_copies_body.inc"

}  // namespace g729
