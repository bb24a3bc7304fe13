// The library's voice detector as the coding module uses it, and how it compares with the
// energy detector on speech in noise: which blocks of speech it loses and which blocks of
// noise alone it keeps, at 0, 10 and 20 dB signal-to-noise ratio, on two speech recordings
// (8 kHz and 16 kHz, 20 ms blocks) in white noise and in low-frequency rumble. In this noise
// the energy detector calls every block speech: it loses none and keeps every pause. The
// library detector keeps fewer pauses at every level and in every mode, and loses only a few
// blocks of speech (onsets barely above the noise, which a detector without look-ahead misses).
// Measured: speech blocks lost / pause blocks kept out of 127-378 / 71 (8 kHz) and 85-263 / 28
// (16 kHz); the energy detector loses 0 and keeps 53-71 and 28.
//   8 kHz white   0 dB: 0/43 .. 5/14    10 dB: 0/31 .. 8/18    20 dB: 3/33 .. 13/20
//   8 kHz rumble  0 dB: 0/67 .. 2/31    10 dB: 0/56 .. 3/18    20 dB: 0/42 .. 7/25
//   16 kHz white  0 dB: 0/11 .. 0/6     10 dB: 4/14 .. 11/9    20 dB: 1/16 .. 6/9
//   16 kHz rumble 0 dB: 0/17 .. 3/13    10 dB: 0/16 .. 5/8     20 dB: 0/12 .. 4/8   (mode 0 .. 3)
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

std::vector<int16_t> LoadSpeech(const std::string& path) {
  std::ifstream file(std::string(VYR_SOURCE_DIR) + path, std::ios::binary);
  std::vector<int16_t> samples;
  uint8_t b[2];
  while (file.read(reinterpret_cast<char*>(b), 2))
    samples.push_back(static_cast<int16_t>(uint16_t(b[0]) | (uint16_t(b[1]) << 8)));
  return samples;
}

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
// noise covers) count for neither side. Blocks are 20 ms.
template <typename Detector>
Errors Score(Detector& detector, int rate, const std::vector<int16_t>& clean, const std::vector<int16_t>& noisy,
             double noise_power) {
  Errors e;
  const int block = rate / 50;
  const double speech_floor = std::fmax(std::pow(10.0, -45.0 / 10) * 32768.0 * 32768.0, noise_power);
  const double pause_ceiling = std::pow(10.0, -60.0 / 10) * 32768.0 * 32768.0;
  for (size_t p = 0; p + block <= noisy.size(); p += block) {
    const int decision = detector.Process(rate, &noisy[p], block);
    EXPECT_GE(decision, 0);
    const double energy = Energy(&clean[p], block);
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

enum class Noise { kWhite, kRumble };

// Noise at `snr_db` under the mean power of the speech blocks. Rumble is white noise through
// a one-pole low-pass (most of its power under 200 Hz at 8 kHz), scaled to the same power.
std::vector<int16_t> WithNoise(const std::vector<int16_t>& clean, int rate, Noise kind, double snr_db,
                               unsigned seed, double* noise_power) {
  const int block = rate / 50;
  double speech_power = 0;
  int active = 0;
  const double speech_floor = std::pow(10.0, -45.0 / 10) * 32768.0 * 32768.0;
  for (size_t p = 0; p + block <= clean.size(); p += block) {
    const double e = Energy(&clean[p], block);
    if (e > speech_floor) {
      speech_power += e;
      ++active;
    }
  }
  speech_power /= active;
  *noise_power = speech_power / std::pow(10.0, snr_db / 10);
  std::mt19937 rng(seed);
  std::vector<double> noise(clean.size());
  if (kind == Noise::kWhite) {
    std::normal_distribution<double> gauss(0.0, std::sqrt(*noise_power));
    for (double& n : noise) n = gauss(rng);
  } else {
    std::normal_distribution<double> gauss(0.0, 1.0);
    double y = 0, power = 0;
    for (double& n : noise) {
      y = 0.95 * y + gauss(rng);
      n = y;
      power += y * y;
    }
    const double scale = std::sqrt(*noise_power / (power / noise.size()));
    for (double& n : noise) n *= scale;
  }
  std::vector<int16_t> noisy(clean.size());
  for (size_t i = 0; i < clean.size(); ++i)
    noisy[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, clean[i] + noise[i]))));
  return noisy;
}

