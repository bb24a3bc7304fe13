// Sound files made by sox, lame and ffmpeg decode to 16-bit PCM with their length, rate,
// channels and pitch; files that are not sound are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "media/sound_decoder.h"

namespace media {
namespace {

// The constructor writes one source wave under a prefix that carries the process id, so test
// processes running side by side keep apart. Tests derive their other files from the same prefix,
// and the destructor deletes by it, so a file named without base would stay behind.
class SoundFiles : public ::testing::Test {
 protected:
  SoundFiles() {
    base = ::testing::TempDir() + "media_decode_" + std::to_string(::getpid());
    // 1.5 s of a 440 Hz tone, stereo at 44.1 kHz: the source every encoder below starts from.
    Run("sox -n -r 44100 -c 2 -b 16 '" + base + ".wav' synth 1.5 sine 440");
  }
  ~SoundFiles() override {
    // The quote closes before the star, so the shell still expands the pattern while the path
    // itself stays quoted.
    std::string cmd = "rm -f '" + base + "'*";
    std::system(cmd.c_str());
  }
  // ASSERT_EQ leaves through a bare return, hence the void result. It ends Run alone: the caller
  // goes on, with the failure recorded.
  static void Run(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  }
  // Looks at the first channel only. The span is in tenths of a second: 10 at 44100 Hz takes 44100
  // of the 66150 frames.
  static int Crossings(const SoundData& s, int seconds10) {
    const int16_t* x = reinterpret_cast<const int16_t*>(s.pcm.data());
    const size_t frames = s.pcm.size() / 2 / s.channels;
    const size_t n = std::min<size_t>(frames, static_cast<size_t>(s.samplesPerSecond) * seconds10 / 10);
    int c = 0;
    // Zero counts as positive, so -5, 0, 5 is one change, not two.
    for (size_t i = 1; i < n; ++i) c += (x[(i - 1) * s.channels] < 0) != (x[i * s.channels] < 0);
    return c;
  }
  std::string base;
};

TEST_F(SoundFiles, EncodedFilesDecodeWithTheirDurationAndPitch) {
  struct Case {
    const char* suffix;
    std::string make;
    int rate, channels;
    // MP3 codes whole frames, 1152 samples or about 26 ms at 44.1 kHz, so its lengths need a wider
    // margin.
    double toleranceMs;
  };
  const std::string wav = base + ".wav";
  const Case cases[] = {
      {".wav", "", 44100, 2, 0.01},
      {"-8k.wav", "sox '" + wav + "' -r 8000 -c 1 '" + base + "-8k.wav'", 8000, 1, 0.2},
      {".flac", "sox '" + wav + "' '" + base + ".flac'", 44100, 2, 0.01},
      {".mp3", "lame --quiet -b 128 '" + wav + "' '" + base + ".mp3'", 44100, 2, 30},
      {"-ff.mp3", "ffmpeg -loglevel quiet -y -i '" + wav + "' -ac 1 -ar 22050 '" + base + "-ff.mp3'", 22050, 1, 60},
  };
  for (const Case& c : cases) {
    if (!c.make.empty()) Run(c.make);
    SoundData s;
    ASSERT_TRUE(DecodeSoundFile((base + c.suffix).c_str(), &s)) << c.suffix;
    EXPECT_EQ(s.samplesPerSecond, c.rate) << c.suffix;
    EXPECT_EQ(s.channels, c.channels) << c.suffix;
    EXPECT_EQ(s.bitsPerSample, 16);
    EXPECT_NEAR(SoundDurationMs(s), 1500.0, c.toleranceMs) << c.suffix;
    EXPECT_NEAR(Crossings(s, 10), 880, 20) << c.suffix;  // 440 Hz: 880 sign changes a second
  }
}

TEST_F(SoundFiles, NotASoundIsRefused) {
  const std::string text = base + ".mp3";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // decoder opens it.
  std::ofstream(text) << "this is not audio";
  SoundData s;
  EXPECT_FALSE(DecodeSoundFile(text.c_str(), &s));
  const std::string wav = base + "-bad.wav";
  std::ofstream(wav) << "RIFF\x10\x00\x00\x00WAVE";
  EXPECT_FALSE(DecodeSoundFile(wav.c_str(), &s));
  EXPECT_FALSE(DecodeSoundFile((base + "-missing.wav").c_str(), &s));
}

}  // namespace
}  // namespace media
