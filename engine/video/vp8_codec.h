// The VP8 encoder and decoder of the video coding module, over libvpx's public interface.
// The encoder collects each frame's partitions into one EncodedImage with a fragmentation
// record; the decoder asks for a key frame when errors keep propagating.
#pragma once

#include <cstdint>
#include <memory>

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "engine/video/video_codec_interface.h"
#include "engine/video/vp8_temporal_layers.h"

namespace engine {

// Needs InitEncode and a registered callback before Encode, which otherwise returns an
// uninitialized error. Output reaches the caller through the callback, during the Encode call.
class VP8Encoder : public VideoEncoder {
 public:
  static VP8Encoder* Create();
  ~VP8Encoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& input_image, const CodecSpecificInfo* codec_specific_info,
                 const VideoFrameType* frame_types, int frame_type_count) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t SetRates(uint32_t new_bit_rate_kbit, uint32_t frame_rate) override;

  // What the last InitEncode configured (for callers that report the encoder's setup).
  unsigned int configured_threads() const { return config_ != nullptr ? config_->g_threads : 0; }
  uint32_t max_intra_target() const { return rc_max_intra_target_; }
  int cpu_speed() const { return cpu_speed_; }
  uint16_t picture_id() const { return picture_id_; }

 private:
  VP8Encoder();
  // Adapts a running encoder to a new input size without a new InitEncode.
  int UpdateCodecFrameSize(int width, int height);
  int GetEncodedPartitions(const I420VideoFrame& input_image);
  void PopulateCodecSpecific(CodecSpecificInfo* info, const vpx_codec_cx_pkt_t& pkt, uint32_t timestamp);
  uint32_t MaxIntraTarget(uint32_t optimal_buffer_size) const;

  // Its buffer belongs to this object and is reused for each frame, so a callback must copy the
  // bytes it wants to keep.
  EncodedImage encoded_image_;
  EncodedImageCallback* encoded_complete_callback_ = nullptr;
  VideoCodec codec_{};
  bool inited_ = false;
  // Presentation time for libvpx in 90 kHz ticks, advanced by the frame duration and independent
  // of the input's own timestamp.
  int64_t timestamp_ = 0;
  // Id the next finished frame will carry, kept within 15 bits.
  uint16_t picture_id_ = 0;
  bool feedback_mode_ = false;
  int cpu_speed_ = -6;
  uint32_t rc_max_intra_target_ = 0;
  // Base-2 logarithm of the token partition count: 0 means one partition.
  int token_partitions_ = 0;
  ReferenceFrameSelector rps_;
  // Null unless more than one temporal layer is configured.
  std::unique_ptr<TemporalLayerPattern> temporal_layers_;
  std::unique_ptr<vpx_codec_ctx_t> encoder_;
  std::unique_ptr<vpx_codec_enc_cfg_t> config_;
  // Describes the input to libvpx. Encode points its planes at the caller's frame, so pixels are
  // not copied here.
  vpx_image_t* raw_ = nullptr;
};

// Needs InitDecode and a registered callback before Decode. A decoder made by Copy is initialized
// but has no callback yet.
class VP8Decoder : public VideoDecoder {
 public:
  static VP8Decoder* Create();
  ~VP8Decoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Reset() override;
  VideoDecoder* Copy() override;

 private:
  VP8Decoder();
  int ReturnFrame(const vpx_image_t* img, uint32_t timestamp);
  // Passes an error code through while restarting a running loss count.
  int32_t Fail(int32_t result);

  I420VideoFrame decoded_image_;
  DecodedImageCallback* decode_complete_callback_ = nullptr;
  bool inited_ = false;
  bool feedback_mode_ = false;
  std::unique_ptr<vpx_codec_ctx_t> decoder_;
  VideoCodec codec_{};
  // Bytes of the latest decoded key frame, owned here and used by Copy to start a clone.
  EncodedImage last_keyframe_;
  int image_format_ = VPX_IMG_FMT_NONE;
  // Scratch picture through which Copy carries the reference buffers; kept between calls.
  vpx_image_t* ref_frame_img_ = nullptr;
  // -1 while no loss is pending, otherwise the number of frames since the loss began. Stays at -1
  // in feedback mode.
  int propagation_cnt_ = -1;
  bool latest_keyframe_complete_ = false;
  bool mfqe_enabled_ = false;
};

}  // namespace engine
