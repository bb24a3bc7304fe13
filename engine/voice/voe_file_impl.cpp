// File interface: files played to the local listener or in place of the microphone, per
// channel or (channel -1) for everything captured.
#include <cstdio>
#include <memory>

#include "engine/device/audio_frame_operations.h"
#include "engine/device/media_file.h"
#include "engine/voice/voe_errors.h"
#include "engine/voice/voe_locate.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

// Plays files or streams locally or as microphone input, records playout and microphone, and
// converts audio between PCM, WAV and compressed forms. Public calls are traced before any check,
// so refused calls show in the log too. For microphone files and playout recordings, channel -1
// goes to the shared mixers; other numbers are looked up as channels. The path and stream
// conversions meet in one routine that pulls 10 ms blocks from a player and pushes them into a
// recorder until the input runs out. Microphone recording also starts and stops the audio device,
// under the API lock.
static bool PlayableFormat(int format) { return format == 1 || format == 2 || (format >= 7 && format <= 9); }

// Start and stop points are milliseconds into the file; a negative one is refused rather than
// read as a point past any file's end.
static bool ValidPoints(int start_point_ms, int stop_point_ms) { return start_point_ms >= 0 && stop_point_ms >= 0; }

// A local play's format and points, from a file or from a stream; a bad one is the last error.
static bool LocalPlayArgumentsValid(Statistics& statistics, int format, int start_point_ms, int stop_point_ms) {
  // The format is tested first, so format 3 together with a start point of -5 is reported as an
  // invalid format.
  if (!PlayableFormat(format)) {
    statistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingFileLocally() invalid format");
    return false;
  }
  // Zero is accepted for either point. Negative values have to stop here because both callers cast
  // the points to uint32_t afterwards, where -1 would turn into 4294967295.
  if (!ValidPoints(start_point_ms, stop_point_ms)) {
    statistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingFileLocally() invalid start or stop point");
    return false;
  }
  return true;
}

int VoiceEngineImpl::StartPlayingFileLocally(int channel, const char* file_name_utf8, bool loop, int format,
                                             float volume_scaling, int start_point_ms, int stop_point_ms) {
  // A null file name is printed as an empty string, since a null pointer must not reach a %s. The
  // channel still receives the pointer as it was given.
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1),
             "StartPlayingFileLocally(channel=%d, fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPointMs=%d, stopPointMs=%d)",
             channel, file_name_utf8 ? file_name_utf8 : "", loop, format, volume_scaling, start_point_ms, stop_point_ms);
  // Brings `ch` into scope for the rest of the function, so it has to stay ahead of the call made
  // through it.
  VOE_LOCATE("StartPlayingFileLocally");
  if (!LocalPlayArgumentsValid(statistics_, format, start_point_ms, stop_point_ms)) return -1;
  // The channel takes the volume between the two points, unlike the parameter order of this
  // function. The casts keep the values as they are because negative points were refused above.
  return ch->StartPlayingFileLocally(file_name_utf8, loop, static_cast<FileFormat>(format),
                                     static_cast<uint32_t>(start_point_ms), volume_scaling,
                                     static_cast<uint32_t>(stop_point_ms), nullptr);
}

// The stream form has no loop option. It shares the argument check with the file form, so both
// report the same errors.
int VoiceEngineImpl::StartPlayingFileLocally(int channel, InStream* stream, int format, float volume_scaling,
                                             int start_point_ms, int stop_point_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1),
             "StartPlayingFileLocally(channel=%d, stream, format=%d, volumeScaling=%5.3f, startPointMs=%d, "
             "stopPointMs=%d)",
             channel, format, volume_scaling, start_point_ms, stop_point_ms);
  VOE_LOCATE("StartPlayingFileLocally");
  if (!LocalPlayArgumentsValid(statistics_, format, start_point_ms, stop_point_ms)) return -1;
  return ch->StartPlayingFileLocally(stream, static_cast<FileFormat>(format), static_cast<uint32_t>(start_point_ms),
                                     volume_scaling, static_cast<uint32_t>(stop_point_ms), nullptr);
}

int VoiceEngineImpl::StopPlayingFileLocally(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "StopPlayingFileLocally()");
  VOE_LOCATE("StopPlayingFileLocally");
  return ch->StopPlayingFileLocally();
}

