// Speaker and microphone volume, mute and boost of the wave device through the mixer calls:
// every mixer is searched for its speaker (or headphone) destination and for the wave-in
// destination or the microphone source that feeds it; the control ids found are kept per mixer,
// and the selected wave device's mixer is opened. Volumes are the control's own values.
#pragma once

#include <cstdint>

#include "engine/device/audio_device.h"
#include "engine/device/wave_calls.h"
#include "engine/system/sync.h"

namespace engine {

class AudioMixerManager {
 public:
  static constexpr UINT kMaxNumberOfMixers = 40;
  static constexpr DWORD kMaxNumberOfControls = 20;
  static constexpr DWORD kMaxItems = 20;

  // The calls are not owned; null uses the platform's.
  explicit AudioMixerManager(int32_t id, WaveCalls* calls = nullptr);
  ~AudioMixerManager();
  AudioMixerManager(const AudioMixerManager&) = delete;
  AudioMixerManager& operator=(const AudioMixerManager&) = delete;

  int32_t EnumerateAll();
  int32_t EnumerateSpeakers();
  int32_t EnumerateMicrophones();
  int32_t OpenSpeaker(AudioDeviceModule::WindowsDeviceType device);
  int32_t OpenSpeaker(uint16_t index);
  int32_t OpenMicrophone(AudioDeviceModule::WindowsDeviceType device);
  int32_t OpenMicrophone(uint16_t index);
  int32_t Close();
  int32_t CloseSpeaker();
  int32_t CloseMicrophone();
  bool SpeakerIsInitialized() const;
  bool MicrophoneIsInitialized() const;

  int32_t SpeakerVolumeIsAvailable(bool& available);
  int32_t SetSpeakerVolume(uint32_t volume);
  int32_t SpeakerVolume(uint32_t& volume) const;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const;
  int32_t SpeakerMuteIsAvailable(bool& available);
  int32_t SetSpeakerMute(bool enable);
  int32_t SpeakerMute(bool& enabled) const;

  int32_t MicrophoneVolumeIsAvailable(bool& available);
  int32_t SetMicrophoneVolume(uint32_t volume);
  int32_t MicrophoneVolume(uint32_t& volume) const;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const;
  int32_t MicrophoneMuteIsAvailable(bool& available);
  int32_t SetMicrophoneMute(bool enable);
  int32_t MicrophoneMute(bool& enabled) const;
  int32_t MicrophoneBoostIsAvailable(bool& available);
  int32_t SetMicrophoneBoost(bool enable);
  int32_t MicrophoneBoost(bool& enabled) const;

  // What the searches found (tests and diagnosis).
  struct LineState {
    DWORD lineId = 0;
    bool lineValid = false;
    DWORD volumeControlId = 0;
    bool volumeValid = false;
    DWORD muteControlId = 0;
    bool muteValid = false;
    DWORD onOffControlId = 0;  // microphone lines only (boost)
    bool onOffValid = false;
  };
  const LineState& speaker_state(UINT mixerId) const { return speakerState_[mixerId]; }
  const LineState& microphone_state(UINT mixerId) const { return microphoneState_[mixerId]; }
  UINT output_mixer_id() const { return outputMixerId_; }
  UINT input_mixer_id() const { return inputMixerId_; }

 private:
  enum Role { kVolume, kMute, kOnOff };
  // A mute or boost switch of a line: where its control id and presence are kept, and what is
  // traced when the line has none.
  struct Switch {
    DWORD LineState::*controlId;
    bool LineState::*valid;
    const char* missing;
  };
  static const Switch kSpeakerMute;
  static const Switch kMicrophoneMute;
  static const Switch kMicrophoneBoost;
  // The line state of the open output (true) or input mixer; null, traced, when it is not open.
  const LineState* OpenLine(bool output) const;
  UINT OpenMixerId(bool output) const { return output ? outputMixerId_ : inputMixerId_; }
  int32_t ControlIsAvailable(bool output, bool LineState::*valid, bool& available) const;
  int32_t SetVolume(bool output, uint32_t volume);
  int32_t ReadVolume(bool output, uint32_t& volume) const;
  bool ReadVolumeControl(bool output, MIXERCONTROLW& control) const;
  int32_t SetSwitch(bool output, const Switch& sw, bool enable);
  int32_t ReadSwitch(bool output, const Switch& sw, bool& enabled) const;
  // Opens the mixer of the wave-out (output) or wave-in device chosen by index or type.
  int32_t OpenDirection(bool output, bool byIndex, uint16_t index, AudioDeviceModule::WindowsDeviceType type);
  // Reads a destination line, or the source line src of that destination.
  MMRESULT ReadLine(UINT mixId, DWORD dest, const DWORD* src, MIXERLINEW& line) const;
  int32_t EnumerateLines(bool output);
  // A usable destination for the direction is taken into the state (true: stop looking).
  bool TakeSpeakerDestination(UINT mixId, const MIXERLINEW& line, LineState& state);
  bool TakeMicrophoneDestination(UINT mixId, DWORD dest, const MIXERLINEW& line, LineState& state);
  // Opens the mixer the wave device maps to when a line was found on it for that direction.
  int32_t TakeMixer(bool output, UINT mixId);
  // Reads at most kMaxNumberOfControls controls of a line; false for none or a failure.
  bool ReadAllLineControls(UINT mixId, const MIXERLINEW& line, MIXERCONTROLW* controls, DWORD* count) const;
  bool ReadLineControl(UINT mixId, DWORD controlId, MIXERCONTROLW& control) const;
  // One channel's value of a control, read into or written from the caller's details.
  bool ReadControlDetails(UINT mixId, DWORD controlId, void* details, DWORD size) const;
  bool WriteControlDetails(UINT mixId, DWORD controlId, void* details, DWORD size);
  bool ReadUnsignedControlValue(UINT mixId, DWORD controlId, DWORD& value) const;
  bool ReadBooleanControlValue(UINT mixId, DWORD controlId, bool& value) const;
  bool SetUnsignedControlValue(UINT mixId, DWORD controlId, DWORD value);
  bool SetBooleanControlValue(UINT mixId, DWORD controlId, bool value);
  bool ReadSelectedMuxSource(UINT mixId, DWORD controlId, DWORD items, DWORD& index) const;
  // Takes the volume, mute and on/off controls of a line into the state.
  void TakeControls(UINT mixId, const MIXERLINEW& line, LineState& state, bool booleanIsOnOff);
  void TraceEnumerate(UINT mixId, const MIXERLINEW& line, bool source);
  void TraceControl(UINT mixId, const MIXERCONTROLW& control);
  const char* Utf8(const WCHAR* text) const;

  const int32_t id_;
  WaveCalls* calls_;
  mutable CriticalSectionWrapper critSect_;
  HMIXER outputMixerHandle_ = 0;
  UINT outputMixerId_ = 0;
  HMIXER inputMixerHandle_ = 0;
  UINT inputMixerId_ = 0;
  LineState speakerState_[kMaxNumberOfMixers];
  LineState microphoneState_[kMaxNumberOfMixers];
  mutable char str_[256] = {};
};

}  // namespace engine
