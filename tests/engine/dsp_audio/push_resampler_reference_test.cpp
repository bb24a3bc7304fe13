// The push resampler, for every pair of the engine's rates (8, 16, 32, 44.1 and 48 kHz), mono
// and stereo, held to what a call needs and checked beside an independent resampler (sox, run
// as a tool on raw files) measured the same way:
//  - tones up to 0.85 of the lower rate's Nyquist frequency come out within 0.5 dB;
//  - tones from 1.15 of the lower Nyquist frequency up, which down-sampling would fold back
//    into the output band, are gone to 55 dB below their level;
//  - up-sampling adds nothing (images, noise) within 55 dB of a tone as high as 0.85 of the
//    input's Nyquist frequency, whose first image lies at 1.15 of it;
//  - the output follows sox's sample for sample, to the accuracy the pass band allows.
// The right channel carries the same tone as the left at half its level, so channels that are
// mixed up or crossed show as a 6 dB error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "engine/dsp_audio/push_resampler.h"
#include "tests/support/sox_resample.h"

namespace engine {
namespace {

using vyr::test::Amplitude;
using vyr::test::Tones;

constexpr double kPassBandDb = 0.5;   // largest gain error up to 0.85 of the lower Nyquist frequency
constexpr double kStopBandDb = -55;   // most left of anything from 1.15 of it up
constexpr double kLevel = 16000;      // tone amplitude of the left channel; the right has half

struct Pair {
  int in, out, channels;
};

std::vector<Pair> AllPairs() {
  const int rates[] = {8000, 16000, 32000, 44100, 48000};
  std::vector<Pair> pairs;
  for (int ch : {1, 2})
    for (int a : rates)
      for (int b : rates)
        if (a != b) pairs.push_back({a, b, ch});
  return pairs;
}

void PrintTo(const Pair& p, std::ostream* os) { *os << p.in << " Hz -> " << p.out << " Hz, " << p.channels << " ch"; }

double Db(double ratio) { return 20 * std::log10(ratio); }

int Delay(const Pair& p) {
  StreamResampler s;
  EXPECT_TRUE(s.Reset(p.in, p.out, p.channels));
  return s.delay();
}

// The mono signal through the push resampler in 10 ms blocks, as channel `channel` of
// p.channels (channel 1, when there is one, carries the signal at half the level).
std::vector<int16_t> Ours(const Pair& p, const std::vector<int16_t>& in, int channel) {
  PushResampler r;
  std::vector<int16_t> out;
  const int n_in = p.in / 100;
  std::vector<int16_t> block(n_in * p.channels);
  int16_t result[PushResampler::kMaxOutputSamples];
  for (size_t at = 0; at + n_in <= in.size(); at += n_in) {
    for (int i = 0; i < n_in; ++i)
      for (int c = 0; c < p.channels; ++c) block[i * p.channels + c] = static_cast<int16_t>(in[at + i] / (c ? 2 : 1));
    const int n = r.Resample10Msec(block.data(), p.in, result, p.out, p.channels);
    EXPECT_EQ(n, p.out / 100);
    if (n < 0) break;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<int16_t>(result[i * p.channels + channel] * (channel ? 2 : 1)));
  }
  return out;
}

std::vector<int16_t> Sox(const ScratchDir& dir, const Pair& p, const std::vector<int16_t>& in) {
  auto out = vyr::test::SoxResample(dir, in, p.in, p.out, Delay(p));
  EXPECT_FALSE(out.empty()) << "sox failed";
  return out;
}

// Level of what is left of a signal over its settled middle once the tone at `hz` (if any) is
// taken out, relative to the tone's full amplitude.
double ResidueDb(const std::vector<int16_t>& s, int rate, double hz) {
  const size_t from = s.size() / 4, n = static_cast<size_t>(rate / 10) * ((s.size() / 2) / (rate / 10));
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    re += s[from + i] * std::cos(2 * M_PI * hz * (from + i) / rate);
    im += s[from + i] * std::sin(2 * M_PI * hz * (from + i) / rate);
  }
  double residue = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * hz * (from + i) / rate;
    const double fit = hz > 0 ? 2 * (re * std::cos(w) + im * std::sin(w)) / n : 0;
    residue += (s[from + i] - fit) * (s[from + i] - fit);
  }
  return Db(std::sqrt(residue / n) / (kLevel / std::sqrt(2.0)));
}