int VoiceEngineImpl::IsPlayingFileLocally(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "IsPlayingFileLocally(channel=%d)", channel);
  VOE_LOCATE("IsPlayingFileLocally");
  // The boolean is turned into 1 or 0 to fit the int result, whose negative values mean failure
  // elsewhere in this interface.
  return ch->IsPlayingFileLocally() ? 1 : 0;
}

int VoiceEngineImpl::StartPlayingFileAsMicrophone(int channel, const char* file_name_utf8, bool loop,
                                                  bool mix_with_microphone, int format, float volume_scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1),
             "StartPlayingFileAsMicrophone(channel=%d, fileNameUTF8=%s, loop=%d, mixWithMicrophone=%d, format=%d, "
             "volumeScaling=%5.3f)",
             channel, file_name_utf8 ? file_name_utf8 : "", loop, mix_with_microphone, format, volume_scaling);
  // The false picks the file as the source; the stream argument stays null and is not looked at.
  return StartPlayingFileAsMicrophoneFrom(channel, false, file_name_utf8, nullptr, loop, mix_with_microphone, format,
                                          volume_scaling);
}

int VoiceEngineImpl::StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mix_with_microphone, int format,
                                                  float volume_scaling) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1),
             "StartPlayingFileAsMicrophone(channel=%d, stream, mixWithMicrophone=%d, format=%d, volumeScaling=%5.3f)",
             channel, mix_with_microphone, format, volume_scaling);
  // The true picks the stream as the source. Looping is fixed to false, and the stream branches
  // further down do not pass it on at all.
  return StartPlayingFileAsMicrophoneFrom(channel, true, nullptr, stream, false, mix_with_microphone, format,
                                          volume_scaling);
}

// The file form plays `file_name`, the stream form `stream` (the other is null); both from
// the start to the end.
int VoiceEngineImpl::StartPlayingFileAsMicrophoneFrom(int channel, bool from_stream, const char* file_name, InStream* stream, bool loop,
                                                      bool mix_with_microphone, int format, float volume_scaling) {
  if (!Ready()) return -1;
  // The format is checked before the channel is looked up, so format 5 on an unknown channel is
  // reported as a bad format.
  if (!PlayableFormat(format)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingFileAsMicrophone() invalid format");
    return -1;
  }
  const auto file_format = static_cast<FileFormat>(format);
  // The text is chosen once because the mixer branch and the channel branch both report a failed
  // start with it.
  const char* failure = from_stream ? "StartPlayingFileAsMicrophone() failed to start playing stream"
                                    : "StartPlayingFileAsMicrophone() failed to start playing file";
  // -1 is no channel number here: it selects the transmit mixer and returns before any lookup.
  if (channel == -1) {
    // The 0 before the volume is the start point and the 0 after it is the stop point, which here
    // means no early stop.
    const int32_t started =
        from_stream ? transmit_mixer_.StartPlayingFileAsMicrophone(stream, file_format, 0, volume_scaling, 0, nullptr)
                    : transmit_mixer_.StartPlayingFileAsMicrophone(file_name, loop, file_format, 0, volume_scaling, 0,
                                                                   nullptr);
    if (started != 0) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "%s", failure);
      return -1;
    }
    // The mixing choice is stored only after a successful start, so a failed call leaves the
    // earlier choice standing. The channel branch below keeps the same order.
    transmit_mixer_.SetMixWithMicrophone(mix_with_microphone);
    return 0;
  }
  // `ch` is obtained through `scoped`, so keep `scoped` alive for as long as `ch` is used.
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StartPlayingFileAsMicrophone");
  if (!ch) return -1;
  const int32_t started =
      from_stream ? ch->StartPlayingFileAsMicrophone(stream, file_format, 0, volume_scaling, 0, nullptr)
                  : ch->StartPlayingFileAsMicrophone(file_name, loop, file_format, 0, volume_scaling, 0, nullptr);
  if (started != 0) {
    // A failed start is only traced at this level; this function sets a last error for a bad
    // format but not here.
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "%s", failure);
    return -1;
  }
  ch->SetMixFileWithMicrophone(mix_with_microphone);
  return 0;
}

// Stops the file at the place where it was started. A file started on channel 3 has to be stopped
// with 3, because -1 reaches only the transmit mixer and does not walk through the channels.
int VoiceEngineImpl::StopPlayingFileAsMicrophone(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "StopPlayingFileAsMicrophone(channel=%d)", channel);
  if (!Ready()) return -1;
  if (channel == -1) return transmit_mixer_.StopPlayingFileAsMicrophone();
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StopPlayingFileAsMicrophone");
  return ch ? ch->StopPlayingFileAsMicrophone() : -1;
}

