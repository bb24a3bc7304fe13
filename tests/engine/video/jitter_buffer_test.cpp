// The video jitter buffer over a manual clock: frames leave in order once complete and
// continuous, slots grow to 100 and are recycled up to a key frame, NACK lists cover the
// gap since the last decoded packet across sequence wrap or ask for a key frame, rates,
// flushes and the hybrid NACK threshold.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/video/jitter_buffer.h"

namespace engine {
namespace {

// Time moves only when a test writes now_ms, so intervals and rates come out exact. The NTP
// seconds derive from the same value, so 100000 ms reads as 100 s with a fraction of zero.
class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = static_cast<uint32_t>(now_ms / 1000);
    frac = 0;
  }
  int64_t now_ms = 100000;
};

// The clock must be declared before the buffer: the buffer takes its address during construction,
// and reverse destruction order lets the clock outlive it.
class JitterBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { jb_.Start(); }

  // Inserts one packet; the result of GetFrame when it refuses, else of InsertPacket.
  int Insert(uint16_t seq, uint32_t timestamp, bool first, bool marker, FrameType type = kVideoFrameDelta,
             uint32_t size = 100) {
    // Each payload stays in the fixture, so a packet's data pointer remains valid after Insert
    // returns. When the outer vector grows, the inner vectors are moved and their heap storage
    // stays where it was.
    payloads_.emplace_back(size, static_cast<uint8_t>(seq));
    ReceivedVideoRtpHeader header;
    header.sequenceNumber = seq;
    header.timestamp = timestamp;
    header.markerBit = marker;
    header.frameType = type;
    header.payloadType = 120;
    header.video.isFirstPacket = first;
    header.video.codec = kRtpVideoVp8;
    VideoPacket packet(payloads_.back().data(), size, header);
    FrameBuffer* frame = nullptr;
    const int32_t got = jb_.GetFrame(packet, &frame);
    // A refusal leaves no frame to insert into, so its code goes straight to the test. The tests
    // below see -7 when stopped, -9 with no slot to use and -10 for an old packet; accepted
    // packets give positive values.
    if (got != 0) return got;
    return jb_.InsertPacket(frame, packet);
  }
  // A whole frame in one packet.
  int InsertFrame(uint16_t seq, uint32_t timestamp, FrameType type = kVideoFrameDelta) {
    return Insert(seq, timestamp, true, true, type);
  }
  // A null list has two meanings, told apart by size: a key frame request becomes the single entry
  // 0xFFFF, anything else an empty vector. Because 0xFFFF is also a valid sequence number, a test
  // must not expect it as the only missing packet.
  std::vector<uint16_t> NackList(bool* extended = nullptr) {
    uint16_t size = 0;
    bool ext = false;
    const uint16_t* list = jb_.CreateNackList(&size, &ext);
    if (extended) *extended = ext;
    if (!list) return size == JitterBuffer::kNackKeyFrameRequest ? std::vector<uint16_t>{0xFFFF} : std::vector<uint16_t>{};
    return std::vector<uint16_t>(list, list + size);
  }
  // A returned frame keeps its slot in the decoding state until the test passes it to
  // ReleaseFrame.
  FrameBuffer* Decode() {
    FrameBuffer* f = jb_.GetCompleteFrameForDecoding(0);
    if (f) decoded_.push_back(f->TimeStamp());
    return f;
  }

  ManualRtpClock clock_;
  JitterBuffer jb_{&clock_, 1, true};
  std::vector<std::vector<uint8_t>> payloads_;
  std::vector<uint32_t> decoded_;
};

TEST_F(JitterBufferTest, StoppedBufferRefusesPackets) {
  jb_.Stop();
  EXPECT_EQ(InsertFrame(1, 3000, kVideoFrameKey), -7);
  EXPECT_EQ(jb_.GetCompleteFrameForDecoding(0), nullptr);
  EXPECT_EQ(jb_.MaybeGetIncompleteFrameForDecoding(), nullptr);
}

