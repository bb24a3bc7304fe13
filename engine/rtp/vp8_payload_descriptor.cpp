// VP8 payload descriptor parsing for the video receive side.
#include "engine/rtp/vp8_payload_descriptor.h"

#include "engine/system/trace.h"

namespace engine {

namespace {

// Reads the extension fields announced by the X byte; false when bytes run out.
bool ParseExtension(const uint8_t*& p, const uint8_t* end, RTPPayloadVP8& vp8) {
  // p is a reference, so the caller resumes right after the last field read. Each byte has its own
  // check before it is consumed.
  if (p >= end) return false;
  const uint8_t x = *p++;
  vp8.hasPictureID = (x & 0x80) != 0;
  vp8.hasTl0PicIdx = (x & 0x40) != 0;
  vp8.hasTID = (x & 0x20) != 0;
  vp8.hasKeyIdx = (x & 0x10) != 0;
  if (vp8.hasPictureID) {
    if (p >= end) return false;
    const uint8_t first = *p++;
    vp8.pictureID = first & 0x7F;
    // The top bit announces a second byte: 0x81, 0x2C gives (1 << 8) + 0x2C = 300.
    if (first & 0x80) {
      if (p >= end) return false;
      vp8.pictureID = (vp8.pictureID << 8) + *p++;
    }
  }
  if (vp8.hasTl0PicIdx) {
    if (p >= end) return false;
    vp8.tl0PicIdx = *p++;
  }
  // One byte serves both fields and is consumed once, even if just one is flagged.
  if (vp8.hasTID || vp8.hasKeyIdx) {
    if (p >= end) return false;
    const uint8_t b = *p++;
    if (vp8.hasTID) {
      vp8.tID = (b >> 6) & 0x03;
      vp8.layerSync = (b & 0x20) != 0;
    }
    if (vp8.hasKeyIdx) vp8.keyIdx = b & 0x1F;
  }
  return true;
}

}  // namespace

bool ParseVp8Payload(const uint8_t* data, size_t length, RTPPayloadVP8Parsed* parsed, int32_t id) {
  if (data == nullptr || parsed == nullptr || length == 0) return false;
  RTPPayloadVP8& vp8 = parsed->vp8;
  // Clears what an earlier packet left in a reused record, so absent fields read as -1.
  vp8 = RTPPayloadVP8();
  const uint8_t* p = data;
  const uint8_t* end = data + length;
  const uint8_t first = *p++;
  const bool extension = (first & 0x80) != 0;
  vp8.nonReferenceFrame = (first & 0x20) != 0;
  vp8.beginningOfPartition = (first & 0x10) != 0;
  vp8.partitionID = first & 0x0F;
  if (vp8.partitionID > 8) return false;
  if (extension && !ParseExtension(p, end, vp8)) return false;
  if (p >= end) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id, "Error parsing VP8 payload descriptor; payload too short");
    return false;
  }
  const size_t remaining = static_cast<size_t>(end - p);
  // The frame header sits at the start of partition 0, so other packets are reported as delta even
  // within a key frame.
  if (!vp8.beginningOfPartition || vp8.partitionID != 0)
    parsed->frameType = kRtpVideoDeltaFrame;
  else
    parsed->frameType = (p[0] & 0x01) ? kRtpVideoDeltaFrame : kRtpVideoKeyFrame;
  if (parsed->frameType == kRtpVideoKeyFrame) {
    // Width and height are 14-bit little-endian values after six header bytes: 0x80, 0x02 gives
    // 640. The mask drops the two scaling bits.
    if (remaining < 10) return false;
    vp8.frameWidth = ((p[7] << 8) + p[6]) & 0x3FFF;
    vp8.frameHeight = ((p[9] << 8) + p[8]) & 0x3FFF;
  }
  // Points into the caller's buffer, so it is valid no longer than that buffer.
  vp8.data = p;
  vp8.dataLength = remaining;
  return true;
}

}  // namespace engine
