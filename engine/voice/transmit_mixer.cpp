// Transmit mixer; see transmit_mixer.h.
#include "engine/voice/transmit_mixer.h"

#include <cstring>

#include "engine/system/cpu.h"
#include "engine/voice/channel.h"
#include "engine/voice/channel_manager.h"
#include "engine/voice/file_recording.h"
#include "engine/voice/frame_operations.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"

namespace engine::voe {

// Turns each 10 ms captured block into one shared frame_ and hands it to the sending channels.
// PrepareDemux fills and processes frame_, DemuxAndMix gives it to the channels, at a reduced rate
// where a codec runs slower, and EncodeAndSend makes them send, so the three run in that order.
// SetEngineInformation has to come first, since statistics_ and channels_ are used without a null
// test. Separate locks guard the audio processing pointer, the observer and hooks, and the file
// player and recorder. A MonitorModule, run by the module runner, later delivers the warnings that
// the capture path has only flagged.
MonitorModule::MonitorModule(Clock clock, void* context, void (*on_periodic)(void*), void* owner)
    : clock_(clock), clock_context_(context), on_periodic_(on_periodic), owner_(owner),
      last_process_ms_(clock(context)) {}

// Goes negative once the second has passed: with the last run at 5000, a clock of 5300 gives 700
// and one of 6200 gives -200.
int32_t MonitorModule::TimeUntilNextProcess() {
  return static_cast<int32_t>(last_process_ms_ + 1000 - clock_(clock_context_));
}

int32_t MonitorModule::Process() {
  // Stamped before the callback, so the callback's own duration counts towards the next second
  // instead of being added to it.
  last_process_ms_ = clock_(clock_context_);
  if (on_periodic_) on_periodic_(owner_);
  return 0;
}

// The monitor reads the clock in its own constructor, so clock and context must already work here.
// The lambda captures nothing and so converts to a plain function pointer; the mixer reaches it as
// the owner argument.
TransmitMixer::TransmitMixer(int32_t instance_id, MonitorModule::Clock clock, void* clock_context)
    : instance_id_(instance_id),
      monitor_(clock, clock_context, [](void* self) { static_cast<TransmitMixer*>(self)->OnPeriodicProcess(); }, this) {}

TransmitMixer::~TransmitMixer() {
  // The runner must forget monitor_ before anything else goes, or it could call OnPeriodicProcess
  // on a mixer being destroyed.
  ReleaseEngineInformation();
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  if (file_player_) {
    file_player_->SetFileCallback(nullptr);
    file_player_->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(file_player_);
  }
  DestroyFileRecorder(microphone_recorder_);
}

int32_t TransmitMixer::StartPlayingFileAsMicrophone(const char* file_name, bool loop, FileFormat format,
                                                    uint32_t start_ms, float volume_scaling, uint32_t stop_ms,
                                                    const CodecInst* codec) {
  return StartFilePlayer(file_name, nullptr, loop, format, start_ms, volume_scaling, stop_ms, codec);
}

int32_t TransmitMixer::StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, uint32_t start_ms,
                                                    float volume_scaling, uint32_t stop_ms, const CodecInst* codec) {
  if (!stream) {
    statistics_->SetLastError(VE_BAD_FILE, kTraceError, "StartPlayingFileAsMicrophone() NULL as input stream");
    return -1;
  }
  return StartFilePlayer(nullptr, stream, false, format, start_ms, volume_scaling, stop_ms, codec);
}

