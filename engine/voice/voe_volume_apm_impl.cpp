// Volume control and audio processing interfaces. Device volumes are mapped between the
// engine's 0..255 and the device's 0..maximum; a device that reports a maximum of 0 has no
// usable volume control, and negative or out-of-range values are refused before the device.
#include <cmath>

#include "engine/voice/voe_errors.h"
#include "engine/voice/voe_locate.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

// Scales 0..255 to the device's range, rounding to the nearest step. With a device maximum of 100,
// volume 128 gives (12800 + 127) / 255 = 50, and 255 gives exactly 100.
int VoiceEngineImpl::SetSpeakerVolume(unsigned int volume) {
  if (!Ready()) return -1;
  if (volume > 255) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSpeakerVolume() invalid argument");
    return -1;
  }
  uint32_t max_volume = 0;
  // The maximum is read anew on each call, so the mapping follows a device whose range differs
  // from the last one's. The null test must come first.
  if (!device_ || device_->MaxSpeakerVolume(&max_volume) != 0) {
    statistics_.SetLastError(VE_CANNOT_SET_SPEAKER_VOLUME, kTraceError, "SetSpeakerVolume() failed to get max volume");
    return -1;
  }
  if (device_->SetSpeakerVolume((volume * max_volume + 127) / 255) != 0) {
    statistics_.SetLastError(VE_CANNOT_SET_SPEAKER_VOLUME, kTraceError, "SetSpeakerVolume() failed to set speaker volume");
    return -1;
  }
  return 0;
}

// Reverses the mapping of SetSpeakerVolume. The current level and the maximum are both needed, and
// `volume` is written only after both reads succeed.
int VoiceEngineImpl::GetSpeakerVolume(unsigned int& volume) {
  if (!Ready()) return -1;
  uint32_t device_volume = 0, max_volume = 0;
  if (!device_ || device_->SpeakerVolume(&device_volume) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "GetSpeakerVolume() unable to get speaker volume");
    return -1;
  }
  if (device_->MaxSpeakerVolume(&max_volume) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "GetSpeakerVolume() unable to get max speaker volume");
    return -1;
  }
  // A maximum of 0 would divide by zero: such a device is reported at full volume when it is
  // at or above its maximum, as the microphone side does.
  if (max_volume == 0 || device_volume >= max_volume) {
    volume = device_volume >= max_volume ? 255 : 0;
    return 0;
  }
  // Adding half the divisor rounds to nearest. At a maximum of 100, a device level of 50 gives
  // (12750 + 50) / 100 = 128, the value that SetSpeakerVolume maps to 50.
  volume = (device_volume * 255 + max_volume / 2) / max_volume;
  return 0;
}

int VoiceEngineImpl::SetMicVolume(unsigned int volume) {
  if (!Ready()) return -1;
  if (volume > 255) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetMicVolume() invalid argument");
    return -1;
  }
  uint32_t max_volume = 0;
  if (!device_ || device_->MaxMicrophoneVolume(&max_volume) != 0) {
    statistics_.SetLastError(VE_CANNOT_SET_SPEAKER_VOLUME, kTraceError, "SetMicVolume() failed to get max volume");
    return -1;
  }
  // Full volume is special: a microphone already at or above its reported maximum is left alone.
  // With a maximum of 100 and a current level of 120, writing the scaled value would lower it to
  // 100.
  if (volume == 255) {
    uint32_t current = 0;
    if (device_->MicrophoneVolume(&current) != 0) {
      statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "SetMicVolume() unable to get microphone volume");
      return -1;
    }
    if (current >= max_volume) return 0;
  }
  // Uses the same rounding as the speaker side. A small request can reach zero: at a maximum of
  // 100, volume 1 gives 227 / 255 = 0, while 2 gives 327 / 255 = 1.
  if (device_->SetMicrophoneVolume((volume * max_volume + 127) / 255) != 0) {
    statistics_.SetLastError(VE_CANNOT_SET_SPEAKER_VOLUME, kTraceError, "SetMicVolume() failed to set mic volume");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::GetMicVolume(unsigned int& volume) {
  if (!Ready()) return -1;
  uint32_t device_volume = 0, max_volume = 0;
  if (!device_ || device_->MicrophoneVolume(&device_volume) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "GetMicVolume() unable to get microphone volume");
    return -1;
  }
  if (device_->MaxMicrophoneVolume(&max_volume) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "GetMicVolume() unable to get max microphone volume");
    return -1;
  }
  // Levels above the maximum are reported as 255. The comparison also guards the division: with a
  // maximum of 0 every unsigned level is at or above it, so the right-hand side is never
  // evaluated.
  volume = device_volume >= max_volume ? 255 : (device_volume * 255 + max_volume / 2) / max_volume;
  return 0;
}

