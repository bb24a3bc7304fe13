// AVI recording and playback of video: pictures recorded as VP8 or raw I420, alone or in step
// with audio, read back paced by the clock or by the audio played, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/avi_video_player.h"
#include "engine/video/avi_video_recorder.h"
#include "tests/engine/video/video_test_support.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

using ::ScratchDir;

class StepClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 1000000;
};

VideoCodec Codec(const char* name, int fps) {
  VideoCodec codec{};
  std::snprintf(codec.plName, sizeof codec.plName, "%s", name);
  codec.codecType = std::string(name) == "VP8" ? kVideoCodecVP8 : kVideoCodecI420;
  codec.width = 176;
  codec.height = 144;
  codec.maxFramerate = static_cast<uint8_t>(fps);
  codec.startBitrate = 300;
  codec.maxBitrate = 600;
  return codec;
}

WAVEFORMATEX_AVI Pcm8k() {
  WAVEFORMATEX_AVI w;
  w.wFormatTag = 1;
  w.nChannels = 1;
  w.nSamplesPerSec = 8000;
  w.nAvgBytesPerSec = 16000;
  w.nBlockAlign = 2;
  w.wBitsPerSample = 16;
  return w;
}

// Video only at 15 frames/s: one picture per frame interval, the recorder's pass after each.
std::vector<std::vector<uint8_t>> RecordVideoOnly(const std::string& path, const char* codec_name, int frames) {
  StepClock clock;
  AviVideoRecorder recorder(1, &clock, false);
  EXPECT_EQ(recorder.StartRecordingVideo(path.c_str(), Codec(codec_name, 15), nullptr, true), 0);
  std::vector<std::vector<uint8_t>> pictures;
  I420VideoFrame picture;
  for (int i = 0; i < frames; ++i) {
    test::MakeMovingFrame(picture, 176, 144, i);
    picture.set_render_time_ms(clock.now_ms);
    pictures.push_back(test::Packed(picture));
    EXPECT_EQ(recorder.RecordVideoToFile(picture), 0);
    EXPECT_TRUE(recorder.Process());
    clock.now_ms += 66;
  }
  EXPECT_EQ(recorder.StopRecording(), 0);
  EXPECT_FALSE(recorder.IsRecording());
  return pictures;
}

TEST(AviVideo, RawI420PicturesComeBackByteForByteAtTheirPace) {
  ScratchDir dir;
  const std::string path = dir.File("raw.avi");
  // 1000 % 66 = 10: every 99th frame would be skipped; 20 frames are all written.
  const auto pictures = RecordVideoOnly(path, "I420", 20);

  StepClock clock;
  AviVideoPlayer player(2, &clock);
  ASSERT_EQ(player.StartPlayingVideo(path.c_str(), false, true), 0);
  VideoCodec codec;
  ASSERT_EQ(player.VideoCodecInfo(codec), 0);
  EXPECT_STREQ(codec.plName, "I420");
  EXPECT_EQ(codec.width, 176);
  EXPECT_EQ(codec.maxFramerate, 15);
  I420VideoFrame frame;
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Video-only playback runs on the clock: 1 ms, then one frame length (66 ms) apart.
    const int32_t wait = player.TimeUntilNextVideoFrame(0);
    // The rounding loss of a second (1000 % 66 = 10 ms) is added at every 15th frame.
    EXPECT_EQ(wait, i == 0 ? 1 : (i + 1) % 15 == 0 ? 76 : 66) << i;
    clock.now_ms += wait;
    ASSERT_EQ(player.GetVideoFrame(frame), 0) << i;
    EXPECT_EQ(test::Packed(frame), pictures[i]) << i;
    EXPECT_EQ(frame.render_time_ms(), clock.now_ms);
  }
  EXPECT_EQ(player.DecodedVideoFrames(), 20);
  EXPECT_EQ(player.TimeUntilNextVideoFrame(0), -1);  // the end, no loop
  EXPECT_EQ(player.GetVideoFrame(frame), -1);
  EXPECT_TRUE(frame.IsZeroSize());
  EXPECT_EQ(player.StopPlayingVideo(), 0);
  EXPECT_EQ(player.TimeUntilNextVideoFrame(0), -1);
}

