// The AVI recorder's frame queue (due frames, recycling, the 300-frame bound) and the file
// video coder: VP8 and I420 pictures encoded into stored frames and decoded back, payload
// types found by codec name, empty records refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/video/file_video_coder.h"
#include "engine/video/video_codec_defaults.h"
#include "tests/engine/video/video_test_support.h"

namespace engine {
namespace {

// Time stands still until a test writes now_ms, so a frame becomes due exactly when the test says.
// Starting at 100000 keeps render times in the past, such as now_ms - 1000, positive.
class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 100000;
};

TEST(VideoFramesQueue, NewestDueFrameIsReturnedAndOlderOnesRecycled) {
  ManualRtpClock clock;
  VideoFramesQueue queue(&clock);
  I420VideoFrame frame;
  const int64_t render_times[] = {clock.now_ms - 20, clock.now_ms - 10, clock.now_ms + 50};
  for (int i = 0; i < 3; ++i) {
    test::MakeMovingFrame(frame, 32, 16, i);
    frame.set_timestamp(1000 + i);
    frame.set_render_time_ms(render_times[i]);
    ASSERT_EQ(queue.AddFrame(frame), 0);
  }
  // Frames 1000 and 1001 are both past their render time; the newer one wins and 1000 becomes
  // spare. The returned frame stays queued beside 1002, hence two queued and one spare.
  I420VideoFrame* due = queue.DueFrame();
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->timestamp(), 1001u);
  EXPECT_EQ(queue.queued(), 2u);
  EXPECT_EQ(queue.spare(), 1u);
  // Asking again gives the same frame until the next one is due.
  EXPECT_EQ(queue.DueFrame(), due);
  // Frame 1002 is still 5 ms ahead of its render time here, so the queue has to hand frames out
  // slightly early.
  clock.now_ms += 45;
  due = queue.DueFrame();
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->timestamp(), 1002u);
  EXPECT_EQ(queue.spare(), 2u);
}

TEST(VideoFramesQueue, AtMostThreeHundredAndOneFramesThenReuse) {
  ManualRtpClock clock;
  VideoFramesQueue queue(&clock);
  I420VideoFrame frame;
  test::MakeMovingFrame(frame, 16, 16, 0);
  frame.set_render_time_ms(clock.now_ms - 1000);
  for (int i = 0; i < 301; ++i) ASSERT_EQ(queue.AddFrame(frame), 0) << i;
  EXPECT_EQ(queue.AddFrame(frame), -1);
  ASSERT_NE(queue.DueFrame(), nullptr);  // all due: 300 recycled, the newest kept
  EXPECT_EQ(queue.spare(), 300u);
  EXPECT_EQ(queue.AddFrame(frame), 0);
  EXPECT_EQ(queue.spare(), 299u);
}

TEST(FileVideoCoder, PayloadTypesByName) {
  EXPECT_EQ(FileVideoCoder::PayloadTypeForName("VP8"), 120);
  EXPECT_EQ(FileVideoCoder::PayloadTypeForName("I420"), 124);
  EXPECT_EQ(FileVideoCoder::PayloadTypeForName("H264"), 255);
  EXPECT_EQ(FileVideoCoder::PayloadTypeForName(nullptr), 255);
  ManualRtpClock clock;
  FileVideoCoder coder(1, &clock);
  VideoCodec codec{};
  // The name decides, not codecType: H264 is refused although the type says VP8, and plType stays
  // untouched.
  std::strcpy(codec.plName, "H264");
  codec.codecType = kVideoCodecVP8;
  EXPECT_EQ(coder.SetDecoder(codec, 1), -1);
  EXPECT_EQ(codec.plType, 0);
  VideoCodingCodec(0, &codec);
  // Cleared so that the 120 below can only come from SetDecoder, which writes the payload type
  // back into the caller's codec.
  codec.plType = 0;
  EXPECT_EQ(coder.SetDecoder(codec, 1), 0);
  EXPECT_EQ(codec.plType, 120);
}

TEST(FileVideoCoder, EncodedFramesDecodeBackToThePictures) {
  struct Case {
    uint8_t list_id;
    double min_psnr;
  };
  // The lossy codec must reach 30 dB. For the raw one 99 dB demands exact pictures: by the usual
  // formula a single sample off by one among the 38016 bytes already gives only about 94 dB.
  for (const Case c : {Case{0, 30.0}, Case{1, 99.0}}) {
    ManualRtpClock clock;
    FileVideoCoder coder(1, &clock);
    VideoCodec codec;
    VideoCodingCodec(c.list_id, &codec);
    codec.width = 176;
    codec.height = 144;
    codec.startBitrate = std::min<uint32_t>(codec.startBitrate, 800);
    // A dropped frame would leave an empty payload and fail the size check, which the loop makes
    // for all five pictures.
    codec.VP8.frameDroppingOn = false;
    ASSERT_EQ(coder.SetEncoder(codec, 1, 1440), 0);
    ASSERT_EQ(coder.SetDecoder(codec, 1), 0);
    I420VideoFrame input, output;
    EncodedVideoData stored;
    for (int i = 0; i < 5; ++i) {
      clock.now_ms += 33;
      test::MakeMovingFrame(input, 176, 144, i);
      ASSERT_EQ(coder.Encode(input, stored), 0);
      ASSERT_GT(stored.payloadSize, 0u) << "frame " << i;
      EXPECT_EQ(stored.payloadType, codec.plType);
      EXPECT_EQ(stored.timeStamp, input.timestamp());
      if (i == 0) {
        EXPECT_EQ(stored.frameType, kVideoFrameKey);
      }
      ASSERT_EQ(coder.Decode(output, stored), 0);
      ASSERT_EQ(output.width(), 176);
      EXPECT_GE(test::Psnr(test::Packed(input), test::Packed(output)), c.min_psnr) << int(c.list_id) << " " << i;
    }
    EncodedVideoData empty;
    // The output gets a picture first, so the zero size afterwards proves that the failed Decode
    // cleared it.
    test::MakeMovingFrame(output, 176, 144, 0);
    EXPECT_EQ(coder.Decode(output, empty), -1);
    EXPECT_TRUE(output.IsZeroSize());
  }
}

}  // namespace
}  // namespace engine
