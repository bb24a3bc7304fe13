// The coding module's send statistics, encoder queries and debug recording, and the storage
// callback: every frame it decodes is handed over in its stored form, and a stored frame
// decodes in another module to the same picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/video/codec_database.h"
#include "engine/video/video_coding_module.h"
#include "tests/engine/video/video_test_support.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

// Runs real module instances against small recording callbacks and compares what comes out with
// what went in. Pictures generated by the test go into a sender, whose encoded payloads are kept
// in Packets; the tests wrap those payloads in hand-built RTP headers and pass them to a receiver,
// which fills Storage and Rendered. Time in the send statistics and storage tests comes from this
// clock, which stands still until a test advances it, so waits and rates are reproducible. A
// module has to be initialised as sender or receiver and given a codec before frames go through
// it.
class StepClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 200000;
};

class Packets : public PacketizationCallback {
 public:
  int32_t SendData(FrameType type, uint8_t, uint32_t timestamp, int64_t, const uint8_t* payload, uint32_t size,
                   const RTPFragmentationHeader&, const CodecSpecificInfo*) override {
    // The payload is copied, so a test can hand the bytes to a receiver long after this call has
    // returned.
    sent.push_back({type, timestamp, std::vector<uint8_t>(payload, payload + size)});
    return 0;
  }
  struct Sent {
    FrameType type;
    uint32_t timestamp;
    std::vector<uint8_t> bytes;
  };
  std::vector<Sent> sent;
};