// Mutes at the device, so it covers everything the device plays, not one channel.
int VoiceEngineImpl::SetSystemOutputMute(bool enable) {
  if (!Ready()) return -1;
  if (device_->SetSpeakerMute(enable) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "SpeakerMute() unable to Set speaker mute");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::GetSystemOutputMute(bool& enabled) {
  if (!Ready()) return -1;
  // Reading into a local keeps the caller's `enabled` unchanged when the device query fails.
  bool muted = false;
  if (device_->SpeakerMute(&muted) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "SpeakerMute() unable to get speaker mute state");
    return -1;
  }
  enabled = muted;
  return 0;
}

// Mutes the microphone at the device. SetInputMute is the separate mute inside the engine; neither
// method changes the other's state.
int VoiceEngineImpl::SetSystemInputMute(bool enable) {
  if (!Ready()) return -1;
  if (device_->SetMicrophoneMute(enable) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "MicrophoneMute() unable to set microphone mute state");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::GetSystemInputMute(bool& enabled) {
  if (!Ready()) return -1;
  bool muted = false;
  if (device_->MicrophoneMute(&muted) != 0) {
    statistics_.SetLastError(VE_GET_MIC_VOL_ERROR, kTraceError, "MicrophoneMute() unable to get microphone mute state");
    return -1;
  }
  enabled = muted;
  return 0;
}

// Channel -1 mutes at the transmit mixer, ahead of the individual channels; any other number mutes
// just that channel. The two states are kept apart, so clearing one does not clear the other.
int VoiceEngineImpl::SetInputMute(int channel, bool enable) {
  if (!Ready()) return -1;
  if (channel == -1) return transmit_mixer_.SetMute(enable);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetInputMute");
  return ch ? ch->SetMute(enable) : -1;
}

// Reports only the state that was asked for: a channel may read as unmuted while the transmit
// mixer, queried with -1, is muted.
int VoiceEngineImpl::GetInputMute(int channel, bool& enabled) {
  if (!Ready()) return -1;
  if (channel == -1) {
    enabled = transmit_mixer_.IsMuted();
    return 0;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetInputMute");
  if (!ch) return -1;
  enabled = ch->Mute();
  return 0;
}

// The level belongs to the transmit mixer, so there is one input level for the whole engine and no
// channel parameter.
int VoiceEngineImpl::GetSpeechInputLevel(unsigned int& level) {
  if (!Ready()) return -1;
  level = static_cast<unsigned>(transmit_mixer_.SpeechLevel());
  return 0;
}

// Channel -1 gives the level of the mixed output, other values that of a single channel before it
// is combined with the rest.
int VoiceEngineImpl::GetSpeechOutputLevel(int channel, unsigned int& level) {
  if (!Ready()) return -1;
  if (channel == -1) {
    uint32_t l = 0;
    output_mixer_.GetSpeechOutputLevel(l);
    level = l;
    return 0;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "GetSpeechOutputLevel");
  if (!ch) return -1;
  level = static_cast<unsigned>(ch->SpeechOutputLevel());
  return 0;
}

int VoiceEngineImpl::GetSpeechInputLevelFullRange(unsigned int& level) {
  if (!Ready()) return -1;
  level = static_cast<unsigned>(transmit_mixer_.SpeechLevelFullRange());
  return 0;
}

// Same choice between the mix and one channel as in GetSpeechOutputLevel, but read from the
// full-range meters.
int VoiceEngineImpl::GetSpeechOutputLevelFullRange(int channel, unsigned int& level) {
  if (!Ready()) return -1;
  if (channel == -1) {
    uint32_t l = 0;
    output_mixer_.GetSpeechOutputLevelFullRange(l);
    level = l;
    return 0;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "GetSpeechOutputLevelFullRange");
  if (!ch) return -1;
  level = static_cast<unsigned>(ch->SpeechOutputLevelFullRange());
  return 0;
}

// A factor of 1 leaves the level as it is, and up to tenfold amplification is allowed. The range
// is checked before the channel lookup, so a bad factor is reported first.
int VoiceEngineImpl::SetChannelOutputVolumeScaling(int channel, float scaling) {
  if (!Ready()) return -1;
  if (!(scaling >= 0.0f && scaling <= 10.0f)) {  // also refuses NaN
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetChannelOutputVolumeScaling() invalid parameter");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetChannelOutputVolumeScaling");
  return ch ? ch->SetChannelOutputVolumeScaling(scaling) : -1;
}

int VoiceEngineImpl::GetChannelOutputVolumeScaling(int channel, float& scaling) {
  VOE_LOCATE("GetChannelOutputVolumeScaling");
  return ch->GetChannelOutputVolumeScaling(scaling);
}

// Panning needs a stereo playout device, and that is tested before the arguments: on a mono device
// even an invalid pan reports missing stereo support. Channel -1 pans the whole mix, other values
// one channel.
int VoiceEngineImpl::SetOutputVolumePan(int channel, float left, float right) {
  if (!Ready()) return -1;
  bool stereo = false;
  if (!device_ || device_->StereoPlayoutIsAvailable(&stereo) != 0 || !stereo) {
    statistics_.SetLastError(VE_STEREO_NOT_SUPPORTED, kTraceError, "SetOutputVolumePan() stereo playout not supported");
    return -1;
  }
  // Stated as "not within range" so that a NaN on either side fails the comparisons and is
  // refused, which a test for values below 0 or above 1 would let through.
  if (!(left >= 0.0f && left <= 1.0f && right >= 0.0f && right <= 1.0f)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetOutputVolumePan() invalid parameter");
    return -1;
  }
  if (channel == -1) return output_mixer_.SetOutputVolumePan(left, right);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetOutputVolumePan");
  return ch ? ch->SetOutputVolumePan(left, right) : -1;
}

// Fails on a device without stereo playout even though pan values may have been stored earlier, so
// callers cannot count on reading back a setting after a device change.
int VoiceEngineImpl::GetOutputVolumePan(int channel, float& left, float& right) {
  if (!Ready()) return -1;
  bool stereo = false;
  if (!device_ || device_->StereoPlayoutIsAvailable(&stereo) != 0 || !stereo) {
    statistics_.SetLastError(VE_STEREO_NOT_SUPPORTED, kTraceError, "GetOutputVolumePan() stereo playout not supported");
    return -1;
  }
  if (channel == -1) return output_mixer_.GetOutputVolumePan(left, right);
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "GetOutputVolumePan");
  return ch ? ch->GetOutputVolumePan(left, right) : -1;
}

// Audio processing.

int VoiceEngineImpl::SetNsStatus(bool enable, NsModes mode) {
  if (!Ready()) return -1;
  // Starting from the current level is what makes kNsUnchanged work: the same level is simply
  // written back.
  int level = apm_->NoiseSuppressionLevel();
  switch (mode) {
    case kNsUnchanged: break;
    case kNsLowSuppression: level = 0; break;
    case kNsModerateSuppression: level = 1; break;
    case kNsHighSuppression: level = 2; break;
    case kNsVeryHighSuppression: level = 3; break;
    // Conference shares level 2 with high suppression, so GetNsStatus cannot tell the two apart
    // afterwards.
    case kNsConference: level = 2; break;
    // Any mode not listed, the default one included, is treated as moderate.
    default: level = 1; break;
  }
  if (apm_->SetNoiseSuppressionLevel(level) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetNsStatus() failed to set Ns mode");
    return -1;
  }
  if (apm_->EnableNoiseSuppression(enable) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetNsStatus() failed to set Ns state");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::GetNsStatus(bool& enabled, NsModes& mode) {
  if (!Ready()) return -1;
  enabled = apm_->NoiseSuppressionEnabled();
  // The sum works only while the enumerators after kNsLowSuppression follow the order of levels 0
  // to 3. Inserting one between them would shift every reported mode.
  mode = static_cast<NsModes>(kNsLowSuppression + apm_->NoiseSuppressionLevel());
  return 0;
}

// Sets the mode, then the on/off state, then the device. The first two must succeed; a refusal by
// the device only leaves a warning and the call returns 0. With the fixed digital mode the
// device's own setting is left as it was.
int VoiceEngineImpl::SetAgcStatus(bool enable, AgcModes mode) {
  if (!Ready()) return -1;
  AudioProcessingAdapter::AgcMode m = apm_->GainControlMode();
  switch (mode) {
    case kAgcUnchanged: break;
    case kAgcAdaptiveDigital: m = AudioProcessingAdapter::kAdaptiveDigital; break;
    case kAgcFixedDigital: m = AudioProcessingAdapter::kFixedDigital; break;
    // The default mode and any unlisted value select the adaptive analog control.
    default: m = AudioProcessingAdapter::kAdaptiveAnalog; break;
  }
  if (apm_->SetGainControlMode(m) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetAgcStatus() failed to set Agc mode");
    return -1;
  }
  if (apm_->EnableGainControl(enable) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetAgcStatus() failed to set Agc state");
    return -1;
  }
  // The device carries the microphone level unless the control is purely digital.
  if (m != AudioProcessingAdapter::kFixedDigital && device_ && device_->SetAGC(enable) != 0)
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning, "SetAgcStatus() failed to set Agc mode");
  return 0;
}

int VoiceEngineImpl::GetAgcStatus(bool& enabled, AgcModes& mode) {
  if (!Ready()) return -1;
  enabled = apm_->GainControlEnabled();
  // Relies on both enumerations listing the modes in the same order, with kAgcAdaptiveAnalog
  // matching the adapter's value 0.
  mode = static_cast<AgcModes>(static_cast<int>(kAgcAdaptiveAnalog) + static_cast<int>(apm_->GainControlMode()));
  return 0;
}

// The three settings are applied one after another and the first failure ends the call. Earlier
// ones are not rolled back: if the gain is refused, the new target level is already active. The
// adapter, not this method, judges the ranges.
int VoiceEngineImpl::SetAgcConfig(const AgcConfig& config) {
  if (!Ready()) return -1;
  if (apm_->SetTargetLevelDbfs(config.targetLeveldBOv) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError,
                             "SetAgcConfig() failed to set target peak |level| (or envelope) of the Agc");
    return -1;
  }
  if (apm_->SetCompressionGainDb(config.digitalCompressionGaindB) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError,
                             "SetAgcConfig() failed to set the range in |gain| the digital compression stage may apply");
    return -1;
  }
  if (apm_->EnableLimiter(config.limiterEnable) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetAgcConfig() failed to set hard limiter to the signal");
    return -1;
  }
  return 0;
}

