// Processor-level copies of the SID LSF quantiser and of the minimum-with-index search it runs
// on: the stage distances one codebook row per step (eight coefficients in one register, the
// last two apart), the minimum by blocks of 16 aligned samples. Every copy gives the generic
// copy's indices, LSFs, predictor memory and status for every input.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Chooses between the two halves below: with it each level gets its own vector code, without it
// the same function names forward to the generic copies, so callers link either way.
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

#ifdef G729_HAVE_SIMD

// The minimum search runs singly up to a 16-byte boundary, which the aligned loads require, then
// in blocks, then singly again: seven leading samples of 100 leave one block of 80 and a tail of
// 13. A block is searched for its position only if its minimum is strictly smaller, which keeps
// the first of equal minima, and the limit of 4096 bounds that second scan. In the second stage,
// p[0] to p[4] are summed before the limit test and p[5] to p[7] after it, matching the generic
// loop. SUB is the subtraction handed to the shared quantiser body.
#define G729_SID_LEVEL(L, TARGET, SUB)                                                                                  \
    /* Smallest of n aligned samples, n a multiple of 16. */                                                        \
    __attribute__((target(TARGET))) int16_t kernMinBlock_16s_##L(const int16_t* p, int32_t n) {                    \
        __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(p));                                           \
        __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 8));                                       \
        for (int32_t i = 16; i < n; i += 16) {                                                                      \
            m0 = _mm_min_epi16(m0, _mm_load_si128(reinterpret_cast<const __m128i*>(p + i)));                        \
            m1 = _mm_min_epi16(m1, _mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 8)));                    \
        }                                                                                                           \
        __m128i m = _mm_min_epi16(m0, m1);                                                                          \
        m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0x4E));                                                           \
        m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xB1));                                                           \
        m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xB1));                                                         \
        return int16_t(_mm_cvtsi128_si32(m));                                                                       \
    }                                                                                                               \
    /* Position of the first aligned sample equal to v, which is known to be there. */                              \
    __attribute__((target(TARGET))) int32_t kernFindFirst_16s_##L(const int16_t* p, int16_t v) {                  \
        const __m128i key = _mm_set1_epi16(v);                                                                      \
        for (int32_t i = 0;; i += 8) {                                                                              \
            const int mask =                                                                                        \
                _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p + i)), key));   \
            if (mask) return i + __builtin_ctz(unsigned(mask)) / 2;                                                 \
        }                                                                                                           \
    }                                                                                                               \
    __attribute__((target(TARGET))) SpStatus spMinIndx_16s_##L(const int16_t* src, int32_t len, int16_t* pMin,     \
                                                                int32_t* pIndex) {                                  \
        if (!src || !pMin || len < 32) return spMinIndx_16s_ref(src, len, pMin, pIndex);                            \
        int16_t m = src[0];                                                                                         \
        int32_t at = 0, i = 1;                                                                                      \
        for (; i < len && reinterpret_cast<uintptr_t>(src + i) % 16 != 0; ++i)                                      \
            if (src[i] < m) {                                                                                       \
                m = src[i];                                                                                         \
                at = i;                                                                                             \
            }                                                                                                       \
        while (len - i >= 16) {                                                                                     \
            int32_t n = (len - i) / 16 * 16;                                                                        \
            if (n > 4096) n = 4096;                                                                                 \
            const int16_t b = kernMinBlock_16s_##L(src + i, n);                                                     \
            if (b < m) {                                                                                            \
                m = b;                                                                                              \
                at = i + kernFindFirst_16s_##L(src + i, b);                                                         \
            }                                                                                                       \
            i += n;                                                                                                 \
        }                                                                                                           \
        for (; i < len; ++i)                                                                                        \
            if (src[i] < m) {                                                                                       \
                m = src[i];                                                                                         \
                at = i;                                                                                             \
            }                                                                                                       \
        *pMin = m;                                                                                                  \
        if (pIndex) *pIndex = at;                                                                                   \
        return kStsNoErr;                                                                                           \
    }                                                                                                               \
    /* Sum of the squared 16-bit differences, each pair of squares exact as an unsigned 32-bit lane. */             \
    __attribute__((target(TARGET))) void kernLSFQuantFirstStage_G729B_16s_##L(const int16_t* e, int16_t weight,    \
                                                                              int16_t* d1) {                        \
        const SidCodebookRows& cb = SidRows();                                                                      \
        const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));                                    \
        for (int j = 0; j < 32; ++j) {                                                                              \
            const __m128i d = _mm_sub_epi16(ev, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb.first[j])));     \
            alignas(16) uint32_t sq[4];                                                                             \
            _mm_store_si128(reinterpret_cast<__m128i*>(sq), _mm_madd_epi16(d, d));                                  \
            const int32_t t8 = Wrap16(int32_t(e[8]) - cb.first[j][8]), t9 = Wrap16(int32_t(e[9]) - cb.first[j][9]); \
            int64_t S = int64_t(sq[0]) + sq[1] + sq[2] + sq[3] + t8 * t8 + t9 * t9;                                 \
            if (S > 0x3FFFFFFF) S = 0x3FFFFFFF;                                                                     \
            d1[j] = int16_t(((int32_t(S) >> 15) * weight) >> 15);                                                   \
        }                                                                                                           \
    }                                                                                                               \
    /* t = sat16((v delta) >> 12) and t delta for eight coefficients at once; the upper five count */              \
    /* only while the lower five stay below 2^30 - 1. */                                                            \
    __attribute__((target(TARGET))) void kernLSFQuantSecondStage_G729B_16s_##L(const int16_t* r, const int16_t* v, \
                                                                               int16_t* d2) {                       \
        const SidCodebookRows& cb = SidRows();                                                                      \
        const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));                                    \
        const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));                                    \
        for (int j = 0; j < 16; ++j) {                                                                              \
            const __m128i d = _mm_sub_epi16(rv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb.second[j])));   \
            __m128i lo = _mm_mullo_epi16(vv, d), hi = _mm_mulhi_epi16(vv, d);                                       \
            const __m128i t = _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 12),                       \
                                              _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 12));                      \
            lo = _mm_mullo_epi16(t, d);                                                                             \
            hi = _mm_mulhi_epi16(t, d);                                                                             \
            alignas(16) int32_t p[8];                                                                               \
            _mm_store_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(lo, hi));                             \
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), _mm_unpackhi_epi16(lo, hi));                         \
            int64_t S = int64_t(p[0]) + p[1] + p[2] + p[3] + p[4];                                                  \
            if (S < 0x3FFFFFFF) {                                                                                   \
                S += int64_t(p[5]) + p[6] + p[7];                                                                   \
                for (int i = 8; i < 10; ++i) {                                                                      \
                    const int32_t delta = Wrap16(int32_t(r[i]) - cb.second[j][i]);                                  \
                    S += int64_t(Sat16((v[i] * delta) >> 12)) * delta;                                              \
                }                                                                                                   \
            }                                                                                                       \
            d2[j] = int16_t((S > 0x3FFFFFFF ? 0x3FFFFFFF : int32_t(S)) >> 15);                                      \
        }                                                                                                           \
    }                                                                                                               \
    __attribute__((target(TARGET))) SpStatus spLSFQuant_G729B_16s_##L(const int16_t* lsf, int16_t* pPrevFreq,      \
                                                                       int16_t* pLsfq, int16_t* pIdx) {             \
        static const SidQuantKernels kLevel = {kernLSFQuantFirstStage_G729B_16s_##L,                                \
                                               kernLSFQuantSecondStage_G729B_16s_##L, spMinIndx_16s_##L,           \
                                               SUB};                                                      \
        return kernLSFQuant_G729B_16s(lsf, pPrevFreq, pLsfq, pIdx, kLevel);                                         \
    }

