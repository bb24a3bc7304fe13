// Events about the incoming stream, driven by the test's clock and module runner: a packet
// time-out and the restart after it are each reported once per gap, dead-or-alive verdicts
// once per sample period; and a channel takes packets only from the peer of its call.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

struct Observer : VoiceEngineObserver, VoEConnectionObserver {
  void CallbackOnError(int channel, int code) override {
    std::lock_guard<std::mutex> l(lock);
    errors.push_back(code);
  }
  void OnPeriodicDeadOrAlive(int, bool alive) override {
    std::lock_guard<std::mutex> l(lock);
    verdicts.push_back(alive);
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> l(lock);
    return errors;
  }
  std::vector<bool> Verdicts() {
    std::lock_guard<std::mutex> l(lock);
    return verdicts;
  }
  std::mutex lock;
  std::vector<int> errors;
  std::vector<bool> verdicts;
};

struct Call : ::testing::Test {
  Call() : a(&clock), b(&clock) {}
  void SetUp() override {
    port_a = test::FreeEvenPort();
    port_b = test::FreeEvenPort();
    ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
    ASSERT_EQ(b.base->StartReceive(b.channel), 0);
    ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
    ASSERT_EQ(a.base->StartSend(a.channel), 0);
  }
  // 10 ms of the call; with talk false, A sends nothing (its input is on hold).
  void Tick(bool talk) {
    a.base->SetOnHoldStatus(a.channel, !talk, kHoldSendOnly);
    int16_t x[160];
    for (int i = 0; i < 160; ++i) x[i] = static_cast<int16_t>((i % 20) * 300 - 3000);
    // B's counters restart when a stream comes back after a time-out, so wait for a change.
    const int sent = a.PacketsSent(), received = b.PacketsReceived();
    a.device.Capture(x, 16000);
    if (a.PacketsSent() != sent) {
      ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() != received; }));
    }
    b.device.Playout(16000);
    clock.Advance(10);
    b.runner.RunDue();
  }
  engine::test::FakeRtpClock clock;
  Endpoint a, b;
  uint16_t port_a = 0, port_b = 0;
  Observer observer;
};

TEST_F(Call, TimeoutAndRestartAreEachReportedOncePerGap) {
  ASSERT_EQ(b.base->RegisterVoiceEngineObserver(observer), 0);
  ASSERT_EQ(b.network->SetPacketTimeoutNotification(b.channel, true, 2), 0);
  for (int k = 0; k < 100; ++k) Tick(true);
  EXPECT_TRUE(observer.Errors().empty());
  for (int k = 0; k < 500; ++k) Tick(false);  // five silent seconds
  EXPECT_EQ(observer.Errors(), std::vector<int>{VE_RECEIVE_PACKET_TIMEOUT});
  for (int k = 0; k < 100; ++k) Tick(true);
  EXPECT_EQ(observer.Errors(), (std::vector<int>{VE_RECEIVE_PACKET_TIMEOUT, VE_PACKET_RECEIPT_RESTARTED}));
  for (int k = 0; k < 300; ++k) Tick(false);
  EXPECT_EQ(observer.Errors(), (std::vector<int>{VE_RECEIVE_PACKET_TIMEOUT, VE_PACKET_RECEIPT_RESTARTED,
                                                VE_RECEIVE_PACKET_TIMEOUT}));
  // Once deregistered, the observer hears nothing more.
  ASSERT_EQ(b.base->DeRegisterVoiceEngineObserver(), 0);
  for (int k = 0; k < 100; ++k) Tick(true);
  EXPECT_EQ(observer.Errors().size(), 3u);
}

TEST_F(Call, DeadOrAliveIsReportedOncePerSamplePeriod) {
  ASSERT_EQ(b.network->RegisterDeadOrAliveObserver(b.channel, observer), 0);
  ASSERT_EQ(b.network->SetPeriodicDeadOrAliveStatus(b.channel, true, 1), 0);
  for (int k = 0; k < 300; ++k) Tick(true);   // three seconds of speech
  const auto talking = observer.Verdicts();
  ASSERT_GE(talking.size(), 2u);
  ASSERT_LE(talking.size(), 3u) << "one verdict per second";
  for (bool alive : talking) EXPECT_TRUE(alive);
  for (int k = 0; k < 300; ++k) Tick(false);  // three seconds without packets
  const auto all = observer.Verdicts();
  ASSERT_GE(all.size(), talking.size() + 2);
  ASSERT_LE(all.size(), talking.size() + 3);
  EXPECT_FALSE(all.back()) << "a silent peer is reported dead";
  ASSERT_EQ(b.network->SetPeriodicDeadOrAliveStatus(b.channel, false, 1), 0);
  for (int k = 0; k < 200; ++k) Tick(true);
  EXPECT_EQ(observer.Verdicts().size(), all.size()) << "no verdicts once switched off";
}

TEST_F(Call, PlayoutTimestampFollowsTheSendersClockBehindByTheBuffering) {
  ASSERT_EQ(a.base->StopSend(a.channel), 0);
  VoEVideoSync* sync_a = VoEVideoSync::GetInterface(a.engine);
  VoEVideoSync* sync_b = VoEVideoSync::GetInterface(b.engine);
  ASSERT_EQ(sync_a->SetInitTimestamp(a.channel, 100000), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  for (int k = 0; k < 100; ++k) Tick(true);
  unsigned ts = 0;
  ASSERT_EQ(sync_b->GetPlayoutTimestamp(b.channel, ts), 0);
  const unsigned sent_up_to = 100000 + 100 * 80;  // one second of 8 kHz audio
  EXPECT_LE(ts, sent_up_to);
  EXPECT_GE(ts, sent_up_to - 2000) << "at most 250 ms behind the sender";
  int delay = -1;
  ASSERT_EQ(sync_b->GetDelayEstimate(b.channel, delay), 0);
  EXPECT_GE(delay, 20) << "at least one packet of 20 ms";
  EXPECT_LE(delay, 300);
  sync_a->Release();
  sync_b->Release();
}

TEST_F(Call, PacketsFromAnyoneButThePeerAreDropped) {
  for (int k = 0; k < 10; ++k) Tick(true);
  const int before = b.PacketsReceived();
  ASSERT_GT(before, 0);
  // A stranger on another port of the same host sends a well-formed RTP packet to B.
  test::PacketSink stranger(test::FreeEvenPort());
  ASSERT_TRUE(stranger.ok);
  ASSERT_EQ(stranger.udp->InitializeSendSockets("127.0.0.1", port_b), 0);
  uint8_t rtp[12 + 160] = {0x80, 0x00, 0x12, 0x34, 0, 0, 0x10, 0, 0xCA, 0xFE, 0xBA, 0xBE};
  std::memset(rtp + 12, 0xFF, 160);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(stranger.udp->SendPacket(0, rtp, sizeof rtp), static_cast<int>(sizeof rtp));
  // The peer's next packets land behind the stranger's in B's socket queue.
  for (int k = 0; k < 4; ++k) Tick(true);
  EXPECT_EQ(b.PacketsReceived(), a.PacketsSent()) << "only the peer's packets were counted";
  unsigned ssrc = 0;
  ASSERT_EQ(b.rtp->GetRemoteSSRC(b.channel, ssrc), 0);
  EXPECT_NE(ssrc, 0xCAFEBABEu);
}

}  // namespace
}  // namespace engine::voe
