// The channel's files: one played in place of (or mixed into) its microphone audio before
// encoding, one played to the local listener with the call. Players are used under the file
// lock; the 10 ms paths read 10 ms at the rate they run at.
#include <cstring>

#include "engine/voice/channel.h"
#include "engine/voice/file_recording.h"
#include "engine/voice/frame_operations.h"
#include "engine/voice/output_mixer.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"

namespace engine::voe {

namespace {
// Call with file_lock_ held. The callback is detached first, so stopping cannot come back to the
// channel as a PlayFileEnded(). Taking the pointer by reference leaves the channel's member null,
// which makes a repeated call harmless.
void DestroyPlayer(FilePlayer*& player) {
  if (!player) return;
  player->SetFileCallback(nullptr);
  player->StopPlayingFile();
  FilePlayer::DestroyFilePlayer(player);
  player = nullptr;
}
}  // namespace

// Shared by the microphone and the local file; the id tells their end reports apart. It builds and
// starts the player but leaves the playing flag to the caller, who sets it only on success. A
// stream wins over a file name, and with neither the start fails.
int32_t Channel::StartFilePlayer(FilePlayer*& player, int32_t id, const char* file_name, InStream* stream,
                                 bool loop, FileFormat format, uint32_t start_ms, float volume_scaling,
                                 uint32_t stop_ms, const CodecInst* codec, const char* format_message) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // A file that ended by itself may have left its player behind; it is removed here before the
  // pointer is overwritten.
  DestroyPlayer(player);
  player = FilePlayer::CreateFilePlayer(static_cast<uint32_t>(id), format);
  if (!player) return Error(VE_INVALID_ARGUMENT, kTraceError, format_message);
  // The media file refuses a stop point at or before the start, or under 20 ms after it.
  const int32_t started = stream ? player->StartPlayingFile(*stream, start_ms, volume_scaling, 0, stop_ms, codec)
                          : file_name ? player->StartPlayingFile(file_name, loop, start_ms, volume_scaling, 0, stop_ms, codec)
                                      : -1;
  if (started != 0) {
    // A player that did not start is not kept, so after a failure the member is null and the 10 ms
    // paths find nothing to read.
    DestroyPlayer(player);
    return Error(VE_BAD_FILE, kTraceError, "StartPlayingFile() failed to start file playout");
  }
  // The channel is attached only once the file runs, so a failed start produces no end report.
  player->SetFileCallback(this);
  return 0;
}

int32_t Channel::StartPlayingFileAsMicrophone(const char* file_name, bool loop, FileFormat format, uint32_t start_ms,
                                              float volume_scaling, uint32_t stop_ms, const CodecInst* codec) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(instance_id_, channel_id_),
             "Channel::StartPlayingFileAsMicrophone(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPosition=%d, stopPosition=%d)",
             file_name ? file_name : "", loop, static_cast<int>(format), volume_scaling, static_cast<int>(start_ms),
             static_cast<int>(stop_ms));
  // A second start is treated as success with a warning: the running file goes on and the new one
  // is not opened. StartPlayingFileLocally() returns an error in the same situation.
  if (input_file_playing_) {
    statistics_->SetLastError(VE_ALREADY_PLAYING, kTraceWarning, "StartPlayingFileAsMicrophone() filePlayer is playing");
    return 0;
  }
  // The offset 1024 must match the test in PlayFileEnded(), or the flag would stay set after the
  // file has ended.
  if (StartFilePlayer(input_file_player_, module_id_ + 1024, file_name, nullptr, loop, format, start_ms,
                      volume_scaling, stop_ms, codec, "StartPlayingFileAsMicrophone() filePlayer format isnot correct") != 0)
    return -1;
  input_file_playing_ = true;
  return 0;
}

