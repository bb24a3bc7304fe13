// The AVI player and recorder behind the file factories: sound recorded through the file
// recorder's codec path beside pictures, played back in 10 ms blocks whatever the chunk size,
// pictures paced by the sound played; and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/audio_frame_operations.h"
#include "engine/device/avi_file_player.h"
#include "engine/device/file_player.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/rtp/video_codec_record.h"
#include "engine/video/avi_file.h"
#include "engine/video/i420_video_frame.h"
#include "tests/engine/video/video_test_support.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

// Records one second of synthetic sound and pictures into an AVI file, plays it back and compares
// both with what went in, then tries calls that must fail. Record feeds the recorder block by
// block and returns the expected samples and pictures, CountChunks looks into the file through
// AviFile, apart from the player, and PlayAll or a loop in the test pulls the sound. StepClock
// stands still until a test adds to now_ms, so times come out the same on each run. The recorder's
// pass is run by hand after the clock moves, and StopRecording comes before the file is read.
class StepClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 1000000;
};

// name must fit plname with its terminator, since strcpy has no bound. PCMU gets its static RTP
// payload type 0; other names get 93.
CodecInst Audio(const char* name, int freq, int pacsize, int rate) {
  CodecInst c;
  std::strcpy(c.plname, name);
  c.pltype = std::string(name) == "PCMU" ? 0 : 93;
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = 1;
  c.rate = rate;
  return c;
}

// The struct is zeroed first, so fields not set here are 0. An fps of 0 goes through unchanged,
// which the refusal test relies on.
VideoCodec Video(const char* name, uint8_t fps) {
  VideoCodec v{};
  std::strcpy(v.plName, name);
  v.codecType = std::string(name) == "VP8" ? kVideoCodecVP8 : kVideoCodecI420;
  v.width = 64;
  v.height = 48;
  v.maxFramerate = fps;
  v.startBitrate = 200;
  v.maxBitrate = 400;
  return v;
}