// Reads back what the audio processing currently holds, so after a partly failed SetAgcConfig it
// shows the mixture that is really in force.
int VoiceEngineImpl::GetAgcConfig(AgcConfig& config) {
  if (!Ready()) return -1;
  config.targetLeveldBOv = static_cast<unsigned short>(apm_->TargetLevelDbfs());
  config.digitalCompressionGaindB = static_cast<unsigned short>(apm_->CompressionGainDb());
  config.limiterEnable = apm_->LimiterEnabled();
  return 0;
}

// Two cancellers exist, the full one and the mobile one, and `ec_in_use_` remembers which was
// chosen last. After SetEcStatus(true, kEcAecm) the flag is false, so a later call with (false,
// kEcUnchanged) switches off the mobile one.
int VoiceEngineImpl::SetEcStatus(bool enable, EcModes mode) {
  if (!Ready()) return -1;
  // kEcUnchanged keeps the canceller chosen last; otherwise everything but kEcAecm means the full
  // one. The value has no effect for an invalid mode, because the next check returns before it is
  // used.
  const bool full = mode == kEcUnchanged ? ec_in_use_ : mode != kEcAecm;
  if (mode > kEcAecm || mode < kEcUnchanged) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetEcStatus() invalid EC mode");
    return -1;
  }
  if (full) {
    // When switching on, the other canceller is turned off first so that both do not process the
    // same signal. When switching off, the other one is not touched.
    if (enable && apm_->EchoControlMobileEnabled()) apm_->EnableEchoControlMobile(false);
    // The suppression level is written on every pass through here, also when disabling: 2 for
    // conference and 1 for all other modes, kEcUnchanged included.
    if (apm_->EnableEchoCancellation(enable) != 0 ||
        apm_->SetEchoSuppressionLevel(mode == kEcConference ? 2 : 1) != 0) {
      statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetEcStatus() failed to set AEC state");
      return -1;
    }
    // Updated only after success, so a failed switch leaves GetEcStatus and kEcUnchanged referring
    // to the previous canceller.
    ec_in_use_ = true;
  } else {
    if (enable && apm_->EchoCancellationEnabled()) apm_->EnableEchoCancellation(false);
    if (apm_->EnableEchoControlMobile(enable) != 0) {
      statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetEcStatus() failed to set AECM state");
      return -1;
    }
    ec_in_use_ = false;
  }
  return 0;
}

