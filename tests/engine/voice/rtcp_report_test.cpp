// What a call learns from the peer's RTCP and what a client reads of it: sender information,
// report blocks, round-trip times, application-defined packets and SSRC changes reaching the
// observers, packet dumps, the jitter buffer's statistics, and the call report file written
// byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::ReadFile;
using test::WaitFor;

std::string Scratch(const char* name) {
  return std::string(VYR_BINARY_DIR) + "/voice_" + name + "_" + std::to_string(test::FreeEvenPort());
}

struct Observers : VoERTPObserver, VoERTCPObserver {
  void OnIncomingCSRCChanged(int, unsigned int, bool) override {}
  void OnIncomingSSRCChanged(int channel, unsigned int ssrc) override {
    std::lock_guard<std::mutex> l(lock);
    ssrcs.push_back(ssrc);
    ssrc_channel = channel;
  }
  void OnApplicationDataReceived(int, unsigned char sub_type, unsigned int name, const unsigned char* data,
                                 unsigned short length) override {
    std::lock_guard<std::mutex> l(lock);
    app_sub_type = sub_type;
    app_name = name;
    app_data.assign(data, data + length);
  }
  std::mutex lock;
  std::vector<unsigned> ssrcs;
  int ssrc_channel = -1;
  int app_sub_type = -1;
  unsigned app_name = 0;
  std::vector<unsigned char> app_data;
};

// A two-way call: both ends talk, hear and report.
struct TwoWay : ::testing::Test {
  TwoWay() : a(&clock), b(&clock) {}
  void SetUp() override {
    port_a = test::FreeEvenPort();
    port_b = test::FreeEvenPort();
    ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
    for (Endpoint* e : {&a, &b}) {
      ASSERT_EQ(e->base->StartReceive(e->channel), 0);
      ASSERT_EQ(e->base->StartPlayout(e->channel), 0);
    }
  }
  void StartSending() {
    ASSERT_EQ(a.base->StartSend(a.channel), 0);
    ASSERT_EQ(b.base->StartSend(b.channel), 0);
  }
  // Counts the RTCP packets that arrived at an endpoint: its dump of incoming packets would
  // show them too, but the receive statistics are enough to wait on.
  void Tick() {
    int16_t x[160];
    for (int i = 0; i < 160; ++i) x[i] = static_cast<int16_t>((i % 40) * 200 - 4000);
    a.device.Capture(x, 16000);
    b.device.Capture(x, 16000);
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent() && a.PacketsReceived() >= b.PacketsSent(); }));
    a.device.Playout(16000);
    b.device.Playout(16000);
    clock.Advance(10);
    a.runner.RunDue();
    b.runner.RunDue();
  }
  // Runs the call until both ends have each other's sender report and report block.
  void UntilReportsCrossed() {
    for (int k = 0; k < 1500; ++k) {
      Tick();
      std::vector<ReportBlock> ba, bb;
      SenderInfo sa, sb;
      if (a.rtp->GetRemoteRTCPReportBlocks(a.channel, &ba) == 0 && !ba.empty() &&
          b.rtp->GetRemoteRTCPReportBlocks(b.channel, &bb) == 0 && !bb.empty() &&
          a.rtp->GetRemoteRTCPSenderInfo(a.channel, &sa) == 0 && b.rtp->GetRemoteRTCPSenderInfo(b.channel, &sb) == 0)
        return;
    }
    FAIL() << "no RTCP reports crossed in 15 seconds";
  }
  engine::test::FakeRtpClock clock;
  Endpoint a, b;
  uint16_t port_a = 0, port_b = 0;
};

