// The video codec database: built-in defaults and send codec rules, receive codec entries
// and decoder switching, encoders and decoders registered by the user, the key-frame rule of
// the decoder wrapper and the timestamp map of the decoded-frame callback; and the module's
// use of them (external codecs end to end, dual-decoder settings).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/video/codec_database.h"
#include "engine/video/frame_buffer.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/video_coding_module.h"
#include "engine/video/vp8_codec.h"
#include "tests/engine/video/video_test_support.h"

namespace engine {
namespace {

using vcm::CodecDatabase;

// Time stands still unless a test adds to now_ms, so waits and render times depend on the test
// alone and not on the speed of the machine.
class StepClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 100000;
};

// Index 0 is VP8 with payload type 120 and index 1 is I420 with payload type 124; the tests below
// rely on these numbers when they ask for a decoder.
VideoCodec DefaultCodec(uint8_t index) {
  VideoCodec codec;
  EXPECT_EQ(CodecDatabase::Codec(index, &codec), 0);
  return codec;
}

TEST(CodecDatabase, DefaultsAndSendCodecRules) {
  VideoCodec codec;
  EXPECT_EQ(CodecDatabase::NumberOfCodecs(), 2);
  // With two built-in codecs the valid indexes are 0 and 1. An index out of range and a null
  // target give different errors, -1 and -4.
  EXPECT_EQ(CodecDatabase::Codec(2, &codec), -1);
  EXPECT_EQ(CodecDatabase::Codec(0, nullptr), -4);
  const VideoCodec vp8 = DefaultCodec(0);
  EXPECT_STREQ(vp8.plName, "VP8");
  EXPECT_EQ(vp8.plType, 120);
  EXPECT_EQ(vp8.maxBitrate, 0u);
  const VideoCodec i420 = DefaultCodec(1);
  EXPECT_STREQ(i420.plName, "I420");
  EXPECT_EQ(i420.maxBitrate, 36495u);

  CodecDatabase db(1);
  EXPECT_FALSE(db.SendCodec(&codec));  // no encoder yet
  EXPECT_EQ(db.SendCodec(), kVideoCodecUnknown);
  // Each refused call differs from an accepted one in a single point: the second argument 33, a
  // null codec, payload type 0 or an unknown codec type.
  EXPECT_FALSE(db.SetSendCodec(&vp8, 33, 1200));
  EXPECT_FALSE(db.SetSendCodec(nullptr, 1, 1200));
  VideoCodec bad = vp8;
  bad.plType = 0;
  EXPECT_FALSE(db.SetSendCodec(&bad, 1, 1200));
  bad = vp8;
  bad.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db.SetSendCodec(&bad, 1, 1200));
  // A maximum payload size of 0 selects the default of 1440, while the 1000 given further down is
  // kept as it is. The maximum bitrate of 0 in the VP8 defaults is likewise replaced, by a value
  // worked out from picture size and frame rate.
  ASSERT_TRUE(db.SetSendCodec(&vp8, 1, 0));
  EXPECT_EQ(db.MaxPayloadSize(), 1440);
  EXPECT_EQ(db.StoredSendCodec().maxBitrate, 352u * 288u * 30u / 1000u);  // 3041: one bit per pixel
  VideoCodec slow = vp8;
  // 5000 lies above the 3041 worked out for this picture size, so the maximum has to be raised to
  // the start rate.
  slow.startBitrate = 5000;
  ASSERT_TRUE(db.SetSendCodec(&slow, 1, 1000));
  EXPECT_EQ(db.StoredSendCodec().maxBitrate, 5000u);  // never below the start rate
  EXPECT_EQ(db.MaxPayloadSize(), 1000);
}

// Keeps what a decoder would be asked, and answers with a picture of the frame's timestamp.
class RecordingDecoder : public VideoDecoder {
 public:
  // A width of 0 makes the start fail, which is how a test provokes a decoder that can't be
  // initialised.
  int32_t InitDecode(const VideoCodec* settings, int32_t) override {
    ++inits;
    return settings->width == 0 ? -1 : 0;
  }
  // Answers before it returns: the timestamp is noted, then a picture carrying it goes to the
  // callback, whose result becomes the result of the decode. A callback must have been registered
  // first. The payload is never looked at, so any bytes will do.
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*, const CodecSpecificInfo*,
                 int64_t) override {
    decoded.push_back(image._timeStamp);
    I420VideoFrame picture;
    picture.CreateEmptyFrame(16, 16, 16, 8, 8);
    picture.set_timestamp(image._timeStamp);
    return callback->Decoded(picture);
  }
  // Keeps only the pointer; the callback object belongs to the caller and has to outlive the
  // decoding.
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  // Counting the calls lets a test see that the database has let go of the decoder while the
  // object itself lives on.
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int32_t Reset() override { return 0; }
  DecodedImageCallback* callback = nullptr;
  std::vector<uint32_t> decoded;
  int inits = 0;
  int releases = 0;
};

