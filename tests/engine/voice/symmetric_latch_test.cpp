// A channel latches its peer's streams on real UDP sockets on 127.0.0.1: a peer sending from
// another port than the one it gave is heard, a relay that moves its source port mid-call keeps
// the call, and one spoofed packet locks nobody out. Packets are counted as the channel sees
// them: taken (handed on while not playing) or dropped as foreign.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/voice/voice_engine_impl.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::PacketSink;
using test::WaitFor;

struct SymmetricLatch : test::Traced {
  SymmetricLatch() : b(&clock) {}
  void SetUp() override {
    test::Traced::SetUp();
    ch = test::ChannelOf(b);
    ASSERT_NE(ch, nullptr);
    b_port = test::FreeEvenPort();
    agreed_port = test::FreeEvenPort();
    ASSERT_EQ(b.base->SetLocalReceiver(b.channel, b_port, -1, "127.0.0.1"), 0);
    // The peer's description names agreed_port; whether it sends from there is up to it.
    ASSERT_EQ(b.base->SetSendDestination(b.channel, agreed_port, "127.0.0.1"), 0);
    ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  }
  // A sender bound to `port` (its RTCP socket to port + 1) that sends to B.
  std::unique_ptr<PacketSink> SenderAt(uint16_t port) {
    auto s = std::make_unique<PacketSink>(port);
    EXPECT_TRUE(s->ok);
    EXPECT_EQ(s->udp->InitializeSendSockets("127.0.0.1", b_port), 0);
    return s;
  }
  // Sends one PCMU packet and waits until B has taken or dropped it; true when taken.
  bool Send(PacketSink& from, uint32_t ssrc) {
    std::vector<uint8_t> p(12 + 160, 0xFF);
    p[0] = 0x80;
    p[1] = 0;  // PCMU
    p[2] = static_cast<uint8_t>(seq >> 8), p[3] = static_cast<uint8_t>(seq);
    const uint32_t ts = 160u * seq++;
    for (int k = 0; k < 4; ++k) p[4 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) p[8 + k] = static_cast<uint8_t>(ssrc >> (24 - 8 * k));
    return Deliver([&] { return from.udp->SendPacket(0, p.data(), static_cast<int>(p.size())); });
  }
  template <typename F>
  bool Deliver(F send) {
    const uint32_t dropped = ch->DroppedForeignPackets();
    const uint32_t handled = ch->DiscardedPackets() + dropped;
    EXPECT_GT(send(), 0);
    EXPECT_TRUE(WaitFor([&] { return ch->DiscardedPackets() + ch->DroppedForeignPackets() > handled; }))
        << "received " << b.PacketsReceived() << "\n" << TraceText();
    return ch->DroppedForeignPackets() == dropped;
  }

  std::string TraceText() {
    std::lock_guard<std::mutex> l(trace.lock);
    std::string out;
    for (const auto& line : trace.lines)
      if (line.find("hannel") != std::string::npos || line.find("RTP") != std::string::npos) out += line + "\n";
    return out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  }

  engine::test::FakeRtpClock clock;
  Endpoint b;
  Channel* ch = nullptr;
  uint16_t b_port = 0, agreed_port = 0;
  uint16_t seq = 1;
};

const uint32_t kReal = 0x5EA1, kSpoof = 0xBAD;

TEST_F(SymmetricLatch, APeerSendingFromAnotherPortIsHeard) {
  auto other = SenderAt(test::FreeEvenPort());
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(Send(*other, kReal)) << k;
  EXPECT_EQ(ch->DiscardedPackets(), 5u);
  EXPECT_EQ(ch->DroppedForeignPackets(), 0u);
}

TEST_F(SymmetricLatch, ARelayMovingItsPortMidCallKeepsTheCall) {
  auto first = SenderAt(test::FreeEvenPort());
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(Send(*first, kReal));
  auto moved = SenderAt(test::FreeEvenPort());
  // The same stream from the new port: taken once its run shows it is no stray.
  std::vector<bool> taken;
  for (int k = 0; k < 10; ++k) taken.push_back(Send(*moved, kReal));
  EXPECT_EQ(taken, (std::vector<bool>{false, false, true, true, true, true, true, true, true, true}));
  // The old port is now the stranger.
  EXPECT_FALSE(Send(*first, kReal));
}

TEST_F(SymmetricLatch, OneSpoofedPacketDoesNotLockTheRealStreamOut) {
  auto spoofer = SenderAt(test::FreeEvenPort());
  auto peer = SenderAt(test::FreeEvenPort());
  // The spoofer gets in first; the real stream takes over after its run and keeps the call.
  EXPECT_TRUE(Send(*spoofer, kSpoof));
  int taken = 0;
  for (int k = 0; k < 20; ++k) taken += Send(*peer, kReal);
  EXPECT_EQ(taken, 20 - 2);
  // Later strays, with or without the stream's SSRC, are dropped and break nothing.
  EXPECT_FALSE(Send(*spoofer, kSpoof));
  EXPECT_FALSE(Send(*spoofer, kReal));
  EXPECT_TRUE(Send(*peer, kReal));
  // A settled stream is not taken over by a steady foreign one.
  for (int k = 0; k < 10; ++k) EXPECT_FALSE(Send(*spoofer, kSpoof)) << k;
  EXPECT_TRUE(Send(*peer, kReal));
}

TEST_F(SymmetricLatch, PacketsOfNoAgreedPayloadTypeNeverLatch) {
  auto stranger = SenderAt(test::FreeEvenPort());
  auto peer = SenderAt(test::FreeEvenPort());
  std::vector<uint8_t> p(12 + 20, 0);
  p[0] = 0x80;
  p[1] = 77;  // nobody agreed on it
  const uint32_t dropped = ch->DroppedForeignPackets();
  ASSERT_GT(stranger->udp->SendPacket(0, p.data(), static_cast<int>(p.size())), 0);
  ASSERT_TRUE(WaitFor([&] { return ch->DroppedForeignPackets() > dropped; }));
  EXPECT_TRUE(Send(*peer, kReal)) << "the first packet of the call's stream latches";
}

}  // namespace
}  // namespace engine::voe