int32_t TransmitMixer::StartFilePlayer(const char* file_name, InStream* stream, bool loop, FileFormat format,
                                       uint32_t start_ms, float volume_scaling, uint32_t stop_ms,
                                       const CodecInst* codec) {
  // A file already playing is left alone: the call stores a warning but returns 0.
  if (file_playing_) {
    statistics_->SetLastError(VE_ALREADY_PLAYING, kTraceWarning, "StartPlayingFileAsMicrophone() is already playing");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // PlayFileEnded only clears the flag, so a player whose file ran out is still here and has to be
  // destroyed before its replacement is made.
  if (file_player_) {
    file_player_->SetFileCallback(nullptr);
    file_player_->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(file_player_);
  }
  file_player_ = FilePlayer::CreateFilePlayer(static_cast<uint32_t>(instance_id_ + 1024), format);
  if (!file_player_) {
    statistics_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingFileAsMicrophone() filePlayer format isnot correct");
    return -1;
  }
  // A stream takes precedence over a file name; with neither, the start counts as failed and the
  // new player is destroyed below.
  const int32_t started = stream ? file_player_->StartPlayingFile(*stream, start_ms, volume_scaling, 0, stop_ms, codec)
                          : file_name ? file_player_->StartPlayingFile(file_name, loop, start_ms, volume_scaling, 0,
                                                                       stop_ms, codec)
                                      : -1;
  if (started != 0) {
    file_player_->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(file_player_);
    file_player_ = nullptr;
    statistics_->SetLastError(VE_BAD_FILE, kTraceError, "StartPlayingFile() failed to start file playout");
    return -1;
  }
  // Callback and flag are set only after a successful start, so the capture path, which tests
  // file_playing_ first, keeps to the microphone until the player runs.
  file_player_->SetFileCallback(this);
  file_playing_ = true;
  return 0;
}

int32_t TransmitMixer::StopPlayingFileAsMicrophone() {
  if (!file_playing_) {
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "StopPlayingFileAsMicrophone() isnot playing");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // When the player will not stop, it and the flag stay as they are, so the call can be repeated.
  if (file_player_->StopPlayingFile() != 0) {
    statistics_->SetLastError(VE_CANNOT_STOP_PLAYOUT, kTraceError, "StopPlayingFile() couldnot stop playing file");
    return -1;
  }
  file_player_->SetFileCallback(nullptr);
  FilePlayer::DestroyFilePlayer(file_player_);
  file_player_ = nullptr;
  file_playing_ = false;
  return 0;
}

// Can arrive while MixOrReplaceAudioWithFile is still inside the player, so it only clears the
// flag: destroying the player here would remove an object whose method is running.
void TransmitMixer::PlayFileEnded(int32_t) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  file_playing_ = false;
}

int32_t TransmitMixer::ScaleFileAsMicrophonePlayout(float scale) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // Both tests are needed: after the file's end the player still exists but the flag is down.
  if (!file_playing_ || !file_player_) {
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceError, "ScaleFileAsMicrophonePlayout() isnot playing");
    return -1;
  }
  if (file_player_->SetAudioScaling(scale) != 0) {
    statistics_->SetLastError(VE_BAD_ARGUMENT, kTraceError, "SetAudioScaling() failed to scale playout");
    return -1;
  }
  return 0;
}

int32_t TransmitMixer::StartRecordingMicrophone(const char* file_name, OutStream* stream, const CodecInst* codec) {
  if (recording_microphone_) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "StartRecordingMicrophone() is already recording");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // The recorder's id, instance_id_ + 1025, is the one RecordFileEnded compares against. The
  // helper is given the statistics and the call's name, so no further error is stored here.
  if (StartFileRecorder(microphone_recorder_, static_cast<uint32_t>(instance_id_ + 1025), file_name, stream, codec, 0, this,
                        *statistics_, "StartRecordingMicrophone") != 0)
    return -1;
  recording_microphone_ = true;
  return 0;
}

int32_t TransmitMixer::StopRecordingMicrophone() {
  // After RecordFileEnded the flag is down but the recorder remains, so there is nothing to do
  // only when both are gone.
  if (!recording_microphone_ && !microphone_recorder_) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "StopRecordingMicrophone() isnot recording");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // The flag goes down first, so the capture path stops offering frames to a recorder about to be
  // destroyed.
  recording_microphone_ = false;
  if (DestroyFileRecorder(microphone_recorder_) != 0) {
    statistics_->SetLastError(VE_STOP_RECORDING_FAILED, kTraceError, "StopRecording(), could not stop recording");
    return -1;
  }
  return 0;
}

void TransmitMixer::RecordFileEnded(int32_t id) {
  if (id != instance_id_ + 1025) return;
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  recording_microphone_ = false;
}

