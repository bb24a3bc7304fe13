/*
 * Checks AviFile by writing small AVI files, comparing their bytes at fixed offsets and reading
 * them back. A writer is driven in a set order: SetVideoStream and, where there is sound,
 * SetAudioStream, then CreateFile, the chunk writes and Close, after which sizes, frame counts and
 * index stand in the file. A reader is opened for either video or audio and must be closed before
 * it is opened again. OneFrameFile supplies the small VP8 file from which the looping,
 * oversized-chunk and damage tests start, the last two changing its bytes before they open it.
 */
#include "engine/video/avi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "video_test_support.h"

namespace engine {
namespace {

using namespace engine::test;

// Reads a little-endian value; at + 3 must lie inside the vector. The top byte is widened to
// uint32_t before its shift because a byte promotes to signed int, where a value of 0x80 or more
// would land in the sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// All four bytes must lie inside the vector. Codes are compared at full width, so the form type
// has to be given as "AVI " with its trailing space.
std::string Four(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 4)); }

AVISTREAMHEADER VideoHeader(uint32_t handler, int width, int height) {
  AVISTREAMHEADER h;
  h.fccType = MakeFourCc('v', 'i', 'd', 's');
  h.fccHandler = handler;
  h.dwScale = 1;
  // The frame rate is dwRate / dwScale, here 15 / 1; the 66666 microseconds per frame expected at
  // byte 32 of the file come from it (1000000 / 15, rounded down).
  h.dwRate = 15;
  // A 4:2:0 picture takes one and a half bytes per pixel: 16x8 gives 128 * 3 / 2 = 192, the size
  // of the raw pictures written in the padding test.
  h.dwSuggestedBufferSize = static_cast<uint32_t>(width * height * 3 / 2);
  h.rcFrame = {0, 0, static_cast<int16_t>(width), static_cast<int16_t>(height)};
  return h;
}

BITMAPINFOHEADER_AVI VideoFormat(uint32_t compression, int width, int height) {
  BITMAPINFOHEADER_AVI f;
  f.biWidth = width;
  f.biHeight = height;
  f.biBitCount = 12;
  f.biCompression = compression;
  f.biSizeImage = static_cast<uint32_t>(width * height * 3 / 2);
  return f;
}

// Fills both structures for 8 kHz mono 16-bit PCM. The fields depend on each other: one sample is
// 2 bytes (nBlockAlign, dwSampleSize), so a second takes 8000 * 2 = 16000 bytes. Change the rate
// or the sample width and the derived fields must follow.
void AudioStream(AVISTREAMHEADER& h, WAVEFORMATEX_AVI& w) {
  h.fccType = MakeFourCc('a', 'u', 'd', 's');
  h.dwScale = 1;
  h.dwRate = 8000;
  h.dwSampleSize = 2;
  w.wFormatTag = 1;
  w.nChannels = 1;
  w.nSamplesPerSec = 8000;
  w.nAvgBytesPerSec = 16000;
  w.nBlockAlign = 2;
  w.wBitsPerSample = 16;
}

// A 32x32 VP8 file of one frame, as this writer lays it out (the frame's chunk at byte 2048);
// its bytes.
std::vector<uint8_t> OneFrameFile(const std::string& path, const std::vector<uint8_t>& frame) {
  AviFile avi;
  const uint32_t vp8 = MakeFourCc('V', 'P', '8', '0');
  // These are EXPECT checks because the ASSERT macros return without a value and so can't be used
  // in a function that returns one.
  EXPECT_EQ(avi.SetVideoStream(VideoHeader(vp8, 32, 32), VideoFormat(vp8, 32, 32), nullptr, 0), 0);
  EXPECT_EQ(avi.CreateFile(path.c_str()), 0);
  // The result counts the 8-byte chunk header and the pad byte: a frame of 3 bytes gives 8 + 3 + 1
  // and one of 4 bytes gives 8 + 4, both 12. A frame of another length needs a different
  // expectation here.
  EXPECT_EQ(avi.WriteVideoChunk(frame.data(), static_cast<int32_t>(frame.size())), 12);
  EXPECT_EQ(avi.Close(), 0);
  return ReadFile(path);
}

