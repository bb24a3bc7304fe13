// Names of every speech primitive of the codec library: the generic (`_ref`) copies and the
// internal kernels. Callers outside the library use the dispatched entry points of dispatch.h;
// a copy of one level calls the copies of its own level directly and never the entry points.
#pragma once

#include <cstdint>

namespace g729 {

// Status words of the speech primitives.
enum : int32_t {
    kStsNoErr = 0,
    kStsOverflow = 12,       // results complete but something had to be limited
    kStsLsfLow = 13,         // lowest LSF raised
    kStsLsfHigh = 14,        // highest LSF lowered
    kStsLsfBoth = 15,
    kStsNegScaleErr = -5,
    kStsSizeErr = -6,
    kStsRangeErr = -7,       // count, order, lag or switch out of range
    kStsNullPtrErr = -8,
    kStsBadArgErr = -11,     // index, mode or fraction out of range
    kStsNegLsfErr = -12,
    kStsScaleErr = -13,
    kStsShiftErr = -32,
};
using SpStatus = int32_t;

// ---- Allocation (aligned blocks keep their full raw pointer below them) ----
void* spMalloc_8u_ref(int32_t n);
void spFree_ref(void* p);
struct MemoryHooks {
    void* (*allocate)(std::size_t);
    void* (*allocateZeroed)(std::size_t, std::size_t);
    void* (*reallocate)(void*, std::size_t);
    void (*free)(void*);
};
extern MemoryHooks g729MemoryHooks;

// ---- 16-bit vector operations ----
SpStatus spZero_16s_ref(int16_t* pDst, int32_t len);
SpStatus spCopy_16s_ref(const int16_t* pSrc, int16_t* pDst, int32_t len);
SpStatus spMove_16s_ref(const int16_t* pSrc, int16_t* pDst, int32_t len);
SpStatus spSub_16s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
SpStatus spSub_16s_I_ref(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
SpStatus spAdd_16s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
SpStatus spAdd_16s_I_ref(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
SpStatus spAddC_16s_I_ref(int16_t val, int16_t* pSrcDst, int32_t len);
SpStatus spAdd_16s_ISfs_ref(const int16_t* pSrc, int16_t* pSrcDst, int32_t len, int32_t scaleFactor);
SpStatus spAbs_16s_ref(const int16_t* pSrc, int16_t* pDst, int32_t len);
SpStatus spAbs_16s_I_ref(int16_t* pSrcDst, int32_t len);
SpStatus spMin_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pMin);
SpStatus spMax_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pMax);
SpStatus spMaxAbs_32s_ref(const int32_t* pSrc, int32_t len, int32_t* pMaxAbs);

// ---- Dot products and sums ----
SpStatus spDotProd_16s32s_Sfs_ref(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int32_t* pDp,
                                  int32_t scaleFactor);
SpStatus spSum_16s32s_Sfs_ref(const int16_t* pSrc, int32_t len, int32_t* pSum, int32_t scaleFactor);
void kernDotProd_16s64s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int64_t* pSum);

// ---- Shifts ----
SpStatus spRShiftC_16s_I_ref(int32_t val, int16_t* pSrcDst, int32_t len);
SpStatus spRShiftC_16s_ref(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
SpStatus spLShiftC_16s_I_ref(int32_t val, int16_t* pSrcDst, int32_t len);
SpStatus spLShiftC_16s_ref(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);
SpStatus spRShiftC_32s_I_ref(int32_t val, int32_t* pSrcDst, int32_t len);

// ---- Products and interpolations ----
SpStatus spMul_NR_16s_Sfs_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len,
                              int32_t sf);
SpStatus spMulC_NR_16s_Sfs_ref(const int16_t* pSrc, int16_t val, int16_t* pDst, int32_t len, int32_t sf);
SpStatus spMulC_NR_16s_ISfs_ref(int16_t val, int16_t* pSrcDst, int32_t len, int32_t sf);
SpStatus spInterpolateC_G729_16s_Sfs_ref(const int16_t* pSrc1, int16_t val1, const int16_t* pSrc2, int16_t val2,
                                         int16_t* pDst, int32_t len, int32_t sf);
