// The processor-level copies of the vector primitives that have them. Each copy gives the
// result of its generic copy bit for bit, statuses included; a copy hands every argument
// combination it does not vectorise (null pointers, bad lengths and counts, the rare scale
// factors) to the generic copy, so the checks are made once, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "g729/core/primitives.h"

namespace g729 {

#define G729_DECLARE_LEVEL(L)                                                                                      \
    SpStatus spMin_16s_##L(const int16_t* pSrc, int32_t len, int16_t* pMin);                                       \
    SpStatus spMax_16s_##L(const int16_t* pSrc, int32_t len, int16_t* pMax);                                       \
    SpStatus spRShiftC_16s_I_##L(int32_t val, int16_t* pSrcDst, int32_t len);                                     \
    SpStatus spRShiftC_16s_##L(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);                     \
    SpStatus spLShiftC_16s_I_##L(int32_t val, int16_t* pSrcDst, int32_t len);                                     \
    SpStatus spLShiftC_16s_##L(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len);                     \
    SpStatus spMul_NR_16s_Sfs_##L(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len,        \
                                  int32_t sf);                                                                     \
    SpStatus spMulC_NR_16s_Sfs_##L(const int16_t* pSrc, int16_t val, int16_t* pDst, int32_t len, int32_t sf);   \
    SpStatus spMulC_NR_16s_ISfs_##L(int16_t val, int16_t* pSrcDst, int32_t len, int32_t sf);                     \
    SpStatus spDotProd_16s32s_Sfs_##L(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int32_t* pDp,     \
                                      int32_t scaleFactor);                                                        \
    void kernDotProd_16s64s_##L(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int64_t* pSum);         \
    SpStatus spAutoCorr_NormE_16s32s_##L(const int16_t* pSrc, int32_t len, int32_t* pDst, int32_t lenDst,         \
                                         int32_t* pNorm);                                                          \
    SpStatus spCrossCorr_NormM_16s_##L(const int16_t* pH, const int16_t* pX, int32_t len, int16_t* pD);        \
    SpStatus spAbs_16s_I_##L(int16_t* pSrcDst, int32_t len);                                                      \
    SpStatus spAdd_16s_ISfs_##L(const int16_t* pSrc, int16_t* pSrcDst, int32_t len, int32_t scaleFactor);        \
    SpStatus spSum_16s32s_Sfs_##L(const int16_t* pSrc, int32_t len, int32_t* pSum, int32_t scaleFactor);       \
    void kernImpulseCorrMatrix_G729_16s32s_##L(const int16_t* hs, int32_t* pMatrix);                              \
    SpStatus spToeplizMatrix_G729_16s32s_##L(const int16_t* pH, int32_t* pMatrix);                                \
    SpStatus spFixedCodebookSearch_G729A_32s16s_##L(const int16_t* pD, int32_t* pMatrix, int16_t* pCode,         \
                                                    int16_t* pIndexPair);                                         \
    int32_t kernPulsePairSearch_G729A_32s_##L(int16_t Ca, int16_t Ea, const int32_t* outer1,                     \
                                              const int32_t* outer2, int32_t stride2, const int32_t* outerDiag,  \
                                              const int32_t* block, const int16_t* mags, int16_t* pQb,          \
                                              int16_t* pEb, int32_t* pOuter, int32_t* pInner);                   \
    SpStatus spDecodeAdaptiveVector_G729_16s_I_##L(const int16_t* pLagFrac, int16_t* pExc);                      \
    SpStatus spAdaptiveCodebookSearch_G729A_16s_##L(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse, \
                                                    int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt,           \
                                                    int16_t subframe);                                           \
    int32_t kernLSPFirstStage_G729_16s_##L(const int16_t* r);                                                   \
    SpStatus spLSPQuant_G729_16s_##L(const int16_t* pLsp, int16_t* pPrevFreq, int16_t* pLspQ, int16_t* pIndices); \
    SpStatus spSynthesisFilter_NR_16s_Sfs_##L(const int16_t* pA, const int16_t* pSrc, int16_t* pDst, int32_t len, \
                                              int32_t sf, const int16_t* pMem);                                    \
    SpStatus spSynthesisFilter_NR_16s_ISfs_##L(const int16_t* pA, int16_t* pSrcDst, int32_t len, int32_t sf,      \
                                               const int16_t* pMem);                                               \
    SpStatus spSynthesisFilterLow_NR_16s_ISfs_##L(const int16_t* pA, int16_t* pSrcDst, int32_t len, int32_t sf,   \
                                                  const int16_t* pMem);                                            \
    SpStatus spImpulseResponse_G729A_16s_Sfs_##L(const int16_t* pA, int16_t* pDst, int32_t len, int32_t sf);     \
    SpStatus spResidualFilter_G729_16s_##L(const int16_t* pSrc, const int16_t* pA, int16_t* pDst);                \
    SpStatus spHighPassFilter_G729_16s_ISfs_##L(int16_t* pSrcDst, int32_t len, int32_t scaleFactor,              \
                                                HighPassFilterState_G729* pState);                                 \
    SpStatus spLPCToLSP_G729A_16s_##L(const int16_t* pLpc, const int16_t* pPrevLsp, int16_t* pLsp);               \
    SpStatus spLPCToLSP_G729_16s_##L(const int16_t* pLpc, const int16_t* pPrevLsp, int16_t* pLsp);                \
    SpStatus spOpenLoopPitchSearch_G729A_16s_##L(const int16_t* pSrc, int16_t* pLag); \
    void kernDotProd_16s32s_##L(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);                 \
    SpStatus kernEnergy_16s32s_##L(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);               \
    SpStatus spAutoCorrLagMax_16s32s_##L(const int16_t* pSrc, int32_t len, int32_t lagMin, int32_t lagMax,       \
                                         int32_t* pMax, int32_t* pLag);                                          \
    void kernPitchGain_G729_16s_##L(int32_t start, const int16_t* y, const int16_t* x, int16_t* coeff,           \
                                    int16_t* gain);                                                              \
    SpStatus spGainQuant_G729_16s_##L(const int16_t* pX, const int16_t* pY1, const int16_t* pCode,               \
                                      const int16_t* pY2, int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows,  \
                                      int16_t taming);                                                           \
    SpStatus spDecodeGain_G729_16s_##L(int32_t energy, int16_t* pPastQuaEn, const int16_t* pCodes,             \
                                       int16_t* pGains);                                                         \
    SpStatus spZero_16s_##L(int16_t* pDst, int32_t len);                                                         \
    SpStatus spRShiftC_32s_I_##L(int32_t val, int32_t* pSrcDst, int32_t len);                                     \
    SpStatus spRandomNoiseExcitation_G729B_16s_##L(int16_t* pSeed, int16_t* pDst, int32_t len);                   \
    SpStatus spMinIndx_16s_##L(const int16_t* pSrc, int32_t len, int16_t* pMin, int32_t* pIndex);                 \
    SpStatus spLSFQuant_G729B_16s_##L(const int16_t* pLsf, int16_t* pPrevFreq, int16_t* pLsfq, int16_t* pIdx);      \
    int32_t kernPow2_16s32s_##L(int16_t exponent, int16_t fraction);                                              \
    void kernGainPredict_G729_16s_##L(const int16_t* pastQuaEn, int32_t energy, int16_t* pMantissa,              \
                                      int16_t* pExponent);                                                       \
    SpStatus spLongTermPostFilter_G729A_16s_##L(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,        \
                                                int16_t* pResidual, int16_t* pOut);                              \
    SpStatus spTiltCompensation_G729A_16s_##L(const int16_t* pCoeffs, int16_t* pSignal);                         \
    SpStatus spGainControl_G729A_16s_I_##L(const int16_t* pRef, int16_t* pSignal, int16_t* pGain);              \
    SpStatus spAdaptiveCodebookContribution_G729_16s_##L(int32_t gain, const int16_t* pY, const int16_t* pX,     \
                                                         int16_t* pDst);                                         \
    SpStatus spHarmonicFilter_16s_I_##L(int16_t gain, int32_t lag, int16_t* pSrcDst, int32_t len);               \
    SpStatus spAdaptiveCodebookGain_G729A_16s_##L(const int16_t* pTarget, const int16_t* pLpc,                   \
                                                  const int16_t* pAdapt, int16_t* pFiltered, int16_t* pGain);    \
    SpStatus spAdaptiveCodebookGain_G729_16s_##L(const int16_t* pTarget, const int16_t* pImpulse,                \
                                                 const int16_t* pAdapt, int16_t* pFiltered, int16_t* pGain);     \
    SpStatus spInterpolate_G729_16s_##L(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len); \
    SpStatus spPreemphasize_G729A_16s_##L(int32_t g, const int16_t* pSrc, int16_t* pDst, int32_t len,            \
                                          int16_t* pMem);                                                        \
    SpStatus kernPreemphasize_16s_I_##L(int16_t mu, int16_t* pSignal, int32_t len, int16_t* pMem);              \
    SpStatus spInterpolateC_G729_16s_Sfs_##L(const int16_t* pSrc1, int16_t val1, const int16_t* pSrc2,           \
                                             int16_t val2, int16_t* pDst, int32_t len, int32_t sf);              \
    SpStatus spInterpolateC_NR_G729_16s_Sfs_##L(const int16_t* pSrc1, int16_t val1, const int16_t* pSrc2,        \
                                                int16_t val2, int16_t* pDst, int32_t len, int32_t sf);