class SendStats : public SendStatisticsCallback {
 public:
  int32_t SendStatistics(uint32_t bit_rate, uint32_t frame_rate) override {
    reports.push_back({bit_rate, frame_rate});
    return 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;
};

class Storage : public FrameStorageCallback {
 public:
  // The frame is recorded before the answer is given, so a refused frame still counts in stored.
  // Changing answer in mid-test affects the next frame of a receiver that already holds this
  // callback.
  int32_t StoreReceivedFrame(const EncodedVideoData& frame) override {
    stored.push_back(frame);
    return answer;
  }
  std::vector<EncodedVideoData> stored;
  int32_t answer = 0;
};

class Rendered : public ReceiveCallback {
 public:
  // Keeps a packed copy of the picture, which lets pictures from two modules be compared with a
  // plain vector comparison.
  int32_t FrameToRender(I420VideoFrame& frame) override {
    pictures.push_back(test::Packed(frame));
    return 0;
  }
  std::vector<std::vector<uint8_t>> pictures;
};

// The size matches the 16x16 pictures the tests generate. EXPECT is used because gtest's fatal
// ASSERT macros work only in functions returning void.
VideoCodec I420Codec() {
  VideoCodec codec;
  EXPECT_EQ(vcm::CodecDatabase::Codec(1, &codec), 0);
  codec.width = 16;
  codec.height = 16;
  codec.maxFramerate = 30;
  return codec;
}

TEST(VideoCodingModule, SendStatisticsEncoderQueriesAndDebugRecording) {
  ScratchDir dir;
  StepClock clock;
  VideoCodingModule sender(1, &clock);
  ASSERT_EQ(sender.InitializeSender(), VCM_OK);
  uint32_t value = 0;
  // With the sender initialised but no codec registered, the queries report VCM_UNINITIALIZED
  // instead of a value.
  EXPECT_EQ(sender.Bitrate(&value), VCM_UNINITIALIZED);
  EXPECT_EQ(sender.FrameRate(&value), VCM_UNINITIALIZED);
  uint8_t config[16];
  EXPECT_EQ(sender.CodecConfigParameters(config, 16), VCM_UNINITIALIZED);
  EXPECT_EQ(sender.SendCodec(), kVideoCodecUnknown);

  const VideoCodec codec = I420Codec();
  ASSERT_EQ(sender.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  EXPECT_EQ(sender.SendCodec(), kVideoCodecI420);
  EXPECT_EQ(sender.Bitrate(&value), VCM_OK);
  // No frame has been sent yet, so the figures are the configured start values and not
  // measurements.
  EXPECT_EQ(value, codec.startBitrate);
  EXPECT_EQ(sender.FrameRate(&value), VCM_OK);
  EXPECT_EQ(value, codec.maxFramerate);
  Packets packets;
  SendStats stats;
  sender.RegisterTransportCallback(&packets);
  sender.RegisterSendStatisticsCallback(&stats);
  // With the dropper on, rate control could skip frames, and the exact count of 30 sent frames
  // below would not be certain.
  sender.EnableFrameDropper(false);
  // The directory does not exist, so the start fails; the valid start that follows shows that a
  // failed attempt does not block a later one.
  EXPECT_EQ(sender.StartDebugRecording(dir.File("missing/dir/debug.yuv").c_str()), VCM_GENERAL_ERROR);
  const std::string debug = dir.File("debug.yuv");
  ASSERT_EQ(sender.StartDebugRecording(debug.c_str()), VCM_OK);

  // 30 frames over one second: the send statistics job reports them once its second is up.
  std::vector<uint8_t> recorded;
  I420VideoFrame picture;
  for (int i = 0; i < 30; ++i) {
    test::MakeMovingFrame(picture, 16, 16, i);
    // 3000 ticks of the 90 kHz RTP video clock are about 33 ms, in step with the 33 ms the clock
    // moves per frame.
    picture.set_timestamp(static_cast<uint32_t>(i * 3000));
    const std::vector<uint8_t> packed = test::Packed(picture);
    recorded.insert(recorded.end(), packed.begin(), packed.end());
    ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
    clock.now_ms += 33;
    EXPECT_GE(sender.TimeUntilNextProcess(), 0);
    sender.Process();
  }
  ASSERT_EQ(sender.StopDebugRecording(), VCM_OK);
  EXPECT_EQ(test::ReadFile(debug), recorded) << "packed I420 rows, frame after frame";
  EXPECT_EQ(packets.sent.size(), 30u);
  // The loop advanced the clock by 30 * 33 = 990 ms, so these 10 ms complete the second, and
  // exactly one report is expected.
  clock.now_ms += 10;
  sender.Process();
  ASSERT_EQ(stats.reports.size(), 1u);
  // 30 frames of 384 bytes in about a second.
  EXPECT_NEAR(stats.reports[0].second, 30, 2);
  // A 16x16 I420 picture has 256 luma and 2 * 64 chroma bytes, 384 in all. 30 * 384 * 8 / 1000
  // gives 92 in integer arithmetic, so a rate from 77 to 107 kbit/s passes.
  EXPECT_NEAR(stats.reports[0].first, 30 * 384 * 8 / 1000, 15);
  // A frame after recording stopped is not written.
  ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
  // The file stays at 30 * 384 = 11520 bytes.
  EXPECT_EQ(test::ReadFile(debug).size(), recorded.size());
  EXPECT_EQ(sender.ChangeUniqueId(9), VCM_OK);
}

TEST(VideoCodingModule, MadeOnTheSystemClockItIsAPeriodicModule) {
  std::unique_ptr<Module> module(VideoCodingModule::Create(5));
  ASSERT_TRUE(module);
  // Its statistics jobs want the first run a second after creation, its key request job
  // after half a second.
  const int32_t wait = module->TimeUntilNextProcess();
  // The shortest job interval bounds the wait at 500 ms. A range is checked because real time
  // passes between creation and the query.
  EXPECT_GT(wait, 0);
  EXPECT_LE(wait, 500);
  EXPECT_EQ(module->Process(), VCM_OK);
  EXPECT_EQ(module->ChangeUniqueId(6), VCM_OK);
  // The unique_ptr keeps ownership; this pointer only gives access to the sender calls that Module
  // does not offer.
  auto* vcm = static_cast<VideoCodingModule*>(module.get());
  ASSERT_EQ(vcm->InitializeSender(), VCM_OK);
  const VideoCodec codec = I420Codec();
  ASSERT_EQ(vcm->RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  EXPECT_EQ(vcm->SendCodec(), kVideoCodecI420);
}

TEST(VideoCodingModule, DecodedFramesAreStoredAndStoredFramesDecodeAlike) {
  StepClock clock;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  VideoCodingModule replay(3, &clock);
  const VideoCodec codec = I420Codec();
  Packets packets;
  ASSERT_EQ(sender.InitializeSender(), VCM_OK);
  ASSERT_EQ(sender.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  sender.RegisterTransportCallback(&packets);
  sender.EnableFrameDropper(false);
  I420VideoFrame picture;
  for (int i = 0; i < 2; ++i) {
    test::MakeMovingFrame(picture, 16, 16, i);
    picture.set_timestamp(static_cast<uint32_t>(9000 + i * 3000));
    ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
  }
  ASSERT_EQ(packets.sent.size(), 2u);

  Storage storage;
  Rendered rendered;
  ASSERT_EQ(receiver.InitializeReceiver(), VCM_OK);
  ASSERT_EQ(receiver.RegisterReceiveCodec(&codec, 1), VCM_OK);
  receiver.RegisterReceiveCallback(&rendered);
  receiver.RegisterFrameStorageCallback(&storage);
  for (size_t i = 0; i < packets.sent.size(); ++i) {
    ReceivedVideoRtpHeader header;
    // Marker bit and isFirstPacket are both set because one packet carries the entire frame: it is
    // at once the first and the last.
    header.markerBit = true;
    header.payloadType = codec.plType;
    // Numbers run on without a gap, 100 and 101 here and 102 for the refused frame later, so no
    // packet looks lost.
    header.sequenceNumber = static_cast<uint16_t>(100 + i);
    header.timestamp = packets.sent[i].timestamp;
    header.frameType = packets.sent[i].type;
    header.video.codec = kRtpVideoI420;
    header.video.isFirstPacket = true;
    ASSERT_EQ(receiver.IncomingPacket(packets.sent[i].bytes.data(), static_cast<uint32_t>(packets.sent[i].bytes.size()),
                                      header),
              VCM_OK);
  }
  // At most 200 steps of 10 ms, two simulated seconds. The limit makes a receiver that never
  // renders fail the assertion below instead of hanging the test.
  for (int i = 0; i < 200 && rendered.pictures.size() < 2; ++i) {
    clock.now_ms += 10;
    receiver.Decode(0);
  }
  ASSERT_EQ(rendered.pictures.size(), 2u);
  ASSERT_EQ(storage.stored.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const EncodedVideoData& s = storage.stored[i];
    EXPECT_EQ(s.timeStamp, packets.sent[i].timestamp);
    EXPECT_EQ(s.payloadType, codec.plType);
    EXPECT_EQ(s.codec, kVideoCodecI420);
    EXPECT_EQ(s.frameType, packets.sent[i].type);
    EXPECT_TRUE(s.completeFrame);
    EXPECT_FALSE(s.missingFrame);
    // Only the first payloadSize bytes are compared, as payloadData may be longer than the payload
    // it holds.
    EXPECT_EQ(std::vector<uint8_t>(s.payloadData.begin(), s.payloadData.begin() + s.payloadSize), packets.sent[i].bytes);
  }

  // The stored frames decode in another module to the same pictures.
  Rendered replayed;
  ASSERT_EQ(replay.InitializeReceiver(), VCM_OK);
  ASSERT_EQ(replay.RegisterReceiveCodec(&codec, 1), VCM_OK);
  replay.RegisterReceiveCallback(&replayed);
  // Stored frames go straight to the decoder in the order they were stored, with no packets and no
  // clock steps.
  for (const EncodedVideoData& s : storage.stored) ASSERT_EQ(replay.DecodeFromStorage(s), VCM_OK);
  EXPECT_EQ(replayed.pictures, rendered.pictures);

  // A refusing storage callback keeps the frame from the decoder; a new receiver forgets it.
  storage.answer = -1;
  test::MakeMovingFrame(picture, 16, 16, 5);
  picture.set_timestamp(15000);
  ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
  ReceivedVideoRtpHeader header;
  header.markerBit = true;
  header.payloadType = codec.plType;
  header.sequenceNumber = 102;
  header.timestamp = 15000;
  header.frameType = packets.sent.back().type;
  header.video.codec = kRtpVideoI420;
  header.video.isFirstPacket = true;
  ASSERT_EQ(receiver.IncomingPacket(packets.sent.back().bytes.data(),
                                    static_cast<uint32_t>(packets.sent.back().bytes.size()), header),
            VCM_OK);
  // Starting at VCM_FRAME_NOT_READY gets the loop going; it ends at the first other result, here
  // the callback's -1 passed up through Decode.
  int32_t ret = VCM_FRAME_NOT_READY;
  for (int i = 0; i < 200 && ret == VCM_FRAME_NOT_READY; ++i) {
    clock.now_ms += 10;
    ret = receiver.Decode(0);
  }
  EXPECT_EQ(ret, -1);
  EXPECT_EQ(rendered.pictures.size(), 2u);
  // Storage saw the third frame before refusing it, so it holds 3 while only 2 pictures were
  // rendered.
  EXPECT_EQ(storage.stored.size(), 3u);
  ASSERT_EQ(receiver.InitializeReceiver(), VCM_OK);
  ASSERT_EQ(receiver.RegisterReceiveCodec(&codec, 1), VCM_OK);
  // Only the render callback is registered again. The storage callback would still answer -1, so
  // the next frame can be rendered only if initialising dropped it.
  receiver.RegisterReceiveCallback(&rendered);
  // The same payload is sent again under a new sequence number and timestamp, which makes it a new
  // frame to the receiver.
  header.sequenceNumber = 103;
  header.timestamp = 18000;
  ASSERT_EQ(receiver.IncomingPacket(packets.sent.back().bytes.data(),
                                    static_cast<uint32_t>(packets.sent.back().bytes.size()), header),
            VCM_OK);
  for (int i = 0; i < 200 && rendered.pictures.size() < 3; ++i) {
    clock.now_ms += 10;
    receiver.Decode(0);
  }
  EXPECT_EQ(rendered.pictures.size(), 3u);
  // Still 3: the frame just rendered did not pass through the storage callback.
  EXPECT_EQ(storage.stored.size(), 3u);
}

}  // namespace
}  // namespace engine
