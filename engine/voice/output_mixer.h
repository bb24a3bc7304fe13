// The engine-wide stage between the channels and the playout device. Every 10 ms its
// conference mixer pulls a frame from each playing channel and sums the ones to be heard;
// then feedback DTMF tones, pan and the far-end analysis for the echo canceller go onto the
// combined signal, which is converted to the device's rate and channel count. Runs on the
// playout thread; nothing is allocated per 10 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/coding/audio_frame.h"
#include "engine/device/audio_conference_mixer.h"
#include "engine/device/file_player.h"
#include "engine/dsp_audio/push_resampler.h"
#include "engine/voice/channel_manager.h"
#include "engine/voice/dtmf_inband.h"
#include "engine/voice/voice_interfaces.h"

namespace engine::voe {

class Channel;
class Statistics;

class OutputMixer : public AudioMixerOutputReceiver, public AudioMixerStatusReceiver, public FileCallback {
 public:
  explicit OutputMixer(int32_t instance_id);
  ~OutputMixer() override;
  void SetEngineInformation(Statistics& statistics) { statistics_ = &statistics; }
  void SetAudioProcessingModule(AudioProcessingAdapter* apm);

  // A channel is mixed between StartPlayout and StopPlayout. Removal waits for a running pass.
  int32_t SetMixabilityStatus(Channel& channel, bool mixable);
  // An anonymous participant is mixed in every pass, besides the loudest calls.
  int32_t SetAnonymousMixabilityStatus(Channel& channel, bool anonymous);

  void MixActiveChannels();
  int32_t DoOperationsOnCombinedSignal();
  int32_t GetMixedAudio(int sample_rate_hz, int channels, AudioFrame& frame);

  int32_t PlayDtmfTone(uint8_t event_code, int length_ms, int attenuation_db);
  int32_t StartPlayingDtmfTone(uint8_t event_code, int attenuation_db);
  int32_t StopPlayingDtmfTone();

  int32_t SetOutputVolumePan(float left, float right);
  int32_t GetOutputVolumePan(float& left, float& right) const;
  int32_t GetSpeechOutputLevel(uint32_t& level) const;
  int32_t GetSpeechOutputLevelFullRange(uint32_t& level) const;
  int32_t RegisterExternalMediaProcessing(VoEMediaProcess& process);
  int32_t DeRegisterExternalMediaProcessing();
  int MixingFrequency() const { return mixing_frequency_; }
  // Everything played out, written to a file (codec null: raw 16 kHz PCM).
  int32_t StartRecordingPlayout(const char* file_name, OutStream* stream, const CodecInst* codec);
  int32_t StopRecordingPlayout();
  bool IsRecordingPlayout() const { return recording_; }
  void PlayNotification(int32_t, uint32_t) override {}
  void RecordNotification(int32_t, uint32_t) override {}
  void PlayFileEnded(int32_t) override {}
  void RecordFileEnded(int32_t id) override;

  // Playout thread: the times packets went into the mixed channels' jitter buffers since the
  // last pass, for the speaker's phase against them (at most kMostPacketsCame a pass).
  static constexpr int kMostPacketsCame = 16;
  void PacketCame(uint64_t at_us) {
    if (packets_came_ < kMostPacketsCame) packet_came_us_[packets_came_++] = at_us;
  }
  const uint64_t* PacketsCameUs() const { return packet_came_us_; }
  int PacketsCame() const { return packets_came_; }
  void ForgetPacketsCame() { packets_came_ = 0; }

  // Conference mixer callbacks (playout thread).
  void NewMixedAudio(int32_t id, const AudioFrame& general, const AudioFrame** unique, uint32_t size) override;
  void MixedParticipants(int32_t, const ParticipantStatistics*, uint32_t) override {}
  void VADPositiveParticipants(int32_t, const ParticipantStatistics*, uint32_t) override {}
  void MixedAudioLevel(int32_t, uint32_t) override {}

 private:
  void InsertInbandDtmfTone();
  void APMAnalyzeReverseStream();

  int32_t instance_id_;
  Statistics* statistics_ = nullptr;
  std::mutex apm_lock_;
  AudioProcessingAdapter* apm_ = nullptr;
  std::unique_ptr<AudioConferenceMixer> mixer_;
  AudioFrame mixed_;
  AudioFrame analysis_;
  PushResampler device_resampler_;
  PushResampler analysis_resampler_;
  AudioLevel level_;
  DtmfInband dtmf_;
  std::recursive_mutex callback_lock_;
  std::atomic<VoEMediaProcess*> playback_hook_{nullptr};  // set under the callback lock
  std::atomic<float> pan_left_{1.0f}, pan_right_{1.0f};  // set by API threads
  int mixing_frequency_ = 8000;
  std::recursive_mutex file_lock_;  // re-entered when the recorder reports its end while writing
  FileRecorder* recorder_ = nullptr;
  std::atomic<bool> recording_{false};
  uint64_t packet_came_us_[kMostPacketsCame] = {};
  int packets_came_ = 0;
};

}  // namespace engine::voe
