// Packets built by the senders, written to a classic pcap and dissected by tshark: every
// RTP and RTCP packet must decode without a malformed-packet or error report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/rtp/rtcp_sender.h"
#include "engine/rtp/rtp_sender.h"
#include "rtp_test_support.h"
#include "tests/support/pcap.h"
#include "tests/support/run_tool.h"

using namespace engine;
using namespace engine::test;

namespace {

// Runs an RTPSender and then an RTCPSender through a range of packet forms and lets tshark judge
// the bytes. Both senders write to one CapturingTransport, whose rtp and rtcp lists are copied
// into a single datagram list, RTP first, and saved as UDP traffic. The destination port picks the
// dissector, so these two constants must match the -d arguments given to tshark. The checks at the
// end search tshark's text output, first for error words and then for the section names of the
// expected packets.
constexpr uint16_t kRtpPort = 5004;
constexpr uint16_t kRtcpPort = 5005;

class Stats : public RtcpModuleServices {
 public:
  // The last output may be null and is tested before it is written; the other four must point to
  // storage.
  int32_t ReportBlockStatistics(uint8_t* f, uint32_t* c, uint32_t* e, uint32_t* j, uint32_t* jo) override {
    *f = 12;
    *c = 3;
    *e = 70000;
    *j = 40;
    if (jo) *jo = 5;
    return 0;
  }
  // Failure with zeroed outputs stands for a peer whose sender report has not arrived.
  int32_t LastReceivedNTP(uint32_t& s, uint32_t& f, uint32_t& sr) override {
    s = 0;
    f = 0;
    sr = 0;
    return -1;
  }
  int32_t BoundingSet(bool& owner, TMMBRSet*) override {
    owner = false;
    return 0;
  }
  int32_t CurrentSendFrequencyHz() const override { return 8000; }
  uint32_t PacketCountSent() const override { return 50; }
  uint32_t ByteCountSent() const override { return 8000; }
  uint32_t TotalBitrateSent() const override { return 64000; }
  uint32_t SendTimeOfSendReport(uint32_t) override { return 0; }
  void OnRequestSendReport() override {}
  void OnReceivedNACK(uint16_t, const uint16_t*) override {}
  void SetTMMBN(const TMMBRSet*) override {}
};

}  // namespace

TEST(Dissector, BuiltRtpAndRtcpPacketsDecodeCleanly) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  FakeRtpClock clock;
  CapturingTransport transport;
  std::vector<PcapDatagram> packets;

  RTPSender rtp(0, true, &clock);
  rtp.RegisterSendTransport(&transport);
  rtp.RegisterPayload("PCMU", 0, 8000, 1, 0);
  rtp.RegisterPayload("telephone-event", 101, 8000, 1, 0);
  rtp.SetAudioLevelIndicationStatus(true, 1);
  rtp.SetAudioLevel(30);
  std::vector<uint8_t> pcmu(160, 0xFF);
  // Timestamps 0, 160 and 320 step by one 20 ms frame, which is 160 samples at 8000 Hz.
  for (uint32_t i = 0; i < 3; ++i) rtp.SendOutgoingData(kAudioFrameSpeech, 0, 160 * i, -1, pcmu.data(), 160, nullptr);
  rtp.SetAudioLevelIndicationStatus(false, 1);
  rtp.SendTelephoneEvent(1, 60, 10);
  // Empty frames carry no audio but keep time moving, with timestamps 480 to 1280 and the clock 20
  // ms further each turn, so the telephone event has calls in which to go out.
  for (uint32_t i = 3; i < 9; ++i) {
    clock.Advance(20);
    rtp.SendOutgoingData(kFrameEmpty, 0, 160 * i, -1, nullptr, 0, nullptr);
  }
  for (const auto& p : transport.rtp) packets.push_back({kRtpPort + 1000, kRtpPort, p});

  Stats stats;
  RTCPSender rtcp(0, true, &clock, &stats);
  rtcp.RegisterSendTransport(&transport);
  rtcp.SetSSRC(0x11111111);
  rtcp.SetRemoteSSRC(0x22222222);
  rtcp.SetCNAME("user@127.0.0.1");
  rtcp.SetRTCPStatus(kRtcpCompound);
  rtcp.SetSendingStatus(true);
  rtcp.SetLastRtpTime(1600, clock.now_ms);
  ASSERT_EQ(0, rtcp.SendRTCP(kRtcpReport));
  rtcp.SetSendingStatus(false);  // compound with RR and BYE
  const uint32_t csrcs[1] = {0x33333333};
  rtcp.SetCSRCs(csrcs, 1);
  const uint8_t app_data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  rtcp.SetApplicationSpecificData(1, 0x54455354, app_data, 8);
  RTCPVoIPMetric metric{};
  metric.MOSLQ = 40;
  metric.RXconfig = 0x80;
  rtcp.SetRTCPVoIPMetrics(&metric);
  const uint16_t nack[] = {100, 101, 105, 116, 117};
  // The five numbers pack into two items: 100 with 101 and 105 in its bitmask, then 116 with 117.
  ASSERT_EQ(0, rtcp.SendRTCP(kRtcpReport | kRtcpNack, 5, nack));
  rtcp.SetTMMBRStatus(true);
  rtcp.SetTargetBitrate(1024000);
  const uint32_t remb_ssrc[1] = {0x22222222};
  rtcp.SetREMBStatus(true);
  rtcp.SetREMBData(1000000, 1, remb_ssrc);
  ASSERT_EQ(0, rtcp.SendRTCP(kRtcpReport | kRtcpBye));
  for (const auto& p : transport.rtcp) packets.push_back({kRtcpPort + 1000, kRtcpPort, p});

  // A private folder for the capture and for tshark's own profile: runs side by side (a loaded
  // CI machine runs several builds' tests at once) share nothing.
  ScratchDir dir("dissector");
  const std::string pcap = dir.File("rtp.pcap");
  ASSERT_TRUE(WriteUdpPcap(pcap, packets));
  // HOME and XDG_CONFIG_HOME point at the scratch folder so that a user's tshark preferences
  // cannot change the result. -V prints every field, which the text searches below depend on.
  const ToolResult tshark = RunTool({"/usr/bin/env", "HOME=" + dir.path, "XDG_CONFIG_HOME=" + dir.path, "tshark", "-r",
                                     pcap, "-V", "-o", "rtp.heuristic_rtp:FALSE", "-d", "udp.port==5004,rtp", "-d",
                                     "udp.port==5005,rtcp"});
  ASSERT_EQ(tshark.status, 0);
  const std::string& out = tshark.out;
  EXPECT_EQ(std::string::npos, out.find("Malformed")) << out;
  EXPECT_EQ(std::string::npos, out.find("Expert Info (Error")) << out;
  // Without these names the test could pass on a capture that tshark did not recognise, since such
  // output holds no error words either.
  for (const char* expected : {"Sender Report", "Receiver Report", "Source description", "Goodbye", "Application specific",
                               "Extended report", "Generic negative acknowledgement", "Temporary Maximum Media Stream Bit Rate",
                               "REMB: max bitrate=1000000", "RTP Event", "Real-Time Transport Protocol"}) {
    EXPECT_NE(std::string::npos, out.find(expected)) << expected;
  }
}