// Returns 1 while a file plays, 0 when none does, and -1 when the engine is not ready or the
// channel is not found. A caller must compare with 1, because -1 would also count as true.
int VoiceEngineImpl::IsPlayingFileAsMicrophone(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "IsPlayingFileAsMicrophone(channel=%d)", channel);
  if (!Ready()) return -1;
  if (channel == -1) return transmit_mixer_.IsPlayingFileAsMicrophone() ? 1 : 0;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "IsPlayingFileAsMicrophone");
  if (!ch) return -1;
  return ch->IsPlayingFileAsMicrophone() ? 1 : 0;
}

int VoiceEngineImpl::ScaleLocalFilePlayout(int channel, float scale) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ScaleLocalFilePlayout(channel=%d, scale=%5.3f)", channel, scale);
  // There is no branch for -1, unlike in the microphone scaling below: local playback belongs to a
  // channel, so the number always goes through the lookup.
  VOE_LOCATE("ScaleLocalFilePlayout");
  return ch->ScaleLocalFilePlayout(scale);
}

// The scale is handed on without a range check, and the result of the mixer or channel is returned
// unchanged.
int VoiceEngineImpl::ScaleFileAsMicrophonePlayout(int channel, float scale) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ScaleFileAsMicrophonePlayout(channel=%d, scale=%5.3f)", channel, scale);
  if (!Ready()) return -1;
  if (channel == -1) return transmit_mixer_.ScaleFileAsMicrophonePlayout(scale);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "ScaleFileAsMicrophonePlayout");
  return ch ? ch->ScaleFileAsMicrophonePlayout(scale) : -1;
}

// Records what is played out: the output mixer's sound for -1, otherwise that of one channel. Both
// targets take a file name and a stream side by side, and the one not in use is passed as null.
// The codec pointer is passed on as given, null included.
int VoiceEngineImpl::StartRecordingPlayout(int channel, const char* file_name_utf8, const CodecInst* codec,
                                           int max_size_bytes) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1),
             "StartRecordingPlayout(channel=%d, fileNameUTF8=%s, compression, maxSizeBytes=%d)", channel,
             file_name_utf8 ? file_name_utf8 : "", max_size_bytes);
  if (!Ready()) return -1;
  if (channel == -1) return output_mixer_.StartRecordingPlayout(file_name_utf8, nullptr, codec);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StartRecordingPlayout");
  return ch ? ch->StartRecordingPlayout(file_name_utf8, nullptr, codec) : -1;
}

int VoiceEngineImpl::StartRecordingPlayout(int channel, OutStream* stream, const CodecInst* codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "StartRecordingPlayout(channel=%d, stream, compression)",
             channel);
  if (!Ready()) return -1;
  // Without this test a null stream would reach the mixer or channel next to a null file name,
  // leaving the recording with no destination.
  if (!stream) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "invalid stream handles");
    return -1;
  }
  if (channel == -1) return output_mixer_.StartRecordingPlayout(nullptr, stream, codec);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StartRecordingPlayout");
  return ch ? ch->StartRecordingPlayout(nullptr, stream, codec) : -1;
}

// Follows the same routing as the start, so a recording begun with -1 is ended with -1 and one
// begun on a channel with that channel's number.
int VoiceEngineImpl::StopRecordingPlayout(int channel) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "StopRecordingPlayout(channel=%d)", channel);
  if (!Ready()) return -1;
  if (channel == -1) return output_mixer_.StopRecordingPlayout();
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StopRecordingPlayout");
  return ch ? ch->StopRecordingPlayout() : -1;
}

int VoiceEngineImpl::StartRecordingMicrophone(const char* file_name_utf8, const CodecInst* codec,
                                              int max_size_bytes) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1),
             "StartRecordingMicrophone(fileNameUTF8=%s, compression, maxSizeBytes=%d)",
             file_name_utf8 ? file_name_utf8 : "", max_size_bytes);
  return StartRecordingMicrophoneTo(file_name_utf8, nullptr, codec);
}

