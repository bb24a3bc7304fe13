// Output mixer; see output_mixer.h.
#include "engine/voice/output_mixer.h"

#include <cstring>

#include "engine/voice/channel.h"
#include "engine/voice/file_recording.h"
#include "engine/voice/frame_operations.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"

namespace engine::voe {

// Holds one mixed frame that each 10 ms pass fills, alters and delivers. MixActiveChannels runs
// the conference mixer, which hands its sum back through NewMixedAudio;
// DoOperationsOnCombinedSignal then changes that frame in place, and GetMixedAudio records it and
// converts a copy for the device. The calls belong in that order, since each works on what the
// previous one left in the frame. API threads reach the tones, pan, hook and recorder through
// atomics and separate locks, so a slow file write does not hold up a change of hook.
OutputMixer::OutputMixer(int32_t instance_id)
    : instance_id_(instance_id), mixer_(AudioConferenceMixer::Create(instance_id)), dtmf_(instance_id) {
  dtmf_.Init();
  // A valid 10 ms frame (80 * 100 = 8000), so GetMixedAudio passes the length check in
  // RemixAndResample even before the first mix.
  mixed_.sample_rate_hz = 8000;
  mixed_.samples_per_channel = 80;
  mixed_.num_channels = 1;
  if (!mixer_ || mixer_->RegisterMixedStreamCallback(*this) != 0 || mixer_->RegisterMixerStatusCallback(*this, 100) != 0)
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1),
               "OutputMixer::OutputMixer() failed to register mixercallbacks");
}

OutputMixer::~OutputMixer() {
  {
    // The recorder goes first, as it calls back into this object; the mixer's callbacks are
    // withdrawn next, while the members they use still exist.
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    recording_ = false;
    DestroyFileRecorder(recorder_);
  }
  if (mixer_) {
    mixer_->UnRegisterMixerStatusCallback();
    mixer_->UnRegisterMixedStreamCallback();
  }
}

void OutputMixer::SetAudioProcessingModule(AudioProcessingAdapter* apm) {
  // The adapter is not owned. Taking the lock waits for a running analysis, so once this returns
  // the previous adapter is no longer used here; null turns the analysis off.
  std::lock_guard<std::mutex> l(apm_lock_);
  apm_ = apm;
}

int32_t OutputMixer::SetMixabilityStatus(Channel& channel, bool mixable) {
  // Without a conference mixer nothing can be played.
  return mixer_ ? mixer_->SetMixabilityStatus(channel, mixable) : -1;
}

int32_t OutputMixer::SetAnonymousMixabilityStatus(Channel& channel, bool anonymous) {
  return mixer_ ? mixer_->SetAnonymousMixabilityStatus(channel, anonymous) : -1;
}

void OutputMixer::MixActiveChannels() {
  // A pass that ends without mixing leaves the previous frame in place.
  if (mixer_) mixer_->Process();
}

void OutputMixer::NewMixedAudio(int32_t id, const AudioFrame& general, const AudioFrame**, uint32_t) {
  CopyFrom(mixed_, general);
  // Set after the copy, so the id the mixer passed wins over the one in the frame.
  mixed_.id = id;
}

// The order decides who sees what: the far-end analysis gets the tone and the pan but not the
// hook's changes, while the level meter measures the signal after the hook.
int32_t OutputMixer::DoOperationsOnCombinedSignal() {
  if (mixed_.sample_rate_hz != mixing_frequency_) mixing_frequency_ = mixed_.sample_rate_hz;
  if (dtmf_.IsAddingTone()) InsertInbandDtmfTone();
  if (pan_left_ != 1.0f || pan_right_ != 1.0f) {
    // Pan needs two channels, so a mono frame is widened first and stays stereo for the rest of
    // the pass.
    if (mixed_.num_channels == 1) AudioFrameOperations::MonoToStereo(mixed_);
    AudioFrameOperations::Scale(pan_left_, pan_right_, mixed_);
  }
  APMAnalyzeReverseStream();
  // The first read spares the lock when no hook is set. The pointer is read again under the lock
  // because it may have been removed in between.
  if (playback_hook_.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (VoEMediaProcess* hook = playback_hook_.load())
      hook->Process(-1, kPlaybackAllChannelsMixed, mixed_.data, mixed_.samples_per_channel, mixed_.sample_rate_hz,
                    mixed_.num_channels == 2);
  }
  level_.ComputeLevel(mixed_);
  return 0;
}

void OutputMixer::InsertInbandDtmfTone() {
  uint16_t rate = 0;
  dtmf_.GetSampleRate(rate);
  // The tone's samples replace the frame's one for one, so both need the same rate. If the
  // generator refuses the rate, the frame is left without the tone.
  if (rate != mixed_.sample_rate_hz) {
    if (dtmf_.SetSampleRate(static_cast<uint16_t>(mixed_.sample_rate_hz)) != 0) return;
    dtmf_.ResetTone();
  }
  int16_t tone[320];
  uint16_t n = 0;
  if (dtmf_.Get10msTone(tone, n) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
               "OutputMixer::InsertInbandDtmfTone() inserting Dtmftone failed");
    return;
  }
  // While a feedback tone sounds the listener hears only the tone (left channel when stereo).
  for (int i = 0; i < mixed_.samples_per_channel && i < n; ++i) {
    if (mixed_.num_channels == 1) {
      mixed_.data[i] = tone[i];
    } else {
      mixed_.data[2 * i] = tone[i];
      mixed_.data[2 * i + 1] = 0;
    }
  }
}

