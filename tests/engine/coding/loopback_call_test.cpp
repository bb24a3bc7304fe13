// A one-way call on 127.0.0.1: the send side's coding module encodes 20 ms PCMU packets that
// the RTP module sends through a real UDP transport; the receive side's RTP module hands the
// payloads to its coding module, whose jitter buffer plays them out 10 ms at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/g711.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/udp_transport.h"
#include "platform/net/winsock.h"
#include "tests/engine/coding/loopback_channels.h"
#include "tests/support/udp_ports.h"

namespace engine {
namespace {

namespace pn = platform::net;
using loopback::ManualClock;
using loopback::ReceiveChannel;
using loopback::SendChannel;

using vyr::test::FreeEvenPort;

TEST(LoopbackCall, PcmuPacketsPlayOutWithoutLossAndWithASteadyDelay) {
  ManualClock clock;
  CodecInst pcmu;
  ASSERT_EQ(ACMCodecDB::Codec(ACMCodecDB::kPCMU, pcmu), 0);
  SendChannel tx(&clock, pcmu);
  ReceiveChannel rx(&clock, pcmu);
  const uint16_t rx_port = FreeEvenPort();
  ASSERT_EQ(0, rx.udp->InitializeReceiveSockets(&rx, rx_port, "127.0.0.1"));
  ASSERT_EQ(0, rx.udp->StartReceiving(8));
  // The sender sends from its own bound RTP socket, as a channel does.
  const uint16_t tx_port = FreeEvenPort();
  ASSERT_EQ(0, tx.udp->InitializeReceiveSockets(&tx, tx_port, "127.0.0.1"));
  ASSERT_EQ(0, tx.udp->InitializeSendSockets("127.0.0.1", rx_port));

  const int packets = 100;  // 2 s
  std::vector<int16_t> sent, played;
  for (int k = 0; k < packets; ++k) {
    for (int half = 0; half < 2; ++half) {
      AudioFrame f;
      f.sample_rate_hz = 8000;
      f.samples_per_channel = 80;
      f.timestamp = 160u * k + 80u * half;
      for (int i = 0; i < 80; ++i) {
        const int n = 160 * k + 80 * half + i;
        f.data[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 250 * n / 8000.0) +
                                         1500 * std::sin(2 * M_PI * 1100 * n / 8000.0));
      }
      sent.insert(sent.end(), f.data, f.data + 80);
      ASSERT_EQ(tx.acm.Add10MsData(f), 0);
    }
    ASSERT_EQ(tx.acm.Process(), 160);
    ASSERT_EQ(rx.DeliverOne(), 12 + 160) << "one RTP datagram of header plus 20 ms of PCMU";
    for (int c = 0; c < 2; ++c) {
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

  // The last second of playout is the G.711 decode of what was sent, at one fixed delay.
  std::vector<uint8_t> coded(sent.size());
  std::vector<int16_t> ref(sent.size());
  G711_EncodeU(nullptr, sent.data(), static_cast<int16_t>(sent.size()), coded.data());
  int16_t type;
  G711_DecodeU(nullptr, coded.data(), static_cast<int16_t>(coded.size()), ref.data(), &type);
  const size_t from = played.size() - 8000;
  int delay = -1;
  for (int d = 0; d <= 800 && delay < 0; ++d) {
    bool same = true;
    for (size_t i = from; i < played.size() && same; ++i) same = played[i] == ref[i - d];
    if (same) delay = d;
  }
  ASSERT_GE(delay, 0);
  EXPECT_LE(delay, 400);  // at most 50 ms behind the sender
}

}  // namespace
}  // namespace engine
