// Receive timing over a manual clock: the decode-time window, the timestamp-to-local-time
// fit and its 2-second guard, and the playout delay's bounded steps towards its target.
#include <gtest/gtest.h>

#include "engine/video/timing.h"

namespace engine {
namespace {

class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 10000;
};

TEST(CodecTimer, WindowedMaximumIgnoresTheFirstDecodeAndForgetsAfterTwentySeconds) {
  CodecTimer timer;
  EXPECT_EQ(timer.StopTimer(0, 5), 5);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 0);
  timer.StopTimer(100, 140);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 40);
  timer.StopTimer(200, 210);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 40);
  // Twenty seconds later the 40 ms second has left the window; the 10 ms one was only
  // closed now.
  timer.StopTimer(30000, 30007);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 10);
  timer.StopTimer(51500, 51503);
  EXPECT_EQ(timer.RequiredDecodeTimeMs(), 3);
}

TEST(TimestampExtrapolator, FollowsA90kHzStreamAcrossTimestampWrap) {
  ManualRtpClock clock;
  TimestampExtrapolator extrapolator(&clock);
  EXPECT_EQ(extrapolator.ExtrapolateLocalTime(1234), -1);
  uint32_t ts = 0xFFFFFFFFu - 90 * 1000;  // wraps after one second
  for (int i = 0; i < 90; ++i) {
    extrapolator.Update(clock.now_ms, ts);
    clock.now_ms += 33;
    ts += 2970;  // 33 ms
  }
  EXPECT_NEAR(static_cast<double>(extrapolator.ExtrapolateLocalTime(ts)), static_cast<double>(clock.now_ms), 2.0);
  EXPECT_NEAR(static_cast<double>(extrapolator.ExtrapolateLocalTime(ts + 90000)),
              static_cast<double>(clock.now_ms + 1000), 3.0);
}

TEST(Timing, RenderTimeAddsTheCurrentDelayAndRefusesFramesTwoSecondsEarly) {
  ManualRtpClock clock;
  Timing timing(&clock);
  timing.Reset(clock.now_ms);
  EXPECT_EQ(timing.RenderTimeMs(5000, clock.now_ms), clock.now_ms);  // nothing learned yet
  timing.SetRequiredDelay(40);
  timing.UpdateCurrentDelay(3000);
  EXPECT_EQ(timing.CurrentDelay(), 50u);
  uint32_t ts = 3000;
  for (int i = 0; i < 30; ++i) {
    timing.IncomingTimestamp(ts, clock.now_ms);
    clock.now_ms += 33;
    ts += 2970;
  }
  EXPECT_NEAR(static_cast<double>(timing.RenderTimeMs(ts, clock.now_ms)), static_cast<double>(clock.now_ms + 50), 2.0);
  EXPECT_EQ(timing.RenderTimeMs(ts + 90 * 2100, clock.now_ms), -1);
  // A dual timing reads the same fit.
  Timing dual(&clock, 1, &timing);
  EXPECT_NEAR(static_cast<double>(dual.RenderTimeMs(ts, clock.now_ms)), static_cast<double>(clock.now_ms), 2.0);
}

TEST(Timing, CurrentDelayMovesAtMostAFractionOfTheFrameInterval) {
  ManualRtpClock clock;
  Timing timing(&clock);
  timing.SetRequiredDelay(40);
  timing.UpdateCurrentDelay(90000);
  ASSERT_EQ(timing.CurrentDelay(), 50u);
  timing.SetRequiredDelay(190);
  EXPECT_EQ(timing.TargetVideoDelay(), 200u);
  timing.UpdateCurrentDelay(93000);
  EXPECT_EQ(timing.CurrentDelay(), 53u);
  timing.UpdateCurrentDelay(96000);
  EXPECT_EQ(timing.CurrentDelay(), 56u);
  // A repeated or older timestamp changes nothing.
  timing.UpdateCurrentDelay(96000);
  timing.UpdateCurrentDelay(93000);
  EXPECT_EQ(timing.CurrentDelay(), 56u);
  // Downwards as well, across the timestamp wrap.
  timing.SetRequiredDelay(0);
  timing.UpdateCurrentDelay(0xFFFFF000u);
  const uint32_t before = timing.CurrentDelay();
  timing.UpdateCurrentDelay(0x00000400u + 90000);
  EXPECT_EQ(timing.CurrentDelay(), before - std::min<uint32_t>(before - 10, 100 * (0x1400 + 90000) / 90000));
  // A late decode raises the delay up to the target.
  timing.UpdateCurrentDelay(clock.now_ms, clock.now_ms + 5);
  EXPECT_LE(timing.CurrentDelay(), timing.TargetVideoDelay() + 0u);
}

TEST(Timing, WaitingTimeLeavesRoomForDecodeAndRender) {
  ManualRtpClock clock;
  Timing timing(&clock);
  struct Case {
    int64_t render, now;
    uint32_t wait;
  };
  const Case cases[] = {{1000, 900, 90}, {1000, 990, 0}, {1000, 1500, 0}};
  for (const auto& c : cases) EXPECT_EQ(timing.MaxWaitingTime(c.render, c.now), c.wait);
}

}  // namespace
}  // namespace engine
