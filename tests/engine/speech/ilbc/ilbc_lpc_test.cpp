// LPC and LSF processing: the stability correction, the LSF <-> polynomial conversions and
// the analysis of a silent block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/speech/ilbc/ilbc_internal.h"
#include "engine/speech/ilbc/ilbc_tables.h"

namespace engine {
namespace {

TEST(IlbcLsf, StabilizePushesCloseNeighboursApart) {
  struct Case { int16_t low, high; int16_t expect_low, expect_high; };
  const Case cases[] = {
      {10000, 10100, 9840, 10260},   // 100 apart: 160 each way in the first pass, then wide enough
      {10000, 10319, 10000, 10319},  // exactly the minimum gap: untouched
      {10000, 9900, 9840, 10320},    // out of order: the upper one jumps above, then both part
  };
  for (const Case& c : cases) {
    int16_t lsf[10];
    std::memcpy(lsf, kIlbcMeanLsf, sizeof(lsf));
    lsf[4] = c.low;
    lsf[5] = c.high;
    // Keep the neighbours far enough away not to interfere.
    lsf[3] = 7000;
    lsf[6] = 15000;
    IlbcLsfStabilize(lsf, 10, 1);
    EXPECT_EQ(lsf[4], c.expect_low) << c.low << "," << c.high;
    EXPECT_EQ(lsf[5], c.expect_high) << c.low << "," << c.high;
  }
  int16_t edges[10] = {20, 500, 5000, 8000, 11000, 14000, 17000, 20000, 23000, 25700};
  IlbcLsfStabilize(edges, 10, 1);
  EXPECT_GE(edges[0], 82);
}

TEST(IlbcLsf, PolynomialRoundTripKeepsTheLsf) {
  int16_t filter[11];
  IlbcLsfToPoly(kIlbcMeanLsf, filter);
  EXPECT_EQ(filter[0], 4096);
  int16_t lsf[10];
  IlbcPolyToLsf(filter, lsf);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(lsf[i], kIlbcMeanLsf[i], 60) << i;
}

TEST(IlbcLsf, IndicesDecodeToTheStandardCodebook) {
  // Code vectors as the frame format's standard prints them (radians); a peer decodes the
  // same indices to these values, so ours must give them in Q13 exactly.
  struct Case { int16_t indices[3]; double lsf[10]; };
  const Case cases[] = {
      {{0, 0, 0},
       {0.155396, 0.273193, 0.451172, 1.331177, 1.576782, 1.779541, 1.705688, 2.153809, 2.398315, 2.743408}},
      {{37, 64, 90},
       {0.200439, 0.336304, 0.540894, 0.700928, 0.837280, 1.130371, 1.918335, 2.132813, 2.488403, 2.728149}},
      {{63, 127, 127},
       {0.311523, 0.580688, 0.838623, 0.980103, 1.174072, 1.453735, 1.938232, 2.264404, 2.529053, 2.796143}},
  };
  for (const Case& c : cases) {
    for (int sets : {1, 2}) {
      int16_t indices[6];
      for (int s = 0; s < sets; ++s) std::memcpy(indices + 3 * s, c.indices, sizeof(c.indices));
      int16_t lsf[20];
      IlbcLsfDequantize(indices, lsf, sets);
      for (int i = 0; i < 10 * sets; ++i)
        EXPECT_EQ(lsf[i], int16_t(std::lround(c.lsf[i % 10] * 8192.0)))
            << "indices " << c.indices[0] << "," << c.indices[1] << "," << c.indices[2] << " value " << i;
    }
  }
}

TEST(IlbcLsf, QuantiserPicksTheExactCodeVectorOfAStandardEntry) {
  // A set that is itself a code vector of each split comes back unchanged with its indices.
  int16_t indices[3] = {21, 100, 55};
  int16_t lsf[10];
  IlbcLsfDequantize(indices, lsf, 1);
  int16_t quantised[10], found[3];
  IlbcLsfQuantize(lsf, quantised, found, 1);
  EXPECT_EQ(std::memcmp(found, indices, sizeof(indices)), 0);
  EXPECT_EQ(std::memcmp(quantised, lsf, sizeof(lsf)), 0);
}

TEST(IlbcLsf, EveryDequantisedSetGivesAFilterStartingAt4096) {
  for (int16_t i = 0; i < 128; i += 9) {
    int16_t indices[3] = {int16_t(i % 64), i, int16_t(127 - i)};
    int16_t lsf[10];
    IlbcLsfDequantize(indices, lsf, 1);
    IlbcLsfStabilize(lsf, 10, 1);
    for (int k = 0; k + 1 < 10; ++k) EXPECT_LT(lsf[k], lsf[k + 1]);
    int16_t filter[11];
    IlbcLsfToPoly(lsf, filter);
    EXPECT_EQ(filter[0], 4096);
  }
}

TEST(IlbcLpc, SilentBlockGivesAFlatFilterAndOrderedLsf) {
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    IlbcEncoderInstance encoder;
    IlbcEncoderSetMode(&encoder, mode);
    int16_t block[240] = {};
    int16_t lsf[20];
    IlbcLpcAnalysis(&encoder, block, lsf);
    // The flat filter's sum and difference polynomials have their roots spread over the band
    // (or the search falls back to the mean LSP); either way the set is strictly increasing.
    for (int s = 0; s < encoder.head.lpc_sets; ++s)
      for (int k = 0; k + 1 < 10; ++k) EXPECT_LT(lsf[s * 10 + k], lsf[s * 10 + k + 1]);
  }
}

}  // namespace
}  // namespace engine
