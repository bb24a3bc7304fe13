// The 10 ms audio block exchanged between the voice engine and the audio coding module.
// Plain data with a fixed-size sample array; never allocates.
#pragma once

#include <cstdint>

namespace engine {

struct AudioFrame {
  static constexpr int kMaxDataSizeSamples = 3840;
  enum SpeechType { kNormalSpeech = 0, kPLC = 1, kCNG = 2, kPLCCNG = 3, kUndefined = 4 };
  enum VADActivity { kVadActive = 0, kVadPassive = 1, kVadUnknown = 2 };
  int32_t id = -1;
  uint32_t timestamp = 0;
  int16_t data[kMaxDataSizeSamples] = {};
  uint16_t samples_per_channel = 0;
  int32_t sample_rate_hz = 0;
  uint8_t num_channels = 1;
  SpeechType speech_type = kUndefined;
  VADActivity vad_activity = kVadUnknown;
  uint32_t energy = 0xFFFFFFFF;
};

}  // namespace engine