SpStatus spInterpolateC_NR_G729_16s_Sfs_ref(const int16_t* pSrc1, int16_t val1, const int16_t* pSrc2,
                                            int16_t val2, int16_t* pDst, int32_t len, int32_t sf);
SpStatus spMulC_16s_ISfs_ref(int16_t val, int16_t* pSrcDst, int32_t len, int32_t sf);

// ---- Energy, dot-product, gain and power kernels ----
void kernGainUpdateErasure_G729_16s_ref(int16_t* pastQuaEn);
SpStatus kernEnergy_16s32s_ref(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);
void kernDotProd_16s32s_ref(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);
void kernDotProdKernel_16s32s_ref(const int16_t* a, const int16_t* b, int32_t n, int32_t* out);
void kernLog2_32s16s(int32_t x, int16_t* pExponent, int16_t* pFraction);
int32_t kernPow2_16s32s_ref(int16_t exponent, int16_t fraction);
// The gain prediction on the power-of-two kernel of one processor level.
using Pow2Kernel = int32_t (*)(int16_t exponent, int16_t fraction);
void kernGainPredictWith_G729_16s(const int16_t* pastQuaEn, int32_t energy, int16_t* pMantissa, int16_t* pExponent,
                                  Pow2Kernel pow2);
void kernGainPredict_G729_16s_ref(const int16_t* pastQuaEn, int32_t energy, int16_t* pMantissa,
                                  int16_t* pExponent);
void kernGainUpdate_G729_16s(int16_t* pastQuaEn, int32_t gamma);
void kernPitchGain_G729_16s_ref(int32_t start, const int16_t* y, const int16_t* x, int16_t* coeff, int16_t* gain);
// The energy and dot-product kernels of one processor level, for the gain primitives and the
// postfilter of that level.
struct GainKernels {
    SpStatus (*energy)(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);
    void (*dot)(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);
    SpStatus (*dotSfs)(const int16_t* a, const int16_t* b, int32_t len, int32_t* pDp, int32_t scaleFactor);
    void (*predict)(const int16_t* pastQuaEn, int32_t energy, int16_t* pMantissa, int16_t* pExponent);
};
extern const GainKernels kGainKernelsRef;
void kernPitchGainWith_G729_16s(int32_t start, const int16_t* y, const int16_t* x, int16_t* coeff, int16_t* gain,
                                const GainKernels& k);
SpStatus kernConvPartial_16s_Sfs_ref(const int16_t* x, const int16_t* h, int16_t* y, int32_t n, int32_t s);
void kernMpy32_32s16s(const int32_t* a, const int32_t* b, int16_t* r, int32_t n);

// ---- LPC analysis ----
struct HighPassFilterState_G729 {
    int32_t y1, y2;
    int16_t x1, x2;
    int16_t a0, a1, a2;
    int16_t b0, b1, b2;
};
static_assert(sizeof(HighPassFilterState_G729) == 24, "the filter state is a 24-byte record");
SpStatus spHighPassFilterSize_G729_ref(int32_t* pSize);
SpStatus spHighPassFilterInit_G729_ref(const int16_t* pCoeff, HighPassFilterState_G729* pState);
SpStatus spHighPassFilter_G729_16s_ISfs_ref(int16_t* pSrcDst, int32_t len, int32_t scaleFactor,
                                            HighPassFilterState_G729* pState);
SpStatus spAutoCorr_NormE_16s32s_ref(const int16_t* pSrc, int32_t len, int32_t* pDst, int32_t lenDst,
                                     int32_t* pNorm);
SpStatus spAutoCorr_NormE_NR_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pDst, int32_t lenDst,
                                     int32_t* pNorm);
