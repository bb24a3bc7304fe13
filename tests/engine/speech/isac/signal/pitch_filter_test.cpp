// The pitch filter's four modes: transparency at zero gain, the damped lagged term at an
// integer lag, gain derivatives against finite differences, state handling per mode, and
// the lag tie that would select a row past the interpolation table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/speech/isac/signal/pitch_filter.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::Noise;

std::vector<double> NoiseBlock(int n, uint32_t seed, double amplitude = 1000.0) {
  Noise noise(seed);
  std::vector<double> x(n);
  for (auto& v : x) v = amplitude * noise.Next();
  return x;
}

TEST(IsacPitchFilter, ZeroGainsPassTheInputUnchanged) {
  const std::vector<double> x = NoiseBlock(264, 1);
  const double lags[4] = {40, 41.3, 42.7, 44};
  const double gains[4] = {0, 0, 0, 0};
  IsacPitchFilterState state;
  InitPitchFilter(&state);
  double out[264];
  IsacPitchPreFilter(x.data(), out, &state, lags, gains);
  for (int i = 0; i < 240; ++i) ASSERT_EQ(out[i], x[i]);
  IsacPitchPreFilterLookahead(x.data(), out, &state, lags, gains);
  for (int i = 0; i < 264; ++i) ASSERT_EQ(out[i], x[i]);
}

TEST(IsacPitchFilter, IntegerLagSubtractsTheDampedTermCentredOnTheLag) {
  const int lag = 37;
  const double g = 0.3;
  const double lags[4] = {lag, lag, lag, lag};
  const double gains[4] = {g, g, g, g};
  IsacPitchFilterState state;
  InitPitchFilter(&state);
  state.old_lag = lag;  // no glide: lag and gain constant from the first sample
  state.old_gain = g;
  const std::vector<double> x = NoiseBlock(240, 2);
  double out[240];
  IsacPitchPreFilter(x.data(), out, &state, lags, gains);
  std::vector<double> u(240, 0.0);
  auto at = [&](int n) { return n >= 0 ? u[n] : 0.0; };
  for (int n = 0; n < 240; ++n) {
    const double damped = -0.07 * at(n - lag + 2) + 0.25 * at(n - lag + 1) + 0.64 * at(n - lag) +
                          0.25 * at(n - lag - 1) - 0.07 * at(n - lag - 2);
    const double expected = x[n] - g * damped;
    ASSERT_NEAR(out[n], expected, 1e-9) << n;
    u[n] = x[n] + out[n];
  }
}

TEST(IsacPitchFilter, GainAnalysisDerivativesMatchFiniteDifferences) {
  struct Case {
    const char* name;
    double old_lag;
    double lags[4];
  };
  const Case cases[] = {
      {"gliding from the old lag", 48.0, {50.2, 51.0, 52.5, 53.1}},
      {"lag jump", 20.0, {50.2, 51.0, 52.5, 53.1}},
  };
  for (const Case& c : cases) {
    IsacPitchFilterState state;
    InitPitchFilter(&state);
    state.old_lag = c.old_lag;
    state.old_gain = 0.1;
    const std::vector<double> history = NoiseBlock(190, 4);
    std::memcpy(state.buffer, history.data(), sizeof(state.buffer));
    const std::vector<double> x = NoiseBlock(264, 5);
    const double gains[4] = {0.2, 0.3, 0.25, 0.35};
    double out[264];
    std::vector<double> derivatives(4 * 264);
    IsacPitchGainAnalysisFilter(x.data(), out, derivatives.data(), &state, c.lags, gains);
    const double step = 1e-6;
    for (int j = 0; j < 4; ++j) {
      double moved[4];
      std::memcpy(moved, gains, sizeof(moved));
      moved[j] += step;
      double out2[264];
      std::vector<double> unused(4 * 264);
      IsacPitchGainAnalysisFilter(x.data(), out2, unused.data(), &state, c.lags, moved);
      for (int n = 0; n < 264; ++n) {
        const double numeric = (out2[n] - out[n]) / step;
        ASSERT_NEAR(derivatives[j * 264 + n], numeric, 1e-3 * (1.0 + std::fabs(numeric)))
            << c.name << " gain " << j << " sample " << n;
      }
    }
  }
}

