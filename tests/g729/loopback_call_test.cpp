// A one-way G.729 call on 127.0.0.1: the send side's coding module makes 30 ms packets that its
// RTP module sends through a real UDP transport; the receive side's RTP module hands them to its
// coding module, whose jitter buffer splits them into 10 ms frames. The datagrams, written to a
// classic pcap file, are dissected by tshark as RTP of payload type G.729.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/g729_glue.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/system/udp_transport.h"
#include "platform/net/winsock.h"
#include "tests/engine/coding/loopback_channels.h"
#include "tests/support/pcap.h"
#include "tests/support/udp_ports.h"

namespace engine {
namespace {

namespace pn = platform::net;
using loopback::ManualClock;
using loopback::ReceiveChannel;
using loopback::SendChannel;

using vyr::test::FreeEvenPort;

CodecInst G729Row() {
  CodecInst c;
  EXPECT_EQ(ACMCodecDB::Codec(ACMCodecDB::kG729, c), 0);
  return c;
}

std::vector<int16_t> SpeechFixture() {
  std::vector<int16_t> pcm;
  FILE* f = std::fopen((std::string(VYR_TEST_DATA_DIR) + "/speech_en.pcm").c_str(), "rb");
  if (f == nullptr) {
    ADD_FAILURE() << "missing speech fixture";
    return pcm;
  }
  int16_t buf[512];
  size_t n;
  while ((n = std::fread(buf, 2, 512, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
  std::fclose(f);
  return pcm;
}

TEST(G729LoopbackCall, PacketsCrossUdpPlayOutAsTheDecodersSpeechAndDissectAsG729) {
  const std::vector<int16_t> pcm = SpeechFixture();
  const int packets = 200;  // 6 s of 30 ms packets
  ASSERT_GE(pcm.size(), 240u * packets);
  ManualClock clock;
  SendChannel tx(&clock, G729Row());
  ReceiveChannel rx(&clock, G729Row());
  const uint16_t rx_port = FreeEvenPort();
  ASSERT_EQ(0, rx.udp->InitializeReceiveSockets(&rx, rx_port, "127.0.0.1"));
  ASSERT_EQ(0, rx.udp->StartReceiving(8));
  const uint16_t tx_port = FreeEvenPort();
  ASSERT_EQ(0, tx.udp->InitializeReceiveSockets(&tx, tx_port, "127.0.0.1"));
  ASSERT_EQ(0, tx.udp->InitializeSendSockets("127.0.0.1", rx_port));

  std::vector<int16_t> played;
  for (int k = 0; k < packets; ++k) {
    for (int b = 0; b < 3; ++b) {
      AudioFrame f;
      f.sample_rate_hz = 8000;
      f.samples_per_channel = 80;
      f.timestamp = 240u * k + 80u * b;
      std::memcpy(f.data, pcm.data() + 240 * k + 80 * b, 160);
      ASSERT_EQ(tx.acm.Add10MsData(f), 0);
      const int32_t sent = tx.acm.Process();
      ASSERT_EQ(sent, b == 2 ? 30 : 0);
    }
    ASSERT_EQ(rx.DeliverOne(), 12 + 30) << "one RTP datagram of header plus three 10-byte frames";
    for (int c = 0; c < 3; ++c) {
      AudioFrame out;
      ASSERT_EQ(rx.acm.PlayoutData10Ms(8000, &out), 0);
      ASSERT_EQ(out.samples_per_channel, 80);
      played.insert(played.end(), out.data, out.data + 80);
      clock.now_ms += 10;
    }
  }
  NetworkStatistics stats;
  ASSERT_EQ(rx.acm.GetNetworkStatistics(&stats), 0);
  EXPECT_EQ(stats.currentPacketLossRate, 0);

  // Once the jitter buffer has settled, the last second of playout is our decoder's speech
  // from the received frames, sample for sample, at one fixed delay.
  EngineG729Instance* dec = nullptr;
  ASSERT_EQ(EngineG729_CreateDec(&dec), 0);
  ASSERT_EQ(EngineG729_DecoderInit(dec), 0);
  std::vector<int16_t> ref;
  for (const auto& p : rx.payloads) {
    int16_t buf[240];
    ASSERT_EQ(EngineG729_Decode(dec, p.data(), static_cast<int16_t>(p.size()), buf, nullptr), 240);
    ref.insert(ref.end(), buf, buf + 240);
  }
  EngineG729_Free(dec);
  const size_t from = played.size() - 8000;
  int delay = -1;
  for (int d = 0; d <= 800 && delay < 0; ++d) {
    bool same = true;
    for (size_t i = from; i < played.size() && same; ++i) same = played[i] == ref[i - d];
    if (same) delay = d;
  }
  EXPECT_GE(delay, 0) << "playout is not the decoder's speech at any delay up to 100 ms";

  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const std::string pcap = std::string(VYR_BINARY_DIR) + "/g729_call_" + std::to_string(rx_port) + ".pcap";
  ASSERT_TRUE(WriteUdpPcap(pcap, rx.datagrams, tx_port, rx_port, 30));
  const std::string out = pcap + ".txt";
  const std::string cmd = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(rx_port) + ",rtp -V > '" + out +
                          "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(status, 0) << text.substr(0, 2000);
  EXPECT_EQ(text.find("Malformed"), std::string::npos);
  size_t g729 = 0;
  for (size_t at = text.find("Payload type: ITU-T G.729 (18)"); at != std::string::npos;
       at = text.find("Payload type: ITU-T G.729 (18)", at + 1))
    ++g729;
  EXPECT_EQ(g729, rx.datagrams.size()) << text.substr(0, 2000);
  if (!HasFailure()) {
    std::remove(pcap.c_str());
    std::remove(out.c_str());
  }
}

}  // namespace
}  // namespace engine
