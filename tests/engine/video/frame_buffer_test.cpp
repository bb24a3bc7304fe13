// Frame slots of the video jitter buffer: packet order in the buffer, completeness,
// duplicates, removal of undecodable partitions, NACK candidate striking, and the decoding
// state's continuity rules, all over 16-bit sequence and 32-bit timestamp wrap.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/video/frame_buffer.h"
#include "engine/video/sequence_compare.h"

namespace engine {
namespace {

// The payload is the fill byte repeated size times, so the bytes found in a frame buffer tell
// which packet they came from and where it was placed.
struct PacketSpec {
  uint16_t seq;
  bool first;
  bool marker;
  uint8_t fill;
  uint32_t size = 10;
};

class PacketMaker {
 public:
  VideoPacket Make(const PacketSpec& spec, uint32_t timestamp = 3000, FrameType type = kVideoFrameDelta,
                   int codec = kRtpVideoVp8) {
    payloads_.emplace_back(spec.size, spec.fill);
    ReceivedVideoRtpHeader header;
    header.markerBit = spec.marker;
    header.payloadType = 120;
    header.sequenceNumber = spec.seq;
    header.timestamp = timestamp;
    header.frameType = type;
    header.video.isFirstPacket = spec.first;
    header.video.codec = codec;
    return VideoPacket(payloads_.back().data(), spec.size, header);
  }

