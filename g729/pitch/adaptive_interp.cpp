// Fractional-lag interpolation of the past excitation at a sixth of a sample: the 20-tap window
// around the lag meets the phase's taps in one pass of multiply-adds per output sample. Outputs
// are written in order over the subframe, so a lag shorter than the subframe reads the outputs
// already made, as the periodic extension of the excitation requires.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Chooses between the two bodies of the kernels below. Without this macro the same entry points
// are built as scalar loops that sum the same twenty products modulo 2^32, so a change to the
// rounding, the phase or the taps has to be made in both branches.
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {

// The 1/6-sample filter: the even taps are the 1/3-sample filter, the odd ones lie between them.
struct SixthFilter {
    // Entry k weighs a sample k/6 of a sample away from the output position. A kernel indexes up
    // to 6 - c + 6 * 9, which is 60 when c is 0, hence 61 entries rather than 60.
    int16_t f[61];
    SixthFilter() {
        // Weights in Q15, since the kernels shift the sum right by 15: the first, 28346, is about
        // 0.865 at a distance of 1/6. Entry k stands for the distance (2k + 1)/6.
        static constexpr int16_t kOdd[30] = {28346, 20449, 8693, -1352, -5865, -4673, -672, 2536, 2991, 1170,
                                             -1001, -1868, -1147, 218,  1060,  904,   135,  -514, -602, -231,
                                             191,   340,   198,  -36,   -163,  -132,  -19,  73,   89,   38};
        // This loop runs to 30 inclusive and fills indices 0 to 60, so kInter3l must supply 31
        // entries.
        for (int k = 0; k <= 30; ++k) f[2 * k] = kInter3l[k];  // the last one is 0
        for (int k = 0; k < 30; ++k) f[2 * k + 1] = kOdd[k];
    }
};

// Built on the first call, and only once even if several threads arrive together. The kernels take
// the pointer before their sample loop, so the check for an initialised static is not repeated per
// output.
const SixthFilter& Filter() {
    static const SixthFilter filter;
    return filter;
}

// The phase in sixths (0..5) and the window's base: a negative phase moves one sample back.
int16_t* Phase(int16_t* exc, int16_t T0, int16_t frac, int16_t flag, int32_t* c) {
    *c = flag != 0 ? -2 * frac : -frac;
    int16_t* x0 = exc - T0;
    // A single correction is enough only while c is at least -6. Example with flag set, T0 = 40
    // and frac = 1: c starts at -2 and becomes 4, and x0 becomes exc - 41, so the position is -41
    // + 4/6 = -40 1/3, a lag of 40 1/3.
    if (*c < 0) {
        *c += 6;
        // The step back also lengthens the history needed: the first output then reads from
        // exc[-T0 - 10] instead of exc[-T0 - 9].
        --x0;
    }
    // Output j uses x0[j - 9] to x0[j + 10]. With no step back the newest of these is exc[j + 10 -
    // T0], so T0 must be at least 11 for the window to hold only samples finished before output j.
    return x0;
}

}  // namespace

#ifdef G729_HAVE_SIMD

// The left arm is stored reversed so that taps and samples run in the same direction and can be
// multiplied pairwise. Loads of 8, 8 and 4 samples cover exactly the 20-sample window, with no
// read past it. Each output is stored before the next window is loaded; computing several outputs
// at once would break lags shorter than the subframe. The two shuffles fold the four partial sums
// into one. Adding 16384 rounds to nearest: a sum of 49152, or 1.5, gives 65536 >> 15 = 2. The
// result wraps to 16 bits instead of saturating, and at least one output is written even for n =
// 0.
#define G729_INTERP_LEVEL(L, TARGET)                                                                               \
    __attribute__((target(TARGET))) void kernAdaptiveVectorInterp_16s_##L(int16_t* exc, int16_t T0, int16_t frac, \
                                                                          int16_t flag, int32_t n) {                \
        const int16_t* f = Filter().f;                                                                              \
        int32_t c;                                                                                                  \
        const int16_t* x0 = Phase(exc, T0, frac, flag, &c);                                                         \
        /* Taps in window order: window sample m is x0[j - 9 + m]. */                                               \
        alignas(16) int16_t taps[24] = {};                                                                          \
        for (int i = 0; i < 10; ++i) {                                                                              \
            taps[9 - i] = f[c + 6 * i];                                                                             \
            taps[10 + i] = f[6 - c + 6 * i];                                                                        \
        }                                                                                                           \
        const __m128i t0 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps));                                  \
        const __m128i t1 = _mm_load_si128(reinterpret_cast<const __m128i*>(taps + 8));                              \
        const __m128i t2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(taps + 16));                            \
        int32_t j = 0;                                                                                              \
        do {                                                                                                        \
            const int16_t* w = x0 + j - 9;                                                                          \
            __m128i acc = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), t0);                 \
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)), t1)); \
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + 16)), t2)); \
            acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));                                                 \
            acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));                                                 \
            exc[j] = Wrap16(int32_t(uint32_t(_mm_cvtsi128_si32(acc)) + 16384u) >> 15);                              \
        } while (++j < n);                                                                                          \
    }

// The three copies share one body, whose intrinsics need no more than SSE2; the target string only
// changes which instructions the compiler may use. A caller must therefore pick a level that the
// processor supports.
G729_INTERP_LEVEL(ssse3, "ssse3")
G729_INTERP_LEVEL(sse41, "sse4.1")
G729_INTERP_LEVEL(avx, "avx")
#undef G729_INTERP_LEVEL

#else

#define G729_INTERP_LEVEL(L)                                                                                       \
    void kernAdaptiveVectorInterp_16s_##L(int16_t* exc, int16_t T0, int16_t frac, int16_t flag, int32_t n) {      \
        const int16_t* f = Filter().f;                                                                              \
        int32_t c;                                                                                                  \
        const int16_t* x0 = Phase(exc, T0, frac, flag, &c);                                                         \
        int32_t j = 0;                                                                                              \
        do {                                                                                                        \
            uint32_t s = 0;                                                                                         \
            for (int i = 0; i < 10; ++i)                                                                            \
                s += uint32_t(int32_t(x0[j - i]) * f[c + 6 * i]) +                                                  \
                     uint32_t(int32_t(x0[j + 1 + i]) * f[6 - c + 6 * i]);                                          \
            exc[j] = Wrap16(int32_t(s + 16384u) >> 15);                                                             \
        } while (++j < n);                                                                                          \
    }
G729_INTERP_LEVEL(ssse3)
G729_INTERP_LEVEL(sse41)
G729_INTERP_LEVEL(avx)
#undef G729_INTERP_LEVEL

#endif

}  // namespace g729