// The compiler target of a level's copies; on processors without these levels every copy is
// plain code.
#if defined(__x86_64__) || defined(__i386__)
#define G729_LEVEL_TARGET(T) __attribute__((target(T)))
#else
#define G729_LEVEL_TARGET(T)
#endif

// The LPC analysis copies of every level (the auto-scaled dot product: sse2 and ssse3 only).
#define G729_DECLARE_ANALYSIS_LEVEL(L)                                                                             \
    SpStatus spLagWindow_G729_32s_I_##L(int32_t* pSrcDst, int32_t len);                                            \
    SpStatus spInvSqrt_32s_I_##L(int32_t* pSrcDst, int32_t len);                                                   \
    void kernAutoCorr_NR_16s_##L(const int16_t* pSrc, int32_t len, int16_t* pDst, int32_t lenDst, int32_t shift);  \
    SpStatus spAutoCorr_NormE_NR_16s_##L(const int16_t* pSrc, int32_t len, int16_t* pDst, int32_t lenDst,         \
                                         int32_t* pNorm);                                                          \
    SpStatus spLevinsonDurbin_G729E_32s16s_##L(const int32_t* pSrcAutoCorr, int32_t order, int16_t* pDstLpc,      \
                                               int16_t* pDstRc, int16_t* pResidualEnergy);                         \
    SpStatus spLevinsonDurbin_G729_32s16s_##L(const int32_t* pSrcAutoCorr, int16_t* pDstLpc, int16_t* pDstRc,     \
                                              int16_t* pResidualEnergy);