int VoiceEngineImpl::StartRecordingMicrophone(OutStream* stream, const CodecInst* codec) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "StartRecordingMicrophone(stream, compression)");
  // The stream is checked before readiness here, so a null stream is traced as invalid even when
  // the engine is not ready.
  if (!stream) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "invalid stream handles");
    return -1;
  }
  return StartRecordingMicrophoneTo(nullptr, stream, codec);
}

// Common path of both microphone recordings, with exactly one of `file_name` and `stream` in use.
// The mixer is set to record first, and then the capture device is started if nothing is running
// it yet. When a channel already sends, the mixer step alone is enough.
int VoiceEngineImpl::StartRecordingMicrophoneTo(const char* file_name, OutStream* stream, const CodecInst* codec) {
  if (!Ready()) return -1;
  // Held across the mixer and device steps. SetRecordingDevice takes the same lock, so it cannot
  // stop or replace the device between the Recording() test and the start below.
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (transmit_mixer_.StartRecordingMicrophone(file_name, stream, codec) != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "StartRecordingMicrophone() failed to start recording");
    return -1;
  }
  // The microphone is recorded even while no channel sends: the device starts for it.
  if (external_recording_ || !device_ || device_->Recording()) return 0;
  // Reached only with an idle device and no external recording. Initialization comes before the
  // start, the same order SetRecordingDevice uses when it resumes capture.
  if (device_->InitRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1),
               "StartRecordingMicrophone() failed to initialize recording");
    return -1;
  }
  if (device_->StartRecording() != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "StartRecordingMicrophone() failed to start recording");
    return -1;
  }
  return 0;
}

// Undoes the start in two independent steps, device first and mixer second. A device that refuses
// to stop is remembered in `result`, but the mixer is still told to end its recording.
int VoiceEngineImpl::StopRecordingMicrophone() {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "StopRecordingMicrophone()");
  if (!Ready()) return -1;
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  int result = 0;
  // The device may be stopped only when no channel sends, because sending channels live on the
  // same capture. With one channel sending, capture goes on and just the recording ends. With
  // external recording the device is left alone, as it was at the start.
  if (NumOfSendingChannels() == 0 && device_ && device_->Recording() && !external_recording_) {
    if (device_->StopRecording() != 0) {
      statistics_.SetLastError(VE_CANNOT_STOP_RECORDING, kTraceError, "StopRecordingMicrophone() failed to stop recording");
      result = -1;
    }
  }
  // A failure here returns -1 at once; otherwise the device's outcome decides the result.
  if (transmit_mixer_.StopRecordingMicrophone() != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1),
               "StopRecordingMicrophone() failed to stop recording to mixer");
    return -1;
  }
  return result;
}

// Measures a file without any channel or playback, using a temporary MediaFile that the unique_ptr
// frees on every return. `duration_ms` is written only on success.
int VoiceEngineImpl::GetFileDuration(const char* file_name_utf8, int& duration_ms, int format) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "GetFileDuration(fileNameUTF8=%s, format=%d)", file_name_utf8 ? file_name_utf8 : "", format);
  std::unique_ptr<MediaFile> file(MediaFile::CreateMediaFile(-1));
  uint32_t duration = 0;
  // The tests run from left to right, so FileDuration is called only with a real object and a
  // non-null name. All three failures end in the same VE_BAD_FILE.
  if (!file || !file_name_utf8 ||
      file->FileDuration(file_name_utf8, duration, static_cast<FileFormat>(format), 16000) != 0) {
    statistics_.SetLastError(VE_BAD_FILE, kTraceError, "GetFileDuration() failed measure file duration");
    return -1;
  }
  duration_ms = static_cast<int>(duration);
  return 0;
}

// Concerns local playout only, not a file used as microphone. When the channel is not found,
// `position_ms` is left untouched.
int VoiceEngineImpl::GetPlaybackPosition(int channel, int& position_ms) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "GetPlaybackPosition(channel=%d)", channel);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "GetPlaybackPosition");
  return ch ? ch->GetLocalPlayoutPosition(position_ms) : -1;
}

namespace {

// Raw 16 kHz PCM in conversions: 10 ms packets of linear samples.
CodecInst L16At16kHz() {
  // The braces clear the whole struct, so a field not set below is zero rather than leftover
  // memory.
  CodecInst c{};
  c.pltype = 94;
  std::snprintf(c.plname, sizeof c.plname, "L16");
  c.plfreq = 16000;
  // 160 samples at 16000 Hz are 10 ms, the same size as the blocks ConvertFile moves.
  c.pacsize = 160;
  c.channels = 1;
  // Bits per second, in step with the fields above: 16000 samples x 16 bits x 1 channel = 256000.
  // Changing the frequency or channel count means changing this too.
  c.rate = 256000;
  return c;
}

}  // namespace

