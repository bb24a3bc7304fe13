// A device for the engine's tests: it records what the engine asked of it and lets the test
// play the device's threads by calling Capture and Playout itself, 10 ms at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/voice/voice_device.h"

namespace engine::voe::test {

// Stands in for the sound hardware with plain fields and counters. The engine hands over its
// AudioTransport through RegisterAudioCallback; Capture, CaptureStereo and Playout then call it on
// the test's own thread. They do not look at the recording and playing flags, so blocks flow
// whether or not the engine has started the device.
class FakeDevice : public VoiceDeviceModule {
 public:
  int32_t RegisterEventObserver(AudioDeviceObserver* o) override { observer = o; return 0; }
  int32_t RegisterAudioCallback(AudioTransport* t) override { transport = t; return 0; }
  int32_t Init() override { ++inits; return 0; }
  int32_t Terminate() override { return 0; }
  int32_t InitPlayout() override { return 0; }
  // Counts repeated starts too, so a start on a device that already plays shows up as a higher
  // number.
  int32_t StartPlayout() override { ++playout_starts; playing = true; return 0; }
  // Unlike a start, a stop counts only if the device was playing, so a redundant stop leaves
  // playout_stops unchanged.
  int32_t StopPlayout() override { if (playing) ++playout_stops; playing = false; return 0; }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override { return 0; }
  int32_t StartRecording() override { ++recording_starts; recording = true; return 0; }
  int32_t StopRecording() override { if (recording) ++recording_stops; recording = false; return 0; }
  bool Recording() const override { return recording; }
  int32_t StereoPlayoutIsAvailable(bool* a) const override { *a = stereo; return 0; }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override { *v = max_mic; return 0; }
  int32_t MicrophoneVolume(uint32_t* v) const override { *v = mic; return 0; }
  int32_t SetMicrophoneVolume(uint32_t v) override { mic = v; ++mic_sets; return 0; }
  int32_t SetAGC(bool enable) override { agc = enable; ++agc_sets; return 0; }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { *v = max_speaker; return 0; }
  int32_t SpeakerVolume(uint32_t* v) const override { *v = speaker; return 0; }
  int32_t SetSpeakerVolume(uint32_t v) override { speaker = v; return 0; }
  int32_t PlayoutDelay(uint16_t* d) const override { *d = 0; return 0; }
  // Two playout endpoints and one recording endpoint; only listed indexes or -1/-2 are taken.
  int16_t PlayoutDevices() override { return 2; }
  int16_t RecordingDevices() override { return 1; }
  // The query is counted before the index is checked, so refused queries count as well. Index 1
  // gives "Headset" and "out-1"; index 2 returns -1 and leaves both buffers untouched.
  int32_t PlayoutDeviceName(uint16_t i, char name[kNameSize], char guid[kNameSize]) override {
    ++name_queries;
    if (i > 1) return -1;
    std::snprintf(name, kNameSize, "%s", i == 0 ? "Speakers" : "Headset");
    std::snprintf(guid, kNameSize, "out-%u", i);
    return 0;
  }
  int32_t RecordingDeviceName(uint16_t i, char name[kNameSize], char guid[kNameSize]) override {
    ++name_queries;
    if (i > 0) return -1;
    std::snprintf(name, kNameSize, "Microphone");
    std::snprintf(guid, kNameSize, "in-0");
    return 0;
  }
  // A refused index keeps the previous selection; the negative values are stored as given, not
  // resolved to an endpoint.
  int32_t SetPlayoutDevice(int index) override {
    if (index < -2 || index > 1) return -1;
    selected_playout = index;
    return 0;
  }
  int32_t SetRecordingDevice(int index) override {
    if (index < -2 || index > 0) return -1;
    selected_recording = index;
    return 0;
  }
  int32_t SetRecordingChannel(int channel) override { recording_channel = channel; return 0; }

  // One 10 ms capture block (mono) through the engine; returns the new microphone level.
  uint32_t Capture(const int16_t* samples, int rate, uint32_t mic_level = 0) {
    uint32_t new_level = 0;
    // A block is rate / 100 samples, 160 at 16 kHz, with 2 bytes per mono sample; samples must
    // hold that many.
    transport->RecordedDataIsAvailable(samples, rate / 100, 2, 1, rate, 0, 0, mic_level, new_level);
    return new_level;
  }
  // One 10 ms capture block of interleaved stereo.
  void CaptureStereo(const int16_t* samples, int rate) {
    uint32_t new_level = 0;
    // The count is per channel: at 48 kHz it is 480 frames of 4 bytes, so samples must hold 960
    // values.
    transport->RecordedDataIsAvailable(samples, rate / 100, 4, 2, rate, 0, 0, 0, new_level);
  }
  // One 10 ms playout block (mono) from the engine.
  std::vector<int16_t> Playout(int rate, int channels = 1) {
    std::vector<int16_t> out(rate / 100 * channels);
    uint32_t n = 0;
    transport->NeedMorePlayData(rate / 100, 2 * channels, channels, rate, out.data(), n);
    // n comes back as frames per channel, so 480 frames of stereo keep 960 values, and an engine
    // that reports none yields an empty vector.
    out.resize(n * channels);
    return out;
  }

  AudioDeviceObserver* observer = nullptr;
  // Not owned, and null until the engine registers it; Capture, CaptureStereo and Playout use it
  // unchecked, so the engine must be initialised first.
  AudioTransport* transport = nullptr;
  int inits = 0, playout_starts = 0, playout_stops = 0, recording_starts = 0, recording_stops = 0, mic_sets = 0;
  bool playing = false, recording = false, stereo = true, agc = false;
  int agc_sets = 0;
  // 99 lies outside the indexes the setters accept, so it means that no device was selected yet.
  int selected_playout = 99, selected_recording = 99, recording_channel = -1, name_queries = 0;
  uint32_t max_mic = 255, mic = 0, max_speaker = 255, speaker = 0;
};

}  // namespace engine::voe::test
