// LPC analysis and spectral model: Levinson-Durbin, the generated window, the variance
// scale, flat models on silence, the model of a known autoregressive signal, the 32 kHz
// upper-band analysis and its gains, and finite values at full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/speech/isac/signal/lpc_analysis.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::AllFinite;
using isac_test::Noise;

TEST(IsacLevinsonDurbin, RecoversAnAutoregressiveModelFromItsCorrelations) {
  // x[n] = 1.2 x[n-1] - 0.5 x[n-2] + e: A(z) = 1 - 1.2 z^-1 + 0.5 z^-2. Exact correlations
  // from the Yule-Walker equations with r0 = 1.
  const double a1 = -1.2, a2 = 0.5;
  const double r1 = -a1 / (1 + a2);
  const double r2 = -a1 * r1 - a2;
  const double r3 = -a1 * r2 - a2 * r1;
  const double r[4] = {1.0, r1, r2, r3};
  double a[4], k[3];
  const double error = IsacLevinsonDurbin(a, k, r, 3);
  EXPECT_DOUBLE_EQ(a[0], 1.0);
  EXPECT_NEAR(a[1], a1, 1e-12);
  EXPECT_NEAR(a[2], a2, 1e-12);
  EXPECT_NEAR(a[3], 0.0, 1e-12);
  EXPECT_NEAR(k[2], 0.0, 1e-12);
  EXPECT_NEAR(error, 1.0 + a1 * r1 + a2 * r2, 1e-12);
}

TEST(IsacLevinsonDurbin, VanishingEnergyGivesTheFlatModel) {
  const double r[3] = {1e-11, 5e-12, 1e-12};
  double a[3] = {9, 9, 9}, k[2] = {9, 9};
  EXPECT_EQ(IsacLevinsonDurbin(a, k, r, 2), 0.0);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[1], 0.0);
  EXPECT_EQ(a[2], 0.0);
  EXPECT_EQ(k[0], 0.0);
  EXPECT_EQ(k[1], 0.0);
}

TEST(IsacLpcWindow, KeepsThePublishedEntriesAndItsShape) {
  const double head[8] = {0.0, 1e-08, 4e-08, 1e-07, 2e-07, 3.5e-07, 5.5e-07, 8.3e-07};
  const double tail[8] = {0.00218184, 0.00186864, 0.0015569, 0.00124918,
                          0.00094895, 0.00066112, 0.0003932,  0.00015881};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kIsacLpcWindow[i], head[i]) << i;
    EXPECT_EQ(kIsacLpcWindow[248 + i], tail[i]) << i;
  }
  EXPECT_EQ(kIsacLpcWindow[203], 0.00949294);
  for (int i = 1; i < 203; ++i) EXPECT_LT(kIsacLpcWindow[i], kIsacLpcWindow[i + 1]) << i;
  for (int i = 203; i < 255; ++i) EXPECT_GT(kIsacLpcWindow[i], kIsacLpcWindow[i + 1]) << i;
}

TEST(IsacVarianceScale, FollowsLevelChangesAndPitchGains) {
  struct Case {
    const char* name;
    double first_level, second_level;  // amplitude of blocks 0..1 and 2..3
    int16_t gain_q12;
    double min_scale, max_scale;
  };
  const double steady = std::exp(-1.4);
  const Case cases[] = {
      {"steady level, no pitch", 100.0, 100.0, 0, steady - 1e-9, steady + 1e-9},
      {"steady level, strong pitch", 100.0, 100.0, static_cast<int16_t>(0.45 * 4096), 0.999, 1.0},
      {"level jump", 10.0, 1000.0, 0, 0.5, 0.9},
  };
  for (const Case& c : cases) {
    std::vector<double> x(264);
    for (int n = 0; n < 264; ++n) {
      const double level = n < 132 ? c.first_level : c.second_level;
      x[n] = level * (n % 2 ? 1.0 : -1.0);
    }
    // Start from the energy of a steady block so only in-frame changes count.
    double old_energy = 1e-4 + 60.0 * c.first_level * c.first_level;
    const int16_t gains[4] = {c.gain_q12, c.gain_q12, c.gain_q12, c.gain_q12};
    double scale = 0.0;
    IsacVarianceScaleLb(x.data(), gains, &old_energy, &scale);
    EXPECT_GE(scale, c.min_scale) << c.name;
    EXPECT_LE(scale, c.max_scale) << c.name;
    EXPECT_NEAR(old_energy, 1e-4 + 60.0 * c.second_level * c.second_level, 1e-6) << c.name;
  }
}