TEST(AviFile, EmptyVideoAndAudioFileLayout) {
  ScratchDir dir;
  const std::string path = dir.File("empty.avi");
  AviFile avi;
  AVISTREAMHEADER audio_header;
  WAVEFORMATEX_AVI wave;
  AudioStream(audio_header, wave);
  const uint32_t i420 = MakeFourCc('I', '4', '2', '0');
  ASSERT_EQ(avi.SetVideoStream(VideoHeader(i420, 176, 144), VideoFormat(i420, 176, 144), nullptr, 0), 0);
  ASSERT_EQ(avi.SetAudioStream(audio_header, wave), 0);
  EXPECT_EQ(avi.WriteVideoChunk(reinterpret_cast<const uint8_t*>("x"), 1), -1);  // not created
  ASSERT_EQ(avi.CreateFile(path.c_str()), 0);
  EXPECT_EQ(avi.SetAudioStream(audio_header, wave), -1);  // after creation
  ASSERT_EQ(avi.Close(), 0);
  const auto b = ReadFile(path);
  // Without chunks the file is the 2048 bytes up to the end of the "movi" code, plus the 8-byte
  // header of an empty index.
  ASSERT_EQ(b.size(), 2048u + 8);
  // Where each four-character code must stand. The second stream list starts at 232 because the
  // first one is 136 bytes long, counted from its "strl" code at 96.
  struct Field {
    size_t at;
    std::string four;
  } fours[] = {{0, "RIFF"}, {8, "AVI "}, {12, "LIST"}, {20, "hdrl"}, {24, "avih"}, {88, "LIST"}, {96, "strl"},
               {100, "strh"}, {108, "vids"}, {112, "I420"}, {164, "strf"}, {212, "strn"}, {220, "Engi"},
               {232, "LIST"}, {240, "strl"}, {252, "auds"}, {308, "strf"}, {334, "strn"}, {354, "JUNK"},
               {2036, "LIST"}, {2044, "movi"}, {2048, "idx1"}};
  for (const auto& f : fours) EXPECT_EQ(Four(b, f.at), f.four) << "at " << f.at;
  // Sizes and header fields. A list's size counts from its type code, so hdrl at 20 with size 334
  // ends at 354, where JUNK starts; JUNK's payload starts at 362 and its 1674 bytes reach 2036,
  // the movi list. That filler keeps the first chunk at 2048 whatever the headers take up.
  struct Value {
    size_t at;
    uint32_t value;
  } values[] = {{4, 2048},   {16, 334},   {28, 56},     {32, 66666}, {44, 0x10910}, {48, 0},  {56, 2},
                {64, 176},   {68, 144},   {92, 136},    {140, 0},    {168, 40},     {216, 12}, {236, 114},
                {284, 0},    {312, 18},   {358, 1674},  {2040, 4},   {2052, 0}};
  for (const auto& v : values) EXPECT_EQ(Le32(b, v.at), v.value) << "at " << v.at;
}

