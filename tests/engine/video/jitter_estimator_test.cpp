#include "engine/video/jitter_estimator.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(InterFrameDelay, DelaysOrderAndWrapAround) {
  struct Step {
    uint32_t timestamp;
    int64_t wall_ms;
    bool in_order;
    int64_t delay;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"on time", {{90000, 1000, true, 0}, {93000, 1033, true, 0}, {96000, 1067, true, 1}}},
      {"late frame", {{90000, 1000, true, 0}, {93000, 1073, true, 40}}},
      {"out of order", {{90000, 1000, true, 0}, {87000, 1010, false, 0}, {93000, 1040, true, 7}}},
      {"forward wrap", {{0xFFFFF000u, 500, true, 0}, {0x00000800u, 568, true, 0}}},
      {"early frame", {{90000, 1000, true, 0}, {99000, 1050, true, -50}}},
  };
  for (const auto& c : cases) {
    InterFrameDelay ifd(0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      int64_t delay = 99;
      EXPECT_EQ(ifd.CalculateDelay(c.steps[i].timestamp, &delay, c.steps[i].wall_ms), c.steps[i].in_order)
          << c.name << " step " << i;
      EXPECT_EQ(delay, c.steps[i].delay) << c.name << " step " << i;
    }
  }
}

TEST(RttFilter, IgnoresLeadingZerosCapsAndFollowsJumps) {
  RttFilter filter;
  filter.Update(0);
  EXPECT_EQ(filter.RttMs(), 0u);
  filter.Update(5000);
  EXPECT_EQ(filter.RttMs(), 3000u);
  filter.Reset();
  for (int i = 0; i < 20; ++i) filter.Update(100 + (i % 3));
  EXPECT_NEAR(filter.average(), 101, 1.0);
  const uint32_t max_before = filter.RttMs();
  // A jump to 400 ms is rejected until five samples confirm it.
  for (int i = 0; i < 4; ++i) {
    filter.Update(400);
    EXPECT_NEAR(filter.average(), 101, 1.0) << "sample " << i;
  }
  filter.Update(400);
  EXPECT_DOUBLE_EQ(filter.average(), 400.0);
  EXPECT_EQ(filter.RttMs(), 400u);
  EXPECT_LE(max_before, 102u);
}

TEST(JitterEstimator, SteadyStreamSettlesAtTheFloor) {
  JitterEstimator estimator;
  for (int i = 0; i < 60; ++i) estimator.UpdateEstimate(0, 1000);
  EXPECT_DOUBLE_EQ(estimator.average_frame_size(), 1000.0);
  EXPECT_DOUBLE_EQ(estimator.noise_variance(), 1.0);
  EXPECT_NEAR(estimator.GetJitterEstimate(1.0), 1.0, 0.05);
}

TEST(JitterEstimator, LearnsTheDelayPerByteOfLargerFrames) {
  JitterEstimator estimator;
  // Every byte above the previous frame arrives 0.01 ms later: a 100 kbyte/s bottleneck.
  // Growth steps of 500, 1000 and 1500 bytes tell slope and offset apart; the big drop back
  // is left out of the channel model by design.
  const uint32_t sizes[] = {1500, 2500, 4000, 1000};
  uint32_t size = 1000;
  for (int i = 0; i < 400; ++i) {
    const uint32_t next = sizes[i % 4];
    const int64_t delay = static_cast<int64_t>((static_cast<int32_t>(next) - static_cast<int32_t>(size)) * 0.01);
    estimator.UpdateEstimate(delay, next);
    size = next;
  }
  // From its start (1/64000 ms per byte) the model has moved to predict each growth step's
  // delay to within 2 ms.
  EXPECT_GT(estimator.slope(), 0.005);
  for (int step : {500, 1000, 1500})
    EXPECT_NEAR(step * estimator.slope() + estimator.offset(), step * 0.01, 2.0) << step << " bytes";
  // The estimate covers the largest frame's extra delay over an average one.
  const double expected = estimator.slope() * (estimator.max_frame_size() - estimator.average_frame_size());
  EXPECT_GE(estimator.GetJitterEstimate(1.0), expected);
}

TEST(JitterEstimator, RoundTripAddedAfterThreeNacks) {
  JitterEstimator estimator;
  for (int i = 0; i < 40; ++i) estimator.UpdateEstimate(0, 1000);
  estimator.UpdateRtt(120);
  const double base = estimator.GetJitterEstimate(1.0);
  estimator.FrameNacked();
  estimator.FrameNacked();
  EXPECT_DOUBLE_EQ(estimator.GetJitterEstimate(1.0), base);
  estimator.FrameNacked();
  estimator.FrameNacked();  // counts up to three only
  EXPECT_DOUBLE_EQ(estimator.GetJitterEstimate(0.5), base + 60.0);
  estimator.ResetNackCount();
  EXPECT_DOUBLE_EQ(estimator.GetJitterEstimate(1.0), base);
}

}  // namespace
}  // namespace engine
