// The media file module's AVI video: files it writes are read back by ffprobe and ffmpeg with
// their codec, size, rate, frame count and the very bytes handed in; files ffmpeg makes are
// played picture by picture and block by block as ffmpeg itself demuxes and decodes them; and
// the callback hears of the recorded time and of the end of playback and recording.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/audio_frame_operations.h"
#include "engine/device/avi_file_player.h"
#include "engine/device/file_player.h"
#include "engine/device/media_file.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/rtp/video_codec_record.h"
#include "engine/video/i420_video_frame.h"
#include "tests/engine/video/video_test_support.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

using test::Packed;
using test::ReadFile;

const char kFfmpeg[] = "/usr/bin/ffmpeg";
const char kFfprobe[] = "/usr/bin/ffprobe";
bool HaveTools() { return access(kFfmpeg, X_OK) == 0 && access(kFfprobe, X_OK) == 0; }

struct Events : public FileCallback {
  void PlayNotification(int32_t id, uint32_t ms) override {
    log.push_back("play@" + std::to_string(ms) + "#" + std::to_string(id));
  }
  void RecordNotification(int32_t id, uint32_t ms) override {
    log.push_back("record@" + std::to_string(ms) + "#" + std::to_string(id));
  }
  void PlayFileEnded(int32_t id) override { log.push_back("play-ended#" + std::to_string(id)); }
  void RecordFileEnded(int32_t id) override { log.push_back("record-ended#" + std::to_string(id)); }
  std::vector<std::string> log;
};

CodecInst Audio(const char* name, int freq, int pacsize) {
  CodecInst c;
  std::strcpy(c.plname, name);
  c.pltype = std::strcmp(name, "PCMU") == 0 ? 0 : 93;
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = 1;
  c.rate = freq * (std::strcmp(name, "L16") == 0 ? 16 : 8);
  return c;
}

VideoCodec Video(const char* name, int width, int height, uint8_t fps) {
  VideoCodec v{};
  std::strcpy(v.plName, name);
  v.codecType = std::strcmp(name, "VP8") == 0 ? kVideoCodecVP8 : kVideoCodecI420;
  v.width = static_cast<uint16_t>(width);
  v.height = static_cast<uint16_t>(height);
  v.maxFramerate = fps;
  v.startBitrate = 300;
  v.maxBitrate = 600;
  return v;
}

std::string Probe(const std::string& path, const std::string& entries) {
  const ToolResult r =
      RunTool({kFfprobe, "-v", "error", "-count_frames", "-show_entries", "stream=" + entries, "-of", "csv=p=0", path});
  return r.status == 0 ? r.out : "ffprobe failed: " + std::to_string(r.status);
}

// ffmpeg's own reading of a file's first video stream, decoded into raw pictures, or of its
// first audio stream's mu-law bytes as stored.
std::vector<uint8_t> Decoded(const ScratchDir& dir, const std::string& path, bool video) {
  const std::string out = dir.File(video ? "decoded.yuv" : "decoded.ul");
  const ToolResult r =
      video ? RunTool({kFfmpeg, "-v", "error", "-y", "-i", path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt",
                       "yuv420p", out})
            : RunTool({kFfmpeg, "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-c:a", "copy", "-f", "mulaw", out});
  EXPECT_EQ(r.status, 0);
  return ReadFile(out);
}

