// Windowed-sinc interpolation over the block plus the kept history; the kernel's cut-off
// follows the lower of the two rates so that down-sampling does not alias. Between the
// supported rates every output instant falls on one of at most six fractional positions, so
// the kernel is sampled once per position when a pair of rates is set up (a polyphase table)
// and each output sample is a 16-tap dot product (see polyphase.h for how they are summed).
#include "engine/dsp_audio/push_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace engine {
namespace {

constexpr int kHistory = 16;  // input samples kept between blocks: the kernel's length
}  // namespace

void PushResampler::Configure(int in_rate, int out_rate) {
  static_assert(2 * kTaps == kHistory);
  std::memset(history_, 0, sizeof history_);
  last_in_rate_ = in_rate;
  last_out_rate_ = out_rate;
  const int g = std::gcd(in_rate, out_rate);
  const int phases = out_rate / g, step = in_rate / g;  // output j sits at input j * step / phases
  const double cutoff = std::min(1.0, static_cast<double>(out_rate) / in_rate);
  float taps[PolyphaseFilter::kMaxPhases * 2 * kTaps];
  int first[PolyphaseFilter::kMaxPhases];
  for (int p = 0; p < phases; ++p) {
    // Output j is centred kTaps input samples behind its block position (the kept history
    // covers that delay), so the kernel never needs future samples.
    const int whole = p * step / phases;
    const double frac = static_cast<double>(p * step - whole * phases) / phases;
    for (int t = 0; t < 2 * kTaps; ++t) {
      const double d = frac + kTaps - 1 - t;  // distance of the tap from the output instant
      const double x = d * cutoff;
      const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      const double w = 0.5 + 0.5 * std::cos(M_PI * d / (kTaps + 1));
      taps[p * 2 * kTaps + t] = static_cast<float>(sinc * w * cutoff);
    }
    first[p] = whole + 1;  // output phases * m + p reads the extended input from m * step + first[p]
  }
  filter_.Configure(taps, 2 * kTaps, phases, step, first);
}

int PushResampler::Resample10Msec(const int16_t* in, int in_rate, int16_t* out, int out_rate,
                                 int channels) {
  auto ok = [](int r) { return r == 8000 || r == 16000 || r == 32000 || r == 48000; };
  if (!ok(in_rate) || !ok(out_rate) || (channels != 1 && channels != 2)) return -1;
  const int n_in = in_rate / 100, n_out = out_rate / 100;
  if (n_out * channels > kMaxOutputSamples) return -1;
  if (in_rate != last_in_rate_ || out_rate != last_out_rate_) Configure(in_rate, out_rate);
  if (in_rate == out_rate) {
    std::memcpy(out, in, n_in * channels * sizeof(int16_t));
    return n_out;
  }
  for (int c = 0; c < channels; ++c) {
    // The input is the history, then the block.
    filter_.Run(history_[c], kHistory, in + c, n_in, channels, n_out / filter_.phases(), out + c, channels);
    for (int i = 0; i < kHistory; ++i) history_[c][i] = in[(n_in - kHistory + i) * channels + c];
  }
  return n_out;
}

}  // namespace engine
