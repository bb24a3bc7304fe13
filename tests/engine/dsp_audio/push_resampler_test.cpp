/*
 * Feeds a sine tone in 10 ms blocks through one resampler and measures how far the settled output
 * lies from the ideal sine at the output rate. The helper returns the RMS error at the
 * best-fitting delay, which the tone test holds under a fixed limit for several rate pairs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp_audio/push_resampler.h"

namespace engine {
namespace {

// Pushes 0.5 s of a 400 Hz tone through and compares the settled output with the ideal tone
// at the output rate (best over small delays).
double ToneError(int in_rate, int out_rate, int channels) {
  PushResampler r;
  std::vector<int16_t> out_all;
  const int n_in = in_rate / 100;
  for (int k = 0; k < 50; ++k) {
    std::vector<int16_t> in(n_in * channels);
    for (int i = 0; i < n_in; ++i)
      for (int c = 0; c < channels; ++c)
        in[i * channels + c] = static_cast<int16_t>((c ? -1 : 1) * 8000 * std::sin(2 * M_PI * 400 * (n_in * k + i) / in_rate));
    int16_t out[3840];
    const int n = r.Resample10Msec(in.data(), in_rate, out, out_rate, channels);
    EXPECT_EQ(n, out_rate / 100);
    // Only the first channel is kept; the second carries the inverted tone, so leakage between
    // them would lower the level.
    for (int i = 0; i < n; ++i) out_all.push_back(out[i * channels]);
  }
  double best = 1e18;
  // At 8 kHz output, an offset of an eighth of a sample alone costs an RMS of about 222, so a
  // coarser step could break the limit of 250.
  for (double d = 0; d < 150; d += 0.25) {  // the filter delays by about 2 ms
    double err = 0;
    int count = 0;
    for (size_t i = out_all.size() / 2; i < out_all.size(); ++i, ++count) {
      const double ref = 8000 * std::sin(2 * M_PI * 400 * (i - d) / out_rate);
      err += (out_all[i] - ref) * (out_all[i] - ref);
    }
    best = std::min(best, std::sqrt(err / count));
  }
  return best;
}

TEST(PushResampler, KeepsAToneAcrossRatesAndChannels) {
  struct Case {
    int in, out, ch;
  } cases[] = {{16000, 8000, 1}, {8000, 48000, 1}, {48000, 32000, 2}, {32000, 16000, 2}, {8000, 8000, 1}, {44100, 48000, 2}, {48000, 44100, 1}};
  for (const Case& c : cases) EXPECT_LT(ToneError(c.in, c.out, c.ch), 250.0) << c.in << "->" << c.out;
}

TEST(PushResampler, RefusesUnsupportedRatesAndChannelCounts) {
  PushResampler r;
  int16_t in[960] = {}, out[3840];
  EXPECT_EQ(r.Resample10Msec(in, 22050, out, 8000, 1), -1);
  EXPECT_EQ(r.Resample10Msec(in, 8000, out, 22050, 1), -1);
  EXPECT_EQ(r.Resample10Msec(in, 8000, out, 16000, 3), -1);
}

}  // namespace
}  // namespace engine
