// Playing files made by sox through the file player (duration and samples), saturating volume
// scaling, recording into files that sox and Python's wave read back, and the media file
// module's checks, notifications and end reports.
#include "engine/device/file_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/audio_frame_operations.h"
#include "engine/device/media_file.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

// Checks the file player, the recorder and MediaFile against outside tools: sox makes the files to
// be played and decodes them to the expected samples, and soxi and Python read the recorded ones.
// PlayAll pulls 10 ms blocks until the player stops, and the block count gives the duration, while
// ReadRaw loads what sox decoded. Events gathers the callbacks of MediaFile, so that a notice
// given twice shows as surely as one not given. Recordings are stopped, by the test or by their
// size limit, before a tool opens them.
std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  // An odd last byte is dropped. The bytes are copied as they stand, so the file must be in the
  // machine's byte order; a file that cannot be opened gives no samples.
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Keeps the notified times in order and counts the end reports; duplicates are kept, so the tests
// can demand exactly one.
class Events : public FileCallback {
 public:
  void PlayNotification(int32_t, uint32_t ms) override { playNotifications.push_back(ms); }
  void RecordNotification(int32_t, uint32_t ms) override { recordNotifications.push_back(ms); }
  void PlayFileEnded(int32_t) override { ++playEnded; }
  void RecordFileEnded(int32_t) override { ++recordEnded; }
  std::vector<uint32_t> playNotifications, recordNotifications;
  int playEnded = 0, recordEnded = 0;
};

CodecInst Codec(const char* name, int freq, int pacsize, int pltype = -1, int channels = 1, int rate = 0) {
  CodecInst c;
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.pltype = pltype;
  c.channels = channels;
  // Rate 0 stands for 16-bit mono at this frequency: 16000 * 16 = 256000 bits a second. The
  // channel count does not enter.
  c.rate = rate ? rate : freq * 16;
  return c;
}

// Plays until the player stops; returns the blocks delivered while it was playing.
std::vector<int16_t> PlayAll(FilePlayer& player, int frequency, int* blocks) {
  std::vector<int16_t> out;
  int16_t buf[1920];
  *blocks = 0;
  // The limit of 1000 blocks, 10 s, ends the test even if the player keeps going.
  for (int i = 0; i < 1000 && player.IsPlayingFile(); ++i) {
    int len = 0;
    if (player.Get10msAudioFromFile(buf, len, frequency) != 0) break;
    // The call that meets the end of the sound succeeds but leaves the player stopped; its buffer
    // is not part of the sound and is left out.
    if (!player.IsPlayingFile()) break;
    ++*blocks;
    out.insert(out.end(), buf, buf + len);
  }
  return out;
}

TEST(FilePlayer, PlaysSoxWavFilesWithTheirDurationAndSamples) {
  ScratchDir dir;
  const struct {
    uint32_t rate;
    int channels;
    // 44100 Hz files are asked for as 44000, which makes a block 440 frames.
    int frequency;  // asked of the player: the file's own rate as the engine names it
  } cases[] = {{8000, 1, 8000},  {8000, 2, 8000},   {16000, 1, 16000}, {16000, 2, 16000}, {32000, 1, 32000},
               {32000, 2, 32000}, {44100, 1, 44000}, {44100, 2, 44000}, {48000, 1, 48000}, {48000, 2, 48000}};
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.rate) + "-" + std::to_string(c.channels);
    SCOPED_TRACE(tag);
    const std::string wav = dir.File(tag + ".wav"), raw = dir.File(tag + ".raw");
    // In the stereo files the two tones go to different channels, so a mix that took one channel
    // alone would not match.
    ASSERT_EQ(0, RunTool({"/usr/bin/sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), "-b",
                          "16", wav, "synth", "1", "sine", "300", "sine", "500", "vol", "0.5"})
                     .status);
    ASSERT_EQ(0, RunTool({"/usr/bin/sox", wav, "-t", "raw", raw}).status);
    const auto ref = ReadRaw(raw);
    std::unique_ptr<FilePlayer> player(FilePlayer::CreateFilePlayer(1, kFileWav));
    ASSERT_EQ(0, player->StartPlayingFile(wav.c_str(), false, 0, 1.0f, 0));
    int blocks = 0;
    const auto out = PlayAll(*player, c.frequency, &blocks);
    EXPECT_EQ(100, blocks);  // one second
    // At 44.1 kHz the player delivers 100 * 440 = 44000 of the 44100 frames, so the comparison
    // ends where the shorter of the two does.
    const size_t frames = std::min(out.size(), ref.size() / c.channels);
    // Without this, an empty result would pass the comparison below.
    ASSERT_GT(frames, 0u);
    bool same = true;
    for (size_t i = 0; i < frames && same; ++i) {
      // Stereo comes out as the mean of both channels, halves rounded up: 3 and 4 give (3 + 4 + 1)
      // >> 1 = 4, and -1 and -2 give -1.
      const int expected = c.channels == 1 ? ref[i] : (ref[2 * i] + ref[2 * i + 1] + 1) >> 1;
      // The loop ends at the first difference, so a wrong file is reported once and not for
      // thousands of samples.
      same = out[i] == expected;
    }
    EXPECT_TRUE(same);
  }
}

