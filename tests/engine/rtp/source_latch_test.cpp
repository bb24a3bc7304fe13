// The symmetric latch of a received stream: which packets of which sources are taken, for the
// sequences a call meets (a peer behind another address, a relay moving its port, a spoofer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/rtp/rtp_source_latch.h"

namespace engine {
namespace {

struct Packet {
  const char* ip;
  uint16_t port;
  uint32_t ssrc;
  bool taken;
};

void Play(const char* name, const std::vector<Packet>& packets) {
  RtpSourceLatch latch;
  latch.Reset("10.0.0.1", 4000);
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    EXPECT_EQ(latch.Accept(p.ip, p.port, p.ssrc), p.taken) << name << ", packet " << i;
  }
}

TEST(RtpSourceLatch, SequencesOfACall) {
  const uint32_t real = 0x1111, spoof = 0x2222;
  struct Case {
    const char* name;
    std::vector<Packet> packets;
  } cases[] = {
      {"a peer sending from another address of its own is heard",
       {{"10.0.0.9", 5002, real, true}, {"10.0.0.9", 5002, real, true}, {"10.0.0.9", 5002, real, true}}},
      {"a relay moving its port keeps the stream after three packets",
       {{"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4000, real, true},
        {"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4000, real, true},
        {"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4100, real, false},
        {"10.0.0.1", 4100, real, false}, {"10.0.0.1", 4100, real, true}, {"10.0.0.1", 4100, real, true},
        {"10.0.0.1", 4000, real, false}}},
      {"one spoofed first packet does not lock the real stream out",
       {{"6.6.6.6", 666, spoof, true}, {"10.0.0.9", 5002, real, false}, {"10.0.0.9", 5002, real, false},
        {"10.0.0.9", 5002, real, true}, {"6.6.6.6", 666, spoof, false}, {"10.0.0.9", 5002, real, true}}},
      {"a stray packet amid the stream is dropped and breaks nothing",
       {{"10.0.0.1", 4000, real, true}, {"6.6.6.6", 666, real, false}, {"10.0.0.1", 4000, real, true},
        {"6.6.6.6", 666, real, false}, {"6.6.6.6", 666, spoof, false}, {"10.0.0.1", 4000, real, true}}},
      {"a run broken by the latched source starts again",
       {{"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4002, real, false}, {"10.0.0.1", 4002, real, false},
        {"10.0.0.1", 4000, real, true}, {"10.0.0.1", 4002, real, false}, {"10.0.0.1", 4002, real, false},
        {"10.0.0.1", 4002, real, true}}},
      {"a run must keep one SSRC",
       {{"10.0.0.1", 4000, real, true}, {"10.0.0.2", 4000, real, false}, {"10.0.0.2", 4000, spoof, false},
        {"10.0.0.2", 4000, real, false}, {"10.0.0.2", 4000, real, false}, {"10.0.0.2", 4000, real, true}}},
  };
  for (const Case& c : cases) Play(c.name, c.packets);
}

TEST(RtpSourceLatch, ASettledStreamMovesOnlyForItsOwnSsrcOrTheAgreedAddress) {
  const uint32_t real = 0x1111, spoof = 0x2222;
  RtpSourceLatch latch;
  latch.Reset("10.0.0.1", 4000);
  for (int k = 0; k < RtpSourceLatch::kSettledPackets; ++k) ASSERT_TRUE(latch.Accept("10.0.0.9", 5002, real));
  // A steady foreign stream with its own SSRC never takes over a settled call.
  for (int k = 0; k < 20; ++k) EXPECT_FALSE(latch.Accept("6.6.6.6", 666, spoof)) << k;
  EXPECT_STREQ(latch.LatchedIp(), "10.0.0.9");
  // The agreed address may, whatever its SSRC (the peer restarted its stream there).
  for (int k = 1; k < RtpSourceLatch::kRelatchPackets; ++k) EXPECT_FALSE(latch.Accept("10.0.0.1", 4000, spoof));
  EXPECT_TRUE(latch.Accept("10.0.0.1", 4000, spoof));
  EXPECT_EQ(latch.LatchedPort(), 4000);
  EXPECT_EQ(latch.Ssrc(), spoof);
  // A new agreed peer forgets the latch: the next source is taken at once.
  latch.Reset("10.0.0.5", 6000);
  EXPECT_FALSE(latch.Latched());
  EXPECT_TRUE(latch.Accept("10.0.0.7", 7000, real));
  latch.Unlatch();
  EXPECT_TRUE(latch.Accept("10.0.0.8", 8000, real));
  EXPECT_STREQ(latch.LatchedIp(), "10.0.0.8");
}

// Where a symmetric sender may send: never to a source of one packet (a stray that got in
// first), to the stream's source once it has delivered a second, and to a new source only once
// the stream has moved there.
TEST(RtpSourceLatch, AnEstablishedSourceIsOneThatDeliveredMoreThanAStrayPacket) {
  RtpSourceLatch latch;
  latch.Reset("10.0.0.1", 4000);
  EXPECT_FALSE(latch.Established());
  latch.Accept("10.0.0.66", 6666, 0x6666);  // a stray
  EXPECT_FALSE(latch.Established());
  for (int i = 0; i < 3; ++i) latch.Accept("10.0.0.9", 5002, 0x1111);  // the stream takes over
  EXPECT_FALSE(latch.Established()) << "a source that has only just taken over";
  latch.Accept("10.0.0.9", 5002, 0x1111);
  ASSERT_TRUE(latch.Established());
  EXPECT_STREQ(latch.LatchedIp(), "10.0.0.9");
  EXPECT_EQ(latch.LatchedPort(), 5002);
  latch.Accept("10.0.0.66", 6666, 0x1111);  // one packet elsewhere moves nothing
  EXPECT_EQ(latch.LatchedPort(), 5002);
  latch.Reset("10.0.0.1", 4000);
  EXPECT_FALSE(latch.Established()) << "a new agreed peer starts over";
}

}  // namespace
}  // namespace engine
