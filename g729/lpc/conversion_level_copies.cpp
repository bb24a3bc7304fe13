// Processor-level copies of the LSP -> LPC, LSP -> LSF and LSF -> LSP conversions and of the
// speech, erased-frame and SID LSF decoders, compiled once per level from
// conversion_level_copies_body.inc. Each gives its generic copy's outputs, memory and status.
#include <cstdint>

#include "g729/core/level_copies.h"
#include "g729/lpc/conversion_steps.h"
#include "g729/lpc/lsf_steps.h"

namespace g729 {

#define G729_L sse2
#define G729_TARGET "sse2"
#include "g729/lpc/conversion_level_copies_body.inc"
#define G729_L sse3
#define G729_TARGET "sse3"
#include "g729/lpc/conversion_level_copies_body.inc"
#define G729_L ssse3
#define G729_TARGET "ssse3"
#include "g729/lpc/conversion_level_copies_body.inc"
#define G729_L sse41
#define G729_TARGET "sse4.1"
#include "g729/lpc/conversion_level_copies_body.inc"
#define G729_L avx
#define G729_TARGET "avx"
#include "g729/lpc/conversion_level_copies_body.inc"

}  // namespace g729