G729_DECLARE_ANALYSIS_LEVEL(sse2)
G729_DECLARE_ANALYSIS_LEVEL(sse3)
G729_DECLARE_ANALYSIS_LEVEL(ssse3)
G729_DECLARE_ANALYSIS_LEVEL(sse41)
G729_DECLARE_ANALYSIS_LEVEL(avx)
#undef G729_DECLARE_ANALYSIS_LEVEL
SpStatus spDotProdAutoScale_16s32s_Sfs_sse2(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int32_t* pDp,
                                            int32_t* pScale);
SpStatus spDotProdAutoScale_16s32s_Sfs_ssse3(const int16_t* pSrc1, const int16_t* pSrc2, int32_t len, int32_t* pDp,
                                             int32_t* pScale);

// The block operations of every level; the in-place add has copies up to ssse3, the largest
// magnitude up to sse41 (the levels above call the highest one).
#define G729_DECLARE_BLOCK_LEVEL(L)                                                                                \
    void kernZeroStream_8u_##L(void* p, size_t n);                                                                 \
    void kernCopyStream_8u_##L(const void* s, void* d, size_t n);                                                 \
    SpStatus spCopy_16s_##L(const int16_t* pSrc, int16_t* pDst, int32_t len);                                      \
    SpStatus spMove_16s_##L(const int16_t* pSrc, int16_t* pDst, int32_t len);                                      \
    SpStatus spAbs_16s_##L(const int16_t* pSrc, int16_t* pDst, int32_t len);
