/*
 * Checks packet storage, buffer sizing, payload cutting, the codec table and RED splitting one at
 * a time, without a running receiver. Packets are built by hand with Pkt and codecs with Def, so a
 * test can put a length, level or rate right at a limit. Each test makes its own objects, but the
 * calls inside a test build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/neteq.h"

namespace engine {
namespace {

// Borrows `data` without copying it, so the bytes must outlive the packet. The casts narrow
// silently: `len` has to stay within 32767.
RtpPacket Pkt(uint32_t ts, uint16_t seq, const uint8_t* data, int len, int pt = 0, int level = 0) {
  RtpPacket p;
  p.timestamp = ts;
  p.seq_number = seq;
  p.payload = data;
  p.payload_len = static_cast<int16_t>(len);
  p.payload_type = static_cast<int16_t>(pt);
  p.rcu_level = static_cast<int16_t>(level);
  return p;
}

TEST(PacketBuffer, InitLimits) {
  PacketBuffer b;
  // The sizes sit on the limits: with two slots 149 words fail and 150 pass. Each slot costs 10
  // words of bookkeeping, which leaves 150 - 2 * 10 = 130 for payloads.
  EXPECT_EQ(b.Init(2, 149), kPbufferInitError);
  EXPECT_EQ(b.Init(1, 1000), kPbufferInitError);
  EXPECT_EQ(b.Init(601, 100000), kPbufferInitError);
  EXPECT_EQ(b.Init(2, 150), 0);
  EXPECT_EQ(b.payload_area_words(), 130);
}

TEST(PacketBuffer, OverlapWithOldestPayloadFlushesAndStillStores) {
  PacketBuffer b;
  ASSERT_EQ(b.Init(4, 150), 0);  // 110 words = 220 bytes of payload area
  // Two payloads of 100 bytes leave 20 of the 220, too few for a third.
  std::vector<uint8_t> d(100, 1);
  bool flushed = false;
  ASSERT_EQ(b.Insert(Pkt(0, 1, d.data(), 100), &flushed), 0);
  ASSERT_EQ(b.Insert(Pkt(80, 2, d.data(), 100), &flushed), 0);
  EXPECT_FALSE(flushed);
  // The third payload does not fit before the end: it wraps onto the oldest one.
  ASSERT_EQ(b.Insert(Pkt(160, 3, d.data(), 100), &flushed), 0);
  EXPECT_TRUE(flushed);
  EXPECT_EQ(b.num_packets(), 1);
  // Longer than the whole area: refused without copying.
  std::vector<uint8_t> huge(221, 2);
  EXPECT_EQ(b.Insert(Pkt(240, 4, huge.data(), 221), &flushed), -1);
  EXPECT_EQ(b.Insert(Pkt(240, 4, huge.data(), 0), &flushed), -1);
}

TEST(PacketBuffer, LowestTimestampDiscardWindowAndRedundancyTie) {
  PacketBuffer b;
  ASSERT_EQ(b.Init(10, 1000), 0);
  uint8_t d[4] = {1, 2, 3, 4};
  bool f;
  const uint32_t now = 100000;
  // The packet 29999 samples behind `now` is dropped as late and the one 30000 behind stays, so
  // the discard window ends just short of 30000.
  b.Insert(Pkt(now - 29999, 1, d, 4), &f);
  b.Insert(Pkt(now - 30000, 2, d, 4), &f);
  uint32_t ts;
  int slot;
  int16_t pt;
  ASSERT_EQ(b.FindLowestTimestamp(now, &ts, &slot, true, &pt), 0);
  EXPECT_EQ(ts, now - 30000);
  EXPECT_EQ(b.num_packets(), 1);
  EXPECT_EQ(b.discarded(), 1);
  b.Flush();
  // The redundant copy goes in first, so the lower rcu_level has to win the tie, not the earlier
  // insertion.
  b.Insert(Pkt(500, 3, d, 4, 0, 1), &f);
  b.Insert(Pkt(500, 3, d, 4, 0, 0), &f);
  b.FindLowestTimestamp(0, &ts, &slot, false, &pt);
  RtpPacket out;
  uint8_t buf[8];
  int32_t wait;
  ASSERT_EQ(b.Extract(&out, buf, slot, &wait), 0);
  EXPECT_EQ(out.rcu_level, 0);
  // Extracting empties the slot, so a second read finds nothing. Slot 99 of 10 is out of range and
  // has its own code.
  EXPECT_EQ(b.Extract(&out, buf, slot, &wait), kPbufferNonexistingPacket);
  EXPECT_EQ(b.Extract(&out, buf, 99, &wait), kNetEqOtherError);
}

TEST(PacketBuffer, SizingForTheModulesDecoderList) {
  int32_t two[2] = {1, 33};
  int slots, bytes;
  ASSERT_EQ(NetEqRecommendedBufferSize(two, 2, 3, &slots, &bytes), 0);
  EXPECT_EQ(slots, 240);
  EXPECT_EQ(bytes, 127200);
  // Two decoders already need as much as the whole list of 23, so the size is not a sum over
  // decoders.
  ASSERT_EQ(NetEqRecommendedBufferSize(ACMCodecDB::NetEqDecoders(), 23, 3, &slots, &bytes), 0);
  EXPECT_EQ(slots, 240);
  EXPECT_EQ(bytes, 127200);
  EXPECT_EQ(NetEqRecommendedBufferSize(two, 2, 5, &slots, &bytes), kFaultyNetworkType);
  int32_t unknown[1] = {11 + 100};
  EXPECT_EQ(NetEqRecommendedBufferSize(unknown, 1, 3, &slots, &bytes), kCodecDbUnknownCodec);
}

TEST(PacketBuffer, SplitInformation) {
  // For type 5 the length decides the frame: 76 is 2 * 38 bytes and 100 is 2 * 50, while 60 is a
  // multiple of neither and is refused.
  struct Case {
    int type, length, size, step, result;
  } cases[] = {
      {1, 480, -12, 1, 0}, {21, 25, 10, 80, 0}, {5, 76, 38, 160, 0}, {5, 100, 50, 240, 0},
      {5, 60, 0, 0, kAmbiguousIlbcFrameSize}, {33, 100, -1, 0, 0}, {9, 320, -14, 2, 0},
  };
  for (const Case& c : cases) {
    int16_t size = 0, step = 0;
    EXPECT_EQ(CodecSplitInfo(c.type, c.length, &size, &step), c.result) << c.type;
    if (c.result == 0) {
      EXPECT_EQ(size, c.size) << c.type;
      EXPECT_EQ(step, c.step) << c.type;
    }
  }
}

CodecFuncInst Def(int type, int pt, int rate = 8000) {
  CodecFuncInst d;
  d.codec = type;
  d.payload_type = static_cast<int16_t>(pt);
  d.sample_rate = static_cast<uint16_t>(rate);
  return d;
}

TEST(CodecDatabase, RegistrationRules) {
  CodecDatabase db;
  EXPECT_EQ(db.Add(Def(1, 0)), 0);
  EXPECT_EQ(db.Add(Def(2, 0)), kCodecDbPayloadTaken);
  EXPECT_EQ(db.Add(Def(41, 5)), kCodecDbUnsupportedCodec);
  EXPECT_EQ(db.Add(Def(11, 5)), kCodecDbUnsupportedCodec);
  EXPECT_EQ(db.Add(Def(2, 8, 44100)), kCodecDbUnsupportedFs);
  // The refused Add calls must leave nothing behind: type 2 was tried twice but is not there to
  // remove, and payload type 0 still belongs to type 1.
  EXPECT_EQ(db.Remove(2), kCodecDbNotExist4);
  EXPECT_EQ(db.TypeOf(0), 1);
  EXPECT_EQ(db.TypeOf(77), kCodecDbNotExist3);
}

TEST(CodecDatabase, ComfortNoiseAtEveryRateKeepsItsOwnSlot) {
  CodecDatabase db;
  // The receiver registers comfort noise at 8, 16, 32, then 48 kHz.
  ASSERT_EQ(db.Add(Def(19, 13, 8000)), 0);
  ASSERT_EQ(db.Add(Def(19, 98, 16000)), 0);
  ASSERT_EQ(db.Add(Def(19, 99, 32000)), 0);
  ASSERT_EQ(db.Add(Def(19, 100, 48000)), 0);
  EXPECT_EQ(db.num_entries(), 1);
  // Payload type 13 from G.711 peers is still comfort noise at 8 kHz.
  EXPECT_EQ(db.TypeOf(13), 19);
  EXPECT_TRUE(db.IsComfortNoise(13));
  EXPECT_EQ(db.SampleRateOf(13), 8000);
  EXPECT_EQ(db.SampleRateOf(98), 16000);
  EXPECT_EQ(db.SampleRateOf(100), 48000);
  // Removal goes by codec type, so it has to release all four payload types at once.
  EXPECT_EQ(db.Remove(19), 0);
  EXPECT_FALSE(db.IsComfortNoise(13));
  EXPECT_FALSE(db.IsComfortNoise(100));
}

TEST(RedSplit, PrimaryAndRedundantBlocks) {
  // A redundant block header takes four bytes: a flag bit with the payload type, a 14-bit
  // timestamp offset and a 10-bit length. The offset 160 is split into 2 and 32 (2 * 64 + 32). The
  // last byte, with the flag clear, is the primary header.
  std::vector<uint8_t> red = {0x80, 160 >> 6, static_cast<uint8_t>(((160 & 0x3F) << 2) | (160 >> 8)),
                              160 & 0xFF, 0x00};
  for (int i = 0; i < 160; ++i) red.push_back(0xAA);
  for (int i = 0; i < 160; ++i) red.push_back(0xBB);
  RtpPacket in = Pkt(1000, 7, red.data(), static_cast<int>(red.size()), 127);
  RtpPacket out[2];
  int count = 0;
  ASSERT_EQ(RedSplit(in, out, 2, &count), 0);
  ASSERT_EQ(count, 2);
  // The primary block comes last in the payload but first in the output. The redundant one is
  // dated back by its offset, 1000 - 160 = 840.
  EXPECT_EQ(out[0].payload_len, 160);
  EXPECT_EQ(out[0].payload[0], 0xBB);
  EXPECT_EQ(out[0].timestamp, 1000u);
  EXPECT_EQ(out[1].payload_len, 160);
  EXPECT_EQ(out[1].payload[0], 0xAA);
  EXPECT_EQ(out[1].timestamp, 840u);
  EXPECT_EQ(out[1].rcu_level, 1);

  // Only a primary header.
  uint8_t single[5] = {0x00, 1, 2, 3, 4};
  ASSERT_EQ(RedSplit(Pkt(5, 1, single, 5, 127), out, 2, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out[0].payload_len, 4);
  EXPECT_EQ(out[0].payload[0], 1);

  // A block length beyond the payload is refused, not read.
  red.resize(5 + 100);
  EXPECT_EQ(RedSplit(Pkt(5, 1, red.data(), static_cast<int>(red.size()), 127), out, 2, &count),
            kRedSplitError2);
  // The flag bit promises another header, but the payload ends after these four bytes.
  uint8_t headers_only[4] = {0x80, 0, 0, 0};
  EXPECT_EQ(RedSplit(Pkt(5, 1, headers_only, 4, 127), out, 2, &count), kRedSplitError2);
}

}  // namespace
}  // namespace engine