void OutputMixer::APMAnalyzeReverseStream() {
  std::lock_guard<std::mutex> l(apm_lock_);
  if (!apm_) return;
  analysis_.num_channels = 1;
  analysis_.sample_rate_hz = apm_->sample_rate_hz();
  // On failure the analysis frame holds a copy at the mixed rate and channel count, not the
  // adapter's, so it must not be passed on.
  if (RemixAndResample(mixed_, analysis_resampler_, analysis_) != 0) return;
  if (apm_->AnalyzeReverseStream(analysis_.data, analysis_.samples_per_channel, analysis_.sample_rate_hz, 1) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
               "AudioProcessingModule::AnalyzeReverseStream() => error");
}

int32_t OutputMixer::GetMixedAudio(int sample_rate_hz, int channels, AudioFrame& frame) {
  // The file gets the mixed frame before device conversion, so its content does not depend on the
  // device's rate or channels. The flag avoids the lock when nothing is recorded; the recorder is
  // checked again under it.
  if (recording_) {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    if (recorder_) recorder_->RecordAudioToFile(mixed_);
  }
  frame.num_channels = static_cast<uint8_t>(channels);
  frame.sample_rate_hz = sample_rate_hz;
  return RemixAndResample(mixed_, device_resampler_, frame);
}

int32_t OutputMixer::PlayDtmfTone(uint8_t event_code, int length_ms, int attenuation_db) {
  if (dtmf_.AddTone(event_code, length_ms, attenuation_db) != 0) {
    if (statistics_) statistics_->SetLastError(VE_STILL_PLAYING_PREV_DTMF, kTraceError, "OutputMixer::PlayDtmfTone()");
    return -1;
  }
  return 0;
}

int32_t OutputMixer::StartPlayingDtmfTone(uint8_t event_code, int attenuation_db) {
  if (dtmf_.StartTone(event_code, attenuation_db) != 0) {
    if (statistics_)
      statistics_->SetLastError(VE_STILL_PLAYING_PREV_DTMF, kTraceError, "OutputMixer::StartPlayingDtmfTone())");
    return -1;
  }
  return 0;
}

int32_t OutputMixer::StopPlayingDtmfTone() { return dtmf_.StopTone(); }

int32_t OutputMixer::SetOutputVolumePan(float left, float right) {
  pan_left_ = left;
  pan_right_ = right;
  return 0;
}

int32_t OutputMixer::GetOutputVolumePan(float& left, float& right) const {
  left = pan_left_;
  right = pan_right_;
  return 0;
}

int32_t OutputMixer::GetSpeechOutputLevel(uint32_t& level) const {
  level = static_cast<uint32_t>(level_.Level());
  return 0;
}

int32_t OutputMixer::GetSpeechOutputLevelFullRange(uint32_t& level) const {
  level = static_cast<uint32_t>(level_.LevelFullRange());
  return 0;
}

int32_t OutputMixer::RegisterExternalMediaProcessing(VoEMediaProcess& process) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  playback_hook_ = &process;
  return 0;
}

int32_t OutputMixer::DeRegisterExternalMediaProcessing() {
  // Waits for a Process call running on the playout thread, so the hook's owner may destroy it
  // after this returns.
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  playback_hook_ = nullptr;
  return 0;
}

int32_t OutputMixer::StartRecordingPlayout(const char* file_name, OutStream* stream, const CodecInst* codec) {
  // A second start succeeds without effect: its file, stream and codec are ignored and the running
  // recording continues.
  if (recording_) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "StartRecordingPlayout() is already recording");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  if (StartFileRecorder(recorder_, static_cast<uint32_t>(instance_id_), file_name, stream, codec, 1, this, *statistics_,
                        "StartRecordingPlayout") != 0)
    return -1;
  // Set only once the recorder runs, so the playout thread does not try to write through it
  // earlier.
  recording_ = true;
  return 0;
}

int32_t OutputMixer::StopRecordingPlayout() {
  // A recorder that ended by itself has cleared the flag but still exists, so a stop is accepted
  // then and frees it.
  if (!recording_ && !recorder_) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "StopRecordingPlayout() file isnot recording");
    return -1;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  recording_ = false;
  if (DestroyFileRecorder(recorder_) != 0) {
    statistics_->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError, "StopRecording(), could not stop recording");
    return -1;
  }
  return 0;
}

void OutputMixer::RecordFileEnded(int32_t) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // Only the flag is cleared: this can be called from inside the recorder's own write, where
  // destroying it would free an object still in use. The next start or stop frees it.
  recording_ = false;
}

}  // namespace engine::voe
