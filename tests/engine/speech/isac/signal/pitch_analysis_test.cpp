// Pitch analysis: the lag of pulse trains, silence, the stages' own behaviour (high-pass,
// decimator, normalised correlation, peak refinement) and finite output at full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::AllFinite;
using isac_test::Noise;

// A pulse train of the given period (may be fractional) through a formant-like resonator.
class PulseTrain {
 public:
  explicit PulseTrain(double period, double amplitude = 5000.0) : period_(period), amplitude_(amplitude) {}
  void Fill(double* x, int count) {
    for (int i = 0; i < count; ++i, ++n_) {
      const double pulse = std::fmod(static_cast<double>(n_), period_) < 1.0 ? amplitude_ : 0.0;
      const double y = pulse + 1.3 * y1_ - 0.7 * y2_;
      y2_ = y1_;
      y1_ = y;
      x[i] = y;
    }
  }

 private:
  double period_;
  double amplitude_;
  long n_ = 0;
  double y1_ = 0.0;
  double y2_ = 0.0;
};

TEST(IsacPitchAnalysis, FindsThePeriodOfPulseTrains) {
  for (const double period : {22.0, 37.0, 45.5, 64.0, 90.0, 123.0, 138.0}) {
    auto state = std::make_unique<IsacPitchAnalysisState>();
    InitPitchAnalysis(state.get());
    PulseTrain train(period);
    double lags[4], gains[4], out[264];
    for (int frame = 0; frame < 6; ++frame) {
      double in[240];
      train.Fill(in, 240);
      IsacPitchAnalysis(in, out, state.get(), lags, gains);
    }
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(lags[i], period, 0.03 * period) << "period " << period << " sub-frame " << i;
      EXPECT_GT(gains[i], 0.3) << "period " << period;
      EXPECT_LE(gains[i], 0.45);
    }
  }
}

TEST(IsacPitchAnalysis, ATonesLagIsAWholeNumberOfItsPeriodsInsideTheLagRange) {
  // A steady tone's period (8 samples at 1 kHz, 3.2 at 2.5 kHz) may lie below the smallest
  // lag of 20; the lag is then a multiple of it. A lag off by a fraction f of a period turns
  // the tone's phase in the pitch filter by 2 pi f, so a twentieth of a period (0.31 rad)
  // is the most a tone can stand.
  struct ToneCase {
    double hz;  // at the 8 kHz band rate
  };
  for (const ToneCase c : {ToneCase{300.0}, ToneCase{1000.0}, ToneCase{997.0}, ToneCase{2500.0}}) {
    SCOPED_TRACE(c.hz);
    auto state = std::make_unique<IsacPitchAnalysisState>();
    InitPitchAnalysis(state.get());
    const double period = 8000.0 / c.hz;
    double lags[4], gains[4], out[264];
    for (int frame = 0; frame < 30; ++frame) {
      double in[240];
      for (int n = 0; n < 240; ++n) in[n] = 3000.0 * std::sin(2 * M_PI * c.hz * (frame * 240 + n) / 8000.0);
      IsacPitchAnalysis(in, out, state.get(), lags, gains);
      if (frame < 3) continue;  // the high-pass and the histories settle
      for (int i = 0; i < 4; ++i) {
        EXPECT_GE(lags[i], 20.0) << "frame " << frame;
        EXPECT_LE(lags[i], 140.0) << "frame " << frame;
        const double periods = lags[i] / period;
        EXPECT_GE(std::round(periods), 1.0) << "frame " << frame;
        EXPECT_LT(std::fabs(periods - std::round(periods)), 0.05) << "frame " << frame << " lag " << lags[i];
        EXPECT_GT(gains[i], 0.2) << "frame " << frame;  // a tone is predictable
      }
    }
  }
}

