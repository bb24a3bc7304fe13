// The iLBC wrapper: encoder and decoder set-up by packet size, the encode of a whole packet,
// the 20/30 ms switch by rate, and the decoder description handed to the jitter buffer.
// Payloads handed to the decoder are copied into an aligned buffer of the largest packet.
#include "engine/coding/acm_ilbc.h"

#include <cstring>

#include "engine/speech/ilbc/ilbc.h"
#include "engine/system/trace.h"

namespace engine {

namespace {

constexpr int kSamplesPerMs = 8;
constexpr int kMaxPayloadBytes = 150;  // three 30 ms frames

// The codec takes its payload as 16-bit words holding the bytes in order; an aligned copy
// keeps the network buffer's alignment out of it. Payloads beyond three 30 ms frames are
// refused.
int16_t IlbcDecodeBytes(void* state, const uint8_t* payload, int16_t length, int16_t* out,
                        int16_t* speech_type) {
  if (length < 0 || length > kMaxPayloadBytes) return -1;
  int16_t words[kMaxPayloadBytes / 2] = {};
  std::memcpy(words, payload, static_cast<size_t>(length));
  return static_cast<int16_t>(
      IlbcDecode(static_cast<IlbcDecoderInstance*>(state), words, length, out, speech_type));
}

int16_t IlbcConceal(void* state, int16_t* out, int16_t frames) {
  return static_cast<int16_t>(IlbcMarkNetEqConcealment(static_cast<IlbcDecoderInstance*>(state), out, frames));
}

int16_t IlbcInit(void* state) {
  return static_cast<int16_t>(IlbcDecoderInitDefault(static_cast<IlbcDecoderInstance*>(state)));
}

// Frame length in ms for a packet size in samples, or -1.
int IlbcModeOf(int packet_size) {
  if (packet_size == 160 || packet_size == 320) return 20;
  if (packet_size == 240 || packet_size == 480) return 30;
  return -1;
}

}  // namespace

ACMILBC::~ACMILBC() {
  EngineCodec_Free(encoder_);
  EngineCodec_Free(decoder_);
}

int ACMILBC::InternalInitEncoder(const ACMEncoderParams& params) {
  const int mode = IlbcModeOf(params.codec.pacsize);
  if (mode < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalInitEncoder: invalid processing block");
    return -1;
  }
  if (encoder_ == nullptr && IlbcEncoderCreate(&encoder_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalCreateEncoder: cannot create instance for ILBC encoder");
    return -1;
  }
  return IlbcEncoderInit(encoder_, static_cast<int16_t>(mode)) < 0 ? -1 : 0;
}

int ACMILBC::InternalInitDecoder(const ACMEncoderParams& params) {
  const int mode = IlbcModeOf(params.codec.pacsize);
  if (mode < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalInitDecoder: invalid processing block");
    return -1;
  }
  if (decoder_ == nullptr && IlbcDecoderCreate(&decoder_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalCreateDecoder: cannot create instance for ILBC decoder");
    return -1;
  }
  return IlbcDecoderInit(decoder_, static_cast<int16_t>(mode)) < 0 ? -1 : 0;
}

int16_t ACMILBC::InternalEncode(uint8_t* payload) {
  int16_t words[kMaxPayloadBytes / 2];
  const int n = IlbcEncode(encoder_, in_ + consumed_, frame_len_, words);
  if (n < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalEncode: error in encode for ILBC");
    return -1;
  }
  std::memcpy(payload, words, static_cast<size_t>(n));
  consumed_ += frame_len_;
  return static_cast<int16_t>(n);
}

int ACMILBC::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  if (!DecoderInitialized()) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "CodeDef: decoder not initialized for ILBC");
    return -1;
  }
  *def = CodecFuncInst{};
  def->codec = kDecoderILBC;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = IlbcDecodeBytes;
  def->conceal = IlbcConceal;
  def->init = IlbcInit;
  def->state = decoder_;
  def->sample_rate = 8000;
  return 0;
}

int ACMILBC::SetBitRateSafe(int32_t rate) {
  const int mode = rate == 13300 ? 30 : rate == 15200 ? 20 : -1;
  const int old_mode = IlbcModeOf(frame_len_);
  if (mode < 0 || encoder_ == nullptr || old_mode < 0) return -1;
  if (IlbcEncoderInit(encoder_, static_cast<int16_t>(mode)) < 0) return -1;
  // The encoder takes whole frames: a packet of one or two 30 ms frames becomes one of as
  // many 20 ms frames, and back. Left at the old size, a 240-sample packet would not split
  // into 20 ms frames and every encode after the switch would fail.
  const int frames = frame_len_ / (old_mode * kSamplesPerMs);
  frame_len_ = static_cast<int16_t>(frames * mode * kSamplesPerMs);
  SetEncoderPacketSizeAndRate(frame_len_, rate);
  return 0;
}

}  // namespace engine
