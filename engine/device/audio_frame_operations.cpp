// Frame operations. Products and sums are formed wider than 16 bits and then clamped, never
// left to wrap.
#include "engine/device/audio_frame_operations.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {
// Arithmetic and bookkeeping on interleaved 16-bit samples held in a fixed buffer of kMax entries.
// Functions that take a whole frame derive their loop and copy lengths from its header fields, so
// they test those fields first and leave the samples alone when the size or channel count does not
// fit. Sums saturate through Clamp16 and float gains through TruncateToSample. The pointer
// versions of MonoToStereo and StereoToMono make no such test and rely on the caller for buffers
// of the right size.
constexpr uint32_t kMax = AudioFrame::kMaxDataSizeSamples;

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Truncation toward zero, clamped to 16 bits (a float beyond the int range is never converted).
int16_t TruncateToSample(float v) {
  // The negated comparison is also true for NaN, which then yields 0; a plain v <= -32768 would
  // let NaN through to the integer cast, where the result is undefined.
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(static_cast<int32_t>(v));
}

bool WellFormed(uint32_t samplesPerChannel, int channels) {
  // The length is bounded before it is multiplied, so the 32-bit product cannot wrap: 0x80000000
  // samples times 2 channels would give 0 and pass the last test alone.
  return (channels == 1 || channels == 2) && samplesPerChannel <= kMax && samplesPerChannel * channels <= kMax;
}
}  // namespace

int UpdateFrame(AudioFrame& frame, int32_t id, uint32_t timestamp, const int16_t* samples, uint32_t samplesPerChannel,
                int32_t sampleRateHz, AudioFrame::SpeechType speechType, AudioFrame::VADActivity vadActivity,
                int channels, uint32_t energy) {
  frame.id = id;
  frame.timestamp = timestamp;
  frame.sample_rate_hz = sampleRateHz;
  frame.speech_type = speechType;
  frame.vad_activity = vadActivity;
  frame.num_channels = static_cast<uint8_t>(channels);
  frame.energy = energy;
  if (!WellFormed(samplesPerChannel, channels)) {
    // With a length of 0, later loops over this frame touch no samples, although the labels above
    // have already been replaced.
    frame.samples_per_channel = 0;
    return -1;
  }
  frame.samples_per_channel = static_cast<uint16_t>(samplesPerChannel);
  const size_t n = static_cast<size_t>(samplesPerChannel) * channels;
  if (samples) {
    std::memcpy(frame.data, samples, n * sizeof(int16_t));
  } else {
    std::memset(frame.data, 0, n * sizeof(int16_t));
  }
  return 0;
}

void CopyFrom(AudioFrame& frame, const AudioFrame& source) {
  // Copying a frame onto itself would hand memcpy overlapping ranges, so it is skipped here.
  if (&frame == &source || !WellFormed(source.samples_per_channel, source.num_channels)) return;
  frame.id = source.id;
  frame.timestamp = source.timestamp;
  frame.sample_rate_hz = source.sample_rate_hz;
  frame.speech_type = source.speech_type;
  frame.vad_activity = source.vad_activity;
  frame.num_channels = source.num_channels;
  frame.energy = source.energy;
  frame.samples_per_channel = source.samples_per_channel;
  std::memcpy(frame.data, source.data, size_t{source.samples_per_channel} * source.num_channels * sizeof(int16_t));
}

AudioFrame& operator+=(AudioFrame& frame, const AudioFrame& other) {
  if ((frame.num_channels != 1 && frame.num_channels != 2) || frame.num_channels != other.num_channels) return frame;
  if (!WellFormed(other.samples_per_channel, other.num_channels)) return frame;
  bool noPrevData = false;
  // Different lengths are accepted only when this frame is empty. It then adopts the other's
  // length, and the samples are copied, because its own buffer holds nothing valid to add to.
  if (frame.samples_per_channel != other.samples_per_channel) {
    if (frame.samples_per_channel != 0) return frame;
    frame.samples_per_channel = other.samples_per_channel;
    noPrevData = true;
  }
  // Active outranks unknown, and unknown outranks what remains; when neither side is active or
  // unknown, the frame keeps its own label.
  if (frame.vad_activity == AudioFrame::kVadActive || other.vad_activity == AudioFrame::kVadActive) {
    frame.vad_activity = AudioFrame::kVadActive;
  } else if (frame.vad_activity == AudioFrame::kVadUnknown || other.vad_activity == AudioFrame::kVadUnknown) {
    frame.vad_activity = AudioFrame::kVadUnknown;
  }
  if (frame.speech_type != other.speech_type) frame.speech_type = AudioFrame::kUndefined;
  const size_t n = size_t{frame.samples_per_channel} * frame.num_channels;
  if (noPrevData) {
    std::memcpy(frame.data, other.data, n * sizeof(int16_t));
  } else {
    // For example, 30000 + 10000 is formed as 40000 and stored as 32767.
    for (size_t i = 0; i < n; ++i) frame.data[i] = Clamp16(int32_t{frame.data[i]} + int32_t{other.data[i]});
  }
  frame.energy = 0xFFFFFFFF;
  return frame;
}

