// Backward-adaptive analysis of the multi-rate coders.
#pragma once

#include <cstdint>

#include "g729/core/primitives.h"

namespace g729 {

struct WinHybridState_G729E {
    int32_t r[31];  // recursive part of the autocorrelation, lags 0..30
};
static_assert(sizeof(WinHybridState_G729E) == 124, "the hybrid-window state is 124 bytes");

SpStatus spWinHybridGetStateSize_G729E_16s_ref(int32_t* pSize);
SpStatus spWinHybridInit_G729E_16s_ref(WinHybridState_G729E* pState);
SpStatus spWinHybrid_G729E_16s32s_ref(const int16_t* pSrc, int32_t* pDst, WinHybridState_G729E* pState);
// The window product x = (src h) >> 15 of the 145 samples, and one lag's recursive update from
// its two exact partial sums (state and output as the hybrid window defines them).
void kernHybridWindowProduct_G729E_16s(const int16_t* src, int16_t* x);
void kernHybridUpdate_G729E(int64_t r1, int64_t r2, int32_t* state, int32_t* dst);
// Lag window (lags 1..30 in place) and normalisation into dst.
void BackwardLagWindow_G729E(int32_t* r, int32_t* dst);
// One frame of the backward analysis on the 145-sample history: the new backward filter (31
// Q12 coefficients, expanded by 0.98) with the fall-backs to the saved filters; rc2 (or null)
// receives the first two reflection coefficients.
void BackwardAnalysis_G729E(const int16_t* synthHist, WinHybridState_G729E* hybrid, int16_t* stable, int16_t* unsat,
                            int16_t* rcSaved, int16_t* filter, int16_t* rc2);
// The LSP quantiser that leaves the predictor memory untouched and returns the frame's
// quantised residual (the row a memory update would store).
SpStatus spLSPQuant_G729E_16s_ref(const int16_t* pLsp, const int16_t* pPrevFreq, int16_t* pResidual,
                                  int16_t* pLspQ, int16_t* pIndices);

}  // namespace g729
