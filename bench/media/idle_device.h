// A voice device for the media benchmarks: it accepts every call, reports playout and recording
// as started or stopped, and moves no audio, so that only the engine's own work is timed.
#pragma once

#include "engine/voice/voice_device.h"

namespace bench {

class IdleDevice : public engine::voe::VoiceDeviceModule {
 public:
  int32_t RegisterEventObserver(engine::voe::AudioDeviceObserver*) override { return 0; }
  int32_t RegisterAudioCallback(engine::voe::AudioTransport*) override { return 0; }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  int32_t InitPlayout() override { return 0; }
  int32_t StartPlayout() override { playing = true; return 0; }
  int32_t StopPlayout() override { playing = false; return 0; }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override { return 0; }
  int32_t StartRecording() override { recording = true; return 0; }
  int32_t StopRecording() override { recording = false; return 0; }
  bool Recording() const override { return recording; }
  int32_t StereoPlayoutIsAvailable(bool* a) const override { *a = false; return 0; }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override { *v = 255; return 0; }
  int32_t MicrophoneVolume(uint32_t* v) const override { *v = 0; return 0; }
  int32_t SetMicrophoneVolume(uint32_t) override { return 0; }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { *v = 255; return 0; }
  int32_t SpeakerVolume(uint32_t* v) const override { *v = 0; return 0; }
  int32_t SetSpeakerVolume(uint32_t) override { return 0; }
  int32_t PlayoutDelay(uint16_t* d) const override { *d = 0; return 0; }
  bool playing = false, recording = false;
};

}  // namespace bench