G729_DECLARE_BLOCK_LEVEL(sse2)
G729_DECLARE_BLOCK_LEVEL(sse3)
G729_DECLARE_BLOCK_LEVEL(ssse3)
G729_DECLARE_BLOCK_LEVEL(sse41)
G729_DECLARE_BLOCK_LEVEL(avx)
#undef G729_DECLARE_BLOCK_LEVEL
SpStatus spAdd_16s_I_sse2(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
SpStatus spAdd_16s_I_sse3(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
SpStatus spAdd_16s_I_ssse3(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
SpStatus spMaxAbs_32s_sse2(const int32_t* pSrc, int32_t len, int32_t* pMaxAbs);
SpStatus spMaxAbs_32s_sse3(const int32_t* pSrc, int32_t len, int32_t* pMaxAbs);
SpStatus spMaxAbs_32s_ssse3(const int32_t* pSrc, int32_t len, int32_t* pMaxAbs);
SpStatus spMaxAbs_32s_sse41(const int32_t* pSrc, int32_t len, int32_t* pMaxAbs);
// The cache descriptors (descriptor, size code) of the large-block paths of zero and copy, and
// the size of the largest cache they name: -1 unless the vendor is Intel's and leaf 2 (EAX, EBX,
// ECX, EDX) lists one of them. LargeBlockCacheBytes asks this processor.
extern const uint8_t CacheDescriptorSizes[87];
int64_t CacheSizeFromLeaf2(bool vendorIntel, const uint32_t* leaf2);
int64_t LargeBlockCacheBytes();

// The energy, dot-product, sum, interpolation, noise and power kernels of every level (the
// misaligned dot product: sse2 serving sse3, ssse3 serving the levels above).
#define G729_DECLARE_KERNEL_LEVEL(L)                                                                               \
    SpStatus kernEnergyScaled_16s32s_##L(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);         \
    void kernDotProdAligned_16s32s_##L(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);          \
    void kernDotProdEven_16s64s_##L(const int16_t* a, const int16_t* b, int32_t len, int64_t* pSum);             \
    void kernBlockEnergy60_16s32s_##L(const int16_t* src, int32_t* pSums, int32_t nBlocks);                      \
    void kernEnergy_16s64s_##L(const int16_t* src, int32_t len, int32_t shift, int64_t* pSum);                   \
    double kernSum_16s64f_##L(const int16_t* src, int32_t len);                                                  \
    int32_t kernScale_64f32s_Sfs_##L(double v, int32_t scaleFactor);                                             \
    int32_t kernSum_16s32s_Sfs_##L(const int16_t* src, int32_t len, int32_t scaleFactor);                        \
    void kernInterpolateC_NR_16s_Sfs_##L(const int16_t* src1, int16_t val1, const int16_t* src2, int16_t val2,   \
                                         int16_t* dst, int32_t len, int32_t sf, int32_t rnd);                    \
    void kernRandomNoise4_G729B_16s_##L(int16_t* pSeed, int16_t* pDst, const int16_t (*jumpMul)[4],              \
                                        const int16_t (*jumpAdd)[4], int32_t n);
G729_DECLARE_KERNEL_LEVEL(sse2)
G729_DECLARE_KERNEL_LEVEL(sse3)
G729_DECLARE_KERNEL_LEVEL(ssse3)
G729_DECLARE_KERNEL_LEVEL(sse41)
G729_DECLARE_KERNEL_LEVEL(avx)
#undef G729_DECLARE_KERNEL_LEVEL
void kernDotProdMisaligned_16s32s_sse2(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);
void kernDotProdMisaligned_16s32s_ssse3(const int16_t* a, const int16_t* b, int32_t len, int32_t* pSum);
// The noise generator's jump tables: 12 rows of four lanes of multipliers and addends.
extern const int16_t (*const RandomNoiseJumpMul)[4];
extern const int16_t (*const RandomNoiseJumpAdd)[4];

// Complex elements of the wide kernels: a real and an imaginary part, in that order.
struct Complex16s {
    int16_t re, im;
};
struct Complex32s {
    int32_t re, im;
};
struct Complex64s {
    int64_t re, im;
};
struct Complex32f {
    float re, im;
};
struct Complex64f {
    double re, im;
};

// The kernels on 32-bit, float, double and complex vectors, one copy per SIMD level (the in-place
// float magnitude at sse3 only); no primitive calls them. Magnitudes clear the sign bit of floats
// and doubles and give 2^31 - 1 for -2^31; the extremes write nothing for an empty vector; the
// 16-bit dot products and sums are exact; kernScale_64fc32sc_Sfs scales each part as
// kernScale_64f32s_Sfs does; the float sums add single-precision blocks of up to 32768 samples
// (four lanes, lane k the samples whose index is k modulo 4; the block kernels take a multiple of
// 16 samples) in extended precision; the double sums run in two lanes (even and odd indices).
#define G729_DECLARE_WIDE_LEVEL(L)                                                                                 \
    void kernAbs_32f_##L(const float* pSrc, float* pDst, int32_t len);                                            \
    void kernAbs_64f_##L(const double* pSrc, double* pDst, int32_t len);                                          \
    void kernAbs_32s_##L(const int32_t* pSrc, int32_t* pDst, int32_t len);                                        \
    void kernMin_32f_##L(const float* pSrc, int32_t len, float* pResult);                                         \
    void kernMax_32f_##L(const float* pSrc, int32_t len, float* pResult);                                         \
    void kernMin_64f_##L(const double* pSrc, int32_t len, double* pResult);                                       \
    void kernMax_64f_##L(const double* pSrc, int32_t len, double* pResult);                                       \
    void kernDotProd_16s16sc64sc_##L(const int16_t* pSrc1, const Complex16s* pSrc2, int32_t len, Complex64s* pDp); \
    void kernDotProd_16sc64sc_##L(const Complex16s* pSrc1, const Complex16s* pSrc2, int32_t len, Complex64s* pDp); \
    Complex64f kernSum_16sc64fc_##L(const Complex16s* pSrc, int32_t len);                                         \
    void kernScale_64fc32sc_Sfs_##L(double re, double im, int32_t scaleFactor, Complex32s* pDst);                 \
    void kernSumBlock_32f_##L(const float* pSrc, int32_t count, float* pPartial);                                 \
    void kernSumBlockAligned_32f_##L(const float* pSrc, int32_t count, float* pPartial);                          \
    long double kernSum_32f_##L(const float* pSrc, int32_t len);                                                  \
    void kernSum_32fc_##L(const Complex32f* pSrc, int32_t len, Complex64f* pSum);                                 \
    double kernSum_64f_##L(const double* pSrc, int32_t len);                                                      \
    void kernSum_64fc_##L(const Complex64f* pSrc, int32_t len, Complex64f* pSum);
G729_DECLARE_WIDE_LEVEL(sse2)
G729_DECLARE_WIDE_LEVEL(sse3)
G729_DECLARE_WIDE_LEVEL(ssse3)
G729_DECLARE_WIDE_LEVEL(sse41)
G729_DECLARE_WIDE_LEVEL(avx)
#undef G729_DECLARE_WIDE_LEVEL
void kernAbs_32f_I_sse3(float* pSrcDst, int32_t len);

// The conversions and the LSF decoders of every level, with their kernels.
#define G729_DECLARE_CONVERSION_LEVEL(L)                                                                           \
    void kernLSPProductPolynomials_G729_16s_##L(const int16_t* lsp, int32_t* p1, int32_t* p2);                    \
    void kernLSPPolynomialsToLPC_G729_16s_##L(int32_t* p1, int32_t* p2, int16_t* lpc);                            \
    SpStatus spLSPToLPC_G729_16s_##L(const int16_t* pLsp, int16_t* pLpc);                                          \
    SpStatus spLSPToLSF_G729_16s_##L(const int16_t* pLsp, int16_t* pLsf);                                          \
    SpStatus spLSPToLSF_Norm_G729_16s_##L(const int16_t* pLsp, int16_t* pLsf);                                     \
    SpStatus kernLSFLookup_G729_16s_##L(const int16_t* freq, int16_t* pLsp);                                       \
    SpStatus spLSFToLSP_G729_16s_##L(const int16_t* pLsf, int16_t* pLsp);                                          \
    void kernLSFExpand_G729_16s_##L(int16_t* buf, int16_t gap, int32_t first, int32_t end);                       \
    void kernLSFPredResidual_G729_16s_##L(const int16_t* lsf, int16_t* r, const int16_t (*fg)[10],                \
                                          const int16_t* mem, const int16_t* inv);                                \
    SpStatus spLSFDecode_G729_16s_##L(const int16_t* pIdx, int16_t* pPrevFreq, int16_t* pLsf);                    \
    SpStatus spLSFDecodeErased_G729_16s_##L(int32_t mode, int16_t* pPrevFreq, const int16_t* pPrevLsf);          \
    SpStatus spLSFDecode_G729B_16s_##L(const int16_t* pIdx, int16_t* pPrevFreq, int16_t* pLsf);