// Only two modes are ever reported. A canceller started as kEcConference reads back as kEcAec,
// since just the choice between full and mobile is remembered.
int VoiceEngineImpl::GetEcStatus(bool& enabled, EcModes& mode) {
  if (!Ready()) return -1;
  if (ec_in_use_) {
    enabled = apm_->EchoCancellationEnabled();
    mode = kEcAec;
  } else {
    enabled = apm_->EchoControlMobileEnabled();
    mode = kEcAecm;
  }
  return 0;
}

// Tests for the audio processing object itself instead of calling Ready(), so it works as soon as
// that object exists and reports its absence as an audio processing error.
int VoiceEngineImpl::EnableHighPassFilter(bool enable) {
  if (!apm_ || apm_->EnableHighPassFilter(enable) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "HighPassFilter::Enable() failed.");
    return -1;
  }
  return 0;
}

// Without an audio processing object the answer is false and no error is set.
bool VoiceEngineImpl::IsHighPassFilterEnabled() { return apm_ && apm_->HighPassFilterEnabled(); }

int VoiceEngineImpl::SetRxNsStatus(int channel, bool enable, NsModes mode) {
  VOE_LOCATE("SetRxNsStatus");
  return ch->SetRxNsStatus(enable, mode);
}

int VoiceEngineImpl::GetRxNsStatus(int channel, bool& enabled, NsModes& mode) {
  VOE_LOCATE("GetRxNsStatus");
  return ch->GetRxNsStatus(enabled, mode);
}

