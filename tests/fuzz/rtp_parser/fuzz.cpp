// Feeds arbitrary datagrams to the RTP header parser and through a receiving module, so
// that every length the packet states is exercised against what actually arrived.
#include <cstddef>
#include <cstdint>

#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_rtcp.h"

namespace {

// Receives what the module delivers and reads it in full, so a size larger than the real buffer
// shows up as a bad read.
class Sink : public engine::RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const engine::RTPHeader*) override {
    uint32_t sum = 0;
    for (uint16_t i = 0; i < size; ++i) sum += data[i];  // touch every byte handed over
    // Returning a bit of the sum keeps the reads above from being optimised away.
    return static_cast<int32_t>(sum & 1);
  }
};

class FixedClock : public engine::RtpClock {
 public:
  // Time moves only when asked for, 20 ms a call, starting with 1020.
  int64_t TimeInMilliseconds() override { return now += 20; }
  void CurrentNtp(uint32_t& s, uint32_t& f) override {
    s = static_cast<uint32_t>(now / 1000);
    // 4294967 is about 2^32 / 1000, turning milliseconds into a 32-bit fraction: 500 gives
    // 2147483500, just under half.
    f = static_cast<uint32_t>((now % 1000) * 4294967ull);
  }
  int64_t now = 1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::RtpHeaderExtensionMap map;
  map.Register(engine::kRtpExtensionTransmissionTimeOffset, 1);
  map.Register(engine::kRtpExtensionAudioLevel, 2);
  engine::RTPHeaderParser parser(data, size);
  engine::RTPHeader header;
  parser.RTCP();
  if (parser.Parse(header, &map) && header.header.headerLength > size) __builtin_trap();

  static FixedClock clock;
  static Sink sink;
  // The module outlives each input, so its state carries over; the clock and sink are static
  // because it keeps using them.
  static engine::RtpRtcp* module = [] {
    engine::RtpRtcpSettings s;
    s.clock = &clock;
    s.incoming_data = &sink;
    engine::RtpRtcp* m = engine::RtpRtcp::CreateRtpRtcp(s);
    m->RegisterReceivePayload("PCMU", 0, 8000, 1, 0);
    m->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0);
    m->RegisterReceivePayload("CN", 13, 8000, 1, 0);
    m->RegisterReceivePayload("red", 127, 8000, 1, 0);
    m->RegisterReceiveRtpHeaderExtension(engine::kRtpExtensionTransmissionTimeOffset, 1);
    m->SetTelephoneEventStatus(true, true, true);
    return m;
  }();
  // The length is 16 bits: 65536 would wrap to 0, so longer inputs reach only the header parser.
  if (size <= 0xFFFF) module->IncomingPacket(data, static_cast<uint16_t>(size));
  return 0;
}
