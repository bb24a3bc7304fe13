/*
 * Checks the VP8 and I420 codecs, their default settings, and the temporal-layer and
 * reference-selection logic used with VP8. Synthetic moving pictures go into an encoder, whose
 * callback copies the coded frames into a Collector; ImageOf then wraps such a copy for a decoder,
 * whose pictures land in a PictureSink and are compared with the source. A codec needs both its
 * init call and a registered callback before it takes frames, in either order, and several tests
 * probe the return codes in between. The pattern and selector tests run without a codec and
 * compare flags and layer numbers directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/video/i420_codec.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/vp8_codec.h"
#include "video_test_support.h"

namespace engine {
namespace {

using test::MakeMovingFrame;
using test::Packed;
using test::Psnr;

// Owns its bytes, so a coded frame can still be decoded and compared after the encoder that
// produced it is gone, as happens when EncodeMoving returns.
struct EncodedCopy {
  std::vector<uint8_t> bytes;
  VideoFrameType type;
  uint32_t timestamp;
  uint32_t width, height;
  CodecSpecificInfo info;
  bool has_info;
  RTPFragmentationHeader frag;
  bool has_frag;
};

class Collector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info,
                  const RTPFragmentationHeader* frag) override {
    // A missing info or fragmentation header becomes a default-built value plus a false flag, so a
    // test can tell "not supplied" from "supplied with defaults". The I420 test relies on this.
    EncodedCopy c{{image._buffer, image._buffer + image._length}, image._frameType, image._timeStamp,
                  image._encodedWidth, image._encodedHeight, info ? *info : CodecSpecificInfo{}, info != nullptr,
                  frag ? *frag : RTPFragmentationHeader{}, frag != nullptr};
    frames.push_back(c);
    return 0;
  }
  std::vector<EncodedCopy> frames;
};

// Stores pictures in packed form, which makes them directly comparable with Packed(source) and
// with raw I420 bytes. Width and height are those of the latest picture.
class PictureSink : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame& frame) override {
    pictures.push_back(Packed(frame));
    timestamps.push_back(frame.timestamp());
    width = frame.width();
    height = frame.height();
    return 0;
  }
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> timestamps;
  int width = 0, height = 0;
};

// Starts from built-in codec 0, whose maximum bitrate is 0, and sets a valid pair of rates: start
// 800 below maximum 2000. Tests then break or change single fields of this working set.
VideoCodec Vp8Settings(int width, int height) {
  VideoCodec codec;
  EXPECT_EQ(VideoCodingCodec(0, &codec), 0);
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = 800;
  codec.maxBitrate = 2000;
  // The tests count one coded frame per input picture, so the encoder must not skip any to hold
  // its bitrate.
  codec.VP8.frameDroppingOn = false;
  return codec;
}

// The image only borrows the bytes of the copy, so the copy must outlive the image and must not be
// resized meanwhile. The const_cast is needed because the image's buffer pointer is not const.
EncodedImage ImageOf(const EncodedCopy& c, bool complete = true) {
  EncodedImage image;
  image._buffer = const_cast<uint8_t*>(c.bytes.data());
  image._length = static_cast<uint32_t>(c.bytes.size());
  image._size = image._length;
  image._frameType = c.type;
  image._timeStamp = c.timestamp;
  image._completeFrame = complete;
  return image;
}

// Codes count pictures with one encoder, asking for a key frame first and delta frames after it,
// so the result decodes from index 0 onwards. The encoder dies on return; the frames stay usable
// because the collector copied them.
std::vector<EncodedCopy> EncodeMoving(int width, int height, int count, const VideoCodec& settings) {
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  Collector collector;
  encoder->RegisterEncodeCompleteCallback(&collector);
  EXPECT_EQ(encoder->InitEncode(&settings, 1, 1440), 0);
  I420VideoFrame frame;
  for (int i = 0; i < count; ++i) {
    MakeMovingFrame(frame, width, height, i);
    const VideoFrameType type = i == 0 ? kKeyFrame : kDeltaFrame;
    EXPECT_EQ(encoder->Encode(frame, nullptr, &type, 1), 0);
  }
  return collector.frames;
}

// Each case spoils one thing in otherwise valid settings, so a refusal can be traced to that
// change, and the case name is printed on failure.
TEST(VP8Encoder, InitEncodeRefusesBadSettings) {
  struct Case {
    const char* name;
    // The lambdas capture nothing and therefore convert to this plain function pointer. The core
    // count is passed along because it is an argument of InitEncode, not a field of VideoCodec.
    void (*change)(VideoCodec&, int&);
  } cases[] = {
      {"start above max", [](VideoCodec& c, int&) { c.startBitrate = 600, c.maxBitrate = 500; }},
      {"resilient frames", [](VideoCodec& c, int&) { c.VP8.resilience = kResilientFrames; }},
      {"frame rate 0", [](VideoCodec& c, int&) { c.maxFramerate = 0; }},
      {"width 0", [](VideoCodec& c, int&) { c.width = 0; }},
      {"height 0", [](VideoCodec& c, int&) { c.height = 0; }},
      {"no cores", [](VideoCodec&, int& cores) { cores = 0; }},
  };
  for (const auto& c : cases) {
    VideoCodec codec = Vp8Settings(176, 144);
    int cores = 1;
    c.change(codec, cores);
    auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
    EXPECT_EQ(encoder->InitEncode(&codec, cores, 1440), WEBRTC_VIDEO_CODEC_ERR_PARAMETER) << c.name;
  }
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  EXPECT_EQ(encoder->InitEncode(nullptr, 1, 1440), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  I420VideoFrame frame;
  MakeMovingFrame(frame, 16, 16, 0);
  // After a refused InitEncode the encoder still counts as uninitialised, and Encode and SetRates
  // say so instead of running with half-applied settings.
  EXPECT_EQ(encoder->Encode(frame, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_EQ(encoder->SetRates(100, 30), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
}

// The thread count depends on both picture size and cores: 1280x720 on 4 cores gets 2 threads, but
// 1 on a single core, and 640x480 stays at 1 even with 4. The speed follows complexity from -6 to
// -3; the unlisted complexity 9 falls back to -6, the value for normal.
TEST(VP8Encoder, ThreadsIntraTargetAndSpeedFromSettings) {
  struct Case {
    int width, height, cores, complexity;
    unsigned threads;
    int speed;
  } cases[] = {{640, 480, 4, kComplexityNormal, 1, -6}, {1280, 720, 4, kComplexityHigh, 2, -5},
               {1280, 720, 1, kComplexityHigher, 1, -4}, {176, 144, 2, kComplexityMax, 1, -3},
               {176, 144, 2, 9, 1, -6}};
  for (const auto& c : cases) {
    VideoCodec codec = Vp8Settings(c.width, c.height);
    codec.VP8.complexity = c.complexity;
    auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
    ASSERT_EQ(encoder->InitEncode(&codec, c.cores, 1440), 0);
    EXPECT_EQ(encoder->configured_threads(), c.threads) << c.width << "x" << c.height << " cores " << c.cores;
    EXPECT_EQ(encoder->cpu_speed(), c.speed);
    EXPECT_EQ(encoder->max_intra_target(), 900u);  // 600 ms buffer at 30 frames/s
    // A frame rate of 0 is refused, while a bitrate of 5000, above the configured maximum of 2000,
    // is accepted.
    EXPECT_EQ(encoder->SetRates(300, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
    EXPECT_EQ(encoder->SetRates(5000, 15), 0);
  }
}

TEST(VP8Codec, RoundTripKeepsPicturesAndFillsPartitionsAndPictureIds) {
  const VideoCodec settings = Vp8Settings(176, 144);
  const auto frames = EncodeMoving(176, 144, 12, settings);
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[0].type, kKeyFrame);
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    EXPECT_EQ(f.width, 176u);
    EXPECT_EQ(f.timestamp, i * 3000);
    ASSERT_TRUE(f.has_frag && f.has_info);
    // The two fragments must tile the frame without gap or overlap: the first starts at 0, the
    // second starts where the first ends, and their lengths add up to the whole frame.
    ASSERT_EQ(f.frag.fragmentationVectorSize, 2);
    EXPECT_EQ(f.frag.fragmentationOffset[0], 0u);
    EXPECT_EQ(f.frag.fragmentationOffset[1], f.frag.fragmentationLength[0]);
    EXPECT_EQ(f.frag.fragmentationLength[0] + f.frag.fragmentationLength[1], f.bytes.size());
    EXPECT_EQ(f.info.codecType, kVideoCodecVP8);
    // Without temporal layers the layer index is 0xFF and the base-layer counter is -1, both
    // meaning "not present".
    EXPECT_EQ(f.info.VP8.temporalIdx, 0xFF);
    EXPECT_EQ(f.info.VP8.tl0PicIdx, -1);
    if (i > 0) {
      // Picture ids are 15 bits wide, so 0x7FFF is followed by 0. The first id is not fixed, hence
      // the comparison with the previous frame rather than with i.
      EXPECT_EQ(f.info.VP8.pictureId, (frames[i - 1].info.VP8.pictureId + 1) & 0x7FFF);
    }
    EXPECT_GE(f.info.VP8.pictureId, 0);
  }

  auto decoder = std::unique_ptr<VP8Decoder>(VP8Decoder::Create());
  PictureSink sink;
  // Decoding is refused twice here: first with neither init nor callback, then with init alone.
  // Only after the callback is registered do frames go through.
  EXPECT_EQ(decoder->Decode(ImageOf(frames[0]), false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  ASSERT_EQ(decoder->InitDecode(&settings, 1), 0);
  EXPECT_EQ(decoder->Decode(ImageOf(frames[0]), false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  decoder->RegisterDecodeCompleteCallback(&sink);
  EXPECT_EQ(decoder->Copy(), nullptr);  // nothing decoded yet
  for (const auto& f : frames) EXPECT_EQ(decoder->Decode(ImageOf(f), false, nullptr, nullptr, 0), 0);
  ASSERT_EQ(sink.pictures.size(), frames.size());
  EXPECT_EQ(sink.width, 176);
  EXPECT_EQ(sink.height, 144);
  I420VideoFrame source;
  for (size_t i = 0; i < frames.size(); ++i) {
    MakeMovingFrame(source, 176, 144, static_cast<int>(i));
    // VP8 is lossy, so the pictures are compared by signal-to-noise ratio against a regenerated
    // source instead of byte by byte.
    EXPECT_GT(Psnr(Packed(source), sink.pictures[i]), 30.0) << "frame " << i;
    EXPECT_EQ(sink.timestamps[i], i * 3000);
  }

  // The image claims 10 bytes but is given no buffer; the decoder must reject it before reading
  // anything.
  EncodedImage broken;
  broken._length = 10;
  EXPECT_EQ(decoder->Decode(broken, false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
}

TEST(VP8Encoder, OutputBufferGrowsWhenFramesOutgrowTheStartSize) {
  // A small noise picture at a very high rate codes to more bytes than the raw picture
  // that sizes the buffer at start-up.
  VideoCodec settings = Vp8Settings(16, 16);
  // Vp8Settings leaves a maximum of 2000, and a start rate above the maximum is refused by
  // InitEncode. Setting the maximum to 0 lets the start rate of 20000 through.
  settings.startBitrate = 20000;
  settings.maxBitrate = 0;
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  Collector collector;
  encoder->RegisterEncodeCompleteCallback(&collector);
  ASSERT_EQ(encoder->InitEncode(&settings, 1, 1440), 0);
  I420VideoFrame frame;
  frame.CreateEmptyFrame(16, 16, 16, 8, 8);
  uint32_t state = 12345;
  for (int p = 0; p < kNumOfPlanes; ++p)
    for (int i = 0; i < frame.allocated_size(static_cast<PlaneType>(p)); ++i) {
      // A linear congruential generator with a fixed seed gives the same noise on every run. The
      // output is taken from bit 16 upwards because the low bits of such a generator repeat after
      // short periods.
      state = state * 1103515245 + 12345;
      frame.Buffer(static_cast<PlaneType>(p))[i] = static_cast<uint8_t>(state >> 16);
    }
  const VideoFrameType key = kKeyFrame;
  ASSERT_EQ(encoder->Encode(frame, nullptr, &key, 1), 0);
  ASSERT_EQ(collector.frames.size(), 1u);
  EXPECT_EQ(collector.frames[0].width, 16u);
  // The raw picture takes 16 * 16 + 2 * 8 * 8 = 384 bytes; a larger coded frame shows that the
  // output went past the starting size.
  EXPECT_GT(collector.frames[0].bytes.size(), static_cast<size_t>(CalcBufferSize(kI420, 16, 16)));

  auto decoder = std::unique_ptr<VP8Decoder>(VP8Decoder::Create());
  PictureSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  ASSERT_EQ(decoder->InitDecode(&settings, 1), 0);
  // Decoding the frame proves that the enlarged buffer holds the complete data, not only a larger
  // length.
  ASSERT_EQ(decoder->Decode(ImageOf(collector.frames[0]), false, nullptr, nullptr, 0), 0);
  EXPECT_EQ(sink.width, 16);
  EXPECT_GT(Psnr(Packed(frame), sink.pictures[0]), 30.0);
}

TEST(VP8Encoder, ThreeTemporalLayersFollowTheirPattern) {
  VideoCodec settings = Vp8Settings(64, 64);
  settings.VP8.numberOfTemporalLayers = 3;
  const auto frames = EncodeMoving(64, 64, 9, settings);
  ASSERT_EQ(frames.size(), 9u);
  // The first frame is a key frame: base layer with layer sync.
  EXPECT_EQ(frames[0].info.VP8.temporalIdx, 0);
  EXPECT_TRUE(frames[0].info.VP8.layerSync);
  // With three layers the pattern 0, 2, 1, 2 repeats every four frames, so the base layer comes at
  // frames 0, 4 and 8.
  const int expected[] = {0, 2, 1, 2, 0, 2, 1, 2, 0};
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].info.VP8.temporalIdx, expected[i]) << "frame " << i;
  // After a key frame the next upper-layer frame is a sync point.
  EXPECT_TRUE(frames[1].info.VP8.layerSync);
  // The counter moves on with each base-layer frame, and upper-layer frames carry the value of the
  // base frame before them: frame 3 still has that of frame 0, frame 4 has one more, frame 8 two
  // more. It is 8 bits wide, hence the mask.
  const int tl0 = frames[0].info.VP8.tl0PicIdx;
  EXPECT_EQ(frames[3].info.VP8.tl0PicIdx, tl0);
  EXPECT_EQ(frames[4].info.VP8.tl0PicIdx, (tl0 + 1) & 0xFF);
  EXPECT_EQ(frames[8].info.VP8.tl0PicIdx, (tl0 + 2) & 0xFF);
}

// Targets are cumulative: with three layers at 1000, the base gets 400, the base plus layer 1 gets
// 600, and all three get 1000. The decimators agree with the ids: in 0, 2, 1, 2 one frame in four
// is base, two in four are layer 1 or below, and all belong to layer 2 or below, giving 4, 2, 1.
TEST(TemporalLayerPattern, RatesAndFlagsPerLayerCount) {
  struct Case {
    int layers, rate;
    std::vector<unsigned> targets, decimators, ids;
    int first_flags;
  } cases[] = {
      {2, 1000, {600, 1000}, {2, 1}, {0, 1}, 0x820000},
      {3, 1000, {400, 600, 1000}, {4, 2, 1}, {0, 2, 1, 2}, 0x820000},
      {4, 1000, {250, 400, 600, 1000}, {8, 4, 2, 1}, {0, 3, 2, 3, 1, 3, 2, 3}, 0xE20000},
  };
  for (const auto& c : cases) {
    TemporalLayerPattern pattern(c.layers, 0);
    vpx_codec_enc_cfg_t cfg{};
    ASSERT_TRUE(pattern.ConfigureRates(c.rate, &cfg));
    EXPECT_EQ(cfg.ts_number_layers, static_cast<unsigned>(c.layers));
    EXPECT_EQ(cfg.ts_periodicity, c.ids.size());
    for (size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(cfg.ts_target_bitrate[i], c.targets[i]) << c.layers << " layers, layer " << i;
      EXPECT_EQ(cfg.ts_rate_decimator[i], c.decimators[i]);
    }
    for (size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(cfg.ts_layer_id[i], c.ids[i]);
    EXPECT_EQ(pattern.NextFrameFlags(), c.first_flags);
  }
  vpx_codec_enc_cfg_t cfg{};
  // One layer is valid but needs no layering, so the zeroed configuration stays untouched; five
  // layers are refused.
  EXPECT_TRUE(TemporalLayerPattern(1, 0).ConfigureRates(100, &cfg));
  EXPECT_EQ(cfg.ts_number_layers, 0u);
  EXPECT_FALSE(TemporalLayerPattern(5, 0).ConfigureRates(100, &cfg));
  const int flags[] = {0xE20000, 0xA60000, 0xA40000, 0x660000, 0x440000, 0xD40000,
                       0xF40000, 0xD60000, 0xC20000, 0x860000, 0x840000, 0x820000, 0};
  for (int e = 0; e < 13; ++e) EXPECT_EQ(TemporalLayerPattern::FlagsOf(e), flags[e]) << "entry " << e;
  EXPECT_TRUE(TemporalLayerPattern::LayerSyncOf(5, 4));
  EXPECT_FALSE(TemporalLayerPattern::LayerSyncOf(5, 3));
}

TEST(ReferenceFrameSelector, AcknowledgedReferencesAlternateGoldenAndAltRef) {
  ReferenceFrameSelector rps;
  // At 90 ticks per millisecond, 100 ms is 9000 ticks, and 1.33 times that is 11970. The times
  // passed below are in these ticks.
  rps.SetRoundTripTime(100);  // 9000 ticks; update interval 11970
  // Before any acknowledgement: protect against the unconfirmed golden frame.
  EXPECT_EQ(rps.NextFrameFlags(1, false, 100000), kVp8NoRefGolden | kVp8NoUpdateGolden | kVp8NoUpdateAltRef);
  rps.OnKeyFrameSent(0x4005);
  // 0x4005 and 0x0005 differ only in bit 14, and an acknowledgement carries just the low 14 bits,
  // so this one confirms the key frame.
  rps.OnReferenceAck(0x0005);  // low 14 bits match
  EXPECT_TRUE(rps.received_ack());
  EXPECT_TRUE(rps.established_golden());
  // Golden is now confirmed, so the refresh goes to the other buffer, alt-ref, and picture 7
  // becomes the reference awaiting acknowledgement.
  EXPECT_EQ(rps.NextFrameFlags(7, false, 20000),
            kVp8NoRefLast | kVp8ForceAltRef | kVp8NoUpdateGolden | kVp8NoRefAltRef);
  // Within the interval: no refresh, keep both references.
  EXPECT_EQ(rps.NextFrameFlags(8, false, 25000), kVp8NoRefAltRef | kVp8NoUpdateGolden | kVp8NoUpdateAltRef);
  // Slice loss refreshes at most once per round trip.
  EXPECT_TRUE(rps.OnSliceLoss(30000));
  // 35000 is only 5000 ticks after the accepted report at 30000, less than the 9000 of a round
  // trip; 39001 is 9001 after it and counts again.
  EXPECT_FALSE(rps.OnSliceLoss(35000));
  EXPECT_TRUE(rps.OnSliceLoss(39001));
  rps.OnReferenceAck(8);  // not the last sent reference (7)
  EXPECT_TRUE(rps.established_golden());
  // Acknowledging 7 confirms the alt-ref refresh, so golden is no longer the established reference
  // and the next refresh can target it.
  rps.OnReferenceAck(7);
  EXPECT_FALSE(rps.established_golden());
}

TEST(VP8Decoder, LossWithoutKeyFrameAsksForOneAfterThirtyFrames) {
  const VideoCodec settings = Vp8Settings(64, 64);
  const auto frames = EncodeMoving(64, 64, 34, settings);
  ASSERT_EQ(frames.size(), 34u);
  auto decoder = std::unique_ptr<VP8Decoder>(VP8Decoder::Create());
  PictureSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  ASSERT_EQ(decoder->InitDecode(&settings, 1), 0);
  ASSERT_EQ(decoder->Decode(ImageOf(frames[0]), false, nullptr, nullptr, 0), 0);
  // Frame 1 is lost; frames 2.. arrive with the missing flag on the first.
  std::vector<int> results;
  // Frames 2 to 32 make 31 calls: the first 30 succeed although their references are damaged, and
  // the 31st, frame 32, reports the error. Frame 33 is kept for the check after it.
  for (int i = 2; i < 33; ++i)
    results.push_back(decoder->Decode(ImageOf(frames[i]), i == 2, nullptr, nullptr, 0));
  ASSERT_EQ(results.size(), 31u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(results[i], 0) << "frame " << i + 2;
  EXPECT_EQ(results[30], WEBRTC_VIDEO_CODEC_ERROR);
  // The count starts again: the next frame decodes.
  EXPECT_EQ(decoder->Decode(ImageOf(frames[33]), false, nullptr, nullptr, 0), 0);
}

TEST(VP8Decoder, CopyContinuesLikeTheOriginal) {
  const VideoCodec settings = Vp8Settings(96, 64);
  const auto frames = EncodeMoving(96, 64, 8, settings);
  auto decoder = std::unique_ptr<VP8Decoder>(VP8Decoder::Create());
  PictureSink sink;
  decoder->RegisterDecodeCompleteCallback(&sink);
  ASSERT_EQ(decoder->InitDecode(&settings, 1), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(decoder->Decode(ImageOf(frames[i]), false, nullptr, nullptr, 0), 0);
  auto copy = std::unique_ptr<VideoDecoder>(decoder->Copy());
  ASSERT_NE(copy, nullptr);
  PictureSink copy_sink;
  // The copy gets a sink of its own, so its pictures stay apart from those of the decoder it was
  // made from.
  copy->RegisterDecodeCompleteCallback(&copy_sink);
  for (int i = 5; i < 8; ++i) {
    ASSERT_EQ(decoder->Decode(ImageOf(frames[i]), false, nullptr, nullptr, 0), 0);
    ASSERT_EQ(copy->Decode(ImageOf(frames[i]), false, nullptr, nullptr, 0), 0);
  }
  ASSERT_EQ(copy_sink.pictures.size(), 3u);
  // The original's sink already holds five pictures from before the copy, hence the offset.
  // Equality is exact because both decoders must hold identical reference pictures.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copy_sink.pictures[i], sink.pictures[5 + i]) << "frame " << 5 + i;
  EXPECT_EQ(decoder->Reset(), 0);
}

TEST(I420Codec, PackedPicturesRoundTripAndBufferGrows) {
  VideoCodec settings;
  ASSERT_EQ(VideoCodingCodec(1, &settings), 0);
  settings.width = 176;
  settings.height = 144;
  I420Encoder encoder;
  Collector collector;
  I420VideoFrame frame;
  MakeMovingFrame(frame, 176, 144, 3);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1440), 0);
  EXPECT_EQ(encoder.Encode(frame, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  encoder.RegisterEncodeCompleteCallback(&collector);
  ASSERT_EQ(encoder.Encode(frame, nullptr, nullptr, 0), 0);
  ASSERT_EQ(collector.frames.size(), 1u);
  // 176 * 144 luma bytes plus two chroma planes of 88 * 72 make 38016.
  EXPECT_EQ(collector.frames[0].bytes.size(), 38016u);
  EXPECT_EQ(collector.frames[0].type, kKeyFrame);
  EXPECT_EQ(collector.frames[0].bytes, Packed(frame));
  EXPECT_FALSE(collector.frames[0].has_info);
  EXPECT_FALSE(collector.frames[0].has_frag);

  I420VideoFrame large, tiny;
  MakeMovingFrame(large, 352, 288, 1);
  MakeMovingFrame(tiny, 5, 3, 1);
  ASSERT_EQ(encoder.Encode(large, nullptr, nullptr, 0), 0);
  ASSERT_EQ(encoder.Encode(tiny, nullptr, nullptr, 0), 0);
  EXPECT_EQ(collector.frames[1].bytes.size(), 152064u);
  EXPECT_EQ(collector.frames[1].bytes, Packed(large));
  // Chroma sizes round up for odd dimensions: 5 * 3 = 15 luma bytes plus 2 * (3 * 2) = 12 chroma
  // bytes. Coming after the larger picture, this also checks that the reported length shrinks
  // again.
  EXPECT_EQ(collector.frames[2].bytes.size(), 27u);

  I420Decoder decoder;
  PictureSink sink;
  EncodedImage image = ImageOf(collector.frames[0]);
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  decoder.RegisterDecodeCompleteCallback(&sink);
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_UNINITIALIZED);
  EncodedImage null_image;
  null_image._length = 5;
  // The decoder is still uninitialised here, yet the answer is a parameter error: the image is
  // checked before the decoder's state.
  EXPECT_EQ(decoder.Decode(null_image, false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
  ASSERT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), 0);
  ASSERT_EQ(sink.pictures.size(), 1u);
  EXPECT_EQ(sink.pictures[0], collector.frames[0].bytes);
  EXPECT_EQ(sink.timestamps[0], frame.timestamp());
  // A picture shorter than the configured size is refused, not read past its end.
  image._length = 38015;
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  image._length = 0;
  EXPECT_EQ(decoder.Decode(image, false, nullptr, nullptr, 0), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(decoder.Copy(), nullptr);
  // Zeroed settings have no width or height, so neither side can size a picture from them.
  VideoCodec zero{};
  EXPECT_EQ(decoder.InitDecode(&zero, 1), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_EQ(encoder.InitEncode(&zero, 1, 1440), WEBRTC_VIDEO_CODEC_ERR_PARAMETER);
}

TEST(VideoCodingCodec, BuiltInDefaults) {
  EXPECT_EQ(VideoCodingNumberOfCodecs(), 2);
  VideoCodec codec;
  // With two codecs the valid indexes are 0 and 1; a bad index gives -1 and a null destination
  // gives -4.
  EXPECT_EQ(VideoCodingCodec(2, &codec), -1);
  EXPECT_EQ(VideoCodingCodec(0, nullptr), -4);
  ASSERT_EQ(VideoCodingCodec(0, &codec), 0);
  EXPECT_STREQ(codec.plName, "VP8");
  EXPECT_EQ(codec.plType, 120);
  EXPECT_EQ(codec.maxBitrate, 0u);
  EXPECT_EQ(codec.startBitrate, 100u);
  EXPECT_EQ(codec.VP8.resilience, kResilientStream);
  EXPECT_TRUE(codec.VP8.denoisingOn);
  EXPECT_TRUE(codec.VP8.frameDroppingOn);
  ASSERT_EQ(VideoCodingCodec(1, &codec), 0);
  EXPECT_STREQ(codec.plName, "I420");
  EXPECT_EQ(codec.codecType, kVideoCodecI420);
  EXPECT_EQ(codec.plType, 124);
  // The raw rate in kbit/s: 352 * 288 * 1.5 bytes * 8 bits * 30 frames / 1000 = 36495, rounded
  // down.
  EXPECT_EQ(codec.startBitrate, 36495u);
  EXPECT_EQ(codec.maxBitrate, 36495u);
  EXPECT_EQ(codec.width, 352);
  EXPECT_EQ(codec.minBitrate, 30u);
  EXPECT_EQ(codec.maxFramerate, 30);
  EXPECT_FALSE(codec.VP8.denoisingOn);
}

}  // namespace
}  // namespace engine