TEST_F(JitterBufferTest, CompleteFramesLeaveInTimestampOrder) {
  // The later frame arrives first and stays open without a marker, so the order checked below
  // comes from timestamps and not from arrival.
  EXPECT_EQ(Insert(2, 6000, true, false), kFirstPacket);
  EXPECT_EQ(InsertFrame(1, 3000, kVideoFrameKey), kCompleteSession);
  FrameType type = kFrameEmpty;
  int64_t render = 0;
  EXPECT_EQ(jb_.NextTimestamp(0, &type, &render), 3000);
  EXPECT_EQ(type, kVideoFrameKey);
  FrameBuffer* key = Decode();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->FrameTypeOfImage(), kKeyFrame);
  EXPECT_TRUE(key->Complete());
  jb_.ReleaseFrame(key);
  // Frame 6000 still lacks its end.
  EXPECT_EQ(Decode(), nullptr);
  EXPECT_EQ(Insert(3, 6000, false, true), kCompleteSession);
  FrameBuffer* delta = Decode();
  ASSERT_NE(delta, nullptr);
  // Two packets of 100 bytes each, sequence numbers 2 and 3, make up the frame.
  EXPECT_EQ(delta->Length(), 200u);
  EXPECT_FALSE(delta->MissingFrame());
  jb_.ReleaseFrame(delta);
  // A late packet of a decoded frame is old and discarded.
  EXPECT_EQ(Insert(1, 3000, true, true, kVideoFrameKey), -10);
  EXPECT_EQ(jb_.DiscardedPackets(), 1u);
  uint32_t delta_frames = 0, key_frames = 0;
  jb_.FrameStatistics(&delta_frames, &key_frames);
  EXPECT_EQ(delta_frames, 1u);
  EXPECT_EQ(key_frames, 1u);
}

TEST_F(JitterBufferTest, IncompleteFrameHandedOutWithoutNackIsMarkedAfterALoss) {
  ASSERT_EQ(InsertFrame(1, 3000, kVideoFrameKey), kCompleteSession);
  // Decoding packet 1 sets the point from which continuity is judged, which is what makes the
  // missing packet 2 visible as a loss.
  jb_.ReleaseFrame(Decode());
  // Packet 2 of frame 6000 is lost; frame 9000 is complete.
  Insert(3, 6000, false, true);
  InsertFrame(4, 9000);
  EXPECT_EQ(Decode(), nullptr);  // 6000 blocks the complete search
  FrameBuffer* damaged = jb_.MaybeGetIncompleteFrameForDecoding();
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(damaged->TimeStamp(), 6000u);
  EXPECT_TRUE(damaged->MissingFrame());
  EXPECT_EQ(damaged->Length(), 0u);  // its only packet ended a partition whose start was lost
  jb_.ReleaseFrame(damaged);
  // Handing out the damaged frame moved the decode position to packet 3, so packet 4 is now
  // continuous and frame 9000 can leave as complete.
  FrameBuffer* next = Decode();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->TimeStamp(), 9000u);
  jb_.ReleaseFrame(next);
}

TEST_F(JitterBufferTest, SlotsGrowToOneHundredThenRecycleUpToAKeyFrame) {
  EXPECT_EQ(jb_.NumberOfSlots(), JitterBuffer::kStartNumberOfFrames);
  for (int i = 0; i < 100; ++i) {
    // Index 49 has timestamp 3000 x 50 = 150000, so exactly 49 older delta frames lie before the
    // key frame. No packet carries a marker, so all frames stay incomplete.
    const FrameType type = i == 49 ? kVideoFrameKey : kVideoFrameDelta;
    ASSERT_EQ(Insert(static_cast<uint16_t>(10 * i), 3000 * (i + 1), true, false, type), kFirstPacket) << i;
  }
  EXPECT_EQ(jb_.NumberOfSlots(), 100);
  // Frames 1..49 go; the key frame at 50 becomes the oldest.
  EXPECT_EQ(Insert(2000, 3000 * 101, true, false), kFirstPacket);
  EXPECT_EQ(jb_.DropCount(), 49u);
  FrameType type = kFrameEmpty;
  EXPECT_EQ(jb_.NextTimestamp(0, &type, nullptr), 3000 * 50);
  EXPECT_EQ(type, kVideoFrameKey);
}