int32_t Channel::StartPlayingFileAsMicrophone(InStream* stream, FileFormat format, uint32_t start_ms,
                                              float volume_scaling, uint32_t stop_ms, const CodecInst* codec) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(instance_id_, channel_id_),
             "Channel::StartPlayingFileAsMicrophone(format=%d, volumeScaling=%5.3f, startPosition=%d, stopPosition=%d)",
             static_cast<int>(format), volume_scaling, static_cast<int>(start_ms), static_cast<int>(stop_ms));
  // Tested before the playing flag, so a null stream is an error even while another file is
  // running.
  if (!stream) return Error(VE_BAD_FILE, kTraceError, "StartPlayingFileAsMicrophone NULL as input stream");
  if (input_file_playing_) {
    statistics_->SetLastError(VE_ALREADY_PLAYING, kTraceWarning, "StartPlayingFileAsMicrophone() is playing");
    return 0;
  }
  // A stream is played once: this overload has no loop argument.
  if (StartFilePlayer(input_file_player_, module_id_ + 1024, nullptr, stream, false, format, start_ms, volume_scaling,
                      stop_ms, codec, "StartPlayingInputFile() filePlayer format isnot correct") != 0)
    return -1;
  input_file_playing_ = true;
  return 0;
}

int32_t Channel::StopPlayingFileAsMicrophone() {
  // Stopping when nothing plays is not a failure: the caller gets 0 and a warning as the last
  // error.
  if (!input_file_playing_) {
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "StopPlayingFileAsMicrophone() isnot playing");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  DestroyPlayer(input_file_player_);
  input_file_playing_ = false;
  return 0;
}

int32_t Channel::StartPlayingFileLocally(const char* file_name, bool loop, FileFormat format, uint32_t start_ms,
                                         float volume_scaling, uint32_t stop_ms, const CodecInst* codec) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(instance_id_, channel_id_),
             "Channel::StartPlayingFileLocally(fileNameUTF8[]=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
             "startPosition=%d, stopPosition=%d)",
             file_name ? file_name : "", loop, static_cast<int>(format), volume_scaling, static_cast<int>(start_ms),
             static_cast<int>(stop_ms));
  // Unlike the microphone file, a second local file is an error, and the one already playing is
  // left undisturbed.
  if (output_file_playing_) return Error(VE_ALREADY_PLAYING, kTraceError, "StartPlayingFileLocally() is already playing");
  if (StartFilePlayer(output_file_player_, module_id_ + 1025, file_name, nullptr, loop, format, start_ms,
                      volume_scaling, stop_ms, codec, "StartPlayingFileLocally() filePlayer format is not correct") != 0)
    return -1;
  output_file_playing_ = true;
  // The mixer is involved only if the channel is already playing out; otherwise the player and
  // flag are simply left ready. The result is then the mixer's, so a file that started can still
  // end in an error, with its start undone.
  return playing_ ? MixLocalFileAlways() : 0;
}

int32_t Channel::StartPlayingFileLocally(InStream* stream, FileFormat format, uint32_t start_ms, float volume_scaling,
                                         uint32_t stop_ms, const CodecInst* codec) {
  Trace::Add(kTraceInfo, kTraceVoice, VoEId(instance_id_, channel_id_),
             "Channel::StartPlayingFileLocally(format=%d, volumeScaling=%5.3f, startPosition=%d, stopPosition=%d)",
             static_cast<int>(format), volume_scaling, static_cast<int>(start_ms), static_cast<int>(stop_ms));
  if (!stream) return Error(VE_BAD_FILE, kTraceError, "StartPlayingFileLocally() NULL as input stream");
  // The running file is kept here as well, and the stream passed in is not touched.
  if (output_file_playing_) return Error(VE_ALREADY_PLAYING, kTraceError, "StartPlayingFileLocally() is already playing");
  if (StartFilePlayer(output_file_player_, module_id_ + 1025, nullptr, stream, false, format, start_ms, volume_scaling,
                      stop_ms, codec, "StartPlayingFileLocally() filePlayer format isnot correct") != 0)
    return -1;
  output_file_playing_ = true;
  return playing_ ? MixLocalFileAlways() : 0;
}

