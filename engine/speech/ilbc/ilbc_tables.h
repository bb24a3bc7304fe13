// Read-only constant tables of the iLBC codec. Transcribed tables live in ilbc_tables.cpp,
// formula tables in ilbc_tables_derived.cpp (generated) and the LSF codebook of the frame
// format in ilbc_lsf_codebook.cpp (generated from the standard's values). Nothing here is
// ever written at run time.
#pragma once

#include <cstdint>

namespace engine {

// High-pass filters: b0, b1, b2, -a1, -a2 in Q12.
extern const int16_t kIlbcHighPassIn[5];
extern const int16_t kIlbcHighPassOut[5];

// LPC analysis and LSF processing.
extern const int16_t kIlbcLpcWindowSymmetric[240];
extern const int16_t kIlbcLpcWindowAsymmetric[240];
extern const int32_t kIlbcLagWindow[11];
extern const int16_t kIlbcChirpAnalysis[11];   // 0.9025^i, Q15
extern const int16_t kIlbcChirpWeighting[11];  // 0.4222^i, Q15
extern const int16_t kIlbcMeanLsf[10];         // Q13
extern const int16_t kIlbcMeanLsp[10];         // Q15
extern const int16_t kIlbcLsfWeights20ms[4];   // Q14
extern const int16_t kIlbcLsfWeights30ms[6];   // Q14
extern const int16_t kIlbcCosine[64];
extern const int16_t kIlbcCosineDerivative[64];
extern const int16_t kIlbcRootGrid[61];
extern const int16_t kIlbcAcosDerivative[64];
// LSF split vector quantiser: 64 x 3, 128 x 3 and 128 x 4 values in Q13, one split after the other.
extern const int16_t kIlbcLsfCodebook[1088];
extern const int16_t kIlbcLsfSplitDimension[3];
extern const int16_t kIlbcLsfSplitSize[3];

// Start state.
extern const int16_t kIlbcStartEnergyWindow[5];   // Q11
extern const int16_t kIlbcStateLevels[8];         // Q13
extern const int32_t kIlbcMaxAmplitudeThresholds[64];
extern const int16_t kIlbcStateScale[64];
extern const int16_t kIlbcStateDequantLevels[64];

// Adaptive codebook.
extern const int16_t kIlbcSearchRange[5][3];
extern const int16_t kIlbcMemoryFilterRange[5];
extern const int16_t kIlbcCodebookFilter[8];      // Q12
extern const int16_t kIlbcAugmentAlpha[4];        // Q15
extern const int16_t kIlbcGainStage1[33];         // Q14, guard entry last
extern const int16_t kIlbcGainStage2[17];
extern const int16_t kIlbcGainStage3[9];
extern const int16_t kIlbcGainStage1Squared[32];  // Q14
extern const int16_t* const kIlbcGainTables[3];
extern const int16_t kIlbcGainTableSizes[3];

// Enhancer and concealment.
extern const int16_t kIlbcEnhancerPolyphase[4][7];   // Q12
extern const int16_t kIlbcEnhancerWeights[3];        // Q16
extern const int16_t kIlbcEnhancerCentres[8];        // Q2 samples
extern const int16_t kIlbcDownsampleFilter[7];       // Q12
extern const int16_t kIlbcPeriodicityGrid[6];        // Q15
extern const int16_t kIlbcPitchFactorAtGrid[6];      // Q15
extern const int16_t kIlbcPitchFactorSlope[6];       // Q11

}  // namespace engine
