// The band-splitting filterbanks: a plain 48-sample delay (after the high-passes) from
// analysis to synthesis, DC removal, look-ahead bands, finite output at the extremes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/speech/isac/signal/filterbank.h"
#include "signal_test_support.h"

namespace engine {
namespace {

using isac_test::AllFinite;
using isac_test::MixedSignal;

// Direct-form reference of one high-pass section: w = x - a1 w1 - a2 w2, y = x + p w1 + q w2.
struct Section {
  double p, q, a1, a2;
  double w1 = 0, w2 = 0;
  double Run(double x) {
    const double y = x + p * w1 + q * w2;
    const double w = x - a1 * w1 - a2 * w2;
    w2 = w1;
    w1 = w;
    return y;
  }
};

std::vector<float> RunBanks(const std::vector<double>& input, std::vector<float>* lower_out = nullptr) {
  IsacFilterbankState analysis;
  IsacFilterbankState synthesis;
  InitPreFilterbank(&analysis);
  InitPostFilterbank(&synthesis);
  std::vector<float> out(input.size());
  for (size_t b = 0; b + 480 <= input.size(); b += 480) {
    float in[480];
    for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(input[b + i]);
    float lo[240], hi[240];
    double lol[240], hil[240];
    IsacAnalysisFilterbank(in, lo, hi, lol, hil, &analysis);
    if (lower_out) lower_out->insert(lower_out->end(), lo, lo + 240);
    IsacSynthesisFilterbank(lo, hi, out.data() + b, &synthesis);
  }
  return out;
}

TEST(IsacFilterbank, AnalysisThenSynthesisIsA48SampleDelayBelowMinus90Db) {
  const int blocks = 20;
  const std::vector<double> x = MixedSignal(480 * blocks, 8000.0, 7);
  const std::vector<float> y = RunBanks(x);

  // The expected output: the input through the analysis and both synthesis high-passes.
  Section hp0{-0.051018260419368744, 0.05015483871102333, -1.9489595890045166, 0.9498451352119446};
  Section hp1{0.017010493203997612, -0.017042044550180435, -1.9970104694366455, 0.9971420168876648};
  Section hp2{0.006452945061028004, -0.00662435544654727, -1.9864529371261597, 0.9867243766784668};
  std::vector<double> ref(x.size());
  for (size_t n = 0; n < x.size(); ++n) ref[n] = hp2.Run(hp1.Run(hp0.Run(x[n])));

  double signal = 0.0;
  double error = 0.0;
  for (size_t n = 480 * 2; n < x.size(); ++n) {
    signal += ref[n - 48] * ref[n - 48];
    const double e = y[n] - ref[n - 48];
    error += e * e;
  }
  const double db = 10.0 * std::log10(error / signal);
  EXPECT_LT(db, -90.0);

  // Any other delay is far off: the delay really is 48.
  double error47 = 0.0;
  for (size_t n = 480 * 2; n < x.size(); ++n) error47 += std::pow(y[n] - ref[n - 47], 2);
  EXPECT_GT(10.0 * std::log10(error47 / signal), -20.0);
}

TEST(IsacFilterbank, ToneAtTheBandEdgeStaysWithinTheDesignsLimit) {
  // Near 4 kHz the backward chain's tail beyond the 24 recomputed samples is longest; the
  // state correction still keeps the error 70 dB down.
  std::vector<double> x(480 * 20);
  for (size_t n = 0; n < x.size(); ++n) x[n] = 8000.0 * std::sin(2 * M_PI * 3900.0 * n / 16000.0);
  const std::vector<float> y = RunBanks(x);
  Section hp0{-0.051018260419368744, 0.05015483871102333, -1.9489595890045166, 0.9498451352119446};
  Section hp1{0.017010493203997612, -0.017042044550180435, -1.9970104694366455, 0.9971420168876648};
  Section hp2{0.006452945061028004, -0.00662435544654727, -1.9864529371261597, 0.9867243766784668};
  double signal = 0.0, error = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double r = hp2.Run(hp1.Run(hp0.Run(x[n])));
    if (n + 48 < x.size() && n >= 960) {
      signal += r * r;
      error += std::pow(y[n + 48] - r, 2);
    }
  }
  EXPECT_LT(10.0 * std::log10(error / signal), -70.0);
}

TEST(IsacFilterbank, StateCorrectionMatricesFollowFromTheBackwardChain) {
  // Column j: the backward chain's zero-input response from unit state j, past the 24
  // recomputed samples, fed oldest first through the branch's forward pair from zero state.
  const float chain[4] = {0.0347f, 0.1544f, 0.3826f, 0.744f};
  const float branch[2][2] = {{0.0347f, 0.3826f}, {0.1544f, 0.744f}};
  const double expected[2][2][4] = {
      {{-0.0015867850743234158, 0.0012715781340375543, -0.0010480567580088973, 0.0008483724668622017},
       {0.0013446798548102379, -0.001077565480954945, 0.0008881479152478278, -0.0007189307361841202}},
      {{-0.0017068603774532676, 0.0013678011018782854, -0.0011273652780801058, 0.0009125705691985786},
       {0.0010309427743777633, -0.0008261507609859109, 0.0006809275364503264, -0.0005511916824616492}}};
  for (int b = 0; b < 2; ++b) {
    for (int j = 0; j < 4; ++j) {
      float states[4] = {0, 0, 0, 0};
      states[j] = 1.0f;
      std::vector<float> tail(600, 0.0f);
      IsacAllpassChainFloat(states, 4, tail.data(), chain, static_cast<int>(tail.size()));
      std::vector<float> older(tail.rbegin(), tail.rend() - 24);
      float forward[2] = {0, 0};
      IsacAllpassChainFloat(forward, 2, older.data(), branch[b], static_cast<int>(older.size()));
      for (int i = 0; i < 2; ++i) EXPECT_NEAR(forward[i], expected[b][i][j], 2e-6) << b << i << j;
    }
  }
}

TEST(IsacFilterbank, ConstantInputIsStronglyAttenuated) {
  // The analysis high-pass has its zero pair at about +-12 Hz: DC comes out more than 30 dB
  // down (0.025 of its level), and the synthesis high-passes lower it further.
  std::vector<double> dc(480 * 12, 10000.0);
  std::vector<float> lower;
  const std::vector<float> out = RunBanks(dc, &lower);
  float last_max = 0.0f;
  for (size_t i = lower.size() - 240; i < lower.size(); ++i) last_max = std::fmax(last_max, std::fabs(lower[i]));
  EXPECT_LT(last_max, 10000.0f * 0.03f);
  float out_max = 0.0f;
  for (size_t i = out.size() - 480; i < out.size(); ++i) out_max = std::fmax(out_max, std::fabs(out[i]));
  EXPECT_LT(out_max, 10000.0f * 0.01f);
}

TEST(IsacFilterbank, LookaheadBandsSplitLowAndHighFrequencies) {
  // 500 Hz lands in the lower band, 6 kHz in the upper band.
  for (const double freq : {500.0, 6000.0}) {
    IsacFilterbankState state;
    InitPreFilterbank(&state);
    double lo_energy = 0.0, hi_energy = 0.0;
    for (int b = 0; b < 6; ++b) {
      float in[480];
      for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(1000.0 * std::sin(2 * M_PI * freq * (b * 480 + i) / 16000.0));
      float lo[240], hi[240];
      double lol[240], hil[240];
      IsacAnalysisFilterbank(in, lo, hi, lol, hil, &state);
      if (b < 2) continue;
      for (int i = 0; i < 240; ++i) {
        lo_energy += lol[i] * lol[i];
        hi_energy += hil[i] * hil[i];
      }
    }
    if (freq < 4000) {
      EXPECT_GT(lo_energy, 1000.0 * hi_energy) << freq;
    } else {
      EXPECT_GT(hi_energy, 1000.0 * lo_energy) << freq;
    }
  }
}

TEST(IsacFilterbank, AllpassChainRunsSectionsOneAfterAnother) {
  float states[2] = {0.0f, 0.0f};
  const float coefficients[2] = {0.5f, -0.25f};
  float x[3] = {1.0f, 0.0f, 0.0f};
  IsacAllpassChainFloat(states, 2, x, coefficients, 3);
  // Section 1 on an impulse: 0.5, 0.75, -0.375; section 2 on that sequence.
  const double s1[3] = {0.5, 0.75, -0.375};
  double s = 0.0;
  double expected[3];
  for (int n = 0; n < 3; ++n) {
    const double y = -0.25 * s1[n] + s;
    s = s1[n] + 0.25 * y;
    expected[n] = y;
  }
  for (int n = 0; n < 3; ++n) EXPECT_NEAR(x[n], expected[n], 1e-6) << n;
}

TEST(IsacFilterbank, SilenceAndFullScaleStayFinite) {
  for (const double level : {0.0, 32767.0, -32768.0}) {
    std::vector<double> x(480 * 4);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 7) % 2 ? level : -level;
    std::vector<float> lower;
    const std::vector<float> y = RunBanks(x, &lower);
    EXPECT_TRUE(AllFinite(y.data(), static_cast<int>(y.size()))) << level;
    EXPECT_TRUE(AllFinite(lower.data(), static_cast<int>(lower.size()))) << level;
    if (level == 0.0) {
      for (float v : y) ASSERT_EQ(v, 0.0f);
    }
  }
}