// On -1 frame_ is still as the microphone left it. PrepareDemux ignores the result, so a missing
// or unreadable file block lets the microphone through.
int32_t TransmitMixer::MixOrReplaceAudioWithFile() {
  int16_t file_buffer[1920];
  int file_samples = 0;
  {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    if (!file_player_ || file_player_->Get10msAudioFromFile(file_buffer, file_samples, mixing_frequency_) != 0)
      return -1;
  }
  if (file_samples == 0 || file_samples > 640) return -1;
  if (mix_file_with_microphone_) {
    // Mixing adds sample to sample, so both blocks must have the same length: 160 samples per
    // channel at 16 kHz, for example.
    if (file_samples != frame_.samples_per_channel) return -1;
    MixWithSaturation(frame_.data, frame_.num_channels, file_buffer, 1, file_samples);
  } else {
    UpdateFrame(frame_, -1, 0xFFFFFFFF, file_buffer, static_cast<uint32_t>(file_samples), mixing_frequency_,
                AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1, 0xFFFFFFFF);
  }
  return 0;
}

// Clearing runner_ makes a second call do nothing, which is needed because the engine's destructor
// calls this and the mixer's destructor calls it again.
void TransmitMixer::ReleaseEngineInformation() {
  if (runner_) runner_->DeRegisterModule(&monitor_);
  runner_ = nullptr;
}

void TransmitMixer::SetEngineInformation(ModuleRunner& runner, Statistics& statistics, ChannelManager& channels) {
  runner_ = &runner;
  statistics_ = &statistics;
  channels_ = &channels;
  // A refused registration is only traced: audio still flows, but the periodic warnings then have
  // no caller.
  if (runner.RegisterModule(&monitor_) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
               "TransmitMixer::SetEngineInformation() failed toregister the monitor module");
}

void TransmitMixer::SetAudioProcessingModule(AudioProcessingAdapter* apm) {
  // Waits for a block being processed, so once null is set here this mixer no longer uses the old
  // adapter and the engine can destroy it.
  std::lock_guard<std::mutex> l(apm_lock_);
  apm_ = apm;
}

int32_t TransmitMixer::RegisterVoiceEngineObserver(VoiceEngineObserver& observer) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (observer_) {
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceError, "RegisterVoiceEngineObserver() observer already enabled");
    return -1;
  }
  observer_ = &observer;
  return 0;
}

int32_t TransmitMixer::DeRegisterVoiceEngineObserver() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  observer_ = nullptr;
  return 0;
}

