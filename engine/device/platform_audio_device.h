// The interface every platform sound device implements for the audio device module, with the
// answers shared by all of them for what this system's devices do not offer.
#pragma once

#include <cstdint>

#include "engine/device/audio_device.h"

namespace platform::audio {
// A forward declaration is enough because LogWhereSoundGoes takes the enumerator by reference; the
// .cpp includes platform/audio/core_audio.h for the full type.
class AudioDeviceEnumerator;
}

namespace engine {

// AttachAudioBuffer passes this type by pointer, so the header compiles without its definition; a
// device that calls into the buffer must include that definition itself.
class AudioDeviceBuffer;

// The container still runs without a sound card: one log line from the device that starts,
// named `device`, says where its sound goes on `backend` (nothing when a card serves it).
void LogWhereSoundGoes(const char* device, const platform::audio::AudioDeviceEnumerator& backend);

// A concrete device must implement the pure virtual methods or it cannot be created, so adding one
// here breaks the build of existing devices until they follow. The methods with a body, here or in
// the .cpp, are refusals that a device may override when it does offer the feature. Results come
// back through reference parameters while the int32_t return carries the status, -1 being the
// failure value of the shared answers.
class PlatformAudioDevice {
 public:
  // Virtual so that deleting a device through a PlatformAudioDevice pointer also runs the derived
  // destructor.
  virtual ~PlatformAudioDevice() = default;

  virtual int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // An array parameter is really a pointer, so the compiler does not check the 128: the caller
  // must pass two buffers of at least 128 bytes, and the device must stay within them, terminating
  // zero included.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[128], char guid[128]) = 0;
  // The overloads are told apart by argument type: a WindowsDeviceType value matches this one,
  // while a plain integer such as 0 goes to the uint16_t index below, because integers do not
  // convert to an enum implicitly.
  virtual int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;

  // The return value and the flag are separate answers: the first is the status of the query, the
  // second its result, so check the status before trusting the flag.
  virtual int32_t PlayoutIsAvailable(bool& available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool& available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;
  virtual int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
  virtual int32_t WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const = 0;

  virtual int32_t SpeakerIsAvailable(bool& available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t MicrophoneIsAvailable(bool& available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t& maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t& minVolume) const = 0;
  virtual int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t& volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t& minVolume) const = 0;
  virtual int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool& enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool& available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool& enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool& enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool& available) = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool& enabled) const = 0;

  virtual int32_t SetPlayoutBuffer(AudioDeviceModule::BufferType type, uint16_t sizeMS) = 0;
  virtual int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const = 0;
  virtual int32_t PlayoutDelay(uint16_t& delayMS) const = 0;
  virtual int32_t RecordingDelay(uint16_t& delayMS) const = 0;
  virtual int32_t CPULoad(uint16_t& load) const = 0;

  // Shared answers: not supported on this system's devices (trace and -1, or false).
  virtual int32_t SetRecordingSampleRate(uint32_t samplesPerSec);
  virtual int32_t SetPlayoutSampleRate(uint32_t samplesPerSec);
  virtual int32_t SetLoudspeakerStatus(bool enable);
  // The default leaves `enable` unwritten, so a caller must test for -1 before reading it.
  virtual int32_t GetLoudspeakerStatus(bool& enable) const;
  virtual int32_t ResetAudioDevice();
  virtual int32_t SoundDeviceControl(int32_t par1, int32_t par2, int32_t par3, int32_t par4);
  virtual int32_t EnableBuiltInAEC(bool enable);
  // With no status to return, false stands both for a canceller that is switched off and, as in
  // the default, for a device without one. The default writes an error trace even for this query.
  virtual bool BuiltInAECIsEnabled() const;
  // Playout brought forward by taking back queued frames (see AudioDeviceModule); -1 here.
  virtual int32_t AdvancePlayout(uint32_t microseconds) { (void)microseconds; return -1; }

  // Playout and recording have separate warning and error flags, with a clear call for each, so
  // one condition can be acknowledged without hiding another.
  virtual bool PlayoutWarning() const = 0;
  virtual bool PlayoutError() const = 0;
  virtual bool RecordingWarning() const = 0;
  virtual bool RecordingError() const = 0;
  virtual void ClearPlayoutWarning() = 0;
  virtual void ClearPlayoutError() = 0;
  virtual void ClearRecordingWarning() = 0;
  virtual void ClearRecordingError() = 0;

  // The buffer is handed over as a plain pointer and must stay alive for as long as the device
  // uses it.
  virtual void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) = 0;
};

}  // namespace engine