int VoiceEngineImpl::SetRxAgcStatus(int channel, bool enable, AgcModes mode) {
  VOE_LOCATE("SetRxAgcStatus");
  return ch->SetRxAgcStatus(enable, mode);
}

int VoiceEngineImpl::GetRxAgcStatus(int channel, bool& enabled, AgcModes& mode) {
  VOE_LOCATE("GetRxAgcStatus");
  return ch->GetRxAgcStatus(enabled, mode);
}

// Echo metrics and delay logging are switched as a pair. If the second switch fails the first has
// already changed, and GetEcMetricsStatus will then report the mismatch.
int VoiceEngineImpl::SetEcMetricsStatus(bool enable) {
  if (!Ready()) return -1;
  if (apm_->EnableEchoMetrics(enable) != 0 || apm_->EnableDelayLogging(enable) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetEcMetricsStatus() unable to set EC metrics mode");
    return -1;
  }
  return 0;
}

// Works only with the full echo canceller running; the mobile one does not satisfy the check. If
// the adapter has no values, the result is -1 with no last error set here and the outputs
// unchanged.
int VoiceEngineImpl::GetEchoMetrics(int& erl, int& erle, int& rerl, int& a_nlp) {
  if (!Ready()) return -1;
  if (!apm_->EchoCancellationEnabled()) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceWarning, "GetEchoMetrics() AudioProcessingModule AEC is not enabled");
    return -1;
  }
  AudioProcessingAdapter::EchoMetrics m;
  if (apm_->GetEchoMetrics(&m) != 0) return -1;
  erl = m.erl;
  erle = m.erle;
  rerl = m.rerl;
  a_nlp = m.a_nlp;
  return 0;
}