TEST(AviFile, ChunksPaddedIndexedAndPlayedByFfprobe) {
  ScratchDir dir;
  const std::string path = dir.File("av.avi");
  {
    AviFile avi;
    AVISTREAMHEADER audio_header;
    WAVEFORMATEX_AVI wave;
    AudioStream(audio_header, wave);
    const uint32_t i420 = MakeFourCc('I', '4', '2', '0');
    ASSERT_EQ(avi.SetVideoStream(VideoHeader(i420, 16, 8), VideoFormat(i420, 16, 8), nullptr, 0), 0);
    ASSERT_EQ(avi.SetAudioStream(audio_header, wave), 0);
    ASSERT_EQ(avi.CreateFile(path.c_str()), 0);
    const std::vector<uint8_t> picture(192, 0x80);
    const std::vector<uint8_t> odd(5, 7), pcm(320, 1);
    // An odd payload gets one pad byte: 8 + 5 + 1 = 14. The 192-byte and 320-byte chunks below are
    // even and add only their header.
    EXPECT_EQ(avi.WriteAudioChunk(odd.data(), 5), 14);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(avi.WriteVideoChunk(picture.data(), 192), 200);
      EXPECT_EQ(avi.WriteAudioChunk(pcm.data(), 320), 328);
    }
    ASSERT_EQ(avi.Close(), 0);
  }
  const auto b = ReadFile(path);
  // First chunk: 01wb, length 5, data, pad.
  EXPECT_EQ(Four(b, 2048), "01wb");
  EXPECT_EQ(Le32(b, 2052), 5u);
  EXPECT_EQ(b[2061], 0);
  EXPECT_EQ(Four(b, 2062), "00db");
  EXPECT_EQ(Le32(b, 48), 3u);   // dwTotalFrames
  EXPECT_EQ(Le32(b, 140), 3u);  // video dwLength
  // The audio length counts chunks, not samples: the 5-byte one and three of 320 bytes.
  EXPECT_EQ(Le32(b, 284), 4u);  // audio dwLength
  // The index follows the last chunk: 2048 + 14 + 3 * 528 = 3646. The movi size therefore has to
  // be 3646 - 2044 = 1602.
  const size_t idx = 2048 + 14 + 3 * (200 + 328);
  EXPECT_EQ(Le32(b, 2040), idx - 2044);
  ASSERT_EQ(Four(b, idx), "idx1");
  // Each of the seven chunks has a 16-byte entry: code, flags, offset, length. The first entry
  // starts at idx + 8 and the second at idx + 24.
  EXPECT_EQ(Le32(b, idx + 4), 7u * 16);
  EXPECT_EQ(Four(b, idx + 8), "01wb");
  EXPECT_EQ(Le32(b, idx + 16), 4u);  // offset from "movi"
  EXPECT_EQ(Le32(b, idx + 20), 5u);  // length without the pad byte
  EXPECT_EQ(Four(b, idx + 24), "00db");
  // The second chunk starts 14 bytes after the first, so its offset is 4 + 14 = 18; the offset
  // does include the pad byte that the length leaves out.
  EXPECT_EQ(Le32(b, idx + 32), 18u);
  EXPECT_EQ(Le32(b, 4), b.size() - 8);

  // The outside check of the file runs only where ffprobe is installed; elsewhere the test goes on
  // without it.
  if (access("/usr/bin/ffprobe", X_OK) == 0) {
    const ToolResult probe = RunTool({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                      "stream=codec_type,width,height,nb_read_packets", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, "video,16,8,3\naudio,4\n");
  }

  AviFile reader;
  ASSERT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), 0);
  EXPECT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), -1);
  std::vector<uint8_t> buffer(400);
  int32_t length = static_cast<int32_t>(buffer.size());
  uint8_t config[64];
  // Goes in as the room in config and comes back as the bytes stored, here 0 because the writer
  // was given no codec configuration.
  int32_t config_length = 64;
  AVISTREAMHEADER header;
  BITMAPINFOHEADER_AVI format;
  ASSERT_EQ(reader.VideoStreamInfo(header, format, config, config_length), 0);
  EXPECT_EQ(format.biWidth, 16);
  EXPECT_EQ(header.dwLength, 3u);
  EXPECT_EQ(config_length, 0);
  EXPECT_EQ(reader.ReadAudio(buffer.data(), length), -1);  // opened as video
  for (int i = 0; i < 3; ++i) {
    // ReadVideo takes the buffer size in length and replaces it with the chunk's size, or with 0
    // on failure, so it is set again before each read.
    length = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(reader.ReadVideo(buffer.data(), length), 0) << "frame " << i;  // audio chunks skipped
    EXPECT_EQ(length, 192);
    EXPECT_EQ(buffer[0], 0x80);
  }
  length = static_cast<int32_t>(buffer.size());
  EXPECT_EQ(reader.ReadVideo(buffer.data(), length), -1);
  EXPECT_EQ(length, 0);
  reader.Close();

  // Audio with a buffer too small for the next chunk: that chunk is dropped.
  ASSERT_EQ(reader.Open(AviFile::AVI_AUDIO, path.c_str()), 0);
  WAVEFORMATEX_AVI wave;
  ASSERT_EQ(reader.AudioStreamInfo(wave), 0);
  EXPECT_EQ(wave.nSamplesPerSec, 8000u);
  // The first audio chunk holds 5 bytes and doesn't fit into 4. That the following read returns
  // 320 bytes, not 5, shows that the reader has moved past it.
  length = 4;
  EXPECT_EQ(reader.ReadAudio(buffer.data(), length), -1);
  EXPECT_EQ(length, 0);
  length = static_cast<int32_t>(buffer.size());
  ASSERT_EQ(reader.ReadAudio(buffer.data(), length), 0);
  EXPECT_EQ(length, 320);
  reader.Close();
}

