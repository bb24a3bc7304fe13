// Wrapper base and the plain wrappers. Sample counts from callers are checked against the
// fixed buffers before any copy.
#include "engine/coding/acm_generic_codec.h"

#include <cstring>

#include "engine/coding/acm_g729.h"
#include "engine/coding/acm_ilbc.h"
#include "engine/coding/acm_isac.h"
#include "engine/coding/g711.h"
#include "engine/coding/opus_glue.h"
#include "engine/system/trace.h"
#include "platform/text.h"

namespace engine {

// Turns 10 ms blocks of PCM into codec packets and describes decoders to the jitter buffer.
// Samples enter through Add10MsData, wait interleaved in in_ with one timestamp per block, and
// leave from the front through Encode, which first lets RunVadDtx replace silence with comfort
// noise and otherwise calls the codec's InternalEncode. InternalEncode reports its use of the
// input by advancing consumed_, which Encode then removes from the buffer. InitEncoder has to
// succeed before packets come out. One mutex guards this state; methods ending in Locked or Safe
// expect it to be held already. CreateCodec picks the wrapper.
int ACMGenericCodec::Add10MsData(uint32_t timestamp, const int16_t* data,
                                 uint16_t samples_per_channel, uint8_t channels) {
  std::lock_guard<std::mutex> guard(lock_);
  const int rate = EncoderSampFreq();
  // The block must be exactly 10 ms at the encoder's rate, for example 160 samples per channel at
  // 16 kHz.
  if (rate <= 0 || rate / 100 != samples_per_channel || channels < 1 || channels > 2) return -1;
  const int n = samples_per_channel * channels;
  // The comparison uses the caller's timestamp, before BufferTimestamp changes it. The ts_count_
  // test keeps a stale last_timestamp_ from matching after a reset or init has emptied the buffer.
  if (timestamp == last_timestamp_ && buffered_ >= n && ts_count_ > 0) {
    buffered_ -= n;  // the same block again replaces the previous one
    --ts_count_;
  }
  last_timestamp_ = timestamp;
  timestamp = BufferTimestamp(timestamp);
  // At 8 kHz mono both limits are reached together: 32 blocks of 80 samples make 2560.
  if (buffered_ + n <= kMaxBufferSamples && ts_count_ < kMaxTimestamps) {
    std::memcpy(in_ + buffered_, data, n * sizeof(int16_t));
    buffered_ += n;
    timestamps_[ts_count_++] = timestamp;
    return 0;
  }
  // Overflow discards the oldest audio so that the new block still fits. With 16 kHz mono and a
  // full buffer, n is 160, dropped is 160 and keep is 2400: the newest 2400 samples move to the
  // front, the block follows them, and the caller gets -160.
  int dropped = buffered_ + n - kMaxBufferSamples;
  if (dropped < 0) dropped = 0;
  const int keep = kMaxBufferSamples - n;
  std::memmove(in_, in_ + (buffered_ - keep), keep * sizeof(int16_t));
  std::memcpy(in_ + keep, data, n * sizeof(int16_t));
  // At least one timestamp goes even when less than 10 ms is dropped, since a full timestamps_
  // array would otherwise have no slot for the new entry. With 48 kHz stereo, 320 dropped samples
  // are 160 per channel, which rounds down to 0 blocks and is raised to 1.
  int drop_ts = std::max(1, (dropped / channels) * 100 / rate);
  if (drop_ts > ts_count_) drop_ts = ts_count_;
  std::memmove(timestamps_, timestamps_ + drop_ts, (ts_count_ - drop_ts) * sizeof(uint32_t));
  ts_count_ -= drop_ts;
  timestamps_[ts_count_++] = timestamp;
  buffered_ = kMaxBufferSamples;
  dropped_samples_ += dropped;
  return -dropped;
}

// Produces at most one packet per call, stamped with the timestamp of the oldest buffered block.
// On a failed VAD pass or codec call the input stays buffered, so the next call works on the same
// frame again.
int16_t ACMGenericCodec::Encode(uint8_t* payload, int16_t* length, uint32_t* timestamp,
                                EncodingType* type) {
  std::lock_guard<std::mutex> guard(lock_);
  *length = 0;
  *type = kNoEncoding;
  // frame_len_ counts samples per channel while buffered_ counts them over all channels, hence the
  // product. Before InitEncoder frame_len_ is -1 and the call ends here with 0.
  if (frame_len_ <= 0 || buffered_ < frame_len_ * channels_) return 0;
  if (!encoder_initialized_) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "EncodeSafe: error, basic coding sample block is negative");
    return -1;
  }
  consumed_ = 0;
  *timestamp = timestamps_[0];
  const int rate = EncoderSampFreq();
  int16_t sid_len = 0;
  const int cn_samples = RunVadDtx(payload, &sid_len);
  if (cn_samples < 0) {
    consumed_ = 0;
    return -1;
  }
  // Comfort noise may cover only the first part of the frame, such as 20 ms of a 40 ms one. Only
  // that part is consumed, and the rest starts the next frame.
  if (cn_samples > 0) {
    consumed_ = cn_samples;
    // The encoding type carries the sampling rate, so that the caller can tell the four kinds of
    // comfort noise apart.
    switch (rate) {
      case 8000: *type = kPassiveDTXNB; break;
      case 16000: *type = kPassiveDTXWB; break;
      case 32000: *type = kPassiveDTXSWB; break;
      case 48000: *type = kPassiveDTXFB; break;
      default:
        Trace::Add(kTraceError, kTraceAudioCoding, id_, "EncodeSafe: Wrong sampling frequency for DTX.");
        return -1;
    }
    *length = sid_len;
    // A silent stretch can yield no SID bytes. Returning length 1 with kNoEncoding separates this
    // from the 0 that means too little input, so a caller must look at the type before sending the
    // byte.
    if (sid_len == 0 && (prev_frame_sid_ || buffered_ - consumed_ == 0)) {
      *length = 1;  // nothing to send this time, but the frame was handled
      *type = kNoEncoding;
    }
    prev_frame_sid_ = true;
  } else {
    // Only the first VAD label decides whether the packet is reported as active or passive. With
    // VAD off RunVadDtx sets the labels to 1, so such packets count as active.
    prev_frame_sid_ = false;
    int16_t r = InternalEncode(payload);
    if (r < 0 || r > kMaxPayloadBytes) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "EncodeSafe: error in internalEncode");
      consumed_ = 0;
      return -1;
    }
    *length = r;
    *type = vad_labels_[0] ? kActiveNormalEncoded : kPassiveNormalEncoded;
  }
  // Converts the consumed samples to whole 10 ms blocks to retire their timestamps: 480 mono
  // samples at 16 kHz give 480 * 100 / 16000 = 3.
  int k = (consumed_ / channels_) * 100 / rate;
  if (k > ts_count_) k = ts_count_;
  std::memmove(timestamps_, timestamps_ + k, (ts_count_ - k) * sizeof(uint32_t));
  ts_count_ -= k;
  std::memmove(in_, in_ + consumed_, (buffered_ - consumed_) * sizeof(int16_t));
  buffered_ -= consumed_;
  consumed_ = 0;
  return *length;
}