// Called without the file lock: the mixer may pull a frame, and with it file audio, as soon
// as the channel is mixed anonymously.
int32_t Channel::MixLocalFileAlways() {
  // Anonymous mixing puts the channel into the mix regardless of how loud it is, so the file is
  // heard even when the call itself would not be picked.
  if (output_mixer_->SetAnonymousMixabilityStatus(*this, true) == 0) return 0;
  // The mixer refused, so the start is rolled back: flag off and player destroyed, as if nothing
  // had been started. The lock is taken for the player alone.
  output_file_playing_ = false;
  {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    DestroyPlayer(output_file_player_);
  }
  return Error(VE_CONF_MIX_ERROR, kTraceError, "StartPlayingFile() failed to add participant as file to mixer");
}

int32_t Channel::StopPlayingFileLocally() {
  // Remembered before the flag is cleared below, because it decides at the end whether a mixer
  // failure is reported. With nothing playing, such a failure is ignored and the call returns 0.
  const bool was_playing = output_file_playing_;
  if (!was_playing)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "StopPlayingFileLocally() isnot playing");
  // A file that has ended by itself still leaves its player and the anonymous mixing to undo.
  {
    // The lock is held only while the player goes away and is released before the mixer is called,
    // for the same reason as in MixLocalFileAlways().
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    DestroyPlayer(output_file_player_);
    output_file_playing_ = false;
  }
  // The channel goes back to being mixed only when it is among the loudest.
  if (output_mixer_->SetAnonymousMixabilityStatus(*this, false) != 0 && was_playing)
    return Error(VE_CONF_MIX_ERROR, kTraceError,
                 "StopPlayingFile() failed to stop participant from playing asfile in the mixer");
  return 0;
}

int32_t Channel::ScaleLocalFilePlayout(float scale) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // Both tests are needed: after a file has ended its player still exists but the flag is off, and
  // scaling is then refused.
  if (!output_file_playing_ || !output_file_player_)
    return Error(VE_INVALID_OPERATION, kTraceError, "ScaleLocalFilePlayout() isnot playing");
  if (output_file_player_->SetAudioScaling(scale) != 0)
    return Error(VE_BAD_ARGUMENT, kTraceError, "SetAudioScaling() failed to scale the playout");
  return 0;
}

int32_t Channel::ScaleFileAsMicrophonePlayout(float scale) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // As for the local file, an ended file is refused although its player may still exist.
  if (!input_file_playing_ || !input_file_player_)
    return Error(VE_INVALID_OPERATION, kTraceError, "ScaleFileAsMicrophonePlayout() isnot playing");
  if (input_file_player_->SetAudioScaling(scale) != 0)
    return Error(VE_BAD_ARGUMENT, kTraceError, "SetAudioScaling() failed to scale playout");
  return 0;
}

int32_t Channel::GetLocalPlayoutPosition(int& position_ms) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  uint32_t position = 0;
  // Only the player is asked for, not the flag, so the position can still be requested after the
  // file has ended, until the player is destroyed.
  if (!output_file_player_)
    return Error(VE_INVALID_OPERATION, kTraceError, "GetLocalPlayoutPosition() filePlayer instance doesnot exist");
  if (output_file_player_->PlayoutPosition(position) != 0)
    return Error(VE_BAD_FILE, kTraceError, "GetLocalPlayoutPosition() failed");
  position_ms = static_cast<int>(position);
  return 0;
}

int32_t Channel::StartRecordingPlayout(const char* file_name, OutStream* stream, const CodecInst* codec) {
  // A second start leaves the running recording alone and returns 0; the warning is only traced
  // and does not become the last error.
  if (output_file_recording_) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "StartRecordingPlayout() is already recording");
    return 0;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // The offset 1026 is the id RecordFileEnded() looks for. The flag below is set only once the
  // recorder has started.
  if (StartFileRecorder(output_file_recorder_, static_cast<uint32_t>(module_id_ + 1026), file_name, stream, codec, 1, this,
                        *statistics_, "StartRecordingPlayout") != 0)
    return -1;
  output_file_recording_ = true;
  return 0;
}

