// The wave device: 16-bit PCM at 48 kHz through one wave-out and one wave-in device, each with a
// ring of 200 blocks of 10 ms. One audio thread, woken every 2 ms by a periodic timer, keeps
// the playout device fed while adapting how much audio stays queued in it, hands every finished
// input block to the device buffer with the playout and recording delays and the clock drift
// between the two devices, and watches the timer and the recording progress. Speaker and
// microphone volume, mute and boost go through the mixer manager.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/device/audio_mixer_manager_wave.h"
#include "engine/device/platform_audio_device.h"
#include "engine/device/wave_calls.h"
#include "engine/system/event_wrapper.h"
#include "engine/system/sync.h"
#include "engine/system/thread_wrapper.h"

namespace engine {

class AudioDeviceWindowsWave : public PlatformAudioDevice {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kBlockSamples = 480;  // 10 ms per channel
  static constexpr int kBuffers = 200;
  static constexpr uint32_t kTimerPeriodMs = 2;
  static constexpr uint16_t kMaxPlayBufDelayMs = 150;
  static constexpr uint16_t kMinPlayBufDelayCapMs = 65;
  static constexpr uint32_t kStartWaitMs = 10000;

  // The calls are not owned; null uses the platform's.
  explicit AudioDeviceWindowsWave(int32_t id, WaveCalls* calls = nullptr);
  ~AudioDeviceWindowsWave() override;

