/*
 * Checks the FEC codec from both ends: mask lookup, XOR generation over numbered media packets,
 * and recovery on the receiving side. Packets with predictable bytes go through GenerateFEC, then
 * copies of them, with one left out or with damaged FEC packets added, go through
 * RecoverFromReceived. Generation wants an empty output list; recovery empties its input list, and
 * the recovered list is handed back in on the next call. Expected bytes are rebuilt by hand, so a
 * change in the packet layout shows up here.
 */
#include "engine/rtp/forward_error_correction.h"

#include <gtest/gtest.h>

#include <list>
#include <vector>

namespace engine {
namespace {

// The bytes follow from the arguments alone, so a test can rebuild or compare a packet. Twelve
// header bytes are written whatever the length, so length should be at least 12. Sequence number
// and seed both enter the payload: seq 100 with seed 1 gives byte 12 the value 112.
FecPacketRef MediaPacket(uint16_t seq, uint16_t length, uint8_t seed) {
  auto p = std::make_shared<FecPacket>();
  p->length = length;
  p->data[0] = 0x80;
  p->data[1] = static_cast<uint8_t>(96 | (seq % 3 == 0 ? 0x80 : 0));
  p->data[2] = static_cast<uint8_t>(seq >> 8);
  p->data[3] = static_cast<uint8_t>(seq);
  const uint32_t ts = 90000u + seed * 3000u;
  p->data[4] = static_cast<uint8_t>(ts >> 24);
  p->data[5] = static_cast<uint8_t>(ts >> 16);
  p->data[6] = static_cast<uint8_t>(ts >> 8);
  p->data[7] = static_cast<uint8_t>(ts);
  p->data[8] = 0x12, p->data[9] = 0x34, p->data[10] = 0x56, p->data[11] = 0x78;
  for (int i = 12; i < length; ++i) p->data[i] = static_cast<uint8_t>(i * seed + seq);
  return p;
}

std::vector<uint8_t> Bytes(const FecPacket& p) { return {p.data, p.data + p.length}; }

// The count is media times factor over 256, rounded to nearest, with a floor of one packet for a
// nonzero factor. Ten packets at 51 give (510 + 128) / 256 = 2; at factor 1 the sum gives 0 and is
// raised to 1.
TEST(ForwardErrorCorrection, FecPacketCountByProtectionFactor) {
  struct Case {
    int media;
    int factor;
    int count;
  } cases[] = {{10, 51, 2}, {10, 1, 1}, {10, 0, 0}, {1, 255, 1}, {4, 128, 2}, {48, 255, 48}, {12, 64, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(ForwardErrorCorrection::FecPacketCount(c.media, static_cast<uint8_t>(c.factor)), c.count)
        << c.media << " media, factor " << c.factor;
}

// A table is m rows of bits, the high bit of a row's first byte standing for the first media
// packet. Rows take 2 bytes up to 16 media packets and 6 above that. In the bursty 4, 2 case 0xa0
// covers packets 0 and 2, and 0xd0 covers 0, 1 and 3.
TEST(ForwardErrorCorrection, MaskTablesGivenRowsAndFullCoverage) {
  struct Case {
    FecMaskType type;
    int k, m;
    std::vector<uint8_t> masks;
  } cases[] = {
      {kFecMaskRandom, 1, 1, {0x80, 0x00}},
      {kFecMaskRandom, 2, 2, {0xc0, 0x00, 0x80, 0x00}},
      {kFecMaskBursty, 2, 2, {0x80, 0x00, 0xc0, 0x00}},
      {kFecMaskRandom, 3, 3, {0xc0, 0, 0xa0, 0, 0x60, 0}},
      {kFecMaskBursty, 3, 3, {0x80, 0, 0xc0, 0, 0x60, 0}},
      {kFecMaskRandom, 4, 4, {0xc0, 0, 0xa0, 0, 0x30, 0, 0x50, 0}},
      {kFecMaskBursty, 4, 2, {0xa0, 0, 0xd0, 0}},
      {kFecMaskBursty, 4, 3, {0xc0, 0, 0x60, 0, 0x90, 0}},
      {kFecMaskRandom, 17, 1, {0xff, 0xff, 0x80, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(PacketMaskTable(c.type, c.k, c.m), c.masks) << c.k << "," << c.m;
  // Every media packet of every group is covered by at least one FEC packet.
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty})
    for (int k = 1; k <= 48; ++k)
      for (int m = 1; m <= k; ++m) {
        const auto masks = PacketMaskTable(type, k, m);
        const int width = k <= 16 ? 2 : 6;
        ASSERT_EQ(masks.size(), static_cast<size_t>(m * width));
        for (int j = 0; j < k; ++j) {
          bool covered = false;
          for (int r = 0; r < m; ++r) covered |= (masks[static_cast<size_t>(r * width + j / 8)] & (0x80 >> (j % 8))) != 0;
          EXPECT_TRUE(covered) << "type " << type << " k " << k << " m " << m << " packet " << j;
        }
      }
  EXPECT_TRUE(PacketMaskTable(kFecMaskRandom, 49, 1).empty());
  EXPECT_TRUE(PacketMaskTable(kFecMaskRandom, 3, 4).empty());
}

// The steps share both lists, so their order matters: out has to stay empty until the call that
// produces a packet, after which the same call is refused.
TEST(ForwardErrorCorrection, GenerationRefusesBadInput) {
  ForwardErrorCorrection fec(1);
  std::list<FecPacketRef> media, out;
  EXPECT_EQ(fec.GenerateFEC(media, 51, 0, false, kFecMaskRandom, &out), -1);
  for (int i = 0; i < 49; ++i) media.push_back(MediaPacket(static_cast<uint16_t>(i), 100, 1));
  EXPECT_EQ(fec.GenerateFEC(media, 51, 0, false, kFecMaskRandom, &out), -1);
  media.resize(5);
  EXPECT_EQ(fec.GenerateFEC(media, 51, 6, false, kFecMaskRandom, &out), -1);
  EXPECT_EQ(fec.GenerateFEC(media, 51, -1, false, kFecMaskRandom, &out), -1);
  // The list holds shared pointers, so this edits the packet in place. Eleven bytes cannot hold
  // the 12-byte RTP header; at the other end 1454 is accepted and 1455 is not.
  media.back()->length = 11;
  EXPECT_EQ(fec.GenerateFEC(media, 51, 0, false, kFecMaskRandom, &out), -1);
  media.back()->length = 1455;
  EXPECT_EQ(fec.GenerateFEC(media, 51, 0, false, kFecMaskRandom, &out), -1);
  media.back()->length = 1454;
  EXPECT_EQ(fec.GenerateFEC(media, 0, 0, false, kFecMaskRandom, &out), 0);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(fec.GenerateFEC(media, 51, 0, false, kFecMaskRandom, &out), 0);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(fec.GenerateFEC(media, 51, 0, false, kFecMaskRandom, &out), -1);  // output list not empty
}

// Table bits count list positions, but bits in the packet count sequence offsets from the base, so
// a gap spreads the mask. Row 1 is 0xa0, the first and third packets; the third is 105, offset 5
// from 100, which gives 0x80 | 0x04 = 0x84.
TEST(ForwardErrorCorrection, FecPacketBytesWithGapInSequence) {
  ForwardErrorCorrection fec(1);
  std::list<FecPacketRef> media = {MediaPacket(100, 20, 1), MediaPacket(101, 16, 2), MediaPacket(105, 14, 3)};
  std::list<FecPacketRef> out;
  ASSERT_EQ(fec.GenerateFEC(media, 255, 0, false, kFecMaskRandom, &out), 0);
  ASSERT_EQ(out.size(), 3u);
  // Masks (3,3) = c000 a000 6000 spread over 100, 101, -, -, -, 105.
  const uint8_t expected_masks[3][2] = {{0xc0, 0x00}, {0x84, 0x00}, {0x44, 0x00}};
  int r = 0;
  for (const auto& p : out) {
    EXPECT_EQ(p->data[0] & 0xC0, 0x00) << "E and L clear";
    EXPECT_EQ(p->data[2], 0);
    EXPECT_EQ(p->data[3], 100);  // SN base
    EXPECT_EQ(p->data[12], expected_masks[r][0]) << "row " << r;
    EXPECT_EQ(p->data[13], expected_masks[r][1]) << "row " << r;
    ++r;
  }
  // Row 0 covers packets 100 and 101: check every byte of the FEC packet.
  const auto& a = *media.front();
  const auto& b = **std::next(media.begin());
  std::vector<uint8_t> expected(10 + 4 + 8, 0);
  expected[0] = static_cast<uint8_t>((a.data[0] ^ b.data[0]) & 0x3F);
  expected[1] = a.data[1] ^ b.data[1];
  expected[2] = 0, expected[3] = 100;
  for (int i = 4; i < 8; ++i) expected[static_cast<size_t>(i)] = a.data[i] ^ b.data[i];
  // The XOR of the two payload lengths, without RTP headers, lets a receiver work out a lost
  // packet's size: 12 ^ 4 gives back 8.
  expected[8] = 0, expected[9] = static_cast<uint8_t>(8 ^ 4);
  expected[10] = 0, expected[11] = 8;  // protection length
  expected[12] = 0xc0, expected[13] = 0x00;
  // The shorter packet counts as padded with zeros, so past its 4 payload bytes packet a's bytes
  // stand unchanged.
  for (int i = 0; i < 8; ++i) expected[static_cast<size_t>(14 + i)] = a.data[12 + i] ^ (i < 4 ? b.data[12 + i] : 0);
  EXPECT_EQ(Bytes(*out.front()), expected);

  std::list<FecPacketRef> one;
  ForwardErrorCorrection fec2(2);
  ASSERT_EQ(fec2.GenerateFEC(media, 1, 0, false, kFecMaskRandom, &one), 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.front()->data[12], 0xc4);
  EXPECT_EQ(one.front()->data[13], 0x00);
}

TEST(ForwardErrorCorrection, SequenceOrderWrapsAround) {
  EXPECT_TRUE(LaterSequenceNumber(0, 65535));
  EXPECT_TRUE(LaterSequenceNumber(65535, 65534));
  EXPECT_FALSE(LaterSequenceNumber(65534, 0));
  EXPECT_TRUE(LaterSequenceNumber(300, 200));
  EXPECT_FALSE(LaterSequenceNumber(7, 7));
}

// Sends k media packets with FEC, drops one media packet, and checks the receiver restores
// it byte for byte: for every loss position, group size and mask type.
TEST(ForwardErrorCorrection, RecoversAnySingleLossByteForByte) {
  // Starting at 65530, groups of seven or more cross zero, which tests mask offsets and list order
  // across the wrap. Lengths grow by 17 bytes per packet, so a restored packet must get back its
  // own length too.
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty})
    for (int k : {1, 2, 3, 4, 7, 12, 17, 30})
      for (uint16_t first : {uint16_t{1000}, uint16_t{65530}}) {
        ForwardErrorCorrection sender(1);
        std::list<FecPacketRef> media, fec_out;
        for (int i = 0; i < k; ++i)
          media.push_back(MediaPacket(static_cast<uint16_t>(first + i), static_cast<uint16_t>(30 + 17 * i), static_cast<uint8_t>(i + 1)));
        ASSERT_EQ(sender.GenerateFEC(media, 80, 0, false, type, &fec_out), 0);
        ASSERT_FALSE(fec_out.empty());
        for (int lost = 0; lost < k; ++lost) {
          // A new receiver and new packet copies for each position keep earlier rounds from
          // helping and leave the sender's lists intact.
          ForwardErrorCorrection receiver(2);
          std::list<ReceivedFecPacket> received;
          std::list<RecoveredPacket> recovered;
          int i = 0;
          FecPacketRef lost_packet;
          for (const auto& m : media) {
            if (i++ == lost) {
              lost_packet = m;
              continue;
            }
            auto copy = std::make_shared<FecPacket>(*m);
            received.push_back({static_cast<uint16_t>((copy->data[2] << 8) | copy->data[3]), 0x12345678, false, copy});
          }
          uint16_t fec_seq = static_cast<uint16_t>(first + k);
          for (const auto& f : fec_out)
            received.push_back({fec_seq++, 0x12345678, true, std::make_shared<FecPacket>(*f)});
          ASSERT_EQ(receiver.RecoverFromReceived(&received, &recovered), 0);
          EXPECT_TRUE(received.empty());
          bool found = false;
          for (const auto& r : recovered) {
            if (!r.wasRecovered) continue;
            found = true;
            EXPECT_FALSE(r.returned);
            EXPECT_EQ(Bytes(*r.pkt), Bytes(*lost_packet)) << "k " << k << " lost " << lost;
          }
          EXPECT_TRUE(found) << "type " << type << " k " << k << " lost " << lost << " first " << first;
          EXPECT_EQ(recovered.size(), static_cast<size_t>(k));
          // Kept in wrap-aware sequence order.
          for (auto a = recovered.begin(), b = std::next(a); b != recovered.end(); ++a, ++b)
            EXPECT_TRUE(LaterSequenceNumber(b->seqNum, a->seqNum));
        }
      }
}

// Two rounds on one receiver: first an FEC packet that comes after all its media, then three
// broken ones. The recovered list carries over, so a size still at 3 shows that nothing was
// rebuilt.
TEST(ForwardErrorCorrection, LateAndMalformedFecPacketsRecoverNothing) {
  ForwardErrorCorrection sender(1);
  std::list<FecPacketRef> media = {MediaPacket(10, 40, 1), MediaPacket(11, 50, 2), MediaPacket(12, 60, 3)};
  std::list<FecPacketRef> fec_out;
  ASSERT_EQ(sender.GenerateFEC(media, 1, 0, false, kFecMaskRandom, &fec_out), 0);
  ForwardErrorCorrection receiver(2);
  std::list<ReceivedFecPacket> received;
  std::list<RecoveredPacket> recovered;
  for (const auto& m : media) received.push_back({static_cast<uint16_t>(m->data[3]), 1, false, m});
  received.push_back({13, 1, true, std::make_shared<FecPacket>(*fec_out.front())});
  ASSERT_EQ(receiver.RecoverFromReceived(&received, &recovered), 0);
  EXPECT_EQ(recovered.size(), 3u);
  EXPECT_EQ(receiver.stored_fec_packets(), 0u);  // all covered packets known: freed
  EXPECT_TRUE(receiver.fec_received());

  // All-zero mask, a header cut short, and a protection length beyond the packet.
  auto zero = std::make_shared<FecPacket>(*fec_out.front());
  zero->data[12] = zero->data[13] = 0;
  auto short_one = std::make_shared<FecPacket>();
  short_one->length = 9;
  auto long_claim = std::make_shared<FecPacket>(*fec_out.front());
  long_claim->data[3] = 20;  // protects 20..22, none of which arrived but 21
  // With base 20 this mask covers packet 21 alone. A single missing packet is what recovery
  // normally restores, so here the length check has to stop it.
  long_claim->data[12] = 0x40;
  // The low byte still holds the 48 written for the longest payload, 60 - 12, so the field reads
  // 0x0530.
  long_claim->data[10] = 0x05;  // protection length 1280 > packet
  received.push_back({14, 1, true, zero});
  received.push_back({15, 1, true, short_one});
  received.push_back({16, 1, true, long_claim});
  ASSERT_EQ(receiver.RecoverFromReceived(&received, &recovered), 0);
  EXPECT_EQ(recovered.size(), 3u);
  EXPECT_EQ(receiver.stored_fec_packets(), 0u);
  receiver.ForgetRecoveryState(&recovered);
  EXPECT_TRUE(recovered.empty());
  EXPECT_FALSE(receiver.fec_received());
}

}  // namespace
}  // namespace engine
