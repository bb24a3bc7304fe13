// Processor-level copies of the LSP quantiser (the first-stage search over the 128 vectors of
// the first codebook, eight vectors at a time on a transposed copy of the codebook), of the
// LPC -> LSP root search (the grid evaluated four points at a time) and of the
// order-10 synthesis, impulse-response and residual filters and of the high-pass filter,
// compiled once per level (the bodies are in level_copies_body.inc). The copies give the
// generic copies' results bit for bit.
#include <cstdint>

#include "g729/core/fixed.h"
#include "g729/core/level_copies.h"
#include "g729/tables/tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define G729_HAVE_SIMD 1
#endif

namespace g729 {

namespace {

// The first codebook transposed (column j of every vector in a row of 128) and, per column,
// the range of residual values for which every difference from the codebook stays within
// ±kFirstStageSpan: ten squares of such differences add up to less than 2^31, so the
// distances are exact in 32-bit lanes. Residuals outside it take the generic search.
constexpr int32_t kFirstStageSpan = 14650;
struct FirstStageCodebook {
    alignas(16) int16_t column[10][128];
    int32_t lo[10], hi[10];
};

FirstStageCodebook MakeFirstStageCodebook() {
    FirstStageCodebook cb{};
    for (int j = 0; j < 10; ++j) {
        int32_t mn = INT32_MAX, mx = INT32_MIN;
        for (int i = 0; i < 128; ++i) {
            cb.column[j][i] = kLspCb1[i][j];
            mn = kLspCb1[i][j] < mn ? kLspCb1[i][j] : mn;
            mx = kLspCb1[i][j] > mx ? kLspCb1[i][j] : mx;
        }
        cb.lo[j] = mx - kFirstStageSpan;
        cb.hi[j] = mn + kFirstStageSpan;
    }
    return cb;
}

const FirstStageCodebook& FirstStage() {
    static const FirstStageCodebook cb = MakeFirstStageCodebook();
    return cb;
}

}  // namespace

#ifdef G729_HAVE_SIMD

#define G729_L sse2
#define G729_TARGET "sse2"
#include "g729/lpc/level_copies_body.inc"
#define G729_L sse3
#define G729_TARGET "sse3"
#include "g729/lpc/level_copies_body.inc"
#define G729_L ssse3
#define G729_TARGET "ssse3"
#include "g729/lpc/level_copies_body.inc"
#define G729_L sse41
#define G729_TARGET "sse4.1"
#include "g729/lpc/level_copies_body.inc"
#define G729_L avx
#define G729_TARGET "avx"
#include "g729/lpc/level_copies_body.inc"

#else  // no SIMD on this processor family: every level runs the generic copy

#define G729_LPC_GENERIC(L)                                                                                       \
    int32_t kernLSPFirstStage_G729_16s_##L(const int16_t* r) { return kernLSPFirstStage_G729_16s_ref(r); }       \
    SpStatus spLSPQuant_G729_16s_##L(const int16_t* lsp, int16_t* prev, int16_t* q, int16_t* idx) {              \
        return spLSPQuant_G729_16s_ref(lsp, prev, q, idx);                                                        \
    }                                                                                                             \
    SpStatus spSynthesisFilter_NR_16s_Sfs_##L(const int16_t* a, const int16_t* x, int16_t* y, int32_t n,          \
                                              int32_t sf, const int16_t* m) {                                     \
        return spSynthesisFilter_NR_16s_Sfs_ref(a, x, y, n, sf, m);                                               \
    }                                                                                                             \
    SpStatus spSynthesisFilter_NR_16s_ISfs_##L(const int16_t* a, int16_t* y, int32_t n, int32_t sf,               \
                                               const int16_t* m) {                                                \
        return spSynthesisFilter_NR_16s_ISfs_ref(a, y, n, sf, m);                                                 \
    }                                                                                                             \
    SpStatus spSynthesisFilterLow_NR_16s_ISfs_##L(const int16_t* a, int16_t* y, int32_t n, int32_t sf,            \
                                                  const int16_t* m) {                                             \
        return spSynthesisFilterLow_NR_16s_ISfs_ref(a, y, n, sf, m);                                              \
    }                                                                                                             \
    SpStatus spImpulseResponse_G729A_16s_Sfs_##L(const int16_t* a, int16_t* y, int32_t n, int32_t sf) {           \
        return spImpulseResponse_G729A_16s_Sfs_ref(a, y, n, sf);                                                  \
    }                                                                                                             \
    SpStatus spResidualFilter_G729_16s_##L(const int16_t* x, const int16_t* a, int16_t* y) {                      \
        return spResidualFilter_G729_16s_ref(x, a, y);                                                            \
    }                                                                                                             \
    SpStatus spHighPassFilter_G729_16s_ISfs_##L(int16_t* x, int32_t n, int32_t sf, HighPassFilterState_G729* st) { \
        return spHighPassFilter_G729_16s_ISfs_ref(x, n, sf, st);                                                  \
    }                                                                                                             \
    SpStatus spLPCToLSP_G729A_16s_##L(const int16_t* a, const int16_t* prev, int16_t* lsp) {                      \
        return spLPCToLSP_G729A_16s_ref(a, prev, lsp);                                                            \
    }                                                                                                             \
    SpStatus spLPCToLSP_G729_16s_##L(const int16_t* a, const int16_t* prev, int16_t* lsp) {                       \
        return spLPCToLSP_G729_16s_ref(a, prev, lsp);                                                             \
    }                                                                                                             \
    SpStatus spInterpolate_G729_16s_##L(const int16_t* a, const int16_t* b, int16_t* d, int32_t n) {              \
        return spInterpolate_G729_16s_ref(a, b, d, n);                                                            \
    }                                                                                                             \
    SpStatus spPreemphasize_G729A_16s_##L(int32_t g, const int16_t* s, int16_t* d, int32_t n, int16_t* m) {       \
        return spPreemphasize_G729A_16s_ref(g, s, d, n, m);                                                       \
    }
G729_LPC_GENERIC(sse2)
G729_LPC_GENERIC(sse3)
G729_LPC_GENERIC(ssse3)
G729_LPC_GENERIC(sse41)
G729_LPC_GENERIC(avx)
#undef G729_LPC_GENERIC

#endif

}  // namespace g729
