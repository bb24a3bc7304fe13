// Received VP8 payloads: the descriptor parser must stay inside the bytes it is given, and
// what it reports must lie inside them. The same input, cut into a run of packets with
// made-up sequence numbers, timestamps and flags, then goes through the video jitter
// buffer: frames taken out must hold exactly their packets' bytes, and NACK lists must stay
// within their bounds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/rtp/vp8_payload_descriptor.h"
#include "engine/video/jitter_buffer.h"

namespace {

// Time moves only when FeedJitterBuffer adds to now_ms, so the same input replays with the same
// timing.
class FuzzClock : public engine::RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 1000;
};

// Accepts null, so the caller can pass whatever the buffer returned. Packets without data skip the
// range test but still count towards the sum, which must equal the frame's length exactly.
void CheckFrame(const engine::FrameBuffer* frame) {
  if (!frame) return;
  uint64_t sum = 0;
  for (const auto& p : frame->session().packets()) {
    sum += p.sizeBytes;
    if (p.dataPtr && (p.dataPtr < frame->Buffer() || p.dataPtr + p.sizeBytes > frame->Buffer() + frame->Length()))
      std::abort();
  }
  if (sum != frame->Length()) std::abort();
}

// Byte 0 sets the NACK mode; after it come records of four bytes (flags, sequence step, timestamp
// step, length), each followed by its payload.
void FeedJitterBuffer(const uint8_t* data, size_t size) {
  FuzzClock clock;
  engine::JitterBuffer jb(&clock, 0, true);
  jb.Start();
  if (size > 0) jb.SetNackMode(static_cast<engine::VideoNackMode>(data[0] % 3), 20, data[0] & 0x80 ? 200 : -1);
  size_t pos = 1;
  // Both counters start just below their wrap. Steps run from -2 to +5, giving duplicates, gaps
  // and reordering; eight steps of +5 take 65500 to 4.
  uint16_t seq = 65500;
  uint32_t timestamp = 0xFFFF0000u;
  // Keeps every payload alive until the function returns, since packets point into these bytes.
  // Growing the outer vector moves the inner ones without relocating their contents.
  std::vector<std::vector<uint8_t>> payloads;
  while (pos + 4 <= size) {
    const uint8_t flags = data[pos];
    seq = static_cast<uint16_t>(seq + (data[pos + 1] % 8) - 2);
    timestamp += static_cast<uint32_t>(data[pos + 2] % 4) * 3000;
    // The loop condition keeps the subtraction from wrapping. With size 10 and pos 1, a length
    // byte of 200 is cut to 5.
    const size_t length = std::min<size_t>(data[pos + 3], size - pos - 4);
    payloads.emplace_back(data + pos + 4, data + pos + 4 + length);
    pos += 4 + length;
    clock.now_ms += flags & 0x0F;

    engine::RTPPayloadVP8Parsed parsed;
    const auto& bytes = payloads.back();
    // A refused payload has already advanced pos, the counters and the clock, so the loop still
    // ends; its take and NACK flags are ignored.
    if (!engine::ParseVp8Payload(bytes.data(), bytes.size(), &parsed)) continue;
    engine::ReceivedVideoRtpHeader header;
    header.sequenceNumber = seq;
    header.timestamp = timestamp;
    header.markerBit = flags & 0x10;
    header.frameType = (flags & 0x20) ? engine::kFrameEmpty
                                      : (parsed.frameType == engine::kRtpVideoKeyFrame ? engine::kVideoFrameKey
                                                                                       : engine::kVideoFrameDelta);
    header.video.codec = engine::kRtpVideoVp8;
    // Later partitions have beginnings too, so partition 0 is also required.
    header.video.isFirstPacket = parsed.vp8.beginningOfPartition && parsed.vp8.partitionID == 0;
    header.video.vp8.pictureId = static_cast<int16_t>(parsed.vp8.pictureID);
    header.video.vp8.tl0PicIdx = static_cast<int16_t>(parsed.vp8.tl0PicIdx);
    // Every negative tID becomes 255; a bare cast would turn -2 into 254.
    header.video.vp8.temporalIdx = parsed.vp8.tID < 0 ? 255 : static_cast<uint8_t>(parsed.vp8.tID);
    header.video.vp8.layerSync = parsed.vp8.layerSync;
    const engine::VideoPacket packet(parsed.vp8.data, static_cast<uint32_t>(parsed.vp8.dataLength), header);
    engine::FrameBuffer* frame = nullptr;
    if (jb.GetFrame(packet, &frame) == 0 && frame) jb.InsertPacket(frame, packet);

    if (flags & 0x40) {
      engine::FrameBuffer* out = jb.GetCompleteFrameForDecoding(0);
      if (!out) out = jb.MaybeGetIncompleteFrameForDecoding();
      CheckFrame(out);
      // Released only after CheckFrame has read its packets and buffer.
      if (out) jb.ReleaseFrame(out);
    }
    if (flags & 0x80) {
      uint16_t nack_size = 0;
      bool extended = false;
      const uint16_t* list = jb.CreateNackList(&nack_size, &extended);
      if (list && nack_size > engine::JitterBuffer::kNackHistoryLength) std::abort();
    }
  }
  jb.Flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy so any read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  engine::RTPPayloadVP8Parsed parsed;
  if (engine::ParseVp8Payload(copy.data(), copy.size(), &parsed)) {
    const uint8_t* begin = copy.data();
    const uint8_t* end = begin + copy.size();
    // The payload must be non-empty and run to the end of the input: data at offset 3 of 10 bytes
    // means a length of 7.
    if (parsed.vp8.data < begin || parsed.vp8.data >= end ||
        parsed.vp8.dataLength != static_cast<size_t>(end - parsed.vp8.data) || parsed.vp8.partitionID > 8)
      std::abort();
  }
  // Runs even when the parse above refused the input, because the records inside are parsed
  // separately.
  FeedJitterBuffer(copy.data(), copy.size());
  return 0;
}