TEST_F(TwoWay, PeerReportsGiveSenderInfoReportBlocksAndRoundTripTimes) {
  unsigned ssrc_a = 0, ssrc_b = 0;
  ASSERT_EQ(a.rtp->GetLocalSSRC(a.channel, ssrc_a), 0);
  ASSERT_EQ(b.rtp->GetLocalSSRC(b.channel, ssrc_b), 0);
  StartSending();
  UntilReportsCrossed();
  ASSERT_FALSE(HasFailure());
  // A second round of reports carries the delay since the last sender report both ways.
  for (int k = 0; k < 600; ++k) Tick();

  SenderInfo info;
  ASSERT_EQ(b.rtp->GetRemoteRTCPSenderInfo(b.channel, &info), 0);
  EXPECT_GT(info.sender_packet_count, 0u);
  EXPECT_EQ(info.sender_octet_count, info.sender_packet_count * 160u) << "PCMU: 160 payload bytes per packet";
  EXPECT_NE(info.NTP_timestamp_high, 0u);

  std::vector<ReportBlock> blocks(1);  // what is already in the list stays there
  ASSERT_EQ(b.rtp->GetRemoteRTCPReportBlocks(b.channel, &blocks), 0);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[1].sender_SSRC, ssrc_a) << "A reports";
  EXPECT_EQ(blocks[1].source_SSRC, ssrc_b) << "on B's stream";
  EXPECT_EQ(blocks[1].cumulative_num_packets_lost, 0u);

  // The engine's threads go on taking reports that are still on their way: the two readings are
  // compared only when no new sender report came between them.
  unsigned ntp_high = 0, ntp_low = 0, ts = 0, playout = 0, jitter = 99;
  unsigned short lost = 99;
  SenderInfo before, after;
  bool steady = false;
  for (int reading = 0; reading < 100 && !steady; ++reading) {
    ASSERT_EQ(b.rtp->GetRemoteRTCPSenderInfo(b.channel, &before), 0);
    ASSERT_EQ(b.rtp->GetRemoteRTCPData(b.channel, ntp_high, ntp_low, ts, playout, &jitter, &lost), 0);
    ASSERT_EQ(b.rtp->GetRemoteRTCPSenderInfo(b.channel, &after), 0);
    steady = before.NTP_timestamp_high == after.NTP_timestamp_high &&
             before.NTP_timestamp_low == after.NTP_timestamp_low;
  }
  ASSERT_TRUE(steady) << "a new sender report came between every two readings";
  EXPECT_EQ(ntp_high, after.NTP_timestamp_high);
  EXPECT_EQ(ntp_low, after.NTP_timestamp_low);
  EXPECT_EQ(ts, after.rtp_timestamp);
  EXPECT_EQ(lost, 0);
  EXPECT_NE(playout, 0u) << "the playout timestamp when the report arrived";

  VoECallReport* report = VoECallReport::GetInterface(b.engine);
  ValueSummary rtt;
  ASSERT_EQ(report->GetRoundTripTimeSummary(b.channel, rtt), 0);
  // Packets cross in the same 10 ms tick of the test's clock, so the round trip is short.
  EXPECT_GE(rtt.min, 0);
  EXPECT_LE(rtt.min, rtt.average);
  EXPECT_LE(rtt.average, rtt.max);
  EXPECT_LE(rtt.max, 30);
  CallStatistics stats;
  ASSERT_EQ(b.rtp->GetRTCPStatistics(b.channel, stats), 0);
  EXPECT_GE(stats.rttMs, 0);

  // RTCP off: the summary cannot be measured.
  ASSERT_EQ(b.rtp->SetRTCPStatus(b.channel, false), 0);
  ASSERT_EQ(report->GetRoundTripTimeSummary(b.channel, rtt), 0);
  EXPECT_EQ(rtt.min, -1);
  EXPECT_EQ(rtt.max, -1);
  EXPECT_EQ(rtt.average, -1);
  report->Release();

  NetworkStatistics network{};
  VoENetEqStats* neteq = VoENetEqStats::GetInterface(b.engine);
  EXPECT_EQ(neteq->GetNetworkStatistics(b.channel, network), 0);
  EXPECT_GT(network.currentBufferSize, 0);
  EXPECT_EQ(neteq->GetNetworkStatistics(9, network), -1);
  EXPECT_EQ(b.base->LastError(), VE_CHANNEL_NOT_VALID);
  neteq->Release();
}

