/*
 * Drives a weighted running average and a leaky bucket that decides which video frames to skip.
 * Fill adds an encoded frame's bytes to the bucket as kbit, Leak removes one frame's share of the
 * target rate, and DropFrame answers from the resulting drop ratio, so the simulated streams call
 * them in that order. Key frames are charged gradually by later Leak calls, and SetRates rescales
 * what is already in the bucket.
 */
#include "engine/video/frame_dropper.h"

#include <gtest/gtest.h>

#include "engine/video/exp_filter.h"

namespace engine {
namespace {

TEST(ExpFilter, FirstSampleThenWeightedAndCapped) {
  struct Case {
    float alpha, max;
    std::vector<std::pair<float, float>> samples;  // exponent, sample
    float expected;
  } cases[] = {
      {0.9f, -1.0f, {{1, 5}}, 5.0f},
      {0.9f, -1.0f, {{1, 10}, {1, 0}}, 9.0f},
      {0.5f, -1.0f, {{1, 8}, {2, 0}}, 2.0f},  // 0.5^2 of the old value
      {0.9f, 0.96f, {{1, 1}, {1, 1}}, 0.96f},
  };
  for (const auto& c : cases) {
    // The first sample replaces the initial -1 unweighted. After that the old value weighs
    // alpha^exponent: 0.9 * 10 + 0.1 * 0 = 9. A max of -1 means no cap, while 0.96 cuts a result
    // of 1.
    ExpFilter f(c.alpha, c.max);
    EXPECT_EQ(f.Value(), -1.0f);
    for (const auto& [e, s] : c.samples) f.Apply(e, s);
    EXPECT_NEAR(f.Value(), c.expected, 1e-5f);
  }
}

TEST(FrameDropper, DisabledNeverDrops) {
  FrameDropper dropper;
  dropper.Enable(false);
  dropper.SetRates(100, 30);
  for (int i = 0; i < 50; ++i) {
    dropper.Fill(50000, true);
    dropper.Leak(30);
    EXPECT_FALSE(dropper.DropFrame());
  }
  EXPECT_EQ(dropper.ActualFrameRate(30), 30.0f);
  EXPECT_EQ(dropper.accumulator(), 0.0f);
}

TEST(FrameDropper, OverBudgetFramesDriveTheDropRatioUpWithBoundedRuns) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);  // 10 kbit per frame, bucket 150 kbit
  int run = 0, longest_run = 0, dropped_late = 0;
  for (int i = 0; i < 400; ++i) {
    dropper.Fill(2500, true);  // 20 kbit: twice the budget
    if (i < 40) {
      // Each round adds 20 kbit and leaks 10, so frame i sees 20 + 10 * i. The cap of 900 is three
      // seconds at 300 kbit/s; frame 39 reaches only 410.
      EXPECT_NEAR(dropper.accumulator(), std::min(20.0f + 10.0f * i, 900.0f), 0.01f) << "frame " << i;
    }
    dropper.Leak(30);
    const bool drop = dropper.DropFrame();
    run = drop ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
    if (i >= 300 && drop) ++dropped_late;
  }
  EXPECT_NEAR(dropper.drop_ratio(), 0.96f, 1e-4f);
  EXPECT_GT(dropped_late, 90);
  EXPECT_LE(longest_run, 120);  // never more than 4 s of frames in a row
  // At the ratio limit of 0.96, 4% of the frames remain: 30 * 0.04 = 1.2 per second.
  EXPECT_NEAR(dropper.ActualFrameRate(30), 30 * 0.04f, 1e-3f);
}

TEST(FrameDropper, KeyFrameChargedOverHalfASecond) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);
  dropper.Fill(12500, false);  // 100 kbit key frame, the first: all of it is the average
  EXPECT_EQ(dropper.key_frame_count(), 15);
  EXPECT_EQ(dropper.accumulator(), 0.0f);
  for (int i = 0; i < 15; ++i) {
    dropper.Fill(1250, true);  // delta frames of exactly the budget
    dropper.Leak(30);
    EXPECT_EQ(dropper.key_frame_count(), 14 - i);
    // The delta frame's 10 kbit leak away at once, so the growth is purely the key frame's share,
    // 100 / 15 = 6.67 kbit per Leak.
    EXPECT_NEAR(dropper.accumulator(), (i + 1) * 100.0f / 15.0f, 0.05f) << "frame " << i;
  }
  dropper.Fill(1250, true);
  dropper.Leak(30);
  EXPECT_NEAR(dropper.accumulator(), 100.0f, 0.05f);  // charge complete
  EXPECT_FALSE(dropper.DropFrame());
}

TEST(FrameDropper, LowerRateScalesAnOverfullBucket) {
  FrameDropper dropper;
  dropper.SetRates(300, 30);
  for (int i = 0; i < 20; ++i) dropper.Fill(2500, true);  // 400 kbit
  ASSERT_NEAR(dropper.accumulator(), 400.0f, 0.01f);
  // Halving the rate halves the content, 400 * 150 / 300 = 200, and the bucket limit becomes half
  // a second of the new rate, 75. The next change gives 200 * 50 / 150 = 66.67.
  dropper.SetRates(150, 30);
  EXPECT_NEAR(dropper.accumulator(), 200.0f, 0.01f);
  EXPECT_EQ(dropper.accumulator_max(), 75.0f);
  dropper.SetRates(50, 30);  // capped at 3 s of the new rate
  EXPECT_NEAR(dropper.accumulator(), 66.67f, 0.01f);
}

}  // namespace
}  // namespace engine
