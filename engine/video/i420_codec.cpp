// Uncompressed I420 coding.
#include "engine/video/i420_codec.h"

namespace engine {

// The encoder owns the image buffer as a raw array, so the destructor, Release and each
// reallocation have to delete it.
I420Encoder::~I420Encoder() { delete[] encoded_image_._buffer; }

int32_t I420Encoder::Release() {
  delete[] encoded_image_._buffer;
  // Clearing pointer and size makes a second Release, or the destructor, harmless.
  encoded_image_._buffer = nullptr;
  encoded_image_._size = 0;
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Encoder::InitEncode(const VideoCodec* codec_settings, int32_t /*number_of_cores*/,
                                uint32_t /*max_payload_size*/) {
  // Checked before anything is freed, so a call with bad settings leaves an earlier setup working.
  if (codec_settings == nullptr || codec_settings->width < 1 || codec_settings->height < 1)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  delete[] encoded_image_._buffer;
  const int size = CalcBufferSize(kI420, codec_settings->width, codec_settings->height);
  encoded_image_._buffer = new uint8_t[static_cast<size_t>(size)];
  encoded_image_._size = static_cast<uint32_t>(size);
  encoded_image_._completeFrame = true;
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Packs the planes into one buffer and hands it to the callback before returning. That buffer is
// reused by the next Encode, so a receiver that needs the data longer must copy it.
int32_t I420Encoder::Encode(const I420VideoFrame& input_image, const CodecSpecificInfo*,
                            const VideoFrameType*, int) {
  if (!inited_ || encoded_complete_callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Each picture is stored whole and depends on no other, so each one is a key frame.
  encoded_image_._frameType = kKeyFrame;
  encoded_image_._timeStamp = input_image.timestamp();
  encoded_image_._encodedWidth = static_cast<uint32_t>(input_image.width());
  encoded_image_._encodedHeight = static_cast<uint32_t>(input_image.height());
  const int required = CalcBufferSize(kI420, input_image.width(), input_image.height());
  if (required <= 0) return WEBRTC_VIDEO_CODEC_MEMORY;
  // The picture may be larger than the configured size; the buffer then grows, and it is kept for
  // later smaller ones.
  if (encoded_image_._size < static_cast<uint32_t>(required)) {
    delete[] encoded_image_._buffer;
    encoded_image_._buffer = new uint8_t[static_cast<size_t>(required)];
    encoded_image_._size = static_cast<uint32_t>(required);
  }
  const int length = ExtractBuffer(input_image, static_cast<int>(encoded_image_._size), encoded_image_._buffer);
  if (length < 0) return WEBRTC_VIDEO_CODEC_MEMORY;
  encoded_image_._length = static_cast<uint32_t>(length);
  encoded_complete_callback_->Encoded(encoded_image_, nullptr, nullptr);
  return WEBRTC_VIDEO_CODEC_OK;
}

// The size given here, not the one in the encoded image, defines the plane layout that Decode
// uses.
int32_t I420Decoder::InitDecode(const VideoCodec* codec_settings, int32_t /*number_of_cores*/) {
  if (codec_settings == nullptr || codec_settings->width < 1 || codec_settings->height < 1)
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  width_ = codec_settings->width;
  height_ = codec_settings->height;
  inited_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decode_complete_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Size and callback are kept, but Decode refuses input until InitDecode runs again.
int32_t I420Decoder::Release() {
  inited_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t I420Decoder::Decode(const EncodedImage& input_image, bool, const RTPFragmentationHeader*,
                            const CodecSpecificInfo*, int64_t) {
  if (input_image._buffer == nullptr) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (decode_complete_callback_ == nullptr) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  if (input_image._length == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (!inited_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  // Chroma planes have half the width and height, rounded up so that odd sizes keep their last
  // column and row. For 5 by 3 that is 15 luma bytes and two planes of 3 by 2, 27 bytes in all;
  // for 640 by 480 it is 307200 plus twice 76800, or 460800.
  const int half_width = (width_ + 1) / 2;
  const int size_y = width_ * height_;
  const int size_uv = half_width * ((height_ + 1) / 2);
  // A picture shorter than the configured size would send the plane copies past its end.
  if (input_image._length < static_cast<uint32_t>(size_y + 2 * size_uv)) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  // The planes lie back to back in the order Y, U, V without row padding, so the strides are the
  // plane widths. Bytes beyond the third plane are ignored.
  const uint8_t* y = input_image._buffer;
  const uint8_t* u = y + size_y;
  const uint8_t* v = u + size_uv;
  if (decoded_image_.CreateFrame(size_y, y, size_uv, u, size_uv, v, width_, height_, width_, half_width,
                                 half_width) < 0)
    return WEBRTC_VIDEO_CODEC_MEMORY;
  // Set after CreateFrame has filled the picture and before the callback sees it. The same
  // decoded_image_ is refilled by the next Decode.
  decoded_image_.set_timestamp(input_image._timeStamp);
  decode_complete_callback_->Decoded(decoded_image_);
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace engine
