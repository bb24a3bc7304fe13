// Normalised lattice filters: analysis is gain x A(z), synthesis undoes it across sub-block
// and frame boundaries, and damaged models stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/speech/isac/signal/lattice.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::Noise;

// Step-up: reflection coefficients -> A(z) = 1 + a1 z^-1 + ...
std::vector<double> StepUp(const std::vector<double>& k) {
  // Each pass adds km times the reversed polynomial, shifted by one. For k = {0.5, 0.25}: {1}
  // becomes {1, 0.5}, then {1, 0.625, 0.25}. The last coefficient always equals the last k, which
  // is where a step-down starts.
  std::vector<double> a{1.0};
  for (double km : k) {
    std::vector<double> next(a.size() + 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i) next[i] += a[i];
    for (size_t i = 0; i < a.size(); ++i) next[a.size() - i] += km * a[i];
    a = next;
  }
  return a;
}

// Builds one frame of six sub-block records, each a gain followed by a1 to a_order; the leading 1
// of A(z) is not stored. Adding the frame number to the seed gives each frame its own models,
// repeatable from run to run.
std::vector<double> Records(int order, int frame, uint32_t seed) {
  Noise noise(seed + static_cast<uint32_t>(frame));
  std::vector<double> records;
  for (int u = 0; u < 6; ++u) {
    std::vector<double> k(order);
    // Keeping every reflection coefficient below 1 in size makes the synthesis filter stable, so
    // each random model can be inverted.
    for (auto& v : k) v = 0.85 * noise.Next();
    const std::vector<double> a = StepUp(k);
    // Between 0.5 and 3.5, never near zero, because synthesis has to divide by it.
    records.push_back(0.5 + std::fabs(noise.Next()) * 3.0);  // gain
    for (int m = 1; m <= order; ++m) records.push_back(a[m]);
  }
  return records;
}

TEST(IsacLattice, StepDownRecoversTheReflectionCoefficients) {
  const std::vector<double> k{0.9, -0.5, 0.3, -0.7, 0.2, 0.1};
  const std::vector<double> a = StepUp(k);
  // s receives the reflection coefficients and c the matching cosines, sqrt(1 - k^2): 0.9 pairs
  // with about 0.436.
  float s[6], c[6];
  EXPECT_TRUE(IsacPolyToReflection(a.data(), 6, s, c));
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(s[i], k[i], 1e-5) << i;
    EXPECT_NEAR(c[i], std::sqrt(1 - k[i] * k[i]), 1e-5) << i;
  }
}

TEST(IsacLattice, FlatModelGivesGainTimesInput) {
  IsacLatticeState state{};
  std::vector<double> records;
  for (int u = 0; u < 6; ++u) {
    // With all coefficients zero, every reflection is 0 and every cosine 1, so only the gain is
    // left to act.
    records.push_back(2.5);
    for (int m = 0; m < 12; ++m) records.push_back(0.0);
  }
  float in[240];
  for (int i = 0; i < 240; ++i) in[i] = static_cast<float>(i - 120);
  double out[240];
  IsacLatticeAnalysisFilter(12, &state, in, records.data(), out);
  for (int i = 0; i < 240; ++i) ASSERT_NEAR(out[i], 2.5 * in[i], 1e-4);
}

TEST(IsacLattice, AnalysisWithAFixedModelIsGainTimesAOfZ) {
  const int order = 6;
  const std::vector<double> a = StepUp({0.6, -0.4, 0.3, 0.2, -0.1, 0.05});
  std::vector<double> records;
  // All six records are the same, so the filter does not change within the frame and can be
  // compared with a plain convolution.
  for (int u = 0; u < 6; ++u) {
    records.push_back(1.7);
    for (int m = 1; m <= order; ++m) records.push_back(a[m]);
  }
  Noise noise(9);
  float in[240];
  for (auto& v : in) v = static_cast<float>(1000.0 * noise.Next());
  IsacLatticeState state{};
  double out[240];
  IsacLatticeAnalysisFilter(order, &state, in, records.data(), out);
  for (int n = 0; n < 240; ++n) {
    double ref = 0.0;
    // Terms with m > n would reach before the first sample, where the zeroed state stands for
    // silence.
    for (int m = 0; m <= order && m <= n; ++m) ref += a[m] * in[n - m];
    ASSERT_NEAR(out[n], 1.7 * ref, 1e-2) << n;
  }
}

