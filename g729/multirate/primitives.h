// Generic copies of the primitives of the full-rate and multi-rate coders: the adaptive
// perceptual weighting, filters of any order, the full-complexity pitch and fixed-codebook
// searches, the full postfilter and the backward-adaptive analysis. Callers use the
// dispatched entry points of dispatch.h.
#pragma once

#include <cstdint>

#include "g729/core/primitives.h"
#include "g729/multirate/backward.h"

namespace g729 {

// ---- Weighting and filters of any order ----
SpStatus spMulPowerC_NR_16s_Sfs_ref(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len, int32_t sf);
// W(z) = A(z/g1)/A(z/g2): coefficients num[0..10] then den[0..10]; pSrc points 10 samples
// before the subframe; pMem holds the last 10 outputs, oldest first, and is replaced.
SpStatus spWeightingFilter_G729_16s_ref(const int16_t* pCoeffs, const int16_t* pSrc, int16_t* pDst,
                                        int16_t* pMem);
SpStatus spResidualFilter_G729E_16s_ref(const int16_t* pA, int32_t order, const int16_t* pSrc, int16_t* pDst,
                                        int32_t len);
SpStatus spSynthesisFilter_G729E_16s_I_ref(const int16_t* pA, int32_t order, int16_t* pSrcDst, int32_t len,
                                           const int16_t* pMem);
SpStatus spSynthesisFilter_G729E_16s_ref(const int16_t* pA, int32_t order, const int16_t* pSrc, int16_t* pDst,
                                         int32_t len, const int16_t* pMem);

// ---- Pitch ----
SpStatus spOpenLoopPitchSearch_G729_16s_ref(const int16_t* pSrc, int16_t* pLag);
SpStatus spAdaptiveCodebookSearch_G729_16s_ref(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                               int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe);
SpStatus spAdaptiveCodebookSearch_G729D_16s_ref(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                                const int16_t* pExc, int16_t subframe, int16_t* pLagFrac);
// The vector kernels of one processor level that the full-rate searches and postfilter run on.
struct FullRateKernels {
    SpStatus (*energy)(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);
    void (*dot)(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);
    SpStatus (*dotSfs)(const int16_t* a, const int16_t* b, int32_t len, int32_t* pDp, int32_t sf);
    SpStatus (*lagMax)(const int16_t* src, int32_t len, int32_t lagMin, int32_t lagMax, int32_t* pMax, int32_t* pLag);
    SpStatus (*rshift)(const int16_t* src, int32_t val, int16_t* dst, int32_t len);
    SpStatus (*lshift)(const int16_t* src, int32_t val, int16_t* dst, int32_t len);
    SpStatus (*rshiftI)(int32_t val, int16_t* srcDst, int32_t len);
    SpStatus (*lshiftI)(int32_t val, int16_t* srcDst, int32_t len);
    SpStatus (*decode)(const int16_t* pLagFrac, int16_t* pExc);
    // y[i] = low 16 bits of (sum of taps[j] x[i + j] + 16384) >> 15, the sum wrapping in 32 bits.
    void (*fir)(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y, int32_t n);
    // dst[k] = 2 sum over j < 40 of x[j] y[j - k], k = 0, 1, exact and saturated to 32 bits.
    void (*crossDelay40x2)(const int16_t* x, const int16_t* y, int32_t* dst);
    // The closed-loop search's step to the next lag: y[j] = low 16 bits of y[j - 1] + ((e h[j]) >> b),
    // j = 39 .. 1, then y[0] = e >> s0.
    void (*excUpdate)(const int16_t* h, int16_t* y, int32_t e, int32_t b, int32_t s0);
    // y[n] = sum over k <= n of x[k] h[n - k] (wrapping), shifted right by sf, saturated to 16 bits.
    SpStatus (*convolve)(const int16_t* x, const int16_t* h, int16_t* y, int32_t len, int32_t sf);
};
extern const FullRateKernels kFullRateKernelsRef;
void kernInterpolateFIR_16s_ref(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y, int32_t n);
void kernCrossCorrDelay40x2_16s32s_ref(const int16_t* x, const int16_t* y, int32_t* dst);
void kernFilteredExcUpdate_G729_16s_ref(const int16_t* h, int16_t* y, int32_t e, int32_t b, int32_t s0);
SpStatus kernOpenLoopPitchSearch_G729_16s(const int16_t* pSrc, int16_t* pLag, const FullRateKernels& k);
SpStatus kernAdaptiveCodebookSearch_G729_16s(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                             int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe,
                                             const FullRateKernels& k);
SpStatus kernAdaptiveCodebookSearch_G729D_16s(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                              const int16_t* pExc, int16_t subframe, int16_t* pLagFrac,
                                              const FullRateKernels& k);
SpStatus kernLongTermPostFilter_G729_16s(int32_t gamma, int32_t lag, const int16_t* pSrc, int16_t* pDst,
                                         int16_t* pVoicing, const FullRateKernels& k);
// Normalised correlations R(t) for t = first..last (array indexed from `first`).
void kernNormCorr_G729_16s(const int16_t* exc, const int16_t* x, const int16_t* h, int32_t first, int32_t last,
                           int16_t* corr, const FullRateKernels& k);
int16_t kernInterpol3_G729_16s(const int16_t* rAtTminus4, int32_t frac);

// ---- Fixed codebook ----
SpStatus spFixedCodebookSearch_G729_32s16s_ref(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                               int16_t* pIndexPair, int16_t* pBudget, int16_t subframe);
// The 16 fourth-pulse candidates of one triple of pulses, in slot order (5k + 3, 5k + 4): the
// squared correlations sq and the energies of the track-3 (E3) and track-4 (E4) candidates, from
// the triple's correlation ps2 and energy alp2, the candidates' magnitudes, the diagonal entries
// of tracks 3 and 4 and the cross rows of pulses 0, 1 and 2 with tracks 3 and 4.
using FourthPulseTermsFn = void (*)(int16_t ps2, int32_t alp2, const int16_t* mag34, const int32_t* diag3,
                                    const int32_t* diag4, const int32_t* const* rows3, const int32_t* const* rows4,
                                    int16_t* sq, int16_t* E3, int16_t* E4);
void kernFourthPulseTerms_G729_ref(int16_t ps2, int32_t alp2, const int16_t* mag34, const int32_t* diag3,
                                   const int32_t* diag4, const int32_t* const* rows3, const int32_t* const* rows4,
                                   int16_t* sq, int16_t* E3, int16_t* E4);
SpStatus kernFixedCodebookSearch_G729_32s16s(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                             int16_t* pIndexPair, int16_t* pBudget, int16_t subframe,
                                             FourthPulseTermsFn terms,
                                             SpStatus (*rshift32)(int32_t, int32_t*, int32_t));

// ---- Full postfilter ----
SpStatus spTiltCompensation_G729E_16s_ref(int32_t k1, const int16_t* pSrc, int16_t* pDst);
SpStatus spTiltCompensation_G729_16s_ref(const int16_t* pImpulse, int16_t* pSignal);
SpStatus spGainControl_G729_16s_I_ref(const int16_t* pRef, int16_t* pSignal, int16_t* pGain);
// The gain control's target g0 (Q14 ratio of the magnitude sums, weighted by 0.0125) for
// positive sums of the reference and of the signal.
int32_t kernGainControlTarget_G729(int32_t sIn, int32_t sOut);
SpStatus spShortTermPostFilter_G729_16s_ref(const int16_t* pA, const int16_t* pSrc, int16_t* pDst,
                                            int16_t* pImpulse);
SpStatus spLongTermPostFilter_G729_16s_ref(int32_t gamma, int32_t lag, const int16_t* pSrc, int16_t* pDst,
                                           int16_t* pVoicing);

// ---- Interpolation tables of the full-rate searches and postfilter ----
extern const int16_t kInter3[13];        // b12: normalised-correlation interpolation, Q15
extern const int16_t kTabHupS[7][4];     // 1/8-sample postfilter interpolation, short filters
extern const int16_t kTabHupL[7][16];    // 1/8-sample postfilter interpolation, long filters

}  // namespace g729
