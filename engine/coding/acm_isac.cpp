// The iSAC wrapper of the audio coding module: encoder and decoder set-up for both rows,
// the 10 ms encode loop, rate and bandwidth controls, and the decoder description handed to
// the jitter buffer (the decode entry of each row keeps the decoder at that row's rate).
#include "engine/coding/acm_isac.h"

#include "engine/speech/isac/isac.h"
#include "engine/system/trace.h"

namespace engine {

namespace {

// Rates of the bandwidth indexes exchanged with the far end.
constexpr int32_t kWidebandRates[24] = {10000, 11100, 12300, 13700, 15200, 16900, 18800, 20900,
                                        23300, 25900, 28700, 31900, 10100, 11200, 12400, 13800,
                                        15300, 17000, 18900, 21000, 23400, 26000, 28800, 32000};
// Ascends over all 24 entries, whereas the wideband table holds two ascending runs of 12.
// SetEstimatedBandwidth searches each table according to that layout, so a change of order here
// needs a change there.
constexpr int32_t kSuperWidebandRates[24] = {10000, 11000, 12400, 13800, 15300, 17000, 18900, 21000,
                                             23200, 25400, 27600, 29800, 32000, 34100, 36300, 38500,
                                             40700, 42900, 45100, 47300, 49500, 51700, 53900, 56000};

IsacMainInstance* AsIsac(void* state) { return static_cast<IsacMainInstance*>(state); }

// Both rows decode through one codec instance, so the previous packet may have left it at the
// other rate. The rate is compared first and switched only when it differs; khz is 16 or 32, not a
// rate in Hz.
int16_t DecodeAt(void* state, int khz, bool redundant, const uint8_t* payload, int16_t length, int16_t* out,
                 int16_t* speech_type) {
  IsacMainInstance* inst = AsIsac(state);
  if (EngineIsac_DecSampRate(inst) != khz) EngineIsac_SetDecSampRate(inst, khz);
  return redundant ? EngineIsac_DecodeRedundant(inst, payload, length, out, speech_type)
                   : EngineIsac_Decode(inst, payload, length, out, speech_type);
}

// The jitter buffer's decode signature has no room for a rate, so each row gets its own entry
// points with the rate, and the redundant flag, bound in.
int16_t Decode16(void* s, const uint8_t* p, int16_t n, int16_t* o, int16_t* t) { return DecodeAt(s, 16, false, p, n, o, t); }
int16_t Decode32(void* s, const uint8_t* p, int16_t n, int16_t* o, int16_t* t) { return DecodeAt(s, 32, false, p, n, o, t); }
int16_t DecodeRed16(void* s, const uint8_t* p, int16_t n, int16_t* o, int16_t* t) { return DecodeAt(s, 16, true, p, n, o, t); }
int16_t DecodeRed32(void* s, const uint8_t* p, int16_t n, int16_t* o, int16_t* t) { return DecodeAt(s, 32, true, p, n, o, t); }
int16_t DecoderInit(void* s) { return EngineIsac_DecoderInit(AsIsac(s)); }
int16_t UpdateBandwidth(void* s, const uint8_t* p, int32_t n, uint16_t seq, uint32_t send_ts, uint32_t arrival_ts) {
  return EngineIsac_UpdateBwEstimate(AsIsac(s), p, n, seq, send_ts, arrival_ts);
}

}  // namespace

// A payload type of -1 marks a row as not set up. DecoderParams compares against an unsigned byte,
// so an unset row can never match.
ACMISAC::ACMISAC(int codec_id) : ACMGenericCodec(codec_id) {
  decoder_params_16_.codec.pltype = -1;
  decoder_params_32_.codec.pltype = -1;
}

ACMISAC::~ACMISAC() { EngineIsac_Free(inst_); }

// Creates the instance on first use, from whichever of the encoder or decoder paths comes first.
// After a failed creation the pointer is put back to null, so the null checks elsewhere hold and
// the next call tries again.
bool ACMISAC::EnsureInstance() {
  if (inst_ == nullptr && EngineIsac_Create(&inst_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalCreateEncoder: cannot create instance for ISAC");
    inst_ = nullptr;
  }
  return inst_ != nullptr;
}

// Reports 16000 while there is no instance, as DecoderRate does for the decoder.
int ACMISAC::EncoderSampFreq() const {
  return inst_ != nullptr && EngineIsac_EncSampRate(inst_) == 32 ? 32000 : 16000;
}

int ACMISAC::DecoderRate() const {
  return inst_ != nullptr && EngineIsac_DecSampRate(inst_) == 32 ? 32000 : 16000;
}

// Switches the encoder to 16 or 32 kHz. An unchanged rate on a ready encoder returns early and
// keeps the buffered audio; before the encoder is ready the set-up runs even at the same rate.
int ACMISAC::UpdateEncoderSampFreq(uint16_t rate_hz) {
  if (!EnsureInstance()) return -1;
  if (rate_hz == EncoderSampFreq() && isac_encoder_ready_) return 0;
  if (rate_hz != 16000 && rate_hz != 32000) return -1;
  // Samples already buffered belong to the old rate and cannot be mixed into a frame at the new
  // one, so they are dropped.
  buffered_ = 0;
  consumed_ = 0;
  if (EngineIsac_SetEncSampRate(inst_, rate_hz / 1000) < 0) return -1;
  // The encode loop steps by this: 160 samples at 16000 Hz, 320 at 32000 Hz.
  samples_per_10ms_ = static_cast<int16_t>(rate_hz / 100);
  frame_len_ = EngineIsac_GetNewFrameLen(inst_);
  return 0;
}

int ACMISAC::UpdateDecoderSampFreq(int16_t row) {
  if (!EnsureInstance()) return -1;
  if (row == ACMCodecDB::kISAC) return EngineIsac_SetDecSampRate(inst_, 16);
  if (row == ACMCodecDB::kISACSWB) return EngineIsac_SetDecSampRate(inst_, 32);
  return -1;
}

// The sample rate is set before the encoder is initialised, and the rate and frame length are
// programmed after it. In channel-adaptive mode the target is read back from the codec instead of
// being given to it.
int ACMISAC::InternalInitEncoder(const ACMEncoderParams& params) {
  if (!EnsureInstance()) return -1;
  int mode;
  if (params.codec.rate == -1) {
    mode = 0;
  } else if (params.codec.rate >= 10000 && params.codec.rate <= 56000) {
    mode = 1;
    bottleneck_ = params.codec.rate;
  } else {
    return -1;
  }
  if (UpdateEncoderSampFreq(static_cast<uint16_t>(params.codec.plfreq)) < 0) return -1;
  if (EngineIsac_EncoderInit(inst_, static_cast<int16_t>(mode)) < 0) return -1;
  coding_mode_ = mode;
  isac_encoder_ready_ = true;
  if (mode == 0) {
    EngineIsac_GetUplinkBw(inst_, &bottleneck_);
  } else {
    // Packet size in samples to milliseconds: 480 samples at 16000 Hz give 480 / 16 = 30, and 960
    // at 32000 Hz give 960 / 32 = 30.
    const int16_t frame_ms = static_cast<int16_t>(params.codec.pacsize / (params.codec.plfreq / 1000));
    if (EngineIsac_Control(inst_, bottleneck_, frame_ms) < 0) return -1;
  }
  frame_len_ = EngineIsac_GetNewFrameLen(inst_);
  return 0;
}

// Keeps the parameters of each row apart, so that DecoderParams can answer for both while they
// share one instance.
int ACMISAC::InternalInitDecoder(const ACMEncoderParams& params) {
  if (!EnsureInstance()) return -1;
  (params.codec.plfreq == 32000 ? decoder_params_32_ : decoder_params_16_) = params;
  EngineIsac_SetDecSampRate(inst_, params.codec.plfreq == 32000 ? 32 : 16);
  if (!isac_encoder_ready_) {
    // The decoder's bandwidth estimator lives on the encoder side: start it at 32000 bit/s
    // with 960-sample packets.
    ACMEncoderParams encoder = params;
    // 960 samples are 60 ms at 16 kHz and 30 ms at 32 kHz. InternalInitEncoder marks the encoder
    // ready, so this stand-by set-up is not repeated for the second row and does not overwrite a
    // send codec already running.
    encoder.codec.rate = 32000;
    encoder.codec.pacsize = 960;
    if (InternalInitEncoder(encoder) < 0) return -1;
  }
  return EngineIsac_DecoderInit(inst_);
}

// Feeds the codec 10 ms blocks until it returns a packet or the frame is used up; a length of 0
// means it is still collecting. A 480-sample frame at 16 kHz takes up to three calls. Afterwards
// the frame length is read again, since it may have changed for the next packet.
int16_t ACMISAC::InternalEncode(uint8_t* payload) {
  if (inst_ == nullptr) return -1;
  int16_t length = 0;
  while (consumed_ < frame_len_) {
    if (buffered_ < consumed_ + samples_per_10ms_) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_,
                 "The actual fram-size of iSAC appears to be larger that expected. All audio pushed in but no "
                 "bit-stream is generated.");
      return -1;
    }
    length = EngineIsac_Encode(inst_, in_ + consumed_, payload);
    // Advanced before the error check, so a block the codec rejects is not offered to it a second
    // time.
    consumed_ += samples_per_10ms_;
    if (length < 0) return -1;
    if (length > 0) break;
  }
  if (length == 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_, "ISAC Has encoded the whole frame but no bit-stream is generated.");
  }
  if (length > 0 && coding_mode_ == 0) EngineIsac_GetUplinkBw(inst_, &bottleneck_);
  // In channel-adaptive mode the codec chooses its own frame length; the packet size
  // reported for the send codec follows it.
  frame_len_ = EngineIsac_GetNewFrameLen(inst_);
  SetEncoderPacketSizeAndRate(frame_len_, coding_mode_ == 0 ? -1 : bottleneck_);
  return length;
}

