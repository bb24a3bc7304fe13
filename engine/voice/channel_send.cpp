// The channel's send path: every 10 ms the transmit mixer copies the captured frame in; the
// channel applies mute, the per-channel recording hook and in-band DTMF, encodes through the
// audio coding module and hands each payload to the RTP/RTCP module. Nothing here allocates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/coding/acm_codec_database.h"
#include "engine/voice/channel.h"
#include "engine/voice/frame_operations.h"
#include "engine/voice/output_mixer.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"
#include "platform/text.h"

namespace engine::voe {

// Carries captured audio from the mixer to the network and holds the settings that shape that
// path. Demultiplex fills send_frame_, PrepareEncodeAndSend alters it in place, and EncodeAndSend
// stamps it and gives it to the coding module; SendData passes an encoded payload on to the RTP
// module. The steps share send_frame_, so they must run in that order for each frame, while
// send_timestamp_ and the level sums carry over from frame to frame. The setters go to the coding
// module, the RTP module or both, and most keep a local copy only of what was accepted.
int32_t Channel::Demultiplex(const AudioFrame& frame) {
  CopyFrom(send_frame_, frame);  // the 10 ms only, not the frame's whole capacity
  send_frame_.id = channel_id_;
  return 0;
}

// Edits send_frame_ in place, and the order matters. Mute comes before the hook, so the hook sees
// silence on a muted channel, and before the tone, so DTMF still goes out while muted. The level
// is summed last and so measures what the encoder will get.
int32_t Channel::PrepareEncodeAndSend(int mixing_frequency) {
  if (send_frame_.samples_per_channel == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::PrepareEncodeAndSend() invalid audio frame");
    return -1;
  }
  if (input_file_playing_) MixOrReplaceAudioWithFile(mixing_frequency);
  if (mute_) AudioFrameOperations::Mute(send_frame_);
  // The first load, without the lock, spares frames with no hook the cost of locking. The pointer
  // is read again under callback_lock_ because it may have been cleared in between.
  if (input_media_.load(std::memory_order_acquire)) {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (VoEMediaProcess* hook = input_media_.load())
      hook->Process(channel_id_, kRecordingPerChannel, send_frame_.data, send_frame_.samples_per_channel,
                    send_frame_.sample_rate_hz, send_frame_.num_channels == 2);
  }
  // The result is not passed on: when no tone can be made, the frame keeps the audio it has and is
  // still sent.
  InsertInbandDtmfTone();
  if (include_audio_level_) {
    const int n = send_frame_.samples_per_channel * send_frame_.num_channels;
    // Squares are summed over the interleaved samples of all channels, in double because one
    // full-scale sample already adds about 2^30. SendData turns the sums into a level and clears
    // them, so a 20 ms packet covers two frames.
    for (int i = 0; i < n; ++i) level_energy_ += static_cast<double>(send_frame_.data[i]) * send_frame_.data[i];
    level_samples_ += static_cast<uint32_t>(n);
  }
  return 0;
}

// The level of the audio since the last packet in -dBov, 0 (loudest) .. 127 (silence).
static uint8_t LevelDbov(double energy, uint32_t samples) {
  // Digital silence must leave here: the logarithm of zero is minus infinity, which lround cannot
  // turn into an integer.
  if (samples == 0 || energy <= 0) return 127;
  const double rms = std::sqrt(energy / samples);
  // The level is the distance below full scale with its sign dropped. An rms of 32768 gives 0,
  // 3277 gives 20 and 328 gives 40; the clamp then keeps very quiet audio at 127.
  const double dbov = -20.0 * std::log10(rms / 32768.0);
  return static_cast<uint8_t>(std::clamp(std::lround(dbov), 0L, 127L));
}

// Starts the next queued tone when one is due, then writes 10 ms of the current tone over the
// frame. It has to run once per frame, since the pause between tones is counted in calls.
int32_t Channel::InsertInbandDtmfTone() {
  // Keeps two tones apart so that the far end hears two key presses. The delay is 0 after a tone's
  // last frame and grows by 10 with each frame without a tone; it must exceed 100, so 11 such
  // frames, 110 ms, pass before the next tone starts.
  if (dtmf_queue_.PendingDtmf() && !dtmf_generator_.IsAddingTone() && dtmf_generator_.DelaySinceLastTone() > 100) {
    uint16_t length_ms = 0;
    uint8_t attenuation = 0;
    const int8_t event = dtmf_queue_.NextDtmf(&length_ms, &attenuation);
    // NextDtmf gives -1 if the queue was emptied after PendingDtmf was read.
    if (event >= 0) {
      dtmf_generator_.AddTone(static_cast<uint8_t>(event), length_ms, attenuation);
      if (play_inband_dtmf_ && output_mixer_)
        output_mixer_->PlayDtmfTone(static_cast<uint8_t>(event), length_ms - 80, attenuation);
    }
  }
  if (!dtmf_generator_.IsAddingTone()) {
    dtmf_generator_.UpdateDelaySinceLastTone();
    return 0;
  }
  uint16_t rate = 0;
  dtmf_generator_.GetSampleRate(rate);
  // AddTone counted the tone in samples at the generator's own rate. When the frame's rate
  // differs, SetSampleRate changes only the rate, so ResetTone must follow to recompute the
  // lengths and restart the oscillators: 200 ms is 1600 samples at 8 kHz but 3200 at 16 kHz. A
  // rate other than 8, 16 or 32 kHz ends the call with the audio untouched.
  if (rate != send_frame_.sample_rate_hz) {
    if (dtmf_generator_.SetSampleRate(static_cast<uint16_t>(send_frame_.sample_rate_hz)) != 0) return -1;
    dtmf_generator_.ResetTone();
  }
  // Room for 10 ms at 32 kHz, the highest rate the generator takes.
  int16_t tone[320];
  uint16_t n = 0;
  if (dtmf_generator_.Get10msTone(tone, n) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::EncodeAndSend() inserting Dtmf failed");
    return -1;
  }
  const int channels = send_frame_.num_channels;
  // The tone replaces the captured audio and is not mixed with it. The generator is mono, so each
  // sample is written to every interleaved channel; the double bound stops at the shorter of frame
  // and tone.
  for (int i = 0; i < send_frame_.samples_per_channel && i < n; ++i)
    for (int c = 0; c < channels; ++c) send_frame_.data[i * channels + c] = tone[i];
  return 0;
}

// Stamps the prepared frame with the running clock and hands it to the coding module. It relies on
// PrepareEncodeAndSend having run on the same frame, and refuses an empty one just as that does.
int32_t Channel::EncodeAndSend() {
  if (send_frame_.samples_per_channel == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::EncodeAndSend() invalid audio frame");
    return -1;
  }
  send_frame_.id = channel_id_;
  send_frame_.timestamp = send_timestamp_;
  if (acm_->Add10MsData(send_frame_) != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::EncodeAndSend() ACM encoding failed");
    return -1;
  }
  // The clock counts samples per channel, so 10 ms at 16 kHz adds 160 whether the frame is mono or
  // stereo. It moves after the frame was stamped, which gives the frame the time of its first
  // sample.
  send_timestamp_ += send_frame_.samples_per_channel;
  return acm_->Process();
}

int32_t Channel::AdvanceSendTimestamp() {
  // While the input is on hold nothing is sent, but the clock runs on so that the peer's
  // jitter buffer sees the gap as time passing, not as a timestamp jump backwards.
  send_timestamp_ += send_frame_.samples_per_channel;
  return 0;
}

// Capture that reaches the channel later than the far end's jitter buffer waits for it (a
// capture thread or a whole process held up) is not sent: the far end has played concealment
// in its place already, and a burst of it would stand in that buffer as extra delay for
// seconds. Its time still passes in the timestamps, so the far end sees a gap, not a jump.
// The far end's target is not known here. On a steady network it is a packet or so; this
// end's own target stands for it up to that much and no further: a larger one of ours comes
// from bursts the far end's hold-ups sent us, and letting as much through to it would keep
// its target up in turn, each side's raising the other's. A block is a block old when it is
// handed over: that much is never held against it. What the encoder holds of a packet begun
// before the stale run is as old: it goes with the run.
bool Channel::SkipsStaleCapture(int age_ms) {
  constexpr int kSteadyTargetMs = 30, kBlockMs = 10;
  // With a target of 20 ms the limit is 30, so capture aged 30 ms is still sent and 31 ms is
  // stale. A target of 200 is cut to 30 and the limit is 40; a target of zero or less gives 40 as
  // well.
  const int target = acm_->PlayoutTargetMs();
  const int limit = (target > 0 ? std::min(target, kSteadyTargetMs) : kSteadyTargetMs) + kBlockMs;
  const bool stale = age_ms > limit;
  // Only the first stale block of a run resets the encoder; later ones find skipping_stale_ set.
  // This call does not move send_timestamp_, which is left to AdvanceSendTimestamp.
  if (stale && !skipping_stale_) acm_->ResetEncoder();
  if (stale) {
    // Adds the block's real duration, 160 samples at 16 kHz being 10 ms, and takes 10 when the
    // rate is not set, which also avoids a division by zero.
    stale_skipped_ms_ += send_frame_.sample_rate_hz > 0 ? 1000 * send_frame_.samples_per_channel / send_frame_.sample_rate_hz : 10;
  } else if (stale_skipped_ms_ > 0) {
    // Logged once, when the first fresh block ends the run, rather than for every block left out.
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::SkipsStaleCapture() left out %d ms of capture older than %d ms", stale_skipped_ms_, limit);
    stale_skipped_ms_ = 0;
  }
  skipping_stale_ = stale;
  return stale;
}

// Sends one encoded payload. The level is set before the send so that it can travel with this
// packet, and the sums are cleared at once, so the next packet starts from nothing even if this
// send fails.
int32_t Channel::SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, const uint8_t* payload,
                          uint16_t length, const RTPFragmentationHeader* fragmentation) {
  if (include_audio_level_) {
    rtp_->SetAudioLevel(LevelDbov(level_energy_, level_samples_));
    level_energy_ = 0;
    level_samples_ = 0;
  }
  if (rtp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), timestamp, -1, payload, length,
                             fragmentation) != 0) {
    statistics_->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceWarning,
                              "Channel::SendData() failed to send data to RTP/RTCP module");
    return -1;
  }
  // Recorded only after a successful send. InsertExtraRTPPacket reuses the timestamp and payload
  // type for its own packet.
  send_frame_type_ = frame_type == kAudioFrameSpeech ? 1 : 0;
  last_local_timestamp_ = timestamp;
  last_payload_type_ = static_cast<int8_t>(payload_type);
  return 0;
}