TEST(IsacFilterbank, SynthesisOverflowGivesASilentBlockAndRecovers) {
  // Finite but enormous bands (what a damaged payload can decode to) overflow the
  // high-passes; that block is silent and the next one is what a fresh filterbank gives.
  IsacFilterbankState damaged, fresh;
  InitPostFilterbank(&damaged);
  InitPostFilterbank(&fresh);
  float huge[240], normal[240], zeros[240] = {}, out[480], expected[480];
  for (int i = 0; i < 240; ++i) {
    huge[i] = (i % 2 ? 3e38f : -3e38f);
    normal[i] = static_cast<float>((i % 17) * 100);
  }
  IsacSynthesisFilterbank(huge, zeros, out, &damaged);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  IsacSynthesisFilterbank(normal, normal, out, &damaged);
  IsacSynthesisFilterbank(normal, normal, expected, &fresh);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(out[i], expected[i]) << i;
}

TEST(IsacFilterbank, SynthesisAfterResetStartsFromZeroStates) {
  IsacFilterbankState a, b;
  InitPostFilterbank(&a);
  float lo[240], hi[240], out1[480], out2[480];
  for (int i = 0; i < 240; ++i) lo[i] = hi[i] = static_cast<float>(i % 13) * 100.0f;
  IsacSynthesisFilterbank(lo, hi, out1, &a);
  IsacSynthesisFilterbank(lo, hi, out1, &a);
  InitPostFilterbank(&a);
  InitPostFilterbank(&b);
  IsacSynthesisFilterbank(lo, hi, out1, &a);
  IsacSynthesisFilterbank(lo, hi, out2, &b);
  for (int i = 0; i < 480; ++i) ASSERT_EQ(out1[i], out2[i]);
}

}  // namespace
}  // namespace engine
