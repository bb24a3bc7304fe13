// The audio coding module's iSAC wrapper: one codec instance serves both catalogue rows
// (16 kHz, payload type 103, and 32 kHz, 104) and switches its encoder and decoder between the
// two rates. Rate -1 selects channel-adaptive coding (the rate follows the bandwidth the far
// end reports); a rate of 10000..56000 bit/s selects channel-independent coding.
#pragma once

#include "engine/coding/acm_generic_codec.h"

namespace engine {

struct IsacMainInstance;

class ACMISAC : public ACMGenericCodec {
 public:
  explicit ACMISAC(int codec_id);
  ~ACMISAC() override;
  int CodecDef(CodecFuncInst* def, const CodecInst& codec) override;
  int UpdateDecoderSampFreq(int16_t row) override;
  int UpdateEncoderSampFreq(uint16_t rate_hz) override;
  int EncoderSampFreq() const override;
  int DecoderRate() const override;
  int32_t GetEstimatedBandwidth() override;
  int SetEstimatedBandwidth(int32_t bps) override;
  int SetISACMaxRate(int32_t bps) override;
  int SetISACMaxPayloadSize(int16_t bytes) override;
  int ConfigISACBandwidthEstimator(int16_t frame_size_ms, int32_t rate_bps, bool fixed_frame_size) override;
  int GetRedPayload(uint8_t* payload, int16_t* length) override;
  // The parameters of the row (16 or 32 kHz) whose payload type this is.
  bool DecoderParams(ACMEncoderParams* out, uint8_t payload_type) const override;
  // A re-encoding of the last packet for the given rate and bandwidth index, with the
  // redundancy flag set (for a redundant copy); the payload length, or -1 with length 0.
  int16_t REDPayloadISAC(int32_t rate, int16_t bandwidth_index, uint8_t* payload, int16_t* length) override;
  // Channel-adaptive: the rate the codec currently targets; otherwise `rate` unchanged.
  void CurrentRate(int32_t* rate);
  int coding_mode() const { return coding_mode_; }

 protected:
  int16_t InternalEncode(uint8_t* payload) override;
  int InternalInitEncoder(const ACMEncoderParams& params) override;
  int InternalInitDecoder(const ACMEncoderParams& params) override;
  int SetBitRateSafe(int32_t rate) override;

 private:
  bool EnsureInstance();
  int Reconfigure(int mode);

  IsacMainInstance* inst_ = nullptr;
  int coding_mode_ = 1;  // 0 channel-adaptive, 1 channel-independent
  int32_t bottleneck_ = 32000;
  int16_t samples_per_10ms_ = 160;
  bool isac_encoder_ready_ = false;
  ACMEncoderParams decoder_params_16_;
  ACMEncoderParams decoder_params_32_;
};

}  // namespace engine
