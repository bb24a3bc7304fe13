// Processor-level copies of the 32-bit right shift. Each gives its generic copy's result for
// every input, statuses included; arguments a copy does not vectorise go to the generic copy,
// so the checks are made in one place.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

#ifdef G729_HAVE_SIMD

// The arithmetic right shift of 32-bit lanes fills with the sign for counts above 31, as the
// generic copy does.
#define G729_KERNEL_COPIES(L, TARGET)                                                                              \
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
    }

G729_KERNEL_COPIES(sse2, "sse2")
G729_KERNEL_COPIES(sse3, "sse3")
G729_KERNEL_COPIES(ssse3, "ssse3")
G729_KERNEL_COPIES(sse41, "sse4.1")
G729_KERNEL_COPIES(avx, "avx")
#undef G729_KERNEL_COPIES

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_KERNEL_COPIES(L)                                                                                      \
    SpStatus spRShiftC_32s_I_##L(int32_t v, int32_t* x, int32_t n) { return spRShiftC_32s_I_ref(v, x, n); }
G729_KERNEL_COPIES(sse2)
G729_KERNEL_COPIES(sse3)
G729_KERNEL_COPIES(ssse3)
G729_KERNEL_COPIES(sse41)
G729_KERNEL_COPIES(avx)
#undef G729_KERNEL_COPIES

#endif

}  // namespace g729