// Works on the front of the buffer without consuming it: the return value counts samples over all
// channels, and Encode does the removal. 0 means the frame is to be coded as speech.
int ACMGenericCodec::RunVadDtx(uint8_t* payload, int16_t* sid_len) {
  *sid_len = 0;
  if (!vad_enabled_ || !vad_) {
    for (int16_t& label : vad_labels_) label = 1;
    return 0;
  }
  const int rate = EncoderSampFreq();
  const int s = rate / 100;
  const int n = frame_len_;
  // VAD blocks: a 40 ms frame is judged as two halves, longer frames as 30 ms and the rest,
  // frames of up to 30 ms whole.
  const int duration_ms = n * 1000 / rate;
  int block_len[2] = {n, 0};
  int blocks = 1;
  // At 16 kHz a 40 ms frame of 640 samples becomes 320 + 320. A 60 ms frame of 960 takes the next
  // branch and becomes 480 + 480.
  if (duration_ms == 40) {
    block_len[0] = block_len[1] = 2 * s;
    blocks = 2;
  } else if (duration_ms > 30) {
    block_len[0] = 3 * s;
    block_len[1] = n - 3 * s;
    blocks = 2;
  }
  // The detector sees the mono mix of each block (at most 60 ms at 48 kHz).
  int16_t mono[1440];
  // Refuses frames that would overrun the mix buffer. 1440 samples per channel are 30 ms at 48 kHz
  // or 90 ms at 16 kHz.
  if (n > 1440) return -1;
  // The stereo sum is formed in 32 bits because two loud samples exceed 16 bits: 30000 + 30000 is
  // 60000, and its half, 30000, fits again.
  for (int i = 0; i < n; ++i)
    mono[i] = channels_ == 2 ? static_cast<int16_t>((int32_t{in_[2 * i]} + in_[2 * i + 1]) / 2) : in_[i];
  int count = 0;
  int offset = 0;
  for (int b = 0; b < blocks; ++b) {
    const int r = vad_->Process(rate, mono + offset, block_len[b]);
    if (r < 0) return -1;
    // Labels beyond the judged blocks keep their earlier values.
    vad_labels_[b] = static_cast<int16_t>(r);
    // Only a silent first block starts comfort noise. If speech comes first, the whole frame goes
    // to the codec even when the second block is silent. Codecs with their own DTX get the labels
    // but no comfort noise from here.
    if (b == 0 && r == 0 && dtx_enabled_ && !has_internal_dtx_) {
      // The silent first block goes out as comfort noise, 10 ms at a time; the rest of the
      // frame stays buffered for the next encode.
      for (int p = 0; p + s <= block_len[0]; p += s) {
        int16_t len = 0;
        // The last argument is true only for the first 10 ms of a silent run. prev_dtx_block_
        // survives between calls, so a pause spanning several frames counts as one run. SID bytes
        // are appended behind those already written.
        if (CNG_Encode(&cng_enc_, mono + p, s, payload + *sid_len, &len, !prev_dtx_block_) < 0) return -1;
        prev_dtx_block_ = true;
        *sid_len = static_cast<int16_t>(*sid_len + len);
        count += s * channels_;
      }
      // A block that is not a whole number of 10 ms pieces falls back to speech coding. At 8 kHz a
      // 120-sample frame yields one piece of 80, which does not cover it.
      if (count != channels_ * block_len[0]) count = 0;
    } else {
      prev_dtx_block_ = false;
    }
    if (count > 0) break;
    offset += block_len[b];
  }
  return count;
}

