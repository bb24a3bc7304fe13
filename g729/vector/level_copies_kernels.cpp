// Processor-level copies of the zeroing and 32-bit shift primitives, of the comfort-noise
// generator and of the power-of-two and gain-prediction kernels. Each gives its generic copy's
// result for every input, statuses included; arguments a copy does not vectorise go to the
// generic copy, so the checks are made in one place.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {
// The noise generator's seed after j steps of seed = seed * 31821 + 13849 (16 bits) is
// kNoiseMul[j] * seed + kNoiseAdd[j], both taken modulo 2^16; j = 1..16 (index j - 1).
struct NoiseSteps {
    int16_t mul[16], add[16];
};
constexpr NoiseSteps MakeNoiseSteps() {
    NoiseSteps t{};
    uint32_t m = 1, a = 0;
    for (int j = 0; j < 16; ++j) {
        m = (m * 31821u) & 0xFFFFu;
        a = (a * 31821u + 13849u) & 0xFFFFu;
        t.mul[j] = int16_t(m >= 32768 ? int32_t(m) - 65536 : int32_t(m));
        t.add[j] = int16_t(a >= 32768 ? int32_t(a) - 65536 : int32_t(a));
    }
    return t;
}
constexpr NoiseSteps kNoiseSteps = MakeNoiseSteps();
}  // namespace

#ifdef G729_HAVE_SIMD

// The arithmetic right shift of 32-bit lanes fills with the sign for counts above 31, as the
// generic copy does.
#define G729_KERNEL_COPIES(L, TARGET)                                                                              \
    __attribute__((target(TARGET))) SpStatus spZero_16s_##L(int16_t* pDst, int32_t len) {                         \
        if (!pDst || len <= 0) return spZero_16s_ref(pDst, len);                                                   \
        const __m128i zero = _mm_setzero_si128();                                                                  \
        int32_t i = 0;                                                                                             \
        for (; i + 8 <= len; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(pDst + i), zero);                \
        for (; i < len; ++i) pDst[i] = 0;                                                                          \
        return kStsNoErr;                                                                                          \
    }                                                                                                              \
    __attribute__((target(TARGET))) SpStatus spRShiftC_32s_I_##L(int32_t val, int32_t* pSrcDst, int32_t len) {    \
        if (!pSrcDst || len <= 0 || val <= 0) return spRShiftC_32s_I_ref(val, pSrcDst, len);                       \
        const __m128i count = _mm_cvtsi32_si128(val > 31 ? 31 : val);                                              \
        int32_t i = 0;                                                                                             \
        for (; i + 4 <= len; i += 4) {                                                                             \
            __m128i* p = reinterpret_cast<__m128i*>(pSrcDst + i);                                                  \
            _mm_storeu_si128(p, _mm_sra_epi32(_mm_loadu_si128(p), count));                                         \
        }                                                                                                          \
        for (; i < len; ++i) pSrcDst[i] = Shr(pSrcDst[i], val);                                                    \
        return kStsNoErr;                                                                                          \
    }                                                                                                              \
    /* The twelve draws of a sample as the seeds 1..8 and 9..12 steps ahead, formed in 16-bit lanes     */  \
    /* (products and sums wrap as the seed does) and summed as signed values.                           */  \
    __attribute__((target(TARGET))) SpStatus spRandomNoiseExcitation_G729B_16s_##L(int16_t* pSeed, int16_t* pDst, \
                                                                                    int32_t len) {                 \
        if (!pSeed || !pDst || len < 1) return spRandomNoiseExcitation_G729B_16s_ref(pSeed, pDst, len);            \
        const __m128i mulLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseSteps.mul));                 \
        const __m128i addLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseSteps.add));                 \
        const __m128i mulHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseSteps.mul + 8));             \
        const __m128i addHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kNoiseSteps.add + 8));             \
        const __m128i ones = _mm_set1_epi16(1), firstFour = _mm_set_epi16(0, 0, 0, 0, 1, 1, 1, 1);               \
        int16_t seed = *pSeed;                                                                                     \
        for (int32_t i = 0; i < len; ++i) {                                                                        \
            const __m128i s = _mm_set1_epi16(seed);                                                                \
            const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(s, mulLo), addLo);                                    \
            const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(s, mulHi), addHi);                                    \
            __m128i sum = _mm_add_epi32(_mm_madd_epi16(lo, ones), _mm_madd_epi16(hi, firstFour));                  \
            sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));                                                \
            sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));                                                \
            pDst[i] = Wrap16(_mm_cvtsi128_si32(sum) >> 7);                                                         \
            seed = Wrap16(int32_t(kNoiseSteps.mul[11]) * seed + kNoiseSteps.add[11]);                              \
        }                                                                                                          \
        *pSeed = seed;                                                                                             \
        return kStsNoErr;                                                                                          \
    }                                                                                                              \
    __attribute__((target(TARGET))) int32_t kernPow2_16s32s_##L(int16_t exponent, int16_t fraction) {             \
        return kernPow2_16s32s_ref(exponent, fraction);                                                            \
    }                                                                                                              \
    __attribute__((target(TARGET))) void kernGainPredict_G729_16s_##L(const int16_t* past, int32_t energy,         \
                                                                       int16_t* pMantissa, int16_t* pExponent) {   \
        kernGainPredictWith_G729_16s(past, energy, pMantissa, pExponent, kernPow2_16s32s_##L);                     \
    }

G729_KERNEL_COPIES(sse2, "sse2")
G729_KERNEL_COPIES(sse3, "sse3")
G729_KERNEL_COPIES(ssse3, "ssse3")
G729_KERNEL_COPIES(sse41, "sse4.1")
G729_KERNEL_COPIES(avx, "avx")
#undef G729_KERNEL_COPIES

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_KERNEL_COPIES(L)                                                                                      \
    SpStatus spZero_16s_##L(int16_t* d, int32_t n) { return spZero_16s_ref(d, n); }                                \
    SpStatus spRShiftC_32s_I_##L(int32_t v, int32_t* x, int32_t n) { return spRShiftC_32s_I_ref(v, x, n); }        \
    SpStatus spRandomNoiseExcitation_G729B_16s_##L(int16_t* s, int16_t* d, int32_t n) {                           \
        return spRandomNoiseExcitation_G729B_16s_ref(s, d, n);                                                     \
    }                                                                                                              \
    int32_t kernPow2_16s32s_##L(int16_t e, int16_t f) { return kernPow2_16s32s_ref(e, f); }                        \
    void kernGainPredict_G729_16s_##L(const int16_t* p, int32_t e, int16_t* m, int16_t* x) {                       \
        kernGainPredictWith_G729_16s(p, e, m, x, kernPow2_16s32s_##L);                                             \
    }
G729_KERNEL_COPIES(sse2)
G729_KERNEL_COPIES(sse3)
G729_KERNEL_COPIES(ssse3)
G729_KERNEL_COPIES(sse41)
G729_KERNEL_COPIES(avx)
#undef G729_KERNEL_COPIES

#endif

}  // namespace g729
