// Processor-level copies of the pitch primitives: the interpolated adaptive vector eight samples
// at a time, the closed-loop pitch search on the level's kernels, the open-loop search with
// its decimated correlations eight products at a time, the target update, the harmonic filter
// eight samples at a time and the pitch gain on the level's filter and kernels, compiled
// once per level (the bodies are in level_copies_body.inc). Each copy gives its generic
// copy's result bit for bit, statuses included.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/multirate/level_copies.h"
#include "g729/tables/tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {

// One output of the adaptive vector in the saturating order of the generic copy.
int16_t SaturatingTap(const int16_t* exc, int x, const int32_t* c1, const int32_t* c2) {
    int64_t a = 0;
    for (int i = 0; i < 10; ++i) {
        a = Sat32(a + 2 * int64_t(exc[x - i]) * c1[i]);
        a = Sat32(a + 2 * int64_t(exc[x + 1 + i]) * c2[i]);
    }
    return Sat16((a + 32768) >> 16);
}

}  // namespace

#ifdef G729_HAVE_SIMD

#define G729_L sse2
#define G729_TARGET "sse2"
#include "g729/pitch/level_copies_body.inc"
#define G729_L sse3
#define G729_TARGET "sse3"
#include "g729/pitch/level_copies_body.inc"
#define G729_L ssse3
#define G729_TARGET "ssse3"
#include "g729/pitch/level_copies_body.inc"
#define G729_L sse41
#define G729_TARGET "sse4.1"
#include "g729/pitch/level_copies_body.inc"
#define G729_L avx
#define G729_TARGET "avx"
#include "g729/pitch/level_copies_body.inc"

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_PITCH_GENERIC(L)                                                                                     \
    SpStatus spDecodeAdaptiveVector_G729_16s_I_##L(const int16_t* lf, int16_t* exc) {                             \
        return spDecodeAdaptiveVector_G729_16s_I_ref(lf, exc);                                                    \
    }                                                                                                             \
    SpStatus spAdaptiveCodebookSearch_G729A_16s_##L(int16_t lag, const int16_t* t, const int16_t* h,              \
                                                    int16_t* exc, int16_t* lf, int16_t* v, int16_t sub) {         \
        return spAdaptiveCodebookSearch_G729A_16s_ref(lag, t, h, exc, lf, v, sub);                                \
    }                                                                                                             \
    SpStatus spOpenLoopPitchSearch_G729A_16s_##L(const int16_t* x, int16_t* lag) {                                \
        return spOpenLoopPitchSearch_G729A_16s_ref(x, lag);                                                       \
    }                                                                                                             \
    SpStatus spAdaptiveCodebookContribution_G729_16s_##L(int32_t g, const int16_t* y, const int16_t* x,           \
                                                         int16_t* d) {                                            \
        return spAdaptiveCodebookContribution_G729_16s_ref(g, y, x, d);                                           \
    }                                                                                                             \
    SpStatus spHarmonicFilter_16s_I_##L(int16_t g, int32_t lag, int16_t* x, int32_t n) {                          \
        return spHarmonicFilter_16s_I_ref(g, lag, x, n);                                                          \
    }                                                                                                             \
    SpStatus spAdaptiveCodebookGain_G729A_16s_##L(const int16_t* t, const int16_t* a, const int16_t* v,           \
                                                  int16_t* f, int16_t* g) {                                       \
        return spAdaptiveCodebookGain_G729A_16s_ref(t, a, v, f, g);                                               \
    }                                                                                                             \
    SpStatus spAdaptiveCodebookGain_G729_16s_##L(const int16_t* t, const int16_t* h, const int16_t* v,            \
                                                 int16_t* f, int16_t* g) {                                        \
        return spAdaptiveCodebookGain_G729_16s_ref(t, h, v, f, g);                                                \
    }
G729_PITCH_GENERIC(sse2)
G729_PITCH_GENERIC(sse3)
G729_PITCH_GENERIC(ssse3)
G729_PITCH_GENERIC(sse41)
G729_PITCH_GENERIC(avx)
#undef G729_PITCH_GENERIC

#endif

}  // namespace g729