// Fails for a codec with its own DTX, which SetVADLocked expects and tolerates. Enabling twice
// keeps the running comfort-noise state instead of restarting it.
int ACMGenericCodec::EnableDTXLocked() {
  if (has_internal_dtx_) return -1;
  if (dtx_enabled_) return 0;
  if (CNG_InitEnc(&cng_enc_, EncoderSampFreq(), 100, 8) < 0) return -1;
  dtx_enabled_ = true;
  return 0;
}

int ACMGenericCodec::DisableDTXLocked() {
  if (has_internal_dtx_) return -1;
  dtx_enabled_ = false;
  // Makes the next silent block after a later enable count as the start of a new run.
  prev_dtx_block_ = false;
  return 0;
}

// The public form only adds the lock. std::mutex is not recursive, so code already holding it must
// call EnableDTXLocked instead.
int ACMGenericCodec::EnableDTX() {
  std::lock_guard<std::mutex> guard(lock_);
  return EnableDTXLocked();
}

int ACMGenericCodec::DisableDTX() {
  std::lock_guard<std::mutex> guard(lock_);
  return DisableDTXLocked();
}

// Creates the detector on first use and afterwards only changes its mode. The mode and the enabled
// flag are stored after every step has succeeded.
int ACMGenericCodec::EnableVADLocked(int mode) {
  if (mode < 0 || mode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "EnableVAD: error in VAD mode range");
    return -1;
  }
  bool created = false;
  if (!vad_enabled_ || !vad_) {
    vad_ = VoiceDetection::Create();
    if (!vad_) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "EnableVAD: error in create VAD");
      return -1;
    }
    if (vad_->Init(mode) < 0) {
      vad_.reset();
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "EnableVAD: error in init VAD");
      return -1;
    }
    created = true;
  }
  if (vad_->SetMode(mode) < 0) {
    // Only a detector made in this call is discarded. One that was already running stays in use
    // with its former mode.
    if (created) vad_.reset();
    Trace::Add(kTraceDebug, kTraceAudioCoding, id_, "EnableVAD: failed to set the VAD mode");
    return -1;
  }
  vad_mode_ = mode;
  vad_enabled_ = true;
  return 0;
}

void ACMGenericCodec::DisableVADLocked() {
  vad_.reset();
  vad_enabled_ = false;
}

// Applies DTX and VAD together, because the engine's DTX depends on the detector's decisions.
// Asking for DTX without VAD therefore switches both on and returns 1.
int ACMGenericCodec::SetVADLocked(bool dtx, bool vad, int mode) {
  if (dtx) {
    if (EnableDTXLocked() < 0 && !has_internal_dtx_) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetVADSafe: error in enable DTX");
      return -1;
    }
    // The codec's own DTX does not need this detector, so VAD follows the request alone.
    if (has_internal_dtx_) {
      vad_mode_ = mode;
      if (vad) return EnableVADLocked(mode);
      DisableVADLocked();
      return 0;
    }
    if (EnableVADLocked(mode) == 0) return vad ? 0 : 1;  // DTX needs the detector
    // DTX is taken back only when no detector is left. If an older one still runs, DTX can go on
    // using it.
    if (!vad_enabled_) DisableDTXLocked();
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetVADSafe: error in enable VAD");
    return -1;
  }
  if (!has_internal_dtx_) DisableDTXLocked();
  if (vad) return EnableVADLocked(mode);
  DisableVADLocked();
  return 0;
}