// RTCP is taken only from the agreed peer: a stranger's sender report never replaces the
// peer's, whatever port of the host it comes from.
TEST_F(TwoWay, ReportsFromAnyoneButThePeerAreDropped) {
  StartSending();
  UntilReportsCrossed();
  ASSERT_FALSE(HasFailure());
  SenderInfo before;
  ASSERT_EQ(b.rtp->GetRemoteRTCPSenderInfo(b.channel, &before), 0);
  test::PacketSink stranger(test::FreeEvenPort());
  ASSERT_TRUE(stranger.ok);
  ASSERT_EQ(stranger.udp->InitializeSendSockets("127.0.0.1", port_b, static_cast<uint16_t>(port_b + 1)), 0);
  unsigned ssrc_a = 0;
  ASSERT_EQ(a.rtp->GetLocalSSRC(a.channel, ssrc_a), 0);
  // A well-formed sender report claiming A's SSRC, with counts A never sent.
  const uint8_t sr[28] = {0x80, 200, 0, 6,
                          static_cast<uint8_t>(ssrc_a >> 24), static_cast<uint8_t>(ssrc_a >> 16),
                          static_cast<uint8_t>(ssrc_a >> 8), static_cast<uint8_t>(ssrc_a),
                          0xE0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78,
                          0x00, 0x0F, 0x42, 0x3F, 0x7F, 0, 0, 0};
  ASSERT_EQ(stranger.udp->SendRTCPPacket(0, sr, sizeof sr), static_cast<int>(sizeof sr));
  // A's next report lands behind the stranger's in B's RTCP socket queue.
  SenderInfo after = before;
  for (int k = 0; k < 1500 && after.sender_packet_count == before.sender_packet_count; ++k) {
    Tick();
    ASSERT_EQ(b.rtp->GetRemoteRTCPSenderInfo(b.channel, &after), 0);
  }
  EXPECT_GT(after.sender_packet_count, before.sender_packet_count) << "A's next report arrived";
  EXPECT_NE(after.sender_packet_count, 999999u);
  EXPECT_NE(after.rtp_timestamp, 0x12345678u);
}

TEST_F(TwoWay, ApplicationPacketsAndSsrcChangesReachTheObservers) {
  Observers observers;
  ASSERT_EQ(b.rtp->RegisterRTCPObserver(b.channel, observers), 0);
  EXPECT_EQ(b.rtp->RegisterRTCPObserver(b.channel, observers), -1);
  EXPECT_EQ(b.base->LastError(), VE_INVALID_OPERATION);
  ASSERT_EQ(b.rtp->RegisterRTPObserver(b.channel, observers), 0);
  const char data[8] = {'v', 'y', 'r', '!', 1, 2, 3, 4};
  EXPECT_EQ(a.rtp->SendApplicationDefinedRTCPPacket(a.channel, 3, 0x56595243, data, 8), -1) << "not sending";
  EXPECT_EQ(a.base->LastError(), VE_NOT_SENDING);
  StartSending();
  for (int k = 0; k < 5; ++k) Tick();
  {
    std::lock_guard<std::mutex> l(observers.lock);
    ASSERT_EQ(observers.ssrcs.size(), 1u) << "the first packet's SSRC is a change from none";
    EXPECT_EQ(observers.ssrc_channel, b.channel);
  }
  unsigned ssrc_a = 0;
  ASSERT_EQ(a.rtp->GetLocalSSRC(a.channel, ssrc_a), 0);
  EXPECT_EQ(observers.ssrcs[0], ssrc_a);

  EXPECT_EQ(a.rtp->SendApplicationDefinedRTCPPacket(a.channel, 3, 0x56595243, data, 6), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_ARGUMENT) << "not whole 32-bit words";
  EXPECT_EQ(a.rtp->SendApplicationDefinedRTCPPacket(a.channel, 3, 0x56595243, nullptr, 8), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_ARGUMENT);
  ASSERT_EQ(a.rtp->SendApplicationDefinedRTCPPacket(a.channel, 3, 0x56595243, data, 8), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(observers.lock);
    return !observers.app_data.empty();
  }));
  {
    std::lock_guard<std::mutex> l(observers.lock);
    EXPECT_EQ(observers.app_sub_type, 3);
    EXPECT_EQ(observers.app_name, 0x56595243u);
    EXPECT_EQ(std::string(observers.app_data.begin(), observers.app_data.end()), std::string(data, 8));
  }
  ASSERT_EQ(a.rtp->SetRTCPStatus(a.channel, false), 0);
  EXPECT_EQ(a.rtp->SendApplicationDefinedRTCPPacket(a.channel, 3, 0x56595243, data, 8), -1);
  EXPECT_EQ(a.base->LastError(), VE_RTCP_ERROR);

  // A new sender SSRC (as after a restart of the peer) is reported once more.
  ASSERT_EQ(a.base->StopSend(a.channel), 0);
  ASSERT_EQ(a.rtp->SetLocalSSRC(a.channel, 0x01020304), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  for (int k = 0; k < 5; ++k) Tick();
  ASSERT_EQ(b.rtp->DeRegisterRTPObserver(b.channel), 0);
  ASSERT_EQ(b.rtp->DeRegisterRTCPObserver(b.channel), 0);
  EXPECT_EQ(b.rtp->DeRegisterRTCPObserver(b.channel), 0) << "already off: a warning only";
  std::lock_guard<std::mutex> l(observers.lock);
  ASSERT_EQ(observers.ssrcs.size(), 2u);
  EXPECT_EQ(observers.ssrcs[1], 0x01020304u);
}

