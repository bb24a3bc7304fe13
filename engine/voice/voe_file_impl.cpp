// File interface: files played to the local listener or in place of the microphone, per
// channel or (channel -1) for everything captured.
#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

#define VOE_LOCATE(method)                          \
  if (!Ready()) return -1;                          \
  ScopedChannel scoped(channel_manager_, channel);  \
  Channel* ch = Locate(scoped, method);             \
  if (!ch) return -1

static bool PlayableFormat(int format) { return format == 1 || format == 2 || (format >= 7 && format <= 9); }

int VoiceEngineImpl::StartPlayingFileLocally(int channel, const char* file_name_utf8, bool loop, int format,
                                             float volume_scaling) {
  VOE_LOCATE("StartPlayingFileLocally");
  if (!PlayableFormat(format)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingFileLocally() invalid format");
    return -1;
  }
  return ch->StartPlayingFileLocally(file_name_utf8, loop, static_cast<FileFormat>(format), volume_scaling);
}

int VoiceEngineImpl::StopPlayingFileLocally(int channel) {
  VOE_LOCATE("StopPlayingFileLocally");
  return ch->StopPlayingFileLocally();
}

int VoiceEngineImpl::IsPlayingFileLocally(int channel) {
  VOE_LOCATE("IsPlayingFileLocally");
  return ch->IsPlayingFileLocally() ? 1 : 0;
}

int VoiceEngineImpl::StartPlayingFileAsMicrophone(int channel, const char* file_name_utf8, bool loop,
                                                  bool mix_with_microphone, int format, float volume_scaling) {
  if (!Ready()) return -1;
  if (!PlayableFormat(format)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingFileAsMicrophone() invalid format");
    return -1;
  }
  if (channel == -1) {
    if (transmit_mixer_.StartPlayingFileAsMicrophone(file_name_utf8, loop, static_cast<FileFormat>(format),
                                                     volume_scaling) != 0)
      return -1;
    transmit_mixer_.SetMixWithMicrophone(mix_with_microphone);
    return 0;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StartPlayingFileAsMicrophone");
  if (!ch) return -1;
  if (ch->StartPlayingFileAsMicrophone(file_name_utf8, loop, static_cast<FileFormat>(format), volume_scaling) != 0)
    return -1;
  ch->SetMixFileWithMicrophone(mix_with_microphone);
  return 0;
}

int VoiceEngineImpl::StopPlayingFileAsMicrophone(int channel) {
  if (!Ready()) return -1;
  if (channel == -1) return transmit_mixer_.StopPlayingFileAsMicrophone();
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "StopPlayingFileAsMicrophone");
  return ch ? ch->StopPlayingFileAsMicrophone() : -1;
}

int VoiceEngineImpl::IsPlayingFileAsMicrophone(int channel) {
  if (!Ready()) return -1;
  if (channel == -1) return transmit_mixer_.IsPlayingFileAsMicrophone() ? 1 : 0;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "IsPlayingFileAsMicrophone");
  if (!ch) return -1;
  return ch->IsPlayingFileAsMicrophone() ? 1 : 0;
}

}  // namespace engine::voe