TEST(IsacLattice, SynthesisUndoesAnalysisAcrossChangingModelsAndFrames) {
  for (const int order : {4, 6, 12}) {
    // Declared outside the frame loop on purpose: both states run through all five frames, so an
    // error in carrying them over a boundary would show up in worst.
    IsacLatticeState analysis{}, synthesis{};
    Noise noise(static_cast<uint32_t>(order));
    double worst = 0.0;
    for (int frame = 0; frame < 5; ++frame) {
      const std::vector<double> records = Records(order, frame, 100);
      float in[240], back[240];
      double residual[240];
      for (auto& v : in) v = static_cast<float>(3000.0 * noise.Next());
      IsacLatticeAnalysisFilter(order, &analysis, in, records.data(), residual);
      IsacLatticeSynthesisFilter(order, &synthesis, residual, records.data(), back);
      for (int i = 0; i < 240; ++i) worst = std::fmax(worst, std::fabs(back[i] - in[i]));
    }
    EXPECT_LT(worst, 3000.0 * 1e-4) << order;
  }
}

TEST(IsacLattice, UnstableOrNonFiniteModelsAreFilteredAsFlat) {
  struct Case {
    const char* name;
    std::vector<double> poly;  // a0..a4
  };
  // A last coefficient of size 1 or more fails at the first step down, where 1 - k^2 is zero or
  // negative. The third case ends in a harmless 0.1, and its 1.2 only appears once the outer
  // stages have been removed.
  const Case cases[] = {
      {"last coefficient 1", {1.0, 0.1, 0.2, 0.3, 1.0}},
      {"last coefficient -3", {1.0, 0.0, 0.0, 0.0, -3.0}},
      {"unstable inner stage", StepUp({1.2, 0.1, 0.1, 0.1})},
      {"not a number", {1.0, std::nan(""), 0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    float s[4], k[4];
    EXPECT_FALSE(IsacPolyToReflection(c.poly.data(), 4, s, k)) << c.name;
    // The flat model is reflection 0 with cosine 1; k holds the cosines in this test.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(s[i], 0.0f) << c.name;
      EXPECT_EQ(k[i], 1.0f) << c.name;
    }
    std::vector<double> records;
    for (int u = 0; u < 6; ++u) {
      records.push_back(u == 3 ? 0.0 : 1.0);  // a zero gain has no inverse either
      records.insert(records.end(), c.poly.begin() + 1, c.poly.end());
    }
    IsacLatticeState state{};
    double in[240];
    float out[240];
    for (int i = 0; i < 240; ++i) in[i] = 30000.0 * ((i % 3) - 1);
    IsacLatticeSynthesisFilter(4, &state, in, records.data(), out);
    EXPECT_TRUE(isac_test::AllFinite(out, 240)) << c.name;
    // Sub-blocks are 240 / 6 = 40 samples long, so the zero gain of sub-block 3 covers samples 120
    // to 159, which must come out silent.
    for (int i = 120; i < 160; ++i) EXPECT_EQ(out[i], 0.0f) << c.name;
  }
}

TEST(IsacLattice, SynthesisThatOverflowsRestartsSilentInsteadOfCarryingInfinity) {
  // A valid-looking model with a tiny gain: 1 / (gain x cosines) times a full-scale input
  // overflows float. The output stays finite and the next frame starts from rest.
  const int order = 4;
  // The first cosine is sqrt(1 - 0.9999^2), about 0.0141. With the gain of 1e-35 the inverse is
  // about 7e36, which still fits a float; multiplied by 32767 it is about 2e41, which does not.
  const std::vector<double> a = StepUp({0.9999, 0.0, 0.0, 0.0});
  std::vector<double> bad, flat;
  for (int u = 0; u < 6; ++u) {
    bad.push_back(1e-35);
    bad.insert(bad.end(), a.begin() + 1, a.end());
    flat.push_back(1.0);
    flat.insert(flat.end(), order, 0.0);
  }
  IsacLatticeState state{};
  double in[240];
  float out[240];
  for (int i = 0; i < 240; ++i) in[i] = 32767.0 * ((i % 2) ? 1 : -1);
  IsacLatticeSynthesisFilter(order, &state, in, bad.data(), out);
  EXPECT_TRUE(isac_test::AllFinite(out, 240));
  // The same state is reused without a reset. The flat model multiplies stage memories by zero,
  // and zero times infinity is not a number, so an infinity left behind would spoil this frame.
  IsacLatticeSynthesisFilter(order, &state, in, flat.data(), out);
  for (int i = 0; i < 240; ++i) ASSERT_FLOAT_EQ(out[i], static_cast<float>(in[i])) << i;
}

}  // namespace
}  // namespace engine
