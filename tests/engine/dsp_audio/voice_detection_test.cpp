// The library's voice detector as the coding module uses it, and how it compares with the
// energy detector on speech in white noise: which blocks of speech it loses and which blocks
// of noise alone it keeps, at 0, 10 and 20 dB signal-to-noise ratio. Measured on the fixture
// (20 ms blocks): at 0 dB both call every block speech; at 10 dB modes 2-3 keep 17 of 71
// pause blocks (energy: 71) and lose 2 of 287 speech blocks; at 20 dB the library keeps
// 17-31 pause blocks (energy: 53-71) and loses 6-12 of 378 speech blocks (energy: 0).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/audio_processing/voice_detection.h"
#include "engine/dsp_audio/vad.h"

namespace engine {
namespace {

std::vector<int16_t> LoadSpeech() {
  std::ifstream file(std::string(VYR_SOURCE_DIR) + "/tests/engine/speech/ilbc/data/speech_8k.raw",
                     std::ios::binary);
  std::vector<int16_t> samples;
  uint8_t b[2];
  while (file.read(reinterpret_cast<char*>(b), 2))
    samples.push_back(static_cast<int16_t>(uint16_t(b[0]) | (uint16_t(b[1]) << 8)));
  return samples;
}

constexpr int kBlock = 160;  // 20 ms at 8 kHz

double Energy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return e / n;
}

struct Errors {
  int speech_blocks = 0, noise_blocks = 0;
  int speech_lost = 0, noise_kept = 0;
};

// Blocks of the clean speech louder than -45 dBFS and than the added noise are speech;
// those under -60 dBFS are pauses; the blocks between (onsets, word endings and speech the
// noise covers) count for neither side.
template <typename Detector>
Errors Score(Detector& detector, const std::vector<int16_t>& clean, const std::vector<int16_t>& noisy,
             double noise_power) {
  Errors e;
  const double speech_floor = std::fmax(std::pow(10.0, -45.0 / 10) * 32768.0 * 32768.0, noise_power);
  const double pause_ceiling = std::pow(10.0, -60.0 / 10) * 32768.0 * 32768.0;
  for (size_t p = 0; p + kBlock <= noisy.size(); p += kBlock) {
    const int decision = detector.Process(8000, &noisy[p], kBlock);
    EXPECT_GE(decision, 0);
    const double energy = Energy(&clean[p], kBlock);
    if (energy > speech_floor) {
      ++e.speech_blocks;
      e.speech_lost += decision == 0;
    } else if (energy < pause_ceiling) {
      ++e.noise_blocks;
      e.noise_kept += decision == 1;
    }
  }
  return e;
}

std::vector<int16_t> WithNoise(const std::vector<int16_t>& clean, double snr_db, unsigned seed,
                               double* noise_power) {
  double speech_power = 0;
  int active = 0;
  const double speech_floor = std::pow(10.0, -45.0 / 10) * 32768.0 * 32768.0;
  for (size_t p = 0; p + kBlock <= clean.size(); p += kBlock) {
    const double e = Energy(&clean[p], kBlock);
    if (e > speech_floor) {
      speech_power += e;
      ++active;
    }
  }
  speech_power /= active;
  *noise_power = speech_power / std::pow(10.0, snr_db / 10);
  const double sigma = std::sqrt(*noise_power);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, sigma);
  std::vector<int16_t> noisy(clean.size());
  for (size_t i = 0; i < clean.size(); ++i)
    noisy[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, clean[i] + gauss(rng)))));
  return noisy;
}

TEST(VoiceDetection, KeepsFewerPausesThanTheEnergyDetectorAtLittleCostToSpeech) {
  const std::vector<int16_t> clean = LoadSpeech();
  ASSERT_GT(clean.size(), 60000u) << "speech fixture missing";
  for (double snr : {0.0, 10.0, 20.0}) {
    double noise_power = 0;
    const std::vector<int16_t> noisy = WithNoise(clean, snr, 5, &noise_power);
    for (int mode = 0; mode < 4; ++mode) {
      auto library = VoiceDetection::Create();
      ASSERT_NE(library, nullptr);
      ASSERT_EQ(library->Init(mode), 0);
      VoiceActivityDetector energy;
      ASSERT_EQ(energy.Init(mode), 0);
      const Errors a = Score(*library, clean, noisy, noise_power);
      const Errors b = Score(energy, clean, noisy, noise_power);
      ASSERT_GT(a.speech_blocks, 100);
      ASSERT_GT(a.noise_blocks, 20);
      RecordProperty("snr" + std::to_string(int(snr)) + "_mode" + std::to_string(mode),
                     std::to_string(a.speech_lost) + " lost, " + std::to_string(a.noise_kept) + " kept; energy " +
                         std::to_string(b.speech_lost) + " lost, " + std::to_string(b.noise_kept) + " kept");
      const std::string where = std::to_string(int(snr)) + " dB, mode " + std::to_string(mode);
      // Never worse than the energy detector on either side taken together, never more
      // noise kept, and at most 5 % of the audible speech lost.
      EXPECT_LE(a.speech_lost + a.noise_kept, b.speech_lost + b.noise_kept) << where;
      EXPECT_LE(a.noise_kept, b.noise_kept) << where;
      EXPECT_LE(a.speech_lost * 20, a.speech_blocks) << where;
      // Where the noise is no louder than 10 dB under the speech, the aggressive modes (and
      // at 20 dB every mode) drop most pauses that the energy detector keeps as speech.
      if ((snr >= 10.0 && mode >= 2) || snr >= 20.0) {
        EXPECT_LT(a.speech_lost + a.noise_kept, b.speech_lost + b.noise_kept) << where;
        EXPECT_LE(2 * a.noise_kept, b.noise_kept) << where;
      }
    }
  }
}

TEST(VoiceDetection, RefusesWhatItCannotJudge) {
  auto vd = VoiceDetection::Create();
  ASSERT_NE(vd, nullptr);
  std::vector<int16_t> x(960, 0);
  EXPECT_EQ(vd->Init(4), -1);
  EXPECT_EQ(vd->SetMode(-1), -1);
  EXPECT_EQ(vd->Init(2), 0);
  EXPECT_EQ(vd->mode(), 2);
  struct Case { int rate, count, result; };
  const Case cases[] = {{11025, 110, -1}, {8000, 100, -1}, {8000, 320, -1}, {8000, 80, 0},
                        {16000, 480, 0}, {48000, 480, 0}, {32000, 960, 0}};
  for (const Case& c : cases) EXPECT_EQ(vd->Process(c.rate, x.data(), c.count), c.result) << c.rate << "/" << c.count;
  EXPECT_EQ(vd->Process(8000, nullptr, 80), -1);
}

}  // namespace
}  // namespace engine