// Raw pictures and mu-law sound written straight through the module: ffprobe and ffmpeg read
// back the codec, size, rate and count and the bytes handed in; the recorded time counts 20 ms
// a packet and is told once at the notification time.
TEST(MediaFileAviRecording, RawPicturesAndMuLawSoundComeBackFromFfmpeg) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir("mediafile");
  const std::string path = dir.File("raw.avi");
  std::unique_ptr<MediaFile> file(MediaFile::CreateMediaFile(41));
  Events events;
  file->SetFileCallback(&events);
  const CodecInst pcmu = Audio("PCMU", 8000, 160);
  ASSERT_EQ(file->StartRecordingVideo(path.c_str(), kFileAvi, pcmu, Video("I420", 64, 48, 10), false, 1000), 0);
  EXPECT_TRUE(file->IsRecording());
  CodecInst recorded;
  ASSERT_EQ(file->codec_info(recorded), 0);
  EXPECT_STREQ(recorded.plname, "PCMU");
  EXPECT_EQ(recorded.plfreq, 8000);

  std::vector<uint8_t> pictures, sound;
  I420VideoFrame frame;
  for (int i = 0; i < 20; ++i) {
    // Two seconds: one picture per 100 ms and five 20 ms packets beside it.
    test::MakeMovingFrame(frame, 64, 48, i);
    const std::vector<uint8_t> picture = Packed(frame);
    pictures.insert(pictures.end(), picture.begin(), picture.end());
    ASSERT_EQ(file->RecordVideo(reinterpret_cast<const int8_t*>(picture.data()), static_cast<uint32_t>(picture.size())),
              0);
    for (int p = 0; p < 5; ++p) {
      std::vector<uint8_t> packet(160);
      for (size_t k = 0; k < packet.size(); ++k) packet[k] = static_cast<uint8_t>(i * 31 + p * 7 + k);
      sound.insert(sound.end(), packet.begin(), packet.end());
      ASSERT_EQ(file->RecordAudio(reinterpret_cast<const int8_t*>(packet.data()), 160), 0);
    }
  }
  uint32_t duration = 0;
  ASSERT_EQ(file->RecordedDuration(duration), 0);
  EXPECT_EQ(duration, 2000u);
  ASSERT_EQ(file->StopRecording(), 0);
  EXPECT_EQ(events.log, std::vector<std::string>{"record@1000#41"});

  EXPECT_EQ(Probe(path, "codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames"),
            "rawvideo,I420,64,48,10/1,20\npcm_mulaw,[7][0][0][0],0/0,100\n");
  EXPECT_EQ(Probe(path, "codec_name,sample_rate,channels"), "rawvideo\npcm_mulaw,8000,1\n");
  EXPECT_EQ(Decoded(dir, path, true), pictures);
  EXPECT_EQ(Decoded(dir, path, false), sound);
}

// Through the AVI recorder, pictures encoded as VP8 and sound as L16 go through the module:
// the recorder's callback is told the recorded time, and ffprobe decodes every picture.
TEST(MediaFileAviRecording, RecorderWritesThroughTheModuleAndTellsItsCallback) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
  ScratchDir dir("mediafile");
  const std::string path = dir.File("vp8.avi");
  struct StepClock : RtpClock {
    int64_t TimeInMilliseconds() override { return now_ms; }
    void CurrentNtp(uint32_t& s, uint32_t& f) override { s = f = 0; }
    int64_t now_ms = 500000;
  } clock;
  std::unique_ptr<FileRecorder> recorder(CreateAviFileRecorder(42, &clock, false));
  Events events;
  ASSERT_EQ(recorder->SetFileCallback(&events), 0);
  ASSERT_EQ(
      recorder->StartRecordingVideo(path.c_str(), Audio("L16", 16000, 160), Video("VP8", 96, 64, 10), 2, false, 700),
      0);
  I420VideoFrame picture;
  std::vector<int16_t> samples(160), allSamples;
  for (int block = 0; block < 150; ++block) {
    if (block % 10 == 0) {
      test::MakeMovingFrame(picture, 96, 64, block / 10);
      picture.set_render_time_ms(clock.now_ms);
      ASSERT_EQ(recorder->RecordVideoToFile(picture), 0);
    }
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>((block * 160 + i) * 37 % 16000 - 8000);
    allSamples.insert(allSamples.end(), samples.begin(), samples.end());
    AudioFrame frame;
    UpdateFrame(frame, 1, 0, samples.data(), 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
    const int64_t playout = clock.now_ms;
    ASSERT_EQ(recorder->RecordAudioToFile(frame, &playout), 0);
    clock.now_ms += 10;
    ASSERT_TRUE(RunAviRecorderPass(recorder.get()));
  }
  ASSERT_EQ(recorder->StopRecording(), 0);
  EXPECT_FALSE(recorder->IsRecording());
  EXPECT_EQ(events.log, std::vector<std::string>{"record@700#42"});
  const std::string streams =
      Probe(path, "codec_name,codec_tag_string,width,height,r_frame_rate,sample_rate,nb_read_frames");
  // 1.5 s of sound in 150 chunks of 10 ms, and the pictures repeated to the same length.
  EXPECT_EQ(streams, "vp8,VP80,96,64,10/1,15\npcm_s16le,[1][0][0][0],16000,0/0,150\n");
  const std::string pcm = dir.File("sound.raw");
  ASSERT_EQ(
      RunTool({kFfmpeg, "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-c:a", "copy", "-f", "s16le", pcm}).status,
      0);
  const std::vector<uint8_t> stored = ReadFile(pcm);
  ASSERT_EQ(stored.size(), allSamples.size() * 2);
  EXPECT_EQ(std::memcmp(stored.data(), allSamples.data(), stored.size()), 0) << "the sound is stored as given";
}

