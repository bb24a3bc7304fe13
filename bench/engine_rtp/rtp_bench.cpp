// Packets per second through the RTP/RTCP module's send and receive paths, and the
// per-packet cost of the RTP and RTCP parsers. The parse of a bare 12-byte header is
// the baseline the other figures are read against.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/rtp/rtcp_parser.h"
#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/system/udp_transport.h"

using namespace engine;

namespace {

// Time stands still unless a benchmark changes now_ms, so the module's time-driven work does not
// depend on how fast the machine runs.
class FakeClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& s, uint32_t& f) override {
    s = static_cast<uint32_t>(now_ms / 1000) + 3900000000u;
    // Turns milliseconds into NTP's 32-bit fraction, 4294967 being 2^32 / 1000 rounded down. At
    // 500 ms this gives 2147483500, just under one half; the largest case, 999 ms, still fits in
    // 32 bits.
    f = static_cast<uint32_t>((now_ms % 1000) * 4294967ull);
  }
  int64_t now_ms = 100000;
};

class CountingTransport : public Transport {
 public:
  int SendPacket(int, const void* data, int len) override {
    // Copies the packet, as the pointer is only borrowed for the call. The vector keeps its
    // capacity, so packets of equal size allocate only the first time.
    last.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    ++packets;
    return len;
  }
  // Accepts RTCP without counting it, which leaves `packets` a count of media packets alone.
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  std::vector<uint8_t> last;
  int64_t packets = 0;
};

class NullSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint16_t, const RTPHeader*) override { return 0; }
};

// Builds a 12-byte RTP header and 160 payload bytes, 20 ms of PCMU. The 0xFF fill is mu-law
// silence, and it also stays in the last three SSRC bytes, of which only the first is written.
std::vector<uint8_t> PcmuPacket(uint16_t seq, uint32_t ts) {
  std::vector<uint8_t> p(172, 0xFF);
  p[0] = 0x80;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  p[4] = static_cast<uint8_t>(ts >> 24);
  p[5] = static_cast<uint8_t>(ts >> 16);
  p[6] = static_cast<uint8_t>(ts >> 8);
  p[7] = static_cast<uint8_t>(ts);
  p[8] = 0x11;
  return p;
}

void BM_ParseRtpHeaderBaseline(benchmark::State& state) {
  std::vector<uint8_t> p = PcmuPacket(1, 160);
  for (auto _ : state) {
    // A fresh header per pass keeps results of one parse from carrying over into the next; its
    // construction is part of the measured cost.
    RTPHeader h;
    benchmark::DoNotOptimize(RTPHeaderParser(p.data(), p.size()).Parse(h));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRtpHeaderBaseline);

void BM_ParseRtpHeaderWithExtension(benchmark::State& state) {
  std::vector<uint8_t> p = {0x92, 0, 0, 1, 0, 0, 0, 160, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 6,
                            0xBE, 0xDE, 0, 2, 0x20, 0x9E, 0x12, 0, 0, 7, 0, 0};
  p.resize(p.size() + 160, 0xFF);
  RtpHeaderExtensionMap map;
  map.Register(kRtpExtensionAudioLevel, 2);
  map.Register(kRtpExtensionTransmissionTimeOffset, 1);
  for (auto _ : state) {
    RTPHeader h;
    benchmark::DoNotOptimize(RTPHeaderParser(p.data(), p.size()).Parse(h, &map));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRtpHeaderWithExtension);

void BM_ParseRtcpCompound(benchmark::State& state) {
  // SR with one block, SDES with a CNAME, NACK with two items.
  std::vector<uint8_t> p = {0x81, 200, 0, 12, 0, 0, 0, 1, 0xE8, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 160, 0, 0, 0, 10,
                            0, 0, 6, 64, 0, 0, 0, 2, 25, 0, 0, 10, 0, 1, 0, 5, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x81, 202, 0, 3, 0, 0, 0, 1, 1, 4, 'a', 'b', 'c', 'd', 0, 0,
                            0x81, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 100, 0, 0x11, 0, 116, 0, 1};
  for (auto _ : state) {
    rtcp::RTCPParserV2 parser(p.data(), p.size(), true);
    int n = 0;
    // Begin gives the first item and Iterate each following one until the not-valid code ends the
    // walk, so one pass covers the whole compound packet.
    for (auto t = parser.Begin(); t != rtcp::kRtcpNotValidCode; t = parser.Iterate()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRtcpCompound);

void BM_ModuleSendPath(benchmark::State& state) {
  FakeClock clock;
  CountingTransport transport;
  RtpRtcpSettings s;
  s.clock = &clock;
  s.outgoing_transport = &transport;
  RtpRtcp* m = RtpRtcp::CreateRtpRtcp(s);
  m->RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
  // Packet storing is switched on, so the timed path includes the work of keeping sent packets.
  m->SetStorePacketsStatus(true, 600);
  uint8_t payload[160];
  std::memset(payload, 0xFF, sizeof payload);
  uint32_t ts = 0;
  for (auto _ : state) {
    m->SendOutgoingData(kAudioFrameSpeech, 0, ts, -1, payload, sizeof payload);
    // 160 samples are 20 ms at 8 kHz, matching the 160 payload bytes, one per sample.
    ts += 160;
  }
  // Uses the transport's count, not the loop's, so the rate reflects packets that really left the
  // module.
  state.SetItemsProcessed(transport.packets);
  // The module is owned here and goes before the clock and transport, whose addresses it was
  // given.
  delete m;
}
BENCHMARK(BM_ModuleSendPath);

void BM_ModuleReceivePath(benchmark::State& state) {
  FakeClock clock;
  NullSink sink;
  RtpRtcpSettings s;
  s.clock = &clock;
  s.incoming_data = &sink;
  RtpRtcp* m = RtpRtcp::CreateRtpRtcp(s);
  m->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
  uint16_t seq = 1;
  uint32_t ts = 0;
  // One packet is built and its header bytes patched in the loop, so the timing is not charged for
  // an allocation per packet.
  std::vector<uint8_t> p = PcmuPacket(seq, ts);
  for (auto _ : state) {
    p[2] = static_cast<uint8_t>(seq >> 8);
    p[3] = static_cast<uint8_t>(seq);
    p[6] = static_cast<uint8_t>(ts >> 8);
    p[7] = static_cast<uint8_t>(ts);
    m->IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
    ++seq;
    ts += 160;
    // The clock moves 20 ms per packet, in step with the 160 samples, so arrivals look perfectly
    // regular.
    clock.now_ms += 20;
  }
  state.SetItemsProcessed(state.iterations());
  delete m;
}
BENCHMARK(BM_ModuleReceivePath);

void BM_UdpTransportSendPath(benchmark::State& state) {
  uint8_t threads = 1;
  UdpTransport* t = UdpTransport::Create(0, threads);
  t->InitializeSendSockets("127.0.0.1", 39990);
  std::vector<uint8_t> p = PcmuPacket(1, 0);
  // Sends to the loopback address, so the figure includes the cost of the real socket; UDP needs
  // no receiver for this.
  for (auto _ : state) benchmark::DoNotOptimize(t->SendPacket(0, p.data(), static_cast<int>(p.size())));
  state.SetItemsProcessed(state.iterations());
  UdpTransport::Destroy(t);
}
BENCHMARK(BM_UdpTransportSendPath);

}  // namespace