// 10 ms of a 16 kHz ramp, or 8 kHz for an 8 kHz codec.
AudioFrame Block(int freq, int index) {
  AudioFrame f;
  const int n = freq / 100;
  std::vector<int16_t> samples(static_cast<size_t>(n));
  // index * n + i is the position since the start of the sound, so the ramp runs on across blocks
  // and a lost or swapped block shows. At 16 kHz block 1 starts at position 160: 160 * 7 - 10000 =
  // -8880. Values stay within -10000..9999.
  for (int i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>((index * n + i) * 7 % 20000 - 10000);
  UpdateFrame(f, 1, 0, samples.data(), n, freq, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  return f;
}

// Plays until the player stops; the blocks delivered while it was playing.
std::vector<int16_t> PlayAll(FilePlayer& player, int frequency, int* blocks) {
  std::vector<int16_t> out;
  int16_t buf[1920];
  *blocks = 0;
  // At most 1000 blocks, 10 s of sound, so a player that fails to stop cannot hang the test.
  for (int i = 0; i < 1000 && player.IsPlayingFile(); ++i) {
    int len = 0;
    // The state is asked again after the read: the call that finds the end of the sound still
    // returns 0 but stops the player, and it must not count as a block.
    if (player.Get10msAudioFromFile(buf, len, frequency) != 0 || !player.IsPlayingFile()) break;
    ++*blocks;
    out.insert(out.end(), buf, buf + len);
  }
  return out;
}

// What went into the recorder, in order: the packed pixels of the pictures and the samples of the
// blocks joined into one run.
struct Recorded {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int16_t> audio;
};

// One second of sound and 10 pictures per second, the recorder's pass after each block.
Recorded Record(const std::string& path, const CodecInst& audio, const VideoCodec& video) {
  StepClock clock;
  // The recorder gets the clock's address, so the clock is declared first and destroyed last.
  std::unique_ptr<FileRecorder> recorder(CreateAviFileRecorder(3, &clock, false));
  EXPECT_EQ(recorder->StartRecordingVideo(path.c_str(), audio, video, 2, false), 0);
  EXPECT_TRUE(recorder->IsRecording());
  CodecInst recorded;
  EXPECT_EQ(recorder->codec_info(recorded), 0);
  EXPECT_STREQ(recorded.plname, audio.plname);
  Recorded out;
  I420VideoFrame picture;
  for (int block = 0; block < 100; ++block) {
    // Blocks 0, 10, ..., 90 bring a picture, ten in all, with render times 100 ms apart to match
    // the 10 frames per second asked for.
    if (block % 10 == 0) {
      test::MakeMovingFrame(picture, video.width, video.height, block / 10);
      picture.set_render_time_ms(clock.now_ms);
      out.pictures.push_back(test::Packed(picture));
      EXPECT_EQ(recorder->RecordVideoToFile(picture), 0);
    }
    const AudioFrame frame = Block(audio.plfreq, block);
    out.audio.insert(out.audio.end(), frame.data, frame.data + frame.samples_per_channel);
    // The playout time is that of the block's start, taken before the clock moves on.
    const int64_t playout = clock.now_ms;
    EXPECT_EQ(recorder->RecordAudioToFile(frame, &playout), 0);
    clock.now_ms += 10;
    // The pass runs with the clock already 10 ms further, so what was queued for this block is
    // handled before the next one comes.
    EXPECT_TRUE(RunAviRecorderPass(recorder.get()));
  }
  EXPECT_EQ(recorder->StopRecording(), 0);
  EXPECT_FALSE(recorder->IsRecording());
  EXPECT_EQ(recorder->StopRecording(), -1);
  return out;
}

// Returns -1 when the file cannot be opened for that stream, which keeps a failed open apart from
// a stream with 0 chunks. Sizes are appended to what the vector already holds.
int CountChunks(const std::string& path, AviFile::AVIStreamType type, std::vector<int32_t>* sizes = nullptr) {
  AviFile reader;
  if (reader.Open(type, path.c_str()) != 0) return -1;
  std::vector<uint8_t> buffer(100000);
  int chunks = 0;
  // length is the buffer's room going in and the chunk's size coming out, so it is set back to
  // 100000 before the next read; otherwise a small chunk would shrink the room for a larger one. A
  // 64x48 I420 picture takes 64 * 48 * 3 / 2 = 4608 bytes and fits.
  for (int32_t length = 100000;
       (type == AviFile::AVI_AUDIO ? reader.ReadAudio(buffer.data(), length) : reader.ReadVideo(buffer.data(), length)) == 0;
       length = 100000) {
    ++chunks;
    if (sizes) sizes->push_back(length);
  }
  return chunks;
}

TEST(AviFilePlayer, LinearSoundAndRawPicturesComeBackAsRecorded) {
  ScratchDir dir;
  const std::string path = dir.File("l16.avi");
  const Recorded recorded = Record(path, Audio("L16", 16000, 160, 256000), Video("I420", 10));
  std::vector<int32_t> sizes;
  // A packet of 160 samples is one 10 ms block at 16 kHz, so 100 blocks give 100 chunks of 160 * 2
  // = 320 bytes.
  EXPECT_EQ(CountChunks(path, AviFile::AVI_AUDIO, &sizes), 100);
  for (int32_t s : sizes) EXPECT_EQ(s, 320);
  EXPECT_EQ(CountChunks(path, AviFile::AVI_VIDEO), 10);

  std::unique_ptr<FilePlayer> player(FilePlayer::CreateFilePlayer(4, kFileAvi));
  ASSERT_TRUE(player);
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, false), 0);
  EXPECT_TRUE(player->IsPlayingFile());
  CodecInst sound;
  ASSERT_EQ(player->AudioCodecInfo(sound), 0);
  EXPECT_STREQ(sound.plname, "L16");
  EXPECT_EQ(sound.plfreq, 16000);
  VideoCodec video{};
  ASSERT_EQ(player->VideoCodecInfo(video), 0);
  EXPECT_STREQ(video.plName, "I420");
  EXPECT_EQ(video.width, 64);
  EXPECT_EQ(video.maxFramerate, 10);

  // Pictures are due by the sound played: the first at once, the next 100 ms of sound later.
  std::vector<int16_t> played;
  std::vector<std::vector<uint8_t>> pictures;
  I420VideoFrame frame;
  int16_t buffer[1920];
  for (int block = 0; block < 100; ++block) {
    // The wait is asked before the block is pulled: 0 means a picture is due now, a negative value
    // that none is left, a positive one the milliseconds still to go, at most one picture
    // interval.
    const int32_t wait = player->TimeUntilNextVideoFrame();
    if (wait == 0) {
      ASSERT_EQ(player->GetVideoFrame(frame), 0) << block;
      pictures.push_back(test::Packed(frame));
    } else if (wait < 0) {
      EXPECT_EQ(pictures.size(), recorded.pictures.size()) << "only past the last picture";
    } else {
      EXPECT_LE(wait, 100);
    }
    int length = 0;
    ASSERT_EQ(player->Get10msAudioFromFile(buffer, length, 16000), 0);
    ASSERT_EQ(length, 160);
    played.insert(played.end(), buffer, buffer + length);
  }
  // Linear samples played at their own rate are neither coded with loss nor resampled, so they
  // must match exactly.
  EXPECT_EQ(played, recorded.audio);
  // Ten pictures were recorded but nine are enough here: the loop ends with the sound, and the
  // last one may not have come due by then.
  ASSERT_GE(pictures.size(), 9u);
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], recorded.pictures[i]) << i;
  // The sound is spent: the player stops by itself.
  int length = 0;
  // The 101st call reports the end as success with length 0, not as an error.
  EXPECT_EQ(player->Get10msAudioFromFile(buffer, length, 16000), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(player->StopPlayingFile(), 0);
  EXPECT_FALSE(player->IsPlayingFile());
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1);
  EXPECT_EQ(player->VideoCodecInfo(video), -1);

  // The sound alone through the plain file start.
  ASSERT_EQ(player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0), 0);
  // The same player starts again after its stop, from the first sample.
  ASSERT_EQ(player->Get10msAudioFromFile(buffer, length, 16000), 0);
  EXPECT_EQ(std::vector<int16_t>(buffer, buffer + 160), std::vector<int16_t>(recorded.audio.begin(), recorded.audio.begin() + 160));
  // Started this way, the player offers no pictures although the file has them.
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1);
}