// A recording whose file cannot be made ends at its first write: -1, the module idle, and the
// callback told once.
TEST(MediaFileAviRecording, RefusedWriteEndsTheRecordingWithItsCallback) {
  ScratchDir dir("mediafile");
  const std::string path = dir.File("missing-folder/x.avi");
  std::unique_ptr<MediaFile> file(MediaFile::CreateMediaFile(43));
  Events events;
  file->SetFileCallback(&events);
  ASSERT_EQ(file->StartRecordingVideo(path.c_str(), kFileAvi, Audio("PCMU", 8000, 160), Video("I420", 16, 16, 5), true),
            0);
  std::vector<uint8_t> picture(16 * 16 * 3 / 2, 0x80);
  EXPECT_EQ(file->RecordVideo(reinterpret_cast<const int8_t*>(picture.data()), static_cast<uint32_t>(picture.size())),
            -1);
  EXPECT_FALSE(file->IsRecording());
  EXPECT_EQ(events.log, std::vector<std::string>{"record-ended#43"});

  // Refusals leave the module idle and no file behind: a video or sound codec no AVI file
  // here holds, stereo sound, no name.
  CodecInst stereo = Audio("PCMU", 8000, 160);
  stereo.channels = 2;
  const struct {
    const char* name;
    CodecInst audio;
    VideoCodec video;
  } refused[] = {{"h264.avi", Audio("PCMU", 8000, 160), Video("H264", 16, 16, 5)},
                 {"g722.avi", Audio("G722", 16000, 320), Video("I420", 16, 16, 5)},
                 {"stereo.avi", stereo, Video("I420", 16, 16, 5)},
                 {"no-rate.avi", Audio("PCMU", 8000, 160), Video("I420", 16, 16, 0)},
                 {nullptr, Audio("PCMU", 8000, 160), Video("I420", 16, 16, 5)}};
  for (const auto& r : refused) {
    const std::string name = r.name ? dir.File(r.name) : "";
    EXPECT_EQ(file->StartRecordingVideo(r.name ? name.c_str() : nullptr, kFileAvi, r.audio, r.video, false), -1)
        << (r.name ? r.name : "no name");
    if (r.name) EXPECT_NE(access(name.c_str(), F_OK), 0) << r.name;
  }
  EXPECT_FALSE(file->IsRecording());
  VideoCodec codec{};
  EXPECT_EQ(file->VideoCodecInfo(codec), -1);
}

struct Made {
  const char* name;
  std::vector<std::string> videoArgs;
  const char* codec;
};