TEST(CodecDatabase, ReceiveCodecsSwitchDecodersByPayloadType) {
  StepClock clock;
  // Timing and callback are built on the same clock as the test, and the callback is handed to
  // GetDecoder, which connects it to the decoder it starts.
  Timing timing(&clock);
  DecodedFrameCallback callback(&timing, &clock);
  CodecDatabase db(1);
  VideoCodec vp8 = DefaultCodec(0);
  VideoCodec i420 = DefaultCodec(1);
  EXPECT_FALSE(db.DecoderRegistered());
  EXPECT_FALSE(db.RegisterReceiveCodec(&vp8, -1, false));
  ASSERT_TRUE(db.RegisterReceiveCodec(&vp8, 1, false));
  ASSERT_TRUE(db.RegisterReceiveCodec(&vp8, 1, false));  // again: still one entry
  ASSERT_TRUE(db.RegisterReceiveCodec(&i420, 1, false));
  EXPECT_TRUE(db.DecoderRegistered());
  // Registering only adds an entry. No decoder is in use until GetDecoder is called with a
  // registered payload type, which is why payload type 0 finds nothing on the next line.
  EXPECT_EQ(db.ReceiveCodec(), kVideoCodecUnknown);
  EXPECT_EQ(db.GetDecoder(0, &callback), nullptr);  // nothing in use yet
  EXPECT_EQ(db.GetDecoder(99, &callback), nullptr);  // unknown payload type

  GenericDecoder* first = db.GetDecoder(120, &callback);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->External());
  EXPECT_EQ(db.ReceiveCodec(), kVideoCodecVP8);
  // Asking again for the type in use returns the same decoder, so a caller can ask for every frame
  // without restarting it.
  EXPECT_EQ(db.GetDecoder(120, &callback), first);
  EXPECT_EQ(db.GetDecoder(0, &callback), first);  // payload type 0: the decoder in use
  // A different registered type replaces the decoder in use, and the receive codec changes with
  // it.
  GenericDecoder* second = db.GetDecoder(124, &callback);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(db.ReceiveCodec(), kVideoCodecI420);

  // Deregistering the type in use forgets its settings; the next frame of that type finds
  // no entry until it is registered again, and then starts a decoder afresh.
  EXPECT_TRUE(db.DeregisterReceiveCodec(124));
  EXPECT_FALSE(db.DeregisterReceiveCodec(124));
  VideoCodec in_use;
  // The call still succeeds after the entry is gone, but the payload type it reports is 0. Since
  // that no longer matches 124, the next request has to look for an entry and finds none.
  ASSERT_TRUE(db.ReceiveCodec(&in_use));
  EXPECT_EQ(in_use.plType, 0);
  EXPECT_EQ(db.GetDecoder(124, &callback), nullptr);
  ASSERT_TRUE(db.RegisterReceiveCodec(&i420, 1, false));
  ASSERT_NE(db.GetDecoder(124, &callback), nullptr);
  ASSERT_TRUE(db.ReceiveCodec(&in_use));
  EXPECT_EQ(in_use.plType, 124);
  // Both VP8 and I420 are registered at this point; the reset drops these entries as well as the
  // decoder in use.
  db.ResetReceiver();
  EXPECT_FALSE(db.DecoderRegistered());
  EXPECT_FALSE(db.ReceiveCodec(&in_use));
}