TEST(IsacPitchFilter, GainAnalysisNeverWritesTheState) {
  IsacPitchFilterState state;
  InitPitchFilter(&state);
  const std::vector<double> history = NoiseBlock(190, 6);
  std::memcpy(state.buffer, history.data(), sizeof(state.buffer));
  const IsacPitchFilterState before = state;
  const std::vector<double> x = NoiseBlock(264, 7);
  const double lags[4] = {60, 61, 62, 63};
  const double gains[4] = {0.4, 0.4, 0.4, 0.4};
  double out1[264], out2[264];
  std::vector<double> d1(4 * 264), d2(4 * 264);
  IsacPitchGainAnalysisFilter(x.data(), out1, d1.data(), &state, lags, gains);
  IsacPitchGainAnalysisFilter(x.data(), out2, d2.data(), &state, lags, gains);
  EXPECT_EQ(std::memcmp(&before, &state, sizeof(state)), 0);
  EXPECT_EQ(std::memcmp(out1, out2, sizeof(out1)), 0);
  EXPECT_EQ(d1, d2);
}

TEST(IsacPitchFilter, LookaheadModeLeavesTheStateOfThePreFilter) {
  const std::vector<double> x = NoiseBlock(264, 8);
  const double lags[4] = {70, 72, 71, 69.5};
  const double gains[4] = {0.2, 0.3, 0.4, 0.1};
  IsacPitchFilterState a, b;
  InitPitchFilter(&a);
  InitPitchFilter(&b);
  double out_a[240], out_b[264];
  IsacPitchPreFilter(x.data(), out_a, &a, lags, gains);
  IsacPitchPreFilterLookahead(x.data(), out_b, &b, lags, gains);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_EQ(std::memcmp(out_a, out_b, sizeof(out_a)), 0);
  EXPECT_EQ(a.old_lag, 69.5);
  EXPECT_EQ(a.old_gain, 0.1);
}

TEST(IsacPitchFilter, PostFilterScalesTheCallersGains) {
  const std::vector<double> x = NoiseBlock(240, 9);
  const double lags[4] = {50, 50, 50, 50};
  double gains[4] = {0.1, 0.2, 0.3, 0.4};
  IsacPitchFilterState state;
  InitPitchFilter(&state);
  double out[240];
  IsacPitchPostFilter(x.data(), out, &state, lags, gains);
  const double expected[4] = {-0.13, -0.26, -0.39, -0.52};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(gains[i], expected[i], 1e-15);
  EXPECT_NEAR(state.old_gain, -0.52, 1e-15);
}

TEST(IsacPitchFilter, PostFilterWithGainsOver1Point3UndoesThePreFilter) {
  // Both filters keep u = input + output, so the post-filter's history equals the
  // pre-filter's; with its gains scaled by -1.3 back to -g it adds exactly what the
  // pre-filter removed. (The decoder passes the gains unscaled: it emphasises the pitch.)
  IsacPitchFilterState pre, post;
  InitPitchFilter(&pre);
  InitPitchFilter(&post);
  const double frames[4][4] = {
      {45.0, 46.5, 47.25, 48.0}, {48.5, 49.0, 41.5, 40.0}, {120.0, 121.0, 119.5, 118.0}, {25.0, 25.0, 26.0, 27.5}};
  for (int f = 0; f < 4; ++f) {
    const std::vector<double> x = NoiseBlock(240, 30 + f);
    const double gains[4] = {0.45, 0.3, 0.2 + 0.05 * f, 0.4};
    double residual[240], back[240];
    IsacPitchPreFilter(x.data(), residual, &pre, frames[f], gains);
    double scaled[4];
    for (int i = 0; i < 4; ++i) scaled[i] = gains[i] / 1.3;
    IsacPitchPostFilter(residual, back, &post, frames[f], scaled);
    for (int n = 0; n < 240; ++n) ASSERT_NEAR(back[n], x[n], 1e-8) << "frame " << f << " sample " << n;
  }
}