G729_DECLARE_CONVERSION_LEVEL(sse2)
G729_DECLARE_CONVERSION_LEVEL(sse3)
G729_DECLARE_CONVERSION_LEVEL(ssse3)
G729_DECLARE_CONVERSION_LEVEL(sse41)
G729_DECLARE_CONVERSION_LEVEL(avx)
#undef G729_DECLARE_CONVERSION_LEVEL

// The reduced-complexity search of every level and its sign weighting.
#define G729_DECLARE_SEARCH_LEVEL(L)                                                                               \
    void kernCorrMatrixSign_G729A_32s_I_##L(int32_t* m, const int32_t* sign, const int32_t* inverse);             \
    void kernCorrMatrixSignNarrow_G729A_32s_I_##L(int32_t* m, const int32_t* sign, const int32_t* inverse);       \
    void kernSignMatrix_G729A_32s_##L(const int32_t* S, const int32_t* Sinv, int32_t* offDiagonal);              \
    void kernACELPSearch_G729A_32s16s_##L(const int16_t* d, int32_t* matrix, int16_t* code, int16_t* indexPair);
G729_DECLARE_SEARCH_LEVEL(sse2)
G729_DECLARE_SEARCH_LEVEL(sse3)
G729_DECLARE_SEARCH_LEVEL(ssse3)
G729_DECLARE_SEARCH_LEVEL(sse41)
G729_DECLARE_SEARCH_LEVEL(avx)
#undef G729_DECLARE_SEARCH_LEVEL
void kernSignMatrixBlocks_G729A_32s_ssse3(int32_t* offDiagonal, const int32_t* S, const int32_t* Sinv);
void kernSignMatrixBlocks_G729A_32s_sse41(int32_t* offDiagonal, const int32_t* S, const int32_t* Sinv);
void kernSignMatrixBlocks_G729A_32s_avx(int32_t* offDiagonal, const int32_t* S, const int32_t* Sinv);

