// What one engine puts on the wire, read byte for byte by a plain UDP receiver: PCMU packets,
// timestamps that keep running through a hold, RFC 4733 events, the extra-packet rewrite,
// and a capture of the call that tshark dissects without a malformed packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"
#include "tests/support/pcap.h"
#include "tests/support/run_tool.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::PacketSink;
using test::WaitFor;

uint16_t Be16(const std::vector<uint8_t>& p, int at) { return static_cast<uint16_t>(p[at] << 8 | p[at + 1]); }
uint32_t Be32(const std::vector<uint8_t>& p, int at) {
  return static_cast<uint32_t>(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
}

struct WireCall : ::testing::Test {
  WireCall() : a(&clock), sink_port(test::FreeEvenPort()), sink(sink_port) {}
  void SetUp() override {
    ASSERT_TRUE(sink.ok);
    a_port = test::FreeEvenPort();
    ASSERT_EQ(a.base->SetLocalReceiver(a.channel, a_port, -1, "127.0.0.1"), 0);
    ASSERT_EQ(a.base->SetSendDestination(a.channel, sink_port, "127.0.0.1"), 0);
    ASSERT_EQ(a.base->StartSend(a.channel), 0);
  }
  // One 10 ms block of a 440 Hz tone at the device's rate; returns once every packet sent so
  // far has arrived.
  void Block() {
    int16_t x[160];
    const int samples = device_rate / 100;
    for (int i = 0; i < samples; ++i) x[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (n++) / double(device_rate)));
    a.device.Capture(x, device_rate);
    clock.Advance(10);
    a.runner.RunDue();
    ASSERT_TRUE(WaitFor([&] { return sink.RtpCount() == static_cast<size_t>(a.PacketsSent()); }));
  }
  int device_rate = 16000;
  engine::test::FakeRtpClock clock;
  Endpoint a;
  uint16_t sink_port, a_port = 0;
  PacketSink sink;
  int n = 0;
};

TEST_F(WireCall, PcmuPacketsCarryTwentyMillisecondsAndHoldKeepsTimestampsRunning) {
  for (int k = 0; k < 40; ++k) Block();
  ASSERT_EQ(a.base->SetOnHoldStatus(a.channel, true, kHoldSendOnly), 0);
  for (int k = 0; k < 50; ++k) Block();
  ASSERT_EQ(sink.RtpCount(), 20u) << "nothing is sent while the input is on hold";
  ASSERT_EQ(a.base->SetOnHoldStatus(a.channel, false, kHoldSendOnly), 0);
  for (int k = 0; k < 40; ++k) Block();
  ASSERT_EQ(sink.RtpCount(), 40u);
  std::lock_guard<std::mutex> l(sink.lock);
  for (size_t i = 0; i < sink.rtp.size(); ++i) {
    const auto& p = sink.rtp[i];
    ASSERT_EQ(p.size(), 12u + 160u);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1] & 0x7F, 0) << "PCMU";
    if (i == 0) continue;
    const auto& q = sink.rtp[i - 1];
    EXPECT_EQ(static_cast<uint16_t>(Be16(p, 2) - Be16(q, 2)), 1);
    EXPECT_EQ(Be32(p, 8), Be32(q, 8)) << "one SSRC";
    // 20 ms per packet; across the hold the clock ran on for the 500 ms held.
    EXPECT_EQ(Be32(p, 4) - Be32(q, 4), i == 20 ? 160u + 4000u : 160u) << i;
  }
}

TEST_F(WireCall, TelephoneEventsFollowRfc4733AndTheExtraPacketRewritesByteOne) {
  for (int k = 0; k < 4; ++k) Block();
  ASSERT_EQ(a.dtmf->SendTelephoneEvent(a.channel, 5, true, 160, 10), 0);
  for (int k = 0; k < 30; ++k) Block();
  const char extra[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(a.rtp->InsertExtraRTPPacket(a.channel, 13, true, extra, sizeof extra), 0);
  ASSERT_TRUE(WaitFor([&] { return sink.RtpCount() == static_cast<size_t>(a.PacketsSent()); }));
  Block();

  std::lock_guard<std::mutex> l(sink.lock);
  std::vector<const std::vector<uint8_t>*> events;
  const std::vector<uint8_t>* extra_packet = nullptr;
  for (const auto& p : sink.rtp) {
    if ((p[1] & 0x7F) == 106) events.push_back(&p);
    if (p[1] == 0x8D) extra_packet = &p;
  }
  ASSERT_GE(events.size(), 3u);
  const uint32_t ts = Be32(*events[0], 4);
  uint16_t last_duration = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& p = *events[i];
    ASSERT_EQ(p.size(), 12u + 4u);
    EXPECT_EQ(Be32(p, 4), ts) << "every packet of one event carries its start timestamp";
    EXPECT_EQ(p[12], 5) << "event code";
    EXPECT_EQ(p[13] & 0x3F, 10) << "volume 10 dB";
    const uint16_t duration = Be16(p, 14);
    EXPECT_GE(duration, last_duration);
    last_duration = duration;
  }
  const auto& end = *events.back();
  EXPECT_EQ(end[13] & 0x80, 0x80) << "the last packets carry the end bit";
  EXPECT_EQ(Be16(end, 14), 160 * 8) << "160 ms at the 8 kHz event clock";
  ASSERT_NE(extra_packet, nullptr) << "payload type 13 with the marker bit gives 0x8D";
  EXPECT_EQ(extra_packet->size(), 12u + sizeof extra);
  EXPECT_EQ(std::memcmp(extra_packet->data() + 12, extra, sizeof extra), 0);
}

