// Tables of the iSAC stream format: cumulative symbol tables, quantiser levels and the
// decorrelating transforms. The stream heads and the spectrum coder's tables are fixed by
// the format (isac_tables.cpp); the parameter coder's tables come from
// tools/make_trained_tables.py (isac_tables_trained.cpp).
#pragma once

#include <cstdint>

namespace engine {

// ---- stream heads ----
extern const uint16_t kIsacFrameLengthCdf[4];
extern const uint16_t kIsacBandwidthIndexCdf[25];
extern const uint16_t kIsacOneBitCdf[3];
extern const uint16_t kIsacLpcModelCdf[4];

// ---- pitch ----
extern const double kIsacPitchTransform[4][4];
extern const uint16_t kIsacPitchGainCdf[256];  // 145 meaningful entries, padded for bisection
extern const int16_t* const kIsacPitchGainLevels[4];  // 144 Q12 gains each

struct IsacPitchLagClass {
  double step;
  int16_t min[4];
  int16_t max[4];
  const uint16_t* const* cdfs;
  int16_t cdf_sizes[4];      // [0]: the bisection length
  int16_t initial[4];        // linear-search start of symbols 1..3
  const double* level1;      // reconstruction of coefficient 1 (coefficient 2 is always 0)
  const double* level3;
};
extern const IsacPitchLagClass kIsacPitchLagClasses[3];  // low, middle, high gain

// ---- lower-band LPC shape: 108 = 6 subframes x 18 LARs, position = 18 q + p ----
extern const double kIsacLpcShapeMean[108];
extern const double kIsacLpcShapeIntra[18 * 18];
extern const double kIsacLpcShapeInter[6 * 6];
extern const int16_t kIsacLpcShapeOffset[108];
extern const int16_t kIsacLpcShapeMax[108];
extern const int16_t kIsacLpcShapeLevelStart[108];
extern const double kIsacLpcShapeLevels[];
extern const uint16_t* const kIsacLpcShapeCdfs[108];
extern const int16_t kIsacLpcShapeCdfSizes[108];
extern const int16_t kIsacLpcShapeInitial[108];

// ---- lower-band LPC gains: 12 = 6 subframes x (lower, upper), position = 2 j + p ----
extern const double kIsacLpcGainMean[12];
extern const double kIsacLpcGainPair[4];
extern const double kIsacLpcGainInter[36];
extern const int16_t kIsacLpcGainOffset[12];
extern const int16_t kIsacLpcGainMax[12];
extern const int16_t kIsacLpcGainLevelStart[12];
extern const double kIsacLpcGainLevels[];
extern const uint16_t* const kIsacLpcGainCdfs[12];
extern const int16_t kIsacLpcGainCdfSizes[12];
extern const int16_t kIsacLpcGainInitial[12];

// ---- upper band (32 kHz) ----
extern const double kIsacUbLarMean12[8];
extern const double kIsacUbLarMean16[16];
extern const double kIsacUbLarIntra12[16];
extern const double kIsacUbLarIntra16[16];
extern const double kIsacUbLarInter12[4];
extern const double kIsacUbLarInter16[16];
extern const double kIsacUbLarBase12[8];
extern const int16_t kIsacUbLarCount12[8];
extern const uint16_t* const kIsacUbLarCdfs12[8];
extern const int16_t kIsacUbLarCdfSizes12[8];
extern const int16_t kIsacUbLarInitial12[8];
extern const double kIsacUbLarBase16[16];
extern const int16_t kIsacUbLarCount16[16];
extern const uint16_t* const kIsacUbLarCdfs16[16];
extern const int16_t kIsacUbLarCdfSizes16[16];
extern const int16_t kIsacUbLarInitial16[16];
extern const double kIsacUbGainKlt[36];
extern const double kIsacUbGainBase[6];
extern const int16_t kIsacUbGainCount[6];
extern const uint16_t* const kIsacUbGainCdfs[6];
extern const int16_t kIsacUbGainCdfSizes[6];
extern const int16_t kIsacUbGainInitial[6];

// ---- spectrum ----
extern const int16_t kIsacRcBoundaries[12];
extern const int16_t kIsacRcLevels[6][11];
extern const uint16_t* const kIsacRcCdfs[6];
extern const int32_t kIsacGainThresholds[19];
extern const int32_t kIsacGainLevels[18];
extern const uint16_t kIsacGainCdf[19];
// C_m[i] = round(512 cos(pi m (i + 0.5) / 120)), m = 1..6 (row m - 1), i = 0..59.
const int16_t (&IsacSpectrumCosines())[6][60];

}  // namespace engine