// Both rows hand over the same instance as state and differ in decoder type, sample rate and
// decode entries. The wrapper still owns that instance and frees it in its destructor.
int ACMISAC::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  if (inst_ == nullptr || !DecoderInitialized()) return -1;
  const bool wide = codec.plfreq == 32000;
  def->codec = wide ? kDecoderISACswb : kDecoderISAC;
  def->sample_rate = wide ? 32000 : 16000;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = wide ? Decode32 : Decode16;
  def->decode_rcu = wide ? DecodeRed32 : DecodeRed16;
  def->conceal = nullptr;
  def->init = DecoderInit;
  def->update_bwe = UpdateBandwidth;
  def->state = inst_;
  return 0;
}

// Re-initialises the encoder only on a real change of mode, so a plain rate change does not
// restart it. The new mode is recorded after the codec has accepted it.
int ACMISAC::Reconfigure(int mode) {
  if (mode != coding_mode_) {
    if (EngineIsac_EncoderInit(inst_, static_cast<int16_t>(mode)) < 0) return -1;
    coding_mode_ = mode;
  }
  return 0;
}

int ACMISAC::SetBitRateSafe(int32_t rate) {
  if (inst_ == nullptr) return -1;
  if (rate == -1) {
    if (Reconfigure(0) < 0) return -1;
  } else if (rate >= 10000 && rate <= 56000) {
    if (Reconfigure(1) < 0) return -1;
    bottleneck_ = rate;
  } else {
    return -1;
  }
  if (coding_mode_ == 1) {
    // At 32 kHz the frame is fixed at 30 ms; at 16 kHz the current length is kept, so 960 samples
    // give 960 / 16 = 60 ms.
    const int16_t frame_ms = static_cast<int16_t>(EncoderSampFreq() == 32000 ? 30 : frame_len_ / 16);
    if (EngineIsac_Control(inst_, bottleneck_, frame_ms) < 0) return -1;
  }
  frame_len_ = EngineIsac_GetNewFrameLen(inst_);
  SetEncoderPacketSizeAndRate(frame_len_, rate);
  return 0;
}