TEST(IsacPitchAnalysis, AShortPeriodFillsTheListOfPeaksBeforeTheRowOfEqualLags) {
  // The peak list is filled row by row from a lag difference of +10 (decimated) downwards and
  // stops at ten peaks. A tone whose decimated period p divides some difference d <= 10 has a
  // peak every p along that row, so the first such row alone fills the list and the two
  // halves of a steady tone get lags d apart; a longer period reaches the row of equal lags.
  // (A glide between the two lags twice a frame is what the decoder's pitch emphasis turns
  // into noise on a tone near 1 kHz.)
  struct ToneCase {
    double hz;                // at the 8 kHz band rate
    double periods_apart;     // periods in the largest difference up to 10 that is, within a
                              // tenth of one, a whole number of decimated periods (4000 / hz);
                              // 0 when no difference is
  };
  const ToneCase cases[] = {{300.0, 0.0}, {997.0, 2.0}, {1500.0, 3.0}, {2500.0, 5.0}};
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.hz);
    auto state = std::make_unique<IsacPitchAnalysisState>();
    InitPitchAnalysis(state.get());
    double lags[4], gains[4], out[264];
    for (int frame = 0; frame < 20; ++frame) {
      double in[240];
      for (int n = 0; n < 240; ++n) in[n] = 3000.0 * std::sin(2 * M_PI * c.hz * (frame * 240 + n) / 8000.0);
      IsacPitchAnalysis(in, out, state.get(), lags, gains);
      if (frame < 3) continue;  // the high-pass and the histories settle
      EXPECT_EQ(lags[1], lags[0]) << "frame " << frame;
      EXPECT_EQ(lags[3], lags[2]) << "frame " << frame;
      const double apart = (lags[2] - lags[0]) * c.hz / 8000.0;
      EXPECT_NEAR(apart, c.periods_apart, 0.05) << "frame " << frame << ", lags " << lags[0] << " and " << lags[2];
    }
  }
}

TEST(IsacPitchAnalysis, APeriodChangeBetweenTheHalvesGivesOneLagPerHalf) {
  // First frame: period 60 in the first half, 40 in the second (decimated lag difference
  // about -10, near the edge of the lag-pair map).
  auto state = std::make_unique<IsacPitchAnalysisState>();
  InitPitchAnalysis(state.get());
  double in[240], out[264], lags[4], gains[4];
  double next = 0.0, y1 = 0.0, y2 = 0.0;
  for (int i = 0; i < 240; ++i) {
    double pulse = 0.0;
    if (i >= next) {
      pulse = 5000.0;
      next += i < 120 ? 60.0 : 40.0;
    }
    const double y = pulse + 1.3 * y1 - 0.7 * y2;
    y2 = y1;
    y1 = y;
    in[i] = y;
  }
  IsacPitchAnalysis(in, out, state.get(), lags, gains);
  EXPECT_NEAR(lags[0], 60.0, 1.5);
  EXPECT_EQ(lags[1], lags[0]);
  EXPECT_NEAR(lags[2], 40.0, 1.5);
  EXPECT_EQ(lags[3], lags[2]);
}

TEST(IsacPitchAnalysis, SilenceGivesLag20AndZeroGainsWithoutNaN) {
  auto state = std::make_unique<IsacPitchAnalysisState>();
  InitPitchAnalysis(state.get());
  double in[240] = {};
  double lags[4], gains[4], out[264];
  for (int frame = 0; frame < 3; ++frame) {
    IsacPitchAnalysis(in, out, state.get(), lags, gains);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(lags[i], 20.0);
      EXPECT_EQ(gains[i], 0.0);
    }
    for (double v : out) ASSERT_EQ(v, 0.0);
  }
  // Speech after silence still analyses normally.
  PulseTrain train(50.0);
  for (int frame = 0; frame < 5; ++frame) {
    train.Fill(in, 240);
    IsacPitchAnalysis(in, out, state.get(), lags, gains);
  }
  EXPECT_NEAR(lags[3], 50.0, 1.5);
}

