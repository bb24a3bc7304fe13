// The pulse-search steps that no search of the codec calls, in two identical copies (the two top
// processor levels), compiled from track_search_body.inc: the best addition of one track's eight
// candidates to one, two or three chosen pulses, and the best pair of two tracks at a stride of
// 4 or 5. Every candidate is compared with the running best by cross-multiplication, first of
// equals kept.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

namespace g729 {

#define G729_L sse41
#define G729_TARGET "sse4.1"
#include "g729/pitch/track_search_body.inc"
#define G729_L avx
#define G729_TARGET "avx"
#include "g729/pitch/track_search_body.inc"

}  // namespace g729
