// The push resampler against an independent resampler (sox, run as a tool on raw files): the
// same signal goes through both, and the outputs are compared by signal-to-noise ratio, by
// tone gains across the pass band and by what is left of tones in the stop band.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/dsp_audio/push_resampler.h"
#include "tests/support/sox_resample.h"

namespace engine {
namespace {

using vyr::test::Amplitude;
using vyr::test::Tones;

constexpr int kDelay = 8;  // the push resampler's delay, in input samples

std::vector<int16_t> Sox(const ScratchDir& dir, const std::vector<int16_t>& in, int in_rate, int out_rate) {
  auto out = vyr::test::SoxResample(dir, in, in_rate, out_rate, kDelay);
  EXPECT_FALSE(out.empty()) << "sox failed";
  return out;
}

std::vector<int16_t> Ours(const std::vector<int16_t>& in, int in_rate, int out_rate) {
  PushResampler r;
  std::vector<int16_t> out;
  const int n_in = in_rate / 100;
  for (size_t at = 0; at + n_in <= in.size(); at += n_in) {
    int16_t block[3840];
    const int n = r.Resample10Msec(in.data() + at, in_rate, block, out_rate, 1);
    EXPECT_EQ(n, out_rate / 100);
    out.insert(out.end(), block, block + n);
  }
  return out;
}

double Db(double ratio) { return 20 * std::log10(ratio); }

// What the 16-tap kernel reaches per pair, with margins below what it measures. Up-sampling
// interpolates within the input band and matches sox closely; down-sampling by large factors
// spreads the kernel's cut-off over few taps, so its band edge droops and its stop band is
// shallower than sox's.
struct Pair {
  int in, out;
  double min_snr_db;      // against sox, tones up to 30 % of the lower rate
  double max_gain_db;     // largest gain difference from sox over that band
  double max_alias_db;    // level left of a tone at 80 % and 90 % of the input's band edge
};
const Pair kPairs[] = {
    {8000, 16000, 55, 0.1, 0},    {8000, 48000, 55, 0.1, 0},    {16000, 32000, 55, 0.1, 0},
    {16000, 48000, 55, 0.1, 0},   {32000, 48000, 55, 0.1, 0},   {48000, 32000, 46, 0.2, -20},
    {48000, 16000, 28, 0.8, -50}, {48000, 8000, 14, 2.6, -52},  {32000, 16000, 42, 0.3, -56},
    {16000, 8000, 42, 0.3, -56},
};

TEST(PushResamplerReference, MatchesSoxOnPassBandSignals) {
  ScratchDir dir("resampler");
  for (const Pair& p : kPairs) {
    const int low = std::min(p.in, p.out);
    // Speech-band tones up to 30 % of the lower rate, where the kernel is flat.
    std::vector<double> hz;
    for (double f = 0.03 * low; f <= 0.3 * low; f += 0.045 * low) hz.push_back(std::round(f / 10) * 10);
    const auto in = Tones(hz, p.in, 1.0, 24000.0 / hz.size());
    const auto ours = Ours(in, p.in, p.out), ref = Sox(dir, in, p.in, p.out);
    ASSERT_EQ(ours.size(), ref.size()) << p.in << "->" << p.out;
    double signal = 0, noise = 0;
    for (size_t i = ref.size() / 4; i < ref.size() * 3 / 4; ++i) {
      signal += double(ref[i]) * ref[i];
      noise += double(ours[i] - ref[i]) * (ours[i] - ref[i]);
    }
    const double snr = 10 * std::log10(signal / noise);
    EXPECT_GT(snr, p.min_snr_db) << p.in << "->" << p.out;
  }
}

TEST(PushResamplerReference, PassBandGainFollowsSox) {
  ScratchDir dir("resampler");
  for (const Pair& p : kPairs) {
    const int low = std::min(p.in, p.out);
    double lo = 1e9, hi = -1e9;
    for (double frac : {0.02, 0.08, 0.14, 0.2, 0.26, 0.3}) {
      const double f = std::round(frac * low / 10) * 10;
      const auto in = Tones({f}, p.in, 0.6, 16000);
      const double gain = Db(Amplitude(Ours(in, p.in, p.out), p.out, f) / Amplitude(Sox(dir, in, p.in, p.out), p.out, f));
      lo = std::min(lo, gain);
      hi = std::max(hi, gain);
    }
    EXPECT_LT(std::max(std::abs(lo), std::abs(hi)), p.max_gain_db) << p.in << "->" << p.out;
  }
}

TEST(PushResamplerReference, AttenuatesTonesAboveTheOutputBandAsSoxDoes) {
  ScratchDir dir("resampler");
  for (const Pair& p : kPairs) {
    if (p.out > p.in) continue;
    // Tones above the output's band come back as aliases unless the kernel removes them; sox
    // shows where a good filter stands.
    for (double frac : {0.8, 0.9}) {
      const double f = std::round(frac * p.in / 2 / 10) * 10;
      const auto in = Tones({f}, p.in, 0.6, 16000);
      const auto ours = Ours(in, p.in, p.out), ref = Sox(dir, in, p.in, p.out);
      double ours_rms = 0, ref_rms = 0;
      for (size_t i = ours.size() / 4; i < ours.size() * 3 / 4; ++i) {
        ours_rms += double(ours[i]) * ours[i];
        ref_rms += double(ref[i]) * ref[i];
      }
      const double n = ours.size() / 2.0, level = 16000 / std::sqrt(2.0);
        EXPECT_LT(Db(std::sqrt(ref_rms / n) / level), -60.0) << "sox keeps " << f << " Hz";
      EXPECT_LT(Db(std::sqrt(ours_rms / n) / level), p.max_alias_db) << p.in << "->" << p.out << " at " << f << " Hz";
    }
  }
}

}  // namespace
}  // namespace engine