// The pulse-search steps no search calls (two identical copies, sse41 and avx). A track's
// candidates sit at track + 5k, k < 8; diag and the rows of cross terms hold one entry per
// candidate. The steps return the index of the last candidate that beat (sqBest, alpBest) or -1
// (the Pos form: its position); their energies are (alp + diag + 2 cross + 2^(s-1)) >> s with s 2,
// 4 and 4 for one, two and three chosen pulses. The pair searches take the positions
// first + stride i (ten per track at stride 4, eight at stride 5) with the cross terms row by row,
// energies rounded and shifted by 4, and write the positions (and the summed correlation) of the
// last winning pair.
#define G729_DECLARE_TRACK_STEPS(L)                                                                                \
    int32_t kernTrackSearchStep2_16s_##L(const int16_t* dn, int32_t track, int16_t ps, int32_t alp,              \
                                         const int16_t* diag, const int16_t* row, int16_t* pSqBest,              \
                                         int16_t* pAlpBest);                                                     \
    int32_t kernTrackSearchStep2Pos_16s_##L(const int16_t* dn, int32_t track, int16_t ps, int32_t alp,           \
                                            const int16_t* diag, const int16_t* row, int16_t* pSqBest,           \
                                            int16_t* pAlpBest);                                                  \
    int32_t kernTrackSearchStep3_16s_##L(const int16_t* dn, int32_t track, int16_t ps, int32_t alp,              \
                                         const int16_t* diag, const int16_t* row0, const int16_t* row1,          \
                                         int16_t* pSqBest, int16_t* pAlpBest);                                   \
    int32_t kernTrackSearchStep4_16s_##L(const int16_t* dn, int32_t track, int16_t ps, int32_t alp,              \
                                         const int16_t* diag, const int16_t* row0, const int16_t* row1,          \
                                         const int16_t* row2, int16_t* pSqBest, int16_t* pAlpBest);              \
    void kernTrackPairSearchStride_16s_##L(const int16_t* dn, int32_t stride, int32_t firstA, int32_t firstB,    \
                                           int16_t ps, int32_t alp, const int16_t* diagA, const int16_t* diagB,  \
                                           const int16_t* cross, int16_t* pPosA, int16_t* pPosB, int16_t* pPs,   \
                                           int16_t* pSqBest, int16_t* pAlpBest);                                 \
    void kernTrackPairSearch_16s_##L(const int16_t* dn, int32_t trackA, int32_t trackB, int16_t ps, int32_t alp, \
                                     const int16_t* diagA, const int16_t* diagB, const int16_t* cross,           \
                                     int16_t* pPosA, int16_t* pPosB, int16_t* pSqBest, int16_t* pAlpBest);
