/*
 * Turns received RTP video headers into the packet and frame records of the video coding module.
 * ToReceivedVideoRtpHeader converts the header, VideoPacket combines it with a payload pointer,
 * and EncodedFrame::CopyCodecSpecific merges the codec fields into a frame. EncodedFrame owns a
 * malloc buffer in which _size is the capacity and _length the bytes in use; copying, growing and
 * freeing keep the two apart. Two small functions translate between the RTP and codec frame types.
 */
#include "engine/video/encoded_frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

// Keeps the payload pointer without copying the bytes, so they must outlive the packet. A null
// payload gets size 0 whatever length says.
VideoPacket::VideoPacket(const uint8_t* payload, uint32_t length, const ReceivedVideoRtpHeader& header)
    : payloadType(header.payloadType),
      timestamp(header.timestamp),
      seqNum(header.sequenceNumber),
      dataPtr(payload),
      sizeBytes(payload ? length : 0),
      markerBit(header.markerBit),
      frameType(header.frameType),
      isFirstPacket(header.video.isFirstPacket),
      codecSpecificHeader(header.video) {
  switch (header.video.codec) {
    case kRtpVideoVp8:
      codec = kVideoCodecVP8;
      // VP8 completeness comes from two flags: the first packet starts the data and the marker bit
      // ends it. A packet with both is complete, and one with neither is a middle piece.
      if (isFirstPacket && markerBit) completeNALU = kNaluComplete;
      else if (isFirstPacket) completeNALU = kNaluStart;
      else if (markerBit) completeNALU = kNaluEnd;
      else completeNALU = kNaluIncomplete;
      break;
    case kRtpVideoI420:
      codec = kVideoCodecI420;
      completeNALU = kNaluComplete;
      break;
    default:
      codec = kVideoCodecUnknown;
      completeNALU = kNaluComplete;
      break;
  }
}

ReceivedVideoRtpHeader ToReceivedVideoRtpHeader(const RTPHeader& rtp) {
  ReceivedVideoRtpHeader header;
  header.markerBit = rtp.header.markerBit;
  header.payloadType = rtp.header.payloadType;
  header.sequenceNumber = rtp.header.sequenceNumber;
  header.timestamp = rtp.header.timestamp;
  header.frameType = rtp.frameType;
  const RTPVideoHeader& video = rtp.type.Video;
  header.video.width = video.width;
  header.video.height = video.height;
  header.video.isFirstPacket = video.isFirstPacket;
  header.video.simulcastIdx = video.simulcastIdx;
  // The only generic payload registered for video is raw I420.
  header.video.codec = video.codec == kRtpVp8VideoCodec ? kRtpVideoVp8
                       : video.codec == kRtpNoVideo     ? kRtpVideoI420
                                                        : kRtpVideoGeneric;
  header.video.vp8.nonReference = video.vp8.nonReference;
  header.video.vp8.pictureId = video.vp8.pictureId;
  header.video.vp8.tl0PicIdx = video.vp8.tl0PicIdx;
  header.video.vp8.temporalIdx = static_cast<uint8_t>(video.vp8.temporalIdx);  // -1 reads as 255, none
  header.video.vp8.layerSync = video.vp8.layerSync;
  header.video.vp8.keyIdx = video.vp8.keyIdx;
  header.video.vp8.partitionId = video.vp8.partitionId;
  header.video.vp8.beginningOfPartition = video.vp8.beginningOfPartition;
  return header;
}

// Golden and alt-ref frames become plain delta frames, so converting there and back does not
// restore them.
FrameType ToFrameType(VideoFrameType type) {
  switch (type) {
    case kKeyFrame: return kVideoFrameKey;
    case kDeltaFrame:
    case kGoldenFrame:
    case kAltRefFrame: return kVideoFrameDelta;
    default: return kFrameEmpty;
  }
}

VideoFrameType ToVideoFrameType(FrameType type) {
  switch (type) {
    case kVideoFrameKey: return kKeyFrame;
    case kFrameEmpty: return kSkipFrame;
    default: return kDeltaFrame;
  }
}

EncodedFrame::EncodedFrame() = default;

EncodedFrame::EncodedFrame(const EncodedFrame& other)
    : EncodedImage(other),
      render_time_ms_(other.render_time_ms_),
      payload_type_(other.payload_type_),
      missing_frame_(other.missing_frame_),
      codec_specific_info_(other.codec_specific_info_),
      codec_(other.codec_) {
  // The base class copy took over the other frame's pointer. It is dropped at once, or both frames
  // would free the same buffer.
  _buffer = nullptr;
  _size = 0;
  if (other._size > 0 && other._buffer) {
    _buffer = static_cast<uint8_t*>(std::malloc(other._size));
    if (_buffer) {
      _size = other._size;
      // Capacity is copied in full, but only the bytes in use are filled. If the allocation fails,
      // the copy is left with no buffer and length 0.
      std::memcpy(_buffer, other._buffer, other._length);
    } else {
      _length = 0;
    }
  }
}

EncodedFrame::~EncodedFrame() { Free(); }

void EncodedFrame::Reset() {
  _length = 0;
  _timeStamp = 0;
  payload_type_ = 0;
  _encodedWidth = 0;
  _encodedHeight = 0;
  _completeFrame = false;
  missing_frame_ = false;
  _frameType = kDeltaFrame;
  codec_specific_info_ = CodecSpecificInfo();
  codec_ = kVideoCodecUnknown;
  render_time_ms_ = -1;
}

// Never shrinks. On failure the old buffer and its content stay as they were; on success a pointer
// taken earlier from Buffer is no longer valid.
int32_t EncodedFrame::VerifyAndAllocate(uint32_t minimum_size) {
  if (_size >= minimum_size) return 0;
  auto* grown = static_cast<uint8_t*>(std::malloc(minimum_size));
  if (!grown) return -1;
  if (_buffer) {
    std::memcpy(grown, _buffer, _length);
    std::free(_buffer);
  }
  _buffer = grown;
  _size = minimum_size;
  return 0;
}

void EncodedFrame::Free() {
  // Also runs from the destructor, where the virtual call resolves to this class's own Reset. It
  // zeroes _length before the buffer goes.
  Reset();
  std::free(_buffer);
  _buffer = nullptr;
  _size = 0;
}

// Called with successive headers, it gathers what they carry: a field marked as absent keeps its
// earlier value. For example, picture id 17 followed by a header with -1 stays 17.
void EncodedFrame::CopyCodecSpecific(const ReceivedVideoHeader* header) {
  if (!header) return;
  if (header->codec != kRtpVideoVp8) {
    // Marking the type unknown makes the next VP8 header start again from the defaults below.
    codec_specific_info_.codecType = kVideoCodecUnknown;
    return;
  }
  auto& vp8 = codec_specific_info_.VP8;
  if (codec_specific_info_.codecType != kVideoCodecVP8) {
    vp8.pictureId = -1;
    vp8.temporalIdx = 0;
    vp8.layerSync = false;
    vp8.keyIdx = -1;
    codec_specific_info_.codecType = kVideoCodecVP8;
  }
  vp8.nonReference = header->vp8.nonReference;
  if (header->vp8.pictureId != -1) vp8.pictureId = header->vp8.pictureId;
  // Layer sync is taken only together with a temporal index; with 255 both keep their earlier
  // values.
  if (header->vp8.temporalIdx != 255) {
    vp8.temporalIdx = header->vp8.temporalIdx;
    vp8.layerSync = header->vp8.layerSync;
  }
  if (header->vp8.keyIdx != -1) vp8.keyIdx = static_cast<int8_t>(header->vp8.keyIdx);
}

}  // namespace engine
