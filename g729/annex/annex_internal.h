// The bodies shared by the generic and the processor-level copies of the lower- and
// higher-rate primitives: each takes the kernels of its level as a small table, so that a
// copy of one level calls only kernels of that level.
#pragma once

#include <cstdint>

#include "g729/annex/annex.h"
#include "g729/core/primitives.h"

namespace g729 {

using GainSearchD = void (*)(int16_t g0, int32_t cand1, int32_t cand2, const int32_t* hi, const int32_t* lo,
                             int16_t* pRow1, int16_t* pRow2, int16_t taming);
SpStatus kernGainQuantBody_G729D(const int16_t* pTarget, const int16_t* pY1, const int16_t* pCode, const int16_t* pY2,
                                 int16_t* pPastQuaEn, int16_t* pGains, int16_t* pRows, int16_t taming,
                                 const GainKernels& k, GainSearchD search);

// Phase dispersion on the kernels of one level: the circular convolution of the pulses of c
// with the response h into code (16-bit wrapping sums), and the scaled products and sums.
struct DispersionKernels {
    void (*convolve)(const int16_t* c, const int16_t* h, int16_t* code);
    SpStatus (*mulC)(const int16_t* pSrc, int16_t val, int16_t* pDst, int32_t len, int32_t sf);
    SpStatus (*sub)(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
    SpStatus (*add)(const int16_t* pSrc1, const int16_t* pSrc2, int16_t* pDst, int32_t len);
};
void kernDispersionConvolve_G729D_16s_ref(const int16_t* c, const int16_t* h, int16_t* code);
SpStatus kernPhaseDispersionBody_G729D(const int16_t* pExc, int16_t* pDispExc, int16_t codeGain, int16_t pitchGain,
                                       int16_t* pCode, PhaseDispersionState_G729D* pState,
                                       const DispersionKernels& k);

// The two-pulse search on the kernels of one level. matrix fills the 552 entries from h
// (scaling included, before the shift by 15).
struct SearchKernelsD {
    void (*matrix)(const int16_t* h, int32_t* rr);
    void (*signAbs)(const int16_t* d, int16_t* sign, int16_t* mag);
    int32_t (*pair)(const int16_t* mag, const int32_t* rowEnergy, const int32_t* block, const int32_t* colEnergy,
                    int32_t tR, int32_t tC, int16_t* pColPos, int16_t* pRowPos, int16_t* pBestSq,
                    int16_t* pBestAlpha);
    SpStatus (*energy)(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);
    // The saturating in-place add and subtract that build the filtered code vector.
    SpStatus (*addI)(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
    SpStatus (*subI)(const int16_t* pSrc, int16_t* pSrcDst, int32_t len);
};
SpStatus kernFixedCodebookSearchBody_G729D(const int16_t* pD, const int16_t* pH, int16_t* pCode, int16_t* pY,
                                           int16_t* pSignIndex, int16_t* pPositionIndex, const SearchKernelsD& k);
// Scaled response of the matrix step (all zero, halved or shifted up by the energy rule).
void kernScaleImpulse_G729D_16s(const int16_t* h, int32_t energy, int16_t* hs);

// The higher-rate search on the kernels of one level; pair null makes the pulse-pair step
// inline (the generic form).
struct SearchKernelsE {
    SpStatus (*energy)(const int16_t* src, int32_t len, int32_t shift, int32_t* pSum);
    void (*tables)(const int16_t* h, const int16_t* s, const int16_t* sInv, int16_t* hn, int16_t* hnNeg, int16_t* D,
                   int16_t* R);
    int32_t (*trackCorr)(const int16_t* x, const int16_t* y, int32_t len, int32_t step, int16_t* dst, int32_t count,
                         int32_t sf);
    void (*pair)(const int16_t* tracks, const int16_t* ps, int16_t* alp, int16_t* ix, int16_t* iy, const int16_t* dn,
                 const int16_t* corX, const int16_t* corY, const int16_t* rr);
    void (*buildCode)(const int16_t* pos, const int16_t* sign, const int16_t* hHalf, int16_t* code, int16_t* y,
                      int16_t* words);
    SpStatus (*crossCorr)(const int16_t* pH, const int16_t* pX, int32_t len, int32_t* pDst, int32_t sf);
    void (*scaleRound)(const int32_t* src, int16_t* dst, int32_t len, int32_t sf);
    void (*pulses35)(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* indices);
    void (*pulses44)(int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code, int16_t* y, int16_t* indices);
    // vec[n] = sat16(vec[n] + src[n]) for the 40 samples of a subframe.
    void (*accumulate)(int16_t* vec, const int16_t* src);
};
void kernAccumulate_16s_ref(int16_t* vec, const int16_t* src);
void kernPulseSearchBody_G729E(int npairs, int16_t* dn, const int16_t* cn, const int16_t* h, int16_t* code,
                               int16_t* y, int16_t* indices, const SearchKernelsE& k);
SpStatus kernFixedCodebookSearchBody_G729E(int16_t mode, const int16_t* pTarget, const int16_t* pLtpResidual,
                                           const int16_t* pH, int16_t* pCode, int16_t* pY, int16_t* pIndices,
                                           const SearchKernelsE& k);
// The normalisation of the track tables: hn from h and its energy (returns false for a zero
// response, when hn is all zero).
bool kernNormalizeImpulse_G729E_16s(const int16_t* h, int32_t energy,
                                    SpStatus (*energyFn)(const int16_t*, int32_t, int32_t, int32_t*), int16_t* hn);
void kernTrackCorrSign_G729E_16s_ref(int16_t* R, const int16_t* s, const int16_t* sInv);

}  // namespace g729
