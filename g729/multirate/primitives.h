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
    // y[i] = low 16 bits of (sum of taps[j] x[i + j] + 16384) >> 15, the sum wrapping in 32 bits;
    // -8 for a null pointer, -6 for a tap or output count of 0 or less.
    SpStatus (*fir)(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y, int32_t n);
    // dst[k] = 2 sum over j < len of x[j] y[j - k], k < count, the sum wrapping in 32 bits and the
    // doubling saturated.
    void (*crossDelay)(const int16_t* x, const int16_t* y, int32_t len, int32_t* dst, int32_t count);
    // The closed-loop search's step to the next lag: y[j] = low 16 bits of y[j - 1] + ((e h[j]) >> b),
    // j = 39 .. 1, then y[0] = e >> s0.
    void (*excUpdate)(const int16_t* h, int16_t* y, int32_t e, int32_t b, int32_t s0);
    // y[n] = sum over k <= n of x[k] h[n - k] (wrapping), shifted right by sf, saturated to 16 bits.
    SpStatus (*convolve)(const int16_t* x, const int16_t* h, int16_t* y, int32_t len, int32_t sf);
    SpStatus (*copy)(const int16_t* src, int16_t* dst, int32_t len);
    SpStatus (*rshift32I)(int32_t val, int32_t* srcDst, int32_t len);
    // The long-term postfilter's kernels: its scale of the 192 samples (null: the entry's own OR
    // of the magnitudes), the three-lag maximum of its integer delay (null: the lag maximum over
    // lag - 1 .. lag + 1) and its delay search.
    void (*longTermScale)(const int16_t* x, int32_t* pShift);
    int32_t (*lagMax3)(const int16_t* s, const int16_t* y, int32_t* pMax);
    void (*longTermSearch)(int32_t lag, const int16_t* s, int16_t* pDelay, int16_t* pPhase, int16_t* pNum,
                           int16_t* pDen, int16_t* pShNum, int16_t* pShDen, int16_t* pInterp, int16_t* pOffset);
};
extern const FullRateKernels kFullRateKernelsRef;
SpStatus kernInterpolateFIR_16s_ref(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y, int32_t n);
void kernCrossCorrDelay_16s32s_ref(const int16_t* x, const int16_t* y, int32_t len, int32_t* dst, int32_t count);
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
// The long-term postfilter's delay search on the scaled signal s (s[-152..39]) around the integer
// lag: the delay d and phase p of the delayed signal (d - p/8 samples), the numerator and
// denominator mantissas of its gain criterion with their right shifts, the offset o (0 or 1) of
// the delayed signal in the 4-tap signal R_p, and the seven 41-sample 4-tap signals R_1..R_7 in
// interp (287 samples). It first writes delay 0, phase 0, num 0 and den 1, and returns with them
// when the filter is to be off, leaving the shifts and the offset unwritten.
void kernLongTermSearch_G729_16s_ref(int32_t lag, const int16_t* s, int16_t* pDelay, int16_t* pPhase, int16_t* pNum,
                                     int16_t* pDen, int16_t* pShNum, int16_t* pShDen, int16_t* pInterp,
                                     int16_t* pOffset);
void kernLongTermSearch_G729_16s(int32_t lag, const int16_t* s, int16_t* pDelay, int16_t* pPhase, int16_t* pNum,
                                 int16_t* pDen, int16_t* pShNum, int16_t* pShDen, int16_t* pInterp, int16_t* pOffset,
                                 const FullRateKernels& k);
// Normalised correlations R(t) for t = first..last (array indexed from `first`).
void kernNormCorr_G729_16s(const int16_t* exc, const int16_t* x, const int16_t* h, int32_t first, int32_t last,
                           int16_t* corr, const FullRateKernels& k);
int16_t kernInterpol3_G729_16s(const int16_t* rAtTminus4, int32_t frac);

// ---- Fixed codebook ----
SpStatus spFixedCodebookSearch_G729_32s16s_ref(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                               int16_t* pIndexPair, int16_t* pBudget, int16_t subframe);
// The sign folding of the cross blocks: sign holds 40 words in track order whose low halves are
// the Q15 signs of the positions (32767 for d >= 0, -32768 otherwise); blocks = entry 40 of the
// shifted matrix. Each entry becomes (entry P) >> 15 with P = 32766 for two positive positions,
// 32767 for two negative ones and -32767 for mixed ones.
using CorrMatrixSignFn = void (*)(const int32_t* sign, int32_t* blocks);
void kernCorrMatrixSign_G729_32s_I_ref(const int32_t* sign, int32_t* blocks);
// The fourth pulse of one triple: the 16 candidates of tracks 3 and 4 in position order (even c:
// track 3, odd c: track 4, index c / 2), absd their magnitudes, diag the 16 diagonal entries
// (track 3 then 4), row0..row2 the triple's rows of the (t, 3) blocks (the (t, 4) rows lie 64
// entries on), ps the triple's correlation sum and alp its energy. A candidate whose squared
// correlation over energy beats (sqBest, alpBest) strictly becomes the best; returns the last
// such candidate or -1.
using LastPulseFn = int32_t (*)(const int16_t* absd, const int32_t* diag, const int32_t* row0, const int32_t* row1,
                                const int32_t* row2, int16_t* alpBest, int16_t* sqBest, int32_t ps, int32_t alp);
int32_t kernLastPulseSearch_G729_16s_ref(const int16_t* absd, const int32_t* diag, const int32_t* row0,
                                         const int32_t* row1, const int32_t* row2, int16_t* alpBest,
                                         int16_t* sqBest, int32_t ps, int32_t alp);
SpStatus kernFixedCodebookSearch_G729_32s16s(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                             int16_t* pIndexPair, int16_t* pBudget, int16_t subframe,
                                             CorrMatrixSignFn sign, LastPulseFn lastPulse,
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
