// Walks arbitrary datagrams with the compound RTCP parser and hands them to a module's
// RTCP receiver, so that counts, lengths and item sizes are checked against the buffer.
#include <cstddef>
#include <cstdint>

#include "engine/rtp/rtcp_parser.h"
#include "engine/rtp/rtp_rtcp.h"

namespace {
class FixedClock : public engine::RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now += 10; }
  void CurrentNtp(uint32_t& s, uint32_t& f) override {
    s = static_cast<uint32_t>(now / 1000) + 3900000000u;
    f = static_cast<uint32_t>((now % 1000) * 4294967ull);
  }
  int64_t now = 1000;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::rtcp::RTCPParserV2 parser(data, size, true);
  unsigned guard = 0;
  for (auto t = parser.Begin(); t != engine::rtcp::kRtcpNotValidCode; t = parser.Iterate()) {
    if (++guard > size + 16) __builtin_trap();  // every element consumes input
  }
  static FixedClock clock;
  static engine::RtpRtcp* module = [] {
    engine::RtpRtcpSettings s;
    s.clock = &clock;
    engine::RtpRtcp* m = engine::RtpRtcp::CreateRtpRtcp(s);
    m->SetRTCPStatus(engine::kRtcpCompound);
    m->SetTMMBRStatus(true);
    return m;
  }();
  if (size <= 0xFFFF) module->IncomingPacket(data, static_cast<uint16_t>(size));
  module->Process();
  return 0;
}