G729_DECLARE_TRACK_STEPS(sse41)
G729_DECLARE_TRACK_STEPS(avx)
#undef G729_DECLARE_TRACK_STEPS

// The saturating add and subtract: copies up to ssse3, which also serves sse41 and avx; the
// constant add: one copy for sse2 and sse3, one for ssse3 and above.
#define G729_DECLARE_ADD_SUB(L)                                                                                    \
    SpStatus spAdd_16s_##L(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);             \
    SpStatus spSub_16s_##L(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);             \
    SpStatus spSub_16s_I_##L(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
G729_DECLARE_ADD_SUB(sse2)
G729_DECLARE_ADD_SUB(sse3)
G729_DECLARE_ADD_SUB(ssse3)
#undef G729_DECLARE_ADD_SUB
SpStatus spAddC_16s_I_sse2(int16_t val, int16_t* pSrcDst, int32_t len);
SpStatus spAddC_16s_I_ssse3(int16_t val, int16_t* pSrcDst, int32_t len);

G729_DECLARE_LEVEL(sse2)
G729_DECLARE_LEVEL(sse3)
G729_DECLARE_LEVEL(ssse3)
G729_DECLARE_LEVEL(sse41)
G729_DECLARE_LEVEL(avx)
#undef G729_DECLARE_LEVEL

// The lag-correlation kernels of the SSSE3 level: x 16-byte aligned. The lag maximum returns the
// first index k of the largest sum(x[i] y[i - k]), i < n, k < count, and its doubled, saturated sum;
// the autocorrelation lags give sum(x[i] x[i + k + 1]), i < n - k, shifted left by shift (wrapping).
int32_t kernCrossCorrLagMax_16s32s_ssse3(const int16_t* x, int32_t n, const int16_t* y, int32_t count,
                                         int32_t* pMax);
void kernAutoCorrLags_16s32s_ssse3(const int16_t* x, int32_t n, int32_t* pDst, int32_t count, uint32_t shift);
void kernAutoCorrLags_16s32s_sse41(const int16_t* x, int32_t n, int32_t* pDst, int32_t count, uint32_t shift);
void kernAutoCorrLags_16s32s_avx(const int16_t* x, int32_t n, int32_t* pDst, int32_t count, uint32_t shift);
// The normalised backward-filtered target in one pass over buffered correlations: the wide form
// (lengths 1..80) in the caller's 16-byte aligned scratch of 6 len + 16 bytes, the narrow form
// (lengths 1..60) in a buffer of its own.
void kernCrossCorrNormMBuffered_16s_sse41(const int16_t* h, const int16_t* x, int16_t* d, int32_t len,
                                          int32_t* scratch);
void kernCrossCorrNormMBuffered_16s_avx(const int16_t* h, const int16_t* x, int16_t* d, int32_t len,
                                        int32_t* scratch);
void kernCrossCorrNormMBufferedMMX_16s_sse2(const int16_t* h, const int16_t* x, int16_t* d, int32_t len);
void kernCrossCorrNormMBufferedMMX_16s_sse3(const int16_t* h, const int16_t* x, int16_t* d, int32_t len);
void kernCrossCorrNormMBufferedMMX_16s_ssse3(const int16_t* h, const int16_t* x, int16_t* d, int32_t len);

