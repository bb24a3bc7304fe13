// Codec and DTMF interfaces: argument checks, then the channel or the output mixer.
#include <cstring>

#include "engine/coding/acm_codec_database.h"
#include "engine/voice/voe_errors.h"
#include "engine/voice/voe_locate.h"
#include "engine/voice/voice_engine_impl.h"
#include "platform/text.h"

namespace engine::voe {

// Lists the codecs the engine offers, configures codecs, voice detection and telephone events per
// channel, and plays DTMF tones locally. A call that acts on a channel checks its plain arguments,
// takes hold of the channel through a ScopedChannel or VOE_LOCATE, and hands the request on. Local
// tones go to the output mixer instead and need a device that is playing. Refusals detected here
// return -1, with the reason stored in statistics_ where one is set. The two DTMF feedback flags,
// guarded by api_lock_, decide whether a sent digit is also heard through the mixer or left to the
// channel.
int VoiceEngineImpl::NumOfCodecs() { return AudioCodingModule::NumberOfCodecs(); }

int VoiceEngineImpl::GetCodec(int index, CodecInst& codec) {
  // The range tests run first and short-circuit, so Codec() is asked only for an index from 0 to
  // NumberOfCodecs() - 1. With 10 codecs, 9 is looked up and 10 is refused.
  if (index < 0 || index >= AudioCodingModule::NumberOfCodecs() || AudioCodingModule::Codec(index, codec) != 0) {
    statistics_.SetLastError(VE_INVALID_LISTNR, kTraceError, "GetCodec() invalid index");
    return -1;
  }
  return 0;
}

// The checks that need nothing but the codec come before the channel lookup, so a bad name or
// channel count is reported even when the channel number is wrong too. ValidateCodec() runs after
// the lookup, so there a missing channel is reported first.
int VoiceEngineImpl::SetSendCodec(int channel, const CodecInst& codec) {
  if (!Ready()) return -1;
  // The size limit applies to L16 alone and excludes 960 itself: a pacsize of 959 passes this
  // test, 960 does not.
  if (platform::EqualsNoCase(codec.plname, "L16") && codec.pacsize >= 960) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid L16 packet size");
    return -1;
  }
  // These names denote comfort noise, telephone events and redundancy, payloads that accompany
  // speech rather than encode it, so none can serve as the send codec. Case is ignored, so "cn" is
  // refused like "CN".
  if (platform::EqualsNoCase(codec.plname, "CN") || platform::EqualsNoCase(codec.plname, "TELEPHONE-EVENT") ||
      platform::EqualsNoCase(codec.plname, "RED")) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid codec name");
    return -1;
  }
  if (codec.channels != 1 && codec.channels != 2) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid number of channels");
    return -1;
  }
  // The ScopedChannel must stay a named local that outlives ch: it holds the channel, and deletion
  // waits for its holders. The pointer must not be kept after the function returns.
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetSendCodec");
  if (!ch) return -1;
  if (!AudioCodingModule::ValidateCodec(codec)) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodec() invalid codec");
    return -1;
  }
  if (ch->SetSendCodec(codec) != 0) {
    statistics_.SetLastError(VE_CANNOT_SET_SEND_CODEC, kTraceError, "SetSendCodec() failed to set send codec");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::SetSendCodecFormatParameters(int channel, const char* fmtp) {
  if (!Ready()) return -1;
  if (fmtp == nullptr) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendCodecFormatParameters() invalid format parameters");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetSendCodecFormatParameters");
  return ch ? ch->SetSendCodecFormatParameters(fmtp) : -1;
}