AudioFrame& operator>>=(AudioFrame& frame, int shift) {
  if (frame.num_channels != 1 && frame.num_channels != 2) return frame;
  if (!WellFormed(frame.samples_per_channel, frame.num_channels)) return frame;
  // The mask brings a count into 0 to 31, so -1 acts as 31. The later limit of 16 loses nothing,
  // as 16 places already reduce a 16-bit value to 0 or -1.
  const int s = shift & 31;
  const size_t n = size_t{frame.samples_per_channel} * frame.num_channels;
  // Arithmetic shift of the value as an int: -1 stays -1, -3 becomes -2.
  for (size_t i = 0; i < n; ++i) frame.data[i] = static_cast<int16_t>(int32_t{frame.data[i]} >> std::min(s, 16));
  return frame;
}

namespace AudioFrameOperations {

// Runs forwards, so the two buffers must not be the same: writing slot 1 would destroy source
// sample 1 before it is read.
int MonoToStereo(const int16_t* srcAudio, int samplesPerChannel, int16_t* dstAudio) {
  for (int i = 0; i < samplesPerChannel; ++i) {
    dstAudio[2 * i] = srcAudio[i];
    dstAudio[2 * i + 1] = srcAudio[i];
  }
  return samplesPerChannel;
}

int MonoToStereo(AudioFrame& frame) {
  if (frame.num_channels != 1 || 2u * frame.samples_per_channel >= kMax) return -1;
  // Backwards in place: each sample is read before the slots it lands in are written.
  for (int i = frame.samples_per_channel - 1; i >= 0; --i) {
    const int16_t v = frame.data[i];
    frame.data[2 * i] = v;
    frame.data[2 * i + 1] = v;
  }
  frame.num_channels = 2;
  return 0;
}

int StereoToMono(const int16_t* srcAudio, int samplesPerChannel, int16_t* dstAudio) {
  for (int i = 0; i < samplesPerChannel; ++i) {
    // The mean of two 16-bit values fits in 16 bits, so no clamp is needed; -3 and 0 give -2.
    dstAudio[i] = static_cast<int16_t>((int32_t{srcAudio[2 * i]} + int32_t{srcAudio[2 * i + 1]}) >> 1);
  }
  return samplesPerChannel;
}

void SwapStereoChannels(AudioFrame* frame) {
  if (!frame || frame->num_channels != 2 || frame->samples_per_channel > kMax / 2) return;
  for (int i = 0; i < frame->samples_per_channel; ++i) std::swap(frame->data[2 * i], frame->data[2 * i + 1]);
}

void Mute(AudioFrame& frame) {
  if (WellFormed(frame.samples_per_channel, frame.num_channels)) {
    std::memset(frame.data, 0, size_t{frame.samples_per_channel} * frame.num_channels * sizeof(int16_t));
  }
  frame.energy = 0;
}

int Scale(float left, float right, AudioFrame& frame) {
  if (frame.num_channels != 2 || frame.samples_per_channel > kMax / 2) return -1;
  for (int i = 0; i < frame.samples_per_channel; ++i) {
    // The product is cut toward zero: 0.5 times -3 is -1.5 and is stored as -1.
    frame.data[2 * i] = TruncateToSample(left * frame.data[2 * i]);
    frame.data[2 * i + 1] = TruncateToSample(right * frame.data[2 * i + 1]);
  }
  return 0;
}

int ScaleWithSat(float scale, AudioFrame& frame) {
  if (!WellFormed(frame.samples_per_channel, frame.num_channels)) return -1;
  const size_t n = size_t{frame.samples_per_channel} * frame.num_channels;
  for (size_t i = 0; i < n; ++i) {
    frame.data[i] = TruncateToSample(scale * static_cast<float>(frame.data[i]));
  }
  return 0;
}

}  // namespace AudioFrameOperations
}  // namespace engine