// Starting twice is harmless: the second call finds sending_ set and returns 0. The flag is raised
// under the lock, but the RTP calls run after its release, so a failure has to take the lock again
// to lower the flag.
int32_t Channel::StartSend() {
  {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (sending_) return 0;
    sending_ = true;
  }
  if (rtp_->SetSendingStatus(true) != 0 || rtp_->SetSendingMediaStatus(true) != 0) {
    statistics_->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "StartSend() RTP/RTCP failed to start sending");
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    sending_ = false;
    return -1;
  }
  return 0;
}

// Lowers sending_ first, then stops the RTP module. A failure there is stored as the last error,
// but the call still returns 0 and the channel counts as stopped.
int32_t Channel::StopSend() {
  {
    std::lock_guard<std::recursive_mutex> l(callback_lock_);
    if (!sending_) return 0;
    sending_ = false;
  }
  if (rtp_->SetSendingStatus(false) != 0 || rtp_->ResetSendDataCountersRTP() != 0)
    statistics_->SetLastError(VE_RTP_RTCP_MODULE_ERROR, kTraceWarning, "StartSend() RTP/RTCP failed to stop sending");
  return 0;
}

bool Channel::Sending() const { return sending_; }

// Play stands for the output and send for the input, and a one-sided mode leaves the other side as
// it was. With both held, releasing kHoldPlayOnly leaves the input on hold, and GetOnHoldStatus
// then reports kHoldSendOnly.
int32_t Channel::SetOnHoldStatus(bool enable, OnHoldModes mode) {
  if (mode == kHoldSendAndPlay) {
    output_on_hold_ = enable;
    input_on_hold_ = enable;
  } else if (mode == kHoldPlayOnly) {
    output_on_hold_ = enable;
  } else if (mode == kHoldSendOnly) {
    input_on_hold_ = enable;
  }
  return 0;
}