  // Without threads the owner drives the device: each ThreadProcess is one pass of the audio
  // thread as if the timer had ticked; StartPlayout / StartRecording run that pass themselves.
  void SetThreadless(bool threadless) { threadless_ = threadless; }
  bool ThreadProcess();
  // One round of each microphone level thread: the getter's AGC read, the setter's pending level.
  void VolumeEvent();

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override { return initialized_; }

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
  bool PlayoutIsInitialized() const override { return playIsInitialized_; }
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override { return recIsInitialized_; }

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return playing_; }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_; }

  int32_t SetAGC(bool enable) override;
  bool AGC() const override { return AGC_; }
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const override;

  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override { return mixerManager_.SpeakerIsInitialized(); }
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override { return mixerManager_.MicrophoneIsInitialized(); }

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

  bool PlayoutWarning() const override { return playWarning_ != 0; }
  bool PlayoutError() const override { return playError_ != 0; }
  bool RecordingWarning() const override { return recWarning_ != 0; }
  bool RecordingError() const override { return recError_ != 0; }
  void ClearPlayoutWarning() override { playWarning_ = 0; }
  void ClearPlayoutError() override { playError_ = 0; }
  void ClearRecordingWarning() override { recWarning_ = 0; }
  void ClearRecordingError() override { recError_ = 0; }

  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // The playout control and counters (tests and diagnosis).
  uint16_t play_buf_delay() const { return playBufDelay_; }
  uint16_t min_play_buf_delay() const { return minPlayBufDelay_; }
  uint16_t check_interval() const { return dTcheckPlayBufDelay_; }
  int32_t use_header() const { return useHeader_; }
  uint32_t written_samples() const { return writtenSamples_; }
  int32_t timer_restarts() const { return timerRestartAttempts_; }
  uint16_t rec_put_back_delay() const { return recPutBackDelay_; }
  const AudioMixerManager& mixer_manager() const { return mixerManager_; }

 private:
  static bool ThreadFunc(void* object);
  static bool GetVolumeThreadFunc(void* object);
  static bool SetVolumeThreadFunc(void* object);
  bool GetVolumeProcess();
  bool SetVolumeProcess();

  // Streaming (audio_device_wave_stream.cpp).
  int32_t PrepareStartPlayout();
  int32_t PrepareStartRecording();
  // Fills one playout block under the lock while playing, and notes when.
  void PlayBlock(uint32_t time);
  int32_t PlayProc(int64_t& consumedTime);
  int32_t RecProc(int64_t& consumedTime);
  int32_t Write(const int8_t* data, uint16_t nSamples);
  uint32_t GetPlayoutBufferDelay(uint32_t& writtenSamples, uint32_t& playedSamples);
  uint32_t GetRecordingBufferDelay(uint32_t& readSamples, uint32_t& recSamples);
  int32_t GetClockDrift(uint32_t plSamp, uint32_t rcSamp);
  void MonitorRecording(uint32_t time);
  void RestartTimerIfNeeded(uint32_t time);
  void ResetPlayoutControl();
  // The performance counter: 100-ns ticks of the engine clock.
  static int64_t PerformanceCounter();
  static constexpr int64_t kPerfFreq = 10000000;

  void TraceWaveOutError(MMRESULT error) const;
  void TraceWaveInError(MMRESULT error) const;
  // A failed wave-out (wave-in) call is traced as a warning with its error details.
  void WarnWaveOut(MMRESULT res, const char* call) const;
  void WarnWaveIn(MMRESULT res, const char* call) const;
  // The same for a call on one block: "<call>(<block>) failed".
  void WarnWaveOut(MMRESULT res, const char* call, int block) const;
  void WarnWaveIn(MMRESULT res, const char* call, int block) const;
  int32_t DeviceName(bool playout, uint16_t index, char name[128], char guid[128]);
  int32_t StartSide(bool playout);
  int32_t MixerControlIsAvailable(bool speaker, int32_t (AudioMixerManager::*query)(bool&), bool& available);

  const int32_t id_;
  WaveCalls* calls_;
  mutable CriticalSectionWrapper critSect_;
  AudioDeviceBuffer* ptrAudioBuffer_ = nullptr;
  AudioMixerManager mixerManager_;
  bool threadless_ = false;

  std::unique_ptr<EventWrapper> timeEvent_;
  std::unique_ptr<EventWrapper> recStartEvent_;
  std::unique_ptr<EventWrapper> playStartEvent_;
  std::unique_ptr<ThreadWrapper> ptrThread_;
  unsigned int threadID_ = 0;
  std::unique_ptr<EventWrapper> getVolumeEvent_;
  std::unique_ptr<EventWrapper> setVolumeEvent_;
  std::unique_ptr<ThreadWrapper> getVolumeThread_;
  std::unique_ptr<ThreadWrapper> setVolumeThread_;
  std::atomic<bool> volumeShutdown_{false};
  std::atomic<bool> setVolumePending_{false};

  // Device selection.
  int32_t inputDeviceType_ = AudioDeviceModule::kDefaultDevice;
  uint16_t inputDeviceIndex_ = 0;
  bool usingInputDeviceIndex_ = false;
  bool inputDeviceIsSpecified_ = false;
  int32_t outputDeviceType_ = AudioDeviceModule::kDefaultDevice;
  uint16_t outputDeviceIndex_ = 0;
  bool usingOutputDeviceIndex_ = false;
  bool outputDeviceIsSpecified_ = false;

  HWAVEIN hWaveIn_ = 0;
  HWAVEOUT hWaveOut_ = 0;
  platform::audio::WAVEFORMATEX waveFormatIn_{};
  platform::audio::WAVEFORMATEX waveFormatOut_{};
  uint8_t recChannels_ = 1;
  uint8_t playChannels_ = 2;

  WAVEHDR waveHeaderIn_[kBuffers] = {};
  WAVEHDR waveHeaderOut_[kBuffers] = {};
  int8_t recBuffer_[kBuffers][4 * kBlockSamples] = {};
  int8_t playBuffer_[kBuffers][4 * kBlockSamples] = {};
  int8_t playBlock_[4 * kBlockSamples] = {};
  uint16_t recBufCount_ = 0;
  uint16_t recPutBackCount_ = 0;
  uint16_t recPutBackDelay_ = 4;
  uint16_t playBufCount_ = 0;

  std::atomic<bool> initialized_{false};
  std::atomic<bool> recording_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> recIsInitialized_{false};
  std::atomic<bool> playIsInitialized_{false};
  std::atomic<bool> startRec_{false};
  std::atomic<bool> startPlay_{false};
  bool AGC_ = false;

  uint32_t prevPlayTime_ = 0;
  uint32_t prevRecTime_ = 0;
  uint32_t prevTimerCheckTime_ = 0;

  // Playout threshold control.
  AudioDeviceModule::BufferType playBufType_ = AudioDeviceModule::kAdaptiveBufferSize;
  uint16_t playBufDelay_ = 80;
  uint16_t playBufDelayFixed_ = 80;
  uint16_t minPlayBufDelay_ = 20;
  uint16_t maxMinBuffer_ = kMinPlayBufDelayCapMs;
  std::atomic<uint16_t> dTcheckPlayBufDelay_{10};  // read by the wave thread before it locks
  int32_t erZeroCounter_ = 0;
  int32_t startupFlag_ = 0;
  int32_t checkCounter_ = 0;

  uint32_t writtenSamples_ = 0;
  uint32_t writtenSamplesOld_ = 0;
  uint32_t playedSamplesOld_ = 0;
  uint32_t readSamples_ = 0;
  uint32_t readSamplesOld_ = 0;
  uint32_t recSamplesOld_ = 0;
  int32_t wrapCounter_ = 0;
  uint32_t plSampOld_ = 0;
  uint32_t rcSampOld_ = 0;

  int32_t dcY_ = 0;            // the playout clock check's mean
  int32_t dcPrevOffset_ = 0;
  int32_t dcPenaltyCounter_ = 20;
  uint32_t dcPrevTime_ = 0;
  uint32_t dcPrevPlayed_ = 0;

  std::atomic<uint32_t> sndCardPlayDelay_{0};
  std::atomic<uint32_t> sndCardRecDelay_{0};

  uint32_t recordedBytes_ = 0;
  uint32_t prevRecByteCheckTime_ = 0;

  int64_t playAcc_ = 0;
  float avgCPULoad_ = 0.0f;

  uint16_t minorCount_ = 0;
  int32_t noMsecLeftWarnings_ = 0;
  int32_t writeErrors_ = 0;
  int32_t timerFaults_ = 0;
  int32_t timerRestartAttempts_ = 0;
  int32_t useHeader_ = 0;

  std::atomic<uint16_t> playWarning_{0};
  std::atomic<uint16_t> playError_{0};
  std::atomic<uint16_t> recWarning_{0};
  std::atomic<uint16_t> recError_{0};

  uint32_t newMicLevel_ = 0;
  uint32_t maxMicVolume_ = 0;
  uint32_t minMicVolume_ = 0;
};

}  // namespace engine
