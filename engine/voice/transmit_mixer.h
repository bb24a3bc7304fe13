// The engine-wide stage between the capture device and the channels. Every 10 ms of captured
// audio passes it once: it is resampled to the highest send-codec rate (8..32 kHz), run
// through the capture-side audio processing, muted when asked, measured, offered to the
// all-channel hooks, then copied into every sending channel, each of which encodes and sends.
// Once a second the monitor reports pending typing and saturation warnings to the observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "engine/voice/module_runner.h"
#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/coding/audio_frame.h"
#include "engine/device/file_player.h"
#include "engine/dsp_audio/push_resampler.h"
#include "engine/system/module.h"
#include "engine/voice/dtmf_inband.h"
#include "engine/voice/voice_interfaces.h"

namespace engine::voe {

class ChannelManager;
class Statistics;

// Calls its owner about once a second from the module runner.
class MonitorModule : public Module {
 public:
  using Clock = int64_t (*)(void* context);
  MonitorModule(Clock clock, void* context, void (*on_periodic)(void*), void* owner);
  int32_t ChangeUniqueId(int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

 private:
  Clock clock_;
  void* clock_context_;
  void (*on_periodic_)(void*);
  void* owner_;
  int64_t last_process_ms_;
};

class TransmitMixer : public FileCallback {
 public:
  TransmitMixer(int32_t instance_id, MonitorModule::Clock clock, void* clock_context);
  ~TransmitMixer() override;
  void SetEngineInformation(ModuleRunner& runner, Statistics& statistics, ChannelManager& channels);
  // Leaves the module runner; the engine calls it before the runner goes.
  void ReleaseEngineInformation();
  void SetAudioProcessingModule(AudioProcessingAdapter* apm);
  int32_t RegisterVoiceEngineObserver(VoiceEngineObserver& observer);
  int32_t DeRegisterVoiceEngineObserver();

  // The 10 ms path, called in this order on the capture thread.
  int32_t PrepareDemux(const void* samples, uint32_t samples_per_channel, uint8_t channels,
                       uint32_t sample_rate_hz, uint16_t total_delay_ms, int32_t clock_drift,
                       uint16_t current_mic_level);
  // How old the block is, as its device tells (ms; -1 when it cannot): a channel leaves out
  // blocks too old to be sent.
  void SetCaptureAge(int age_ms) { capture_age_ms_ = age_ms; }
  int32_t DemuxAndMix();
  int32_t EncodeAndSend();
  uint32_t ProcessedMicLevel() const { return processed_mic_level_; }
  int MixingFrequency() const { return mixing_frequency_; }

  int32_t SetMute(bool enable);
  bool IsMuted() const { return mute_; }
  void UpdateMuteMicrophoneTime(int32_t length_ms);
  int32_t StopSend();
  int8_t SpeechLevel() const { return level_.Level(); }
  int16_t SpeechLevelFullRange() const { return level_.LevelFullRange(); }
  bool IsRecordingMicrophone() const { return recording_microphone_; }
  // The processed microphone audio, written to a file (codec null: raw 16 kHz PCM).
  int32_t StartRecordingMicrophone(const char* file_name, OutStream* stream, const CodecInst* codec);
  int32_t StopRecordingMicrophone();
  int32_t ScaleFileAsMicrophonePlayout(float scale);
  int32_t RegisterExternalMediaProcessing(VoEMediaProcess& process, ProcessingTypes type);
  int32_t DeRegisterExternalMediaProcessing(ProcessingTypes type);
  int32_t TimeSinceLastTyping(int& seconds) const;
  int32_t SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold,
                                       int penalty_decay, int type_event_delay);
  int32_t EnableStereoChannelSwapping(bool enable);
  bool IsStereoChannelSwappingEnabled() const { return swap_stereo_; }
  void OnPeriodicProcess();

  // A file in place of (or mixed into) the microphone for every sending channel.
  // Start and stop points in ms (0: from the start, to the end); the codec is for
  // pre-encoded files only.
  int32_t StartPlayingFileAsMicrophone(const char* file_name, bool loop, FileFormat format, uint32_t start_ms,
                                       float volume_scaling, uint32_t stop_ms, const CodecInst* codec);
  int32_t StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, uint32_t start_ms, float volume_scaling,
                                       uint32_t stop_ms, const CodecInst* codec);
  int32_t StopPlayingFileAsMicrophone();
  bool IsPlayingFileAsMicrophone() const { return file_playing_; }
  void SetMixWithMicrophone(bool mix) { mix_file_with_microphone_ = mix; }
  void PlayNotification(int32_t, uint32_t) override {}
  void RecordNotification(int32_t, uint32_t) override {}
  void PlayFileEnded(int32_t id) override;
  void RecordFileEnded(int32_t id) override;

 private:
  bool EchoCancelling();
  void APMProcessStream(uint16_t total_delay_ms, int32_t clock_drift, uint16_t current_mic_level);
  void TypingDetection();
  int32_t MixOrReplaceAudioWithFile();
  const AudioFrame& FrameForCodecRate(int rate);
  int32_t StartFilePlayer(const char* file_name, InStream* stream, bool loop, FileFormat format, uint32_t start_ms,
                          float volume_scaling, uint32_t stop_ms, const CodecInst* codec);

  int32_t instance_id_;
  Statistics* statistics_ = nullptr;
  ChannelManager* channels_ = nullptr;
  ModuleRunner* runner_ = nullptr;
  MonitorModule monitor_;
  std::mutex apm_lock_;
  AudioProcessingAdapter* apm_ = nullptr;
  std::recursive_mutex callback_lock_;
  VoiceEngineObserver* observer_ = nullptr;
  // Set and cleared under the callback lock; the 10 ms path takes the lock only when one is set.
  std::atomic<VoEMediaProcess*> post_hook_{nullptr};  // type 3
  std::atomic<VoEMediaProcess*> pre_hook_{nullptr};   // type 4
  AudioFrame frame_;
  std::recursive_mutex file_lock_;  // re-entered when the player reports its end while being read
  FilePlayer* file_player_ = nullptr;
  FileRecorder* microphone_recorder_ = nullptr;
  std::atomic<bool> recording_microphone_{false};
  std::atomic<bool> file_playing_{false}, mix_file_with_microphone_{false};
  PushResampler resampler_;
  // The processed frame brought down to a narrower codec rate (8 or 16 kHz), made once per
  // 10 ms for every channel sending at that rate instead of once in each channel's coder.
  struct NarrowFrame {
    bool ready = false;  // made from this 10 ms block
    PushResampler resampler;
    AudioFrame frame;
  };
  NarrowFrame narrow_[2];
  AudioLevel level_;
  int32_t time_active_ = 0, time_since_last_typing_ = 0, penalty_counter_ = 0;
  std::atomic<int32_t> typing_warning_pending_{0}, saturation_warning_pending_{0};
  int32_t time_window_ = 10, cost_per_typing_ = 100, reporting_threshold_ = 300, penalty_decay_ = 1,
          type_event_delay_ = 2;
  uint32_t processed_mic_level_ = 0;
  int capture_age_ms_ = -1;
  std::atomic<bool> mute_{false};
  std::atomic<int32_t> remaining_mute_ms_{0};
  int mixing_frequency_ = 0;
  bool stereo_codec_ = false;
  std::atomic<bool> swap_stereo_{false};
};

}  // namespace engine::voe
