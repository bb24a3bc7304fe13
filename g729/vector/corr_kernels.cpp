// Correlation kernels behind the level copies of the wrapping dot product, the lag maximum, the
// normalised autocorrelation and the normalised cross-correlation, and those level copies themselves.
// Every sum is taken modulo 2^32 (pairwise multiply-adds wrap exactly as a scalar sum does),
// so the order of the additions never changes a result.
#include <cstring>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The macro selects between two sets of definitions under the same names: the intrinsic kernels
// and level copies, or plain loops with copies that forward to the generic functions. A signature
// changed in one branch has to change in the other.
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {

// 2c limited to the 32-bit range.
inline int32_t DoubledSaturated(int32_t c) {
    // From 2^30 upwards the doubled value would reach 2^31, one more than INT32_MAX.
    if (c >= 0x40000000) return INT32_MAX;
    // The comparison is strict because -2^30 doubles to exactly -2^31, which still fits; only
    // values below it need the limit.
    if (c < -0x40000000) return INT32_MIN;
    return c * 2;
}

// C++ leaves a shift by 32 or more undefined for a 32-bit operand, and processors may reduce the
// count modulo 32. Returning 0 gives what shifting the bits out one at a time would leave.
inline uint32_t ShiftedLeftWrapped(uint32_t c, uint32_t shift) { return shift >= 32 ? 0u : c << shift; }

// The first index of the largest sum(x[i] y[i - k]), i < n, over k < count, and that sum doubled and
// saturated; dot forms one sum modulo 2^32.
template <typename Dot>
__attribute__((always_inline)) inline int32_t LagMaxOf(Dot dot, const int16_t* x, int32_t n, const int16_t* y,
                                                       int32_t count, int32_t* pMax) {
    // With count at or below zero the loop does not run, and these starting values yield index 0
    // and a maximum of INT32_MIN. A sum of exactly INT32_MIN gives the same maximum, so it need
    // not replace the start.
    int32_t best = INT32_MIN, index = 0;
    for (int32_t k = 0; k < count; ++k) {
        // Each step moves the second window back one sample, so count - 1 samples before y must be
        // readable. The modulo 2^32 sum is reinterpreted as signed before it is compared, so a sum
        // that passed 2^31 counts as negative.
        const int32_t c = int32_t(dot(x, y - k, n));
        // The strict comparison keeps the smallest k on a tie. Sums of 5, 9 and 9 return index 1
        // and store 18.
        if (c > best) {
            best = c;
            index = k;
        }
    }
    *pMax = DoubledSaturated(best);
    // The index counts from y, not from lag zero. The lag maximum copies pass y = x - lagMin and
    // add lagMin afterwards: with lagMin = 20, a best k of 3 means lag 23, whose window started at
    // x - 23.
    return index;
}

// The shift of the normalised cross-correlation from the largest magnitude: 18 when it is 0 or at
// least 2^30 (2^31 included), else 18 less its normalisation count, at least 2.
inline int NormMShift(uint32_t m) {
    // Zero has no leading bit to normalise, and 2^31 would turn negative in the cast to int32_t,
    // so neither value is passed to Norm32. Both take a count of 0 and therefore the shift 18.
    int s = m == 0 ? 0 : (m >= 0x80000000u ? 0 : Norm32(int32_t(m)));
    // The shift brings the largest magnitude into 4096..8192 once it is at least 2^14: 100000 has
    // a count of 14, so it is shifted by 4 to 6250. Below 2^14 the cap of 16 holds the shift at 2,
    // so a small maximum such as 1000 becomes 250 instead of being scaled up.
    return 18 - (s > 16 ? 16 : s);
}

}  // namespace

#ifdef G729_HAVE_SIMD