TEST_F(JitterBufferTest, FullBufferWithoutKeyFrameDropsEverything) {
  for (int i = 0; i < 100; ++i) ASSERT_GT(Insert(static_cast<uint16_t>(i), 3000 * (i + 1), true, false), 0);
  EXPECT_EQ(Insert(500, 3000 * 101, true, false), kFirstPacket);
  // With no key frame to stop at, recycling removes all 100 frames, and the new packet's frame is
  // then the only one left.
  EXPECT_EQ(jb_.DropCount(), 100u);
  EXPECT_EQ(jb_.NextTimestamp(0, nullptr, nullptr), 3000 * 101);
}

TEST_F(JitterBufferTest, NoSlotWhenEverySlotIsBeingDecoded) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(InsertFrame(static_cast<uint16_t>(i), 3000 * (i + 1), i == 0 ? kVideoFrameKey : kVideoFrameDelta),
              kCompleteSession);
    // The frames are deliberately not released: slots in the decoding state cannot be recycled, so
    // the 101st frame finds none.
    ASSERT_NE(Decode(), nullptr) << i;
  }
  EXPECT_EQ(InsertFrame(100, 3000 * 101), -9);
}

TEST_F(JitterBufferTest, FlushLeavesFramesBeingDecoded) {
  InsertFrame(1, 3000, kVideoFrameKey);
  FrameBuffer* key = Decode();
  ASSERT_NE(key, nullptr);
  InsertFrame(2, 6000);
  jb_.Flush();
  EXPECT_EQ(key->GetState(), kStateDecoding);
  EXPECT_EQ(key->Length(), 100u);
  // The waiting frame 6000 was flushed and the frame being decoded does not count as a next one,
  // which leaves -1.
  EXPECT_EQ(jb_.NextTimestamp(0, nullptr, nullptr), -1);
  jb_.ReleaseFrame(key);
  EXPECT_EQ(key->GetState(), kStateFree);
  // After a flush an earlier timestamp is no longer old.
  EXPECT_EQ(InsertFrame(1, 3000, kVideoFrameKey), kCompleteSession);
}

TEST_F(JitterBufferTest, NackListCoversTheGapAcrossSequenceWrap) {
  jb_.SetNackMode(kNackInfinite, -1, -1);
  ASSERT_EQ(Insert(65529, 3000, true, false, kVideoFrameKey), kFirstPacket);
  ASSERT_EQ(Insert(65530, 3000, false, true, kVideoFrameKey), kCompleteSession);
  jb_.ReleaseFrame(Decode());
  // This is the first packet to arrive for frame 6000 but not the start of that frame, so the
  // frame stays incomplete.
  ASSERT_EQ(Insert(10, 6000, false, true), kFirstPacket);
  bool extended = false;
  const std::vector<uint16_t> list = NackList(&extended);
  std::vector<uint16_t> expected;
  // The loop compares with != because s wraps from 65535 to 0. It yields 65531 to 65535 and 0 to
  // 9, that is 5 + 10 = 15 numbers.
  for (uint16_t s = 65531; s != 10; ++s) expected.push_back(s);  // 10 itself has arrived
  EXPECT_EQ(list, expected);
  EXPECT_EQ(list.size(), 15u);
  EXPECT_TRUE(extended);
  // The same list again is not an extension.
  NackList(&extended);
  EXPECT_FALSE(extended);
}

TEST_F(JitterBufferTest, NackListWithNothingDecodedAsksForAKeyFrame) {
  jb_.SetNackMode(kNackInfinite, -1, -1);
  // An empty buffer asks for nothing; the request below needs a waiting frame that cannot be
  // decoded.
  EXPECT_TRUE(NackList().empty());
  Insert(7, 3000, false, true);
  EXPECT_EQ(NackList(), std::vector<uint16_t>{0xFFFF});
}

