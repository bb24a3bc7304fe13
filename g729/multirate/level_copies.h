// The processor-level copies of the full-rate and multi-rate primitives (see level_copies.cpp).
#pragma once

#include <cstdint>

#include "g729/core/primitives.h"
#include "g729/multirate/primitives.h"

namespace g729 {

// Declares the set that each of the five levels must provide. Whatever is added here needs a
// definition for sse2 through avx; a kernel that only higher levels have belongs in the tiered
// macros below. The sp functions carry the argument lists of their _ref copies, so a level copy
// can replace the generic one through a function pointer. Constness tells what a call may write:
// the G729 adaptive search takes a writable pExc because it decodes the chosen vector into it,
// while the G729D search takes it const and reports only the lag. Several kern functions return
// void and so cannot report a bad argument; their callers must check first.
#define G729_MR_DECLARE_LEVEL(L)                                                                                  \
    SpStatus spResidualFilter_G729E_16s_##L(const int16_t* pA, int32_t order, const int16_t* pSrc, int16_t* pDst, \
                                            int32_t len);                                                         \
    SpStatus spSynthesisFilter_G729E_16s_I_##L(const int16_t* pA, int32_t order, int16_t* pSrcDst, int32_t len,   \
                                               const int16_t* pMem);                                              \
    SpStatus spSynthesisFilter_G729E_16s_##L(const int16_t* pA, int32_t order, const int16_t* pSrc,               \
                                             int16_t* pDst, int32_t len, const int16_t* pMem);                    \
    SpStatus spWeightingFilter_G729_16s_##L(const int16_t* pCoeffs, const int16_t* pSrc, int16_t* pDst,           \
                                            int16_t* pMem);                                                       \
    SpStatus spOpenLoopPitchSearch_G729_16s_##L(const int16_t* pSrc, int16_t* pLag);                              \
    SpStatus spAdaptiveCodebookSearch_G729_16s_##L(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,  \
                                                   int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt,             \
                                                   int16_t subframe);                                             \
    SpStatus spAdaptiveCodebookSearch_G729D_16s_##L(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse, \
                                                    const int16_t* pExc, int16_t subframe, int16_t* pLagFrac);    \
    SpStatus spLongTermPostFilter_G729_16s_##L(int32_t gamma, int32_t lag, const int16_t* pSrc, int16_t* pDst,    \
                                               int16_t* pVoicing);                                                \
    SpStatus spShortTermPostFilter_G729_16s_##L(const int16_t* pA, const int16_t* pSrc, int16_t* pDst,            \
                                                int16_t* pImpulse);                                               \
    SpStatus spLSPQuant_G729E_16s_##L(const int16_t* pLsp, const int16_t* pPrevFreq, int16_t* pResidual,          \
                                      int16_t* pLspQ, int16_t* pIndices);                                         \
    void kernResidualFilter_G729E_16s_##L(const int16_t* pA, int32_t order, const int16_t* pSrc, int16_t* pDst,   \
                                          int32_t len);                                                           \
    SpStatus kernInterpolateFIR_16s_##L(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y,         \
                                        int32_t n);                                                               \
    void kernCrossCorrDelay_16s32s_##L(const int16_t* x, const int16_t* y, int32_t len, int32_t* dst,             \
                                       int32_t count);                                                            \
    void kernCrossCorrDelayLong_16s32s_##L(const int16_t* y, const int16_t* x, int32_t* dst, int32_t lastDelay,   \
                                           int32_t len);                                                          \
    SpStatus spFixedCodebookSearch_G729_32s16s_##L(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,          \
                                                   int16_t* pIndexPair, int16_t* pBudget, int16_t subframe);      \
    void kernCorrMatrixSign_G729_32s_I_##L(const int32_t* sign, int32_t* blocks);                                 \
    void kernCorrMatrixSignNarrow_G729_32s_I_##L(const int32_t* sign, int32_t* blocks);                           \
    void kernCorrMatrixRShift15_32s_I_##L(int32_t* m);                                                           \
    int32_t kernLastPulseSearch_G729_16s_##L(const int16_t* absd, const int32_t* diag, const int32_t* row0,       \
                                             const int32_t* row1, const int32_t* row2, int16_t* alpBest,         \
                                             int16_t* sqBest, int32_t ps, int32_t alp);                          \
    int32_t kernLastPulseSearchNarrow_G729_16s_##L(const int16_t* absd, const int32_t* diag, const int32_t* row0, \
                                                   const int32_t* row1, const int32_t* row2, int16_t* alpBest,   \
                                                   int16_t* sqBest, int32_t ps, int32_t alp);                    \
    SpStatus spWinHybrid_G729E_16s32s_##L(const int16_t* pSrc, int32_t* pDst, WinHybridState_G729E* pState);    \
    SpStatus spTiltCompensation_G729E_16s_##L(int32_t k1, const int16_t* pSrc, int16_t* pDst);                    \
    SpStatus spTiltCompensation_G729_16s_##L(const int16_t* pImpulse, int16_t* pSignal);                        \
    SpStatus spGainControl_G729_16s_I_##L(const int16_t* pRef, int16_t* pSignal, int16_t* pGain);               \
    SpStatus spWinHybridInit_G729E_16s_##L(WinHybridState_G729E* pState);                                       \
    void kernLongTermScale_G729_16s_##L(const int16_t* x, int32_t* pShift);                                       \
    void kernLongTermSearch_G729_16s_##L(int32_t lag, const int16_t* s, int16_t* pDelay, int16_t* pPhase,         \
                                         int16_t* pNum, int16_t* pDen, int16_t* pShNum, int16_t* pShDen,          \
                                         int16_t* pInterp, int16_t* pOffset);

