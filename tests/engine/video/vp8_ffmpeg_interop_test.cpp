// VP8 streams checked against ffmpeg's own reader and decoder, in both directions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/video/avi_file.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/vp8_codec.h"
#include "video_test_support.h"

namespace engine {
namespace {

using namespace engine::test;

const char kFfmpeg[] = "/usr/bin/ffmpeg";
const char kFfprobe[] = "/usr/bin/ffprobe";

// Copies each encoded frame, since the streams are written to files and measured after the encoder
// has gone on to later pictures.
class Frames : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    frames.emplace_back(image._buffer, image._buffer + image._length);
    return 0;
  }
  std::vector<std::vector<uint8_t>> frames;
};

// Stores the pictures packed, ready to compare with raw video. The width and height are those of
// the latest picture only.
class Pictures : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame& frame) override {
    pictures.push_back(Packed(frame));
    width = frame.width();
    height = frame.height();
    return 0;
  }
  std::vector<std::vector<uint8_t>> pictures;
  int width = 0, height = 0;
};

// Both programs must be present and executable at exactly these paths; otherwise the tests are
// skipped and not failed.
bool HaveTools() { return access(kFfmpeg, X_OK) == 0 && access(kFfprobe, X_OK) == 0; }

TEST(Vp8FfmpegInterop, OurStreamDecodesInFfmpegWithSizeAndFrameCount) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kWidth = 320, kHeight = 240, kCount = 25;
  VideoCodec settings;
  ASSERT_EQ(VideoCodingCodec(0, &settings), 0);
  settings.width = kWidth;
  settings.height = kHeight;
  settings.startBitrate = 1500;
  // With dropping on, the encoder could give fewer frames than pictures, and frame i would no
  // longer belong to source i.
  settings.VP8.frameDroppingOn = false;
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  Frames out;
  encoder->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(encoder->InitEncode(&settings, 1, 1440), 0);
  I420VideoFrame frame;
  std::vector<std::vector<uint8_t>> sources;
  for (int i = 0; i < kCount; ++i) {
    MakeMovingFrame(frame, kWidth, kHeight, i);
    // Kept from before encoding, as the reference for the picture that ffmpeg decodes at the same
    // index.
    sources.push_back(Packed(frame));
    // No frame type is requested, so the choice of key and delta frames is left to the encoder.
    ASSERT_EQ(encoder->Encode(frame, nullptr, nullptr, 0), 0);
  }
  ASSERT_EQ(out.frames.size(), static_cast<size_t>(kCount));

  ScratchDir dir;
  const std::string ivf = dir.File("ours.ivf");
  ASSERT_TRUE(WriteFile(ivf, IvfFile(kWidth, kHeight, 30, out.frames)));
  // With -count_frames ffprobe reads through the stream and counts what it finds, so the 25 below
  // does not come from the count in the IVF header.
  const ToolResult probe = RunTool({kFfprobe, "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                    "default=noprint_wrappers=1", ivf});
  ASSERT_EQ(probe.status, 0);
  EXPECT_EQ(probe.out, "codec_name=vp8\nwidth=320\nheight=240\nnb_read_frames=25\n");

  const std::string yuv = dir.File("ours.yuv");
  // Raw output has no headers or separators, so the file is just the pictures in a row: 115200
  // bytes each at 320x240, or 2880000 for all 25.
  ASSERT_EQ(RunTool({kFfmpeg, "-v", "error", "-y", "-i", ivf, "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv}).status, 0);
  const std::vector<uint8_t> decoded = ReadFile(yuv);
  const size_t picture = static_cast<size_t>(CalcBufferSize(kI420, kWidth, kHeight));
  ASSERT_EQ(decoded.size(), picture * kCount);
  for (int i = 0; i < kCount; ++i) {
    // Picture i takes the bytes from i * picture up to, but not including, (i + 1) * picture.
    const std::vector<uint8_t> one(decoded.begin() + static_cast<long>(i * picture),
                                   decoded.begin() + static_cast<long>((i + 1) * picture));
    // VP8 is lossy, so equality cannot be asked for. 30 dB corresponds to a mean squared error of
    // about 65, while a wrong or shifted picture would differ far more.
    EXPECT_GT(Psnr(sources[i], one), 30.0) << "frame " << i;
  }
}

TEST(Vp8FfmpegInterop, FfmpegStreamDecodesInOurs) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir;
  const std::string ivf = dir.File("theirs.ivf");
  const std::string yuv = dir.File("theirs.yuv");
  // With -g 10 a key frame comes at least every ten frames, so the 20 frames also test a key frame
  // in the middle of the stream.
  ASSERT_EQ(RunTool({kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15", "-frames:v",
                     "20", "-c:v", "libvpx", "-b:v", "400k", "-g", "10", ivf})
                .status,
            0);
  // ffmpeg decodes the same file to give the reference. The comparison therefore measures the
  // difference between the two decoders and leaves out the loss from encoding.
  ASSERT_EQ(RunTool({kFfmpeg, "-v", "error", "-y", "-i", ivf, "-f", "rawvideo", "-pix_fmt", "yuv420p", yuv}).status, 0);
  const auto frames = IvfFrames(ReadFile(ivf));
  ASSERT_EQ(frames.size(), 20u);
  const std::vector<uint8_t> reference = ReadFile(yuv);

  VideoCodec settings;
  ASSERT_EQ(VideoCodingCodec(0, &settings), 0);
  auto decoder = std::unique_ptr<VP8Decoder>(VP8Decoder::Create());
  Pictures pictures;
  decoder->RegisterDecodeCompleteCallback(&pictures);
  ASSERT_EQ(decoder->InitDecode(&settings, 1), 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    EncodedImage image;
    // The image borrows the bytes of frames[i], which stay alive through the loop. The cast is
    // needed only because _buffer is not a pointer to const.
    image._buffer = const_cast<uint8_t*>(frames[i].data());
    image._length = image._size = static_cast<uint32_t>(frames[i].size());
    // A VP8 key frame has the lowest bit of its first byte clear.
    image._frameType = (frames[i][0] & 1) == 0 ? kKeyFrame : kDeltaFrame;
    image._completeFrame = true;
    // 6000 ticks of the 90 kHz clock are one fifteenth of a second, matching the rate of the
    // generated clip.
    image._timeStamp = static_cast<uint32_t>(i * 6000);
    ASSERT_EQ(decoder->Decode(image, false, nullptr, nullptr, 0), 0) << "frame " << i;
  }
  ASSERT_EQ(pictures.pictures.size(), 20u);
  EXPECT_EQ(pictures.width, 176);
  EXPECT_EQ(pictures.height, 144);
  // The size of one 176x144 picture in 4:2:0: 25344 luma bytes and half as many again for the two
  // chroma planes.
  const size_t picture = 38016;
  ASSERT_EQ(reference.size(), picture * 20);
  for (size_t i = 0; i < 20; ++i) {
    const std::vector<uint8_t> one(reference.begin() + static_cast<long>(i * picture),
                                   reference.begin() + static_cast<long>((i + 1) * picture));
    // Our decoder deblocks after decoding, so the pictures are close, not identical.
    EXPECT_GT(Psnr(one, pictures.pictures[i]), 35.0) << "frame " << i;
  }
}

TEST(Vp8FfmpegInterop, OurVp8AviPlaysInFfprobeWithItsIndex) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kWidth = 176, kHeight = 144, kCount = 12;
  VideoCodec settings;
  ASSERT_EQ(VideoCodingCodec(0, &settings), 0);
  settings.width = kWidth;
  settings.height = kHeight;
  settings.startBitrate = 300;
  settings.maxFramerate = 15;
  settings.VP8.frameDroppingOn = false;
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  Frames out;
  encoder->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(encoder->InitEncode(&settings, 1, 1440), 0);
  I420VideoFrame frame;
  for (int i = 0; i < kCount; ++i) {
    MakeMovingFrame(frame, kWidth, kHeight, i);
    ASSERT_EQ(encoder->Encode(frame, nullptr, nullptr, 0), 0);
  }
  // One frame per picture is needed here because the expected ffprobe output below names 12
  // frames.
  ASSERT_EQ(out.frames.size(), static_cast<size_t>(kCount));

  ScratchDir dir;
  const std::string path = dir.File("vp8.avi");
  AviFile avi;
  AVISTREAMHEADER header;
  header.fccType = MakeFourCc('v', 'i', 'd', 's');
  header.fccHandler = MakeFourCc('V', 'P', '8', '0');
  // The frame rate is dwRate divided by dwScale, here 15 a second, the same as the encoder's
  // maxFramerate.
  header.dwScale = 1;
  header.dwRate = 15;
  header.rcFrame = {0, 0, kWidth, kHeight};
  BITMAPINFOHEADER_AVI format;
  format.biWidth = kWidth;
  format.biHeight = kHeight;
  format.biBitCount = 24;
  format.biCompression = MakeFourCc('V', 'P', '8', '0');
  // The stream is described before the file is created, and the file is closed before ffprobe
  // opens it. Keep this order, as the probe needs the finished file.
  ASSERT_EQ(avi.SetVideoStream(header, format, nullptr, 0), 0);
  ASSERT_EQ(avi.CreateFile(path.c_str()), 0);
  for (const auto& f : out.frames) ASSERT_GT(avi.WriteVideoChunk(f.data(), static_cast<int32_t>(f.size())), 0);
  ASSERT_EQ(avi.Close(), 0);

  const ToolResult probe = RunTool({kFfprobe, "-v", "error", "-count_frames", "-show_entries",
                                    "stream=codec_name,width,height,nb_frames,nb_read_frames", "-of",
                                    "default=noprint_wrappers=1", path});
  ASSERT_EQ(probe.status, 0);
  // nb_frames is the number the file declares and nb_read_frames the number ffprobe counted, so a
  // wrong count in the header shows up even when all frames are readable.
  EXPECT_EQ(probe.out, "codec_name=vp8\nwidth=176\nheight=144\nnb_frames=12\nnb_read_frames=12\n");
  // The index holds one entry per frame, at the offsets where the chunks are.
  const ToolResult packets = RunTool({kFfprobe, "-v", "error", "-show_entries", "packet=pos,size", "-of", "csv=p=0", path});
  ASSERT_EQ(packets.status, 0);
  std::string expected;
  // The offset of the first video chunk. A change in how much space the writer puts before its
  // first chunk must be followed here; the first frame's data is then expected at 2056.
  size_t pos = 2048;
  for (const auto& f : out.frames) {
    // ffprobe prints the fields in its own order, size before position, although the request names
    // the position first.
    expected += std::to_string(f.size()) + "," + std::to_string(pos + 8) + "\n";  // data after the chunk header
    // Each chunk has an 8 byte header and is padded to an even length: a frame of 101 bytes moves
    // the next chunk on by 110.
    pos += 8 + f.size() + (f.size() & 1);
  }
  EXPECT_EQ(packets.out, expected);
}

}  // namespace
}  // namespace engine
