// Datagrams of any shape into a video RTP module with VP8, I420, RED and ULPFEC registered:
// RED splitting, FEC recovery, the VP8 descriptor and the header's video part must stay
// inside the packets, and every payload handed on must lie inside a datagram or a restored
// packet of at most one datagram's size.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "engine/rtp/rtp_rtcp.h"

namespace {

class FixedClock : public engine::RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return 1000000; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
};

class Sink : public engine::RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const engine::RTPHeader* header) override {
    if (size > 1500 || (size > 0 && payload == nullptr)) std::abort();
    // Touch every byte so that the sanitizer sees a read past the buffer.
    uint32_t sum = 0;
    for (uint16_t i = 0; i < size; ++i) sum += payload[i];
    total += sum + header->type.Video.width;
    return 0;
  }
  uint64_t total = 0;
};

}  // namespace

// Input: records of a 2-byte length and that many bytes, each one datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FixedClock clock;
  Sink sink;
  engine::RtpRtcpSettings settings;
  settings.audio = false;
  settings.clock = &clock;
  settings.incoming_data = &sink;
  std::unique_ptr<engine::RtpRtcp> rtp(engine::RtpRtcp::CreateRtpRtcp(settings));
  rtp->RegisterReceivePayload("VP8", 100, 90000, 0, 0);
  rtp->RegisterReceivePayload("I420", 96, 90000, 0, 0);
  rtp->RegisterReceivePayload("red", 116, 90000, 0, 0);
  rtp->RegisterReceivePayload("ULPFEC", 117, 90000, 0, 0);
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t length = static_cast<size_t>((data[pos] << 8) | data[pos + 1]);
    pos += 2;
    if (length > size - pos) length = size - pos;
    if (length > 1500) length = 1500;
    rtp->IncomingPacket(data + pos, static_cast<uint16_t>(length));
    pos += length;
  }
  return 0;
}
