// The audio device module over one platform device: checks the initialised state, forwards,
// traces the answer, and reports the device's errors and warnings once each from Process.
#pragma once

#include <atomic>
#include <memory>

#include "engine/device/audio_device.h"
#include "engine/device/audio_device_buffer.h"
#include "engine/device/platform_audio_device.h"
#include "engine/system/sync.h"

namespace engine {

// Puts one platform device behind the AudioDeviceModule interface. The device is owned through
// ptrAudioDevice_, while audioDeviceBuffer_ is held by value, and a device such as the wave device
// keeps that buffer's plain address once it is attached. A caller picks a device for a side,
// initialises that side and then starts it; with the wave device, stopping closes the side, so
// starting again needs another init. Answers come back as a status code, with the value itself
// written through a pointer argument.
class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  AudioDeviceModuleImpl(int32_t id, AudioLayer audioLayer);
  ~AudioDeviceModuleImpl() override;

  // Creation steps: a platform device for the layer, then the buffer attached to it.
  int32_t CheckPlatform();
  int32_t CreatePlatformSpecificObjects();
  // With the wave device, attaching also writes its sample rate, one recording channel and two
  // playout channels into the buffer, so the device must exist first and buffer settings made
  // earlier are overwritten.
  int32_t AttachAudioBuffer();
  // Tests and other device choices: use this device instead (owned).
  int32_t UsePlatformDevice(std::unique_ptr<PlatformAudioDevice> device);

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t AddRef() override;
  int32_t Release() override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  ErrorCode LastError() const override;
  int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(AudioTransport* audioCallback) override;

  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  // The array bounds are not checked by the compiler, because array parameters decay to pointers.
  // The wave device clears 128 bytes of name, and of guid when one is given, so shorter buffers
  // would be overrun.
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  // An integer argument selects the index overload, since integers do not convert implicitly to an
  // enum. Only a WindowsDeviceType value reaches this one.
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;

  // The pointer taken here becomes a reference in the wave device, so it has to point at real
  // storage by the time the call is forwarded.
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;

  int32_t SpeakerIsAvailable(bool* available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool* available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;

  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;

  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool* available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool* enabled) const override;

  // Const here although the wave device's own method is not: a const unique_ptr still gives access
  // to a non-const device.
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t SetRecordingChannel(ChannelType channel) override;
  int32_t RecordingChannel(ChannelType* channel) const override;

  int32_t SetPlayoutBuffer(BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
  int32_t PlayoutDelay(uint16_t* delayMS) const override;
  int32_t RecordingDelay(uint16_t* delayMS) const override;
  int32_t CPULoad(uint16_t* load) const override;

  int32_t StartRawOutputFileRecording(const char* pcmFileNameUTF8) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(const char* pcmFileNameUTF8) override;
  int32_t StopRawInputFileRecording() override;

  int32_t SetRecordingSampleRate(uint32_t samplesPerSec) override;
  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t SetPlayoutSampleRate(uint32_t samplesPerSec) override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;

  int32_t ResetAudioDevice() override;
  int32_t SetLoudspeakerStatus(bool enable) override;
  int32_t GetLoudspeakerStatus(bool* enabled) const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;
  int32_t AdvancePlayout(uint32_t microseconds) override;

  AudioLayer PlatformAudioLayer() const;
  // Refers to the member itself, so the reference is valid only while the module lives.
  AudioDeviceBuffer& audio_device_buffer() { return audioDeviceBuffer_; }
  // Borrowed pointer: ownership stays with ptrAudioDevice_. It is null while no device is in
  // place, and must not be kept across a change of device.
  PlatformAudioDevice* platform_device() { return ptrAudioDevice_.get(); }

 private:
  CriticalSectionWrapper critSect_;
  CriticalSectionWrapper critSectEventCb_;
  CriticalSectionWrapper critSectAudioCb_;
  // A plain pointer that is not deleted when the members are destroyed; null means that there is
  // no observer.
  AudioDeviceObserver* ptrCbAudioDeviceObserver_ = nullptr;
  std::unique_ptr<PlatformAudioDevice> ptrAudioDevice_;
  AudioDeviceBuffer audioDeviceBuffer_;
  int32_t id_;
  AudioLayer platformAudioLayer_;
  uint32_t lastProcessTime_;
  bool initialized_ = false;
  // Mutable so that const getters can record an error too.
  mutable ErrorCode lastError_ = kAdmErrNone;
  // Starts at zero, not one, so the count covers only references taken through AddRef. It is
  // atomic because references may be taken and dropped on different threads.
  std::atomic<int32_t> refCount_{0};
};

}  // namespace engine