// The order of steps matters. Audio processing runs before muting, so it goes on seeing the real
// microphone; the file comes in after muting, so a muted microphone does not silence it; recording
// and the last hook come at the end and see the file as well.
int32_t TransmitMixer::PrepareDemux(const void* samples, uint32_t samples_per_channel, uint8_t channels,
                                    uint32_t sample_rate_hz, uint16_t total_delay_ms, int32_t clock_drift,
                                    uint16_t current_mic_level) {
  // The mixing frequency is the highest send-codec rate of the sending channels, 8..32 kHz.
  mixing_frequency_ = 8000;
  stereo_codec_ = false;
  {
    ScopedChannel all(*channels_);
    for (Channel* ch : all.Channels()) {
      if (!ch->Sending()) continue;
      CodecInst codec;
      if (ch->GetSendCodec(codec) != 0) continue;
      if (codec.channels == 2) stereo_codec_ = true;
      // Rates above 32 kHz count as 32 kHz: senders at 8000, 16000 and 48000 give 32000. With no
      // sender the rate stays at 8000 here.
      if (codec.plfreq > 32000) mixing_frequency_ = 32000;
      else if (codec.plfreq > mixing_frequency_) mixing_frequency_ = codec.plfreq;
    }
  }
  // The echo canceller holds the audio back 112 samples, 14 ms at 8 kHz and 7 ms at 16 kHz;
  // at 8 kHz a narrowband call is heard about 12 ms later, at 16 kHz its processing costs
  // about twice as much. Delay wins: with it on, the capture is processed at 16 kHz and each
  // narrowband channel takes it down to its codec's rate.
  if (mixing_frequency_ < 16000 && EchoCancelling()) mixing_frequency_ = 16000;
  // The block must be exactly 10 ms, such as 480 samples per channel at 48000 Hz. The size limit
  // keeps the copy below inside the frame, and one side of a stereo block inside folded, which is
  // half as long.
  if (!samples || (channels != 1 && channels != 2) || samples_per_channel * 100 != sample_rate_hz ||
      samples_per_channel * channels > AudioFrame::kMaxDataSizeSamples)
    return -1;
  // Make the captured frame: fold to mono unless a codec sends stereo, then resample. The
  // device's block goes straight into the frame (through the resampler when the rates differ);
  // only a fold needs a buffer of its own.
  AudioFrame& f = frame_;
  const int16_t* input = static_cast<const int16_t*>(samples);
  int input_channels = channels;
  int16_t folded[AudioFrame::kMaxDataSizeSamples / 2];
  if (channels == 2 && !stereo_codec_) {
    AudioFrameOperations::StereoToMono(input, static_cast<int>(samples_per_channel), folded);
    input = folded;
    input_channels = 1;
  }
  if (static_cast<int>(sample_rate_hz) != mixing_frequency_) {
    const int got = resampler_.Resample10Msec(input, static_cast<int>(sample_rate_hz), f.data, mixing_frequency_,
                                              input_channels);
    if (got < 0) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1),
                 "TransmitMixer::GenerateAudioFrame() resampling failed");
      return -1;
    }
    f.samples_per_channel = static_cast<uint16_t>(got);
  } else {
    std::memcpy(f.data, input, sizeof(int16_t) * samples_per_channel * input_channels);
    f.samples_per_channel = static_cast<uint16_t>(samples_per_channel);
  }
  f.num_channels = static_cast<uint8_t>(input_channels);
  f.id = instance_id_;
  f.timestamp = 0xFFFFFFFF;
  f.sample_rate_hz = mixing_frequency_;
  f.speech_type = AudioFrame::kNormalSpeech;
  f.vad_activity = AudioFrame::kVadUnknown;
  // The first load spares the lock when no hook is set. The second, under the lock, decides,
  // because the hook may have been removed in between.
  if (pre_hook_.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (VoEMediaProcess* hook = pre_hook_.load())
      hook->Process(-1, kRecordingPreprocessing, f.data, f.samples_per_channel, f.sample_rate_hz, f.num_channels == 2);
  }
  // Has to precede TypingDetection, which works from the vad_activity that this call may set.
  APMProcessStream(total_delay_ms, clock_drift, current_mic_level);
  if (swap_stereo_ && stereo_codec_ && f.num_channels == 2)
    for (int i = 0; i < f.samples_per_channel; ++i) std::swap(f.data[2 * i], f.data[2 * i + 1]);
  TypingDetection();
  // Each block takes off 10 ms, so a length of 25 mutes three blocks, leaving 15, 5 and, after the
  // clamp, 0.
  if (remaining_mute_ms_ > 0) {
    AudioFrameOperations::Mute(f);
    remaining_mute_ms_ -= 10;
    if (remaining_mute_ms_ < 0) remaining_mute_ms_ = 0;
  }
  if (mute_) AudioFrameOperations::Mute(f);
  // Measured after muting and before the file comes in, so a muted microphone reads as silence and
  // a played file does not show in the speech level.
  level_.ComputeLevel(f);
  if (file_playing_) MixOrReplaceAudioWithFile();
  if (recording_microphone_) {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    // Recording may have been stopped after the flag was read, so the recorder is tested again
    // under the lock.
    if (!microphone_recorder_ || microphone_recorder_->RecordAudioToFile(f) != 0)
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
                 "TransmitMixer::RecordAudioToFile() file recordingfailed");
  }
  if (post_hook_.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (VoEMediaProcess* hook = post_hook_.load())
      hook->Process(-1, kRecordingAllChannelsMixed, f.data, f.samples_per_channel, f.sample_rate_hz,
                    f.num_channels == 2);
  }
  return 0;
}

bool TransmitMixer::EchoCancelling() {
  // apm_lock_ is not recursive, so it must be free again before APMProcessStream takes it later in
  // the same block.
  std::lock_guard<std::mutex> l(apm_lock_);
  return apm_ && apm_->EchoCancellationEnabled();
}