 private:
  // Keeps the payload bytes alive behind the raw pointers given to VideoPacket. When the outer
  // vector grows, the inner vectors are moved and their heap blocks stay put, so earlier pointers
  // remain valid.
  std::vector<std::vector<uint8_t>> payloads_;
};

TEST(SequenceCompare, NewerAcrossWrap) {
  struct Case {
    int32_t a, b, latest;
  };
  // A wrap is recognised only near the edges: 254 against 65281 counts as newer, while 255 against
  // 65281 is compared by plain value and loses. An input of -1 means no number yet and gives way
  // to a real one; two of them give -1.
  const Case cases[] = {{65535, 0, 0}, {254, 65281, 254}, {255, 65281, 65281}, {100, 200, 200},
                        {-1, 7, 7},    {7, -1, 7},        {-1, -1, -1},        {65281, 254, 254}};
  for (const auto& c : cases) EXPECT_EQ(LatestSequenceNumber(c.a, c.b), c.latest) << c.a << " " << c.b;
  bool wrapped = false;
  // Timestamp 5 lies 21 ticks after 0xFFFFFFF0 through the wrap. The flag is written on both
  // outcomes, so the next comparison resets it to false.
  EXPECT_EQ(LatestTimestamp(0xFFFFFFF0u, 5, &wrapped), 5u);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(LatestTimestamp(3000, 6000, &wrapped), 6000u);
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(LatestTimestamp(6000, 6000), 6000u);
}

TEST(VideoPacketTest, CompletenessFromFirstAndMarker) {
  struct Case {
    bool first, marker;
    int codec;
    NaluCompleteness expected;
    VideoCodecType type;
  };
  // For VP8 the first and marker bits decide which end of the frame a packet holds. I420 and
  // generic packets count as complete even with neither bit set, and generic maps to the unknown
  // codec type.
  const Case cases[] = {
      {true, true, kRtpVideoVp8, kNaluComplete, kVideoCodecVP8},
      {true, false, kRtpVideoVp8, kNaluStart, kVideoCodecVP8},
      {false, true, kRtpVideoVp8, kNaluEnd, kVideoCodecVP8},
      {false, false, kRtpVideoVp8, kNaluIncomplete, kVideoCodecVP8},
      {false, false, kRtpVideoI420, kNaluComplete, kVideoCodecI420},
      {false, false, kRtpVideoGeneric, kNaluComplete, kVideoCodecUnknown},
  };
  PacketMaker maker;
  for (const auto& c : cases) {
    VideoPacket p = maker.Make({1, c.first, c.marker, 0}, 3000, kVideoFrameDelta, c.codec);
    EXPECT_EQ(p.completeNALU, c.expected);
    EXPECT_EQ(p.codec, c.type);
  }
  ReceivedVideoRtpHeader header;
  // The claimed 50 bytes have no data behind them, so the constructor has to store a size of zero.
  VideoPacket no_payload(nullptr, 50, header);
  EXPECT_EQ(no_payload.sizeBytes, 0u);
}

class FrameBufferTest : public ::testing::Test {
 protected:
  // A newly built slot answers InsertPacket with kStateError, so the fixture moves it to
  // kStateEmpty before a test inserts anything.
  void SetUp() override { frame_.SetState(kStateEmpty); }
  FrameBufferResult Insert(const PacketSpec& spec, uint32_t timestamp = 3000) {
    return frame_.InsertPacket(maker_.Make(spec, timestamp), 100, false, 0);
  }
  PacketMaker maker_;
  FrameBuffer frame_;
};

TEST_F(FrameBufferTest, PacketsOutOfOrderAreLaidOutInSequenceAndCompleteWhenTheGapFills) {
  EXPECT_EQ(Insert({10, true, false, 0xA}), kIncomplete);
  EXPECT_EQ(frame_.GetState(), kStateIncomplete);
  // Both ends of the frame are now present, but 11 is missing, so the marker alone must not
  // complete the session.
  EXPECT_EQ(Insert({12, false, true, 0xC}), kIncomplete);
  EXPECT_FALSE(frame_.IsSessionComplete());
  EXPECT_EQ(Insert({11, false, false, 0xB}), kCompleteSession);
  ASSERT_EQ(frame_.Length(), 30u);
  // Payloads lie back to back without holes, so inserting 11 has to shift the bytes of 12 from
  // offset 10 to 20. Byte 15 then belongs to packet 15 / 10 = 1, filled with 0xB.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(frame_.Buffer()[i], 0xA + i / 10) << i;
  EXPECT_EQ(frame_.GetLowSeqNum(), 10);
  EXPECT_EQ(frame_.GetHighSeqNum(), 12);
  // A second copy of a stored packet changes nothing.
  EXPECT_EQ(Insert({11, false, false, 0xF}), kDuplicatePacket);
  EXPECT_EQ(frame_.Length(), 30u);
  EXPECT_EQ(frame_.Buffer()[15], 0xB);
}

TEST_F(FrameBufferTest, SessionOrderHoldsAcrossSequenceWrap) {
  // The last packet arrives first. A plain numeric sort would put 0 in front of 65534; the
  // expected order is 65534, 65535, 0, with fills 1, 2, 3.
  EXPECT_EQ(Insert({0, false, true, 3}), kIncomplete);
  EXPECT_EQ(Insert({65534, true, false, 1}), kIncomplete);
  EXPECT_EQ(Insert({65535, false, false, 2}), kCompleteSession);
  EXPECT_EQ(frame_.GetLowSeqNum(), 65534);
  EXPECT_EQ(frame_.GetHighSeqNum(), 0);
  EXPECT_EQ(frame_.Buffer()[0], 1);
  EXPECT_EQ(frame_.Buffer()[29], 3);
}

TEST_F(FrameBufferTest, RefusesOtherTimestampsFreeSlotsAndMissingData) {
  EXPECT_EQ(Insert({10, true, false, 1}), kIncomplete);
  EXPECT_EQ(Insert({11, false, true, 1}, 6000), kTimeStampError);
  ReceivedVideoRtpHeader header;
  header.timestamp = 3000;
  VideoPacket lying(nullptr, 0, header);
  // The constructor zeroes the size of a packet without data, so the size is set afterwards to
  // reach the check inside InsertPacket.
  lying.sizeBytes = 20;
  EXPECT_EQ(frame_.InsertPacket(lying, 100, false, 0), kSizeError);
  FrameBuffer free_slot;
  EXPECT_EQ(free_slot.InsertPacket(maker_.Make({1, true, true, 1}), 0, false, 0), kStateError);
  // A slot being decoded ignores late packets.
  frame_.SetState(kStateDecoding);
  EXPECT_EQ(Insert({11, false, true, 1}), kNoError);
  EXPECT_EQ(frame_.Length(), 10u);
}

TEST_F(FrameBufferTest, BufferGrowsInStepsAndKeepsEarlierPayloads) {
  EXPECT_EQ(Insert({1, true, false, 7, 29000}), kIncomplete);
  EXPECT_EQ(Insert({2, false, false, 8, 29000}), kIncomplete);
  EXPECT_EQ(Insert({3, false, true, 9, 29000}), kCompleteSession);
  // Three payloads of 29000 bytes make 87000. The probes read the first byte of packets one and
  // two and the last byte of packet three, which shows that growing kept the earlier contents.
  ASSERT_EQ(frame_.Length(), 87000u);
  EXPECT_EQ(frame_.Buffer()[0], 7);
  EXPECT_EQ(frame_.Buffer()[29000], 8);
  EXPECT_EQ(frame_.Buffer()[86999], 9);
  // A copy carries its own bytes and packet positions.
  FrameBuffer copy(frame_);
  frame_.Reset();
  ASSERT_EQ(copy.Length(), 87000u);
  // Stored packets point into their frame's buffer, so the copy has to rebase them: the third
  // packet starts at 2 * 29000 = 58000 in the copy's memory, not the source's.
  EXPECT_EQ(copy.session().packets().back().dataPtr, copy.Buffer() + 58000);
  EXPECT_EQ(copy.Buffer()[58000], 9);
}

TEST_F(FrameBufferTest, MakeDecodableDropsThePartitionAfterALoss) {
  Insert({1, true, false, 1});
  Insert({2, false, false, 2});
  // Packet 3 is lost, so packet 4 cannot be used. Its size of 7 differs from the others' 10, which
  // makes the returned count of removed bytes point to this packet: 27 - 7 = 20.
  Insert({4, false, true, 4, 7});
  EXPECT_EQ(frame_.Length(), 27u);
  EXPECT_EQ(frame_.MakeSessionDecodable(), 7);
  EXPECT_EQ(frame_.Length(), 20u);
  EXPECT_EQ(frame_.NotDecodablePackets(), 1);
}

TEST_F(FrameBufferTest, MakeDecodableDropsALeadingPartitionTailAndMovesTheRestDown) {
  // No packet carries the first flag, so the start of the frame is missing and both packets go: 10
  // + 10 = 20 bytes removed.
  Insert({5, false, false, 5});
  Insert({6, false, true, 6});
  EXPECT_EQ(frame_.MakeSessionDecodable(), 20);
  EXPECT_EQ(frame_.Length(), 0u);
  EXPECT_EQ(frame_.NotDecodablePackets(), 2);
}

TEST_F(FrameBufferTest, HardNackListStrikesReceivedPackets) {
  Insert({101, true, false, 1});
  Insert({102, false, false, 1});
  Insert({105, false, false, 1});
  std::vector<int32_t> list;
  for (int s = 101; s <= 110; ++s) list.push_back(s);
  ASSERT_EQ(frame_.BuildHardNackList(list.data(), static_cast<int>(list.size())), 0);
  // Received numbers are overwritten with -1 in place; the list is not compacted. The numbers
  // above 105, the highest received, stay as candidates too.
  const std::vector<int32_t> expected = {-1, -1, 103, 104, -1, 106, 107, 108, 109, 110};
  EXPECT_EQ(list, expected);
  EXPECT_EQ(frame_.BuildHardNackList(nullptr, 3), -1);
  EXPECT_EQ(frame_.BuildHardNackList(list.data(), 0), -1);
}

TEST_F(FrameBufferTest, SoftNackListKeepsBaseLayerGapsAndMarksEmptyPackets) {
  Insert({101, true, false, 1});
  Insert({103, false, false, 1});
  // This packet has no payload and the type kFrameEmpty. It is struck with -2 instead of -1, so a
  // reader of the list can tell it from received media.
  VideoPacket empty = maker_.Make({104, false, false, 0, 0}, 3000, kFrameEmpty);
  frame_.InsertPacket(empty, 100, false, 0);
  // The list begins at 100, below the lowest received number, and that entry must survive along
  // with the gap at 102 and the tail at 105.
  std::vector<int32_t> list = {100, 101, 102, 103, 104, 105};
  ASSERT_EQ(frame_.BuildSoftNackList(list.data(), static_cast<int>(list.size()), 50), 0);
  const std::vector<int32_t> expected = {100, -1, 102, -1, -2, 105};
  EXPECT_EQ(list, expected);
}

// Tests fill this by position, so the field order matters. The defaults leave out picture id, TL0
// index and temporal layer, and continuity then rests on sequence numbers alone.
struct StateFrame {
  uint16_t low_seq;
  uint16_t high_seq;
  uint32_t timestamp;
  int16_t picture_id = -1;
  int16_t tl0 = -1;
  uint8_t temporal = 255;
  bool layer_sync = false;
  FrameType type = kVideoFrameDelta;
};

class DecodingStateTest : public ::testing::Test {
 protected:
  FrameBuffer* Frame(const StateFrame& f) {
    frames_.push_back(std::make_unique<FrameBuffer>());
    FrameBuffer* frame = frames_.back().get();
    frame->SetState(kStateEmpty);
    // The loop has no end condition in its header because s may wrap: from 65535 to 0 it inserts
    // 65535, then 0, then breaks. Testing after the insert also gives a one-packet frame its
    // packet.
    for (uint16_t s = f.low_seq;; ++s) {
      payloads_.emplace_back(4, 1);
      ReceivedVideoRtpHeader header;
      header.sequenceNumber = s;
      header.timestamp = f.timestamp;
      header.frameType = f.type;
      header.markerBit = s == f.high_seq;
      header.video.isFirstPacket = s == f.low_seq;
      header.video.codec = kRtpVideoVp8;
      header.video.vp8.pictureId = f.picture_id;
      header.video.vp8.tl0PicIdx = f.tl0;
      header.video.vp8.temporalIdx = f.temporal;
      header.video.vp8.layerSync = f.layer_sync;
      frame->InsertPacket(VideoPacket(payloads_.back().data(), 4, header), 0, false, 0);
      if (s == f.high_seq) break;
    }
    return frame;
  }
  DecodingState state_;
  // Held by pointer so that frames already handed to a test keep their address when the vector
  // grows.
  std::vector<std::unique_ptr<FrameBuffer>> frames_;
  std::vector<std::vector<uint8_t>> payloads_;
};

TEST_F(DecodingStateTest, OldAndContinuousFrames) {
  // Before the first SetState there is nothing to compare with, so a frame counts as continuous
  // and even timestamp 1 is not old.
  EXPECT_TRUE(state_.ContinuousFrame(Frame({50, 51, 3000})));
  EXPECT_FALSE(state_.IsOldFrame(Frame({1, 1, 1})));
  state_.SetState(Frame({50, 51, 3000}));
  EXPECT_EQ(state_.sequence_num(), 51);
  EXPECT_TRUE(state_.IsOldFrame(Frame({60, 60, 3000})));  // same timestamp counts as old
  // Age follows the timestamp: sequence number 60 is ahead of 51, yet 2000 is behind 3000.
  EXPECT_TRUE(state_.IsOldFrame(Frame({60, 60, 2000})));
  EXPECT_FALSE(state_.IsOldFrame(Frame({60, 60, 6000})));
  EXPECT_TRUE(state_.ContinuousFrame(Frame({52, 53, 6000})));
  EXPECT_FALSE(state_.ContinuousFrame(Frame({54, 55, 6000})));
}

TEST_F(DecodingStateTest, PictureIdsWrapAtSevenAndFifteenBits) {
  struct Case {
    int16_t last, next;
    bool continuous;
  };
  // 127 and 32767 are the largest 7-bit and 15-bit ids, so 0 follows them. 200 is beyond 7 bits
  // and short of the 15-bit end, so 0 after it is a gap.
  const Case cases[] = {{127, 0, true}, {32767, 0, true}, {5, 6, true}, {5, 7, false}, {200, 0, false}};
  for (const auto& c : cases) {
    state_.Reset();
    state_.SetState(Frame({10, 10, 3000, c.last}));
    // Sequence numbers jump from 10 to 99, so a positive answer can only come from the picture
    // ids.
    EXPECT_EQ(state_.ContinuousFrame(Frame({99, 99, 6000, c.next})), c.continuous) << c.last << "->" << c.next;
  }
}

TEST_F(DecodingStateTest, OneStepBackBeforeAKeyFrame) {
  // All numbers are zero, so stepping back has to wrap in each field's own width: 16 bits give
  // 65535 and 32 bits give 0xFFFFFFFF.
  state_.SetStateOneBack(Frame({0, 0, 0, 0, 0, 0, false, kVideoFrameKey}));
  EXPECT_EQ(state_.sequence_num(), 65535);
  EXPECT_EQ(state_.time_stamp(), 0xFFFFFFFFu);
  // The key frame itself now follows the state.
  EXPECT_TRUE(state_.ContinuousFrame(Frame({0, 0, 0, 0, 0, 0, false, kVideoFrameKey})));
}

TEST_F(DecodingStateTest, TemporalLayersSkipAndResync) {
  // State after picture 1, TL0 index 0, base layer. The next frame jumps to sequence 9 and picture
  // 5, but its TL0 index is 1, exactly one further.
  state_.SetState(Frame({1, 1, 3000, 1, 0, 0}));
  // Base layer with the next TL0 index follows even across a gap.
  EXPECT_TRUE(state_.ContinuousFrame(Frame({9, 9, 9000, 5, 1, 0})));
  // An upper layer frame after a lost one breaks sync; only a layer sync frame restores it.
  state_.SetState(Frame({3, 3, 6000, 3, 0, 1}));
  // Picture 3 came after picture 1 in layer 1, so picture 2 is missing. The next frame is refused
  // although its sequence number and picture id are both adjacent; the same frame with layer_sync
  // set passes.
  EXPECT_FALSE(state_.full_sync());
  EXPECT_FALSE(state_.ContinuousFrame(Frame({4, 4, 7000, 4, 0, 2})));
  EXPECT_TRUE(state_.ContinuousFrame(Frame({4, 4, 7000, 4, 0, 2, true})));
}

}  // namespace
}  // namespace engine
