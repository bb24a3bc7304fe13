// What the voice engine needs of an audio device: the 10 ms exchange it is called through
// (AudioTransport), the run-time problems it reports (AudioDeviceObserver) and the controls
// the base and volume interfaces use (VoiceDeviceModule). A device layer implements these.
#pragma once

#include <cstdint>

namespace engine::voe {

class AudioTransport {
 public:
  virtual ~AudioTransport() = default;
  virtual int32_t RecordedDataIsAvailable(const void* samples, uint32_t n_samples, uint8_t bytes_per_sample,
                                          uint8_t n_channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          uint32_t& new_mic_level) = 0;
  virtual int32_t NeedMorePlayData(uint32_t n_samples, uint8_t bytes_per_sample, uint8_t n_channels,
                                   uint32_t samples_per_sec, void* samples, uint32_t& n_samples_out) = 0;
};

class AudioDeviceObserver {
 public:
  virtual ~AudioDeviceObserver() = default;
  virtual void OnErrorIsReported(int error) = 0;      // 0 recording, 1 playout
  virtual void OnWarningIsReported(int warning) = 0;  // 0 recording, 1 playout
};

class VoiceDeviceModule {
 public:
  virtual ~VoiceDeviceModule() = default;
  virtual int32_t RegisterEventObserver(AudioDeviceObserver* observer) = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* transport) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual int32_t InitPlayout() = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t InitRecording() = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  // Whether the device carries the gain control's microphone level: while on, it sets the
  // volume to the level the engine asks for after a captured block and reads the volume back
  // for the blocks after. A device whose volume the engine cannot move has nothing to carry.
  virtual int32_t SetAGC(bool enable) { (void)enable; return 0; }
  virtual int32_t MaxSpeakerVolume(uint32_t* max_volume) const = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t PlayoutDelay(uint16_t* delay_ms) const = 0;
  // Read while a capture block is handed over: how long ago its first sample was captured.
  // -1 when the device cannot tell.
  virtual int32_t RecordingDelay(uint16_t* delay_ms) const { (void)delay_ms; return -1; }

  // Endpoints. Index -1 is the default communication device, -2 the default device. A device
  // without endpoint selection answers with none and refuses every choice.
  static constexpr int kNameSize = 128;
  virtual int16_t PlayoutDevices() { return 0; }
  virtual int16_t RecordingDevices() { return 0; }
  virtual int32_t PlayoutDeviceName(uint16_t, char[kNameSize], char[kNameSize]) { return -1; }
  virtual int32_t RecordingDeviceName(uint16_t, char[kNameSize], char[kNameSize]) { return -1; }
  virtual int32_t SetPlayoutDevice(int) { return -1; }    // list index or -1 / -2
  virtual int32_t SetRecordingDevice(int) { return -1; }  // list index or -1 / -2
  virtual int32_t SetRecordingChannel(int) { return -1; } // 0 left, 1 right, 2 both
  virtual int32_t InitSpeaker() { return 0; }
  virtual int32_t InitMicrophone() { return 0; }
  virtual int32_t StereoRecordingIsAvailable(bool* available) const { *available = false; return 0; }
  virtual int32_t SetStereoRecording(bool) { return 0; }
  virtual int32_t SetStereoPlayout(bool) { return 0; }
  virtual int32_t ActiveAudioLayer(int* layer) const { *layer = 0; return 0; }
  // -1 from these: the device cannot tell or cannot do it.
  virtual int32_t PlayoutIsAvailable(bool* available) { *available = false; return -1; }
  virtual int32_t RecordingIsAvailable(bool* available) { *available = false; return -1; }
  virtual int32_t CPULoad(uint16_t* load) const { (void)load; return -1; }
  virtual int32_t SetSpeakerMute(bool enable) { (void)enable; return -1; }
  virtual int32_t SpeakerMute(bool* enabled) const { *enabled = false; return -1; }
  virtual int32_t SetMicrophoneMute(bool enable) { (void)enable; return -1; }
  virtual int32_t MicrophoneMute(bool* enabled) const { *enabled = false; return -1; }
  virtual int32_t EnableBuiltInAEC(bool enable) { (void)enable; return -1; }
  virtual bool BuiltInAECIsEnabled() const { return false; }
  // The playout buffer's size in ms; -1 when the device cannot tell.
  virtual int32_t PlayoutBufferMs(uint16_t* size_ms) const { (void)size_ms; return -1; }
  // Playout thread: brings the device's requests for audio `microseconds` sooner, once, by
  // leaving that much of what it has queued unplayed (the end of the block just handed out).
  // -1 when the device cannot.
  virtual int32_t AdvancePlayout(uint32_t microseconds) { (void)microseconds; return -1; }
};

}  // namespace engine::voe
