// Real VP8 frames cut into RTP payloads, read back through the payload descriptor, put
// through the video receiver and its jitter buffer, and decoded: without loss every frame
// arrives in order; a lost packet is asked for again (NACK) and the retransmission makes
// the frame whole; without NACK the damaged frame is handed out marked as following a loss;
// a timestamp far ahead of the learned timing flushes the buffer.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "engine/rtp/vp8_packetizer.h"
#include "engine/rtp/vp8_payload_descriptor.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/video_receiver.h"
#include "engine/video/vp8_codec.h"
#include "tests/engine/video/video_test_support.h"

namespace engine {
namespace {

// Time stands still until a test changes now_ms, so whether a frame is due depends on the steps of
// the test and not on how fast the machine runs.
class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  // NTP time stays at zero however far now_ms moves, so it cannot be used to measure elapsed time
  // here.
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  // Tests add to this directly. The timing object and the receivers of a test share one clock, so
  // a single addition moves them all together.
  int64_t now_ms = 1000000;
};

// Owns its bytes, because the frames outlive the encoder that made them. The timestamp is the
// encoder's own, before Packetize shifts it.
struct EncodedFrameData {
  std::vector<uint8_t> bytes;
  uint32_t timestamp;
  int16_t picture_id;
  bool key;
};

class Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
    // Copies exactly _length bytes out of the encoder's buffer. Without codec information the
    // picture id becomes -1 instead of the null pointer being read.
    frames.push_back({std::vector<uint8_t>(image._buffer, image._buffer + image._length), image._timeStamp,
                      info ? info->VP8.pictureId : int16_t{-1}, image._frameType == kKeyFrame});
    return 0;
  }
  std::vector<EncodedFrameData> frames;
};

// Encodes the pictures once, on the first call, and gives every later caller the same list. Tests
// must treat it as shared: they change only the packets that Packetize builds afresh for each of
// them.
const std::vector<EncodedFrameData>& Frames() {
  static const std::vector<EncodedFrameData> frames = [] {
    VideoCodec settings;
    VideoCodingCodec(0, &settings);
    settings.width = 176;
    settings.height = 144;
    settings.startBitrate = 500;
    // The tests find a frame by its picture number, for example frames[5], so the encoder must not
    // skip pictures to hold its bit rate.
    settings.VP8.frameDroppingOn = false;
    std::unique_ptr<VP8Encoder> encoder(VP8Encoder::Create());
    Collector collector;
    encoder->RegisterEncodeCompleteCallback(&collector);
    encoder->InitEncode(&settings, 1, 1440);
    I420VideoFrame frame;
    for (int i = 0; i < 30; ++i) {
      test::MakeMovingFrame(frame, 176, 144, i);
      // Only picture 0 is requested as a key frame. The flush test relies on this when it restarts
      // the receiver from frames[0].
      const VideoFrameType type = i == 0 ? kKeyFrame : kDeltaFrame;
      encoder->Encode(frame, nullptr, &type, 1);
    }
    return collector.frames;
  }();
  return frames;
}

// The payload still begins with the VP8 payload descriptor. ToVideoPacket reads that descriptor
// and passes on only the data behind it.
struct RtpPacket {
  std::vector<uint8_t> payload;
  ReceivedVideoRtpHeader header;
};

