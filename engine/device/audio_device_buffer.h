// The meeting point of a sound device and the voice engine: 10 ms blocks of 16-bit PCM cross
// here in both directions, with the delays, drift and microphone level of the capture side.
// Both blocks are fixed arrays; the 10 ms path never allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/device/audio_device.h"
#include "engine/device/audio_transport.h"
#include "engine/system/file_wrapper.h"
#include "engine/system/sync.h"

namespace engine {

class AudioDeviceBuffer {
 public:
  // 10 ms of 16-bit stereo at 96 kHz.
  static constexpr uint32_t kMaxBufferSizeBytes = 3840;
  // Playout plus recording delay above which a warning is traced.
  static constexpr uint32_t kDelayWarningMs = 300;

  AudioDeviceBuffer();
  ~AudioDeviceBuffer();
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  int32_t SetId(uint32_t id);
  int32_t RegisterAudioCallback(AudioTransport* audioCallback);

  int32_t InitPlayout();
  int32_t InitRecording();

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  int32_t RecordingSampleRate() const;
  int32_t PlayoutSampleRate() const;

  int32_t SetRecordingChannels(uint8_t channels);
  int32_t SetPlayoutChannels(uint8_t channels);
  uint8_t RecordingChannels() const;
  uint8_t PlayoutChannels() const;
  int32_t SetRecordingChannel(AudioDeviceModule::ChannelType channel);
  int32_t RecordingChannel(AudioDeviceModule::ChannelType& channel) const;

  int32_t SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples);
  int32_t SetCurrentMicLevel(uint32_t level);
  int32_t SetVQEData(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift);
  int32_t DeliverRecordedData();
  uint32_t NewMicLevel() const;

  int32_t RequestPlayoutData(uint32_t nSamples);
  int32_t GetPlayoutData(void* audioBuffer);

  int32_t StartInputFileRecording(const char* fileName);
  int32_t StopInputFileRecording();
  int32_t StartOutputFileRecording(const char* fileName);
  int32_t StopOutputFileRecording();

 private:
  int32_t id_ = -1;
  mutable CriticalSectionWrapper critSect_;
  CriticalSectionWrapper critSectCb_;
  AudioTransport* ptrCbAudioTransport_ = nullptr;

  uint32_t recSampleRate_ = 0;
  uint32_t playSampleRate_ = 0;
  uint8_t recChannels_ = 0;
  uint8_t playChannels_ = 0;
  AudioDeviceModule::ChannelType recChannel_ = AudioDeviceModule::kChannelBoth;
  uint8_t recBytesPerSample_ = 0;
  uint8_t playBytesPerSample_ = 0;

  int8_t recBuffer_[kMaxBufferSizeBytes] = {};
  uint32_t recSamples_ = 0;
  uint32_t recSize_ = 0;
  int8_t playBuffer_[kMaxBufferSizeBytes] = {};
  uint32_t playSamples_ = 0;
  uint32_t playSize_ = 0;

  std::unique_ptr<FileWrapper> recFile_;
  std::unique_ptr<FileWrapper> playFile_;

  // The microphone's volume: written by the device's volume thread, read by the capture thread
  // as it hands each block on (and the level asked for, the other way round).
  std::atomic<uint32_t> currentMicLevel_{0};
  std::atomic<uint32_t> newMicLevel_{0};
  uint32_t playDelayMS_ = 0;
  uint32_t recDelayMS_ = 0;
  int32_t clockDrift_ = 0;
};

}  // namespace engine