SpStatus spLagWindow_G729_32s_I_ref(int32_t* pSrcDst, int32_t len);
SpStatus spLevinsonDurbin_G729_32s16s_ref(const int32_t* pSrcAutoCorr, int16_t* pDstLpc, int16_t* pDstRc,
                                          int16_t* pResidualEnergy);
SpStatus spLevinsonDurbin_G729E_32s16s_ref(const int32_t* pSrcAutoCorr, int32_t order, int16_t* pDstLpc,
                                           int16_t* pDstRc, int16_t* pResidualEnergy);
SpStatus spInvSqrt_32s_I_ref(int32_t* pSrcDst, int32_t len);
SpStatus spDotProdAutoScale_16s32s_Sfs_ref(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int32_t* pDp,
                                           int32_t* pScale);

// ---- Order-10 filters ----
SpStatus spSynthesisFilter_NR_16s_Sfs_ref(const int16_t* pA, const int16_t* pSrc, int16_t* pDst, int32_t len,
                                          int32_t sf, const int16_t* pMem);
SpStatus spSynthesisFilterLow_NR_16s_ISfs_ref(const int16_t* pA, int16_t* pSrcDst, int32_t len, int32_t sf,
                                              const int16_t* pMem);
SpStatus spSynthesisFilter_NR_16s_ISfs_ref(const int16_t* pA, int16_t* pSrcDst, int32_t len, int32_t sf,
                                           const int16_t* pMem);
SpStatus spResidualFilter_G729_16s_ref(const int16_t* pSrc, const int16_t* pA, int16_t* pDst);
SpStatus spPreemphasize_G729A_16s_ref(int32_t g, const int16_t* pSrc, int16_t* pDst, int32_t len, int16_t* pMem);
SpStatus spImpulseResponse_G729A_16s_Sfs_ref(const int16_t* pA, int16_t* pDst, int32_t len, int32_t sf);