TEST(CodecDatabase, ExternalDecodersStayTheUsersAndFailedStartsLeaveNothing) {
  StepClock clock;
  Timing timing(&clock);
  DecodedFrameCallback callback(&timing, &clock);
  CodecDatabase db(1);
  RecordingDecoder external;
  VideoCodec codec = DefaultCodec(1);
  // The codec is I420, which has a built-in decoder, yet payload type 99 leads to the user's one:
  // external decoders are found by payload type.
  codec.plType = 99;
  // The last argument says that the decoder renders on its own timing, and
  // SupportsRenderScheduling answers false while such a decoder is in use.
  ASSERT_TRUE(db.RegisterExternalDecoder(&external, 99, true));
  ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 1, false));
  GenericDecoder* decoder = db.GetDecoder(99, &callback);
  ASSERT_NE(decoder, nullptr);
  EXPECT_TRUE(decoder->External());
  EXPECT_EQ(decoder->Decoder(), &external);
  // GetDecoder has already registered the callback with the user's decoder; without that its
  // Decode would have nowhere to deliver pictures.
  EXPECT_EQ(external.callback, &callback);
  EXPECT_FALSE(db.SupportsRenderScheduling());  // it renders on its own timing
  // Removing it releases it (the user's object is not deleted) along with its entry.
  ASSERT_TRUE(db.DeregisterExternalDecoder(99));
  EXPECT_EQ(external.releases, 1);
  EXPECT_FALSE(db.DecoderRegistered());
  EXPECT_TRUE(db.SupportsRenderScheduling());
  EXPECT_FALSE(db.DeregisterExternalDecoder(99));

  // A decoder whose start fails is released and the receive codec stays empty.
  VideoCodec zero = codec;
  zero.width = 0;
  // Both registrations are needed again because removing the external decoder also took the
  // receive entry for payload type 99.
  ASSERT_TRUE(db.RegisterExternalDecoder(&external, 99, false));
  ASSERT_TRUE(db.RegisterReceiveCodec(&zero, 1, false));
  EXPECT_EQ(db.GetDecoder(99, &callback), nullptr);
  EXPECT_EQ(external.releases, 2);
  EXPECT_EQ(db.ReceiveCodec(), kVideoCodecUnknown);
}

// Turns the encoder's output into stored frames that a FrameBuffer can load later. The payload is
// copied, so the frames stay usable after the encoder has been released. The payload type is fixed
// at 120 to match the default VP8 codec.
class Collect : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    EncodedVideoData data;
    data.payloadType = 120;
    data.timeStamp = image._timeStamp;
    data.payloadData.assign(image._buffer, image._buffer + image._length);
    data.payloadSize = image._length;
    data.completeFrame = true;
    data.frameType = ToFrameType(image._frameType);
    data.codec = kVideoCodecVP8;
    data.encodedWidth = image._encodedWidth;
    data.encodedHeight = image._encodedHeight;
    frames.push_back(data);
    return 0;
  }
  std::vector<EncodedVideoData> frames;
};

// Notes the timestamps of delivered pictures in order, which is enough to tell which frames were
// decoded and which were held back.
class Rendered : public ReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  std::vector<uint32_t> timestamps;
};

TEST(CodecDatabase, RequiredKeyFrameHoldsBackDeltaFramesUntilOneIsDecoded) {
  VideoCodec codec = DefaultCodec(0);
  codec.width = 176;
  codec.height = 144;
  codec.startBitrate = 300;
  std::unique_ptr<VideoEncoder> encoder(VP8Encoder::Create());
  Collect collect;
  ASSERT_EQ(encoder->InitEncode(&codec, 1, 1440), 0);
  ASSERT_EQ(encoder->RegisterEncodeCompleteCallback(&collect), 0);
  I420VideoFrame picture;
  for (int i = 0; i < 4; ++i) {
    test::MakeMovingFrame(picture, 176, 144, i);
    picture.set_timestamp(static_cast<uint32_t>(3000 * (i + 1)));
    // Only the third picture is requested as a key frame. The first becomes one without being
    // asked for, so the stream is key, delta, key, delta with timestamps 3000, 6000, 9000 and
    // 12000.
    const VideoFrameType type = i == 2 ? kKeyFrame : kDeltaFrame;
    ASSERT_EQ(encoder->Encode(picture, nullptr, &type, 1), 0);
  }
  encoder->Release();
  // The checks below pick frames by position, so none may be missing and the key frames must be at
  // 0 and 2.
  ASSERT_EQ(collect.frames.size(), 4u);
  ASSERT_EQ(collect.frames[0].frameType, kVideoFrameKey);  // the stream starts with a key frame
  ASSERT_EQ(collect.frames[2].frameType, kVideoFrameKey);

  StepClock clock;
  Timing timing(&clock);
  DecodedFrameCallback callback(&timing, &clock);
  Rendered rendered;
  callback.SetUserReceiveCallback(&rendered);
  CodecDatabase db(1);
  // The last argument demands a key frame before anything else is decoded.
  ASSERT_TRUE(db.RegisterReceiveCodec(&codec, 1, true));
  GenericDecoder* decoder = db.GetDecoder(120, &callback);
  ASSERT_NE(decoder, nullptr);
  // Joining after the first key frame: the delta frame is held back, the next key frame
  // and the delta frames after it decode.
  const int32_t expected[] = {-6, 0, 0};
  for (size_t i = 1; i < 4; ++i) {
    FrameBuffer frame;
    ASSERT_EQ(frame.ExtractFromStorage(collect.frames[i]), 0);
    EXPECT_EQ(decoder->Decode(frame, clock.now_ms), expected[i - 1]) << i;
  }
  // Frame 1 (6000) was refused with -6 and never reached the callback; only 9000 and 12000 did.
  EXPECT_EQ(rendered.timestamps, (std::vector<uint32_t>{9000, 12000}));
  // After a reset the key-frame rule applies again.
  decoder->Reset();
  // This is the same delta frame that decoded with result 0 in the loop; only the reset makes it
  // fail now.
  FrameBuffer delta;
  ASSERT_EQ(delta.ExtractFromStorage(collect.frames[3]), 0);
  EXPECT_EQ(decoder->Decode(delta, clock.now_ms), -6);
}