int32_t Channel::GetOnHoldStatus(bool& enabled, OnHoldModes& mode) {
  enabled = output_on_hold_ || input_on_hold_;
  // With neither side held, mode is not written and keeps the caller's value, so it means
  // something only when enabled is true.
  if (output_on_hold_ && input_on_hold_) mode = kHoldSendAndPlay;
  else if (output_on_hold_) mode = kHoldPlayOnly;
  else if (input_on_hold_) mode = kHoldSendOnly;
  return 0;
}

int32_t Channel::SetMute(bool enable) {
  mute_ = enable;
  return 0;
}

// The codec has to be known to both modules: the coding module encodes with it, and the RTP module
// maps its payload type to a name, clock rate and channel count.
int32_t Channel::SetSendCodec(const CodecInst& codec) {
  if (acm_->RegisterSendCodec(codec) != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
               "SetSendCodec() failed to register codec to ACM");
    return -1;
  }
  if (rtp_->RegisterSendPayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq,
                                static_cast<uint8_t>(codec.channels), codec.rate) != 0) {
    // The payload type may still be bound to an earlier codec, so it is freed and registered once
    // more; only a second refusal counts as failure.
    rtp_->DeRegisterSendPayload(static_cast<int8_t>(codec.pltype));
    if (rtp_->RegisterSendPayload(codec.plname, static_cast<int8_t>(codec.pltype), codec.plfreq,
                                  static_cast<uint8_t>(codec.channels), codec.rate) != 0) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
                 "SetSendCodec() failed to register codec to RTP/RTCP module");
      return -1;
    }
  }
  if (rtp_->SetAudioPacketSize(static_cast<uint16_t>(codec.pacsize)) != 0) {
    Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, channel_id_),
               "SetSendCodec() failed to set audio packet size");
    return -1;
  }
  return 0;
}

