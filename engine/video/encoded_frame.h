// What the receive side of the video coding module works with: one received RTP video packet
// as the jitter buffer sees it, and an encoded frame that owns its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/video/video_codec_interface.h"

namespace engine {

// How much of a codec partition one packet carries.
enum NaluCompleteness { kNaluUnset = 0, kNaluComplete = 1, kNaluStart = 2, kNaluIncomplete = 3, kNaluEnd = 4 };

// RTP video codec values of the received header.
constexpr int kRtpVideoGeneric = 0;
constexpr int kRtpVideoVp8 = 8;
constexpr int kRtpVideoI420 = 12;

// The VP8 payload descriptor fields of a received packet.
struct ReceivedVp8Header {
  bool nonReference = false;
  int16_t pictureId = -1;   // -1: none
  int16_t tl0PicIdx = -1;   // -1: none
  uint8_t temporalIdx = 255;  // 255: none
  bool layerSync = false;
  int32_t keyIdx = -1;  // -1: none
  int32_t partitionId = 0;
  bool beginningOfPartition = false;
};

// The video part of a received RTP header.
struct ReceivedVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  bool isFirstPacket = false;
  uint8_t simulcastIdx = 0;
  int codec = kRtpVideoGeneric;
  ReceivedVp8Header vp8;
};

// The RTP header record as the video receive side hands it on.
struct ReceivedVideoRtpHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  FrameType frameType = kVideoFrameDelta;
  ReceivedVideoHeader video;
};

// The header the RTP video receive side filled, in the form the receive side of the video
// coding module takes.
ReceivedVideoRtpHeader ToReceivedVideoRtpHeader(const RTPHeader& rtp);

struct VideoPacket {
  VideoPacket() = default;
  VideoPacket(const uint8_t* payload, uint32_t length, const ReceivedVideoRtpHeader& header);

  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  uint16_t seqNum = 0;
  const uint8_t* dataPtr = nullptr;
  uint32_t sizeBytes = 0;
  bool markerBit = false;
  FrameType frameType = kFrameEmpty;
  VideoCodecType codec = kVideoCodecUnknown;
  bool isFirstPacket = false;
  NaluCompleteness completeNALU = kNaluUnset;
  bool insertStartCode = false;
  ReceivedVideoHeader codecSpecificHeader;
};

// The stored form of an encoded frame (what an AVI file keeps per video chunk). The payload
// buffer holds buffer size bytes of which payload size are used.
struct EncodedVideoData {
  uint8_t payloadType = 0;
  uint32_t timeStamp = 0;
  int64_t renderTimeMs = 0;
  uint32_t encodedWidth = 0;
  uint32_t encodedHeight = 0;
  bool completeFrame = false;
  bool missingFrame = false;
  std::vector<uint8_t> payloadData;
  uint32_t payloadSize = 0;
  RTPFragmentationHeader fragmentationHeader;
  FrameType frameType = kVideoFrameDelta;
  VideoCodecType codec = kVideoCodecUnknown;
  uint32_t bufferSize() const { return static_cast<uint32_t>(payloadData.size()); }
};

FrameType ToFrameType(VideoFrameType type);
VideoFrameType ToVideoFrameType(FrameType type);

// An encoded frame inside the module: the encoded image plus render time, payload type,
// the missing-frame flag and the codec information gathered from its packets. Owns its buffer.
class EncodedFrame : public EncodedImage {
 public:
  EncodedFrame();
  EncodedFrame(const EncodedFrame& other);
  EncodedFrame& operator=(const EncodedFrame&) = delete;
  virtual ~EncodedFrame();

  // Back to the new-frame values; the buffer memory is kept.
  virtual void Reset();
  // Grows the buffer to at least minimum_size bytes, keeping its content. -1 on failure.
  int32_t VerifyAndAllocate(uint32_t minimum_size);
  void Free();
  void CopyCodecSpecific(const ReceivedVideoHeader* header);

  int64_t RenderTimeMs() const { return render_time_ms_; }
  void SetRenderTime(int64_t ms) { render_time_ms_ = ms; }
  uint8_t PayloadType() const { return payload_type_; }
  bool MissingFrame() const { return missing_frame_; }
  bool Complete() const { return _completeFrame; }
  uint32_t TimeStamp() const { return _timeStamp; }
  uint32_t Length() const { return _length; }
  const uint8_t* Buffer() const { return _buffer; }
  VideoFrameType FrameTypeOfImage() const { return _frameType; }
  VideoCodecType Codec() const { return codec_; }
  const CodecSpecificInfo& CodecSpecific() const { return codec_specific_info_; }
  void SetEncodedSize(uint32_t width, uint32_t height) {
    _encodedWidth = width;
    _encodedHeight = height;
  }

 protected:
  int64_t render_time_ms_ = -1;
  uint8_t payload_type_ = 0;
  bool missing_frame_ = false;
  CodecSpecificInfo codec_specific_info_;
  VideoCodecType codec_ = kVideoCodecUnknown;
};

}  // namespace engine