// Cuts every frame into payloads of at most 250 bytes and reads each back as a receiver does.
std::vector<std::vector<RtpPacket>> Packetize(uint16_t first_seq) {
  // Indexed by frame and then by packet, so a test can lose a chosen packet by skipping one index
  // pair.
  std::vector<std::vector<RtpPacket>> out;
  // Runs on across frames and wraps as a 16-bit value: starting at 65500, the 36th packet has
  // number 65535 and the next one has 0.
  uint16_t seq = first_seq;
  for (const auto& f : Frames()) {
    RTPVideoHeaderVP8 info;
    info.pictureId = f.picture_id;
    Vp8Packetizer packetizer(f.bytes.data(), f.bytes.size(), info, 250);
    std::vector<RtpPacket> packets;
    bool last = false;
    // Ends when the packetizer reports the last payload. If it fails instead, the frame keeps the
    // packets cut so far and none of them carries the marker bit.
    while (!last) {
      RtpPacket p;
      // The buffer is larger than the 250 byte limit and is trimmed below to what was written, so
      // the payload size is the true packet size.
      p.payload.resize(300);
      int bytes = 0;
      if (packetizer.TakeNextPacket(p.payload.data(), p.payload.size(), &bytes, &last) < 0) break;
      p.payload.resize(static_cast<size_t>(bytes));
      // The marker bit tells the receiver where a frame ends. Losing this packet leaves the end of
      // the frame unknown, which the test without NACK uses.
      p.header.markerBit = last;
      p.header.payloadType = 120;
      p.header.sequenceNumber = seq++;
      // Shifts every timestamp by one second of the 90 kHz video clock. Tests that compare a
      // received frame with Frames() have to add the same 90000.
      p.header.timestamp = f.timestamp + 90000;
      p.header.frameType = f.key ? kVideoFrameKey : kVideoFrameDelta;
      packets.push_back(std::move(p));
    }
    out.push_back(std::move(packets));
  }
  return out;
}

// Fills the video part of p.header in place before building the packet, which is why p is not
// const. A payload that cannot be parsed is recorded as a test failure, but the function still
// goes on.
VideoPacket ToVideoPacket(RtpPacket& p) {
  RTPPayloadVP8Parsed parsed;
  EXPECT_TRUE(ParseVp8Payload(p.payload.data(), p.payload.size(), &parsed));
  p.header.video.codec = kRtpVideoVp8;
  // Both conditions are needed: a later partition also has a packet that begins it, but only the
  // start of partition 0 is the start of the frame.
  p.header.video.isFirstPacket = parsed.vp8.beginningOfPartition && parsed.vp8.partitionID == 0;
  p.header.video.vp8.pictureId = static_cast<int16_t>(parsed.vp8.pictureID);
  p.header.video.vp8.nonReference = parsed.vp8.nonReferenceFrame;
  p.header.video.vp8.partitionId = parsed.vp8.partitionID;
  p.header.video.vp8.beginningOfPartition = parsed.vp8.beginningOfPartition;
  return VideoPacket(parsed.vp8.data, static_cast<uint32_t>(parsed.vp8.dataLength), p.header);
}

// Keeps the timestamps in decoding order, so that they can be compared one by one with the frames
// the receiver handed out.
class DecodeCounter : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame& image) override {
    timestamps.push_back(image.timestamp());
    EXPECT_EQ(image.width(), 176);
    return 0;
  }
  std::vector<uint32_t> timestamps;
};

// The members are built in the order they are declared: the clock comes first because the timing
// and the receiver take its address, and the receiver also takes the address of the timing. Keep
// that order when adding members.
class VideoReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timing_.Reset(clock_.now_ms);
    receiver_.Initialize();
    VideoCodec settings;
    VideoCodingCodec(0, &settings);
    settings.width = 176;
    settings.height = 144;
    decoder_.reset(VP8Decoder::Create());
    ASSERT_EQ(decoder_->InitDecode(&settings, 1), 0);
    decoder_->RegisterDecodeCompleteCallback(&decoded_);
  }

  // Takes every frame the receiver hands out now and decodes it.
  void DrainAndDecode() {
    // Asks until the receiver returns null, so one call can take several frames, such as those
    // that queued up behind a gap once the retransmission has closed it.
    while (true) {
      int64_t render = 0;
      FrameBuffer* frame = receiver_.FrameForDecoding(0, render, true);
      if (!frame) return;
      handed_out_.push_back(frame->TimeStamp());
      // Either sign counts as damage: a loss noted on the frame, or a frame that is not complete.
      // The set is keyed by the shifted RTP timestamp.
      if (frame->MissingFrame() || !frame->Complete()) damaged_.insert(frame->TimeStamp());
      // A frame without data is still recorded above and released below; only the decoding is left
      // out.
      if (frame->Length() > 0) {
        decoder_->Decode(*frame, frame->MissingFrame(), nullptr, &frame->CodecSpecific(), frame->RenderTimeMs());
      }
      // The decoder reads from the frame itself, so the frame goes back to the receiver only after
      // Decode has returned.
      receiver_.ReleaseFrame(frame);
    }
  }

  ManualRtpClock clock_;
  Timing timing_{&clock_};
  VideoReceiver receiver_{&timing_, &clock_, 0, 1, true};
  std::unique_ptr<VP8Decoder> decoder_;
  DecodeCounter decoded_;
  std::vector<uint32_t> handed_out_;
  std::set<uint32_t> damaged_;
};