TEST(CodecDatabase, TimestampMapKeepsTheNewestNineOfTwelve) {
  StepClock clock;
  Timing timing(&clock);
  DecodedFrameCallback callback(&timing, &clock);
  // Only the addresses matter: the map hands back the pointers it was given, so the array has to
  // live as long as they are in use.
  FrameInformation infos[12];
  for (uint32_t i = 0; i < 12; ++i) callback.Map(1000 + i, &infos[i]);
  // Entries 1000 to 1002 have been pushed out by later ones, leaving 1003 to 1011.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(callback.Pop(1000 + i), nullptr) << i;
  for (uint32_t i = 3; i < 12; ++i) EXPECT_EQ(callback.Pop(1000 + i), &infos[i]) << i;
  // A decoded picture nobody asked for is refused.
  I420VideoFrame stray;
  stray.CreateEmptyFrame(16, 16, 16, 8, 8);
  // No frame with timestamp 5 was ever mapped, so the callback has no information to go with the
  // picture.
  stray.set_timestamp(5);
  EXPECT_EQ(callback.Decoded(stray), -1);
}

// An encoder of the user's: counts calls and hands out a fixed payload.
class RecordingEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* settings, int32_t, uint32_t) override {
    init_payload_type = settings->plType;
    return 0;
  }
  // Calls back before it returns, so the packet has been sent by the time AddVideoFrame comes
  // back. The payload is a local array that ends with this call; whoever receives it must copy the
  // bytes. Without a requested type the frame counts as kSkipFrame and goes out as a delta frame.
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo*, const VideoFrameType* types, int count) override {
    ++encodes;
    last_type = count > 0 ? types[0] : kSkipFrame;
    EncodedImage image;
    uint8_t payload[4] = {1, 2, 3, 4};
    image._buffer = payload;
    image._length = 4;
    image._size = 4;
    image._timeStamp = frame.timestamp();
    image._frameType = last_type == kKeyFrame ? kKeyFrame : kDeltaFrame;
    return callback->Encoded(image, nullptr, nullptr);
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t, uint32_t) override { return 0; }
  EncodedImageCallback* callback = nullptr;
  int encodes = 0;
  int releases = 0;
  // Starts at -1, which is no payload type, so a value of 99 can only come from InitEncode.
  int init_payload_type = -1;
  VideoFrameType last_type = kSkipFrame;
};

// Stores what the sender hands to the transport. The bytes are copied because they point into the
// encoder's local array, which is gone once Encode returns.
class Packets : public PacketizationCallback {
 public:
  int32_t SendData(FrameType type, uint8_t payload_type, uint32_t timestamp, int64_t, const uint8_t* payload,
                   uint32_t size, const RTPFragmentationHeader&, const CodecSpecificInfo*) override {
    sent.push_back({type, payload_type, timestamp, std::vector<uint8_t>(payload, payload + size)});
    return 0;
  }
  struct Sent {
    FrameType type;
    uint8_t payload_type;
    uint32_t timestamp;
    std::vector<uint8_t> bytes;
  };
  std::vector<Sent> sent;
};

