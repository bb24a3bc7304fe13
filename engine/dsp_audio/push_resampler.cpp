// Windowed-sinc interpolation over the block plus the kept history; the kernel's cut-off
// follows the lower of the two rates so that down-sampling does not alias.
#include "engine/dsp_audio/push_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

int PushResampler::Resample10Msec(const int16_t* in, int in_rate, int16_t* out, int out_rate,
                                 int channels) {
  auto ok = [](int r) { return r == 8000 || r == 16000 || r == 32000 || r == 48000; };
  if (!ok(in_rate) || !ok(out_rate) || (channels != 1 && channels != 2)) return -1;
  const int n_in = in_rate / 100, n_out = out_rate / 100;
  if (n_out * channels > kMaxOutputSamples) return -1;
  if (in_rate != last_in_rate_ || out_rate != last_out_rate_) {
    std::memset(history_, 0, sizeof history_);
    last_in_rate_ = in_rate;
    last_out_rate_ = out_rate;
  }
  if (in_rate == out_rate) {
    std::memcpy(out, in, n_in * channels * sizeof(int16_t));
    return n_out;
  }
  const double ratio = static_cast<double>(in_rate) / out_rate;
  const double cutoff = std::min(1.0, 1.0 / ratio);
  const int h = 2 * kTaps;
  for (int c = 0; c < channels; ++c) {
    // Extended input: history (h samples) then the block. Output is delayed by kTaps input
    // samples so that the kernel never needs future samples.
    int16_t ext[2 * kTaps + 480];
    std::memcpy(ext, history_[c], h * sizeof(int16_t));
    for (int i = 0; i < n_in; ++i) ext[h + i] = in[i * channels + c];
    for (int j = 0; j < n_out; ++j) {
      const double pos = j * ratio + h - kTaps;
      const int base = static_cast<int>(std::floor(pos));
      double acc = 0;
      for (int k = base - kTaps + 1; k <= base + kTaps; ++k) {
        if (k < 0 || k >= h + n_in) continue;
        const double x = (pos - k) * cutoff;
        const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double w = 0.5 + 0.5 * std::cos(M_PI * (pos - k) / (kTaps + 1));
        acc += ext[k] * sinc * w * cutoff;
      }
      out[j * channels + c] = static_cast<int16_t>(std::clamp(std::lround(acc), -32768L, 32767L));
    }
    std::memcpy(history_[c], ext + n_in, h * sizeof(int16_t));
  }
  return n_out;
}

}  // namespace engine