int32_t Channel::SetSendCodecFormatParameters(const char* fmtp) {
  if (acm_->SetSendCodecFormatParameters(fmtp) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                 "SetSendCodecFormatParameters() failed to apply the format parameters");
  return 0;
}

int32_t Channel::GetSendCodec(CodecInst& codec) { return acm_->SendCodec(&codec); }

int32_t Channel::GetRecCodec(CodecInst& codec) {
  // The codec of the last received packet, found from the payload type the jitter buffer saw.
  int8_t pt = -1;
  // Asks the RTP module, codec by codec, which payload type each database entry is registered
  // under, and stops at the one matching the last received packet. The caller's codec is written
  // only on a match, and its pltype becomes the registered number in place of the database's.
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    CodecInst c;
    if (ACMCodecDB::Codec(i, c) != 0) continue;
    if (rtp_->ReceivePayloadType(c.plname, c.plfreq, static_cast<uint8_t>(c.channels), c.rate, &pt) == 0 &&
        pt == last_received_payload_type_) {
      codec = c;
      codec.pltype = pt;
      return 0;
    }
  }
  return -1;
}

int32_t Channel::SetSendCNPayloadType(int type, PayloadFrequencies frequency) {
  // Comfort noise has its own entry per clock rate; anything other than 16 or 32 kHz falls back to
  // 8 kHz.
  const int freq = frequency == kFreq16000Hz || frequency == kFreq32000Hz ? frequency : 8000;
  CodecInst codec;
  if (AudioCodingModule::CodecByName("CN", codec, freq, 1) < 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError,
                 "SetSendCNPayloadType() failed to retrieve default CN codec settings");
  codec.pltype = type;
  if (acm_->RegisterSendCodec(codec) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetSendCNPayloadType() failed to register CN to ACM");
  if (rtp_->RegisterSendPayload(codec.plname, static_cast<int8_t>(type), codec.plfreq, 1, 0) != 0) {
    rtp_->DeRegisterSendPayload(static_cast<int8_t>(type));
    if (rtp_->RegisterSendPayload(codec.plname, static_cast<int8_t>(type), codec.plfreq, 1, 0) != 0)
      return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                   "SetSendCNPayloadType() failed to register CN to RTP/RTCP module");
  }
  return 0;
}

