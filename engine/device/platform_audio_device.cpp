// The answers every platform device shares for operations this system's devices lack.
#include "engine/device/platform_audio_device.h"

#include "engine/system/trace.h"

namespace engine {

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