int ACMGenericCodec::SetVAD(bool dtx, bool vad, int mode) {
  std::lock_guard<std::mutex> guard(lock_);
  // Checked before anything changes, so a bad mode neither toggles DTX nor reaches vad_mode_ by
  // the internal DTX path, which can store it unchecked.
  if (mode < 0 || mode > 3) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "EnableVAD: error in VAD mode range");
    return -1;
  }
  return SetVADLocked(dtx, vad, mode);
}

bool ACMGenericCodec::DtxEnabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dtx_enabled_;
}

bool ACMGenericCodec::VadEnabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return vad_enabled_;
}

int ACMGenericCodec::VadMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return vad_mode_;
}

void ACMGenericCodec::VadLabels(int16_t labels[6]) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The size comes from the member because the labels parameter is really a pointer, whose sizeof
  // would not be that of the array.
  std::memcpy(labels, vad_labels_, sizeof vad_labels_);
}

int ACMGenericCodec::ReplaceInternalDTX(bool) { return -1; }

// Succeeds with false, unlike ReplaceInternalDTX: asking is valid for a codec without such a
// choice.
int ACMGenericCodec::IsInternalDTXReplaced(bool* replaced) {
  *replaced = false;
  return 0;
}

int32_t ACMGenericCodec::GetEstimatedBandwidth() { return -1; }
int ACMGenericCodec::SetEstimatedBandwidth(int32_t) { return -1; }

int ACMGenericCodec::SetISACMaxRate(int32_t) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, id_, "The send-codec is not iSAC, failed to set iSAC max rate.");
  return -1;
}

int ACMGenericCodec::SetISACMaxPayloadSize(int16_t) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
             "The send-codec is not iSAC, failed to set iSAC max payload-size.");
  return -1;
}

int ACMGenericCodec::ConfigISACBandwidthEstimator(int16_t, int32_t, bool) {
  Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
             "The send-codec is not iSAC, failed to config iSAC bandwidth estimator.");
  return -1;
}

int ACMGenericCodec::GetRedPayload(uint8_t*, int16_t*) { return -1; }

int16_t ACMGenericCodec::REDPayloadISAC(int32_t, int16_t, uint8_t*, int16_t*) {
  Trace::Add(kTraceError, kTraceAudioCoding, id_, "Error: REDPayloadISAC is an iSAC specific function");
  return -1;
}

// Reports success and does nothing, whereas the encoder counterpart below refuses.
int ACMGenericCodec::UpdateDecoderSampFreq(int16_t) { return 0; }

int ACMGenericCodec::UpdateEncoderSampFreq(uint16_t) {
  Trace::Add(kTraceError, kTraceAudioCoding, id_,
             "It is asked for a change in smapling frequency while the current send-codec supports only one sampling rate.");
  return -1;
}

void ACMGenericCodec::SetIsMaster(bool master) {
  std::lock_guard<std::mutex> guard(lock_);
  is_master_ = master;
}

bool ACMGenericCodec::IsMaster() const {
  std::lock_guard<std::mutex> guard(lock_);
  return is_master_;
}

int ACMGenericCodec::EncoderParams(ACMEncoderParams* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!encoder_initialized_) {
    *out = ACMEncoderParams{};
    // A payload type of -1 marks the returned parameters as invalid, as in DecoderParams.
    out->codec.pltype = -1;
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "EncoderParamsSafe: error, encoder not initialized");
    return -1;
  }
  *out = encoder_params_;
  return 0;
}

int ACMGenericCodec::ResetEncoder() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!encoder_initialized_) return 0;
  buffered_ = 0;
  consumed_ = 0;
  ts_count_ = 0;
  dropped_samples_ = 0;
  std::memset(in_, 0, sizeof in_);
  std::memset(timestamps_, 0, sizeof timestamps_);
  // Saved first because the disabling calls below clear these flags.
  const bool dtx = dtx_enabled_, vad = vad_enabled_;
  const int mode = vad_mode_;
  // On failure the input is already gone, but the DTX and VAD settings are still as they were.
  if (InternalResetEncoder(encoder_params_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "ResetEncoderSafe: error in reset encoder");
    return -1;
  }
  // Switching off before switching on again is what renews the state. EnableDTXLocked returns
  // early while DTX is on, and EnableVADLocked would keep the old detector.
  DisableDTXLocked();
  DisableVADLocked();
  prev_frame_sid_ = false;
  return SetVADLocked(dtx, vad, mode);
}