TEST_F(TwoWay, DumpsHoldEveryPacketInEachDirection) {
  const std::string in = Scratch("dump_in"), out = Scratch("dump_out");
  EXPECT_EQ(b.rtp->StartRTPDump(b.channel, in.c_str(), static_cast<RTPDirections>(2)), -1);
  EXPECT_EQ(b.base->LastError(), VE_INVALID_ARGUMENT);
  EXPECT_EQ(b.rtp->StartRTPDump(b.channel, "/nonexistent-dir/x.rtp", kRtpIncoming), -1);
  EXPECT_EQ(b.base->LastError(), VE_BAD_FILE);
  ASSERT_EQ(b.rtp->StartRTPDump(b.channel, in.c_str(), kRtpIncoming), 0);
  ASSERT_EQ(a.rtp->StartRTPDump(a.channel, out.c_str(), kRtpOutgoing), 0);
  EXPECT_EQ(b.rtp->RTPDumpIsActive(b.channel, kRtpIncoming), 1);
  EXPECT_EQ(b.rtp->RTPDumpIsActive(b.channel, kRtpOutgoing), 0);
  StartSending();
  for (int k = 0; k < 40; ++k) Tick();
  ASSERT_EQ(b.rtp->StopRTPDump(b.channel, kRtpIncoming), 0);
  ASSERT_EQ(a.rtp->StopRTPDump(a.channel, kRtpOutgoing), 0);
  EXPECT_EQ(b.rtp->RTPDumpIsActive(b.channel, kRtpIncoming), 0);
  const int sent = a.PacketsSent();

  // Each record: total length, packet length (big-endian 16 bits; 0 marks RTCP), a 32-bit
  // time, the packet.
  auto rtp_records = [](const std::string& bytes) {
    const std::string magic = "#!rtpplay1.0 ";
    EXPECT_EQ(bytes.compare(0, magic.size(), magic), 0);
    size_t pos = bytes.find('\n');
    EXPECT_NE(pos, std::string::npos);
    pos += 1 + 16;
    int rtp = 0;
    while (pos + 8 <= bytes.size()) {
      const auto u = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])); };
      const unsigned total = u(pos) << 8 | u(pos + 1), length = u(pos + 2) << 8 | u(pos + 3);
      if (total < 8 || pos + total > bytes.size()) break;
      const unsigned pt = u(pos + 9);
      const bool rtcp = pt >= 200 && pt <= 207;
      EXPECT_EQ(length, rtcp ? 0u : total - 8);
      if (!rtcp) ++rtp;
      pos += total;
    }
    EXPECT_EQ(pos, bytes.size()) << "no trailing partial record";
    return rtp;
  };
  EXPECT_EQ(rtp_records(ReadFile(in)), sent);
  EXPECT_EQ(rtp_records(ReadFile(out)), sent);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// One engine, channels 0 and 3, nothing received yet: every value is "unknown".