// The block kernels of the minimum search and the SID quantiser's stage distances, per SIMD level.
#define G729_DECLARE_SID_KERNELS(L)                                                                                \
    int16_t kernMinBlock_16s_##L(const int16_t* p, int32_t n);                                                     \
    int32_t kernFindFirst_16s_##L(const int16_t* p, int16_t v);                                                    \
    void kernLSFQuantFirstStage_G729B_16s_##L(const int16_t* e, int16_t weight, int16_t* d1);                      \
    void kernLSFQuantSecondStage_G729B_16s_##L(const int16_t* r, const int16_t* v, int16_t* d2);
G729_DECLARE_SID_KERNELS(sse2)
G729_DECLARE_SID_KERNELS(sse3)
G729_DECLARE_SID_KERNELS(ssse3)
G729_DECLARE_SID_KERNELS(sse41)
G729_DECLARE_SID_KERNELS(avx)
#undef G729_DECLARE_SID_KERNELS

// The past excitation at lag T0 + frac (thirds when flag != 0, sixths otherwise), interpolated
// with the 20-tap sixth-sample filter into exc[0 .. n - 1] in order (at least one sample); the
// phase -frac (doubled for thirds) must lie in -5 .. 5.
void kernAdaptiveVectorInterp_16s_ssse3(int16_t* exc, int16_t T0, int16_t frac, int16_t flag, int32_t n);
void kernAdaptiveVectorInterp_16s_sse41(int16_t* exc, int16_t T0, int16_t frac, int16_t flag, int32_t n);
void kernAdaptiveVectorInterp_16s_avx(int16_t* exc, int16_t T0, int16_t frac, int16_t flag, int32_t n);

// The vector scan of the pulse-pair stage: at SSSE3 and above with the outer vectors gathered in
// one aligned buffer of 16, giving the improvement flag and writing only on improvement; at SSE2
// and SSE3 with the two vectors apart, always writing the best back and giving 10 x outer + inner
// of the winner or -1.
#define G729_DECLARE_PAIR_SCAN_WIDE(L)                                                                             \
    int32_t kernPulsePairScan_G729A_16s_##L(const int16_t* mags, int32_t Ea2, int16_t Ca, const int32_t* outer,  \
                                            const int32_t* outerDiag, const int32_t* block, int32_t stride,      \
                                            const int32_t* V, int16_t* pQb, int16_t* pEb, int32_t* pInner,       \
                                            int32_t* pOuter);
#define G729_DECLARE_PAIR_SCAN_NARROW(L)                                                                           \
    int32_t kernPulsePairScan_G729A_16s_##L(const int16_t* mags, int32_t Ea2, int16_t Ca, const int32_t* outer1, \
                                            const int32_t* outer2, const int32_t* outerDiag, const int32_t* block, \
                                            int32_t stride, int16_t* pQb, int16_t* pEb, const int32_t* V);
G729_DECLARE_PAIR_SCAN_NARROW(sse2)
G729_DECLARE_PAIR_SCAN_NARROW(sse3)
G729_DECLARE_PAIR_SCAN_WIDE(ssse3)
G729_DECLARE_PAIR_SCAN_WIDE(sse41)
G729_DECLARE_PAIR_SCAN_WIDE(avx)
#undef G729_DECLARE_PAIR_SCAN_WIDE
#undef G729_DECLARE_PAIR_SCAN_NARROW

// Whether [a, a + n) and [b, b + n) of 16-bit samples overlap at different starts: an in-place
// call with shifted operands, which the copies hand to the generic copy's sample order.
inline bool ShiftedOverlap(const int16_t* a, const int16_t* b, int32_t n) {
    return a != b && a < b + n && b < a + n;
}

// The scaling step of the dot product, shared by every copy: S · 2^−sf rounded to nearest
// (ties to even) and saturated, with the count limited to 31.
int32_t ScaleDotProduct_64s32s(int64_t s, int32_t scaleFactor);
// The scaling step of the sum: the same rounding, without the limit at 31.
int32_t ScaleSum_64s32s(int64_t s, int32_t scaleFactor);

}  // namespace g729
