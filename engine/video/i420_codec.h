// The uncompressed codec: the encoder packs a frame into one gap-free I420 picture, the
// decoder cuts such a picture back into three planes, reading only the bytes it was given.
#pragma once

#include "engine/video/video_codec_interface.h"

namespace engine {

class I420Encoder : public VideoEncoder {
 public:
  I420Encoder() = default;
  ~I420Encoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& input_image, const CodecSpecificInfo* codec_specific_info,
                 const VideoFrameType* frame_types, int frame_type_count) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // Accepted and ignored, like SetRates below: the size of an uncompressed I420 picture follows
  // from its width and height alone, so there is nothing to tune.
  int32_t SetChannelParameters(uint32_t, int) override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t SetRates(uint32_t, uint32_t) override { return WEBRTC_VIDEO_CODEC_OK; }
  // Reports success without writing to the given buffer; a caller must not read configuration
  // bytes from it.
  int32_t CodecConfigParameters(uint8_t*, int32_t) override { return WEBRTC_VIDEO_CODEC_OK; }

 private:
  bool inited_ = false;
  EncodedImage encoded_image_;
  EncodedImageCallback* encoded_complete_callback_ = nullptr;
};

class I420Decoder : public VideoDecoder {
 public:
  I420Decoder() = default;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  // Leaves the size, the callback and the initialised flag as they are. Each I420 picture is
  // complete in itself, so there is no reference picture to forget.
  int32_t Reset() override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t SetCodecConfigParameters(const uint8_t*, int32_t) override { return WEBRTC_VIDEO_CODEC_OK; }
  // Callers must be ready for null. The implicit copy constructor is no way round it, because
  // decoded_image_ has its copying deleted.
  VideoDecoder* Copy() override { return nullptr; }

 private:
  // Its planes only ever grow, so refilling it with pictures of the same size needs no new
  // allocation.
  I420VideoFrame decoded_image_;
  int width_ = 0;
  int height_ = 0;
  bool inited_ = false;
  DecodedImageCallback* decode_complete_callback_ = nullptr;
};

}  // namespace engine