TEST(CallReport, FileListsChannelsByPositionAndUnknownValues) {
  engine::test::FakeRtpClock clock;
  Endpoint e(&clock);  // channel 0
  ASSERT_EQ(e.channel, 0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(e.base->CreateChannel(), i);
  ASSERT_EQ(e.base->DeleteChannel(1), 0);
  ASSERT_EQ(e.base->DeleteChannel(2), 0);
  struct Quiet : VoEConnectionObserver {
    void OnPeriodicDeadOrAlive(int, bool) override {}
  } quiet;
  ASSERT_EQ(e.network->RegisterDeadOrAliveObserver(3, quiet), 0);
  ASSERT_EQ(e.network->SetPeriodicDeadOrAliveStatus(3, true, 1), 0);
  // Three silent seconds on channel 3: three "dead" verdicts, none for channel 0.
  ASSERT_EQ(e.base->StartReceive(3), -1) << "no local receiver";
  for (int k = 0; k < 300; ++k) {
    clock.Advance(10);
    e.runner.RunDue();
  }
  VoECallReport* report = VoECallReport::GetInterface(e.engine);
  int dead = -5, alive = -5;
  EXPECT_EQ(report->GetDeadOrAliveSummary(0, dead, alive), -1) << "detection is off on channel 0";
  ASSERT_EQ(report->GetDeadOrAliveSummary(3, dead, alive), 0);
  EXPECT_EQ(alive, 0);
  EXPECT_GE(dead, 2);
  EXPECT_LE(dead, 3);

  const std::string path = Scratch("report");
  ASSERT_EQ(report->WriteReportToFile(path.c_str()), 0);
  auto channel_rtt = [](int position) {
    return "channel " + std::to_string(position) + ":\n  min:   -1 [ms]\n  max:   -1 [ms]\n  avg:   -1 [ms]\n";
  };
  auto unknown_db = std::string("  min: -100 [dB]\n  max: -100 [dB]\n  avg: -100 [dB]\n");
  const std::string expected =
      "Engine VoiceEngine Call Report\n==============================\n"
      "\nNetwork Packet Round Trip Time (RTT)\n------------------------------------\n\n" +
      channel_rtt(0) + channel_rtt(1) +
      "\nDead-or-Alive Connection Detections\n------------------------------------\n\n"
      "channel 0:\n  #dead :     0\n  #alive:     0\n"
      "channel 1:\n  #dead :" + std::string(6 - std::to_string(dead).size(), ' ') + std::to_string(dead) +
      "\n  #alive:     0\n"
      "\nEcho Metrics\n------------\n\n"
      "erl:\n" + unknown_db + "\nerle:\n" + unknown_db + "rerl:\n" + unknown_db + "a_nlp:\n" + unknown_db + "\n<END>";
  EXPECT_EQ(ReadFile(path), expected);

  // Reset: the counters start again; the echo metrics stay off as they were.
  ASSERT_EQ(report->ResetCallReportStatistics(-1), 0);
  ASSERT_EQ(report->GetDeadOrAliveSummary(3, dead, alive), 0);
  EXPECT_EQ(dead, 0);
  EchoMetrics echo;
  ASSERT_EQ(report->GetEchoMetricSummary(echo), 0);
  EXPECT_EQ(echo.erle.average, -100);
  EXPECT_EQ(report->ResetCallReportStatistics(7), -1);
  EXPECT_EQ(e.base->LastError(), VE_CHANNEL_NOT_VALID);

  // With no channel the report ends after the first heading.
  ASSERT_EQ(e.base->DeleteChannel(3), 0);
  ASSERT_EQ(e.base->DeleteChannel(0), 0);
  ASSERT_EQ(report->WriteReportToFile(path.c_str()), 0);
  EXPECT_EQ(ReadFile(path),
            "Engine VoiceEngine Call Report\n==============================\n"
            "\nNetwork Packet Round Trip Time (RTT)\n------------------------------------\n\n");
  EXPECT_EQ(report->WriteReportToFile(nullptr), -1);
  EXPECT_EQ(e.base->LastError(), VE_INVALID_ARGUMENT);
  EXPECT_EQ(report->WriteReportToFile("/nonexistent-dir/report.txt"), -1);
  EXPECT_EQ(e.base->LastError(), VE_BAD_FILE);
  std::remove(path.c_str());
  report->Release();
  e.channel = e.base->CreateChannel();  // the endpoint deletes its channel on the way out
}

}  // namespace
}  // namespace engine::voe