TEST_F(VideoReceiverTest, EveryFrameArrivesInOrderWithoutLoss) {
  auto frames = Packetize(65500);  // sequence numbers wrap on the way
  size_t total_packets = 0;
  for (auto& packets : frames) {
    // Consecutive pictures are 3000 ticks apart, which is 33.3 ms at 90 kHz, so a step of 33 ms
    // keeps arrival close to the pace of the timestamps.
    clock_.now_ms += 33;
    total_packets += packets.size();
    for (auto& p : packets) ASSERT_EQ(receiver_.InsertPacket(ToVideoPacket(p), 176, 144), kVideoReceiverOk);
    DrainAndDecode();
  }
  ASSERT_GT(total_packets, frames.size());  // frames really span several packets
  ASSERT_EQ(handed_out_.size(), Frames().size());
  for (size_t i = 0; i < Frames().size(); ++i) EXPECT_EQ(handed_out_[i], Frames()[i].timestamp + 90000);
  EXPECT_TRUE(damaged_.empty());
  // Equal lists mean that each frame handed out was also decoded, once and in the same order.
  EXPECT_EQ(decoded_.timestamps, handed_out_);
  uint32_t bit_rate = 0, frame_rate = 0;
  clock_.now_ms += 1;
  receiver_.ReceiveStatistics(&bit_rate, &frame_rate);
  EXPECT_GT(bit_rate, 0u);
  EXPECT_GT(frame_rate, 0u);
}

TEST_F(VideoReceiverTest, LostPacketIsAskedForAndTheRetransmissionCompletesTheFrame) {
  receiver_.SetNackMode(kNackInfinite);
  auto frames = Packetize(100);
  const size_t lossy_frame = 5;
  // The test withholds packet 1, the second one, so the frame must have been cut into at least
  // two.
  ASSERT_GE(frames[lossy_frame].size(), 2u);
  RtpPacket lost = frames[lossy_frame][1];
  for (size_t i = 0; i < frames.size(); ++i) {
    clock_.now_ms += 33;
    for (size_t j = 0; j < frames[i].size(); ++j) {
      if (i == lossy_frame && j == 1) continue;
      ASSERT_EQ(receiver_.InsertPacket(ToVideoPacket(frames[i][j]), 176, 144), kVideoReceiverOk);
    }
    DrainAndDecode();
    // By now frames 6, 7 and 8 have arrived behind the gap in frame 5. Frames 0 to 4 have gone
    // out, which is why five frames are expected below.
    if (i == lossy_frame + 3) {
      uint16_t list[16];
      // Goes in as the room in the list and comes back as the number of entries: 16 before the
      // call, 1 after it.
      uint16_t size = 16;
      ASSERT_EQ(receiver_.NackList(list, &size), kNackOk);
      ASSERT_EQ(size, 1);
      EXPECT_EQ(list[0], lost.header.sequenceNumber);
      // Nothing after the gap was handed out while the retransmission was awaited.
      EXPECT_EQ(handed_out_.size(), lossy_frame);
      ASSERT_EQ(receiver_.InsertPacket(ToVideoPacket(lost), 176, 144), kVideoReceiverOk);
      DrainAndDecode();
    }
  }
  ASSERT_EQ(handed_out_.size(), Frames().size());
  EXPECT_TRUE(damaged_.empty());
  EXPECT_EQ(decoded_.timestamps.size(), Frames().size());
}

