// The audio coding module's G.729 wrapper (payload type 18): packets of 10 ms frames coded by
// the G.729 Annex A library. The codec's own discontinuous transmission (Annex B) is the one in
// use by default; it is off until format parameters that accept it are negotiated (asking for
// DTX before that leaves it off), and a peer that refused Annex B ("annexb=no") gets speech
// frames only. Never hands the jitter buffer a frame size it cannot
// split.
#pragma once

#include "engine/coding/acm_generic_codec.h"

namespace engine {

struct EngineG729Instance;

class ACMG729 : public ACMGenericCodec {
 public:
  explicit ACMG729(int codec_id);
  ~ACMG729() override;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  // Annex B on or off in the codec while its own DTX is in use; the engine's otherwise.
  int EnableDTX() override;
  int DisableDTX() override;
  int ReplaceInternalDTX(bool replace) override;
  int IsInternalDTXReplaced(bool* replaced) override;
  bool AnnexBEnabled() const { return annex_b_; }
  // The format parameters negotiated for the stream (an SDP fmtp value such as "annexb=no"):
  // "annexb=no" refuses Annex B, "annexb=yes" or no annexb parameter (its default) accepts it.
  // While the codec's own DTX is in use, Annex B follows: on when accepted, off when refused,
  // and a refused Annex B is not turned on again by EnableDTX. -1 when switching fails.
  int SetFormatParameters(const char* fmtp);
  static bool AnnexBAccepted(const char* fmtp);

 protected:
  int16_t InternalEncode(uint8_t* payload) override;
  int InternalInitEncoder(const ACMEncoderParams& params) override;
  int InternalInitDecoder(const ACMEncoderParams& params) override;

 private:
  EngineG729Instance* encoder_ = nullptr;
  EngineG729Instance* decoder_ = nullptr;
  bool annex_b_ = false;
  bool annex_b_refused_ = false;
};

}  // namespace engine
