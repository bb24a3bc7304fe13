// The settings, encoded-picture records and the encoder/decoder interfaces that the video
// codecs (VP8, I420) implement and the video coding module drives.
#pragma once

#include <cstdint>

#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/video_codec_record.h"
#include "engine/video/i420_video_frame.h"

namespace engine {

// Codec results.
constexpr int32_t WEBRTC_VIDEO_CODEC_OK = 0;
// Negative results are failures, positive ones are successes with a remark.
// VideoCodingModule::DecodeFrame relies on that split: it tests for a negative result first and
// for the slice loss request after it.
constexpr int32_t WEBRTC_VIDEO_CODEC_ERROR = -1;
constexpr int32_t WEBRTC_VIDEO_CODEC_NO_OUTPUT = 1;
constexpr int32_t WEBRTC_VIDEO_CODEC_REQUEST_SLI = 2;
constexpr int32_t WEBRTC_VIDEO_CODEC_MEMORY = -3;
constexpr int32_t WEBRTC_VIDEO_CODEC_ERR_PARAMETER = -4;
constexpr int32_t WEBRTC_VIDEO_CODEC_UNINITIALIZED = -7;

// On the decode path the module counts both kKeyFrame and kGoldenFrame as key frames when it
// decides whether a damaged frame calls for a key frame request.
enum VideoFrameType { kKeyFrame = 0, kDeltaFrame = 1, kGoldenFrame = 2, kAltRefFrame = 3, kSkipFrame = 4 };

enum VP8ResilienceMode { kResilienceOff = 0, kResilientStream = 1, kResilientFrames = 2 };

enum VideoCodecComplexity { kComplexityNormal = 0, kComplexityHigh = 1, kComplexityHigher = 2, kComplexityMax = 3 };

// _buffer is a plain pointer and the struct has no destructor, so copying an image shares its
// bytes and neither copy frees them. _length is the number of bytes handed to the transport; a
// length of 0 means there is nothing to send.
struct EncodedImage {
  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  uint32_t _timeStamp = 0;
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = kDeltaFrame;
  uint8_t* _buffer = nullptr;
  uint32_t _length = 0;
  uint32_t _size = 0;
  bool _completeFrame = false;
};

// These fields have no defaults, so a record declared on its own as a local variable holds
// indeterminate values. Inside CodecSpecificInfo they are set.
struct CodecSpecificInfoVP8 {
  bool hasReceivedSLI;
  uint8_t pictureIdSLI;
  bool hasReceivedRPSI;
  uint64_t pictureIdRPSI;
  int16_t pictureId;
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;
  bool layerSync;
  int32_t tl0PicIdx;
  int8_t keyIdx;
};

struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecUnknown;
  // The values are matched to the fields by position, so a field added or moved above must be
  // added or moved here too. The picture, layer and key indices start at -1 or 0xFF, which keeps
  // an unfilled record distinct from one with index 0.
  CodecSpecificInfoVP8 VP8{false, 0, false, 0, -1, false, 0, 0xFF, false, -1, -1};
};

// The module receives its own encoder output through this interface, while Encode is still running
// and the send lock is held. The lock is not recursive, so a transport called from there must not
// call back into the module's send functions.
class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;
  virtual int32_t Encoded(EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                          const RTPFragmentationHeader* fragmentation) = 0;
};

class DecodedImageCallback {
 public:
  virtual ~DecodedImageCallback() = default;
  virtual int32_t Decoded(I420VideoFrame& decoded_image) = 0;
  // The reference and frame notices are optional; a receiver that does not override them answers
  // -1.
  virtual int32_t ReceivedDecodedReferenceFrame(uint64_t /*picture_id*/) { return -1; }
  virtual int32_t ReceivedDecodedFrame(uint64_t /*picture_id*/) { return -1; }
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             uint32_t max_payload_size) = 0;
  virtual int32_t Encode(const I420VideoFrame& input_image,
                         const CodecSpecificInfo* codec_specific_info,
                         const VideoFrameType* frame_types, int frame_type_count) = 0;
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int rtt) = 0;
  virtual int32_t SetRates(uint32_t new_bit_rate, uint32_t frame_rate) = 0;
  // Optional for an encoder: the default reports failure, so lack of support shows up as an error.
  virtual int32_t SetPeriodicKeyFrames(bool /*enable*/) { return -1; }
  virtual int32_t CodecConfigParameters(uint8_t* /*buffer*/, int32_t /*size*/) { return -1; }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) = 0;
  virtual int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                         const RTPFragmentationHeader* fragmentation,
                         const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) = 0;
  virtual int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t SetCodecConfigParameters(const uint8_t* /*buffer*/, int32_t /*size*/) { return -1; }
  // Null means that the decoder cannot be duplicated, which is the default.
  virtual VideoDecoder* Copy() { return nullptr; }
};

}  // namespace engine