TEST(VideoCodingModuleCodecs, ExternalEncoderAndDecoderCarryFramesEndToEnd) {
  StepClock clock;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  RecordingEncoder encoder;
  RecordingDecoder decoder;
  Packets packets;
  Rendered rendered;

  VideoCodec codec = DefaultCodec(1);
  codec.plType = 99;
  codec.width = 16;
  codec.height = 16;
  ASSERT_EQ(sender.InitializeSender(), VCM_OK);
  // The encoder is registered before the send codec with the same payload type, so that
  // RegisterSendCodec finds it and starts it.
  ASSERT_EQ(sender.RegisterExternalEncoder(&encoder, 99), VCM_OK);
  ASSERT_EQ(sender.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  EXPECT_EQ(encoder.init_payload_type, 99);
  sender.RegisterTransportCallback(&packets);
  // The test sends a single picture and expects exactly one packet, so no frame may be dropped to
  // save bitrate.
  sender.EnableFrameDropper(false);
  I420VideoFrame picture;
  test::MakeMovingFrame(picture, 16, 16, 0);
  picture.set_timestamp(3000);
  // Makes the next picture a key frame; the request reaches the encoder as the frame type, and the
  // packet must carry it.
  ASSERT_EQ(sender.IntraFrameRequest(0), VCM_OK);
  ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
  ASSERT_EQ(packets.sent.size(), 1u);
  EXPECT_EQ(packets.sent[0].payload_type, 99);
  EXPECT_EQ(packets.sent[0].type, kVideoFrameKey);
  EXPECT_EQ(packets.sent[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4}));

  ASSERT_EQ(receiver.InitializeReceiver(), VCM_OK);
  ASSERT_EQ(receiver.RegisterExternalDecoder(&decoder, 99), VCM_OK);
  ASSERT_EQ(receiver.RegisterReceiveCodec(&codec, 1), VCM_OK);
  receiver.RegisterReceiveCallback(&rendered);
  // Takes the place of the RTP layer: first packet and marker bit together make this one packet a
  // complete frame, and payload type 99 selects the external decoder. The timestamp is that of the
  // picture sent.
  ReceivedVideoRtpHeader header;
  header.markerBit = true;
  header.payloadType = 99;
  header.sequenceNumber = 10;
  header.timestamp = 3000;
  header.frameType = kVideoFrameKey;
  header.video.codec = kRtpVideoI420;
  header.video.isFirstPacket = true;
  ASSERT_EQ(receiver.IncomingPacket(packets.sent[0].bytes.data(), 4, header), VCM_OK);
  int32_t ret = VCM_FRAME_NOT_READY;
  // The receiver may hold a frame back for a while, and the clock moves only here: 10 ms per try
  // and at most 1000 ms in all. If the frame never gets ready the loop still ends, and the check
  // after it fails.
  for (int i = 0; i < 100 && ret == VCM_FRAME_NOT_READY; ++i) {
    clock.now_ms += 10;
    ret = receiver.Decode(0);
  }
  EXPECT_EQ(ret, VCM_OK);
  EXPECT_EQ(decoder.decoded, std::vector<uint32_t>{3000});
  EXPECT_EQ(rendered.timestamps, std::vector<uint32_t>{3000});
  EXPECT_EQ(receiver.ReceiveCodec(), kVideoCodecI420);

  // Removing the encoder in use takes the send codec with it.
  ASSERT_EQ(sender.RegisterExternalEncoder(nullptr, 99), VCM_OK);
  VideoCodec sent_codec;
  EXPECT_EQ(sender.SendCodec(&sent_codec), VCM_GENERAL_ERROR);
  // With the send codec gone a picture is refused as uninitialised, and a second removal is a
  // parameter error because nothing is registered under 99 any more.
  EXPECT_EQ(sender.AddVideoFrame(picture), VCM_UNINITIALIZED);
  EXPECT_EQ(sender.RegisterExternalEncoder(nullptr, 99), VCM_PARAMETER_ERROR);
  ASSERT_EQ(receiver.RegisterExternalDecoder(nullptr, 99), VCM_OK);
  EXPECT_EQ(receiver.ReceiveCodec(), kVideoCodecUnknown);
}

TEST(VideoCodingModuleCodecs, DualDecoderModeNeedsDecodeErrorsAllowed) {
  StepClock clock;
  VideoCodingModule receiver(2, &clock);
  ASSERT_EQ(receiver.InitializeReceiver(), VCM_OK);
  // The same mode is accepted once decode errors are allowed, so the refusal is due to the
  // combination and not to the mode. Soft NACK is turned down with a code of its own.
  EXPECT_EQ(receiver.SetReceiverRobustnessMode(kRobustnessDualDecoder, kNoDecodeErrors), VCM_PARAMETER_ERROR);
  EXPECT_EQ(receiver.SetReceiverRobustnessMode(kRobustnessDualDecoder, kAllowDecodeErrors), VCM_OK);
  EXPECT_EQ(receiver.SetReceiverRobustnessMode(kRobustnessSoftNack, kAllowDecodeErrors), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(receiver.SetVideoProtection(kProtectionDualDecoder, true), VCM_OK);
  // Nothing lost yet: the dual decoder has nothing to do.
  EXPECT_EQ(receiver.DecodeDualFrame(0), 0);
}

}  // namespace
}  // namespace engine