TEST_F(WireCall, InitialTimestampAndSequenceNumberAreSetBeforeSending) {
  VoEVideoSync* sync = VoEVideoSync::GetInterface(a.engine);
  EXPECT_EQ(sync->SetInitTimestamp(a.channel, 1000), -1) << "already sending";
  EXPECT_EQ(a.base->LastError(), VE_SENDING);
  ASSERT_EQ(a.base->StopSend(a.channel), 0);
  ASSERT_EQ(sync->SetInitTimestamp(a.channel, 0xFFFFFF00u), 0);
  ASSERT_EQ(sync->SetInitSequenceNumber(a.channel, -2), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  for (int k = 0; k < 8; ++k) Block();
  std::lock_guard<std::mutex> l(sink.lock);
  ASSERT_EQ(sink.rtp.size(), 4u);
  EXPECT_EQ(Be16(sink.rtp[0], 2), 0xFFFE);
  EXPECT_EQ(Be16(sink.rtp[2], 2), 0x0000) << "the sequence number wraps";
  // The timestamp counts from the set start; it wraps past 2^32 like any other.
  EXPECT_EQ(Be32(sink.rtp[0], 4), 0xFFFFFF00u);
  EXPECT_EQ(Be32(sink.rtp[3], 4), 0xFFFFFF00u + 480u);
  EXPECT_EQ(sync->SetMinimumPlayoutDelay(a.channel, 1000), 0);
  EXPECT_EQ(sync->SetMinimumPlayoutDelay(a.channel, 1001), -1);
  EXPECT_EQ(sync->SetMinimumPlayoutDelay(a.channel, -1), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_ARGUMENT);
  sync->Release();
}

TEST_F(WireCall, AudioLevelIndicationCarriesTheLevelOfEachPacket) {
  ASSERT_EQ(a.rtp->SetRTPAudioLevelIndicationStatus(a.channel, true, 3), 0);
  // The device at the codec's rate: the level is the tone's own, with no resampler's pass-band
  // ripple (a few tenths of a decibel) to move it across a rounding step.
  device_rate = 8000;
  for (int k = 0; k < 10; ++k) Block();  // a 440 Hz tone of amplitude 8000: RMS 5657, -15 dBov
  ASSERT_EQ(a.volume->SetInputMute(-1, true), 0);
  for (int k = 0; k < 4; ++k) Block();
  std::lock_guard<std::mutex> l(sink.lock);
  ASSERT_EQ(sink.rtp.size(), 7u);
  EXPECT_EQ(sink.rtp[6][17] & 0x7F, 127) << "muted: silence";
  for (size_t i = 1; i < 5; ++i) {
    const auto& p = sink.rtp[i];
    ASSERT_EQ(p.size(), 12u + 8u + 160u);
    EXPECT_EQ(p[0], 0x90) << "extension bit";
    const uint8_t header[5] = {0xBE, 0xDE, 0x00, 0x01, 0x30};  // one-byte form, id 3, one byte
    EXPECT_EQ(std::memcmp(p.data() + 12, header, 5), 0);
    EXPECT_EQ(p[17] & 0x7F, 15) << "level in -dBov";
  }
}

// The call's RTP and, one port up, its RTCP as datagrams for a pcap file.
std::vector<PcapDatagram> CallDatagrams(const std::vector<std::vector<uint8_t>>& rtp,
                                        const std::vector<std::vector<uint8_t>>& rtcp, uint16_t from, uint16_t to) {
  std::vector<PcapDatagram> out;
  for (const auto& p : rtp) out.push_back({from, to, p});
  for (const auto& p : rtcp) out.push_back({static_cast<uint16_t>(from + 1), static_cast<uint16_t>(to + 1), p});
  return out;
}

TEST_F(WireCall, TsharkDissectsTheCallWithoutMalformedPackets) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  for (int k = 0; k < 20; ++k) Block();
  ASSERT_EQ(a.dtmf->SendTelephoneEvent(a.channel, 11, true, 160, 10), 0);
  for (int k = 0; k < 40; ++k) Block();
  // Let the RTCP interval pass so that a sender report goes out too.
  for (int k = 0; k < 8 && sink.RtcpCount() == 0; ++k) {
    clock.Advance(1000);
    a.runner.RunDue();
  }
  ASSERT_TRUE(WaitFor([&] { return sink.RtcpCount() > 0; }));
  // A private folder for the capture and for tshark's own profile: parallel runs share nothing.
  ScratchDir dir("voice-wire");
  const std::string pcap = dir.File("call.pcap");
  {
    std::lock_guard<std::mutex> l(sink.lock);
    ASSERT_TRUE(WriteUdpPcap(pcap, CallDatagrams(sink.rtp, sink.rtcp, a_port, sink_port)));
  }
  const ToolResult tshark = RunTool({"/usr/bin/env", "HOME=" + dir.path, "XDG_CONFIG_HOME=" + dir.path, "tshark", "-r",
                                     pcap, "-d", "udp.port==" + std::to_string(sink_port) + ",rtp", "-d",
                                     "udp.port==" + std::to_string(sink_port + 1) + ",rtcp", "-d", "rtp.pt==106,rtpevent",
                                     "-V"});
  const std::string& text = tshark.out;
  ASSERT_EQ(tshark.status, 0) << text.substr(0, 2000);
  EXPECT_EQ(text.find("Malformed"), std::string::npos);
  EXPECT_NE(text.find("Real-Time Transport Protocol"), std::string::npos);
  EXPECT_NE(text.find("RTP Event"), std::string::npos);
  EXPECT_NE(text.find("Sender Report"), std::string::npos);
  EXPECT_NE(text.find("Event ID: DTMF Pound # (11)"), std::string::npos);
}

}  // namespace
}  // namespace engine::voe