TEST(IsacLpcAnalysisLb, SilenceGivesFlatModelsWithTheFloorGain) {
  auto state = std::make_unique<IsacLpcAnalysisState>();
  InitAnalysisState(state.get());
  EXPECT_EQ(state->old_energy, 10.0);
  double lower[264] = {}, upper[240] = {};
  const int16_t gains[4] = {0, 0, 0, 0};
  double lo[6 * 13], hi[6 * 7];
  const double level = 20.0;
  IsacLpcAnalysisLb(lower, upper, state.get(), level, gains, lo, hi);
  // First frame: level change from the initial old energy 10 to 1e-4 gives c = 12.5.
  const double v = std::exp(-1.4 / (1.0 + 0.4 * 12.5));
  const double h = std::pow(10.0, 0.05 * level) / 3.46;
  const double f = std::pow(10.0, -1.4);
  double smoother = 0.0;
  for (int s = 0; s < 6; ++s) {
    smoother = 0.01 * smoother + 1e-6;
    const double r0 = 0.99 * 1e-6 + 0.0099 * smoother;
    EXPECT_NEAR(lo[13 * s], h / (f + std::sqrt(r0) / v), 1e-9) << s;
    EXPECT_NEAR(hi[7 * s], h / (f + std::sqrt(r0) / v), 1e-9) << s;
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(lo[13 * s + m], 0.0);
    for (int m = 1; m <= 6; ++m) EXPECT_EQ(hi[7 * s + m], 0.0);
  }
}

TEST(IsacLpcAnalysisLb, UpperBandModelMatchesAnAutoregressiveSource) {
  // Upper band: x[n] = 0.9 x[n-1] + e. Its model is A(z) = 1 - 0.9 z^-1 before the 0.8^m
  // bandwidth expansion, so b1 comes out near -0.72 and the rest near 0.
  auto state = std::make_unique<IsacLpcAnalysisState>();
  InitAnalysisState(state.get());
  Noise noise(17);
  double previous = 0.0;
  double lo[6 * 13], hi[6 * 7];
  const int16_t gains[4] = {0, 0, 0, 0};
  // One 256-sample window holds too few samples for a sharp estimate: average the models of
  // 16 frames after the start-up.
  double mean[7] = {};
  int models = 0;
  for (int frame = 0; frame < 20; ++frame) {
    double lower[264], upper[240];
    for (auto& v : lower) v = 500.0 * noise.Next();
    for (auto& v : upper) {
      previous = 0.9 * previous + 500.0 * noise.Next();
      v = previous;
    }
    IsacLpcAnalysisLb(lower, upper, state.get(), 20.0, gains, lo, hi);
    for (int s = 0; s < 6; ++s) {
      EXPECT_GT(lo[13 * s], 0.0);
      EXPECT_GT(hi[7 * s], 0.0);
      if (frame < 4) continue;
      for (int m = 1; m <= 6; ++m) mean[m] += hi[7 * s + m];
      ++models;
    }
  }
  EXPECT_NEAR(mean[1] / models, -0.72, 0.04);
  for (int m = 2; m <= 6; ++m) EXPECT_NEAR(mean[m] / models, 0.0, 0.04) << m;
}

TEST(IsacLpcAnalysisLb, LouderInputGivesSmallerGainsAndFullScaleStaysFinite) {
  // The model gain maps the residual level to the target level: it falls as the input rises.
  double previous_gain = 0.0;
  for (const double amplitude : {10.0, 1000.0, 32767.0}) {
    auto state = std::make_unique<IsacLpcAnalysisState>();
    InitAnalysisState(state.get());
    Noise noise(23);
    double lo[6 * 13], hi[6 * 7];
    const int16_t gains[4] = {1800, 1800, 1800, 1800};
    for (int frame = 0; frame < 4; ++frame) {
      double lower[264], upper[240];
      for (auto& v : lower) v = amplitude * noise.Next();
      for (auto& v : upper) v = amplitude * noise.Next();
      IsacLpcAnalysisLb(lower, upper, state.get(), 30.0, gains, lo, hi);
    }
    ASSERT_TRUE(AllFinite(lo, 6 * 13)) << amplitude;
    ASSERT_TRUE(AllFinite(hi, 6 * 7)) << amplitude;
    if (previous_gain > 0.0) {
      EXPECT_LT(lo[13 * 5], previous_gain) << amplitude;
    }
    previous_gain = lo[13 * 5];
  }
}