int ACMGenericCodec::ResetDecoder(int16_t payload_type) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!decoder_initialized_) return 0;
  ACMEncoderParams params = decoder_params_;
  // Only the low byte of the payload type is compared. On a mismatch the decoder is restarted with
  // default parameters marked by payload type -1, while the registered decoder_params_ stay
  // unchanged.
  if ((payload_type & 0xFF) != decoder_params_.codec.pltype) {
    params = ACMEncoderParams{};
    params.codec.pltype = -1;
  }
  return InternalInitDecoder(params);
}

int ACMGenericCodec::InitEncoder(const ACMEncoderParams& params, bool force) {
  std::lock_guard<std::mutex> guard(lock_);
  int instance = 0;
  int row = ACMCodecDB::CodecNumber(params.codec, instance);
  if (row < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InitEncoderSafe: error, codec number negative");
    return -1;
  }
  // The wrapper's id may match either number returned by the catalogue lookup. A negative
  // codec_id_ accepts any codec.
  if (codec_id_ >= 0 && codec_id_ != row && codec_id_ != instance) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_,
               "InitEncoderSafe: current codec is not the same as the one given by codecParams");
    return -1;
  }
  // Without force an initialised encoder keeps its current parameters, and the new ones are
  // ignored although 0 is returned.
  if (encoder_initialized_ && !force) return 0;
  // A packet larger than the input buffer could not be collected, so Encode would wait for it
  // forever.
  if (params.codec.channels < 1 || params.codec.channels > 2 ||
      params.codec.pacsize * params.codec.channels > kMaxBufferSamples)
    return -1;
  if (InternalInitEncoder(params) < 0) return -1;
  frame_len_ = static_cast<int16_t>(params.codec.pacsize);
  channels_ = static_cast<int16_t>(params.codec.channels);
  encoder_params_ = params;
  prev_frame_sid_ = prev_dtx_block_ = false;
  encoder_initialized_ = true;
  buffered_ = 0;
  ts_count_ = 0;
  // The encoder already counts as initialised here, so -1 from this call concerns VAD or DTX only.
  // The result can also be 1, when DTX brought VAD in.
  return SetVADLocked(params.enable_dtx, params.enable_vad, params.vad_mode);
}

int ACMGenericCodec::InitDecoder(const ACMEncoderParams& params, bool force) {
  std::lock_guard<std::mutex> guard(lock_);
  if (decoder_initialized_ && !force) return 0;
  // The parameters are recorded only after the codec accepts them, so a failed first init leaves
  // DecoderParams reporting nothing.
  if (InternalInitDecoder(params) < 0) return -1;
  decoder_params_ = params;
  decoder_initialized_ = true;
  return 0;
}

// Takes the lock and hands over to the virtual SetBitRateSafe, so a codec that overrides that one
// must not lock again.
int ACMGenericCodec::SetBitRate(int32_t rate) {
  std::lock_guard<std::mutex> guard(lock_);
  return SetBitRateSafe(rate);
}

int ACMGenericCodec::SetBitRateSafe(int32_t rate) {
  CodecInst row;
  if (ACMCodecDB::Codec(codec_id_, row) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetBitRateSafe: error in ACMCodecDB::Codec");
    return -1;
  }
  if (row.rate == rate) return 0;
  Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetBitRateSafe: rate value is not acceptable");
  return -1;
}

bool ACMGenericCodec::DecoderParams(ACMEncoderParams* out, uint8_t payload_type) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (decoder_initialized_ && decoder_params_.codec.pltype == payload_type) {
    *out = decoder_params_;
    return true;
  }
  *out = ACMEncoderParams{};
  out->codec.pltype = -1;
  return false;
}

int ACMGenericCodec::SamplesLeftToEncode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frame_len_ > buffered_ ? frame_len_ - buffered_ : 0;
}