TEST(IsacPitchAnalysis, NoiseAndFullScaleKeepLagsAndGainsInRange) {
  struct Case {
    const char* name;
    double amplitude;
    bool square;
  };
  const Case cases[] = {{"noise", 3000.0, false}, {"full-scale noise", 32767.0, false},
                        {"full-scale square wave", 32767.0, true}};
  for (const Case& c : cases) {
    auto state = std::make_unique<IsacPitchAnalysisState>();
    InitPitchAnalysis(state.get());
    Noise noise(31);
    double lags[4], gains[4], out[264];
    for (int frame = 0; frame < 6; ++frame) {
      double in[240];
      for (int i = 0; i < 240; ++i) {
        in[i] = c.square ? ((frame * 240 + i) / 20 % 2 ? c.amplitude : -c.amplitude) : c.amplitude * noise.Next();
      }
      IsacPitchAnalysis(in, out, state.get(), lags, gains);
      ASSERT_TRUE(AllFinite(out, 264)) << c.name;
      for (int i = 0; i < 4; ++i) {
        EXPECT_GE(lags[i], 20.0) << c.name;
        EXPECT_LE(lags[i], 140.0) << c.name;
        EXPECT_GE(gains[i], 0.0) << c.name;
        EXPECT_LE(gains[i], 0.45) << c.name;
      }
    }
  }
}

TEST(IsacPitchAnalysis, OutputIsTheInputDelayedBy24WhileNothingIsPredicted) {
  auto state = std::make_unique<IsacPitchAnalysisState>();
  InitPitchAnalysis(state.get());
  Noise noise(2);
  double in[240];
  for (auto& v : in) v = 1000.0 * noise.Next();
  double lags[4], gains[4], out[264];
  IsacPitchAnalysis(in, out, state.get(), lags, gains);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], 0.0);
  // Until the lagged history reaches the first input (at least 20 - 2 samples) the output is
  // the input itself.
  for (int n = 0; n < 16; ++n) EXPECT_DOUBLE_EQ(out[24 + n], in[n]) << n;
}

TEST(IsacPitchStages, HighpassAttenuatesLowFrequencies) {
  // Zeros at radius 0.998 near DC: a constant comes out at 0.05 of its level, 1 kHz passes.
  struct Case {
    double frequency;  // Hz at 8 kHz
    double min_gain, max_gain;
  };
  const Case cases[] = {{0.0, 0.045, 0.056}, {1000.0, 0.95, 1.1}};
  for (const Case& c : cases) {
    double state[2] = {0, 0};
    std::vector<double> in(4000), out(4000);
    for (int n = 0; n < 4000; ++n) in[n] = 1000.0 * std::cos(2 * M_PI * c.frequency * n / 8000.0);
    IsacPitchHighpass(in.data(), out.data(), state, 4000);
    EXPECT_EQ(out[0], 1000.0);
    double peak = 0.0;
    for (int n = 3000; n < 4000; ++n) peak = std::fmax(peak, std::fabs(out[n]));
    EXPECT_GE(peak, 1000.0 * c.min_gain) << c.frequency;
    EXPECT_LE(peak, 1000.0 * c.max_gain) << c.frequency;
  }
}

TEST(IsacPitchStages, DecimatorPassesLowAndRejectsHighFrequencies) {
  struct Case {
    double frequency;  // cycles per input sample
    double min_gain;
    double max_gain;
  };
  // The branch sum has gain 2 in the pass band.
  const Case cases[] = {{0.0, 1.99, 2.01}, {0.05, 1.9, 2.1}, {0.45, 0.0, 0.1}};
  for (const Case& c : cases) {
    double state[5] = {};
    std::vector<double> in(2400), out(1200);
    for (int n = 0; n < 2400; ++n) in[n] = std::cos(2 * M_PI * c.frequency * n);
    IsacDecimateByTwo(in.data(), state, 2400, out.data());
    double peak = 0.0;
    for (int k = 600; k < 1200; ++k) peak = std::fmax(peak, std::fabs(out[k]));
    EXPECT_GE(peak, c.min_gain) << c.frequency;
    EXPECT_LE(peak, c.max_gain) << c.frequency;
  }
}