// At 32 kHz the caller's frame size and fixed flag are overridden with 30 ms and fixed. The codec
// may adjust length and target in response, so both are read back before they are reported.
int ACMISAC::ConfigISACBandwidthEstimator(int16_t frame_size_ms, int32_t rate_bps, bool fixed_frame_size) {
  if (inst_ == nullptr) return -1;
  const bool wide = EncoderSampFreq() == 32000;
  if (EngineIsac_ControlBwe(inst_, rate_bps, wide ? int16_t{30} : frame_size_ms,
                            wide ? int16_t{1} : static_cast<int16_t>(fixed_frame_size)) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Coutn't config iSAC BWE.");
    return -1;
  }
  frame_len_ = EngineIsac_GetNewFrameLen(inst_);
  EngineIsac_GetUplinkBw(inst_, &bottleneck_);
  SetEncoderPacketSizeAndRate(frame_len_, coding_mode_ == 0 ? -1 : bottleneck_);
  return 0;
}

void ACMISAC::CurrentRate(int32_t* rate) {
  if (coding_mode_ == 0 && inst_ != nullptr) EngineIsac_GetUplinkBw(inst_, rate);
}

int32_t ACMISAC::GetEstimatedBandwidth() {
  if (inst_ == nullptr) return -1;
  int16_t index = 0;
  int16_t jitter = 0;
  // The index is checked because it addresses tables of 24 entries.
  if (EngineIsac_GetDownLinkBwIndex(inst_, &index, &jitter) < 0 || index < 0 || index > 23) return -1;
  // The index means different rates in the two tables: 12 is 10100 bit/s at 16 kHz and 32000 bit/s
  // at 32 kHz.
  return DecoderRate() == 16000 ? kWidebandRates[index] : kSuperWidebandRates[index];
}

