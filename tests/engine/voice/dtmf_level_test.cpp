// The in-band DTMF generator against its fixed oscillator tables, the tone queue, the speech
// level meter and the saturating mix and remix helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/voice/dtmf_inband.h"
#include "engine/voice/frame_operations.h"

namespace engine::voe {
namespace {

// Compares generator, queue, meter and mixing results with numbers worked out by hand. The sample
// tests take the generator along one path: Init, a sample rate, AddTone, then Get10msTone for
// blocks of 10 ms. The literal samples in the first test pin phase and rounding, which the
// frequency measurement in the second would not notice. The meter and remix tests build on what
// their earlier steps left in the meter or frame, so those steps cannot be reordered.
TEST(DtmfInband, FirstSamplesFollowTheQ14Recurrence) {
  // Expected values worked out from the coefficient, start-value and level tables.
  struct Case {
    uint16_t rate;
    uint8_t event;
    int attenuation;
    std::vector<int16_t> expected;
  } cases[] = {
      {8000, 1, 0, {-19065, -25421, -16042, 561, 11645, 10556}},
      {8000, 0, 10, {-6857, -8003, -2850, 3776, 6291, 3407}},
      {32000, 11, 36, {-106, -206, -291, -357}},
  };
  for (const Case& c : cases) {
    DtmfInband gen;
    gen.Init();
    ASSERT_EQ(gen.SetSampleRate(c.rate), 0);
    ASSERT_EQ(gen.AddTone(c.event, 100, c.attenuation), 0);
    // Get10msTone is not told the buffer's length, so the buffer must hold the largest block:
    // 32000 / 100 = 320 samples.
    int16_t out[320];
    uint16_t n = 0;
    ASSERT_EQ(gen.Get10msTone(out, n), 0);
    ASSERT_EQ(n, c.rate / 100);
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.rate << " " << int(c.event) << " " << i;
  }
}

TEST(DtmfInband, EveryEventSoundsItsTwoFrequenciesAtEveryRate) {
  static const double kLow[4] = {697, 770, 852, 941}, kHigh[4] = {1209, 1336, 1477, 1633};
  // Both tables are indexed by event. Event 0 is row 3, column 1, so 941 Hz with 1336 Hz; 10 and
  // 11 sit on either side of it, and 12 to 15 go down the 1633 Hz column.
  static const int kRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
  static const int kCol[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};
  for (uint16_t rate : {8000, 16000, 32000}) {
    for (uint8_t e = 0; e < 16; ++e) {
      DtmfInband gen;
      gen.Init();
      gen.SetSampleRate(rate);
      ASSERT_EQ(gen.AddTone(e, 100, 0), 0);
      std::vector<int16_t> x;
      int blocks = 0;
      while (gen.IsAddingTone()) {
        int16_t out[320];
        uint16_t n = 0;
        ASSERT_EQ(gen.Get10msTone(out, n), 0);
        x.insert(x.end(), out, out + n);
        ++blocks;
      }
      EXPECT_EQ(blocks, 10) << "100 ms";
      // Correlates the signal with a cosine and a sine at f and takes the squared magnitude, so
      // the starting phase does not matter. 100 ms of signal resolves about 10 Hz, and the closest
      // two candidates, 697 and 770, are 73 Hz apart.
      auto power = [&](double f) {
        double re = 0, im = 0;
        for (size_t i = 0; i < x.size(); ++i) {
          re += x[i] * std::cos(2 * M_PI * f * i / rate);
          im += x[i] * std::sin(2 * M_PI * f * i / rate);
        }
        return re * re + im * im;
      };
      double best_low = 0, best_high = 0;
      // Silent output would leave -1 here, as zero power does not exceed the starting best of 0,
      // and the row and column checks would then fail.
      int low = -1, high = -1;
      for (int i = 0; i < 4; ++i) {
        if (power(kLow[i]) > best_low) best_low = power(kLow[i]), low = i;
        if (power(kHigh[i]) > best_high) best_high = power(kHigh[i]), high = i;
      }
      EXPECT_EQ(low, kRow[e]) << rate << " event " << int(e);
      EXPECT_EQ(high, kCol[e]) << rate << " event " << int(e);
      int peak = 0;
      // Widened to int, -32768 has the absolute value 32768, which the limit below catches.
      for (int16_t s : x) peak = std::max(peak, std::abs(static_cast<int>(s)));
      EXPECT_LT(peak, 32767) << "full level stays below full scale";
    }
  }
}

TEST(DtmfInband, LimitsQueueAndTimeSinceTheLastTone) {
  DtmfInband gen;
  gen.Init();
  // 36 is accepted in the first test, so 37 is the first attenuation refused; events likewise end
  // at 15.
  EXPECT_EQ(gen.AddTone(5, 100, 37), -1);
  EXPECT_EQ(gen.AddTone(16, 100, 0), -1);
  EXPECT_FALSE(gen.IsAddingTone());
  EXPECT_EQ(gen.SetSampleRate(44100), -1);
  ASSERT_EQ(gen.AddTone(5, 100, 0), 0);
  EXPECT_EQ(gen.StartTone(5, 0), -1) << "a timed tone is sounding";
  // Producing a block resets the time since the last tone; each idle 10 ms adds to it.
  int16_t out[320];
  uint16_t n = 0;
  ASSERT_EQ(gen.Get10msTone(out, n), 0);
  EXPECT_EQ(gen.DelaySinceLastTone(), 0u);
  gen.UpdateDelaySinceLastTone();
  EXPECT_EQ(gen.DelaySinceLastTone(), 10u);
  DtmfInbandQueue queue;
  // The remainder keeps events within 0 to 15 and gives the reading loop a known order: 0 to 15,
  // then 0 to 3.
  for (int i = 0; i < DtmfInbandQueue::kDtmfInbandMax; ++i) ASSERT_EQ(queue.AddDtmf(static_cast<uint8_t>(i % 16), 100, 10), 0);
  EXPECT_EQ(queue.AddDtmf(1, 100, 10), -1) << "the 21st tone does not fit";
  uint16_t len = 0;
  uint8_t level = 0;
  for (int i = 0; i < DtmfInbandQueue::kDtmfInbandMax; ++i) EXPECT_EQ(queue.NextDtmf(&len, &level), i % 16);
  EXPECT_EQ(queue.NextDtmf(&len, &level), -1);
}

TEST(AudioLevel, UpdatesOnEveryEleventhFrameAndQuartersItsPeak) {
  AudioLevel meter;
  AudioFrame f;
  f.samples_per_channel = 80;
  f.num_channels = 1;
  f.data[7] = 30000;
  for (int i = 0; i < 10; ++i) {
    meter.ComputeLevel(f);
    EXPECT_EQ(meter.Level(), 0);
  }
  meter.ComputeLevel(f);
  EXPECT_EQ(meter.Level(), 9);
  EXPECT_EQ(meter.LevelFullRange(), 30000);
  // The stored peak is now 7500: eleven silent frames report it.
  f.data[7] = 0;
  for (int i = 0; i < 11; ++i) meter.ComputeLevel(f);
  EXPECT_EQ(meter.LevelFullRange(), 7500);
  // The level is not proportional to the peak: 7500 gives 5 and 30000 gives 9.
  EXPECT_EQ(meter.Level(), 5);
  struct Case {
    int16_t peak;
    int level;
  } cases[] = {{251, 1}, {250, 0}, {-32768, 9}, {1000, 1}, {4999, 4}};
  for (const Case& c : cases) {
    // A fresh meter drops the previous case's quartered peak; about 8192 left from -32768 would
    // hide the 1000 that follows.
    AudioLevel m;
    f.data[3] = c.peak;
    for (int i = 0; i < 11; ++i) m.ComputeLevel(f);
    EXPECT_EQ(m.Level(), c.level) << c.peak;
  }
}

TEST(FrameHelpers, MixSaturatesAndRemixAveragesStereo) {
  int16_t stereo[4] = {30000, -30000, 100, 200};
  const int16_t mono[2] = {5000, -7};
  // The last argument counts source samples over all channels: 2 for this mono source, 4 for the
  // stereo one below. A mono sample is added to both channels of its frame, so 30000 + 5000 =
  // 35000 clips to 32767 and 200 - 7 gives 193.
  MixWithSaturation(stereo, 2, mono, 1, 2);
  EXPECT_EQ(stereo[0], 32767);
  EXPECT_EQ(stereo[1], -25000);
  EXPECT_EQ(stereo[2], 93);
  EXPECT_EQ(stereo[3], 193);
  int16_t target[2] = {0, 0};
  const int16_t pair[4] = {-1, 0, 3, 4};
  MixWithSaturation(target, 1, pair, 2, 4);
  EXPECT_EQ(target[0], -1) << "(-1 + 0) >> 1 rounds toward minus infinity";
  EXPECT_EQ(target[1], 3);

  AudioFrame src, dst;
  src.sample_rate_hz = 32000;
  src.samples_per_channel = 320;
  src.num_channels = 2;
  for (int i = 0; i < 320; ++i) src.data[2 * i] = 1000, src.data[2 * i + 1] = 3000;
  dst.sample_rate_hz = 32000;
  dst.num_channels = 1;
  dst.timestamp = 1234;
  PushResampler resampler;
  // The destination's rate and channel count state the wanted format, and the call fills in
  // samples_per_channel. The rates match here, so (1000 + 3000) / 2 = 2000 comes through unchanged
  // by resampling.
  ASSERT_EQ(RemixAndResample(src, resampler, dst), 0);
  EXPECT_EQ(dst.samples_per_channel, 320);
  EXPECT_EQ(dst.data[100], 2000);
  EXPECT_EQ(dst.timestamp, 1234u) << "labels of the destination are kept";
  dst.sample_rate_hz = 22050;  // a rate the push resampler does not take
  EXPECT_EQ(RemixAndResample(src, resampler, dst), -1);
  // The wanted rate and channel count are overwritten on failure, so they must be set again before
  // another attempt.
  EXPECT_EQ(dst.sample_rate_hz, 32000) << "on failure the destination is a copy of the source";
  EXPECT_EQ(dst.num_channels, 2);
}

}  // namespace
}  // namespace engine::voe