// The subtraction has no copies above ssse3: the two top levels take the ssse3 one.
G729_SID_LEVEL(sse2, "sse2", spSub_16s_sse2)
G729_SID_LEVEL(sse3, "sse3", spSub_16s_sse3)
G729_SID_LEVEL(ssse3, "ssse3", spSub_16s_ssse3)
G729_SID_LEVEL(sse41, "sse4.1", spSub_16s_ssse3)
G729_SID_LEVEL(avx, "avx", spSub_16s_ssse3)
#undef G729_SID_LEVEL

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_SID_LEVEL(L)                                                                                          \
    SpStatus spMinIndx_16s_##L(const int16_t* s, int32_t n, int16_t* m, int32_t* i) {                              \
        return spMinIndx_16s_ref(s, n, m, i);                                                                       \
    }                                                                                                               \
    SpStatus spLSFQuant_G729B_16s_##L(const int16_t* l, int16_t* p, int16_t* q, int16_t* i) {                      \
        return spLSFQuant_G729B_16s_ref(l, p, q, i);                                                                \
    }
G729_SID_LEVEL(sse2)
G729_SID_LEVEL(sse3)
G729_SID_LEVEL(ssse3)
G729_SID_LEVEL(sse41)
G729_SID_LEVEL(avx)
#undef G729_SID_LEVEL

#endif

}  // namespace g729
