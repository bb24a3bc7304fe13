// The audio coding module's iLBC wrapper (catalogue row 12, payload type 102, 8 kHz): 20 ms
// frames for packets of 160 or 320 samples, 30 ms frames for 240 or 480. A packet of two frames
// is encoded in one call. A rate change switches the frame length and keeps the packet's frame
// count, so the buffered audio always splits into whole frames.
#pragma once

#include "engine/coding/acm_generic_codec.h"

namespace engine {

struct IlbcEncoderInstance;
struct IlbcDecoderInstance;

class ACMILBC : public ACMGenericCodec {
 public:
  using ACMGenericCodec::ACMGenericCodec;
  ~ACMILBC() override;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;

 protected:
  int16_t InternalEncode(uint8_t* payload) override;
  int InternalInitEncoder(const ACMEncoderParams& params) override;
  int InternalInitDecoder(const ACMEncoderParams& params) override;
  // 13300 bit/s selects 30 ms frames, 15200 bit/s 20 ms frames; any other rate is refused.
  int SetBitRateSafe(int32_t rate) override;

 private:
  IlbcEncoderInstance* encoder_ = nullptr;
  IlbcDecoderInstance* decoder_ = nullptr;
};

}  // namespace engine
