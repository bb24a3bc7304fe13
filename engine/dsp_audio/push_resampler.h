// Push resampler for 10 ms blocks between 8, 16, 32 and 48 kHz, mono or stereo interleaved.
// Keeps a short history per channel so consecutive blocks join without clicks. Never writes
// more than the output capacity (3,840 samples). The filter for a pair of rates is computed
// once, when the pair is first used, never per block.
#pragma once

#include <cstdint>

#include "engine/dsp_audio/polyphase.h"

namespace engine {

class PushResampler {
 public:
  static constexpr int kMaxOutputSamples = 3840;
  // Returns samples per channel written, or -1 for unsupported rates or sizes.
  int Resample10Msec(const int16_t* in, int in_rate, int16_t* out, int out_rate, int channels);

 private:
  static constexpr int kTaps = 8;  // half-length of the interpolation kernel
  void Configure(int in_rate, int out_rate);

  int16_t history_[2][2 * kTaps] = {};
  int last_in_rate_ = 0, last_out_rate_ = 0;
  // The kernel for the current pair, in polyphase form.
  PolyphaseFilter filter_;
};

}  // namespace engine