TEST_F(JitterBufferTest, TooLongNackListRecyclesToAKeyFrameOrAsksForOne) {
  jb_.SetNackMode(kNackInfinite, -1, -1);
  InsertFrame(100, 3000, kVideoFrameKey);
  jb_.ReleaseFrame(Decode());
  Insert(600, 6000, false, true);  // 499 packets missing, no key frame to restart from
  bool extended = false;
  EXPECT_EQ(NackList(&extended), std::vector<uint16_t>{0xFFFF});
  EXPECT_TRUE(extended);

  // The flush also forgets the decode position, so sequence number 100 and timestamp 3000 can be
  // used again.
  jb_.Flush();
  InsertFrame(100, 3000, kVideoFrameKey);
  jb_.ReleaseFrame(Decode());
  Insert(600, 6000, false, true);
  InsertFrame(602, 9000, kVideoFrameKey);
  // Frame 6000 is dropped in favour of the complete key frame at 602. Packet 601 is missing too
  // but is not requested, since decoding can restart at the key frame.
  EXPECT_TRUE(NackList(&extended).empty());
  FrameBuffer* key = Decode();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->TimeStamp(), 9000u);
}

TEST_F(JitterBufferTest, HybridModeAboveTheHighThresholdNeitherNacksNorWaits) {
  jb_.SetNackMode(kNackHybrid, 20, 200);
  // 300 ms lies above the high threshold of 200, so the gap is not requested and the frame behind
  // it may leave damaged.
  jb_.UpdateRtt(300);
  InsertFrame(1, 3000, kVideoFrameKey);
  jb_.ReleaseFrame(Decode());
  InsertFrame(5, 6000);  // packets 2..4 lost
  EXPECT_TRUE(NackList().empty());
  FrameBuffer* frame = jb_.MaybeGetIncompleteFrameForDecoding();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->TimeStamp(), 6000u);
  EXPECT_TRUE(frame->MissingFrame());
  jb_.ReleaseFrame(frame);

  // At 50 ms NACK is active again. The last decoded packet is 5, so the arrival of 8 leaves 6 and
  // 7 to request.
  jb_.UpdateRtt(50);
  InsertFrame(8, 9000);
  EXPECT_EQ(NackList(), (std::vector<uint16_t>{6, 7}));
  // Waiting for retransmissions: the frame after the gap stays.
  EXPECT_EQ(Decode(), nullptr);
}

TEST_F(JitterBufferTest, IncomingRatesHoldForASecondAndFallToZeroWithoutFrames) {
  for (int i = 0; i < 10; ++i) {
    InsertFrame(static_cast<uint16_t>(i), 3000 * (i + 1), i == 0 ? kVideoFrameKey : kVideoFrameDelta);
    clock_.now_ms += 100;
  }
  uint32_t frame_rate = 0, bit_rate = 0;
  jb_.IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(frame_rate, 5u);  // the mean of the previous 0 and 10 fps
  // Ten frames of 100 bytes within one second are 10 x 100 x 8 = 8000 bits.
  EXPECT_EQ(bit_rate, 8000u);
  clock_.now_ms += 500;
  uint32_t again_frame = 0, again_bit = 0;
  jb_.IncomingRateStatistics(&again_frame, &again_bit);
  // Only half a second has passed, so nothing is measured anew: the last measured 10 fps is
  // returned, not the mean of 5 reported before.
  EXPECT_EQ(again_frame, 10u);
  EXPECT_EQ(again_bit, 8000u);
  clock_.now_ms += 1000;
  jb_.IncomingRateStatistics(&frame_rate, &bit_rate);
  // With 1.5 s gone since the last measurement and no frames, the rate drops straight to zero; a
  // mean with the previous 10 would have given 5.
  EXPECT_EQ(frame_rate, 0u);
  EXPECT_EQ(bit_rate, 0u);
}

TEST_F(JitterBufferTest, JitterEstimateStartsAtTheTenMillisecondFloor) {
  EXPECT_GE(jb_.EstimatedJitterMs(), 10u);
}

}  // namespace
}  // namespace engine