double Round10(double hz) { return std::round(hz / 10) * 10; }

class ResamplerAgainstGoal : public ::testing::TestWithParam<Pair> {};

TEST_P(ResamplerAgainstGoal, PassBandIsFlatToWithinHalfADecibel) {
  const Pair p = GetParam();
  ScratchDir dir("resampler");
  const double nyquist = std::min(p.in, p.out) / 2.0;
  for (double frac : {0.02, 0.2, 0.45, 0.7, 0.8, 0.85}) {
    const double f = Round10(frac * nyquist - 5);  // at or just under the fraction
    const auto in = Tones({f}, p.in, 1.0, kLevel);
    const double sox = Db(Amplitude(Sox(dir, p, in), p.out, f) / kLevel);
    EXPECT_LT(std::abs(sox), kPassBandDb) << "sox at " << f << " Hz";
    for (int c = 0; c < p.channels; ++c) {
      const double ours = Db(Amplitude(Ours(p, in, c), p.out, f) / kLevel);
      EXPECT_LT(std::abs(ours), kPassBandDb) << f << " Hz, channel " << c << " (sox " << sox << " dB)";
    }
  }
}

TEST_P(ResamplerAgainstGoal, NothingComesBackFromAboveTheOutputBand) {
  const Pair p = GetParam();
  ScratchDir dir("resampler");
  const double nyquist = std::min(p.in, p.out) / 2.0;
  std::vector<double> tones;
  if (p.out < p.in) {
    // Down-sampling: the output should be silent for tones above 1.15 of its Nyquist frequency.
    for (double frac = 1.15; frac * nyquist < 0.99 * p.in / 2; frac += frac < 1.3 ? 0.05 : 0.35)
      tones.push_back(Round10(frac * nyquist + 5));
    tones.push_back(Round10(0.99 * p.in / 2 - 5));
  } else {
    // Up-sampling: a tone should come out alone; its images start at 1.15 of the input's
    // Nyquist frequency for the highest tone.
    for (double frac : {0.3, 0.7, 0.85}) tones.push_back(Round10(frac * nyquist - 5));
  }
  for (double f : tones) {
    if (p.out < p.in && f <= 1.15 * nyquist - 1) continue;  // 48 <-> 44.1 kHz has no such tones
    const auto in = Tones({f}, p.in, 1.0, kLevel);
    const double keep = p.out > p.in ? f : 0;
    const double sox = ResidueDb(Sox(dir, p, in), p.out, keep);
    EXPECT_LT(sox, kStopBandDb) << "sox at " << f << " Hz";
    for (int c = 0; c < p.channels; ++c)
      EXPECT_LT(ResidueDb(Ours(p, in, c), p.out, keep), kStopBandDb) << f << " Hz, channel " << c << " (sox " << sox
                                                                     << " dB)";
  }
}

TEST_P(ResamplerAgainstGoal, FollowsSoxSampleForSample) {
  const Pair p = GetParam();
  ScratchDir dir("resampler");
  const int low = std::min(p.in, p.out);
  // Tones across the pass band; two filters that both keep it within 0.5 dB differ by at most
  // that much, 25 dB under the signal. Any error of timing shows far above that.
  std::vector<double> hz;
  for (double frac = 0.02; frac <= 0.85; frac += 0.09) hz.push_back(Round10(frac * low / 2));
  const auto in = Tones(hz, p.in, 1.0, 20000.0 / hz.size());
  const auto ref = Sox(dir, p, in);
  const double allowed = Db(1 - std::pow(10, -kPassBandDb / 20));
  for (int c = 0; c < p.channels; ++c) {
    const auto ours = Ours(p, in, c);
    ASSERT_GE(ours.size(), ref.size() * 3 / 4);
    double signal = 0, error = 0;
    for (size_t i = ref.size() / 4; i < ref.size() * 3 / 4; ++i) {
      signal += double(ref[i]) * ref[i];
      error += double(ours[i] - ref[i]) * (ours[i] - ref[i]);
    }
    EXPECT_LT(10 * std::log10(error / signal), allowed) << "channel " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(EngineRates, ResamplerAgainstGoal, ::testing::ValuesIn(AllPairs()));

}  // namespace
}  // namespace engine