// Returns the wrapper to its uninitialised state but does not destroy the codec's own encoder
// instance. InitEncoder is needed before the next packet.
void ACMGenericCodec::ReleaseEncoder() {
  std::lock_guard<std::mutex> guard(lock_);
  DisableVADLocked();
  vad_mode_ = 0;
  // Cleared directly because DisableDTXLocked returns without doing so for codecs with their own
  // DTX.
  dtx_enabled_ = false;
  prev_dtx_block_ = prev_frame_sid_ = false;
  encoder_initialized_ = false;
  buffered_ = 0;
  ts_count_ = 0;
}

void ACMGenericCodec::ReleaseDecoder() {
  std::lock_guard<std::mutex> guard(lock_);
  // No uint8_t payload type equals -1, so lookups stop matching. The codec's decoder instance
  // itself is kept.
  decoder_params_.codec.pltype = -1;
  decoder_initialized_ = false;
}

// ---- G.711 ----

int16_t ACMPCMU::InternalEncode(uint8_t* payload) {
  // G.711 codes one byte per sample, so n is both the samples consumed and the bytes returned: 160
  // for 20 ms of mono at 8 kHz.
  const int n = frame_len_ * channels_;
  G711_EncodeU(nullptr, in_ + consumed_, static_cast<int16_t>(n), payload);
  consumed_ += n;
  return static_cast<int16_t>(n);
}

int ACMPCMU::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  *def = CodecFuncInst{};
  def->codec = codec.channels == 1 ? kDecoderPCMu : kDecoderPCMu_2ch;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = G711_DecodeU;
  def->sample_rate = 8000;
  return 0;
}

bool ACMPCMU::SplitStereoPacket(uint8_t* payload, int32_t length) {
  // The last argument is 1 for the one-byte samples of G.711 and 2 for the 16-bit samples of L16.
  return SplitStereoPayload(payload, length, 1);
}

int16_t ACMPCMA::InternalEncode(uint8_t* payload) {
  const int n = frame_len_ * channels_;
  G711_EncodeA(nullptr, in_ + consumed_, static_cast<int16_t>(n), payload);
  consumed_ += n;
  return static_cast<int16_t>(n);
}

int ACMPCMA::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  *def = CodecFuncInst{};
  def->codec = codec.channels == 1 ? kDecoderPCMa : kDecoderPCMa_2ch;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = G711_DecodeA;
  def->sample_rate = 8000;
  return 0;
}

bool ACMPCMA::SplitStereoPacket(uint8_t* payload, int32_t length) {
  return SplitStereoPayload(payload, length, 1);
}

// ---- L16 ----

int16_t ACMPCM16B::InternalEncode(uint8_t* payload) {
  const int n = frame_len_ * channels_;
  int16_t bytes = PCM16B_Encode(in_ + consumed_, static_cast<int16_t>(n), payload);
  consumed_ += n;
  return bytes;
}

int ACMPCM16B::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  *def = CodecFuncInst{};
  // The rate comes from this wrapper's catalogue row, not from the codec argument, which supplies
  // only channels and payload type.
  const int rate = EncoderSampFreq();
  int type;
  switch (rate) {
    case 8000: type = codec.channels == 1 ? kDecoderPCM16B : kDecoderPCM16B_2ch; break;
    case 16000: type = codec.channels == 1 ? kDecoderPCM16Bwb : kDecoderPCM16Bwb_2ch; break;
    case 32000: type = codec.channels == 1 ? kDecoderPCM16Bswb32kHz : kDecoderPCM16Bswb32kHz_2ch; break;
    default: return -1;
  }
  def->codec = type;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = PCM16B_Decode;
  def->sample_rate = static_cast<uint16_t>(rate);
  return 0;
}

bool ACMPCM16B::SplitStereoPacket(uint8_t* payload, int32_t length) {
  return SplitStereoPayload(payload, length, 2);
}

// ---- G.722 ----

int ACMG722::InternalInitEncoder(const ACMEncoderParams& params) {
  // The second encoder serves the right channel and is prepared for stereo only.
  if (params.codec.channels == 2) G722_Init(&encoder_[1]);
  return G722_Init(&encoder_[0]);
}

int ACMG722::InternalInitDecoder(const ACMEncoderParams&) { return G722_Init(&decoder_); }