TEST(AviFile, LoopingReadWithoutMatchingChunkEnds) {
  ScratchDir dir;
  const std::string path = dir.File("video_only.avi");
  const auto b = OneFrameFile(path, {1, 2, 3});
  // The flags differ from those of the file with both streams (0x10910) only in bit 0x100.
  EXPECT_EQ(Le32(b, 44), 0x10810u);
  EXPECT_EQ(Four(b, 2048), "00dc");

  AviFile reader;
  // Opened as audio with looping, a file without audio chunks ends the read.
  ASSERT_EQ(reader.Open(AviFile::AVI_AUDIO, path.c_str(), true), 0);
  uint8_t audio[16];
  int32_t audio_length = sizeof audio;
  // The read has to give up once it finds nothing to return; a reader that kept rewinding would
  // hang here.
  EXPECT_EQ(reader.ReadAudio(audio, audio_length), -1);
  EXPECT_EQ(audio_length, 0);
  reader.Close();
  // Opened as video with looping: the single frame comes back again and again.
  ASSERT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str(), true), 0);
  uint8_t buffer[16];
  for (int i = 0; i < 3; ++i) {
    int32_t length = sizeof buffer;
    ASSERT_EQ(reader.ReadVideo(buffer, length), 0);
    EXPECT_EQ(length, 3);
  }
  reader.Close();
}

TEST(AviFile, ChunkClaimingFourGibibytesLessOneRunsPastTheEnd) {
  ScratchDir dir;
  const std::string path = dir.File("huge_junk.avi");
  auto bytes = OneFrameFile(path, {1, 2, 3, 4});
  ASSERT_EQ(Four(bytes, 2048), "00dc");
  // In front of the frame: a chunk of 4 GiB less one byte (with its pad byte, 4 GiB), whose
  // first bytes look like a frame of their own. Everything after its header is its payload.
  const uint8_t junk[] = {'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0xFF, '0', '0', 'd', 'c', 2, 0, 0, 0, 9, 9};
  // The claimed size plus its pad byte is 2^32, which wraps to 0 in 32-bit arithmetic. A reader
  // that stepped that way would land right behind the header, on the fake "00dc" chunk of 2 bytes,
  // and return 9, 9.
  bytes.insert(bytes.begin() + 2048, std::begin(junk), std::end(junk));
  ASSERT_TRUE(WriteFile(path, bytes));
  AviFile reader;
  ASSERT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), 0);
  // Zeroed so that the check for 9 below is meaningful when nothing has been written to the
  // buffer.
  uint8_t buffer[16] = {};
  int32_t length = sizeof buffer;
  EXPECT_EQ(reader.ReadVideo(buffer, length), -1);
  EXPECT_EQ(length, 0);
  EXPECT_NE(buffer[0], 9) << "a frame was read from inside another chunk";
}

