// Enhancer pieces: the block smoothing against a pitch-synchronous surround and the
// four-times upsampling of correlations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/speech/ilbc/ilbc_internal.h"

namespace engine {
namespace {

TEST(IlbcEnhancer, SilentSurroundKeepsTheBlock) {
  int16_t x[80], y[80] = {}, out[80];
  for (int i = 0; i < 80; ++i) x[i] = int16_t(3000 * std::sin(i * 0.3));
  IlbcSmoothBlock(out, x, y);
  EXPECT_EQ(std::memcmp(out, x, sizeof(x)), 0);
}

TEST(IlbcEnhancer, MatchingSurroundIsTakenNearlyAsIs) {
  int16_t x[80], y[80], out[80];
  for (int i = 0; i < 80; ++i) {
    x[i] = int16_t(3000 * std::sin(i * 0.3));
    y[i] = int16_t(x[i] + ((i % 3) - 1) * 20);  // the same waveform, slightly perturbed
  }
  IlbcSmoothBlock(out, x, y);
  for (int i = 0; i < 80; ++i) EXPECT_NEAR(out[i], y[i], 40) << i;
}

TEST(IlbcEnhancer, UnrelatedSurroundIsMixedUnderAPowerConstraint) {
  int16_t x[80], y[80], out[80];
  for (int i = 0; i < 80; ++i) {
    x[i] = int16_t(3000 * std::sin(i * 0.3));
    y[i] = int16_t(3000 * std::sin(i * 1.1 + 0.5));
  }
  IlbcSmoothBlock(out, x, y);
  // Far from the surround, the result stays close to the block: the error limit allows only
  // a small departure (the surround is brought in with a small weight).
  double block_energy = 0, departure = 0;
  for (int i = 0; i < 80; ++i) {
    block_energy += double(x[i]) * x[i];
    departure += double(out[i] - x[i]) * (out[i] - x[i]);
  }
  EXPECT_LT(departure, 0.25 * block_energy);
  EXPECT_GT(departure, 0.0);
}

TEST(IlbcEnhancer, UpsampleByFourInterpolatesBetweenCorrelations) {
  const int16_t c[5] = {100, 200, 300, 200, 100};
  int32_t out[20];
  IlbcUpsampleBy4(out, c);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(out[4 * n], 4096 * c[n]) << n;  // row 0 is the sample
  // Between the samples the values lie between their neighbours' (a smooth peak at n = 2).
  EXPECT_GT(out[5], out[4]);
  EXPECT_LT(out[5], out[8]);
  EXPECT_GT(out[9], out[12]);  // just after the peak, still above the next sample
}

}  // namespace
}  // namespace engine
