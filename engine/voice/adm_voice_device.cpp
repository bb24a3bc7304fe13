// Audio device module behind the engine's device port; see adm_voice_device.h.
#include "engine/voice/adm_voice_device.h"

namespace engine::voe {

// Adapts the audio device module to the engine's own device interface, in both directions.
// Controls go down to adm_, while recorded audio, requests for playout audio and problem reports
// come up from it and are passed to whichever transport or observer the engine has registered. The
// module sees this object as its callback, never the engine's pointers, which are kept in atomics
// and loaded once per callback. The constructor takes a reference on the module; the destructor
// withdraws both callbacks before giving it back, since the module may live on under other
// references.
AdmVoiceDevice::AdmVoiceDevice(AudioDeviceModule& adm) : adm_(adm) { adm_.AddRef(); }

AdmVoiceDevice::~AdmVoiceDevice() {
  adm_.RegisterAudioCallback(nullptr);
  adm_.RegisterEventObserver(nullptr);
  adm_.Release();
}

int32_t AdmVoiceDevice::RegisterEventObserver(voe::AudioDeviceObserver* observer) {
  // Stored before the module is told, so its first report already finds the observer. On null the
  // pointer is cleared first and reports arriving meanwhile are dropped.
  observer_ = observer;
  return adm_.RegisterEventObserver(observer ? this : nullptr);
}

int32_t AdmVoiceDevice::RegisterAudioCallback(voe::AudioTransport* transport) {
  transport_ = transport;
  return adm_.RegisterAudioCallback(transport ? this : nullptr);
}

int32_t AdmVoiceDevice::Init() {
  // Only this step can fail the whole call; the results of the device steps below are not
  // returned.
  if (adm_.Init() != 0) return -1;
  // Default devices and their controls; a missing speaker or microphone only warns, as the
  // engine can still run its other half.
  adm_.SetPlayoutDevice(AudioDeviceModule::kDefaultCommunicationDevice);
  adm_.InitSpeaker();
  adm_.SetRecordingDevice(AudioDeviceModule::kDefaultCommunicationDevice);
  adm_.InitMicrophone();
  bool stereo = false;
  if (adm_.StereoPlayoutIsAvailable(&stereo) == 0) adm_.SetStereoPlayout(stereo);
  // Cleared again so that the playout answer cannot carry over into the recording query.
  stereo = false;
  if (adm_.StereoRecordingIsAvailable(&stereo) == 0) adm_.SetStereoRecording(stereo);
  return 0;
}

int32_t AdmVoiceDevice::RecordedDataIsAvailable(const void* samples, uint32_t n_samples, uint8_t bytes_per_sample,
                                                uint8_t n_channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                                int32_t clock_drift, uint32_t current_mic_level,
                                                uint32_t& new_mic_level) {
  // One load serves both the null test and the call, so a concurrent unregistration cannot put a
  // null between them.
  voe::AudioTransport* transport = transport_.load();
  if (!transport) return -1;
  return transport->RecordedDataIsAvailable(samples, n_samples, bytes_per_sample, n_channels, samples_per_sec,
                                             total_delay_ms, clock_drift, current_mic_level, new_mic_level);
}

int32_t AdmVoiceDevice::NeedMorePlayData(uint32_t n_samples, uint8_t bytes_per_sample, uint8_t n_channels,
                                         uint32_t samples_per_sec, void* samples, uint32_t& n_samples_out) {
  voe::AudioTransport* transport = transport_.load();
  if (!transport) return -1;
  return transport->NeedMorePlayData(n_samples, bytes_per_sample, n_channels, samples_per_sec, samples,
                                      n_samples_out);
}

int32_t AdmVoiceDevice::SetPlayoutDevice(int index) {
  // The values -1 and -2 select the module's overload for Windows device roles; other values are
  // taken as positions in the device list.
  if (index == -1 || index == -2)
    return adm_.SetPlayoutDevice(static_cast<AudioDeviceModule::WindowsDeviceType>(index));
  return adm_.SetPlayoutDevice(static_cast<uint16_t>(index));
}

int32_t AdmVoiceDevice::SetRecordingDevice(int index) {
  if (index == -1 || index == -2)
    return adm_.SetRecordingDevice(static_cast<AudioDeviceModule::WindowsDeviceType>(index));
  return adm_.SetRecordingDevice(static_cast<uint16_t>(index));
}

int32_t AdmVoiceDevice::SetRecordingChannel(int channel) {
  // 0 is left, 1 is right, and any other number means both.
  return adm_.SetRecordingChannel(channel == 0   ? AudioDeviceModule::kChannelLeft
                                  : channel == 1 ? AudioDeviceModule::kChannelRight
                                                 : AudioDeviceModule::kChannelBoth);
}

int32_t AdmVoiceDevice::ActiveAudioLayer(int* layer) const {
  AudioDeviceModule::AudioLayer active = AudioDeviceModule::kPlatformDefaultAudio;
  if (adm_.ActiveAudioLayer(&active) != 0) return -1;
  *layer = static_cast<int>(active);
  return 0;
}

void AdmVoiceDevice::OnErrorIsReported(engine::AudioDeviceObserver::ErrorCode error) {
  if (voe::AudioDeviceObserver* observer = observer_.load()) observer->OnErrorIsReported(static_cast<int>(error));
}

void AdmVoiceDevice::OnWarningIsReported(engine::AudioDeviceObserver::WarningCode warning) {
  if (voe::AudioDeviceObserver* observer = observer_.load()) observer->OnWarningIsReported(static_cast<int>(warning));
}

}  // namespace engine::voe
