/*
 * Drives a voice activity detector with blocks of silence and of a 300 Hz tone and checks its
 * answers: 1 for speech, 0 for none, -1 for refused calls. Decisions depend on earlier blocks, so
 * call order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp_audio/vad.h"

namespace engine {
namespace {

std::vector<int16_t> Tone(int n, int rate, double amplitude) {
  std::vector<int16_t> s(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 300 * i / rate));
  return s;
}

TEST(VoiceActivity, SpeechAfterSilenceThenHangoverThenSilence) {
  VoiceActivityDetector vad;
  ASSERT_EQ(vad.Init(3), 0);
  // 160 samples at 16 kHz hold exactly three periods of 300 Hz, so repeating the block gives an
  // unbroken tone.
  std::vector<int16_t> quiet(160, 0), tone = Tone(160, 16000, 6000);
  for (int k = 0; k < 20; ++k) EXPECT_EQ(vad.Process(16000, quiet.data(), 160), 0);
  EXPECT_EQ(vad.Process(16000, tone.data(), 160), 1);
  // A long steady tone stays speech.
  for (int k = 0; k < 200; ++k) ASSERT_EQ(vad.Process(16000, tone.data(), 160), 1) << k;
  // Mode 3 keeps two blocks of hangover, then silence.
  EXPECT_EQ(vad.Process(16000, quiet.data(), 160), 1);
  EXPECT_EQ(vad.Process(16000, quiet.data(), 160), 1);
  EXPECT_EQ(vad.Process(16000, quiet.data(), 160), 0);
}

TEST(VoiceActivity, RefusesUnsupportedInput) {
  VoiceActivityDetector vad;
  std::vector<int16_t> x(480, 0);
  EXPECT_EQ(vad.Process(8000, x.data(), 80), -1);  // not initialised
  ASSERT_EQ(vad.Init(0), 0);
  EXPECT_EQ(vad.Init(4), -1);
  EXPECT_EQ(vad.Process(11025, x.data(), 110), -1);
  // 100 samples are 12.5 ms at 8 kHz and are refused; 240 are 30 ms and pass.
  EXPECT_EQ(vad.Process(8000, x.data(), 100), -1);
  EXPECT_EQ(vad.Process(8000, x.data(), 240), 0);
}

}  // namespace
}  // namespace engine