int16_t ACMG722::InternalEncode(uint8_t* payload) {
  if (channels_ == 1) {
    int16_t n = G722_Encode(&encoder_[0], in_ + consumed_, frame_len_, payload);
    consumed_ += frame_len_;
    return n;
  }
  // Bounds the per-channel arrays: 960 samples are 60 ms at 16 kHz. G.722 packs two samples into a
  // byte, so 480 bytes hold the coded channel.
  if (frame_len_ > 960) return -1;
  int16_t left[960], right[960];
  for (int i = 0; i < frame_len_; ++i) {
    left[i] = in_[consumed_ + 2 * i];
    right[i] = in_[consumed_ + 2 * i + 1];
  }
  uint8_t lc[480], rc[480];
  const int16_t n = G722_Encode(&encoder_[0], left, frame_len_, lc);
  G722_Encode(&encoder_[1], right, frame_len_, rc);
  // Pairs the high nibbles, then the low nibbles, left before right. Left 0xAB and right 0xCD
  // become 0xAC 0xBD.
  for (int i = 0; i < n; ++i) {
    payload[2 * i] = static_cast<uint8_t>((lc[i] & 0xF0) | (rc[i] >> 4));
    payload[2 * i + 1] = static_cast<uint8_t>((lc[i] << 4) | (rc[i] & 0x0F));
  }
  consumed_ += 2 * frame_len_;
  return static_cast<int16_t>(2 * n);
}

int ACMG722::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  if (!DecoderInitialized()) return -1;
  *def = CodecFuncInst{};
  def->codec = codec.channels == 1 ? kDecoderG722 : kDecoderG722_2ch;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = G722_Decode;
  def->init = G722_Init;
  // Points into this wrapper, so the wrapper must outlive any use of the definition. The check at
  // the top ensures the state has been set up.
  def->state = &decoder_;
  def->sample_rate = 16000;
  return 0;
}

bool ACMG722::SplitStereoPacket(uint8_t* payload, int32_t length) {
  if (length < 0 || length > kMaxStereoPayloadBytes) return false;
  // Undoes the nibble pairing of InternalEncode, turning 0xAC 0xBD back into 0xAB 0xCD, so that
  // left and right bytes alternate for the common split. An odd last byte is left alone.
  for (int32_t i = 0; i + 1 < length; i += 2) {
    const uint8_t a = payload[i], b = payload[i + 1];
    payload[i] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
    payload[i + 1] = static_cast<uint8_t>((a << 4) | (b & 0x0F));
  }
  return SplitStereoPayload(payload, length, 1);
}

// ---- opus ----

ACMOpus::ACMOpus(int codec_id) : ACMGenericCodec(codec_id) {
  if (codec_id != ACMCodecDB::kOpus) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Wrong codec id for Opus.");
    bit_rate_ = -1;
  }
}

ACMOpus::~ACMOpus() {
  OpusGlue_EncoderFree(encoder_);
  OpusGlue_DecoderFree(decoder_);
}

int16_t ACMOpus::InternalEncode(uint8_t* payload) {
  // 960 samples per channel are 20 ms at 48 kHz, the longest packet accepted here.
  if (frame_len_ > 960) return -1;
  int n = OpusGlue_Encode(encoder_, in_ + consumed_, frame_len_, kMaxPayloadBytes, payload);
  if (n < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalEncode: Encode error for Opus");
    return -1;
  }
  consumed_ += frame_len_ * channels_;
  return static_cast<int16_t>(n);
}

int ACMOpus::InternalInitEncoder(const ACMEncoderParams& params) {
  OpusGlue_EncoderFree(encoder_);
  // Cleared before creation so that a failure does not leave the freed pointer for the destructor
  // or the next init to free again.
  encoder_ = nullptr;
  if (OpusGlue_EncoderCreate(&encoder_, params.codec.channels) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Encoder creation failed for Opus");
    return -1;
  }
  if (OpusGlue_SetBitRate(encoder_, params.codec.rate) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "Setting initial bitrate failed for Opus");
    return -1;
  }
  bit_rate_ = params.codec.rate;
  return 0;
}

int ACMOpus::InternalInitDecoder(const ACMEncoderParams& params) {
  OpusGlue_DecoderFree(decoder_);
  decoder_ = nullptr;
  if (OpusGlue_DecoderCreate(&decoder_, params.codec.channels) < 0) return -1;
  return OpusGlue_DecoderInit(decoder_);
}

int ACMOpus::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  if (!DecoderInitialized()) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "CodeDef: Decoder uninitialized for Opus");
    return -1;
  }
  *def = CodecFuncInst{};
  def->codec = kDecoderOpus;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = OpusGlue_Decode;
  def->init = OpusGlue_DecoderInit;
  // InternalInitDecoder replaces the decoder object, so a definition has to be fetched again after
  // the decoder is re-initialised or reset.
  def->state = decoder_;
  def->sample_rate = 32000;
  return 0;
}