TEST(VoiceDetection, KeepsFewerPausesThanTheEnergyDetectorAtLittleCostToSpeech) {
  struct Recording { const char* path; int rate; size_t min_samples; int min_pauses; };
  const Recording recordings[] = {
      {"/tests/engine/speech/ilbc/data/speech_8k.raw", 8000, 60000, 60},
      {"/tests/engine/voice/data/speech16k.raw", 16000, 90000, 20},
  };
  for (const Recording& rec : recordings) {
    const std::vector<int16_t> clean = LoadSpeech(rec.path);
    ASSERT_GT(clean.size(), rec.min_samples) << "speech fixture missing: " << rec.path;
    for (Noise kind : {Noise::kWhite, Noise::kRumble}) {
      for (double snr : {0.0, 10.0, 20.0}) {
        double noise_power = 0;
        const std::vector<int16_t> noisy = WithNoise(clean, rec.rate, kind, snr, 5, &noise_power);
        for (int mode = 0; mode < 4; ++mode) {
          auto library = VoiceDetection::Create();
          ASSERT_NE(library, nullptr);
          ASSERT_EQ(library->Init(mode), 0);
          VoiceActivityDetector energy;
          ASSERT_EQ(energy.Init(mode), 0);
          const Errors a = Score(*library, rec.rate, clean, noisy, noise_power);
          const Errors b = Score(energy, rec.rate, clean, noisy, noise_power);
          ASSERT_GT(a.speech_blocks, 60);
          ASSERT_GE(a.noise_blocks, rec.min_pauses);
          const std::string where = std::string(rec.path) + (kind == Noise::kWhite ? " white " : " rumble ") +
                                    std::to_string(int(snr)) + " dB, mode " + std::to_string(mode);
          RecordProperty(where, std::to_string(a.speech_lost) + "/" + std::to_string(a.speech_blocks) + " lost, " +
                                    std::to_string(a.noise_kept) + "/" + std::to_string(a.noise_blocks) +
                                    " kept; energy " + std::to_string(b.speech_lost) + " lost, " +
                                    std::to_string(b.noise_kept) + " kept");
          // Fewer pauses kept than the energy detector at every level, fewer errors of both
          // kinds together, and little of the audible speech lost: at most 3 % in the two
          // gentle modes, 6 % in the aggressive ones.
          EXPECT_LT(a.noise_kept, b.noise_kept) << where;
          EXPECT_LT(a.speech_lost + a.noise_kept, b.speech_lost + b.noise_kept) << where;
          EXPECT_LE(a.speech_lost * 100, a.speech_blocks * (mode <= 1 ? 3 : 6)) << where;
          if (rec.rate == 8000 && kind == Noise::kWhite) {
            // The 8 kHz recording in white noise: at most 5 % lost in every mode, and where the
            // noise is no louder than 10 dB under the speech, the aggressive modes (and at
            // 20 dB every mode) drop at least half the pauses that the energy detector keeps.
            EXPECT_LE(a.speech_lost * 20, a.speech_blocks) << where;
            if ((snr >= 10.0 && mode >= 2) || snr >= 20.0) EXPECT_LE(2 * a.noise_kept, b.noise_kept) << where;
          }
        }
      }
    }
  }
}

// Digital silence is never speech, not even before the detector has heard anything; the first
// 20 ms of sound count as speech while the detector learns the background; after speech at
// least the next 20 ms still count as speech, and then silence is silence again.
TEST(VoiceDetection, HoldsSpeechBrieflyAndTakesTheFirstSoundForSpeech) {
  const std::vector<int16_t> clean = LoadSpeech("/tests/engine/speech/ilbc/data/speech_8k.raw");
  ASSERT_GT(clean.size(), 60000u) << "speech fixture missing";
  const std::vector<int16_t> silence(80, 0);
  for (int mode = 0; mode < 4; ++mode) {
    auto vd = VoiceDetection::Create();
    ASSERT_NE(vd, nullptr);
    ASSERT_EQ(vd->Init(mode), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(vd->Process(8000, silence.data(), 80), 0) << mode;
    // Speech from its first sample (a stretch of the recording without pauses).
    std::vector<int> decisions;
    for (int k = 0; k < 20; ++k) decisions.push_back(vd->Process(8000, &clean[1600 + 80 * k], 80));
    EXPECT_EQ(decisions, std::vector<int>(20, 1)) << mode;
    int held = 0;
    while (held < 30 && vd->Process(8000, silence.data(), 80) == 1) ++held;
    EXPECT_GE(held, 2) << mode;
    EXPECT_LT(held, 30) << mode;
    EXPECT_EQ(vd->Process(8000, silence.data(), 80), 0) << mode;
    // Init starts learning the background again.
    ASSERT_EQ(vd->Init(mode), 0);
    EXPECT_EQ(vd->Process(8000, silence.data(), 80), 0) << mode;
    EXPECT_EQ(vd->Process(8000, &clean[1600], 160), 1) << mode;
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
