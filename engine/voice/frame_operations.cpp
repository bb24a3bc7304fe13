// Frame operations; see frame_operations.h.
#include "engine/voice/frame_operations.h"

#include <algorithm>
#include <cstring>

namespace engine::voe {

namespace {
// Mixes and converts 16-bit samples, summing in 32 bits before narrowing. Mixing clamps through
// Sat16, so 30000 + 10000 becomes 32767 instead of wrapping. Conversion folds stereo to mono
// before resampling but widens mono to stereo after it, so the resampler handles a single channel
// whenever either side is mono. If conversion fails, CopyFrame fills the destination instead.
inline int16_t Sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
}  // namespace

void MixWithSaturation(int16_t* target, int target_channels, const int16_t* source, int source_channels,
                       int source_len) {
  if (target_channels == 2 && source_channels == 1) {
    for (int i = 0; i < source_len; ++i) {
      target[2 * i] = Sat16(target[2 * i] + source[i]);
      target[2 * i + 1] = Sat16(target[2 * i + 1] + source[i]);
    }
  } else if (target_channels == 1 && source_channels == 2) {
    // Here source_len counts the samples of both channels, so 320 interleaved samples make 160
    // mono ones.
    for (int i = 0; i < source_len / 2; ++i)
      target[i] = Sat16(target[i] + ((source[2 * i] + source[2 * i + 1]) >> 1));
  } else {
    for (int i = 0; i < source_len; ++i) target[i] = Sat16(target[i] + source[i]);
  }
}

static void CopyFrame(const AudioFrame& src, AudioFrame& dst) {
  dst.id = src.id;
  dst.timestamp = src.timestamp;
  dst.samples_per_channel = src.samples_per_channel;
  dst.sample_rate_hz = src.sample_rate_hz;
  dst.num_channels = src.num_channels;
  dst.speech_type = src.speech_type;
  dst.vad_activity = src.vad_activity;
  dst.energy = src.energy;
  std::memcpy(dst.data, src.data, sizeof(int16_t) * src.samples_per_channel * src.num_channels);
}

int RemixAndResample(const AudioFrame& source, PushResampler& resampler, AudioFrame& destination) {
  const int16_t* in = source.data;
  int in_channels = source.num_channels;
  int16_t mono[AudioFrame::kMaxDataSizeSamples / 2];
  if (source.num_channels == 2 && destination.num_channels == 1) {
    for (int i = 0; i < source.samples_per_channel; ++i)
      mono[i] = static_cast<int16_t>((source.data[2 * i] + source.data[2 * i + 1]) >> 1);
    in = mono;
    in_channels = 1;
  }
  // Remembered because num_channels is overwritten below, before the widening step needs the count
  // the caller asked for.
  const int out_channels = destination.num_channels;
  // The resampler takes exactly 10 ms: 160 samples at 16000 Hz pass, since 160 * 100 = 16000,
  // while 110 samples at 11025 Hz do not.
  if (source.samples_per_channel * 100 != source.sample_rate_hz) {
    CopyFrame(source, destination);
    return -1;
  }
  const int got = resampler.Resample10Msec(in, source.sample_rate_hz, destination.data, destination.sample_rate_hz,
                                           in_channels);
  if (got < 0) {
    CopyFrame(source, destination);
    return -1;
  }
  destination.samples_per_channel = static_cast<uint16_t>(got);
  destination.num_channels = static_cast<uint8_t>(in_channels);
  if (in_channels == 1 && out_channels == 2) AudioFrameOperations::MonoToStereo(destination);
  return 0;
}

}  // namespace engine::voe
