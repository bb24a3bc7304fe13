// Gain and level measurement of PCM blocks: the clip limit, negative and zero gains, the
// level in dB and percent over the five-block running mean, and voice activity with its hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "media/level_meter.h"
#include "media/pcm.h"

namespace media {
namespace {

TEST(ApplyPCMGain, GainsOnSixteenAndEightBitSamples) {
  struct Case {
    double gain;
    int16_t in;
    int16_t peakSample;  // a second sample that sets the block's peak
    int16_t out;
  };
  const Case cases[] = {
      {4.0, 1000, 16384, 1999},  // limited to 32767 / 16384 = 1.99994
      {-4.0, 1000, 1000, 250},   // a quarter
      {1.0, -1234, 0, -1234},
      {0.0, 5000, 0, 0},
      {0.5, -3, 0, -1},  // truncated toward zero
  };
  for (const Case& c : cases) {
    int16_t block[2] = {c.in, c.peakSample};
    LevelMeter meter;
    ApplyPCMGain(block, block, sizeof block, 16, c.gain, 0, &meter);
    EXPECT_EQ(block[0], c.out) << c.gain;
  }
  uint8_t bytes[3] = {200, 128, 0};
  uint8_t silence[3];
  ApplyPCMGain(bytes, silence, 3, 8, 0.0, 0, nullptr);
  EXPECT_EQ(silence[0], 128);
  EXPECT_EQ(silence[2], 128);
  uint8_t half[3];
  ApplyPCMGain(bytes, half, 3, 8, -2.0, 0, nullptr);
  EXPECT_EQ(half[0], 128 + 36);
  EXPECT_EQ(half[1], 128);
  EXPECT_EQ(half[2], 128 - 64);
  // Measure only: the samples stay as they are.
  int16_t kept[2] = {100, -100};
  ApplyPCMGain(kept, kept, sizeof kept, 16, 3.0, kMeterOnly, nullptr);
  EXPECT_EQ(kept[0], 100);
}

TEST(LevelMeter, LevelsOverTheRunningMean) {
  LevelMeter meter;
  std::vector<int16_t> silent(80, 0), loud(80, 32767);
  ApplyPCMGain(silent.data(), nullptr, 160, 16, 1.0, kMeterEnergy, &meter);
  EXPECT_DOUBLE_EQ(meter.levelDb, -90.0);
  EXPECT_NEAR(meter.levelPercent, 0.00316, 0.00001);
  EXPECT_DOUBLE_EQ(meter.scaledPercent, 0.0);

  LevelMeter fresh;
  ApplyPCMGain(loud.data(), nullptr, 160, 16, 1.0, kMeterEnergy, &fresh);
  EXPECT_DOUBLE_EQ(fresh.levelDb, 0.0);
  EXPECT_DOUBLE_EQ(fresh.scaledPercent, 100.0);
  EXPECT_EQ(fresh.peak, 32767);
  EXPECT_EQ(fresh.loudCount, 80);
  EXPECT_DOUBLE_EQ(fresh.squareRootEnergy, std::sqrt(80.0) * 32767);
  for (int i = 0; i < 4; ++i) ApplyPCMGain(silent.data(), nullptr, 160, 16, 1.0, 0, &fresh);
  EXPECT_NEAR(fresh.meanLevel, 32767 / 5.0, 1e-9);
  EXPECT_NEAR(fresh.levelDb, 20 * std::log10(6553.0 / 32767), 1e-9);
  ApplyPCMGain(silent.data(), nullptr, 160, 16, 1.0, 0, &fresh);  // the loud block leaves the mean
  EXPECT_DOUBLE_EQ(fresh.levelDb, -90.0);
}

TEST(LevelMeter, VoiceHoldsForTwentyFiveQuietBlocks) {
  LevelMeter meter;
  std::vector<int16_t> speech(80, 2000), quiet(80, 0);
  ApplyPCMGain(speech.data(), nullptr, 160, 16, 1.0, kMeterVoice, &meter);
  EXPECT_EQ(meter.voiceActive, 1);
  // The running mean still holds the loud block for four more blocks; after that the hold of
  // 2,000 samples (25 blocks of 80) runs down.
  int activeBlocks = 0;
  for (int k = 0; k < 60; ++k) {
    ApplyPCMGain(quiet.data(), nullptr, 160, 16, 1.0, kMeterVoice, &meter);
    if (!meter.voiceActive) break;
    ++activeBlocks;
  }
  EXPECT_EQ(activeBlocks, 4 + 25);
}

// The page reads a sound's meter while its thread measures the next block: a reader between
// two blocks of the same loudness must see that loudness, never a cleared meter.
TEST(LevelMeter, AReaderWhileABlockIsMeasuredSeesThePreviousFigures) {
  LevelMeter meter;
  std::vector<int16_t> loud(48000, 32767);
  const int bytes = static_cast<int>(loud.size() * 2);
  ApplyPCMGain(loud.data(), nullptr, bytes, 16, 1.0, kMeterOnly | kMeterEnergy, &meter);
  ASSERT_DOUBLE_EQ(meter.scaledPercent, 100.0);
  std::atomic<bool> measuring{true};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) ApplyPCMGain(loud.data(), nullptr, bytes, 16, 1.0, kMeterOnly | kMeterEnergy, &meter);
    measuring = false;
  });
  int reads = 0, cleared = 0;
  while (measuring) {
    ++reads;
    if (meter.scaledPercent.load() != 100.0 || meter.peak.load() != 32767) ++cleared;
  }
  writer.join();
  EXPECT_EQ(cleared, 0) << "of " << reads << " reads";
}

TEST(PCM, MixSaturatesBothWays) {
  int16_t a[2] = {30000, -30000};
  const int16_t b[2] = {10000, -10000};
  AddSamplesSaturate16(a, b, 2);
  EXPECT_EQ(a[0], 32767);
  EXPECT_EQ(a[1], -32768);
  const int16_t frame[2] = {-3, 0};
  int16_t mono;
  StereoToMono16(frame, 1, &mono);
  EXPECT_EQ(mono, -2);
}

}  // namespace
}  // namespace media