// Typing detection is built on the voice detector, so this is the same switch that
// TimeSinceLastTyping and GetTypingDetectionStatus test. The likelihood is also set when
// disabling, and a failure there leaves the new on/off state in place.
int VoiceEngineImpl::SetTypingDetectionStatus(bool enable) {
  if (!Ready()) return -1;
  if (apm_->EnableVoiceDetection(enable) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceWarning, "SetTypingDetectionStatus() failed to set VAD state");
    return -1;
  }
  if (apm_->SetVoiceLikelihood(0) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceWarning, "SetTypingDetectionStatus() failed to set VAD likelihood to low");
    return -1;
  }
  return 0;
}

// The argument is ignored and the result is -1 either way; only the error differs, depending on
// whether the engine is initialised.
int VoiceEngineImpl::EnableDriftCompensation(bool) {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_APM_ERROR, kTraceWarning, "Drift compensation is not supported on this platform.");
  return -1;
}

// Ready() must come first, because it keeps the adapter from being used before initialisation.
// False can thus also mean that the engine is not ready.
bool VoiceEngineImpl::DriftCompensationEnabled() { return Ready() && apm_->DriftCompensationEnabled(); }

// An offset given while there is no audio processing object is dropped without an error, so it
// must be set again once the object exists.
void VoiceEngineImpl::SetDelayOffsetMs(int offset) {
  if (apm_) apm_->set_delay_offset_ms(offset);
}

// A result of 0 may be a real offset or the absence of the object.
int VoiceEngineImpl::DelayOffsetMs() { return apm_ ? apm_->delay_offset_ms() : 0; }

int VoiceEngineImpl::SetAECMMode(AecmModes mode, bool enable_cng) {
  if (!Ready()) return -1;
  // The mode's numeric value serves directly as the routing value. Anything outside the known
  // range falls back to 0 instead of being refused.
  const int routing = mode >= kAecmQuietEarpieceOrHeadset && mode <= kAecmLoudSpeakerphone ? mode : 0;
  if (apm_->SetRoutingMode(routing) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetAECMMode() failed to set AECM routing mode");
    return -1;
  }
  if (apm_->EnableComfortNoise(enable_cng) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "SetAECMMode() failed to set comfort noise state for AECM");
    return -1;
  }
  return 0;
}

// Casts the routing value straight back to a mode, so a call that fell back to 0 in SetAECMMode
// reads as the mode numbered 0, not as the one requested.
int VoiceEngineImpl::GetAECMMode(AecmModes& mode, bool& enabled_cng) {
  if (!Ready()) return -1;
  mode = static_cast<AecmModes>(apm_->RoutingMode());
  enabled_cng = apm_->ComfortNoiseEnabled();
  return 0;
}

int VoiceEngineImpl::SetRxAgcConfig(int channel, const AgcConfig& config) {
  VOE_LOCATE("SetRxAgcConfig");
  return ch->SetRxAgcConfig(config);
}

int VoiceEngineImpl::GetRxAgcConfig(int channel, AgcConfig& config) {
  VOE_LOCATE("GetRxAgcConfig");
  return ch->GetRxAgcConfig(config);
}