int32_t Channel::StopRecordingPlayout() {
  // A recording that ended by itself has its flag off but still owns a recorder, so only the
  // absence of both means there is nothing to stop. That case returns -1, where stopping a file
  // that is not playing returns 0.
  if (!output_file_recording_ && !output_file_recorder_) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_), "StopRecordingPlayout() isnot recording");
    return -1;
  }
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // Cleared before the recorder is destroyed, so the channel no longer counts as recording even if
  // closing the file fails.
  output_file_recording_ = false;
  if (DestroyFileRecorder(output_file_recorder_) != 0)
    return Error(VE_STOP_RECORDING_FAILED, kTraceError, "StopRecording() could not stop recording");
  return 0;
}

void Channel::RecordFileEnded(int32_t id) {
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // Only the flag changes; the recorder itself stays until StopRecordingPlayout() destroys it.
  if (id == module_id_ + 1026) output_file_recording_ = false;
}

void Channel::PlayFileEnded(int32_t id) {
  // The player stays until the next start or stop; only the flag says the file is over.
  std::lock_guard<std::recursive_mutex> l(file_lock_);
  // The id picks the file. With a module id of 7, 1031 is the microphone file and 1032 the local
  // one; 1033 belongs to the recorder and is handled by RecordFileEnded(). Other ids change
  // nothing.
  if (id == module_id_ + 1024) input_file_playing_ = false;
  else if (id == module_id_ + 1025) output_file_playing_ = false;
}

// Works on send_frame_, which must already hold the captured 10 ms when the file is to be mixed
// in. A return of -1 means that no file audio was used and the frame is unchanged.
int32_t Channel::MixOrReplaceAudioWithFile(int mixing_frequency) {
  int16_t file_buffer[1920];
  int file_samples = 0;
  {
    // The lock covers only the read from the player. The samples are then in the local buffer, so
    // mixing does not hold up a start or stop on another thread.
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    if (!input_file_player_) return -1;
    if (input_file_player_->Get10msAudioFromFile(file_buffer, file_samples, mixing_frequency) != 0) return -1;
    // Not an error: the frame keeps the microphone audio, so the speaker is heard again once the
    // file is over.
    if (file_samples == 0) return 0;  // the file has ended
  }
  if (file_samples > 640) return -1;
  if (mix_file_with_microphone_) {
    // Mixing goes sample by sample, so the lengths have to agree: 160 file samples at 16 kHz fit a
    // 16 kHz frame but not one with 320 samples per channel. The file is mono and is mixed into
    // however many channels the frame has.
    if (file_samples != send_frame_.samples_per_channel) return -1;
    MixWithSaturation(send_frame_.data, send_frame_.num_channels, file_buffer, 1, file_samples);
  } else {
    // Replacing needs no matching length, since the frame is filled anew from the file and the
    // microphone samples are lost. It is marked as normal speech with unknown voice activity, so
    // nothing judged from the microphone audio carries over.
    UpdateFrame(send_frame_, channel_id_, 0xFFFFFFFF, file_buffer, static_cast<uint32_t>(file_samples),
                mixing_frequency, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1, 0xFFFFFFFF);
  }
  return 0;
}

// The playout counterpart of MixOrReplaceAudioWithFile(): it adds to the given frame and never
// replaces it, so the remote voice stays audible under the file. Each -1 return leaves the frame
// as it came.
int32_t Channel::MixAudioWithFile(AudioFrame& frame) {
  int16_t file_buffer[1920];
  int file_samples = 0;
  {
    std::lock_guard<std::recursive_mutex> l(file_lock_);
    // The file is read at the frame's own rate, so a 16 kHz frame asks for 160 samples. The lock
    // keeps a stop on another thread from destroying the player during the read.
    if (!output_file_player_ ||
        output_file_player_->Get10msAudioFromFile(file_buffer, file_samples, frame.sample_rate_hz) != 0)
      return -1;
  }
  // A file of another rate than the mix is not mixed: the frame plays unchanged.
  if (file_samples != frame.samples_per_channel) return -1;
  MixWithSaturation(frame.data, frame.num_channels, file_buffer, 1, file_samples);
  return 0;
}

}  // namespace engine::voe