TEST(IsacPitchStages, NormalisedCorrelationPeaksAtThePeriod) {
  for (const int period : {12, 30, 55}) {
    double buffer[192];
    for (int n = 0; n < 192; ++n) buffer[n] = std::sin(2 * M_PI * n / period) + 0.5 * std::sin(6 * M_PI * n / period);
    double out[65];
    IsacNormalisedCorrelation(buffer, out);
    int best = 0;
    for (int k = 1; k < 65; ++k) {
      if (out[k] > out[best]) best = k;
    }
    // out[k] stands for lag k + 8; multiples of the period tie, the search takes the first.
    EXPECT_EQ((best + 8) % period, 0) << period;
  }
}

TEST(IsacPitchStages, PeakRefinementFindsTheTopOfAQuadraticSurface) {
  struct Case {
    double peak1, peak2;  // true offsets of the maximum from the centre
  };
  const Case cases[] = {{0.2, -0.1}, {-0.3, 0.25}, {0.0, 0.0}};
  for (const Case& c : cases) {
    auto surface = [&](double x, double y) {
      const double dx = x - c.peak1, dy = y - c.peak2;
      return 2.0 - 0.8 * dx * dx - 0.5 * dy * dy - 0.2 * dx * dy;
    };
    double grid[9];
    for (int v = -1; v <= 1; ++v) {
      for (int u = -1; u <= 1; ++u) grid[3 * (v + 1) + (u + 1)] = surface((u + v) / 2.0, (v - u) / 2.0);
    }
    double value = 0.0, lag1 = 0.0, lag2 = 0.0;
    IsacPeakRefine2D(grid, &value, &lag1, &lag2);
    EXPECT_NEAR(lag1, c.peak1, 1e-9);
    EXPECT_NEAR(lag2, c.peak2, 1e-9);
    EXPECT_NEAR(value, 2.0, 1e-9);
  }
  // A flat grid is refused: value is the centre, lags unchanged.
  double flat[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  double value = 0.0, lag1 = 40.0, lag2 = 41.0;
  IsacPeakRefine2D(flat, &value, &lag1, &lag2);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(lag1, 40.0);
  EXPECT_EQ(lag2, 41.0);
}

TEST(IsacPitchStages, AllPoleFilterDividesByALeadingCoefficientOtherThanOne) {
  double signal[3 + 2] = {0, 0, 2, 0, 0};
  const double coefficients[2] = {2.0, -0.5};
  IsacAllPoleFilter(signal + 2, coefficients, 3, 1);
  EXPECT_DOUBLE_EQ(signal[2], 1.0);
  EXPECT_DOUBLE_EQ(signal[3], 0.25);
  EXPECT_DOUBLE_EQ(signal[4], 0.0625);
  double expanded[4];
  const double a[4] = {1, 1, 1, 1};
  IsacBandwidthExpand(expanded, a, 0.9, 4);
  EXPECT_DOUBLE_EQ(expanded[3], 0.9 * 0.9 * 0.9);
}

TEST(IsacPitchStages, WeightingWindowIsTheSkewedSineSquare) {
  IsacWeightingFilterState state;
  InitPitchAnalysisWindow(&state);
  int peak = 0;
  for (int k = 1; k < 240; ++k) {
    if (state.window[k] > state.window[peak]) peak = k;
  }
  EXPECT_NEAR(peak, 157, 2);
  const double t = 0.5 / 240;
  EXPECT_DOUBLE_EQ(state.window[0], std::pow(std::sin(3.14159265 * (0.7 * t * t + 0.3 * t)), 2));
}

}  // namespace
}  // namespace engine