TEST(IsacLpcAnalysisUb, ProducesTheSetsPerBandwidthAndASecondScaleAt16) {
  struct Case {
    int bandwidth;
    int samples;
    int sets;
  };
  for (const Case& c : {Case{12, 240, 2}, Case{16, 480, 3}}) {
    auto state = std::make_unique<IsacLpcAnalysisState>();
    InitAnalysisState(state.get());
    Noise noise(41);
    std::vector<double> band(c.samples);
    double previous = 0.0;
    double sets[12] = {}, correlations[60] = {}, scales[2] = {0, 0};
    // Averaged over frames: one window is too short for a sharp estimate.
    double mean_first = 0.0;
    int count = 0;
    for (int frame = 0; frame < 12; ++frame) {
      for (int n = 0; n < c.samples; ++n) {
        previous = -0.6 * previous + 2000.0 * noise.Next();
        band[n] = previous;
      }
      IsacLpcAnalysisUb(band.data(), state.get(), sets, correlations, scales, c.bandwidth);
      if (frame < 2) continue;
      for (int s = 0; s < c.sets; ++s, ++count) mean_first += sets[4 * s];
    }
    // x[n] = -0.6 x[n-1] + e: A(z) = 1 + 0.6 z^-1, then x 0.9.
    EXPECT_NEAR(mean_first / count, 0.6 * 0.9, 0.05) << c.bandwidth;
    EXPECT_GT(scales[0], 0.0);
    const int steps = c.samples / 40;
    double gains[12];
    double coefficients[60];
    for (int s = 0; s < steps; ++s) {
      coefficients[5 * s] = 0.0;
      for (int m = 0; m < 4; ++m) coefficients[5 * s + 1 + m] = sets[m];
    }
    IsacLpcGainsUb(25.0, coefficients, steps, gains, correlations, scales);
    ASSERT_TRUE(AllFinite(gains, steps));
    // Each gain follows the formula with the scale of its half.
    const double h = std::pow(10.0, 0.05 * 25.0) / 3.46;
    const double f = std::pow(10.0, -1.4);
    for (int s = 0; s < steps; ++s) {
      double a[5] = {1.0, sets[0], sets[1], sets[2], sets[3]};
      double e = 0.0;
      for (int j = 0; j < 5; ++j) {
        for (int k = 0; k < 5; ++k) e += a[j] * a[k] * correlations[5 * s + std::abs(j - k)];
      }
      const double v = s < 6 ? scales[0] : scales[1];
      EXPECT_NEAR(gains[s], h / (f + std::sqrt(e) / v), 1e-9 * gains[s]) << s;
    }
    if (c.bandwidth == 16) {
      EXPECT_GT(scales[1], 0.0);
    }
  }
}

TEST(IsacLpcAnalysisUb, SecondHalfAt16GetsItsOwnVarianceScale) {
  // A loud first half and a quiet second half: the second scale sees the level drop.
  auto state = std::make_unique<IsacLpcAnalysisState>();
  InitAnalysisState(state.get());
  std::vector<double> band(480);
  for (int n = 0; n < 480; ++n) band[n] = (n < 240 ? 3000.0 : 30.0) * (n % 3 == 0 ? 1.0 : -0.5);
  double sets[12], correlations[60], scales[2];
  IsacLpcAnalysisUb(band.data(), state.get(), sets, correlations, scales, 16);
  IsacLpcAnalysisUb(band.data(), state.get(), sets, correlations, scales, 16);
  // Steady inside each half; the only change is the 40 dB step at a half boundary.
  const double jump = std::exp(-1.4 / (1.0 + 0.4 * 10.0));
  EXPECT_NEAR(scales[0], jump, 1e-3);
  EXPECT_NEAR(scales[1], jump, 1e-3);
  EXPECT_NEAR(state->old_energy, 1e-4 + 20.0 * (900.0 + 2 * 225.0), 1e-6);
}

}  // namespace
}  // namespace engine
