// The engine's device port served by the audio device module: the module's 10 ms callbacks
// and problem reports are handed on to the engine, and the controls the engine uses are
// forwarded. Holds one reference on the module for its whole life.
#pragma once

#include <atomic>

#include "engine/device/audio_device.h"
#include "engine/voice/voice_device.h"

namespace engine::voe {

// Stands between two pairs of interfaces that share their names: engine::AudioTransport and
// engine::AudioDeviceObserver are implemented here for the module to call, while the voe::
// versions belong to the engine and are only pointed to. Inside the class a plain AudioTransport
// would find the inherited engine:: base, hence the voe:: qualifiers. Most controls are one-line
// forwards whose result is the module's own; the few with extra work, such as Init and the device
// selectors, are defined in the source file. The two atomic pointers are the only state besides
// the module reference.
class AdmVoiceDevice : public VoiceDeviceModule,
                       public engine::AudioTransport,
                       public engine::AudioDeviceObserver {
 public:
  // Takes its own reference on adm, so the caller may release its reference afterwards.
  explicit AdmVoiceDevice(AudioDeviceModule& adm);
  ~AdmVoiceDevice() override;
  // Lends the module without adding a reference; a caller that keeps it beyond this object's life
  // must take one itself.
  AudioDeviceModule& module() { return adm_; }

  // Null withdraws the observer here and this object from the module; RegisterAudioCallback treats
  // its transport the same way.
  int32_t RegisterEventObserver(voe::AudioDeviceObserver* observer) override;
  int32_t RegisterAudioCallback(voe::AudioTransport* transport) override;
  // Also selects the default communication devices and the stereo modes, so a device choice that
  // differs must be made after Init.
  int32_t Init() override;
  // Leaves both registrations in place; they end with a null registration or with the destructor.
  int32_t Terminate() override { return adm_.Terminate(); }
  int32_t InitPlayout() override { return adm_.InitPlayout(); }
  int32_t StartPlayout() override { return adm_.StartPlayout(); }
  int32_t StopPlayout() override { return adm_.StopPlayout(); }
  // The const of these getters does not reach through the reference adm_, so they may call the
  // module's non-const methods too.
  bool Playing() const override { return adm_.Playing(); }
  int32_t InitRecording() override { return adm_.InitRecording(); }
  int32_t StartRecording() override { return adm_.StartRecording(); }
  int32_t StopRecording() override { return adm_.StopRecording(); }
  bool Recording() const override { return adm_.Recording(); }
  int32_t StereoPlayoutIsAvailable(bool* available) const override { return adm_.StereoPlayoutIsAvailable(available); }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override { return adm_.MaxMicrophoneVolume(v); }
  int32_t MicrophoneVolume(uint32_t* v) const override { return adm_.MicrophoneVolume(v); }
  int32_t SetMicrophoneVolume(uint32_t v) override { return adm_.SetMicrophoneVolume(v); }
  int32_t SetAGC(bool enable) override { return adm_.SetAGC(enable); }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { return adm_.MaxSpeakerVolume(v); }
  int32_t SpeakerVolume(uint32_t* v) const override { return adm_.SpeakerVolume(v); }
  int32_t SetSpeakerVolume(uint32_t v) override { return adm_.SetSpeakerVolume(v); }
  int32_t PlayoutDelay(uint16_t* d) const override { return adm_.PlayoutDelay(d); }
  int32_t RecordingDelay(uint16_t* d) const override { return adm_.RecordingDelay(d); }
  int32_t PlayoutIsAvailable(bool* available) override { return adm_.PlayoutIsAvailable(available); }
  int32_t RecordingIsAvailable(bool* available) override { return adm_.RecordingIsAvailable(available); }
  int32_t CPULoad(uint16_t* load) const override { return adm_.CPULoad(load); }
  int32_t SetSpeakerMute(bool enable) override { return adm_.SetSpeakerMute(enable); }
  int32_t SpeakerMute(bool* enabled) const override { return adm_.SpeakerMute(enabled); }
  int32_t SetMicrophoneMute(bool enable) override { return adm_.SetMicrophoneMute(enable); }
  int32_t MicrophoneMute(bool* enabled) const override { return adm_.MicrophoneMute(enabled); }
  int32_t EnableBuiltInAEC(bool enable) override { return adm_.EnableBuiltInAEC(enable); }
  bool BuiltInAECIsEnabled() const override { return adm_.BuiltInAECIsEnabled(); }
  int32_t PlayoutBufferMs(uint16_t* size_ms) const override {
    // The module reports a buffer type along with the size; the engine's interface has no place
    // for it, so it is dropped.
    AudioDeviceModule::BufferType type;
    return adm_.PlayoutBuffer(&type, size_ms);
  }
  int32_t AdvancePlayout(uint32_t microseconds) override { return adm_.AdvancePlayout(microseconds); }
  int16_t PlayoutDevices() override { return adm_.PlayoutDevices(); }
  int16_t RecordingDevices() override { return adm_.RecordingDevices(); }
  // The array sizes in the signature are not enforced, as the parameters are plain pointers: the
  // caller must supply kNameSize bytes for both texts.
  int32_t PlayoutDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) override {
    return adm_.PlayoutDeviceName(index, name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[kNameSize], char guid[kNameSize]) override {
    return adm_.RecordingDeviceName(index, name, guid);
  }
  // Takes an int, not the module's uint16_t, so that -1 and -2 can stand for the Windows device
  // roles.
  int32_t SetPlayoutDevice(int index) override;
  int32_t SetRecordingDevice(int index) override;
  int32_t SetRecordingChannel(int channel) override;
  int32_t InitSpeaker() override { return adm_.InitSpeaker(); }
  int32_t InitMicrophone() override { return adm_.InitMicrophone(); }
  int32_t StereoRecordingIsAvailable(bool* available) const override { return adm_.StereoRecordingIsAvailable(available); }
  int32_t SetStereoRecording(bool enable) override { return adm_.SetStereoRecording(enable); }
  int32_t SetStereoPlayout(bool enable) override { return adm_.SetStereoPlayout(enable); }
  // Hands the layer out as a plain int, and leaves *layer unwritten when the module fails.
  int32_t ActiveAudioLayer(int* layer) const override;

  // engine::AudioTransport (device threads) and engine::AudioDeviceObserver (process thread).
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t n_samples, uint8_t bytes_per_sample,
                                  uint8_t n_channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t current_mic_level, uint32_t& new_mic_level) override;
  // Returns -1 without touching samples or n_samples_out while no transport is registered.
  int32_t NeedMorePlayData(uint32_t n_samples, uint8_t bytes_per_sample, uint8_t n_channels, uint32_t samples_per_sec,
                           void* samples, uint32_t& n_samples_out) override;
  void OnErrorIsReported(engine::AudioDeviceObserver::ErrorCode error) override;
  void OnWarningIsReported(engine::AudioDeviceObserver::WarningCode warning) override;

 private:
  // Bound once and never reseated; the reference counted in the constructor keeps the module alive
  // until the destructor's last call on it.
  AudioDeviceModule& adm_;
  // Set by the engine's thread, read by the device's threads.
  std::atomic<voe::AudioTransport*> transport_{nullptr};
  // Atomic for the same reason, with the module's process thread as the reader; null means that
  // reports are dropped.
  std::atomic<voe::AudioDeviceObserver*> observer_{nullptr};
};

}  // namespace engine::voe