TEST(FilePlayer, PlaysSoxG711FilesThroughTheDecoder) {
  ScratchDir dir;
  for (const char* encoding : {"u-law", "a-law"}) {
    SCOPED_TRACE(encoding);
    const std::string wav = dir.File(std::string(encoding) + ".wav");
    ASSERT_EQ(0, RunTool({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-e", encoding, wav, "synth", "1", "sine",
                          "400", "vol", "0.5"})
                     .status);
    std::unique_ptr<FilePlayer> player(FilePlayer::CreateFilePlayer(2, kFileWav));
    ASSERT_EQ(0, player->StartPlayingFile(wav.c_str(), false, 0, 1.0f, 0));
    EXPECT_EQ(8000, player->PreferredFrequency());
    int blocks = 0;
    // Asking for twice the file's rate sends the decoded sound through the resampler; the number
    // of 10 ms blocks stays that of one second.
    const auto out = PlayAll(*player, 16000, &blocks);
    EXPECT_EQ(100, blocks);
    // A 400 Hz tone at half scale, resampled to 16 kHz: its peak is near 16384.
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
    // The margin leaves room for the coarse G.711 steps near the peak and for the resampling.
    EXPECT_NEAR(16384, peak, 1500);

    // At the file's own rate the samples are exactly what sox decodes, after the 5 samples the
    // decoding jitter buffer holds back for its overlap at 8 kHz.
    const std::string raw = dir.File(std::string(encoding) + ".raw");
    ASSERT_EQ(0, RunTool({"/usr/bin/sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", raw}).status);
    const auto ref = ReadRaw(raw);
    // A fresh player, since the first has already run to the end of the file.
    std::unique_ptr<FilePlayer> again(FilePlayer::CreateFilePlayer(3, kFileWav));
    ASSERT_EQ(0, again->StartPlayingFile(wav.c_str(), false, 0, 1.0f, 0));
    const auto own = PlayAll(*again, 8000, &blocks);
    EXPECT_EQ(100, blocks);
    // The delay does not lengthen the output: both hold 8000 samples, and the last 5 of the file
    // are not heard.
    ASSERT_EQ(ref.size(), own.size());
    constexpr size_t kHeldBack = 5;
    size_t mismatches = 0;
    // The held-back samples must come out as silence, and from there on own[i + 5] must equal
    // ref[i]: own[5] is ref[0], and 7995 pairs are compared.
    for (size_t i = 0; i < kHeldBack; ++i) mismatches += own[i] != 0;
    for (size_t i = 0; i + kHeldBack < ref.size(); ++i) mismatches += ref[i] != own[i + kHeldBack];
    EXPECT_EQ(0u, mismatches);
  }
}

