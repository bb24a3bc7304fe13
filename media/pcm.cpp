// PCM helpers (see pcm.h).
#include "media/pcm.h"

#include <algorithm>
#include <cstring>

namespace media {

void AddSamplesSaturate16(int16_t* destination, const int16_t* source, int count) {
  for (int i = 0; i < count; ++i) {
    const int32_t sum = int32_t{destination[i]} + int32_t{source[i]};
    destination[i] = static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
  }
}

int BlockResampler::Resample(const int16_t* in, int inRate, int16_t* out, int outRate, int capacity) {
  if (inRate <= 0 || outRate <= 0 || capacity <= 0) return -1;
  if (inRate == outRate) {
    const int n = std::min(inRate / 100, capacity);
    std::memmove(out, in, sizeof(int16_t) * n);
    return n;
  }
  if (inRate != inRate_ || outRate != outRate_) {
    resampler_ = engine::PushResampler();
    inRate_ = inRate;
    outRate_ = outRate;
  }
  if (outRate / 100 > capacity) return -1;
  int16_t scratch[engine::PushResampler::kMaxOutputSamples];
  const int n = resampler_.Resample10Msec(in, inRate, scratch, outRate, 1);
  if (n < 0) return -1;
  const int copied = std::min(n, capacity);
  std::memcpy(out, scratch, sizeof(int16_t) * copied);
  return copied;
}

}  // namespace media
