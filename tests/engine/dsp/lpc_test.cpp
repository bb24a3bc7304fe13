// Linear prediction: autocorrelation scaling, Levinson-Durbin and Schur agreeing on the
// reflection coefficients of known processes, instability reports, and the
// reflection-to-polynomial step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/lpc.h"
#include "engine/dsp/random.h"

namespace engine {
namespace {

// Signals or ready-made correlations go through two routes to the reflection coefficients,
// Levinson-Durbin and Schur, and the results are compared with each other and with known answers.
// Polynomials are in Q12, with a leading 4096 for 1.0, and reflection coefficients in Q15. Both
// routes return 1 for a stable result and 0 otherwise.
TEST(Lpc, AutoCorrelationScalesOnlyWhenNeeded) {
  struct Case { int16_t amplitude; size_t length; int scale; };
  // At full scale 240 squares of about 2^30 need a shift: by 7 the sum is 8388096 * 240 =
  // 2013143040, which fits in 32 bits, and by 6 it would be twice that.
  const Case cases[] = {{100, 240, 0}, {32767, 240, 7}, {0, 240, 0}};
  for (const Case& c : cases) {
    std::vector<int16_t> x(c.length);
    // Alternating signs make each product at lag 1 negative and each at lag 2 positive, so both
    // directions of rounding are covered.
    for (size_t i = 0; i < x.size(); ++i) x[i] = int16_t(i % 2 ? c.amplitude : -c.amplitude);
    int32_t r[3];
    int scale = -1;
    ASSERT_EQ(AutoCorrelation(x.data(), x.size(), 2, r, &scale), 3u);
    EXPECT_EQ(scale, c.scale);
    // Each product is shifted before summing (an arithmetic shift floors negatives).
    const int64_t square = (int64_t{c.amplitude} * c.amplitude) >> c.scale;
    const int64_t negative = (-int64_t{c.amplitude} * c.amplitude) >> c.scale;
    EXPECT_EQ(r[0], square * int64_t(c.length));
    EXPECT_EQ(r[1], negative * int64_t(c.length - 1));
    EXPECT_EQ(r[2], square * int64_t(c.length - 2));
  }
  int32_t r[4];
  const int16_t short_signal[] = {1, 2};
  // Order 3 needs more than two samples; the refusal is a count of 0.
  EXPECT_EQ(AutoCorrelation(short_signal, 2, 3, r, nullptr), 0u);
}

TEST(Lpc, LevinsonAndSchurFindAFirstOrderProcess) {
  // r[k] = 0.5^k belongs to x[n] = 0.5 x[n-1] + e[n]: a = {1, -0.5, 0}, k = {-0.5, 0}.
  const int32_t r[] = {1 << 28, 1 << 27, 1 << 26};
  int16_t a[3], k[2], k_schur[2];
  ASSERT_EQ(LevinsonDurbin(r, a, k, 2), 1);
  EXPECT_EQ(a[0], 4096);
  EXPECT_EQ(a[1], -2048);
  EXPECT_EQ(a[2], 0);
  // -0.5 is -16384 in Q15 but -2048 in Q12.
  EXPECT_EQ(k[0], -16384);
  EXPECT_EQ(k[1], 0);
  ASSERT_EQ(AutoCorrToReflCoef(r, 2, k_schur), 1);
  EXPECT_EQ(k_schur[0], k[0]);
  EXPECT_EQ(k_schur[1], k[1]);
}

TEST(Lpc, LevinsonAndSchurAgreeOnNoiseThroughAFilter) {
  uint32_t seed = 12345;
  std::vector<int16_t> x(480);
  double y1 = 0, y2 = 0;
  for (int16_t& s : x) {
    // RandN is in Q13, so dividing by 8192 gives unit variance, here scaled to a deviation of
    // 1000.
    double e = RandN(&seed) / 8192.0 * 1000.0;
    // Poles of second order, so the predictor should show -1.2 and 0.6 in its first two taps.
    double y = e + 1.2 * y1 - 0.6 * y2;
    y2 = y1;
    y1 = y;
    s = int16_t(std::lround(y));
  }
  int32_t r[11];
  AutoCorrelation(x.data(), x.size(), 10, r, nullptr);
  int16_t a[11], k[10], k_schur[10];
  ASSERT_EQ(LevinsonDurbin(r, a, k, 10), 1);
  ASSERT_EQ(AutoCorrToReflCoef(r, 10, k_schur), 1);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(k[i], k_schur[i], 2) << i;
  // The estimate comes from 480 noisy samples, hence the wide margin: 250 is about 0.06 in Q12.
  // The two routes work on the same r, so above they may differ by only 2.
  EXPECT_NEAR(a[1], -1.2 * 4096, 250);
  EXPECT_NEAR(a[2], 0.6 * 4096, 250);
  // The polynomial rebuilt from the reflection coefficients matches the direct one.
  int16_t rebuilt[11];
  ReflCoefToLpcQ12(k, 10, rebuilt);
  for (int i = 0; i <= 10; ++i) EXPECT_NEAR(rebuilt[i], a[i], 8) << i;
}

TEST(Lpc, DegenerateInputsReportInstability) {
  struct Case { const char* name; std::vector<int32_t> r; };
  // The last two rows have |r[1]| / r[0] of 1 and 2, and a stable process needs a ratio below 1.
  const Case cases[] = {
      {"zero energy", {0, 0, 0}},
      {"negative energy", {-5, 1, 1}},
      {"perfectly predictable", {1000, 1000, 1000}},
      {"correlation above energy", {1000, 2000, 0}},
  };
  for (const Case& c : cases) {
    // Filled with other values first, so the checks prove that a failed call writes the neutral
    // polynomial 1, 0, 0.
    int16_t a[3] = {1, 2, 3}, k[2] = {1, 1};
    EXPECT_EQ(LevinsonDurbin(c.r.data(), a, k, 2), 0) << c.name;
    EXPECT_EQ(a[0], 4096) << c.name;
    EXPECT_EQ(a[1], 0) << c.name;
    EXPECT_EQ(a[2], 0) << c.name;
    int16_t ks[2] = {1, 1};
    EXPECT_EQ(AutoCorrToReflCoef(c.r.data(), 2, ks), 0) << c.name;
    EXPECT_EQ(ks[0], 0) << c.name;
  }
}

TEST(Lpc, ReflectionToPolynomial) {
  struct Case { std::vector<int16_t> k; std::vector<int16_t> a; };
  // No coefficients leave just the leading 1.0. Going from Q15 to Q12 divides by 8: 16384 becomes
  // 2048, and the extreme -32768 becomes -4096.
  const Case cases[] = {
      {{}, {4096}},
      {{16384}, {4096, 2048}},
      {{16384, 16384}, {4096, 3072, 2048}},   // a1 = 2048 + 0.5 * 2048
      {{-32768, 0}, {4096, -4096, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> a(c.k.size() + 1);
    ReflCoefToLpcQ12(c.k.data(), c.k.size(), a.data());
    EXPECT_EQ(a, c.a);
  }
}

}  // namespace
}  // namespace engine