TEST(AviVideo, Vp8PicturesDecodeAndFollowThePlayedAudio) {
  ScratchDir dir;
  const std::string path = dir.File("vp8.avi");
  const auto pictures = RecordVideoOnly(path, "VP8", 10);

  StepClock clock;
  AviVideoPlayer player(2, &clock);
  ASSERT_EQ(player.StartPlayingVideo(path.c_str(), true, false), 0);
  I420VideoFrame frame;
  // Paced by the audio played: frame n is due at 1 + 66 (n - 1) ms of audio.
  struct Step {
    uint32_t played_audio_ms;
    int32_t wait;
  } steps[] = {{0, 1}, {10, 57}, {67, 0}, {100, 33}, {300, 0}};
  for (const Step& s : steps) {
    EXPECT_EQ(player.TimeUntilNextVideoFrame(s.played_audio_ms), s.wait) << s.played_audio_ms;
    if (s.wait == 0 || s.played_audio_ms == 0) {
      ASSERT_EQ(player.GetVideoFrame(frame, 88, 72), 0);
      EXPECT_EQ(frame.width(), 88);  // scaled to the size asked for
      EXPECT_EQ(frame.height(), 72);
    }
  }
  // Looping: more frames than were recorded come out.
  for (int i = 0; i < 12; ++i) {
    ASSERT_GE(player.TimeUntilNextVideoFrame(100000), 0);
    ASSERT_EQ(player.GetVideoFrame(frame), 0);
    EXPECT_EQ(frame.width(), 176);
    EXPECT_GT(test::Psnr(test::Packed(frame), pictures[static_cast<size_t>((i + 3) % 10)]), 25.0) << i;
  }
}

TEST(AviVideo, DamagedAndUnsupportedFilesAreRefused) {
  ScratchDir dir;
  auto write = [&](const std::string& name, uint32_t code, int chunk_bytes, uint32_t rate = 15) {
    AviFile avi;
    AVISTREAMHEADER header;
    header.fccType = MakeFourCc('v', 'i', 'd', 's');
    header.fccHandler = code;
    header.dwScale = 1;
    header.dwRate = rate;
    BITMAPINFOHEADER_AVI format;
    format.biWidth = 176;
    format.biHeight = 144;
    format.biCompression = code;
    EXPECT_EQ(avi.SetVideoStream(header, format, nullptr, 0), 0);
    const std::string path = dir.File(name);
    EXPECT_EQ(avi.CreateFile(path.c_str()), 0);
    const std::vector<uint8_t> chunk(static_cast<size_t>(chunk_bytes), 7);
    avi.WriteVideoChunk(chunk.data(), chunk_bytes);
    EXPECT_EQ(avi.Close(), 0);
    return path;
  };
  StepClock clock;
  AviVideoPlayer player(2, &clock);
  // A raw chunk shorter than its picture is never read past.
  const std::string short_raw = write("short.avi", MakeFourCc('I', '4', '2', '0'), 1000);
  ASSERT_EQ(player.StartPlayingVideo(short_raw.c_str(), false, true), 0);
  ASSERT_GE(player.TimeUntilNextVideoFrame(0), 0);
  I420VideoFrame frame;
  EXPECT_EQ(player.GetVideoFrame(frame), -1);
  EXPECT_EQ(player.DecodedVideoFrames(), 0);
  EXPECT_EQ(player.StartPlayingVideo(short_raw.c_str(), false, true), -1);  // already playing
  player.StopPlayingVideo();
  // A codec this system has no decoder for.
  const std::string other = write("other.avi", MakeFourCc('H', '2', '6', '4'), 100);
  EXPECT_EQ(player.StartPlayingVideo(other.c_str(), false, true), -1);
  VideoCodec codec;
  EXPECT_EQ(player.VideoCodecInfo(codec), -1);
  EXPECT_EQ(player.StartPlayingVideo(dir.File("missing.avi").c_str(), false, true), -1);
  // No frame rate: no frame length to pace by.
  const std::string still = write("still.avi", MakeFourCc('V', 'P', '8', '0'), 100, 0);
  EXPECT_EQ(player.StartPlayingVideo(still.c_str(), false, true), -1);
}

TEST(AviVideo, FrameResizerScalesOnlyWhenTheSizeDiffers) {
  FrameResizer resizer;
  I420VideoFrame frame;
  EXPECT_EQ(resizer.ResizeIfNeeded(frame, 88, 72), -1) << "an empty picture";
  test::MakeMovingFrame(frame, 176, 144, 3);
  frame.set_timestamp(4500);
  frame.set_render_time_ms(77);
  const std::vector<uint8_t> original = test::Packed(frame);
  ASSERT_EQ(resizer.ResizeIfNeeded(frame, 176, 144), 0);
  EXPECT_EQ(test::Packed(frame), original);
  ASSERT_EQ(resizer.ResizeIfNeeded(frame, 88, 72), 0);
  EXPECT_EQ(frame.width(), 88);
  EXPECT_EQ(frame.height(), 72);
  EXPECT_EQ(frame.timestamp(), 4500u);
  EXPECT_EQ(frame.render_time_ms(), 77);
  EXPECT_EQ(test::Packed(frame).size(), 88u * 72 * 3 / 2);
}