TEST(AviFile, RefusesDamagedAndUnsupportedFiles) {
  ScratchDir dir;
  const auto bytes = OneFrameFile(dir.File("good.avi"), {1, 2, 3, 4});
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  } cases[] = {{"not RIFF", 0, 'X'}, {"not AVI", 8, 'X'}, {"must use index", 44, 0x30}, {"no streams", 56, 0},
               {"no hdrl", 20, 'x'}, {"no movi", 2044, 'x'}};
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so exactly one byte is wrong and the refusal can be put
    // down to it. Setting byte 44 from 0x10 to 0x30, for instance, turns on just the flag bit
    // 0x20.
    auto damaged = bytes;
    damaged[c.at] = c.value;
    const std::string path = dir.File("damaged.avi");
    ASSERT_TRUE(WriteFile(path, damaged));
    AviFile reader;
    EXPECT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), -1) << c.name;
  }
  const std::string cut = dir.File("cut.avi");
  // 150 bytes end inside the video stream header, whose data runs from 108 to 164.
  ASSERT_TRUE(WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 150)));
  AviFile reader;
  EXPECT_EQ(reader.Open(AviFile::AVI_VIDEO, cut.c_str()), -1);
}

TEST(AviFile, WriteFailuresAreReportedAndTheSameObjectWritesAgain) {
  const uint32_t vp8 = MakeFourCc('V', 'P', '8', '0');
  const std::vector<uint8_t> frame(20000, 0x5A);
  {
    // A device that takes no bytes: the failure shows at the chunk or at the close.
    AviFile avi;
    ASSERT_EQ(avi.SetVideoStream(VideoHeader(vp8, 32, 32), VideoFormat(vp8, 32, 32), nullptr, 0), 0);
    ASSERT_EQ(avi.CreateFile("/dev/full"), 0);
    // Keeps the lowest result of the four writes, so a single failure among them isn't lost.
    // Buffered output may hide the error until a flush, which is why Close must report it too.
    int32_t worst = 0;
    for (int i = 0; i < 4; ++i) worst = std::min(worst, avi.WriteVideoChunk(frame.data(), 20000));
    const int32_t closed = avi.Close();
    EXPECT_TRUE(worst < 0 || closed < 0);
    EXPECT_EQ(closed, -1);
  }
  ScratchDir dir;
  // Declared outside the loop on purpose: the second file is written by an object that has already
  // been closed once, with its stream set again first.
  AviFile avi;
  for (const char* name : {"first.avi", "second.avi"}) {
    const std::string path = dir.File(name);
    ASSERT_EQ(avi.SetVideoStream(VideoHeader(vp8, 32, 32), VideoFormat(vp8, 32, 32), nullptr, 0), 0) << name;
    ASSERT_EQ(avi.CreateFile(path.c_str()), 0) << name;
    EXPECT_EQ(avi.WriteVideoChunk(frame.data(), 101), 8 + 102);
    EXPECT_EQ(avi.WriteVideoChunk(frame.data(), 100), 8 + 100);
    ASSERT_EQ(avi.Close(), 0);
    AviFile reader;
    ASSERT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), 0) << name;
    std::vector<uint8_t> buffer(200);
    // The lengths read back are those written; the pad byte after the 101-byte frame is skipped
    // and not reported.
    for (int32_t expected : {101, 100}) {
      int32_t length = 200;
      ASSERT_EQ(reader.ReadVideo(buffer.data(), length), 0);
      EXPECT_EQ(length, expected);
      EXPECT_EQ(buffer[0], 0x5A);
    }
    int32_t length = 200;
    EXPECT_EQ(reader.ReadVideo(buffer.data(), length), -1);  // no loop: the end
    const auto b = ReadFile(path);
    EXPECT_EQ(Le32(b, 4), b.size() - 8);  // RIFF size written at close
    // Two in both files: the frame count of the first doesn't carry over into the second.
    EXPECT_EQ(Le32(b, 48), 2u);           // total frames
  }
}

}  // namespace
}  // namespace engine