int VoiceEngineImpl::GetSendCodec(int channel, CodecInst& codec) {
  // The macro supplies the ch used below, so it has to come before any use of the channel and stay
  // at function scope.
  VOE_LOCATE("GetSendCodec");
  if (ch->GetSendCodec(codec) != 0) {
    statistics_.SetLastError(VE_CANNOT_GET_SEND_CODEC, kTraceError, "GetSendCodec() failed to get send codec");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::GetRecCodec(int channel, CodecInst& codec) {
  VOE_LOCATE("GetRecCodec");
  if (ch->GetRecCodec(codec) != 0) {
    statistics_.SetLastError(VE_CANNOT_GET_REC_CODEC, kTraceError, "GetRecCodec() failed to get received codec");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::SetRecPayloadType(int channel, const CodecInst& codec) {
  VOE_LOCATE("SetRecPayloadType");
  return ch->SetRecPayloadType(codec);
}

int VoiceEngineImpl::GetRecPayloadType(int channel, CodecInst& codec) {
  VOE_LOCATE("GetRecPayloadType");
  return ch->GetRecPayloadType(codec);
}

int VoiceEngineImpl::SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency) {
  if (!Ready()) return -1;
  // 96 to 127 is the range RTP sets aside for dynamically assigned payload types; 95 and 128 are
  // both refused.
  if (type < 96 || type > 127) {
    statistics_.SetLastError(VE_INVALID_PLTYPE, kTraceError, "SetSendCNPayloadType() invalid payload type");
    return -1;
  }
  // Only the 16 and 32 kHz types can be changed. RTP gives 8 kHz comfort noise the fixed type 13.
  if (frequency != kFreq16000Hz && frequency != kFreq32000Hz) {
    statistics_.SetLastError(VE_INVALID_PLFREQ, kTraceError, "SetSendCNPayloadType() invalid payload frequency");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetSendCNPayloadType");
  return ch ? ch->SetSendCNPayloadType(type, frequency) : -1;
}

int VoiceEngineImpl::SetVADStatus(int channel, bool enable, int mode, bool disable_dtx) {
  if (!Ready()) return -1;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = scoped.ChannelPtr();
  if (!ch) {
    statistics_.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError, "SetVADStatus failed to locate channel");
    return -1;
  }
  // A mode outside 1 to 3 is not an error but falls back to 0: mode 3 is passed on as 3, while 4
  // or -1 becomes 0.
  return ch->SetVADStatus(enable, mode >= 1 && mode <= 3 ? mode : 0, disable_dtx);
}

int VoiceEngineImpl::GetVADStatus(int channel, bool& enabled, int& mode, bool& disabled_dtx) {
  if (!Ready()) return -1;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = scoped.ChannelPtr();
  if (!ch) {
    statistics_.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError, "GetVADStatus failed to locate channel");
    return -1;
  }
  return ch->GetVADStatus(enabled, mode, disabled_dtx);
}

// The four AMR setters ignore their arguments and do not test Ready(), so they record
// VE_FUNC_NOT_SUPPORTED even on an engine that is not ready.
int VoiceEngineImpl::SetAMREncFormat(int, int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "SetAMREncFormat() AMR codec is not supported");
  return -1;
}

int VoiceEngineImpl::SetAMRDecFormat(int, int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "SetAMRDecFormat() AMR codec is not supported");
  return -1;
}

int VoiceEngineImpl::SetAMRWbEncFormat(int, int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "SetAMRWbEncFormat() AMR-wb codec is not supported");
  return -1;
}

int VoiceEngineImpl::SetAMRWbDecFormat(int, int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "SetAMRWbDecFormat() AMR-wb codec is not supported");
  return -1;
}

int VoiceEngineImpl::SetISACInitTargetRate(int channel, int rate_bps, bool use_fixed_frame_size) {
  if (!Ready()) return -1;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetISACInitTargetRate");
  return ch ? ch->SetISACInitTargetRate(rate_bps, use_fixed_frame_size) : -1;
}

int VoiceEngineImpl::SetISACMaxRate(int channel, int rate_bps) {
  if (!Ready()) return -1;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetISACMaxRate");
  return ch ? ch->SetISACMaxRate(rate_bps) : -1;
}

int VoiceEngineImpl::SetISACMaxPayloadSize(int channel, int size_bytes) {
  if (!Ready()) return -1;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetISACMaxPayloadSize");
  return ch ? ch->SetISACMaxPayloadSize(size_bytes) : -1;
}

// Unlike the AMR setters, the three detection calls test Ready() first, so VE_FUNC_NOT_SUPPORTED
// is recorded only once the engine is ready. The output arguments of the status getter are never
// written.
int VoiceEngineImpl::RegisterTelephoneEventDetection(int, int, void*) {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                           "SetTelephoneEventDetectionStatus() Dtmf detection is not supported");
  return -1;
}

int VoiceEngineImpl::DeRegisterTelephoneEventDetection(int) {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                           "DeRegisterTelephoneEventDetection() Dtmf detection is not supported");
  return -1;
}

int VoiceEngineImpl::GetTelephoneEventDetectionStatus(int, bool&, int&) {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError,
                           "GetTelephoneEventDetectionStatus() Dtmf detection is not supported");
  return -1;
}

int VoiceEngineImpl::SendTelephoneEvent(int channel, int event_code, bool out_of_band, int length_ms,
                                        int attenuation_db) {
  // The feedback settings are read before the channel is held: the engine's calls take the
  // engine lock first and the channel after it (deleting a channel waits for every holder).
  bool feedback, direct;
  {
    // Both flags are copied under one lock, so they come from the same SetDtmfFeedbackStatus()
    // call. The inner block releases the lock before the channel is taken; a later change of the
    // flags does not affect this event.
    std::lock_guard<std::recursive_mutex> l(api_lock_);
    feedback = dtmf_feedback_;
    direct = dtmf_direct_feedback_;
  }
  VOE_LOCATE("SendTelephoneEvent");
  if (!ch->Sending()) {
    statistics_.SetLastError(VE_NOT_SENDING, kTraceError, "SendTelephoneEvent() sending is not active");
    return -1;
  }
  // Out-of-band events travel as a code, which fits one byte, so 0 to 255 is allowed. In-band
  // events are sent as tones, and only the 16 DTMF digits, 0 to 15, have one.
  const int max_event = out_of_band ? 255 : 15;
  // The cast folds two tests into one: a negative attenuation such as -1 wraps to a huge unsigned
  // value and fails the > 36 test. Lengths of 100 and 60000 ms are both accepted.
  if (event_code < 0 || event_code > max_event || length_ms < 100 || length_ms > 60000 ||
      static_cast<unsigned>(attenuation_db) > 36) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SendTelephoneEvent() invalid parameter(s)");
    return -1;
  }
  const bool digit = event_code <= 15;
  // Direct feedback plays the digit here, through the output mixer. With feedback on but direct
  // off, the channel is asked to play it through the last argument of the send calls below, so the
  // two paths never both sound the same event.
  if (digit && feedback && direct) {
    // The microphone is muted for the full event length, so that the tone from the loudspeaker is
    // not picked up and sent as well.
    transmit_mixer_.UpdateMuteMicrophoneTime(length_ms);
    // The local tone is 80 ms shorter than the event and so than the mute: an event of 100 ms
    // plays for 20 ms. The 100 ms minimum checked above keeps this length positive.
    output_mixer_.PlayDtmfTone(static_cast<uint8_t>(event_code), length_ms - 80, attenuation_db);
  }
  if (out_of_band)
    return ch->SendTelephoneEventOutband(static_cast<unsigned char>(event_code), length_ms, attenuation_db,
                                         feedback && !direct);
  return ch->SendTelephoneEventInband(static_cast<unsigned char>(event_code), length_ms, attenuation_db,
                                      digit && feedback && !direct);
}