// The kernels some levels run their full-rate searches and postfilter on (see level_copies.cpp).
#define G729_MR_DECLARE_KERNELS(L)                                                                                \
    SpStatus kernConvolve_16s_Sfs_##L(const int16_t* x, const int16_t* h, int16_t* y, int32_t len, int32_t sf);
// Kernels declared from ssse3 upwards. Those with sizes in their names take no length or count, so
// a caller cannot ask for a shorter run and must supply buffers for the whole fixed size.
// kernConvolveShort has the parameters of kernConvolve_16s_Sfs but returns void, so the two cannot
// share a function pointer type. kernCrossCorrLagMax3 hands back one result as its return value
// and writes others through pMax, so both have to be read.
#define G729_MR_DECLARE_KERNELS_SSSE3(L)                                                                          \
    int32_t kernCrossCorrLagMax3_16s32s_##L(const int16_t* s, const int16_t* y, int32_t* pMax);                   \
    void kernInterpolFilter16x40_16s_##L(const int16_t* taps, const int16_t* x, int16_t* y);                      \
    void kernCrossCorrDelay40x2_16s32s_##L(const int16_t* x, const int16_t* y, int32_t* dst);                     \
    void kernCrossCorrDelay60x7_16s32s_##L(const int16_t* x, const int16_t* y, int32_t* dst);                     \
    void kernCrossCorrDelay120x125_16s32s_##L(const int16_t* x, const int16_t* y, int32_t* dst);                  \
    void kernConvolveShort_16s_Sfs_##L(const int16_t* x, const int16_t* h, int16_t* y, int32_t len, int32_t sf);
// Kernels declared for sse41 and avx only. Both take a scratch buffer from the caller, whose size
// the signature does not state, so check the definition before changing ntaps, n, len or lags at a
// call. kernInterpolFilter4 starts with the same five arguments as kernInterpolateFIR, but the
// extra buffer and the void return keep it from being a drop-in replacement.
#define G729_MR_DECLARE_KERNELS_SSE41(L)                                                                          \
    void kernInterpolFilter4_16s_##L(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y, int32_t n, \
                                     int16_t* work);                                                              \
    void kernAutoCorrSatShort_16s32s_##L(const int16_t* x, int32_t len, int32_t* r, int32_t lags, int16_t* work);
// The tiers add up: sse2 and sse3 get the first macro alone, ssse3 gets the first two, sse41 and
// avx get all three. Naming a kernel at a level below its tier, such as
// kernInterpolFilter4_16s_sse2, is therefore a compile error and not a link error. The macros are
// undefined afterwards so that they do not leak into files that include this header.
G729_MR_DECLARE_KERNELS(sse2)
G729_MR_DECLARE_KERNELS(sse3)
G729_MR_DECLARE_KERNELS(ssse3)
G729_MR_DECLARE_KERNELS(sse41)
G729_MR_DECLARE_KERNELS(avx)
G729_MR_DECLARE_KERNELS_SSSE3(ssse3)
G729_MR_DECLARE_KERNELS_SSSE3(sse41)
G729_MR_DECLARE_KERNELS_SSSE3(avx)
G729_MR_DECLARE_KERNELS_SSE41(sse41)
G729_MR_DECLARE_KERNELS_SSE41(avx)
#undef G729_MR_DECLARE_KERNELS
#undef G729_MR_DECLARE_KERNELS_SSSE3
#undef G729_MR_DECLARE_KERNELS_SSE41
// The rounding 4- or 16-tap pair filter of the sse2 postfilter.
void kernFIRQ15_16s_sse2(const int16_t* h, const int16_t* x, int32_t T, int16_t* y, int32_t n);
// Takes the parameters of kernFilteredExcUpdate_G729_16s_ref: y is moved on by one lag in place, e
// is the entering excitation sample, b the product shift and s0 the shift for y[0].
// kernNormCorr_G729_16s passes 12 and 0, or 14 and 2 once it has scaled y down. The two shifts
// must change together, or y[0] ends up on another scale than the rest.
void kernFilteredExcUpdate_G729_16s_sse2(const int16_t* h, int16_t* y, int32_t e, int32_t b, int32_t s0);
// Same signature as the sse2 one, so either fits the excUpdate slot of FullRateKernels.
void kernFilteredExcUpdate_G729_16s_sse3(const int16_t* h, int16_t* y, int32_t e, int32_t b, int32_t s0);
// Declared for ssse3 alone. With no length, shift or status it cannot fill a slot meant for
// kernConvolve_16s_Sfs, which takes len and sf and returns SpStatus.
void kernConvolve40MMX_16s_ssse3(const int16_t* x, const int16_t* h, int16_t* y);

// Each expansion declares one level's complete set. The last declaration in the macro carries its
// own semicolon, so none follows here. On processors without SIMD the sp names are still defined,
// as forwarders to the generic copies, so code that refers to them needs no processor test of its
// own.
G729_MR_DECLARE_LEVEL(sse2)
G729_MR_DECLARE_LEVEL(sse3)
G729_MR_DECLARE_LEVEL(ssse3)
G729_MR_DECLARE_LEVEL(sse41)
G729_MR_DECLARE_LEVEL(avx)
#undef G729_MR_DECLARE_LEVEL
// Power weighting: copies up to ssse3, which also serves the two levels above.
SpStatus spMulPowerC_NR_16s_Sfs_sse2(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len, int32_t sf);
// The three copies share one signature, so a dispatch table can hold whichever suits the
// processor.
SpStatus spMulPowerC_NR_16s_Sfs_sse3(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len, int32_t sf);
// No _sse41 or _avx name exists, so a macro that pastes the level onto this name must stop at
// ssse3 and name this copy for the levels above.
SpStatus spMulPowerC_NR_16s_Sfs_ssse3(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len, int32_t sf);

}  // namespace g729