// Dot32 adds four 32-bit partial sums per block of 8 samples, takes one block of 4 if it fits,
// folds the lanes into the lowest one and finishes in scalar code; n = 15 splits into 8 + 4 + 3.
// Loads stay inside the n samples and need no alignment, which the shifted lag pointers rely on.
// CrossCorrNormM correlates h with the tail of x from i, so the sum for i has len - i products.
// The shift depends on the largest of all len sums, so buf must hold len values and d is written
// in a second pass.
#define G729_CORR_BODY(L, TARGET, MAXABS)                                                                                   \
    namespace {                                                                                                     \
    /* Sum of a[j]*b[j], j < n, modulo 2^32. */                                                                     \
    __attribute__((target(TARGET))) inline uint32_t Dot32_##L(const int16_t* a, const int16_t* b, int32_t n) {    \
        __m128i acc = _mm_setzero_si128();                                                                          \
        int32_t j = 0;                                                                                              \
        for (; j + 8 <= n; j += 8)                                                                                  \
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j)),       \
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j))));     \
        if (j + 4 <= n) {                                                                                           \
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + j)),       \
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + j))));     \
            j += 4;                                                                                                 \
        }                                                                                                           \
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));                                                     \
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));                                                     \
        uint32_t s = uint32_t(_mm_cvtsi128_si32(acc));                                                              \
        for (; j < n; ++j) s += uint32_t(int32_t(a[j]) * b[j]);                                                     \
        return s;                                                                                                   \
    }                                                                                                               \
    /* v_i = 2 S_i into buf, then d from the largest magnitude of this level's spMaxAbs_32s, which */           \
    /* counts |-2^31| as the largest. Equal output kept: a form that took |v| in 32 bits with wrap-around, */     \
    /* or shifted the values by the largest magnitude of the others, would give a doubled correlation */         \
    /* of -2^31 another target than the generic copy does, and every level's search must see one target. */    \
    __attribute__((target(TARGET))) inline void CrossCorrNormM_##L(const int16_t* h, const int16_t* x, int16_t* d,  \
                                                                   int32_t len, int32_t* buf) {                     \
        for (int32_t i = 0; i < len; ++i) buf[i] = int32_t(Dot32_##L(h, x + i, len - i) * 2u);                     \
        int32_t largest;                                                                                            \
        MAXABS(buf, len, &largest);                                                                                 \
        const uint32_t m = uint32_t(largest);                                                                       \
        const __m128i count = _mm_cvtsi32_si128(NormMShift(m));                                                     \
        int32_t i = 0;                                                                                              \
        for (; i + 8 <= len; i += 8) {                                                                              \
            /* The shift is at least 2: every value fits 30 bits and the pack cannot saturate. */                   \
            const __m128i lo = _mm_sra_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i)), count);    \
            const __m128i hi = _mm_sra_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i + 4)), count); \
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packs_epi32(lo, hi));                           \
        }                                                                                                           \
        for (; i < len; ++i) d[i] = Wrap16(buf[i] >> NormMShift(m));                                                \
    }                                                                                                               \
    }

// The intrinsics in the body are all SSE2 ones, so a level changes the instructions the compiler
// may choose, not the arithmetic. The avx body stays 128 bits wide and takes its largest magnitude
// from the sse41 function. These lines have to precede the kernels and lag steps below, which call
// Dot32 and CrossCorrNormM by level name.
G729_CORR_BODY(sse2, "sse2", spMaxAbs_32s_sse2)
G729_CORR_BODY(sse3, "sse3", spMaxAbs_32s_sse3)
G729_CORR_BODY(ssse3, "ssse3", spMaxAbs_32s_ssse3)
G729_CORR_BODY(sse41, "sse4.1", spMaxAbs_32s_sse41)
G729_CORR_BODY(avx, "avx", spMaxAbs_32s_sse41)
#undef G729_CORR_BODY

__attribute__((target("ssse3"))) int32_t kernCrossCorrLagMax_16s32s_ssse3(const int16_t* x, int32_t n,
                                                                          const int16_t* y, int32_t count,
                                                                          int32_t* pMax) {
    // The x window stays fixed while y slides backwards, so the caller must provide n samples at x
    // and the count - 1 samples before y as well as the n from y on.
    return LagMaxOf(Dot32_ssse3, x, n, y, count, pMax);
}