// Files made by ffmpeg, raw I420 and VP8, with mu-law sound: played for their pictures only,
// every chunk is the picture ffmpeg decodes (raw) or the packet it demuxes (VP8), then the end
// is told; played with sound, the 10 ms blocks are ffmpeg's sound byte for byte.
TEST(MediaFileAviPlayback, FfmpegFilesPlayPictureByPictureAndBlockByBlock) {
  if (!HaveTools()) GTEST_SKIP() << "ffmpeg is not installed";
  const Made cases[] = {{"raw.avi", {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}, "I420"},
                        {"vp8.avi", {"-c:v", "libvpx", "-b:v", "300k", "-g", "6"}, "VP8"}};
  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("mediafile");
    const std::string path = dir.File(c.name);
    std::vector<std::string> args = {kFfmpeg, "-v",    "error", "-y",
                                     "-f",    "lavfi", "-i",    "testsrc=size=96x64:rate=12",
                                     "-f",    "lavfi", "-i",    "sine=frequency=440:sample_rate=8000",
                                     "-t",    "1.5"};
    args.insert(args.end(), c.videoArgs.begin(), c.videoArgs.end());
    for (const char* a : {"-c:a", "pcm_mulaw", "-ac", "1", "-ar", "8000"}) args.emplace_back(a);
    args.push_back(path);
    ASSERT_EQ(RunTool(args).status, 0);

    // What ffmpeg sees: the pictures as packets (VP8, through an IVF copy) or as raw bytes.
    std::vector<std::vector<uint8_t>> expected;
    if (std::strcmp(c.codec, "VP8") == 0) {
      const std::string ivf = dir.File("copy.ivf");
      ASSERT_EQ(
          RunTool({kFfmpeg, "-v", "error", "-y", "-i", path, "-map", "0:v:0", "-c:v", "copy", "-f", "ivf", ivf}).status,
          0);
      expected = test::IvfFrames(ReadFile(ivf));
    } else {
      const std::vector<uint8_t> all = Decoded(dir, path, true);
      const size_t size = 96 * 64 * 3 / 2;
      for (size_t at = 0; at + size <= all.size(); at += size)
        expected.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + size));
    }
    ASSERT_EQ(expected.size(), 18u);

    std::unique_ptr<MediaFile> file(MediaFile::CreateMediaFile(44));
    Events events;
    file->SetFileCallback(&events);
    ASSERT_EQ(file->StartPlayingVideo(path.c_str(), false, true, kFileAvi), 0);
    VideoCodec codec{};
    ASSERT_EQ(file->VideoCodecInfo(codec), 0);
    EXPECT_STREQ(codec.plName, c.codec);
    EXPECT_EQ(codec.width, 96);
    EXPECT_EQ(codec.height, 64);
    EXPECT_EQ(codec.maxFramerate, 12);
    std::vector<std::vector<uint8_t>> played;
    std::vector<int8_t> buffer(96 * 64 * 2);
    for (int i = 0; i < 100; ++i) {
      uint32_t length = static_cast<uint32_t>(buffer.size());
      ASSERT_EQ(file->PlayoutVideo(buffer.data(), length), 0);
      if (length == 0) break;
      played.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    EXPECT_EQ(played, expected);
    EXPECT_FALSE(file->IsPlaying());
    EXPECT_EQ(events.log, std::vector<std::string>{"play-ended#44"});
    EXPECT_EQ(file->VideoCodecInfo(codec), -1);

    // With its sound: mu-law at 8 kHz in 80-byte blocks, ffmpeg's bytes in order.
    events.log.clear();
    ASSERT_EQ(file->StartPlayingVideo(path.c_str(), false, false, kFileAvi), 0);
    CodecInst audio;
    ASSERT_EQ(file->codec_info(audio), 0);
    EXPECT_STREQ(audio.plname, "PCMU");
    EXPECT_EQ(audio.plfreq, 8000);
    std::vector<uint8_t> sound;
    for (int i = 0; i < 1000; ++i) {
      uint32_t length = static_cast<uint32_t>(buffer.size());
      ASSERT_EQ(file->PlayoutAudio(buffer.data(), length), 0);
      if (length == 0) break;
      EXPECT_EQ(length, 80u);
      sound.insert(sound.end(), buffer.begin(), buffer.begin() + length);
    }
    EXPECT_EQ(sound, Decoded(dir, path, false));
    EXPECT_EQ(sound.size(), 12000u);
    EXPECT_EQ(events.log, std::vector<std::string>{"play-ended#44"});

    // Not a file for its pictures: a sound-only AVI and a missing file.
    EXPECT_EQ(file->StartPlayingVideo(dir.File("none.avi").c_str(), false, true, kFileAvi), -1);
    const std::string soundOnly = dir.File("sound.avi");
    ASSERT_EQ(RunTool({kFfmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "0.5", "-c:a",
                       "pcm_mulaw", soundOnly})
                  .status,
              0);
    EXPECT_EQ(file->StartPlayingVideo(soundOnly.c_str(), false, true, kFileAvi), -1);
    EXPECT_FALSE(file->IsPlaying());
  }
}

}  // namespace
}  // namespace engine
