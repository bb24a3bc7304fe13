// PCM sample helpers shared by the call hooks and the local sound objects: the saturating mix
// and 10 ms block resampling between the rates calls and sounds use.
#pragma once

#include <cstdint>

#include "engine/dsp_audio/push_resampler.h"

namespace media {

// destination[i] = destination[i] + source[i], limited to -32768..32767.
void AddSamplesSaturate16(int16_t* destination, const int16_t* source, int count);

// One resampler per stream: it starts afresh whenever the rate pair changes, so the history of
// one pair never leaks into another.
class BlockResampler {
 public:
  // Resamples one 10 ms mono block (inRate / 100 samples); returns the samples written (at most
  // `capacity`), or -1 for rates the resampler does not take.
  int Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int capacity);

 private:
  engine::PushResampler resampler_;
  int inRate_ = 0, outRate_ = 0;
};

}  // namespace media

namespace media {

// Sine of `frequency` Hz at amplitude 8,192 into length / 2 samples. The step uses 6.2832 for
// a full turn, which is what sets the tones' pitch; callers' tests pin that.
int GenerateSineTone(int lengthBytes, int samplesPerSecond, int16_t* buffer, int frequency);
// destination[i] = (left + right) >> 1 for each stereo frame; returns the end of the source.
const int16_t* StereoToMono16(const int16_t* stereo, int frames, int16_t* mono);

}  // namespace media
