// PCM helpers (see pcm.h).
#include "media/pcm.h"

#include <algorithm>
#include <cstring>

namespace media {

// Works on 16-bit samples in buffers the callers own: a limited mix, a rate conversion by 10 ms
// blocks, a sine tone and a fold-down to mono. Only BlockResampler keeps anything between calls.
void AddSamplesSaturate16(int16_t* destination, const int16_t* source, int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t sum = int32_t{destination[i]} + int32_t{source[i]};
    destination[i] = static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
  }
}

int BlockResampler::Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int capacity) {
  if (inRate <= 0 || outRate <= 0 || capacity <= 0) return -1;
  if (inRate == outRate) {
    // Equal rates bypass the resampler: at 8,000 Hz, 80 samples are copied, and the two buffers
    // may overlap.
    const int n = std::min(inRate / 100, capacity);
    std::memmove(out, in, sizeof(int16_t) * n);
    return n;
  }
  if (inRate != inRate_ || outRate != outRate_) {
    resampler_ = engine::PushResampler();
    inRate_ = inRate;
    outRate_ = outRate;
  }
  // Checked before the block goes in, so a refused block leaves no trace in the resampler's
  // history.
  if (outRate / 100 > capacity) return -1;
  int16_t scratch[engine::PushResampler::kMaxOutputSamples];
  const int n = resampler_.Resample10Msec(in, inRate, scratch, outRate, 1);
  if (n < 0) return -1;
  const int copied = std::min(n, capacity);
  std::memcpy(out, scratch, sizeof(int16_t) * copied);
  return copied;
}

}  // namespace media

#include <cmath>

namespace media {

int GenerateSineTone(int lengthBytes, int samplesPerSecond, int16_t* buffer, int frequency) {
  if (samplesPerSecond <= 0 || lengthBytes <= 0) return 1;
  const double step = 6.2832 / samplesPerSecond * frequency;
  // The phase starts at 0 on each call. At 8,000 Hz a 1,000 Hz tone repeats every 8 samples.
  for (int i = 0; i < lengthBytes / 2; ++i) buffer[i] = static_cast<int16_t>(std::sin(i * step) * 8192.0);
  return 1;
}

const int16_t* StereoToMono16(const int16_t* stereo, int frames, int16_t* mono) {
  // The shift rounds down, so 3 and 4 give 3, and -1 and -2 give -2.
  for (int i = 0; i < frames; ++i) mono[i] = static_cast<int16_t>((int32_t{stereo[2 * i]} + stereo[2 * i + 1]) >> 1);
  return stereo + 2 * frames;
}

}  // namespace media