// ---- LPC, LSP and LSF conversions ----
SpStatus spLPCToLSP_G729A_16s_ref(const int16_t* pLpc, const int16_t* pPrevLsp, int16_t* pLsp);
SpStatus spLPCToLSP_G729_16s_ref(const int16_t* pLpc, const int16_t* pPrevLsp, int16_t* pLsp);
// Pieces of the LPC -> LSP root search shared by every level: the sum and difference
// polynomials (f1[0..5] then f2[0..5]; returns the evaluation shift 8 or 7), the Chebyshev
// value of one polynomial at one point, and the interpolated root between a bracketing pair.
int32_t kernLspPolynomials_G729_16s(const int16_t* pLpc, int16_t* pF);
int16_t kernChebyshev_G729_16s(int16_t x, const int16_t* f, int32_t e);
int16_t kernLspRoot_G729_16s(int16_t xLow, int16_t yLow, int16_t xHigh, int16_t yHigh);
SpStatus spLSPToLPC_G729_16s_ref(const int16_t* pLsp, int16_t* pLpc);
SpStatus spInterpolate_G729_16s_ref(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
SpStatus spLSPToLSF_G729_16s_ref(const int16_t* pLsp, int16_t* pLsf);
SpStatus spLSPToLSF_Norm_G729_16s_ref(const int16_t* pLsp, int16_t* pLsf);
SpStatus spLSFToLSP_G729_16s_ref(const int16_t* pLsf, int16_t* pLsp);
// The cosine lookup of the LSF -> LSP conversion on frequencies (Q15 fractions of the sampling
// rate): 0, or -12 at the first negative frequency with the LSPs before it written.
SpStatus kernLSFLookup_G729_16s_ref(const int16_t* freq, int16_t* pLsp);
// The LSP quantiser with the first-stage search (the index of the nearest of the 128 first-stage
// vectors to the residual r, first one on ties) of one processor level.
SpStatus kernLSPQuant_G729_16s(const int16_t* pLsp, int16_t* pPrevFreq, int16_t* pLspQ, int16_t* pIndices,
                               int32_t (*firstStage)(const int16_t* r));
int32_t kernLSPFirstStage_G729_16s_ref(const int16_t* r);
SpStatus spLSPQuant_G729_16s_ref(const int16_t* pLsp, int16_t* pPrevFreq, int16_t* pLspQ, int16_t* pIndices);
SpStatus spLSFDecode_G729_16s_ref(const int16_t* pIdx, int16_t* pPrevFreq, int16_t* pLsf);
SpStatus spLSFDecodeErased_G729_16s_ref(int32_t mode, int16_t* pPrevFreq, const int16_t* pPrevLsf);
void kernLSFWeights_G729_16s_ref(const int16_t* lsf, int16_t* w);
void kernLSFPredResidual_G729_16s_ref(const int16_t* lsf, int16_t* r, const int16_t (*fg)[10],
                                      const int16_t* mem, const int16_t* inv);
void kernLSFExpand_G729_16s(int16_t* buf, int16_t gap, int32_t first, int32_t end);
// SID frames: {mode, first-stage index 0..31, second-stage index 0..15} with the noise predictor.
SpStatus spLSFDecode_G729B_16s_ref(const int16_t* pIdx, int16_t* pPrevFreq, int16_t* pLsf);
// SID LSF quantiser: idx receives {mode, first-stage index, second-stage index}.
SpStatus spLSFQuant_G729B_16s_ref(const int16_t* pLsf, int16_t* pPrevFreq, int16_t* pLsfq, int16_t* pIdx);
SpStatus spMinIndx_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pMin, int32_t* pIndex);
// The SID quantiser's codebook rows: the 32 first-stage rows, and the 16 second-stage rows with
// coefficients 0..4 from the lower and 5..9 from the upper row table.
struct SidCodebookRows {
    int16_t first[32][10];
    int16_t second[16][10];
};
const SidCodebookRows& SidRows();
// Stage distances: d1[j] of residual e to first-stage row j, weighted by the mode; d2[j] of the
// candidate residual r to second-stage row j, with the per-coefficient weights v.
void kernLSFQuantFirstStage_G729B_16s_ref(const int16_t* e, int16_t weight, int16_t* d1);
void kernLSFQuantSecondStage_G729B_16s_ref(const int16_t* r, const int16_t* v, int16_t* d2);
struct SidQuantKernels {
    void (*firstStage)(const int16_t* e, int16_t weight, int16_t* d1);
    void (*secondStage)(const int16_t* r, const int16_t* v, int16_t* d2);
    SpStatus (*minIndx)(const int16_t* pSrc, int32_t len, int16_t* pMin, int32_t* pIndex);
    SpStatus (*sub)(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
};
SpStatus kernLSFQuant_G729B_16s(const int16_t* lsf, int16_t* pPrevFreq, int16_t* pLsfq, int16_t* pIdx,
                                const SidQuantKernels& k);

// ---- Comfort noise ----
// Gaussian noise: each sample the sum of 12 draws of seed = seed * 31821 + 13849 (16 bits), >> 7.
SpStatus spRandomNoiseExcitation_G729B_16s_ref(int16_t* pSeed, int16_t* pDst, int32_t len);

// ---- Pitch analysis and adaptive codebook ----
SpStatus spOpenLoopPitchSearch_G729A_16s_ref(const int16_t* pSrc, int16_t* pLag);
// The open-loop search with the section search of one processor level: the largest of the
// decimated correlations sum(x[j] x[j - t], j even < 80) (32 bits, wrapping) over the lags
// first, first + step, ... below end, first one on ties; *pMax receives it doubled, saturated.
using OpenLoopLagMax = void (*)(const int16_t* x, int32_t first, int32_t end, int32_t step, int32_t* pMax,
                                int32_t* pLag);
SpStatus kernOpenLoopPitchSearch_G729A_16s(const int16_t* pSrc, int16_t* pLag, OpenLoopLagMax lagMax);
void kernOpenLoopLagMax_G729A_16s_ref(const int16_t* x, int32_t first, int32_t end, int32_t step, int32_t* pMax,
                                      int32_t* pLag);
// The closed-loop pitch search on the kernels of one processor level.
struct AdaptiveSearchKernels {
    SpStatus (*decode)(const int16_t* pLagFrac, int16_t* pExc);
    SpStatus (*crossCorr)(const int16_t* pH, const int16_t* pX, int32_t len, int16_t* pD);
    void (*dot64)(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int64_t* pSum);
};
SpStatus kernAdaptiveCodebookSearch_G729A_16s(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                              int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe,
                                              const AdaptiveSearchKernels& kernels);
SpStatus spAdaptiveCodebookSearch_G729A_16s_ref(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                                int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe);
SpStatus spDecodeAdaptiveVector_G729_16s_I_ref(const int16_t* pLagFrac, int16_t* pExc);
SpStatus spAdaptiveCodebookGain_G729A_16s_ref(const int16_t* pTarget, const int16_t* pLpc, const int16_t* pAdapt,
                                              int16_t* pFiltered, int16_t* pGain);
SpStatus spAdaptiveCodebookGain_G729_16s_ref(const int16_t* pTarget, const int16_t* pImpulse, const int16_t* pAdapt,
                                             int16_t* pFiltered, int16_t* pGain);
SpStatus spAdaptiveCodebookContribution_G729_16s_ref(int32_t gain, const int16_t* pY, const int16_t* pX,
                                                     int16_t* pDst);
SpStatus spHarmonicFilter_16s_I_ref(int16_t gain, int32_t lag, int16_t* pSrcDst, int32_t len);
SpStatus spAutoCorrLagMax_16s32s_ref(const int16_t* pSrc, int32_t len, int32_t lagMin, int32_t lagMax,
                                     int32_t* pMax, int32_t* pLag);

// ---- Annex A postfilter ----
SpStatus spLongTermPostFilter_G729A_16s_ref(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,
                                            int16_t* pResidual, int16_t* pOut);
SpStatus spTiltCompensation_G729A_16s_ref(const int16_t* pCoeffs, int16_t* pSignal);
SpStatus kernPreemphasize_16s_I_ref(int16_t mu, int16_t* pSignal, int32_t len, int16_t* pMem);
SpStatus spGainControl_G729A_16s_I_ref(const int16_t* pRef, int16_t* pSignal, int16_t* pGain);
// The three Annex A postfilter stages on the kernels of one processor level: the residual
// filter, the lag maximum, the energy and dot-product kernels, the order-10 synthesis filter
// and the inverse square root of the gain control.
struct PostfilterKernels {
    SpStatus (*residual)(const int16_t* pSrc, const int16_t* pA, int16_t* pDst);
    SpStatus (*lagMax)(const int16_t* pSrc, int32_t len, int32_t lagMin, int32_t lagMax, int32_t* pMax,
                       int32_t* pLag);
    SpStatus (*energy)(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);
    void (*dot)(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);
    SpStatus (*synthesis)(const int16_t* pA, const int16_t* pSrc, int16_t* pDst, int32_t len, int32_t sf,
                          const int16_t* pMem);
    SpStatus (*invSqrt)(int32_t* pSrcDst, int32_t len);
    SpStatus (*preemphasis)(int16_t mu, int16_t* pSignal, int32_t len, int16_t* pMem);
};
SpStatus kernLongTermPostFilter_G729A_16s(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,
                                          int16_t* pResidual, int16_t* pOut, const PostfilterKernels& k);
SpStatus kernTiltCompensation_G729A_16s(const int16_t* pCoeffs, int16_t* pSignal, const PostfilterKernels& k);
SpStatus kernGainControl_G729A_16s_I(const int16_t* pRef, int16_t* pSignal, int16_t* pGain,
                                     const PostfilterKernels& k);

// ---- Fixed codebook and gains ----
SpStatus spToeplizMatrix_G729_16s32s_ref(const int16_t* pH, int32_t* pMatrix);
void kernImpulseCorrMatrix_G729_16s32s_ref(const int16_t* hs, int32_t* pMatrix);
SpStatus spCrossCorr_NormM_16s_ref(const int16_t* pH, const int16_t* pX, int32_t len, int16_t* pD);
SpStatus spFixedCodebookSearch_G729A_32s16s_ref(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,
                                                int16_t* pIndexPair);
void kernACELPSearch_G729A_32s16s_ref(const int16_t* d, int32_t* matrix, int16_t* code, int16_t* indexPair);
// The search's two halves: the pulse signs S (32767 or -32768) and amplitudes |d| in track
// order (entry 8 x track + index), and the pulse search over the sign-weighted matrix.
void kernACELPSigns_G729A_16s(const int16_t* d, int32_t* S, int16_t* A);
// One second stage of the pulse search: the 8 x 8 position pairs of an outer and an inner track
// tested, outer index ascending, inner ascending, against the overall best (Qb, Eb), which a pair
// beats when Eb Q > Qb E. Ca, Ea: the first-stage winner's correlation and energy; outer1 (step 8)
// and outer2 (step stride2) the two outer matrix vectors; the inner vectors lie three blocks
// further on for stride2 = 8 (tracks 0 and 1) and two and one block further on for stride2 = 1
// (tracks 1 and 2); outerDiag the outer diagonal (the inner one follows it), block the pair's
// 8 x 8 block and mags the two tracks' 16 magnitudes. Returns 1 when the best improved, with the
// last improving pair in *pOuter, *pInner; else 0 and nothing written.
using PulsePairFn = int32_t (*)(int16_t Ca, int16_t Ea, const int32_t* outer1, const int32_t* outer2,
                                int32_t stride2, const int32_t* outerDiag, const int32_t* block, const int16_t* mags,
                                int16_t* pQb, int16_t* pEb, int32_t* pOuter, int32_t* pInner);
int32_t kernPulsePairSearch_G729A_32s_ref(int16_t Ca, int16_t Ea, const int32_t* outer1, const int32_t* outer2,
                                          int32_t stride2, const int32_t* outerDiag, const int32_t* block,
                                          const int16_t* mags, int16_t* pQb, int16_t* pEb, int32_t* pOuter,
                                          int32_t* pInner);
void kernACELPPulseSearch_G729A_32s16s(const int32_t* S, const int16_t* A, const int32_t* m, int16_t* code,
                                       int16_t* indexPair, PulsePairFn pairs, SpStatus (*zero)(int16_t*, int32_t));
// The sign weighting of the search's cross blocks (offDiagonal = entry 40 of the shifted matrix):
// each entry times the row's sign vector (S for a positive row position, Sinv otherwise), 32-bit
// products shifted right by 15.
void kernSignMatrix_G729A_32s_ref(const int32_t* S, const int32_t* Sinv, int32_t* offDiagonal);
SpStatus spGainQuant_G729_16s_ref(const int16_t* pX, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                  int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming);
SpStatus kernGainQuant_G729_16s(const int16_t* pX, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming,
                                const GainKernels& kernels);
SpStatus spDecodeGain_G729_16s_ref(int32_t energy, int16_t* pPastQuaEn, const int16_t* pCodes, int16_t* pGains);
// The gain decoder on the gain prediction of one processor level.
SpStatus kernDecodeGain_G729_16s(int32_t energy, int16_t* pPastQuaEn, const int16_t* pCodes, int16_t* pGains,
                                 void (*predict)(const int16_t*, int32_t, int16_t*, int16_t*));

}  // namespace g729
