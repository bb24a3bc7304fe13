// The echo canceller through the adapter: the far end's speech comes back into the near
// microphone at a fixed delay and level; with the canceller on, the echo left in the sent
// signal must be at least 20 dB lower than with it off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "engine/audio_processing/audio_processing_adapter.h"

namespace engine {
namespace {

// The committed speech fixture (16 kHz mono, 16-bit little-endian).
std::vector<int16_t> FarEnd() {
  std::vector<int16_t> x;
  FILE* f = std::fopen((std::string(VYR_SOURCE_DIR) + "/tests/engine/voice/data/speech16k.raw").c_str(), "rb");
  if (!f) return x;
  int16_t buf[1024];
  size_t n;
  while ((n = std::fread(buf, sizeof(int16_t), 1024, f)) > 0) x.insert(x.end(), buf, buf + n);
  std::fclose(f);
  return x;
}

// Energy of the processed near-end signal over the last three seconds.
double ResidualEnergy(bool cancel) {
  const int rate = 16000, block = rate / 100, delay = 40 * rate / 1000;
  const std::vector<int16_t> far = FarEnd();
  const int seconds = static_cast<int>(far.size()) / rate - 1;
  EXPECT_GE(seconds, 4);
  auto apm = AudioProcessingAdapter::Create();
  EXPECT_NE(apm, nullptr);
  EXPECT_EQ(apm->EnableEchoCancellation(cancel), 0);
  EXPECT_EQ(apm->SetEchoSuppressionLevel(1), 0);
  double energy = 0;
  for (int b = 0; b < seconds * 100; ++b) {
    std::vector<int16_t> render(far.begin() + b * block, far.begin() + (b + 1) * block);
    EXPECT_EQ(apm->AnalyzeReverseStream(render.data(), block, rate, 1), 0);
    // The room returns the played signal 40 ms later at half amplitude.
    std::vector<int16_t> mic(block);
    for (int i = 0; i < block; ++i) {
      const int n = b * block + i - delay;
      mic[i] = n >= 0 ? static_cast<int16_t>(far[n] / 2) : 0;
    }
    EXPECT_EQ(apm->set_stream_delay_ms(40), 0);
    EXPECT_EQ(apm->ProcessStream(mic.data(), block, rate, 1, nullptr), 0);
    if (b >= (seconds - 3) * 100)
      for (int16_t s : mic) energy += static_cast<double>(s) * s;
  }
  return energy;
}

TEST(EchoCancellation, RemovesAtLeastTwentyDecibelsMoreEchoThanWithoutIt) {
  const double off = ResidualEnergy(false);
  const double on = ResidualEnergy(true);
  ASSERT_GT(off, 0);
  const double gain_db = 10 * std::log10(off / std::max(on, 1.0));
  EXPECT_GE(gain_db, 20.0) << "echo return loss enhancement " << gain_db << " dB";
  RecordProperty("erle_db", static_cast<int>(gain_db));
}

TEST(AudioProcessingAdapter, RefusesBlocksThatAreNotTenMilliseconds) {
  auto apm = AudioProcessingAdapter::Create();
  ASSERT_NE(apm, nullptr);
  int16_t block[480] = {};
  struct Case {
    int samples, rate, channels;
  } bad[] = {{80, 11025, 1}, {79, 8000, 1}, {160, 8000, 1}, {80, 8000, 3}, {80, 8000, 0}};
  for (const Case& c : bad) {
    EXPECT_EQ(apm->ProcessStream(block, c.samples, c.rate, c.channels, nullptr), -1) << c.rate << " " << c.samples;
    EXPECT_EQ(apm->AnalyzeReverseStream(block, c.samples, c.rate, c.channels), -1);
  }
  EXPECT_EQ(apm->ProcessStream(nullptr, 80, 8000, 1, nullptr), -1);
  EXPECT_EQ(apm->ProcessStream(block, 160, 16000, 1, nullptr), 0);
}

// An engine that plays out before (or without) capturing hands the far end over at the
// adapter's own rate, the only one it knows; the library must take it from the first block.
TEST(AudioProcessingAdapter, TakesTheFarEndAtItsOwnRateBeforeAnyCapture) {
  auto apm = AudioProcessingAdapter::Create();
  ASSERT_NE(apm, nullptr);
  ASSERT_EQ(apm->EnableGainControl(true), 0);
  const int rate = apm->sample_rate_hz(), n = rate / 100;
  std::vector<int16_t> tone(n);
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < n; ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 500 * (b * n + i) / rate));
    EXPECT_EQ(apm->AnalyzeReverseStream(tone.data(), n, rate, 1), 0) << "block " << b;
  }
}

}  // namespace
}  // namespace engine