// Formats 5 and 6 and values outside 1..9 make no player or recorder; 3 makes the AVI ones.
TEST(FilePlayer, FactoriesMakePlayersAndRecordersForTheFileFormatsOnly) {
  const struct {
    int format;
    bool made;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false},
               {6, false}, {7, true}, {8, true}, {9, true}, {10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // The cast lets numbers outside the enumeration reach the factory, which must answer them with
    // null.
    FilePlayer* player = FilePlayer::CreateFilePlayer(1, static_cast<FileFormat>(c.format));
    EXPECT_EQ(c.made, player != nullptr);
    // Called for the refused formats too, so destroying null must do nothing; the calls after the
    // loop ask for that outright.
    FilePlayer::DestroyFilePlayer(player);
    FileRecorder* recorder = FileRecorder::CreateFileRecorder(1, static_cast<FileFormat>(c.format));
    EXPECT_EQ(c.made, recorder != nullptr);
    if (recorder) {
      EXPECT_EQ(c.format, static_cast<int>(recorder->RecordingFormat()));
    }
    FileRecorder::DestroyFileRecorder(recorder);
  }
  FilePlayer::DestroyFilePlayer(nullptr);
  FileRecorder::DestroyFileRecorder(nullptr);
}

TEST(FilePlayer, ScalingSaturatesInsteadOfWrapping) {
  ScratchDir dir;
  const std::string wav = dir.File("loud.wav");
  // At 0.9 of full scale the tone peaks near 29490; doubled, that is about 58980, well beyond what
  // 16 bits hold.
  ASSERT_EQ(0, RunTool({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", wav, "synth", "0.1", "sine", "250",
                        "vol", "0.9"})
                   .status);
  std::unique_ptr<FilePlayer> plain(FilePlayer::CreateFilePlayer(1, kFileWav));
  std::unique_ptr<FilePlayer> loud(FilePlayer::CreateFilePlayer(1, kFileWav));
  ASSERT_EQ(0, plain->StartPlayingFile(wav.c_str(), false, 0, 1.0f, 0));
  ASSERT_EQ(0, loud->StartPlayingFile(wav.c_str(), false, 0, 2.0f, 0));
  // The refused factor leaves the 2.0 given at the start in force, as the comparison with the
  // doubled samples shows.
  EXPECT_EQ(-1, loud->SetAudioScaling(2.5f));
  int blocks = 0;
  const auto a = PlayAll(*plain, 16000, &blocks);
  const auto b = PlayAll(*loud, 16000, &blocks);
  ASSERT_EQ(a.size(), b.size());
  int clipped = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The product is formed as int, so it cannot wrap before the clamp: 20000 becomes 40000 and
    // then 32767.
    const int expected = std::clamp(2 * a[i], -32768, 32767);
    ASSERT_EQ(expected, b[i]) << i;
    clipped += std::abs(expected) >= 32767;
  }
  // Proves that the tone reached the limits; otherwise the test would say nothing about
  // saturation.
  EXPECT_GT(clipped, 0);
}

