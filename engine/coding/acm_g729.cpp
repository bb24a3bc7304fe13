// G.729 in the audio coding module: the encode loop over 80-sample blocks, the decoder as the
// jitter buffer sees it, and the choice between the codec's Annex B (only once negotiated) and
// the engine's DTX.
#include "engine/coding/acm_g729.h"

#include "engine/coding/g729_glue.h"
#include "engine/system/trace.h"
#include "platform/text.h"

namespace engine {

namespace {

constexpr int kBlock = 80;

int16_t G729DecodeFn(void* state, const uint8_t* payload, int16_t length, int16_t* out, int16_t* speech_type) {
  return EngineG729_Decode(static_cast<EngineG729Instance*>(state), payload, length, out, speech_type);
}

// A frame the network lost is left to the jitter buffer's own concealment.
int16_t G729ConcealFn(void*, int16_t*, int16_t) { return 0; }

int16_t G729InitFn(void* state) { return EngineG729_DecoderInit(static_cast<EngineG729Instance*>(state)); }

// [b, e) with the surrounding blanks removed equals word, ignoring case.
bool TokenIs(const char* b, const char* e, const char* word) {
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  return platform::EqualsNoCase(std::string_view(b, static_cast<size_t>(e - b)), word);
}

}  // namespace

// Annex B counts as refused until format parameters that accept it are negotiated: a stream
// whose format nobody negotiated carries speech frames only.
ACMG729::ACMG729(int codec_id) : ACMGenericCodec(codec_id) {
  has_internal_dtx_ = true;
  annex_b_refused_ = true;
}

ACMG729::~ACMG729() {
  EngineG729_Free(encoder_);
  EngineG729_Free(decoder_);
}

int ACMG729::InternalInitEncoder(const ACMEncoderParams&) {
  if (encoder_ == nullptr && EngineG729_CreateEnc(&encoder_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalCreateEncoder: cannot create instance for G729 encoder");
    return -1;
  }
  return EngineG729_EncoderInit(encoder_, annex_b_ ? 1 : 0) < 0 ? -1 : 0;
}

int ACMG729::InternalInitDecoder(const ACMEncoderParams&) {
  if (decoder_ == nullptr && EngineG729_CreateDec(&decoder_) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalCreateDecoder: cannot create instance for G729 decoder");
    return -1;
  }
  return EngineG729_DecoderInit(decoder_) < 0 ? -1 : 0;
}

int16_t ACMG729::InternalEncode(uint8_t* payload) {
  int16_t length = 0;
  for (int done = 0; done < frame_len_; done += kBlock) {
    const int16_t n = EngineG729_Encode(encoder_, in_ + consumed_, kBlock, payload + length);
    consumed_ += kBlock;
    if (n < 0) {
      Trace::Add(kTraceError, kTraceAudioCoding, id_, "InternalEncode: error in encode for G729");
      return -1;
    }
    length = static_cast<int16_t>(length + n);
    if (n == 0) {
      if (done == 0) {
        // Nothing to send for the first block: the rest of the packet waits for the next call.
        return 0;
      }
      continue;
    }
    if (n == 2) return length;  // a noise description closes the packet
    if (n != 10) return -1;
  }
  return length;
}

int ACMG729::CodecDef(CodecFuncInst* def, const CodecInst& codec) {
  if (!DecoderInitialized()) return -1;
  *def = CodecFuncInst{};
  def->codec = kDecoderG729;
  def->payload_type = static_cast<int16_t>(codec.pltype);
  def->decode = G729DecodeFn;
  def->conceal = G729ConcealFn;
  def->init = G729InitFn;
  def->state = decoder_;
  def->sample_rate = 8000;
  return 0;
}

bool ACMG729::AnnexBAccepted(const char* fmtp) {
  if (fmtp == nullptr) return true;
  // Parameters are separated by ';', each "name=value".
  for (const char* p = fmtp; *p != '\0';) {
    const char* end = p;
    while (*end != '\0' && *end != ';') ++end;
    const char* eq = p;
    while (eq < end && *eq != '=') ++eq;
    if (eq < end && TokenIs(p, eq, "annexb")) return !TokenIs(eq + 1, end, "no");
    p = *end == ';' ? end + 1 : end;
  }
  return true;
}

int ACMG729::SetFormatParameters(const char* fmtp) {
  const bool accepted = AnnexBAccepted(fmtp);
  annex_b_refused_ = !accepted;
  if (!has_internal_dtx_) return 0;  // the engine's DTX is in use; Annex B stays off
  if (!accepted) return DisableDTX();
  if (encoder_ == nullptr) {
    annex_b_ = true;  // the encoder starts with Annex B when it is created
    return 0;
  }
  return EnableDTX();
}

int ACMG729::EnableDTX() {
  if (!has_internal_dtx_) return ACMGenericCodec::EnableDTX();
  if (annex_b_refused_) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_, "EnableDTX: G729 Annex B is not negotiated with the peer");
    return -1;
  }
  if (annex_b_) return 0;
  if (encoder_ == nullptr) return -1;
  if (EngineG729_EncoderInit(encoder_, 1) < 0) return -1;
  annex_b_ = true;
  return 0;
}

int ACMG729::DisableDTX() {
  if (!has_internal_dtx_) return ACMGenericCodec::DisableDTX();
  if (!annex_b_) return 0;
  if (encoder_ != nullptr && EngineG729_EncoderInit(encoder_, 0) < 0) return -1;
  annex_b_ = false;
  return 0;
}

int ACMG729::ReplaceInternalDTX(bool replace) {
  if (replace == !has_internal_dtx_) return 0;
  const bool dtx = replace ? annex_b_ : DtxEnabled();
  const bool vad = VadEnabled();
  const int mode = VadMode();
  if (replace) {
    if (DisableDTX() < 0) return -1;
  } else {
    ACMGenericCodec::DisableDTX();
  }
  const bool former = has_internal_dtx_;
  has_internal_dtx_ = !replace;
  const int r = SetVAD(dtx, vad, mode);
  if (r < 0) {
    has_internal_dtx_ = former;
    return -1;
  }
  if (!replace && dtx) EnableDTX();
  return r == 1 ? 1 : 0;
}

int ACMG729::IsInternalDTXReplaced(bool* replaced) {
  if (replaced == nullptr) return -1;
  *replaced = !has_internal_dtx_;
  return 0;
}

}  // namespace engine
