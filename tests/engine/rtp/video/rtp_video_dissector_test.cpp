// VP8 frames sent by a video RTP module with FEC on, written to a classic pcap and dissected
// by tshark: RED blocks, VP8 payload descriptors and FEC blocks decode without a malformed
// or error report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtp/rtp_rtcp.h"
#include "tests/engine/rtp/rtp_test_support.h"
#include "tests/support/pcap.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

constexpr uint16_t kRtpPort = 5004;

TEST(VideoDissector, RedVp8AndFecPacketsDecodeCleanly) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  test::FakeRtpClock clock;
  test::CapturingTransport transport;
  RtpRtcpSettings settings;
  settings.audio = false;
  settings.clock = &clock;
  settings.outgoing_transport = &transport;
  std::unique_ptr<RtpRtcp> rtp(RtpRtcp::CreateRtpRtcp(settings));
  ASSERT_EQ(rtp->RegisterSendPayload("VP8", 100, 90000, 0, 0), 0);
  ASSERT_EQ(rtp->SetGenericFECStatus(true, 116, 117), 0);
  RtpFecParameters params;
  params.fec_rate = 128;
  ASSERT_EQ(rtp->SetFecParameters(&params, &params), 0);
  for (int frame = 0; frame < 4; ++frame) {
    std::vector<uint8_t> bytes(static_cast<size_t>(600 + 1100 * frame));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + frame);
    // Frame tag: key frame first, then delta frames, shown, first partition of 100 bytes;
    // the key frame's start code and 176x144.
    const uint8_t tag[] = {static_cast<uint8_t>(frame == 0 ? 0x90 : 0x91), 0x0C, 0x00, 0x9D, 0x01, 0x2A,
                           0xB0,                                    0x00, 0x90, 0x00};
    std::copy(std::begin(tag), std::end(tag), bytes.begin());
    RTPVideoHeader video{};
    video.vp8 = RTPVideoHeaderVP8();
    video.vp8.pictureId = static_cast<int16_t>(200 + frame);  // two-byte picture ids
    video.vp8.tl0PicIdx = static_cast<int16_t>(frame);
    video.vp8.temporalIdx = 0;
    ASSERT_EQ(rtp->SendOutgoingData(frame == 0 ? kVideoFrameKey : kVideoFrameDelta, 100,
                                    static_cast<uint32_t>(3000 * frame), 0, bytes.data(),
                                    static_cast<uint32_t>(bytes.size()), nullptr, &video),
              0);
  }
  int fec = 0;
  for (const auto& p : transport.rtp) fec += p[12] == 117;
  ASSERT_GT(fec, 0);

  // A private folder for the capture and for tshark's own profile: parallel runs share nothing.
  ScratchDir dir("video-dissector");
  const std::string pcap = dir.File("vp8.pcap");
  ASSERT_TRUE(WriteUdpPcap(pcap, transport.rtp, kRtpPort + 1000, kRtpPort));
  const ToolResult tshark =
      RunTool({"/usr/bin/env", "HOME=" + dir.path, "XDG_CONFIG_HOME=" + dir.path, "tshark", "-r", pcap, "-V", "-o",
               "rtp.heuristic_rtp:FALSE", "-d", "udp.port==5004,rtp", "-d", "rtp.pt==116,rtp_rfc2198", "-d",
               "rtp.pt==100,vp8"});
  ASSERT_EQ(tshark.status, 0);
  const std::string& out = tshark.out;
  EXPECT_EQ(std::string::npos, out.find("Malformed")) << out;
  EXPECT_EQ(std::string::npos, out.find("Expert Info (Error")) << out;
  for (const char* expected : {"RFC 2198", "Payload descriptor", "Extended Picture ID: 203", "TL0PICIDX", "Payload type: DynamicRTP-Type-117", "frametype: keyframe"})
    EXPECT_NE(std::string::npos, out.find(expected)) << expected << "\n" << out.substr(0, 6000);
}

}  // namespace
}  // namespace engine