TEST(FileRecorder, RecordsFilesThatToolsReadBack) {
  ScratchDir dir;
  const struct {
    const char* name;
    CodecInst codec;
    // The rate of the frames given to the recorder, apart from the codec's own: the second row
    // hands in 48 kHz for a 16 kHz file, so 48000 frames must come back as 16000 samples.
    int frameRate;
    const char* encoding;
    const char* samples;
  } cases[] = {
      {"l16.wav", Codec("L16", 16000, 160), 16000, "Signed Integer PCM", "16000"},
      {"l16-from-48k.wav", Codec("L16", 16000, 160), 48000, "Signed Integer PCM", "16000"},
      {"pcmu.wav", Codec("PCMU", 8000, 160, 0, 1, 64000), 8000, "u-law", "8000"},
      {"pcma.wav", Codec("PCMA", 8000, 160, 8, 1, 64000), 8000, "A-law", "8000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    std::unique_ptr<FileRecorder> rec(FileRecorder::CreateFileRecorder(3, kFileWav));
    ASSERT_EQ(0, rec->StartRecording(path.c_str(), c.codec, 0));
    AudioFrame frame;
    const int n = c.frameRate / 100;
    for (int block = 0; block < 100; ++block) {
      // Sets the frame's format without samples, for two channels; the loop below then writes them
      // into its data.
      UpdateFrame(frame, 0, 0, nullptr, static_cast<uint32_t>(n), c.frameRate, AudioFrame::kNormalSpeech,
                  AudioFrame::kVadActive, 2);
      for (int i = 0; i < n; ++i) {
        // block * n + i carries the phase over from block to block, which keeps the tone free of
        // jumps.
        const int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (block * n + i) / c.frameRate));
        frame.data[2 * i] = v;  // stereo in, mono file
        frame.data[2 * i + 1] = v;
      }
      ASSERT_EQ(0, rec->RecordAudioToFile(frame));
    }
    // A WAV header holds the length of the data, known only at the end, so the recording is
    // stopped before the tools look at it.
    ASSERT_EQ(0, rec->StopRecording());
    EXPECT_EQ(std::string(c.encoding) + "\n", RunTool({"/usr/bin/soxi", "-e", path}).out);
    EXPECT_EQ(std::string(c.samples) + "\n", RunTool({"/usr/bin/soxi", "-s", path}).out);
  }
  const auto py = RunTool({"/usr/bin/python3", "-c",
                           "import wave,sys\nw=wave.open(sys.argv[1])\nprint(w.getnchannels(),w.getframerate(),w.getnframes())",
                           dir.File("l16.wav")});
  // One channel, 16000 Hz and 16000 frames: stereo input was mixed into one second of mono.
  EXPECT_EQ("1 16000 16000\n", py.out);
}

TEST(MediaFileModule, StartChecks) {
  ScratchDir dir;
  std::vector<char> pcm(32000);
  // The temporary stream is closed at the end of the statement, so the 32000 bytes, one second at
  // 16 kHz, are on disk before the module opens them.
  std::ofstream(dir.File("a.pcm"), std::ios::binary).write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
  std::unique_ptr<MediaFile> m(MediaFile::CreateMediaFile(1));
  EXPECT_EQ(-1, m->TimeUntilNextProcess());
  EXPECT_EQ(-1, m->Process());
  const CodecInst pcm16 = Codec("L16", 16000, 160), pcm441 = Codec("L16", 44100, 441);
  const std::string a = dir.File("a.pcm");
  // Refused are a codec whose rate differs from the format's, no codec for raw PCM, a span of just
  // 10 ms, a stop before the start, an empty name, the AVI format, and raw samples opened as WAV.
  // Accepted are 0 to 0, the whole file, and 500 to 0, from half a second to the end. One module
  // serves the rows in turn, so a refusal must leave it able to start.
  const struct {
    const char* file;
    FileFormat format;
    const CodecInst* codec;
    uint32_t start, stop;
    int32_t result;
  } cases[] = {
      {a.c_str(), kFilePcm16kHz, &pcm441, 0, 0, -1},  {a.c_str(), kFilePcm16kHz, nullptr, 0, 0, -1},
      {a.c_str(), kFilePcm16kHz, &pcm16, 100, 110, -1}, {a.c_str(), kFilePcm16kHz, &pcm16, 110, 100, -1},
      {a.c_str(), kFilePcm16kHz, &pcm16, 0, 0, 0},     {a.c_str(), kFilePcm16kHz, &pcm16, 500, 0, 0},
      {"", kFileWav, nullptr, 0, 0, -1},                {a.c_str(), kFileAvi, nullptr, 0, 0, -1},
      {a.c_str(), kFileWav, nullptr, 0, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, m->StartPlayingAudio(c.file, 0, false, c.format, c.codec, c.start, c.stop))
        << c.format << " " << c.start << "-" << c.stop;
    CodecInst codec;
    // The codec is known exactly when the start succeeded; a refused start leaves nothing behind
    // to report.
    EXPECT_EQ(c.result, m->codec_info(codec));
    if (c.result == 0) {
      EXPECT_EQ(0, m->StopPlaying());
    }
  }
  EXPECT_EQ(-1, m->StopPlaying());
  EXPECT_EQ(-1, m->StartRecordingAudio(dir.File("x.pcm").c_str(), kFilePcm32kHz, Codec("L16", 32000, 320)));
}

