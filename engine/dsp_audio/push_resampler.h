// Push resampler for 10 ms blocks between 8, 16, 32, 44.1 and 48 kHz, mono or stereo
// interleaved: a stream resampler that is set up again (its filter designed once, never per
// block) whenever the pair of rates or the channel count changes. Consecutive blocks join
// without clicks; each block in gives exactly one 10 ms block out, which lags the input by
// the filter's delay (about 2 ms). Never writes more than the output capacity (3,840 samples).
#pragma once

#include <cstdint>

#include "engine/dsp_audio/stream_resampler.h"

namespace engine {

class PushResampler {
 public:
  static constexpr int kMaxOutputSamples = 3840;
  // Returns samples per channel written, or -1 for unsupported rates or sizes.
  int Resample10Msec(const int16_t* in, int in_rate, int16_t* out, int out_rate, int channels);

 private:
  StreamResampler stream_;
};

}  // namespace engine