TEST_F(VideoReceiverTest, WithoutNackADamagedFrameGoesOutMarkedOnceItIsDue) {
  auto frames = Packetize(100);
  const size_t lossy_frame = 7;
  ASSERT_GE(frames[lossy_frame].size(), 2u);
  for (size_t i = 0; i < frames.size(); ++i) {
    clock_.now_ms += 33;
    for (size_t j = 0; j < frames[i].size(); ++j) {
      // The last packet is the one with the marker bit, so frame 7 never gets its end. The other
      // packets of the frame do arrive.
      if (i == lossy_frame && j + 1 == frames[i].size()) continue;  // the marker packet is lost
      receiver_.InsertPacket(ToVideoPacket(frames[i][j]), 176, 144);
    }
    DrainAndDecode();
  }
  // No more packets come, so time alone has to make the frames still waiting due.
  clock_.now_ms += 500;
  DrainAndDecode();
  ASSERT_EQ(handed_out_.size(), Frames().size());
  for (size_t i = 0; i < Frames().size(); ++i) EXPECT_EQ(handed_out_[i], Frames()[i].timestamp + 90000) << i;
  // Frame 7 must be marked, while frame 8, whose packets all arrived, must not be.
  EXPECT_EQ(damaged_.count(Frames()[lossy_frame].timestamp + 90000), 1u);
  EXPECT_EQ(damaged_.count(Frames()[lossy_frame + 1].timestamp + 90000), 0u);
}

TEST_F(VideoReceiverTest, TimestampFarAheadFlushesAndTheNextKeyFrameRestarts) {
  auto frames = Packetize(100);
  // Five ordinary frames give the receiver a timing to compare with; without them the jump would
  // have nothing to be far ahead of.
  for (size_t i = 0; i < 5; ++i) {
    clock_.now_ms += 33;
    for (auto& p : frames[i]) receiver_.InsertPacket(ToVideoPacket(p), 176, 144);
    DrainAndDecode();
  }
  RtpPacket jump = frames[5][0];
  // 90 ticks are one millisecond, so this adds 450000 ticks and puts the packet five seconds ahead
  // of its proper place.
  jump.header.timestamp += 90 * 5000;
  EXPECT_EQ(receiver_.InsertPacket(ToVideoPacket(jump), 176, 144), kVideoReceiverFlushIndicator);
  // Everything starts afresh: the key frame is accepted again.
  for (auto& p : frames[0]) EXPECT_EQ(receiver_.InsertPacket(ToVideoPacket(p), 176, 144), kVideoReceiverOk);
  int64_t render = 0;
  FrameBuffer* key = receiver_.FrameForDecoding(0, render, true);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->FrameTypeOfImage(), kKeyFrame);
  receiver_.ReleaseFrame(key);
}

TEST_F(VideoReceiverTest, DualReceiverSnapshotsTheMainBufferAndFollowsItsFrames) {
  // Shares the clock and timing with the main receiver but is built with false as its last
  // argument, and so starts out passive.
  VideoReceiver dual(&timing_, &clock_, 0, 2, false);
  dual.Initialize();
  EXPECT_EQ(dual.State(), kPassive);
  dual.SetNackMode(kNackInfinite);
  auto frames = Packetize(100);
  for (size_t i = 0; i < 4; ++i) {
    clock_.now_ms += 33;
    for (size_t j = 0; j < frames[i].size(); ++j) {
      if (i == 2 && j == 0) continue;  // frame 2 loses its first packet
      receiver_.InsertPacket(ToVideoPacket(frames[i][j]), 176, 144);
    }
  }
  // A full second lets the incomplete frame 2 become due, so that the loop below can take it along
  // with its neighbours.
  clock_.now_ms += 1000;
  // The frames are held until the checks are done, because taken[2] is read again after the loop.
  std::vector<FrameBuffer*> taken;
  int64_t render = 0;
  while (FrameBuffer* f = receiver_.FrameForDecoding(0, render, true, &dual)) taken.push_back(f);
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_TRUE(taken[2]->MissingFrame() || !taken[2]->Complete());
  // The damaged frame put the dual receiver to work on its own copy of the frames.
  EXPECT_EQ(dual.State(), kReceiving);
  EXPECT_TRUE(dual.jitter_buffer().Running());
  // The copy begins at the damaged frame itself, so the dual receiver can still complete frame 2
  // although the main receiver has already given it out.
  EXPECT_EQ(dual.jitter_buffer().NextTimestamp(0, nullptr, nullptr), Frames()[2].timestamp + 90000);
  EXPECT_FALSE(receiver_.DualDecoderCaughtUp(nullptr, dual));
  // The frames belong to the main receiver that handed them out and go back there, not to the dual
  // one.
  for (FrameBuffer* f : taken) receiver_.ReleaseFrame(f);
}

}  // namespace
}  // namespace engine