void TransmitMixer::APMProcessStream(uint16_t total_delay_ms, int32_t clock_drift, uint16_t current_mic_level) {
  std::lock_guard<std::mutex> l(apm_lock_);
  // Without an adapter the frame goes on unprocessed, with its voice activity unknown and the
  // microphone level unchanged.
  if (!apm_) return;
  AudioFrame& f = frame_;
  // Delay, level and drift describe the block about to be processed, so they are set before
  // ProcessStream. A failure is traced and the block carries on.
  if (apm_->set_stream_delay_ms(total_delay_ms) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "AudioProcessing::set_stream_delay_ms(%u) => error",
               total_delay_ms);
  if (apm_->set_stream_analog_level(current_mic_level) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
               "AudioProcessing::set_stream_analog_level(%u) => error", current_mic_level);
  if (apm_->DriftCompensationEnabled()) apm_->set_stream_drift_samples(clock_drift);
  int vad = -1;
  if (apm_->ProcessStream(f.data, f.samples_per_channel, f.sample_rate_hz, f.num_channels, &vad) != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "AudioProcessing::ProcessStream() => error");
  if (vad == 0) f.vad_activity = AudioFrame::kVadActive;
  else if (vad == 1) f.vad_activity = AudioFrame::kVadPassive;
  // Read after ProcessStream, since gain control may have moved the level; the engine fetches it
  // through ProcessedMicLevel.
  processed_mic_level_ = static_cast<uint16_t>(apm_->stream_analog_level());
  // Only flagged here: OnPeriodicProcess calls the observer, so the capture path does not wait for
  // the observer's code.
  if (apm_->GainControlEnabled() && apm_->stream_is_saturated()) saturation_warning_pending_ = 1;
}

void TransmitMixer::TypingDetection() {
  // The counters below run in 10 ms blocks, and a block without a voice decision leaves them all
  // still.
  if (frame_.vad_activity == AudioFrame::kVadUnknown) return;
  const bool key_pressed = AnyKeyPressed() != 0;
  if (frame_.vad_activity == AudioFrame::kVadActive) ++time_active_;
  else time_active_ = 0;
  if (key_pressed) time_since_last_typing_ = 0;
  else ++time_since_last_typing_;
  // A key press counts only near the start of activity. With the defaults, four qualifying blocks
  // in a row from zero bring the penalty to 100, 199, 298 and 397, one being taken off after each,
  // so the fourth passes 300 and raises the warning.
  if (time_since_last_typing_ < type_event_delay_ && frame_.vad_activity == AudioFrame::kVadActive &&
      time_active_ < time_window_) {
    penalty_counter_ += cost_per_typing_;
    if (penalty_counter_ > reporting_threshold_) typing_warning_pending_ = 1;
  }
  if (penalty_counter_ > 0) penalty_counter_ -= penalty_decay_;
}

// A channel whose codec runs below the mixing rate takes the frame at its codec's rate, made
// here once for all channels at that rate; any other channel takes the frame as it is, and its
// coder converts it.
const AudioFrame& TransmitMixer::FrameForCodecRate(int rate) {
  // Only 8000 and 16000 have a slot in narrow_. The returned frame belongs to the mixer and holds
  // good for the current block only.
  if ((rate != 8000 && rate != 16000) || rate >= frame_.sample_rate_hz) return frame_;
  NarrowFrame& n = narrow_[rate == 8000 ? 0 : 1];
  if (n.ready) return n.frame;
  AudioFrame& f = n.frame;
  const int got = n.resampler.Resample10Msec(frame_.data, frame_.sample_rate_hz, f.data, rate, frame_.num_channels);
  // Ten milliseconds are 80 samples at 8000 and 160 at 16000. Anything else falls back to the
  // full-rate frame and leaves ready false, so the next channel at that rate tries again.
  if (got != rate / 100) return frame_;
  f.samples_per_channel = static_cast<uint16_t>(got);
  f.num_channels = frame_.num_channels;
  f.sample_rate_hz = rate;
  f.id = frame_.id;
  f.timestamp = frame_.timestamp;
  f.speech_type = frame_.speech_type;
  f.vad_activity = frame_.vad_activity;
  f.energy = frame_.energy;
  n.ready = true;
  return f;
}