int32_t Channel::SetVADStatus(bool enable, int mode, bool disable_dtx) {
  // DTX depends on VAD, so it is requested only when VAD is on and DTX is not disabled: enable
  // with disable_dtx set gives VAD alone. The fields below change only once the module has
  // accepted.
  if (acm_->SetVAD(enable && !disable_dtx, enable, mode) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetVADStatus() failed to set VAD");
  vad_enabled_ = enable;
  vad_mode_ = mode;
  dtx_disabled_ = disable_dtx;
  return 0;
}

int32_t Channel::GetVADStatus(bool& enabled, int& mode, bool& disabled_dtx) {
  enabled = vad_enabled_;
  mode = vad_mode_;
  // Reports DTX as disabled whenever VAD is off, even if SetVADStatus was called with disable_dtx
  // false.
  disabled_dtx = dtx_disabled_ || !vad_enabled_;
  return 0;
}

// Passes the event straight to the RTP module, so the audio in send_frame_ is not touched, unlike
// with the in-band variant.
int32_t Channel::SendTelephoneEventOutband(unsigned char event, int length_ms, int attenuation_db, bool play_event) {
  play_outband_dtmf_ = play_event;
  if (rtp_->SendTelephoneEventOutband(event, static_cast<uint16_t>(length_ms), static_cast<uint8_t>(attenuation_db)) != 0) {
    statistics_->SetLastError(VE_SEND_DTMF_FAILED, kTraceWarning, "SendTelephoneEventOutband() failed to send event");
    return -1;
  }
  return 0;
}

// Only queues the event; InsertInbandDtmfTone takes it up while preparing a later frame. The play
// flag is not stored with the event, so the latest call decides for all events still waiting.
int32_t Channel::SendTelephoneEventInband(unsigned char event, int length_ms, int attenuation_db, bool play_event) {
  play_inband_dtmf_ = play_event;
  dtmf_queue_.AddDtmf(event, static_cast<uint16_t>(length_ms), static_cast<uint8_t>(attenuation_db));
  return 0;
}

int32_t Channel::SetSendTelephoneEventPayloadType(unsigned char type) {
  // An RTP payload type has seven bits, so 127 is the highest that fits.
  if (type > 127) return Error(VE_INVALID_ARGUMENT, kTraceError, "SetSendTelephoneEventPayloadType() invalid type");
  if (rtp_->RegisterSendPayload("telephone-event", static_cast<int8_t>(type), 8000, 0, 0) != 0) {
    rtp_->DeRegisterSendPayload(static_cast<int8_t>(type));
    if (rtp_->RegisterSendPayload("telephone-event", static_cast<int8_t>(type), 8000, 0, 0) != 0)
      return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                   "SetSendTelephoneEventPayloadType() failed to register sendpayload type");
  }
  send_telephone_event_pt_ = type;
  return 0;
}

int32_t Channel::GetSendTelephoneEventPayloadType(unsigned char& type) {
  type = send_telephone_event_pt_;
  return 0;
}

int32_t Channel::SetDtmfPlayoutStatus(bool enable) {
  if (acm_->SetDtmfPlayoutStatus(enable) != 0) {
    statistics_->SetLastError(VE_AUDIO_CODING_MODULE_ERROR, kTraceWarning,
                              "SetDtmfPlayoutStatus() failed to set Dtmf playout");
    return -1;
  }
  dtmf_playout_ = enable;
  return 0;
}

int32_t Channel::InsertExtraRTPPacket(unsigned char payload_type, bool marker_bit, const char* payload,
                                      unsigned short payload_size) {
  if (payload_type > 127) return Error(VE_INVALID_PLTYPE, kTraceError, "InsertExtraRTPPacket() invalid payload type");
  if (!payload) return Error(VE_INVALID_ARGUMENT, kTraceError, "InsertExtraRTPPacket() invalid payload buffer");
  if (payload_size > rtp_->MaxDataPayloadLength())
    return Error(VE_INVALID_ARGUMENT, kTraceError, "InsertExtraRTPPacket() invalid payload size");
  // Checked after the arguments, so a bad payload is reported as such even on a channel that is
  // not sending.
  if (!sending_) return Error(VE_NOT_SENDING, kTraceError, "InsertExtraRTPPacket() not sending");
  // These must be in place before the send below, as SendPacket needs them when it rewrites the
  // packet.
  extra_payload_type_ = payload_type;
  extra_marker_bit_ = marker_bit;
  insert_extra_packet_ = true;
  // The packet goes out with the last payload type and timestamp; SendPacket rewrites byte 1.
  if (rtp_->SendOutgoingData(kAudioFrameSpeech, last_payload_type_, last_local_timestamp_, -1,
                             reinterpret_cast<const uint8_t*>(payload), payload_size) != 0) {
    // No extra packet went out, so the flag is taken back; left set, it would have a later
    // ordinary packet rewritten instead.
    insert_extra_packet_ = false;
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "InsertExtraRTPPacket() failed to send extra RTP packet");
  }
  return 0;
}

int32_t Channel::SetRTPAudioLevelIndicationStatus(bool enable, unsigned char id) {
  if (rtp_->SetRTPAudioLevelIndicationStatus(enable, id) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                 "SetRTPAudioLevelIndicationStatus() failed to set RTP audio level indication status");
  // Switches on the summing in PrepareEncodeAndSend and the level update in SendData, but only
  // after the RTP module has accepted the setting.
  include_audio_level_ = enable;
  return 0;
}

namespace {

// The iSAC limits at 16 kHz and at 32 kHz.
struct IsacRange {
  // Both ends of each range are allowed. The unit is the caller's: bits per second for the two
  // rate setters, bytes for the payload size.
  int low16, high16, low32, high32;
};

}  // namespace

