// The platform sound device of this system: shared-mode streams on the sound backend's
// endpoints (ALSA or the file backend), a render thread and a capture thread exchanging 10 ms
// blocks with the audio device buffer, delay estimates, endpoint selection and volume.
// The streaming threads release the device lock around every call into the voice engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/device/platform_audio_device.h"
#include "engine/dsp_audio/push_resampler.h"
#include "engine/system/sync.h"
#include "platform/audio/core_audio.h"

namespace engine {

class AudioProcessingAdapter;

class AudioDeviceCore : public PlatformAudioDevice {
 public:
  // Stream rates tried in this order (16-bit PCM).
  static constexpr uint32_t kCandidateRates[6] = {48000, 44100, 16000, 96000, 32000, 8000};
  static constexpr uint32_t kBufferWaitMs = 500;

  explicit AudioDeviceCore(int32_t id, platform::audio::AudioDeviceEnumerator* backend = nullptr);
  // The echo canceller's capture format.
  static constexpr uint32_t kAecRate = 16000;
  ~AudioDeviceCore() override;

  const char* BackendName() const { return backend_->BackendName(); }
  // The support check the module runs before it chooses this device: a trial device must open
  // the default communication and default endpoints in both directions with a negotiated format.
  static bool CoreAudioIsSupported(platform::audio::AudioDeviceEnumerator* backend = nullptr);
  // Without threads the owner drives the streams: each RenderEvent / CaptureEvent does what one
  // samples-ready event does on the streaming threads (tests on a manual clock).
  void SetThreadless(bool threadless) { threadless_ = threadless; }
  int32_t RenderEvent();
  int32_t CaptureEvent();
  // One round of the volume thread: reads the microphone level for AGC and applies a pending
  // level the gain control asked for.
  void VolumeEvent();

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[128], char guid[128]) override;
  int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const override;

  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;

  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;

  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool& available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool& enabled) const override;

  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;

  int32_t SetPlayoutBuffer(AudioDeviceModule::BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  int32_t CPULoad(uint16_t& load) const override;

  // Built-in echo cancellation: recording runs at 16 kHz mono and each captured block passes
  // the audio-processing library's echo canceller, fed with what is played.
  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;

  // Taken back right after the block being written, keeping a block queued; the render
  // thread does it, so any thread may ask.
  int32_t AdvancePlayout(uint32_t microseconds) override;

  bool PlayoutWarning() const override { return playWarning_ != 0; }
  bool PlayoutError() const override { return playError_ != 0; }
  bool RecordingWarning() const override { return recWarning_ != 0; }
  bool RecordingError() const override { return recError_ != 0; }
  void ClearPlayoutWarning() override { playWarning_ = 0; }
  void ClearPlayoutError() override { playError_ = 0; }
  void ClearRecordingWarning() override { recWarning_ = 0; }
  void ClearRecordingError() override { recError_ = 0; }

  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // The engine-side formats chosen at InitPlayout / InitRecording.
  uint32_t playout_sample_rate() const { return playSampleRate_; }
  uint32_t recording_sample_rate() const { return recSampleRate_; }
  uint32_t playout_block_size() const { return playBlockSize_; }
  uint32_t recording_block_size() const { return recBlockSize_; }
  uint16_t playout_channels() const { return playChannels_; }
  uint16_t recording_channels() const { return recChannels_; }

 private:
  using Endpoint = std::shared_ptr<platform::audio::AudioEndpoint>;
  struct Side {
    platform::audio::EDataFlow flow;
    platform::audio::EndpointList list;
    Endpoint endpoint;
    bool usingIndex = false;
    uint16_t index = 0;
    AudioDeviceModule::WindowsDeviceType type = AudioDeviceModule::kDefaultCommunicationDevice;
  };

  // Endpoints (in audio_device_core_endpoints.cpp).
  int32_t RefreshDeviceList(Side& side);
  int16_t DeviceListCount(Side& side);
  int32_t DeviceName(Side& side, uint16_t index, char name[128], char guid[128]);
  int32_t SelectByType(Side& side, AudioDeviceModule::WindowsDeviceType device, bool initialized);
  int32_t SelectByIndex(Side& side, uint16_t index, bool initialized);
  int32_t FetchEndpoint(Side& side);
  std::shared_ptr<platform::audio::AudioEndpointVolume> ActivateVolume(const Endpoint& endpoint) const;
  void TraceHr(HRESULT hr) const;

  // Streaming (in audio_device_core.cpp).
  int32_t InitSide(bool playout);
  int32_t PrepareRender();
  int32_t RenderBlocks();
  void TakeBackQueued(uint32_t frames);
  int32_t CaptureBlocks();
  // Hands the engine `frames` the device lost before a packet whose first frame is `ageMs`
  // old, as silent blocks of their own age. -1 when the stream went away meanwhile.
  int32_t DeliverLostFrames(uint64_t frames, int64_t ageMs, uint32_t playDelay);
  // Hands the block set in the audio buffer to the engine with the lock let go; false when the
  // capture stream went away meanwhile.
  bool DeliverRecordedUnlocked();
  int32_t PrepareCapture();
  void RenderThread();
  void CaptureThread();
  void VolumeThread();
  void EndRenderWithError();
  void EndCaptureWithError();
  void UpdateClockDrift();
  void AnalyzePlayedBlock(const int16_t* samples);
  void CancelEcho(int16_t* samples, uint32_t playDelayMs, uint32_t recDelayMs);
  int32_t StopRenderThread();
  int32_t StopCaptureThreads();

  const int32_t id_;
  platform::audio::AudioDeviceEnumerator* backend_;
  mutable CriticalSectionWrapper critSect_;
  mutable CriticalSectionWrapper volumeCritSect_;
  AudioDeviceBuffer* ptrAudioBuffer_ = nullptr;
  bool threadless_ = false;
  bool initialized_ = false;
  bool trial_ = false;  // a device made only for the support check keeps the log quiet

  Side render_{platform::audio::eRender, {}, nullptr};
  Side capture_{platform::audio::eCapture, {}, nullptr};
  bool speakerIsInitialized_ = false;
  bool microphoneIsInitialized_ = false;
  std::shared_ptr<platform::audio::AudioEndpointVolume> renderVolume_;
  std::shared_ptr<platform::audio::AudioEndpointVolume> captureVolume_;

  std::unique_ptr<platform::audio::AudioClient> ptrClientOut_;
  std::unique_ptr<platform::audio::AudioClient> ptrClientIn_;

  // Playout format.
  uint16_t playAudioFrameSize_ = 0;
  uint32_t playSampleRate_ = 0;
  uint32_t devicePlaySampleRate_ = 0;
  uint32_t playBlockSize_ = 0;
  uint32_t devicePlayBlockSize_ = 0;
  uint16_t playChannels_ = 2;
  uint16_t playChannelsPrioList_[2] = {2, 1};
  // Recording format.
  uint16_t recAudioFrameSize_ = 0;
  uint32_t recSampleRate_ = 0;
  uint32_t recBlockSize_ = 0;
  uint16_t recChannels_ = 2;
  uint16_t recChannelsPrioList_[2] = {2, 1};

  std::atomic<uint32_t> sndCardPlayDelay_{0};
  std::atomic<uint32_t> sndCardRecDelay_{0};
  uint64_t writtenSamples_ = 0;
  // Device frames the engine asked to be taken back from the queue; the render thread takes
  // them after its next block. Cleared when the stream cannot give frames back.
  std::atomic<uint32_t> advanceFrames_{0};
  std::atomic<bool> canTakeBack_{true};
  uint64_t readSamples_ = 0;
  uint32_t renderBufferFrames_ = 0;
  uint32_t captureBufferFrames_ = 0;
  std::vector<uint8_t> syncBuffer_;
  uint32_t syncBufferFill_ = 0;
  // The device position the next capture packet starts at when the device lost nothing
  // (UINT64_MAX before the first), and one silent block for the time it did lose.
  uint64_t nextCapturePosition_ = UINT64_MAX;
  std::vector<uint8_t> lostBlock_;
  float sampleDriftAt48kHz_ = 0.0f;
  float driftAccumulator_ = 0.0f;

  // Processing time of the 10 ms engine calls (microseconds on the clock) for CPULoad.
  uint64_t writtenProcessingUs_ = 0;
  float avgCPULoad_ = 0.0f;

  bool playIsInitialized_ = false;
  bool recIsInitialized_ = false;
  std::atomic<bool> playing_{false};
  std::atomic<bool> recording_{false};
  bool AGC_ = false;

  std::atomic<uint16_t> playWarning_{0};
  std::atomic<uint16_t> playError_{0};
  std::atomic<uint16_t> recWarning_{0};
  std::atomic<uint16_t> recError_{0};

  AudioDeviceModule::BufferType playBufType_ = AudioDeviceModule::kAdaptiveBufferSize;
  uint16_t playBufDelayFixed_ = 80;

  // Threads and their stop requests.
  std::thread renderThread_;
  std::thread captureThread_;
  std::thread volumeThread_;
  std::atomic<bool> shutdownRender_{false};
  std::atomic<bool> shutdownCapture_{false};
  std::mutex volumeMutex_;
  std::condition_variable volumeWake_;
  bool volumePending_ = false;
  uint16_t newMicLevel_ = 0;

  // Echo cancellation (used from the render and capture threads under aecMutex_).
  std::mutex aecMutex_;
  std::unique_ptr<AudioProcessingAdapter> aec_;
  bool builtInAecEnabled_ = false;
  PushResampler aecResampler_;
  int16_t aecMono_[1920] = {};
  int16_t aecReverse_[PushResampler::kMaxOutputSamples] = {};
};

}  // namespace engine
