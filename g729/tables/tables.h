// Constant tables of the codec. The published tables are transcribed in published_tables.cpp
// and fixed_tables.cpp; the formula-derived ones come from generate_tables.py.
// Nothing here is ever written at run time.
#pragma once

#include <cstdint>

namespace g729 {

extern const int16_t kLpcWindow[240];
extern const int16_t kLagWindowHigh[12];
extern const int16_t kLagWindowLow[12];
extern const int16_t kTabSqr[49];
extern const int16_t kTabPow[33];
extern const int16_t kTabLog[33];
extern const int16_t kCosTable[64];
extern const int16_t kCosTable65[65];     // cos(pi*i/64), i = 0..64
extern const int16_t kAcosSlope[64];
extern const int16_t kCosSlope[64];
extern const int16_t kGrid50[53];
extern const int16_t kGrid60[63];
extern const int16_t kInter3l[31];
// Trained codebooks: LSP stages, MA predictor, gain codebooks and their preselection.
extern const int16_t kLspCb1[128][10];
extern const int16_t kLspCb2[32][10];
extern const int16_t kFg[2][4][10];
extern const int16_t kFgSum[2][10];
extern const int16_t kFgSumInv[2][10];
extern const int16_t kGbk1[8][2];
extern const int16_t kGbk2[16][2];
extern const int16_t kGainPred[4];       // MA gain prediction, Q13
extern const int16_t kGainCoef[2][2];     // Q10, Q14 / Q16, Q19
extern const int32_t kGainCoef32[2][2];   // Q26, Q30 / Q32, Q35
extern const int16_t kThr1[4];
extern const int16_t kThr2[8];

// Index maps of the gain codebooks and their inverses.
extern const int16_t kGainMap1[8];
extern const int16_t kGainMap2[16];
extern const int16_t kGainImap1[8];
extern const int16_t kGainImap2[16];

extern const int16_t kLspReset[10];       // initial LSP vector, Q15
extern const int16_t kLsfReset[10];       // reset LSF vector, Q13
extern const int16_t kPow075[11];         // powers of 0.75, Q15
extern const int16_t kPow055[11];         // powers of 0.55, Q15
extern const int16_t kPow070[11];         // powers of 0.70, Q15
extern const int16_t kHpf140[6];          // a0 a1 a2 b0 b1 b2, Q12
extern const int16_t kHpf100[6];          // a0 a1 a2 b0 b1 b2, Q13

}  // namespace g729
