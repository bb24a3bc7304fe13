// The VP8 RTP payload descriptor: reading it off received payloads. Every field is checked
// against the bytes present; nothing is read past the given length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

struct RTPPayloadVP8 {
  bool nonReferenceFrame = false;
  bool beginningOfPartition = false;
  int partitionID = 0;
  bool hasPictureID = false;
  bool hasTl0PicIdx = false;
  bool hasTID = false;
  bool hasKeyIdx = false;
  int pictureID = -1;
  int tl0PicIdx = -1;
  int tID = -1;
  bool layerSync = false;
  int keyIdx = -1;
  int frameWidth = 0;
  int frameHeight = 0;
  const uint8_t* data = nullptr;
  size_t dataLength = 0;
};

enum RtpVideoFrameKind { kRtpVideoKeyFrame = 0, kRtpVideoDeltaFrame = 1 };

struct RTPPayloadVP8Parsed {
  RtpVideoFrameKind frameType = kRtpVideoDeltaFrame;
  RTPPayloadVP8 vp8;
};

// Parses one VP8 payload. False for a descriptor that runs out of bytes, a partition index
// of 9 or more, no VP8 data after the descriptor, or a key frame shorter than its header.
bool ParseVp8Payload(const uint8_t* data, size_t length, RTPPayloadVP8Parsed* parsed, int32_t id = 0);

}  // namespace engine
