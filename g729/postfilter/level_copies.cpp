// Processor-level copies of the Annex A postfilter stages: the long-term postfilter, the tilt
// compensation and the gain control run on the residual and synthesis filters, the lag
// maximum, the energy and dot-product kernels of their own level. Each copy gives its generic
// copy's result bit for bit, statuses included.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Decides which of the two macro families below is compiled. Both define the same four functions
// for each of the five levels, so callers link the same way on any processor family; a signature
// changed in one family must be changed in the other. With the macro set, a level has its own
// pre-emphasis loop and kernel table, while the stage logic stays in the shared kern functions
// that take the table. Without it, the functions simply forward to the generic copies.
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

#ifdef G729_HAVE_SIMD

// x[n] - (mu x[n-1] >> 15) saturated, from the last group of eight backwards so that an
// in-place call reads every x[n-1] before it is overwritten; the product's bits 15 to 30 are
// its exact quotient since |mu| < 2^15.
#define G729_POSTFILTER_LEVEL(L, TARGET)                                                                         \
    __attribute__((target(TARGET))) SpStatus kernPreemphasize_16s_I_##L(int16_t mu, int16_t* x, int32_t len,     \
                                                                         int16_t* pMem) {                         \
        if (!x || !pMem || len < 9) return kernPreemphasize_16s_I_ref(mu, x, len, pMem);                         \
        const __m128i m = _mm_set1_epi16(mu);                                                                    \
        const int16_t first = x[0], last = x[len - 1];                                                           \
        int32_t n = len - 8;                                                                                     \
        for (; n >= 1; n -= 8) {                                                                                 \
            const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + n - 1));                  \
            const __m128i t = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(m, prev), 1),                         \
                                           _mm_srli_epi16(_mm_mullo_epi16(m, prev), 15));                        \
            __m128i* d = reinterpret_cast<__m128i*>(x + n);                                                      \
            _mm_storeu_si128(d, _mm_subs_epi16(_mm_loadu_si128(d), t));                                          \
        }                                                                                                        \
        for (n += 7; n >= 1; --n) x[n] = Sat16(int32_t(x[n]) - ((int32_t(mu) * x[n - 1]) >> 15));             \
        x[0] = Sat16(int32_t(first) - ((int32_t(mu) * *pMem) >> 15));                                            \
        *pMem = last;                                                                                            \
        return kStsNoErr;                                                                                        \
    }                                                                                                            \
    static const PostfilterKernels kPostfilterKernels_##L = {                                                    \
        spResidualFilter_G729_16s_##L, spAutoCorrLagMax_16s32s_##L,       kernEnergy_16s32s_##L,                 \
        kernDotProd_16s32s_##L,        spSynthesisFilter_NR_16s_Sfs_##L, spInvSqrt_32s_I_ref,                    \
        kernPreemphasize_16s_I_##L};                                                                             \
    __attribute__((target(TARGET))) SpStatus spLongTermPostFilter_G729A_16s_##L(                                 \
        int32_t lag, const int16_t* pSpeech, const int16_t* pLpc, int16_t* pResidual, int16_t* pOut) {           \
        return kernLongTermPostFilter_G729A_16s(lag, pSpeech, pLpc, pResidual, pOut, kPostfilterKernels_##L);    \
    }                                                                                                            \
    __attribute__((target(TARGET))) SpStatus spTiltCompensation_G729A_16s_##L(const int16_t* pCoeffs,           \
                                                                               int16_t* pSignal) {               \
        return kernTiltCompensation_G729A_16s(pCoeffs, pSignal, kPostfilterKernels_##L);                         \
    }                                                                                                            \
    __attribute__((target(TARGET))) SpStatus spGainControl_G729A_16s_I_##L(const int16_t* pRef, int16_t* pSignal, \
                                                                            int16_t* pGain) {                    \
        return kernGainControl_G729A_16s_I(pRef, pSignal, pGain, kPostfilterKernels_##L);                        \
    }

// Each expansion makes the pre-emphasis, then the table that names it, then three wrappers passing
// that table on. The table is filled by position, so its order must follow the fields of
// PostfilterKernels; the inverse square root is the generic one at every level. For 40 samples the
// vector loop handles groups starting at 32, 24, 16 and 8, the scalar loop takes 7 down to 1, and
// x[0] uses *pMem. Lengths below 9 and null pointers go to the generic copy, which sets the
// status. The last input sample is saved beforehand because the first group overwrites it.
G729_POSTFILTER_LEVEL(sse2, "sse2")
G729_POSTFILTER_LEVEL(sse3, "sse3")
G729_POSTFILTER_LEVEL(ssse3, "ssse3")
G729_POSTFILTER_LEVEL(sse41, "sse4.1")
G729_POSTFILTER_LEVEL(avx, "avx")
#undef G729_POSTFILTER_LEVEL

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_POSTFILTER_GENERIC(L)                                                                               \
    SpStatus kernPreemphasize_16s_I_##L(int16_t mu, int16_t* x, int32_t n, int16_t* m) {                         \
        return kernPreemphasize_16s_I_ref(mu, x, n, m);                                                          \
    }                                                                                                            \
    SpStatus spLongTermPostFilter_G729A_16s_##L(int32_t lag, const int16_t* s, const int16_t* a, int16_t* r,     \
                                                int16_t* o) {                                                    \
        return spLongTermPostFilter_G729A_16s_ref(lag, s, a, r, o);                                              \
    }                                                                                                            \
    SpStatus spTiltCompensation_G729A_16s_##L(const int16_t* a, int16_t* x) {                                    \
        return spTiltCompensation_G729A_16s_ref(a, x);                                                           \
    }                                                                                                            \
    SpStatus spGainControl_G729A_16s_I_##L(const int16_t* r, int16_t* x, int16_t* g) {                           \
        return spGainControl_G729A_16s_I_ref(r, x, g);                                                           \
    }
G729_POSTFILTER_GENERIC(sse2)
G729_POSTFILTER_GENERIC(sse3)
G729_POSTFILTER_GENERIC(ssse3)
G729_POSTFILTER_GENERIC(sse41)
G729_POSTFILTER_GENERIC(avx)
#undef G729_POSTFILTER_GENERIC

#endif

}  // namespace g729
