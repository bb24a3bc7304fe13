// Sample-rate conversion of a stream of 16-bit interleaved frames, in pieces of any length and
// between any two rates the resampling kernel takes (1 to 384 kHz, at most 16:1), for up to
// eight channels. Each output frame is written as soon as the input reaching its instant has
// arrived, so after n input frames in all, ceil(n * out_rate / in_rate) output frames have
// come out: pieces of whole 10 ms at rates of whole 100 Hz give exactly 10 ms each. The output
// lags the input by delay() input frames (none when the rates are equal: frames pass through).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/dsp_audio/resampling_kernel.h"

namespace engine {

class StreamResampler {
 public:
  static constexpr int kMaxChannels = 8;

  // Starts a new stream; false (and Push refuses) for rates or channel counts it cannot take.
  bool Reset(int in_rate, int out_rate, int channels);

  // The most output frames a piece of `frames` input frames can give.
  int MaxOutputFrames(int frames) const;
  // Converts `frames` frames at `in` and writes the output frames now due to `out` (room for
  // MaxOutputFrames(frames) is needed); returns how many, or -1 before a successful Reset or
  // for a negative count.
  int Push(const int16_t* in, int frames, int16_t* out);
  // The same, appending to `out`.
  int Push(const int16_t* in, int frames, std::vector<int16_t>* out);

  int in_rate() const { return in_rate_; }
  int out_rate() const { return out_rate_; }
  int channels() const { return channels_; }
  int delay() const { return in_rate_ == out_rate_ ? 0 : kernel_.delay(); }

 private:
  static constexpr int kPiece = 1024;  // input frames taken into the buffers at a time
  int PushPiece(const int16_t* in, int frames, int16_t* out);

  int in_rate_ = 0, out_rate_ = 0, channels_ = 0;
  ResamplingKernel kernel_;
  // Per channel: the input from the first sample the next output reads; `have_` of them.
  std::vector<int16_t> buffer_[kMaxChannels];
  int have_ = 0;
  ResamplingKernel::Cursor next_;  // of the next output, in buffer indices
};

}  // namespace engine
