// Quality-mode selection: the refusals, the minimum size and frame rate, odd sizes turned
// into frame rate decisions, two three-quarter steps merged into one half of the original
// size, and a reduction undone when the rate comes back.
#include <gtest/gtest.h>

#include "engine/video/qm_select.h"

namespace engine {
namespace {

// Motion high (above 0.075), texture low (below 0.02): content class 3.
VideoContentMetrics HighMotionLowTexture() {
  VideoContentMetrics m;
  m.motion_magnitude = 0.2f;
  m.spatial_pred_err = m.spatial_pred_err_h = m.spatial_pred_err_v = 0.01f;
  return m;
}

// Motion low, texture high: content class 1.
VideoContentMetrics LowMotionHighTexture() {
  VideoContentMetrics m;
  m.motion_magnitude = 0.01f;
  m.spatial_pred_err = m.spatial_pred_err_h = m.spatial_pred_err_v = 0.05f;
  return m;
}

void FeedRates(QmResolution& qm, float rate, float frame_rate) {
  for (int i = 0; i < 10; ++i) qm.UpdateRates(rate, rate, frame_rate, 0);
}

TEST(QmResolution, RefusesBeforeInitializeAndWithoutSize) {
  QmResolution qm;
  ResolutionScale* decision = nullptr;
  EXPECT_EQ(qm.SelectResolution(&decision), -7);
  EXPECT_EQ(qm.Initialize(300, 30, 0, 480, 1), -4);
  EXPECT_EQ(qm.Initialize(300, 0, 640, 480, 1), -4);
  ASSERT_EQ(qm.Initialize(300, 30, 640, 480, 1), 0);
  // Without content metrics quality modes stay off: the decision is unchanged.
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  ASSERT_NE(decision, nullptr);
  EXPECT_FALSE(decision->change_resolution_spatial);
  EXPECT_FALSE(decision->change_resolution_temporal);
}

TEST(QmResolution, SmallPicturesAndLowFrameRatesAreNotReducedFurther) {
  struct Case {
    uint16_t width, height;
    float frame_rate;
    VideoContentMetrics metrics;
    bool spatial, temporal;
  } cases[] = {
      {176, 144, 30, HighMotionLowTexture(), false, false},  // would halve the size
      {640, 480, 8, LowMotionHighTexture(), false, false},   // would halve the frame rate
      {640, 480, 30, LowMotionHighTexture(), false, true},
  };
  for (const Case& c : cases) {
    QmResolution qm;
    ASSERT_EQ(qm.Initialize(10, c.frame_rate, c.width, c.height, 1), 0);
    FeedRates(qm, 10, c.frame_rate);  // far below any transition rate
    qm.UpdateContent(&c.metrics);
    ResolutionScale* decision = nullptr;
    ASSERT_EQ(qm.SelectResolution(&decision), 0);
    EXPECT_EQ(decision->change_resolution_spatial, c.spatial) << c.width << " " << c.frame_rate;
    EXPECT_EQ(decision->change_resolution_temporal, c.temporal) << c.width << " " << c.frame_rate;
  }
}

TEST(QmResolution, OddThreeQuarterSizeBecomesATwoThirdsFrameRate) {
  QmResolution qm;
  const VideoContentMetrics metrics = HighMotionLowTexture();
  ASSERT_EQ(qm.Initialize(100, 30, 350, 290, 1), 0);
  FeedRates(qm, 100, 30);  // between half the transition rate (120) and the rate itself
  qm.UpdateContent(&metrics);
  ResolutionScale* decision = nullptr;
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  EXPECT_FALSE(decision->change_resolution_spatial);  // 290 x 3 / 4 = 217 is odd
  EXPECT_TRUE(decision->change_resolution_temporal);
  EXPECT_FLOAT_EQ(decision->temporal_fact, 1.5f);
  EXPECT_FLOAT_EQ(decision->frame_rate, 30.0f / 1.5f + 0.5f);
  EXPECT_EQ(decision->codec_width, 350);
}

TEST(QmResolution, TwoThreeQuarterStepsBecomeOneHalfOfTheFirstSizeAndComeBack) {
  QmResolution qm;
  const VideoContentMetrics metrics = HighMotionLowTexture();
  // 150 kbit/s: between half the transition rate and the rate itself at 640 x 480 (240)
  // and at 480 x 360 (168), so both selections pick three quarters.
  ASSERT_EQ(qm.Initialize(150, 30, 640, 480, 1), 0);
  FeedRates(qm, 150, 30);
  qm.UpdateContent(&metrics);
  ResolutionScale* decision = nullptr;
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  ASSERT_TRUE(decision->change_resolution_spatial);
  EXPECT_EQ(decision->codec_width, 480);
  EXPECT_EQ(decision->codec_height, 360);
  EXPECT_FALSE(decision->change_resolution_temporal);

  qm.UpdateCodecParameters(30, 480, 360);
  qm.ResetRates();
  FeedRates(qm, 150, 30);
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  ASSERT_TRUE(decision->change_resolution_spatial);
  EXPECT_FLOAT_EQ(decision->spatial_width_fact, 2.0f);
  EXPECT_EQ(decision->codec_width, 320);  // one half of 640, not three quarters of 480
  EXPECT_EQ(decision->codec_height, 240);

  // Plenty of rate: the one-half step is undone in two steps, first to three quarters.
  qm.UpdateCodecParameters(30, 320, 240);
  qm.ResetRates();
  FeedRates(qm, 3000, 30);
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  ASSERT_TRUE(decision->change_resolution_spatial);
  EXPECT_EQ(decision->codec_width, 480);
  EXPECT_EQ(decision->codec_height, 360);
  qm.UpdateCodecParameters(30, 480, 360);
  qm.ResetRates();
  FeedRates(qm, 3000, 30);
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  ASSERT_TRUE(decision->change_resolution_spatial);
  EXPECT_EQ(decision->codec_width, 640);
  EXPECT_EQ(decision->codec_height, 480);
  // Back at the native size nothing is left to undo.
  qm.UpdateCodecParameters(30, 640, 480);
  qm.ResetRates();
  FeedRates(qm, 3000, 30);
  ASSERT_EQ(qm.SelectResolution(&decision), 0);
  EXPECT_FALSE(decision->change_resolution_spatial);
  EXPECT_FALSE(decision->change_resolution_temporal);
}

TEST(QmMethod, ImageTypesByNearestPixelCountAndFrameRateLevels) {
  QmResolution qm;
  EXPECT_EQ(qm.GetImageType(176, 144), kQCIF);
  EXPECT_EQ(qm.GetImageType(640, 480), kVGA);
  EXPECT_EQ(qm.GetImageType(1920, 1080), kFULLHD);
  EXPECT_EQ(qm.GetImageType(350, 290), kCIF);
  EXPECT_EQ(qm.GetImageType(1, 1), kQCIF);
  EXPECT_EQ(qm.FrameRateLevel(10), kFrameRateLow);
  EXPECT_EQ(qm.FrameRateLevel(15), kFrameRateMiddle1);
  EXPECT_EQ(qm.FrameRateLevel(25), kFrameRateMiddle2);
  EXPECT_EQ(qm.FrameRateLevel(25.5f), kFrameRateHigh);
  const VideoContentMetrics metrics = HighMotionLowTexture();
  qm.UpdateContent(&metrics);
  EXPECT_EQ(qm.ComputeContentClass(), 3);
}

TEST(ContentMetricsProcessing, ShortTermAveragesAreUniformAndLongTermRecursive) {
  ContentMetricsProcessing processing;
  EXPECT_EQ(processing.ShortTermAvgData(), nullptr);
  processing.UpdateFrameRate(10);  // factor 0.01
  VideoContentMetrics a;
  a.motion_magnitude = 1.0f;
  a.spatial_pred_err = 0.5f;
  VideoContentMetrics b;
  b.motion_magnitude = 3.0f;
  b.spatial_pred_err = 1.5f;
  EXPECT_EQ(processing.UpdateContentData(&a), 0);
  EXPECT_EQ(processing.UpdateContentData(&b), 0);
  EXPECT_EQ(processing.UpdateContentData(nullptr), 0);
  const VideoContentMetrics* uniform = processing.ShortTermAvgData();
  ASSERT_NE(uniform, nullptr);
  EXPECT_FLOAT_EQ(uniform->motion_magnitude, 2.0f);
  EXPECT_FLOAT_EQ(uniform->spatial_pred_err, 1.0f);
  EXPECT_NEAR(processing.LongTermAvgData()->motion_magnitude, 0.99f * 0.01f + 0.03f, 1e-6);
  processing.ResetShortTermAvgData();
  EXPECT_EQ(processing.ShortTermAvgData(), nullptr);
}

TEST(QmRobustness, AdjustmentsAreNeutral) {
  QmRobustness robustness;
  EXPECT_FLOAT_EQ(robustness.AdjustFecFactor(40, 500, 30, 100, 20), 1.0f);
  const VideoContentMetrics metrics = HighMotionLowTexture();
  robustness.UpdateContent(&metrics);
  EXPECT_FLOAT_EQ(robustness.AdjustFecFactor(40, 500, 30, 100, 20), 1.0f);
  EXPECT_FALSE(robustness.SetUepProtection(40, 500, 20, true));
}

}  // namespace
}  // namespace engine