TEST(AviFilePlayer, MuLawPacketsOfTwentyMsPlayAsTenMsBlocks) {
  ScratchDir dir;
  const std::string path = dir.File("pcmu.avi");
  Record(path, Audio("PCMU", 8000, 160, 64000), Video("VP8", 10));
  std::vector<int32_t> sizes;
  // One 160-byte packet per two blocks; the video follows the 20 ms each holds.
  EXPECT_EQ(CountChunks(path, AviFile::AVI_AUDIO, &sizes), 50);
  for (int32_t s : sizes) EXPECT_EQ(s, 160);
  EXPECT_EQ(CountChunks(path, AviFile::AVI_VIDEO), 10);

  // The check by ffprobe is skipped on machines without it.
  if (access("/usr/bin/ffprobe", X_OK) == 0) {
    const ToolResult probe =
        RunTool({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                 "stream=codec_name,width,height,sample_rate,nb_read_packets", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.status, 0) << probe.out;
    // ffprobe prints the fields in its own order: the last number of a line is the packet count,
    // 10 pictures and 50 sound packets, not a rate. The sound line has no width or height.
    EXPECT_EQ(probe.out, "vp8,64,48,10\npcm_mulaw,8000,50\n");
  }

  std::unique_ptr<FilePlayer> player(FilePlayer::CreateFilePlayer(5, kFileAvi));
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, false), 0);
  EXPECT_EQ(player->PreferredFrequency(), 8000);
  I420VideoFrame frame;
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), 1) << "the first picture is due 1 ms into the sound";
  // The picture is handed out although it is 1 ms early, scaled to half of 64x48 each way.
  ASSERT_EQ(player->GetVideoFrame(frame, 32, 24), 0);
  EXPECT_EQ(frame.width(), 32);
  EXPECT_EQ(frame.height(), 24);

  // The same sound recorded into a mu-law WAV file plays sample for sample as the AVI's:
  // its 20 ms chunks are handed out as the WAV file's 10 ms blocks.
  const std::string wav = dir.File("pcmu.wav");
  {
    // The scope destroys the recorder before the WAV file is played.
    std::unique_ptr<FileRecorder> recorder(FileRecorder::CreateFileRecorder(9, kFileWav));
    ASSERT_EQ(recorder->StartRecording(wav.c_str(), Audio("PCMU", 8000, 160, 64000), 0), 0);
    for (int block = 0; block < 100; ++block) ASSERT_EQ(recorder->RecordAudioToFile(Block(8000, block)), 0);
    ASSERT_EQ(recorder->StopRecording(), 0);
  }
  std::unique_ptr<FilePlayer> wav_player(FilePlayer::CreateFilePlayer(10, kFileWav));
  ASSERT_EQ(wav_player->StartPlayingFile(wav.c_str(), false, 0, 1.0f, 0), 0);
  int blocks = 0;
  // Taking a picture above did not move the sound, so the full 100 blocks are still to come.
  const std::vector<int16_t> from_avi = PlayAll(*player, 8000, &blocks);
  EXPECT_EQ(blocks, 100);
  const std::vector<int16_t> from_wav = PlayAll(*wav_player, 8000, &blocks);
  EXPECT_EQ(blocks, 100);
  EXPECT_EQ(from_avi, from_wav);
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), -1) << "the sound has ended";
}