// Does the work of every conversion. Each side is given as a path or as a stream, and the stream
// is taken if both are present; with neither, that side counts as failed. `out_codec` describes
// the output only, and `operation` is the name put in front of error messages. The player and
// recorder are raw pointers, so each exit has to destroy what exists by then.
int VoiceEngineImpl::ConvertFile(const char* in, InStream* in_stream, FileFormat in_format, const char* out,
                                 OutStream* out_stream, FileFormat out_format, const CodecInst& out_codec,
                                 const char* operation) {
  char message[256];
  FilePlayer* player = FilePlayer::CreateFilePlayer(static_cast<uint32_t>(-1), in_format);
  // The && keeps a null player from being used, and the result is true only once the source has
  // really started.
  const bool played = player && (in_stream ? player->StartPlayingFile(*in_stream, 0, 1.0f, 0) == 0
                                 : in       ? player->StartPlayingFile(in, false, 0, 1.0f, 0) == 0
                                            : false);
  if (!played) {
    // Also reached when the player exists but cannot start its source, for instance with a null
    // path and no stream. The caller then sees a text such as "ConvertPCMToWAV failed to create
    // player object".
    std::snprintf(message, sizeof message, "%s failed to create player object", operation);
    statistics_.SetLastError(VE_BAD_FILE, kTraceError, message);
    if (player) {
      player->StopPlayingFile();
      FilePlayer::DestroyFilePlayer(player);
    }
    return -1;
  }
  // The recorder is made only after the input has started, so an unusable input leaves the output
  // untouched.
  FileRecorder* recorder = FileRecorder::CreateFileRecorder(static_cast<uint32_t>(-1), out_format);
  const bool recording = recorder && (out_stream ? recorder->StartRecording(*out_stream, out_codec, 0, 2) == 0
                                      : out        ? recorder->StartRecording(out, out_codec, 0, 2) == 0
                                                   : false);
  if (!recording) {
    std::snprintf(message, sizeof message, "%s failed to create recorder object", operation);
    statistics_.SetLastError(VE_BAD_FILE, kTraceError, message);
    // The player is already running at this point and must be stopped and destroyed here. The
    // recorder never started, so it is only destroyed, and only if it was created.
    player->StopPlayingFile();
    FilePlayer::DestroyFilePlayer(player);
    if (recorder) FileRecorder::DestroyFileRecorder(recorder);
    return -1;
  }
  int result = 0;
  AudioFrame frame;
  int16_t block[160 * 12];  // the player may deliver up to 10 ms at 192 kHz; only 160 are taken
  // Runs until the player fails or delivers a short block. An input of 16080 samples at 16 kHz
  // gives 100 full blocks; the remaining 80 samples end the loop and are dropped.
  for (;;) {
    int samples = 0;
    // Whole 10 ms blocks only: a shorter block is the end of the input and is not written.
    if (player->Get10msAudioFromFile(block, samples, 16000) != 0 || samples != 160) break;
    // The same frame is refilled on each round with 160 mono samples. It is marked as normal
    // speech with active voice whatever it contains, so silence is passed to the recorder as well.
    UpdateFrame(frame, -1, 0, block, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
    if (recorder->RecordAudioToFile(frame) != 0) {
      std::snprintf(message, sizeof message, "%s failed during conversion (write frame)", operation);
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "%s", message);
    }
  }
  player->StopPlayingFile();
  recorder->StopRecording();
  FilePlayer::DestroyFilePlayer(player);
  FileRecorder::DestroyFileRecorder(recorder);
  return result;
}

int VoiceEngineImpl::ConvertPCMToWAV(const char* in, const char* out) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertPCMToWAV(fileNameInUTF8=%s, fileNameOutUTF8=%s)", in ? in : "", out ? out : "");
  // Raw PCM carries no rate of its own, so the input is taken as 16 kHz. One second recorded at 8
  // kHz holds 8000 samples and would come out as half a second.
  return ConvertFile(in, nullptr, kFilePcm16kHz, out, nullptr, kFileWav, L16At16kHz(), "ConvertPCMToWAV");
}