TEST(AviVideo, RecorderKeepsVideoInStepWithTheAudio) {
  ScratchDir dir;
  const std::string path = dir.File("av.avi");
  StepClock clock;
  AviVideoRecorder recorder(1, &clock, false);
  const WAVEFORMATEX_AVI pcm = Pcm8k();
  ASSERT_EQ(recorder.StartRecordingVideo(path.c_str(), Codec("VP8", 10), &pcm, false), 0);
  const std::vector<uint8_t> block(160, 0x11);  // 10 ms of 8 kHz 16-bit audio
  I420VideoFrame picture;
  // Pictures every 200 ms (slower than the codec's 10 frames/s), audio every 10 ms.
  for (int ms = 0; ms < 2000; ms += 10) {
    if (ms % 200 == 0) {
      test::MakeMovingFrame(picture, 176, 144, ms / 200);
      picture.set_render_time_ms(clock.now_ms);
      ASSERT_EQ(recorder.RecordVideoToFile(picture), 0);
    }
    ASSERT_EQ(recorder.WriteEncodedAudio(block.data(), 160, 10, clock.now_ms), 0);
    clock.now_ms += 10;
    ASSERT_TRUE(recorder.Process());
  }
  // Pictures are repeated so that video keeps up with audio, one frame length at most behind.
  EXPECT_GT(recorder.written_audio_ms(), 1900u);
  EXPECT_GE(recorder.written_video_ms(), recorder.written_audio_ms());
  EXPECT_LT(recorder.written_video_ms() - recorder.written_audio_ms(), 100u);
  EXPECT_GT(recorder.written_video_frames(), 10u);  // more than the 10 pictures given
  const uint64_t video_frames = recorder.written_video_frames();
  ASSERT_EQ(recorder.StopRecording(), 0);

  AviFile reader;
  ASSERT_EQ(reader.Open(AviFile::AVI_AUDIO, path.c_str()), 0);
  std::vector<uint8_t> buffer(200000);
  int audio_chunks = 0;
  for (int32_t length = 200000; reader.ReadAudio(buffer.data(), length) == 0; length = 200000) ++audio_chunks;
  reader.Close();
  EXPECT_EQ(static_cast<uint64_t>(audio_chunks) * 10, recorder.written_audio_ms());
  ASSERT_EQ(reader.Open(AviFile::AVI_VIDEO, path.c_str()), 0);
  uint64_t video_chunks = 0;
  for (int32_t length = 200000; reader.ReadVideo(buffer.data(), length) == 0; length = 200000) ++video_chunks;
  EXPECT_EQ(video_chunks, video_frames);
  reader.Close();

  if (access("/usr/bin/ffprobe", X_OK) == 0) {
    const ToolResult probe =
        RunTool({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                 "stream=codec_type,codec_name,width,height,sample_rate,nb_read_packets", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.status, 0) << probe.out;
    EXPECT_EQ(probe.out, "vp8,video,176,144," + std::to_string(video_frames) + "\npcm_s16le,audio,8000," +
                             std::to_string(audio_chunks) + "\n");
  }
}

TEST(AviVideo, RecorderRefusalsAndOverflow) {
  ScratchDir dir;
  StepClock clock;
  AviVideoRecorder recorder(1, &clock, false);
  const WAVEFORMATEX_AVI pcm = Pcm8k();
  const std::string path = dir.File("r.avi");
  EXPECT_EQ(recorder.StartRecordingVideo(path.c_str(), Codec("VP8", 0), nullptr, true), -1);  // no frame rate
  EXPECT_EQ(recorder.StartRecordingVideo(path.c_str(), Codec("VP8", 15), nullptr, false), -1);  // audio, no format
  I420VideoFrame empty;
  EXPECT_EQ(recorder.RecordVideoToFile(empty), -1);  // not recording
  ASSERT_EQ(recorder.StartRecordingVideo(path.c_str(), Codec("VP8", 15), &pcm, false), 0);
  EXPECT_EQ(recorder.RecordVideoToFile(empty), -1);
  const std::vector<uint8_t> block(4000, 0);
  EXPECT_EQ(recorder.WriteEncodedAudio(block.data(), 3841, 10), -1);  // longer than a queued block
  // Nothing writes the audio: past 100 queued blocks the recording stops.
  int accepted = 0;
  while (recorder.WriteEncodedAudio(block.data(), 160, 10) == 0) ++accepted;
  EXPECT_EQ(accepted, 101);
  EXPECT_FALSE(recorder.IsRecording());
}

TEST(AviVideo, ThreadedRecorderRecordsASecondTime) {
  ScratchDir dir;
  StepClock clock;
  AviVideoRecorder recorder(1, &clock);
  I420VideoFrame picture;
  test::MakeMovingFrame(picture, 176, 144, 0);
  for (const char* name : {"one.avi", "two.avi"}) {
    ASSERT_EQ(recorder.StartRecordingVideo(dir.File(name).c_str(), Codec("I420", 15), nullptr, true), 0) << name;
    picture.set_render_time_ms(clock.now_ms);
    EXPECT_EQ(recorder.RecordVideoToFile(picture), 0);
    // The recorder's own thread writes the due picture on its next timer tick.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (recorder.written_video_frames() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_GT(recorder.written_video_frames(), 0u) << name;
    EXPECT_EQ(recorder.StopRecording(), 0) << name;
    EXPECT_EQ(recorder.StopRecording(), -1);
    AviFile reader;
    EXPECT_EQ(reader.Open(AviFile::AVI_VIDEO, dir.File(name).c_str()), 0) << name;
  }
}

}  // namespace
}  // namespace engine
