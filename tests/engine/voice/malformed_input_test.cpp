// Malformed packets handed to a channel (through the application's own transport) are
// refused or dropped without harm, and the call goes on: the next good packet still plays.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine_impl.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

struct NullTransport : Transport {
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t ts, size_t payload, uint8_t fill) {
  std::vector<uint8_t> p(12 + payload, fill);
  p[0] = 0x80;
  p[1] = 0x00;
  p[2] = seq >> 8, p[3] = seq & 0xFF;
  p[4] = ts >> 24, p[5] = (ts >> 16) & 0xFF, p[6] = (ts >> 8) & 0xFF, p[7] = ts & 0xFF;
  p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
  return p;
}

TEST(MalformedInput, BadPacketsAreDroppedAndTheCallGoesOn) {
  engine::test::FakeRtpClock clock;
  test::Endpoint b(&clock);
  NullTransport transport;
  ASSERT_EQ(b.network->RegisterExternalTransport(b.channel, transport), 0);
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);

  std::vector<std::vector<uint8_t>> bad;
  bad.push_back({0x80});                                   // shorter than a header
  bad.push_back(std::vector<uint8_t>(12, 0));              // version 0
  auto csrc = Rtp(1, 0, 4, 0);
  csrc[0] = 0x8F;                                          // fifteen CSRCs that are not there
  bad.push_back(csrc);
  auto ext = Rtp(1, 0, 8, 0);
  ext[0] = 0x90;
  ext[14] = 0xFF, ext[15] = 0xFF;                          // extension longer than the packet
  bad.push_back(ext);
  auto pad = Rtp(1, 0, 4, 0);
  pad[0] = 0xA0;
  pad.back() = 200;                                        // padding longer than the packet
  bad.push_back(pad);
  auto pt = Rtp(1, 0, 160, 0);
  pt[1] = 77;                                              // a payload type nobody agreed on
  bad.push_back(pt);
  for (const auto& p : bad) b.network->ReceivedRTPPacket(b.channel, p.data(), static_cast<unsigned>(p.size()));
  for (const auto& p : bad) b.network->ReceivedRTCPPacket(b.channel, p.data(), static_cast<unsigned>(p.size()));
  std::vector<uint8_t> huge(1501, 0x80);
  EXPECT_EQ(b.network->ReceivedRTPPacket(b.channel, huge.data(), 1501), -1);
  EXPECT_EQ(b.base->LastError(), VE_INVALID_PACKET);
  EXPECT_EQ(b.network->ReceivedRTPPacket(b.channel, nullptr, 20), -1);

  // Good PCMU packets of a full-scale pattern now play out as sound.
  for (int k = 0; k < 20; ++k) {
    auto good = Rtp(static_cast<uint16_t>(100 + k), 160u * k, 160, 0x80);  // 0x80 is a loud mu-law code
    ASSERT_EQ(b.network->ReceivedRTPPacket(b.channel, good.data(), static_cast<unsigned>(good.size())), 0);
  }
  double energy = 0;
  for (int k = 0; k < 20; ++k) {
    auto out = b.device.Playout(8000);
    for (int16_t s : out) energy += static_cast<double>(s) * s;
    clock.Advance(10);
  }
  EXPECT_GT(energy, 0);
}

TEST(ReceivePath, PacketsWhileNotPlayingAreDiscardedAndSpacingIsLearned) {
  engine::test::FakeRtpClock clock;
  test::Endpoint b(&clock);
  NullTransport transport;
  ASSERT_EQ(b.network->RegisterExternalTransport(b.channel, transport), 0);
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  Channel* ch = test::ChannelOf(b);
  ASSERT_NE(ch, nullptr);
  for (int k = 0; k < 3; ++k) {
    auto p = Rtp(static_cast<uint16_t>(k), 160u * k, 160, 0xFF);
    b.network->ReceivedRTPPacket(b.channel, p.data(), static_cast<unsigned>(p.size()));
  }
  EXPECT_EQ(ch->DiscardedPackets(), 3u) << "receiving without playing decodes nothing";
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  // 30 ms packets (240 samples at 8 kHz) in sequence set the packet delay; a 160 ms jump
  // between consecutive numbers is outside 10..60 ms and leaves it.
  uint32_t ts = 1000;
  for (int k = 0; k < 4; ++k, ts += 240) {
    auto p = Rtp(static_cast<uint16_t>(10 + k), ts, 240, 0xFF);
    b.network->ReceivedRTPPacket(b.channel, p.data(), static_cast<unsigned>(p.size()));
  }
  EXPECT_EQ(ch->PacketDelayMs(), 30);
  auto jump = Rtp(14, ts + 1280 - 240, 240, 0xFF);
  b.network->ReceivedRTPPacket(b.channel, jump.data(), static_cast<unsigned>(jump.size()));
  EXPECT_EQ(ch->PacketDelayMs(), 30);
  EXPECT_EQ(ch->DiscardedPackets(), 3u);
}

// Streaming and fax are numbered the other way round in the coding module: each interface mode
// must reach it as the same mode, and read back as the interface's.
TEST(ReceivePath, PlayoutModesReachTheCodingModuleInItsNumbering) {
  engine::test::FakeRtpClock clock;
  test::Endpoint b(&clock);
  Channel* ch = test::ChannelOf(b);
  ASSERT_NE(ch, nullptr);
  const struct { NetEqModes mode; int coding; } cases[] = {
      {kNetEqStreaming, 2}, {kNetEqFax, 1}, {kNetEqDefault, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(b.base->SetNetEQPlayoutMode(b.channel, c.mode), 0);
    EXPECT_EQ(ch->CodingModulePlayoutMode(), c.coding) << c.mode;
    NetEqModes read = kNetEqDefault;
    ASSERT_EQ(b.base->GetNetEQPlayoutMode(b.channel, read), 0);
    EXPECT_EQ(read, c.mode);
  }
}

}  // namespace
}  // namespace engine::voe