int VoiceEngineImpl::SetSendTelephoneEventPayloadType(int channel, unsigned char type) {
  VOE_LOCATE("SetSendTelephoneEventPayloadType");
  return ch->SetSendTelephoneEventPayloadType(type);
}

int VoiceEngineImpl::GetSendTelephoneEventPayloadType(int channel, unsigned char& type) {
  VOE_LOCATE("GetSendTelephoneEventPayloadType");
  return ch->GetSendTelephoneEventPayloadType(type);
}

int VoiceEngineImpl::SetDtmfPlayoutStatus(int channel, bool enable) {
  VOE_LOCATE("SetDtmfPlayoutStatus");
  return ch->SetDtmfPlayoutStatus(enable);
}

int VoiceEngineImpl::GetDtmfPlayoutStatus(int channel, bool& enabled) {
  VOE_LOCATE("GetDtmfPlayoutStatus");
  // The output is written only once the channel has been found; on failure the caller's variable
  // keeps its old value.
  enabled = ch->DtmfPlayoutStatus();
  return 0;
}

// Both flags are stored under one lock so that SendTelephoneEvent() cannot read a mixed pair.
// direct_feedback has no effect there while enable is false.
int VoiceEngineImpl::SetDtmfFeedbackStatus(bool enable, bool direct_feedback) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  dtmf_feedback_ = enable;
  dtmf_direct_feedback_ = direct_feedback;
  return 0;
}

int VoiceEngineImpl::GetDtmfFeedbackStatus(bool& enabled, bool& direct_feedback) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  enabled = dtmf_feedback_;
  direct_feedback = dtmf_direct_feedback_;
  return 0;
}

int VoiceEngineImpl::PlayDtmfTone(int event_code, int length_ms, int attenuation_db) {
  if (!Ready()) return -1;
  // The device pointer is tested before use, and a tone is refused unless playout is running,
  // since the mixer's output would otherwise not be heard.
  if (!device_ || !device_->Playing()) {
    statistics_.SetLastError(VE_NOT_PLAYING, kTraceError, "PlayDtmfTone() no channel is playing out");
    return -1;
  }
  // The unsigned casts also reject negative values: an event code of -1 becomes a huge number
  // above 15.
  if (static_cast<unsigned>(event_code) > 15 || length_ms < 100 || length_ms > 60000 ||
      static_cast<unsigned>(attenuation_db) > 36) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "PlayDtmfTone() invalid tone parameter(s)");
    return -1;
  }
  // The full length is passed on here, without the 80 ms cut that SendTelephoneEvent() makes for
  // its feedback tone.
  return output_mixer_.PlayDtmfTone(static_cast<uint8_t>(event_code), length_ms, attenuation_db);
}

// There is no length argument to check; StopPlayingDtmfTone() is the call that ends the tone.
int VoiceEngineImpl::StartPlayingDtmfTone(int event_code, int attenuation_db) {
  if (!Ready()) return -1;
  if (!device_ || !device_->Playing()) {
    statistics_.SetLastError(VE_NOT_PLAYING, kTraceError, "StartPlayingDtmfTone() no channel is playing out");
    return -1;
  }
  if (static_cast<unsigned>(event_code) > 15 || static_cast<unsigned>(attenuation_db) > 36) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "StartPlayingDtmfTone() invalid tone parameter(s)");
    return -1;
  }
  return output_mixer_.StartPlayingDtmfTone(static_cast<uint8_t>(event_code), attenuation_db);
}

// Playout is not required here, unlike when starting, so a tone can still be stopped after the
// device has ceased playing.
int VoiceEngineImpl::StopPlayingDtmfTone() {
  if (!Ready()) return -1;
  return output_mixer_.StopPlayingDtmfTone();
}

}  // namespace engine::voe