int32_t TransmitMixer::DemuxAndMix() {
  // Without this reset, channels would be given the narrow frames of an earlier block.
  for (NarrowFrame& n : narrow_) n.ready = false;
  ScopedChannel all(*channels_);
  for (Channel* ch : all.Channels()) {
    // A held channel, sending or not, and a sender whose block is too old get no audio, but their
    // send timestamp still moves on to account for the time left out.
    if (ch->InputIsOnHold() || (ch->Sending() && ch->SkipsStaleCapture(capture_age_ms_))) {
      ch->AdvanceSendTimestamp();
    } else if (ch->Sending()) {
      CodecInst codec;
      const AudioFrame& f = ch->GetSendCodec(codec) == 0 ? FrameForCodecRate(codec.plfreq) : frame_;
      ch->Demultiplex(f);
      ch->PrepareEncodeAndSend(f.sample_rate_hz);
    }
  }
  return 0;
}

int32_t TransmitMixer::EncodeAndSend() {
  ScopedChannel all(*channels_);
  // These tests must match those in DemuxAndMix: a channel passed over there was given no new
  // audio to encode.
  for (Channel* ch : all.Channels())
    if (ch->Sending() && !ch->InputIsOnHold() && !ch->SkippingStaleCapture()) ch->EncodeAndSend();
  return 0;
}

int32_t TransmitMixer::SetMute(bool enable) {
  mute_ = enable;
  return 0;
}

// Replaces the time still left rather than adding to it.
void TransmitMixer::UpdateMuteMicrophoneTime(int32_t length_ms) { remaining_mute_ms_ = length_ms; }

int32_t TransmitMixer::StopSend() {
  level_.Clear();
  return 0;
}

int32_t TransmitMixer::RegisterExternalMediaProcessing(VoEMediaProcess& process, ProcessingTypes type) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (type == kRecordingAllChannelsMixed) post_hook_ = &process;
  else if (type == kRecordingPreprocessing) pre_hook_ = &process;
  else return -1;
  return 0;
}

int32_t TransmitMixer::DeRegisterExternalMediaProcessing(ProcessingTypes type) {
  // Waits for a hook in progress to return, so its owner can destroy the object afterwards. The
  // lock is recursive, so a hook may also remove itself.
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (type == kRecordingAllChannelsMixed) post_hook_ = nullptr;
  else if (type == kRecordingPreprocessing) pre_hook_ = nullptr;
  else return -1;
  return 0;
}

int32_t TransmitMixer::TimeSinceLastTyping(int& seconds) const {
  // The counter is in 10 ms blocks, rounded to the nearest second: 149 gives 1 and 150 gives 2.
  seconds = (time_since_last_typing_ + 50) / 100;
  return 0;
}

int32_t TransmitMixer::SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold,
                                                    int penalty_decay, int type_event_delay) {
  // Zero means keep the present value, so no parameter can be set to 0 through this call.
  if (time_window) time_window_ = time_window;
  if (cost_per_typing) cost_per_typing_ = cost_per_typing;
  if (reporting_threshold) reporting_threshold_ = reporting_threshold;
  if (penalty_decay) penalty_decay_ = penalty_decay;
  if (type_event_delay) type_event_delay_ = type_event_delay;
  return 0;
}

int32_t TransmitMixer::EnableStereoChannelSwapping(bool enable) {
  swap_stereo_ = enable;
  return 0;
}

void TransmitMixer::OnPeriodicProcess() {
  // Held during the callbacks, so deregistering waits for one in progress; being recursive, it
  // also lets the observer deregister from inside one. Pending flags are cleared even without an
  // observer, so a later one is not told of old warnings.
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (typing_warning_pending_) {
    if (observer_) observer_->CallbackOnError(-1, VE_TYPING_NOISE_WARNING);
    typing_warning_pending_ = 0;
  }
  if (saturation_warning_pending_) {
    if (observer_) observer_->CallbackOnError(-1, VE_SATURATION_WARNING);
    saturation_warning_pending_ = 0;
  }
}

}  // namespace engine::voe