int VoiceEngineImpl::RegisterRxVadObserver(int channel, VoERxVadCallback& observer) {
  VOE_LOCATE("RegisterRxVadObserver");
  return ch->RegisterRxVadObserver(observer);
}

int VoiceEngineImpl::DeRegisterRxVadObserver(int channel) {
  VOE_LOCATE("DeRegisterRxVadObserver");
  return ch->DeRegisterRxVadObserver();
}

int VoiceEngineImpl::VoiceActivityIndicator(int channel) {
  VOE_LOCATE("DeRegisterRxVadObserver");
  return ch->VoiceActivityIndicator();
}

int VoiceEngineImpl::GetEcMetricsStatus(bool& enabled) {
  if (!Ready()) return -1;
  const bool metrics = apm_->EchoMetricsEnabled(), delay = apm_->DelayLoggingEnabled();
  // One flag can describe the pair only while both agree. They part ways when SetEcMetricsStatus
  // fails halfway; repeating that call successfully brings them back together.
  if (metrics != delay) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError, "GetEcMetricsStatus() delay logging and echo mode are not the same");
    return -1;
  }
  enabled = metrics;
  return 0;
}

// Like GetEchoMetrics, this requires the full canceller to be enabled. A failed query is only
// traced, with no new last error, and the outputs are written only on success.
int VoiceEngineImpl::GetEcDelayMetrics(int& delay_median, int& delay_std) {
  if (!Ready()) return -1;
  if (!apm_->EchoCancellationEnabled()) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceWarning, "GetEcDelayMetrics() AudioProcessingModule AEC is not enabled");
    return -1;
  }
  int median = 0, std_dev = 0;
  if (apm_->GetDelayMetrics(&median, &std_dev) != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1),
               "GetEcDelayMetrics(), AudioProcessingModule delay-logging error");
    return -1;
  }
  delay_median = median;
  delay_std = std_dev;
  return 0;
}

int VoiceEngineImpl::GetTypingDetectionStatus(bool& enabled) {
  if (!Ready()) return -1;
  enabled = apm_->VoiceDetectionEnabled();
  return 0;
}

// The mixer's figure is used only while the voice detector is on, since typing is not tracked
// without it. SetTypingDetectionStatus(true) has to come first.
int VoiceEngineImpl::TimeSinceLastTyping(int& seconds) {
  if (!Ready()) return -1;
  if (!apm_->VoiceDetectionEnabled()) {
    statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "SetTypingDetectionStatus is not enabled");
    return -1;
  }
  return transmit_mixer_.TimeSinceLastTyping(seconds);
}

// The five values go to the transmit mixer in the same order and without range checks here.
// Detection need not be on at that time.
int VoiceEngineImpl::SetTypingDetectionParameters(int time_window, int cost_per_typing, int reporting_threshold,
                                                  int penalty_decay, int type_event_delay) {
  if (!Ready()) return -1;
  return transmit_mixer_.SetTypingDetectionParameters(time_window, cost_per_typing, reporting_threshold, penalty_decay,
                                                      type_event_delay);
}

// Acts on the transmit mixer without a Ready() check, so it can be called before initialisation;
// with no return value there would be no way to report a failure.
void VoiceEngineImpl::EnableStereoChannelSwapping(bool enable) { transmit_mixer_.EnableStereoChannelSwapping(enable); }

bool VoiceEngineImpl::IsStereoChannelSwappingEnabled() { return transmit_mixer_.IsStereoChannelSwappingEnabled(); }

// The adapter's result is returned directly and no last error is added here, so a failure to
// record shows only in the return value.
int VoiceEngineImpl::StartDebugRecording(const char* file_name_utf8) {
  if (!Ready()) return -1;
  return apm_->StartDebugRecording(file_name_utf8);
}

int VoiceEngineImpl::StopDebugRecording() {
  if (!Ready()) return -1;
  return apm_->StopDebugRecording();
}

}  // namespace engine::voe