int ACMOpus::SetBitRateSafe(int32_t rate) {
  // Replaces the base's single catalogue rate with the range Opus supports, 6 to 510 kbit/s.
  // bit_rate_ changes only once the encoder has accepted the value.
  if (rate < 6000 || rate > 510000) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "SetBitRateSafe: Invalid rate Opus");
    return -1;
  }
  if (OpusGlue_SetBitRate(encoder_, rate) < 0) return -1;
  bit_rate_ = rate;
  return 0;
}

// ---- registration-only wrappers ----

int ACMRED::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  // A decoder must have been registered first, although no decode function is supplied. The
  // telephone-event wrapper below has no such condition.
  if (!DecoderInitialized()) return -1;
  *def = CodecFuncInst{};
  def->codec = kDecoderRED;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->sample_rate = 8000;
  return 0;
}

int ACMDTMFPlayout::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  *def = CodecFuncInst{};
  def->codec = kDecoderAVT;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->sample_rate = 8000;
  return 0;
}

int ACMCNG::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  // The rate follows from the catalogue row chosen in CreateCodec, so each comfort-noise rate
  // needs its own wrapper object.
  const int rate = EncoderSampFreq();
  if (!DecoderInitialized() || (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000))
    return -1;
  *def = CodecFuncInst{};
  def->codec = kDecoderCNG;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->sample_rate = static_cast<uint16_t>(rate);
  return 0;
}

// The caller owns the result and must check for null, which stands for an unknown name or an
// unsupported CN or L16 rate. The new wrapper still needs InitEncoder or InitDecoder. Where
// channels matter, any count other than 1 selects the stereo row.
std::unique_ptr<ACMGenericCodec> CreateCodec(const CodecInst& c) {
  const char* n = c.plname;
  if (platform::EqualsNoCase(n, "PCMU"))
    return std::make_unique<ACMPCMU>(c.channels == 1 ? ACMCodecDB::kPCMU : ACMCodecDB::kPCMU_2ch);
  if (platform::EqualsNoCase(n, "PCMA"))
    return std::make_unique<ACMPCMA>(c.channels == 1 ? ACMCodecDB::kPCMA : ACMCodecDB::kPCMA_2ch);
  if (platform::EqualsNoCase(n, "CN")) {
    switch (c.plfreq) {
      case 8000: return std::make_unique<ACMCNG>(ACMCodecDB::kCNNB);
      case 16000: return std::make_unique<ACMCNG>(ACMCodecDB::kCNWB);
      case 32000: return std::make_unique<ACMCNG>(ACMCodecDB::kCNSWB);
      case 48000: return std::make_unique<ACMCNG>(ACMCodecDB::kCNFB);
      default: return nullptr;
    }
  }
  if (platform::EqualsNoCase(n, "L16")) {
    const bool mono = c.channels == 1;
    // L16 stops at 32 kHz, matching the rates ACMPCM16B::CodecDef can describe; 48000 yields null
    // here, though CN accepts it.
    switch (c.plfreq) {
      case 8000: return std::make_unique<ACMPCM16B>(mono ? ACMCodecDB::kPCM16B : ACMCodecDB::kPCM16B_2ch);
      case 16000: return std::make_unique<ACMPCM16B>(mono ? ACMCodecDB::kPCM16Bwb : ACMCodecDB::kPCM16Bwb_2ch);
      case 32000: return std::make_unique<ACMPCM16B>(mono ? ACMCodecDB::kPCM16Bswb32kHz : ACMCodecDB::kPCM16Bswb32kHz_2ch);
      default: return nullptr;
    }
  }
  if (platform::EqualsNoCase(n, "telephone-event")) return std::make_unique<ACMDTMFPlayout>(ACMCodecDB::kAVT);
  if (platform::EqualsNoCase(n, "red")) return std::make_unique<ACMRED>(ACMCodecDB::kRED);
  if (platform::EqualsNoCase(n, "G722"))
    return std::make_unique<ACMG722>(c.channels == 1 ? ACMCodecDB::kG722 : ACMCodecDB::kG722_2ch);
  // From here on the name alone decides. Channel count and rate in c are not looked at.
  if (platform::EqualsNoCase(n, "opus")) return std::make_unique<ACMOpus>(ACMCodecDB::kOpus);
  if (platform::EqualsNoCase(n, "ILBC")) return std::make_unique<ACMILBC>(ACMCodecDB::kILBC);
  if (platform::EqualsNoCase(n, "G729")) return std::make_unique<ACMG729>(ACMCodecDB::kG729);
  if (platform::EqualsNoCase(n, "ISAC")) return std::make_unique<ACMISAC>(ACMCodecDB::kISAC);
  return nullptr;
}

}  // namespace engine