int ACMISAC::SetEstimatedBandwidth(int32_t bps) {
  if (inst_ == nullptr) return -1;
  int16_t index = 23;
  // An exact match in either half wins; otherwise the rate goes up to the next entry of the first
  // half. 11200 gives 13, 12000 gives 2 (12300), and 40000 matches nothing and stays at 11.
  if (EncoderSampFreq() == 16000) {
    index = 11;
    for (int16_t j = 0; j < 12; ++j) {
      if (bps == kWidebandRates[j]) { index = j; break; }
      if (bps == kWidebandRates[12 + j]) { index = static_cast<int16_t>(j + 12); break; }
      if (bps < kWidebandRates[j]) { index = j; break; }
    }
  } else {
    // Takes the first entry not below the rate: 30000 gives index 12 (32000). Rates above 56000
    // keep the preset 23.
    for (int16_t i = 0; i < 24; ++i) {
      if (bps <= kSuperWidebandRates[i]) { index = i; break; }
    }
  }
  EngineIsac_UpdateUplinkBw(inst_, index);
  return 0;
}

int ACMISAC::SetISACMaxRate(int32_t bps) { return inst_ == nullptr ? -1 : EngineIsac_SetMaxRate(inst_, bps); }

int ACMISAC::SetISACMaxPayloadSize(int16_t bytes) {
  return inst_ == nullptr ? -1 : EngineIsac_SetMaxPayloadSize(inst_, bytes);
}

// Takes the codec lock itself, and that mutex is not recursive, so the caller must not hold it. On
// failure the length is left unwritten, and the module then falls back to copying the primary
// payload.
int ACMISAC::GetRedPayload(uint8_t* payload, int16_t* length) {
  std::lock_guard<std::mutex> guard(codec_lock());
  if (inst_ == nullptr) return -1;
  const int16_t n = EngineIsac_GetRedPayload(inst_, payload);
  if (n < 0) return -1;
  *length = n;
  return 0;
}

// When no row matches, the output is still overwritten with defaults and payload type -1, so
// earlier contents do not survive a false result.
bool ACMISAC::DecoderParams(ACMEncoderParams* out, uint8_t payload_type) const {
  if (DecoderInitialized()) {
    if (decoder_params_16_.codec.pltype == payload_type) {
      *out = decoder_params_16_;
      return true;
    }
    if (decoder_params_32_.codec.pltype == payload_type) {
      *out = decoder_params_32_;
      return true;
    }
  }
  *out = ACMEncoderParams{};
  out->codec.pltype = -1;
  return false;
}

// Locks like GetRedPayload, with the same demand on the caller.
int16_t ACMISAC::REDPayloadISAC(int32_t rate, int16_t bandwidth_index, uint8_t* payload, int16_t* length) {
  std::lock_guard<std::mutex> guard(codec_lock());
  *length = 0;
  if (inst_ == nullptr) return -1;
  const int16_t n = EngineIsac_GetNewBitStream(inst_, bandwidth_index, 0, rate, payload, 1);
  if (n < 0) {
    *length = 0;
    return -1;
  }
  *length = n;
  return n;
}

}  // namespace engine