int VoiceEngineImpl::ConvertWAVToPCM(const char* in, const char* out) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertWAVToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)", in ? in : "", out ? out : "");
  // The output is 16 kHz whatever rate the WAV has, because ConvertFile asks the player for 16000.
  return ConvertFile(in, nullptr, kFileWav, out, nullptr, kFilePcm16kHz, L16At16kHz(), "ConvertWAVToPCM");
}

// The stream forms refuse a missing stream before anything is made.
static bool StreamsGiven(InStream* in, OutStream* out, int32_t instance_id) {
  // A missing stream leaves only a trace, with no last error. A missing path in the file forms
  // gets as far as ConvertFile and ends as VE_BAD_FILE.
  if (in && out) return true;
  Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id, -1), "invalid stream handles");
  return false;
}

int VoiceEngineImpl::ConvertPCMToWAV(InStream* in, OutStream* out) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertPCMToWAV(streamIn, streamOut)");
  if (!StreamsGiven(in, out, instance_id_)) return -1;
  return ConvertFile(nullptr, in, kFilePcm16kHz, nullptr, out, kFileWav, L16At16kHz(), "ConvertPCMToWAV");
}

int VoiceEngineImpl::ConvertWAVToPCM(InStream* in, OutStream* out) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertWAVToPCM(streamIn, streamOut)");
  if (!StreamsGiven(in, out, instance_id_)) return -1;
  return ConvertFile(nullptr, in, kFileWav, nullptr, out, kFilePcm16kHz, L16At16kHz(), "ConvertWAVToPCM");
}

int VoiceEngineImpl::ConvertPCMToCompressed(InStream* in, OutStream* out, const CodecInst* compression) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertPCMToCompressed(streamIn, streamOut, compression)");
  if (!StreamsGiven(in, out, instance_id_)) return -1;
  // The codec is dereferenced twice below, for the trace and for the conversion, so a null has to
  // be turned away first.
  if (!compression) {
    statistics_.SetLastError(VE_BAD_ARGUMENT, kTraceError, "ConvertPCMToCompressed() invalid compression");
    return -1;
  }
  Trace::Add(kTraceDebug, kTraceVoice, VoEId(instance_id_, -1), "  compression: plname=%s, plfreq=%d, pacsize=%d",
             compression->plname, compression->plfreq, compression->pacsize);
  // The caller's codec takes the place of the L16 settings, because here it is the output that is
  // compressed.
  return ConvertFile(nullptr, in, kFilePcm16kHz, nullptr, out, kFileCompressed, *compression, "ConvertPCMToCompressed");
}

int VoiceEngineImpl::ConvertCompressedToPCM(InStream* in, OutStream* out) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertCompressedToPCM(file, file);");
  if (!StreamsGiven(in, out, instance_id_)) return -1;
  // No codec is asked of the caller: ConvertFile wants one for the output alone, and that is plain
  // L16.
  return ConvertFile(nullptr, in, kFileCompressed, nullptr, out, kFilePcm16kHz, L16At16kHz(), "ConvertCompressedToPCM");
}

int VoiceEngineImpl::ConvertPCMToCompressed(const char* in, const char* out, const CodecInst* compression) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertPCMToCompressed(fileNameInUTF8=%s, fileNameOutUTF8=%s,  compression)", in ? in : "", out ? out : "");
  // Only the codec is checked here; null paths are left to ConvertFile, which reports them as a
  // failed player or recorder.
  if (!compression) {
    statistics_.SetLastError(VE_BAD_ARGUMENT, kTraceError, "ConvertPCMToCompressed() invalid compression");
    return -1;
  }
  Trace::Add(kTraceDebug, kTraceVoice, VoEId(instance_id_, -1), "  compression: plname=%s, plfreq=%d, pacsize=%d",
             compression->plname, compression->plfreq, compression->pacsize);
  return ConvertFile(in, nullptr, kFilePcm16kHz, out, nullptr, kFileCompressed, *compression, "ConvertPCMToCompressed");
}

int VoiceEngineImpl::ConvertCompressedToPCM(const char* in, const char* out) {
  Trace::Add(kTraceApiCall, kTraceVoice, VoEId(instance_id_, -1), "ConvertCompressedToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)", in ? in : "", out ? out : "");
  return ConvertFile(in, nullptr, kFileCompressed, out, nullptr, kFilePcm16kHz, L16At16kHz(), "ConvertCompressedToPCM");
}

}  // namespace engine::voe
