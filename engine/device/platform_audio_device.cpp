// The answers every platform device shares for operations this system's devices lack.
#include "engine/device/platform_audio_device.h"

#include <cstring>
#include <string>

#include "core/runtime/logging.h"
#include "engine/system/trace.h"
#include "platform/audio/core_audio.h"

namespace engine {

void LogWhereSoundGoes(const char* device, const platform::audio::AudioDeviceEnumerator& backend) {
  if (std::strcmp(backend.BackendName(), "file") == 0) {
    VYRCCLogMessage("%s::Init: no sound card in use, playout and capture run on the file backend", device);
    return;
  }
  if (platform::audio::AlsaHasSoundCard()) return;
  // Without a card, ALSA's "default" may still open: a sound server or a PCM that the user's
  // configuration defines (a file, a network sink). The sound goes there, not to the null device.
  if (platform::audio::AlsaDefaultPcm(platform::audio::eRender) == "default") {
    VYRCCLogMessage("%s::Init: no sound card found, playout goes to ALSA's \"default\" PCM as its configuration defines it",
                    device);
  } else {
    VYRCCLogMessage("%s::Init: no sound card found, playout goes to ALSA's null device", device);
  }
}

int32_t PlatformAudioDevice::SetRecordingSampleRate(uint32_t) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Set recording sample rate not supported on this platform");
  return -1;
}
int32_t PlatformAudioDevice::SetPlayoutSampleRate(uint32_t) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Set playout sample rate not supported on this platform");
  return -1;
}
int32_t PlatformAudioDevice::SetLoudspeakerStatus(bool) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Set loudspeaker status not supported on this platform");
  return -1;
}
int32_t PlatformAudioDevice::GetLoudspeakerStatus(bool&) const {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Get loudspeaker status not supported on this platform");
  return -1;
}
int32_t PlatformAudioDevice::ResetAudioDevice() {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Reset audio device not supported on this platform");
  return -1;
}
int32_t PlatformAudioDevice::SoundDeviceControl(int32_t, int32_t, int32_t, int32_t) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Sound device control not supported on this platform");
  return -1;
}
int32_t PlatformAudioDevice::EnableBuiltInAEC(bool) {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Windows AEC not supported on this platform");
  return -1;
}
bool PlatformAudioDevice::BuiltInAECIsEnabled() const {
  Trace::Add(kTraceError, kTraceAudioDevice, -1, "Windows AEC not supported on this platform");
  return false;
}

}  // namespace engine