// Here n is the number of products at lag 1, one less than the number of samples, so x holds n + 1
// samples. For 240 samples the caller passes n = 239: k = 0 sums 239 products ending with x[238] *
// x[239], and k = 9 sums 230 products for lag 10.
__attribute__((target("ssse3"))) void kernAutoCorrLags_16s32s_ssse3(const int16_t* x, int32_t n, int32_t* pDst,
                                                                    int32_t count, uint32_t shift) {
    // Once k reaches n the two windows no longer overlap. Such lags store 0 without reading x, so
    // count may exceed the number of lags the input has.
    for (int32_t k = 0; k < count; ++k)
        pDst[k] = int32_t(ShiftedLeftWrapped(n - k > 0 ? Dot32_ssse3(x, x + k + 1, n - k) : 0u, shift));
}

// The two top levels' kernels: the normalised target in one pass, and the autocorrelation lags
// of an aligned input (lags k + 1 for k < count, two at a time, shifted left by `shift` modulo
// 2^32, 0 for a shift of 32 or more).
#define G729_CROSSCORR_KERNELS(L, TARGET)                                                                           \
    __attribute__((target(TARGET))) void kernCrossCorrNormMBuffered_16s_##L(const int16_t* h, const int16_t* x,    \
                                                                            int16_t* d, int32_t len,               \
                                                                            int32_t* scratch) {                    \
        CrossCorrNormM_##L(h, x, d, len, scratch);                                                                  \
    }                                                                                                               \
    __attribute__((target(TARGET))) void kernAutoCorrLags_16s32s_##L(const int16_t* x, int32_t n, int32_t* pDst,   \
                                                                     int32_t count, uint32_t shift) {              \
        int32_t k = 0;                                                                                              \
        for (; k + 2 <= count; k += 2) {                                                                            \
            pDst[k] = int32_t(ShiftedLeftWrapped(n - k > 0 ? Dot32_##L(x, x + k + 1, n - k) : 0u, shift));          \
            pDst[k + 1] = int32_t(ShiftedLeftWrapped(n - k - 1 > 0 ? Dot32_##L(x, x + k + 2, n - k - 1) : 0u, shift)); \
        }                                                                                                           \
        if (k < count) pDst[k] = int32_t(ShiftedLeftWrapped(n - k > 0 ? Dot32_##L(x, x + k + 1, n - k) : 0u, shift)); \
    }
// The cross-correlation wrapper adds no length check, so scratch must have room for len 32-bit
// values. The lag loop handles pairs and then a last single lag: count = 5 runs k = 0 and 1, 2 and
// 3, then 4. Each lag tests its own overlap, because the second of a pair can run out of samples
// when the first still has one product. The stored values equal those of the ssse3 kernel.
G729_CROSSCORR_KERNELS(sse41, "sse4.1")
G729_CROSSCORR_KERNELS(avx, "avx")
#undef G729_CROSSCORR_KERNELS

// The narrow form keeps its 60 correlations in a buffer of its own.
#define G729_CROSSCORR_NARROW(L, TARGET)                                                                            \
    __attribute__((target(TARGET))) void kernCrossCorrNormMBufferedMMX_16s_##L(const int16_t* h, const int16_t* x, \
                                                                               int16_t* d, int32_t len) {          \
        int32_t buf[60];                                                                                            \
        CrossCorrNormM_##L(h, x, d, len, buf);                                                                      \
    }
G729_CROSSCORR_NARROW(sse2, "sse2")
G729_CROSSCORR_NARROW(sse3, "sse3")
G729_CROSSCORR_NARROW(ssse3, "ssse3")
#undef G729_CROSSCORR_NARROW

// The level copies. Lags and sums as the generic copies define them; an argument combination
// the copies do not handle goes to the generic copy, which makes the checks.
#define G729_CORR_COPIES(L, TARGET, LAGS, LAGMAX, NORMM)                                                            \
    __attribute__((target(TARGET))) SpStatus spAutoCorr_NormE_16s32s_##L(const int16_t* x, int32_t len,            \
                                                                          int32_t* r, int32_t lenDst,                \
                                                                          int32_t* norm) {                           \
        if (!x || !r || !norm || len < 1 || lenDst < 1) return spAutoCorr_NormE_16s32s_ref(x, len, r, lenDst, norm); \
        int64_t e64;                                                                                                \
        kernDotProd_16s64s_##L(x, x, len, &e64);                                                                    \
        const int32_t E = Sat32(e64);                                                                               \
        if (E > 0x3FFFFFFF) return kStsOverflow;                                                                    \
        const int32_t r0 = 2 * E + 1;                                                                               \
        const int n = Norm32(r0);                                                                                   \
        r[0] = ShlW(r0, n);                                                                                         \
        *norm = n;                                                                                                  \
        /* Every lag sum is at most the energy in magnitude, so the shift by n + 1 cannot overflow. */              \
        LAGS(x, len, r + 1, lenDst - 1, uint32_t(n + 1));                                                           \
        return kStsNoErr;                                                                                           \
    }                                                                                                               \
    __attribute__((target(TARGET))) SpStatus spAutoCorrLagMax_16s32s_##L(const int16_t* x, int32_t len,            \
                                                                          int32_t lagMin, int32_t lagMax,            \
                                                                          int32_t* pMax, int32_t* pLag) {            \
        if (!x || !pMax || !pLag || len <= 0) return spAutoCorrLagMax_16s32s_ref(x, len, lagMin, lagMax, pMax, pLag); \
        if (lagMin > lagMax) {                                                                                      \
            *pMax = INT32_MIN;                                                                                      \
            *pLag = 0;                                                                                              \
            return kStsNoErr;                                                                                       \
        }                                                                                                           \
        *pLag = lagMin + LAGMAX(x, len, x - lagMin, lagMax - lagMin + 1, pMax);                                     \
        return kStsNoErr;                                                                                           \
    }                                                                                                               \
    __attribute__((target(TARGET))) SpStatus spCrossCorr_NormM_16s_##L(const int16_t* h, const int16_t* x,         \
                                                                        int32_t len, int16_t* d) {                   \
        if (!h || !x || !d || len < 1) return spCrossCorr_NormM_16s_ref(h, x, len, d);                              \
        NORMM                                                                                                       \
        return spCrossCorr_NormM_16s_ref(h, x, len, d);                                                             \
    }

namespace {
// The general forms of the lag steps, for the levels without kernels of their own.
#define G729_GENERAL_LAG_STEPS(L, TARGET)                                                                           \
    __attribute__((target(TARGET))) inline void AutoCorrLags_##L(const int16_t* x, int32_t len, int32_t* dst,      \
                                                                 int32_t count, uint32_t shift) {                   \
        for (int32_t k = 0; k < count; ++k)                                                                         \
            dst[k] = int32_t(ShiftedLeftWrapped(k + 1 < len ? Dot32_##L(x, x + k + 1, len - k - 1) : 0u, shift));   \
    }                                                                                                               \
    __attribute__((target(TARGET))) inline int32_t LagMax_##L(const int16_t* x, int32_t len, const int16_t* y,     \
                                                              int32_t count, int32_t* pMax) {                       \
        return LagMaxOf(Dot32_##L, x, len, y, count, pMax);                                                         \
    }
// These take the sample count len where the kernels take n = len - 1; the test k + 1 < len and the
// length len - k - 1 are the same conditions in those terms. Mixing up the two conventions would
// drop a product or read one sample past the input. The sse2 and sse3 copies call the lag form
// directly, and the other levels use it for inputs too long for their aligned copy. The lag
// maximum form serves sse2, sse3, sse41 and avx directly, and ssse3 above 256 samples.
G729_GENERAL_LAG_STEPS(sse2, "sse2")
G729_GENERAL_LAG_STEPS(sse3, "sse3")
G729_GENERAL_LAG_STEPS(ssse3, "ssse3")
G729_GENERAL_LAG_STEPS(sse41, "sse4.1")
G729_GENERAL_LAG_STEPS(avx, "avx")
#undef G729_GENERAL_LAG_STEPS

// The SSSE3 steps run the kernels on an aligned copy of the input while it fits the copy
// (384 samples for the lags, 256 for the lag maximum).
__attribute__((target("ssse3"))) void AutoCorrLagsKernel_ssse3(const int16_t* x, int32_t len, int32_t* dst,
                                                               int32_t count, uint32_t shift) {
    // This test guards the fixed array below: a longer input would overrun it. The general form
    // gives the same values, so the cutoff affects speed and not results. It must move together
    // with the array size.
    if (len > 384) return AutoCorrLags_ssse3(x, len, dst, count, shift);
    alignas(16) int16_t copy[384];
    // Samples of the copy beyond len stay uninitialised. That is harmless because the kernel,
    // called with n = len - 1, reads no further than copy[len - 1].
    std::memcpy(copy, x, size_t(len) * sizeof(int16_t));
    kernAutoCorrLags_16s32s_ssse3(copy, len - 1, dst, count, shift);
}
// The two top levels copy inputs of up to 384 samples to an aligned buffer for their lag kernel.
#define G729_LAGS_KERNEL(L, TARGET)                                                                                 \
    __attribute__((target(TARGET))) void AutoCorrLagsKernel_##L(const int16_t* x, int32_t len, int32_t* dst,        \
                                                                int32_t count, uint32_t shift) {                    \
        if (len > 384) return AutoCorrLags_##L(x, len, dst, count, shift);                                          \
        alignas(16) int16_t copy[384];                                                                              \
        spCopy_16s_##L(x, copy, len);                                                                               \
        kernAutoCorrLags_16s32s_##L(copy, len - 1, dst, count, shift);                                              \
    }
// As in the ssse3 step, 384 is both the cutoff and the array size. The block copy's status is not
// looked at: the calling level copy has already sent null pointers and lengths below 1 to the
// generic function. The count passed on may be 0, when the caller asked for the energy alone, and
// then nothing is stored.
G729_LAGS_KERNEL(sse41, "sse4.1")
G729_LAGS_KERNEL(avx, "avx")
#undef G729_LAGS_KERNEL
__attribute__((target("ssse3"))) int32_t LagMaxKernel_ssse3(const int16_t* x, int32_t len, const int16_t* y,
                                                            int32_t count, int32_t* pMax) {
    // The limit matches the 256-sample array below and has to change with it. Longer inputs take
    // the general form, which runs the same search through LagMaxOf and so agrees on the index, on
    // ties and on the doubled maximum.
    if (len > 256) return LagMax_ssse3(x, len, y, count, pMax);
    alignas(16) int16_t copy[256];
    // Only x is copied. The lagged windows start before y and reach back into the caller's
    // history, so y must keep pointing into the original buffer; a copy of the frame alone would
    // not contain those samples.
    std::memcpy(copy, x, size_t(len) * sizeof(int16_t));
    return kernCrossCorrLagMax_16s32s_ssse3(copy, len, y, count, pMax);
}
}  // namespace

// The macro is pasted into the cross-correlation copy and uses its h, x, d and len; its return
// leaves that function. Above 80 samples control falls through to the generic call that follows
// it. The scratch array has (480 + 16) / 4 = 124 elements, of which the kernel fills the first
// len, at most 80.
#define G729_NORMM_WIDE(L)                                                                                          \
    if (len <= 80) {                                                                                                \
        alignas(16) int32_t scratch[(6 * 80 + 16) / 4];                                                            \
        kernCrossCorrNormMBuffered_16s_##L(h, x, d, len, scratch);                                                  \
        return kStsNoErr;                                                                                           \
    }
// The limit of 60 is the size of the buffer inside the narrow kernel, which does no check of its
// own: a length of 61 would write past it. Raise one only together with the other. Longer inputs
// fall through to the generic call, as in the wide form.
#define G729_NORMM_NARROW(L)                                                                                        \
    if (len <= 60) {                                                                                                \
        kernCrossCorrNormMBufferedMMX_16s_##L(h, x, d, len);                                                        \
        return kStsNoErr;                                                                                           \
    }
// The energy is limited to 0x3FFFFFFF so that 2E + 1 still fits 32 bits; above it the copy returns
// before r or norm is written. The added 1 keeps r0 positive for silent input. For x = {1, 2, 3},
// E = 14, r0 = 29 and n = 26, so r[0] = 29 * 2^26. Lag 1 sums to 8 and is shifted by 27: one place
// for the doubling that r0 already has, 26 for the normalisation. An empty lag range stores
// INT32_MIN and lag 0 and still returns success.
G729_CORR_COPIES(sse2, "sse2", AutoCorrLags_sse2, LagMax_sse2, G729_NORMM_NARROW(sse2))
G729_CORR_COPIES(sse3, "sse3", AutoCorrLags_sse3, LagMax_sse3, G729_NORMM_NARROW(sse3))
G729_CORR_COPIES(ssse3, "ssse3", AutoCorrLagsKernel_ssse3, LagMaxKernel_ssse3, G729_NORMM_NARROW(ssse3))
G729_CORR_COPIES(sse41, "sse4.1", AutoCorrLagsKernel_sse41, LagMax_sse41, G729_NORMM_WIDE(sse41))
G729_CORR_COPIES(avx, "avx", AutoCorrLagsKernel_avx, LagMax_avx, G729_NORMM_WIDE(avx))
#undef G729_NORMM_WIDE
#undef G729_NORMM_NARROW
#undef G729_CORR_COPIES

#else  // no SIMD on this processor family: the kernels are plain loops

namespace {
uint32_t Dot32(const int16_t* a, const int16_t* b, int32_t n) {
    uint32_t s = 0;
    // One product is at most 2^30 in magnitude and fits int32_t, but two of them can already reach
    // 2^31. Accumulating in uint32_t makes the wrap well defined, where a signed sum would
    // overflow. A length of zero or less gives 0.
    for (int32_t j = 0; j < n; ++j) s += uint32_t(int32_t(a[j]) * b[j]);
    return s;
}
// Plain counterpart of the vector form, with the largest magnitude tracked in the same pass as the
// sums. buf needs len elements, and d is written after the last read of h and x.
void CrossCorrNormM(const int16_t* h, const int16_t* x, int16_t* d, int32_t len, int32_t* buf) {
    uint32_t m = 0;
    for (int32_t i = 0; i < len; ++i) {
        const uint32_t v = Dot32(h, x + i, len - i) * 2u;
        buf[i] = int32_t(v);
        // A doubled sum of -2^31 has the magnitude 2^31 here, while the vector form sees it
        // clamped to INT32_MAX. Both normalise with a count of 0 and get the shift 18, so the two
        // forms agree.
        const uint32_t a = int32_t(v) < 0 ? 0u - v : v;
        if (a > m) m = a;
    }
    // The shift has to wait for the final m, since one shared shift preserves the ratios between
    // the values. Doubled sums of 200000 and -50000 give a shift of 5 and the results 6250 and
    // -1563; the right shift rounds negative values downwards. Nothing is lost in Wrap16, because
    // the shifted magnitudes do not exceed 8192.
    for (int32_t i = 0; i < len; ++i) d[i] = Wrap16(buf[i] >> NormMShift(m));
}
}  // namespace

// The level suffix is kept so that callers use the same name on every processor family. The search
// itself is the shared LagMaxOf, so ties and saturation follow the same rules as with intrinsics.
int32_t kernCrossCorrLagMax_16s32s_ssse3(const int16_t* x, int32_t n, const int16_t* y, int32_t count,
                                         int32_t* pMax) {
    return LagMaxOf(Dot32, x, n, y, count, pMax);
}
void kernAutoCorrLags_16s32s_ssse3(const int16_t* x, int32_t n, int32_t* pDst, int32_t count, uint32_t shift) {
    // As in the vector kernel, entry k is lag k + 1 with n - k products, and lags without overlap
    // store 0.
    for (int32_t k = 0; k < count; ++k)
        pDst[k] = int32_t(ShiftedLeftWrapped(n - k > 0 ? Dot32(x, x + k + 1, n - k) : 0u, shift));
}
// Taking lags in pairs has no effect on the values, so this level and avx can forward to the
// single-lag loop.
void kernAutoCorrLags_16s32s_sse41(const int16_t* x, int32_t n, int32_t* pDst, int32_t count, uint32_t shift) {
    kernAutoCorrLags_16s32s_ssse3(x, n, pDst, count, shift);
}
void kernAutoCorrLags_16s32s_avx(const int16_t* x, int32_t n, int32_t* pDst, int32_t count, uint32_t shift) {
    kernAutoCorrLags_16s32s_ssse3(x, n, pDst, count, shift);
}
// The caller's s takes the place of a local buffer and must hold len values; its contents
// afterwards are the doubled, unshifted correlations.
void kernCrossCorrNormMBuffered_16s_sse41(const int16_t* h, const int16_t* x, int16_t* d, int32_t len,
                                          int32_t* s) {
    CrossCorrNormM(h, x, d, len, s);
}
void kernCrossCorrNormMBuffered_16s_avx(const int16_t* h, const int16_t* x, int16_t* d, int32_t len, int32_t* s) {
    CrossCorrNormM(h, x, d, len, s);
}
#define G729_CROSSCORR_NARROW(L)                                                                                    \
    void kernCrossCorrNormMBufferedMMX_16s_##L(const int16_t* h, const int16_t* x, int16_t* d, int32_t len) {      \
        int32_t buf[60];                                                                                            \
        CrossCorrNormM(h, x, d, len, buf);                                                                          \
    }
// The local buffer again limits len to 60, which the caller must ensure. In this branch the level
// copies that follow do not call these kernels: they forward to the generic functions, which
// handle the argument checks and all lengths.
G729_CROSSCORR_NARROW(sse2)
G729_CROSSCORR_NARROW(sse3)
G729_CROSSCORR_NARROW(ssse3)
#undef G729_CROSSCORR_NARROW
#define G729_CORR_COPIES(L)                                                                                         \
    SpStatus spAutoCorr_NormE_16s32s_##L(const int16_t* x, int32_t n, int32_t* r, int32_t m, int32_t* e) {         \
        return spAutoCorr_NormE_16s32s_ref(x, n, r, m, e);                                                          \
    }                                                                                                               \
    SpStatus spCrossCorr_NormM_16s_##L(const int16_t* h, const int16_t* x, int32_t n, int16_t* d) {                \
        return spCrossCorr_NormM_16s_ref(h, x, n, d);                                                               \
    }                                                                                                               \
    SpStatus spAutoCorrLagMax_16s32s_##L(const int16_t* x, int32_t n, int32_t lo, int32_t hi, int32_t* m,          \
                                         int32_t* t) {                                                              \
        return spAutoCorrLagMax_16s32s_ref(x, n, lo, hi, m, t);                                                     \
    }
G729_CORR_COPIES(sse2)
G729_CORR_COPIES(sse3)
G729_CORR_COPIES(ssse3)
G729_CORR_COPIES(sse41)
G729_CORR_COPIES(avx)
#undef G729_CORR_COPIES

#endif

}  // namespace g729