TEST(IsacPitchFilter, DecoderPostFilterEmphasisesAHarmonicItDoesNotUndo) {
  // With lag P(z) = g D(z) z^-L (D the damping taps), u = in + out makes the pre-filter
  // (1 - P)/(1 + P) and the post-filter, whose gains are -1.3 g, (1 + 1.3P)/(1 - 1.3P). On a
  // tone whose period divides the lag P is the real g D(w), so the pair scales it by
  //   (1 - gD)(1 + 1.3gD) / ((1 + gD)(1 - 1.3gD)),  D(w) = 0.64 + 0.5 cos w - 0.14 cos 2w,
  // which is above 1: the decoder emphasises the pitch instead of restoring the input.
  struct Case {
    double hz;  // at the 8 kHz band rate
    double lag;
    double gain;
  };
  const Case cases[] = {{1000.0, 24.0, 0.424}, {1000.0, 96.0, 0.307}, {500.0, 32.0, 0.2}, {250.0, 64.0, 0.45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lag);
    const double w = 2 * M_PI * c.hz / 8000.0;
    const double gd = c.gain * (0.64 + 0.5 * std::cos(w) - 0.14 * std::cos(2 * w));
    const double pre_expected = (1 - gd) / (1 + gd);
    const double pair_expected = pre_expected * (1 + 1.3 * gd) / (1 - 1.3 * gd);
    IsacPitchFilterState pre, post;
    InitPitchFilter(&pre);
    InitPitchFilter(&post);
    const double lags[4] = {c.lag, c.lag, c.lag, c.lag};
    double pre_ratio = 0, pair_ratio = 0;
    for (int f = 0; f < 12; ++f) {  // the recursions settle long before the last frame
      double x[240], residual[240], back[240];
      for (int n = 0; n < 240; ++n) x[n] = 1000.0 * std::sin(w * (f * 240 + n));
      const double gains[4] = {c.gain, c.gain, c.gain, c.gain};
      double decoder_gains[4] = {c.gain, c.gain, c.gain, c.gain};
      IsacPitchPreFilter(x, residual, &pre, lags, gains);
      IsacPitchPostFilter(residual, back, &post, lags, decoder_gains);
      double xx = 0, rx = 0, bx = 0;
      for (int n = 0; n < 240; ++n) {
        xx += x[n] * x[n];
        rx += residual[n] * x[n];
        bx += back[n] * x[n];
      }
      pre_ratio = rx / xx;  // in phase: the projection is the gain
      pair_ratio = bx / xx;
    }
    EXPECT_NEAR(pre_ratio, pre_expected, 1e-3 * pre_expected);
    EXPECT_NEAR(pair_ratio, pair_expected, 1e-3 * pair_expected);
    EXPECT_GT(pair_ratio, 1.1);
  }
}

TEST(IsacPitchFilter, LagJumpSwitchesAtOnceWhileSmallChangesGlide) {
  // With the old gain 0, a glide starts the first sub-frame with a small gain, a jump with
  // the full one: the first samples differ accordingly.
  IsacPitchFilterState state;
  const std::vector<double> history = NoiseBlock(190, 10);
  const std::vector<double> x = NoiseBlock(240, 11);
  const double gains[4] = {0.4, 0.4, 0.4, 0.4};
  auto first_change = [&](double old_lag, double lag) {
    InitPitchFilter(&state);
    std::memcpy(state.buffer, history.data(), sizeof(state.buffer));
    state.old_lag = old_lag;
    const double lags[4] = {lag, lag, lag, lag};
    double out[240];
    IsacPitchPreFilter(x.data(), out, &state, lags, gains);
    return std::fabs(out[0] - x[0]);
  };
  const double glide = first_change(40.0, 50.0);  // 50 < 1.5 x 40
  const double jump = first_change(30.0, 50.0);   // 50 > 1.5 x 30
  EXPECT_GT(jump, 3.0 * glide);
}

TEST(IsacPitchFilter, LagTieStaysInsideTheInterpolationTable) {
  // 41.5 + 1.5 is an odd integer: a tie that would pick row 8 of 8; it must describe the
  // same delay as a lag a hair below.
  const std::vector<double> x = NoiseBlock(240, 12);
  const std::vector<double> history = NoiseBlock(190, 13);
  auto run = [&](double lag) {
    IsacPitchFilterState state;
    InitPitchFilter(&state);
    std::memcpy(state.buffer, history.data(), sizeof(state.buffer));
    state.old_lag = lag;
    const double lags[4] = {lag, lag, lag, lag};
    const double gains[4] = {0.45, 0.45, 0.45, 0.45};
    std::vector<double> out(240);
    IsacPitchPreFilter(x.data(), out.data(), &state, lags, gains);
    return out;
  };
  const std::vector<double> tie = run(41.5);
  const std::vector<double> below = run(41.5 - 1e-9);
  for (int i = 0; i < 240; ++i) ASSERT_NEAR(tie[i], below[i], 1e-4) << i;
}

TEST(IsacPitchFilter, OutOfRangeLagsAreLimitedToTheHistory) {
  const std::vector<double> x = NoiseBlock(264, 14, 32767.0);
  for (const double lag : {0.0, 3.0, 400.0, std::nan("")}) {
    IsacPitchFilterState state;
    InitPitchFilter(&state);
    const double lags[4] = {lag, lag, lag, lag};
    const double gains[4] = {0.45, 0.45, 0.45, 0.45};
    double out[264];
    IsacPitchPreFilterLookahead(x.data(), out, &state, lags, gains);
    EXPECT_TRUE(isac_test::AllFinite(out, 264)) << lag;
  }
}

}  // namespace
}  // namespace engine