TEST(AviFilePlayer, RefusalsOfThePlayerAndRecorder) {
  ScratchDir dir;
  const std::string path = dir.File("r.avi");
  StepClock clock;
  std::unique_ptr<FileRecorder> recorder(CreateAviFileRecorder(6, &clock, false));
  EXPECT_EQ(recorder->RecordingFormat(), kFileAvi);
  // Sound alone, or a codec the file cannot hold, or no frame rate: refused.
  EXPECT_EQ(recorder->StartRecording(path.c_str(), Audio("L16", 16000, 160, 256000), 0), -1);
  EXPECT_EQ(recorder->StartRecordingVideo(path.c_str(), Audio("iLBC", 8000, 240, 13300), Video("I420", 10), 2, false), -1);
  EXPECT_EQ(recorder->StartRecordingVideo(path.c_str(), Audio("PCMU", 8000, 160, 64000), Video("I420", 0), 2, false), -1);
  EXPECT_FALSE(recorder->IsRecording());
  AudioFrame frame = Block(8000, 0);
  EXPECT_EQ(recorder->RecordAudioToFile(frame), -1);
  I420VideoFrame picture;
  test::MakeMovingFrame(picture, 64, 48, 0);
  EXPECT_EQ(recorder->RecordVideoToFile(picture), -1);

  // Pictures only: sound is refused, and a second recording works as the first.
  for (int round = 0; round < 2; ++round) {
    // The last argument, true, asks for pictures only, so the empty sound codec is accepted.
    ASSERT_EQ(recorder->StartRecordingVideo(path.c_str(), CodecInst(), Video("I420", 25), 2, true), 0);
    EXPECT_EQ(recorder->RecordAudioToFile(frame), -1);
    for (int i = 0; i < 5; ++i) {
      picture.set_render_time_ms(clock.now_ms);
      ASSERT_EQ(recorder->RecordVideoToFile(picture), 0);
      // 40 ms a picture fits the 25 frames per second given to the recorder.
      clock.now_ms += 40;
      ASSERT_TRUE(RunAviRecorderPass(recorder.get()));
    }
    ASSERT_EQ(recorder->StopRecording(), 0);
    // Five after both rounds: the second recording replaces the first file instead of adding to
    // it.
    EXPECT_EQ(CountChunks(path, AviFile::AVI_VIDEO), 5) << round;
    // 0 and not -1: the file opens for sound, it just holds no chunk of it.
    EXPECT_EQ(CountChunks(path, AviFile::AVI_AUDIO), 0) << "no sound";
  }

  // A picture-only file has no sound to play; its pictures still play by the clock.
  std::unique_ptr<FilePlayer> player(CreateAviFilePlayer(7, &clock));
  // With false as the last argument the file must have sound; with true, as below, the pictures
  // alone will do.
  EXPECT_EQ(player->StartPlayingVideo(path.c_str(), false, false), -1);
  EXPECT_FALSE(player->IsPlayingFile());
  ASSERT_EQ(player->StartPlayingVideo(path.c_str(), false, true), 0);
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), 1);
  // Without sound to follow, the wait shrinks by what the clock moves: 1 ms makes the first
  // picture due, and once it is taken the next is 40 ms away.
  clock.now_ms += 1;
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), 0);
  I420VideoFrame out;
  ASSERT_EQ(player->GetVideoFrame(out), 0);
  EXPECT_EQ(player->TimeUntilNextVideoFrame(), 40);
  int16_t buffer[1920];
  int length = 0;
  EXPECT_EQ(player->Get10msAudioFromFile(buffer, length, 16000), -1);
  EXPECT_EQ(player->StopPlayingFile(), 0);

  // Sound players have no pictures; missing files are refused.
  std::unique_ptr<FilePlayer> wav(FilePlayer::CreateFilePlayer(8, kFileWav));
  EXPECT_EQ(wav->StartPlayingVideo(path.c_str(), false, true), -1);
  EXPECT_EQ(wav->TimeUntilNextVideoFrame(), -1);
  EXPECT_EQ(wav->GetVideoFrame(out), -1);
  EXPECT_EQ(player->StartPlayingVideo(dir.File("none.avi").c_str(), false, false), -1);
  EXPECT_EQ(player->StartPlayingFile(dir.File("none.avi").c_str(), false, 0, 1.0f, 0), -1);
}

}  // namespace
}  // namespace engine