TEST(MediaFileModule, NotificationOnceAndEndOnce) {
  ScratchDir dir;
  std::vector<char> pcm(16000 * 2 * 2);  // 2 s at 16 kHz
  std::ofstream(dir.File("b.pcm"), std::ios::binary).write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
  std::unique_ptr<MediaFile> m(MediaFile::CreateMediaFile(4));
  Events events;
  m->SetFileCallback(&events);
  const CodecInst pcm16 = Codec("L16", 16000, 160);
  ASSERT_EQ(0, m->StartPlayingAudio(dir.File("b.pcm").c_str(), 1000, false, kFilePcm16kHz, &pcm16));
  int8_t buf[640];
  int blocks = 0;
  for (int i = 0; i < 500; ++i) {
    uint32_t len = sizeof buf;
    // len goes in as the room in buf and comes back as the bytes delivered. The result is not
    // looked at, since a length of 0 marks the end.
    m->PlayoutAudio(buf, len);
    if (len == 0) break;
    ++blocks;
  }
  // 64000 bytes in blocks of 320 make 200, fewer than the 640 bytes of room might suggest.
  EXPECT_EQ(200, blocks);
  EXPECT_EQ((std::vector<uint32_t>{1000}), events.playNotifications);
  EXPECT_EQ(1, events.playEnded);
  EXPECT_FALSE(m->IsPlaying());
}

TEST(MediaFileModule, RecordedDurationAndSizeLimit) {
  ScratchDir dir;
  std::unique_ptr<MediaFile> m(MediaFile::CreateMediaFile(5));
  Events events;
  m->SetFileCallback(&events);
  const int8_t block[320] = {};
  uint32_t duration = 0;
  ASSERT_EQ(0, m->StartRecordingAudio(dir.File("l16.wav").c_str(), kFileWav, Codec("L16", 16000, 160), 30));
  // 320 bytes are 160 samples, 10 ms at 16 kHz. The third block reaches the 30 ms of the
  // notification, and the fourth must not raise it again.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, m->RecordAudio(block, 320));
  m->RecordedDuration(duration);
  EXPECT_EQ(40u, duration);
  EXPECT_EQ((std::vector<uint32_t>{30}), events.recordNotifications);
  m->StopRecording();

  ASSERT_EQ(0, m->StartRecordingAudio(dir.File("u.wav").c_str(), kFileWav, Codec("PCMU", 8000, 160, 0)));
  m->RecordAudio(block, 80);
  m->RecordAudio(block, 80);
  m->RecordedDuration(duration);
  EXPECT_EQ(40u, duration);  // one 20 ms packet per call, whatever its length
  m->StopRecording();

  // 44 header bytes + 3 blocks fit in 1,100 bytes; the fourth does not.
  ASSERT_EQ(0, m->StartRecordingAudio(dir.File("cap.wav").c_str(), kFileWav, Codec("L16", 16000, 160), 0, 1100));
  // Three blocks bring the file to 44 + 3 * 320 = 1004 bytes and a fourth would make it 1324. The
  // bound of 10 ends the loop if the limit is not kept.
  int accepted = 0;
  while (accepted < 10 && m->RecordAudio(block, 320) == 0) ++accepted;
  EXPECT_EQ(3, accepted);
  // The count runs over the whole test, so the two recordings ended by StopRecording gave no end
  // report; the size limit alone did.
  EXPECT_EQ(1, events.recordEnded);
  EXPECT_FALSE(m->IsRecording());
  // 3 * 160 = 480 samples: the header is complete although StopRecording was not called here.
  EXPECT_EQ("480\n", RunTool({"/usr/bin/soxi", "-s", dir.File("cap.wav")}).out);
}

}  // namespace
}  // namespace engine