// Reads the send codec for an iSAC setting: -1 with the code stored unless it is iSAC.
static int32_t IsacSendCodec(AudioCodingModuleImpl& acm, Statistics& statistics, const char* operation,
                             CodecInst& codec) {
  char message[128];
  if (acm.SendCodec(&codec) != 0) {
    std::snprintf(message, sizeof message, "%s() failed to retrieve send codec", operation);
    statistics.SetLastError(VE_CODEC_ERROR, kTraceError, message);
    return -1;
  }
  if (!platform::EqualsNoCase(codec.plname, "ISAC")) {
    std::snprintf(message, sizeof message, "%s() send codec is not iSAC", operation);
    statistics.SetLastError(VE_CODEC_ERROR, kTraceError, message);
    return -1;
  }
  return 0;
}

// Any clock rate other than 32 kHz is held to the 16 kHz limits. A maximum rate of 60000 thus
// passes at 32 kHz, where the top is 107000, and fails at 16 kHz, where it is 53400.
static bool InIsacRange(const CodecInst& codec, int value, const IsacRange& r) {
  return codec.plfreq == 32000 ? value >= r.low32 && value <= r.high32 : value >= r.low16 && value <= r.high16;
}

int32_t Channel::SetISACInitTargetRate(int rate_bps, bool use_fixed_frame_size) {
  CodecInst codec;
  if (IsacSendCodec(*acm_, *statistics_, "SetISACInitTargetRate", codec) != 0) return -1;
  // A rate of 0 skips the range check and reaches the estimator as it is.
  if (rate_bps != 0 && !InIsacRange(codec, rate_bps, {10000, 32000, 10000, 56000}))
    return Error(VE_INVALID_ARGUMENT, kTraceError,
                 codec.plfreq == 32000 ? "SetISACInitTargetRate() invalid target rate - 2"
                                       : "SetISACInitTargetRate() invalid target rate - 1");
  // Turns the packet size from samples into milliseconds: 480 samples at 16 kHz and 960 at 32 kHz
  // are both 30 ms.
  const int16_t frame_ms = static_cast<int16_t>(codec.plfreq == 16000   ? codec.pacsize / 16
                                                : codec.plfreq == 32000 ? codec.pacsize / 32
                                                                        : 0);
  if (acm_->ConfigISACBandwidthEstimator(frame_ms, rate_bps, use_fixed_frame_size) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetISACInitTargetRate() iSAC BWE config failed");
  return 0;
}

int32_t Channel::SetISACMaxRate(int rate_bps) {
  CodecInst codec;
  if (IsacSendCodec(*acm_, *statistics_, "SetISACMaxRate", codec) != 0) return -1;
  if (!InIsacRange(codec, rate_bps, {32000, 53400, 32000, 107000}))
    return Error(VE_INVALID_ARGUMENT, kTraceError,
                 codec.plfreq == 32000 ? "SetISACMaxRate() invalid max rate - 2" : "SetISACMaxRate() invalid max rate - 1");
  // The limit can only be changed while the channel is stopped. The range is checked first, so a
  // bad value gives VE_INVALID_ARGUMENT even while sending.
  if (sending_) return Error(VE_SENDING, kTraceError, "SetISACMaxRate() unable to set max rate while sending");
  if (acm_->SetISACMaxRate(rate_bps) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetISACMaxRate() failed to set max rate");
  return 0;
}

int32_t Channel::SetISACMaxPayloadSize(int size_bytes) {
  CodecInst codec;
  if (IsacSendCodec(*acm_, *statistics_, "SetISACMaxPayloadSize", codec) != 0) return -1;
  if (!InIsacRange(codec, size_bytes, {120, 400, 120, 600}))
    return Error(VE_INVALID_ARGUMENT, kTraceError,
                 codec.plfreq == 32000 ? "SetISACMaxPayloadSize() invalid max payload - 2"
                                       : "SetISACMaxPayloadSize() invalid max payload - 1");
  if (sending_)
    return Error(VE_SENDING, kTraceError, "SetISACMaxPayloadSize() unable to set max rate while sending");
  if (acm_->SetISACMaxPayloadSize(size_bytes) != 0)
    return Error(VE_AUDIO_CODING_MODULE_ERROR, kTraceError, "SetISACMaxPayloadSize() failed to set max payload size");
  return 0;
}

}  // namespace engine::voe
