// The stream resampler cut into pieces of any length: the output is the same, sample for
// sample, as when the whole stream goes through at once, and after n input frames exactly
// ceil(n * out_rate / in_rate) output frames have come out. Rate pairs outside the engine's
// (the radio's 22.05 kHz, a ratio too fine for an exact table) keep a tone's level and pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include "engine/dsp_audio/stream_resampler.h"

namespace engine {
namespace {

struct Case {
  int in, out, channels;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.in << " -> " << c.out << " Hz, " << c.channels << " ch"; }

std::vector<int16_t> Signal(int rate, int channels, int frames) {
  std::mt19937 random(rate + channels);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(12000 * std::sin(2 * M_PI * (300 + 200 * c) * i / rate) + noise(random));
  return s;
}

class StreamResamplerPieces : public ::testing::TestWithParam<Case> {};

TEST_P(StreamResamplerPieces, AnyCutGivesTheSameSamplesAndCount) {
  const Case c = GetParam();
  const int frames = c.in * 3 / 2 + 17;
  const auto in = Signal(c.in, c.channels, frames);
  StreamResampler whole;
  ASSERT_TRUE(whole.Reset(c.in, c.out, c.channels));
  std::vector<int16_t> once;
  ASSERT_GE(whole.Push(in.data(), frames, &once), 0);
  const int64_t expected = (int64_t{frames} * c.out + c.in - 1) / c.in;
  EXPECT_EQ(static_cast<int64_t>(once.size()), expected * c.channels);

  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 3000);
  StreamResampler cut;
  ASSERT_TRUE(cut.Reset(c.in, c.out, c.channels));
  std::vector<int16_t> pieces;
  for (int at = 0; at < frames;) {
    const int n = std::min(length(random), frames - at);
    const size_t was = pieces.size();
    const int got = cut.Push(in.data() + static_cast<size_t>(at) * c.channels, n, &pieces);
    ASSERT_GE(got, 0);
    ASSERT_LE(got, cut.MaxOutputFrames(n));
    ASSERT_EQ(pieces.size() - was, static_cast<size_t>(got) * c.channels);
    at += n;
    // So far: ceil(at * out / in) frames.
    ASSERT_EQ(static_cast<int64_t>(pieces.size()), (int64_t{at} * c.out + c.in - 1) / c.in * c.channels) << at;
  }
  EXPECT_EQ(pieces, once);
}

INSTANTIATE_TEST_SUITE_P(Pairs, StreamResamplerPieces,
                         ::testing::Values(Case{44100, 48000, 2}, Case{22050, 48000, 2}, Case{48000, 32000, 1},
                                           Case{8000, 44100, 1}, Case{48000, 8000, 2}, Case{44100, 47999, 1},
                                           Case{11025, 44100, 2}, Case{96000, 16000, 1}));

// A 1 kHz tone at rates whose ratio needs more phases than the table has (positions are then
// rounded to a thousandth of an input sample) and at the radio's rates: the level and the
// pitch hold.
TEST(StreamResampler, OddRatesKeepATone) {
  for (const Case c : {Case{44100, 47999, 1}, Case{22050, 48000, 2}, Case{11025, 44100, 1}, Case{47999, 8000, 1}}) {
    const int frames = c.in;
    std::vector<int16_t> in(static_cast<size_t>(frames) * c.channels);
    for (int i = 0; i < frames; ++i)
      for (int ch = 0; ch < c.channels; ++ch)
        in[static_cast<size_t>(i) * c.channels + ch] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000.0 * i / c.in));
    StreamResampler r;
    ASSERT_TRUE(r.Reset(c.in, c.out, c.channels));
    std::vector<int16_t> out;
    r.Push(in.data(), frames, &out);
    // Half a second from a quarter on: a fit of the 1 kHz tone there leaves almost nothing.
    const int from = c.out / 4, n = c.out / 2;
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      re += out[static_cast<size_t>(from + i) * c.channels] * std::cos(2 * M_PI * 1000.0 * i / c.out);
      im += out[static_cast<size_t>(from + i) * c.channels] * std::sin(2 * M_PI * 1000.0 * i / c.out);
    }
    const double amplitude = 2 * std::hypot(re, im) / n;
    double residue = 0;
    for (int i = 0; i < n; ++i) {
      const double w = 2 * M_PI * 1000.0 * i / c.out;
      const double e = out[static_cast<size_t>(from + i) * c.channels] - 2 * (re * std::cos(w) + im * std::sin(w)) / n;
      residue += e * e;
    }
    EXPECT_NEAR(20 * std::log10(amplitude / 10000), 0.0, 0.5) << c.in << " -> " << c.out;
    EXPECT_LT(20 * std::log10(std::sqrt(residue / n) / (10000 / std::sqrt(2.0))), -55.0) << c.in << " -> " << c.out;
  }
}

TEST(StreamResampler, RefusesWhatItCannotTake) {
  StreamResampler r;
  int16_t in[16] = {}, out[64];
  EXPECT_EQ(r.Push(in, 4, out), -1);  // before any Reset
  EXPECT_FALSE(r.Reset(999, 8000, 1));
  EXPECT_FALSE(r.Reset(8000, 400000, 1));
  EXPECT_FALSE(r.Reset(8000, 192000, 1));  // more than 16:1
  EXPECT_FALSE(r.Reset(8000, 16000, 0));
  EXPECT_FALSE(r.Reset(8000, 16000, 9));
  EXPECT_EQ(r.Push(in, 4, out), -1);
  ASSERT_TRUE(r.Reset(16000, 16000, 2));
  EXPECT_EQ(r.Push(in, 8, out), 8);  // equal rates pass through
  ASSERT_TRUE(r.Reset(16000, 8000, 1));
  EXPECT_EQ(r.Push(in, -1, out), -1);
  EXPECT_EQ(r.Push(in, 0, out), 0);
}

}  // namespace
}  // namespace engine
