// The film-strip frame step: intervals, forward and inverse order, early ticks, stopping at
// the last frame, and strips without frames.
#include <gtest/gtest.h>

#include "ui/behavior/motion_step.h"

namespace {

// Steps a film strip by hand, with made-up tick values in place of a running timer. Holder creates
// a motion whose clock starts at 1000; the tests adjust its fields and pass later ticks to
// VYRMotionTimerStep, which returns 1 for a step taken and 0 for none. The repaint callback is
// given the Holder's address, so a Holder must stay where it was built until its destructor
// releases the motion.
struct Holder {
  VYRBehaviorMotion h;
  int repaints = 0;
  Holder(int frames, double fps, bool inverse) {
    VYRBehaviorMotionCreate(&h, this, nullptr, [](void* self) { static_cast<Holder*>(self)->repaints++; });
    h.motion->frameCount = frames;
    h.motion->framesPerSecond = fps;
    h.motion->frameInterval = VYRMotionInterval(fps);
    h.motion->inversePlay = inverse;
    h.motion->currentFrame = inverse ? frames - 1 : 0;
    h.motion->lastFrameTick = 1000;
    h.motion->stopFrame = -1;
  }
  ~Holder() { VYRBehaviorMotionRelease(&h); }
};

TEST(MotionStep, IntervalsFromFrameRates) {
  EXPECT_EQ(VYRMotionInterval(10), 100);
  // 1000 ms divided by the rate, cut to a whole number: 1000 / 3 gives 333.
  EXPECT_EQ(VYRMotionInterval(3), 333);
  EXPECT_EQ(VYRMotionInterval(0), 0);
  EXPECT_EQ(VYRMotionInterval(-5), 0);
}

TEST(MotionStep, ForwardAndInverseOrderWrap) {
  struct Case {
    bool inverse;
    std::vector<int> frames;
  } cases[] = {{false, {1, 2, 3, 0, 1}}, {true, {2, 1, 0, 3, 2}}};
  for (const Case& c : cases) {
    Holder m(4, 10, c.inverse);
    DWORD now = 1000;
    for (int want : c.frames) {
      now += 100;
      ASSERT_EQ(VYRMotionTimerStep(&m.h, now), 1);
      EXPECT_EQ(m.h.motion->currentFrame, want);
    }
    EXPECT_EQ(m.repaints, 5);
  }
}

TEST(MotionStep, EarlyTickDoesNotAdvance) {
  Holder m(4, 10, false);
  // 95 ms is short of the 100 ms interval. The early tick must leave the base time alone: 1100
  // steps because it is measured from 1000, not from 1095.
  EXPECT_EQ(VYRMotionTimerStep(&m.h, 1095), 0);
  EXPECT_EQ(m.h.motion->currentFrame, 0);
  EXPECT_EQ(VYRMotionTimerStep(&m.h, 1100), 1);
  EXPECT_EQ(m.h.motion->currentFrame, 1);
}

TEST(MotionStep, StopAtLastFrameStopsOnceAndShowsTheStopFrame) {
  Holder m(4, 10, false);
  m.h.motion->stopOnLastFrame = true;
  m.h.motion->stopFrame = 2;
  m.h.motion->playCount = 1;
  m.h.motion->currentFrame = 3;
  ASSERT_EQ(VYRMotionTimerStep(&m.h, 1100), 1);
  EXPECT_EQ(m.h.motion->playCount, 0);
  EXPECT_EQ(m.h.motion->currentFrame, 2);
  // Two outstanding play requests: one stop, the strip keeps playing inside its frames.
  Holder two(4, 10, false);
  two.h.motion->stopOnLastFrame = true;
  two.h.motion->playCount = 2;
  two.h.motion->currentFrame = 3;
  // Passing the last frame uses up one play request; with one still left, the strip wraps to frame
  // 0.
  ASSERT_EQ(VYRMotionTimerStep(&two.h, 1100), 1);
  EXPECT_EQ(two.h.motion->playCount, 1);
  EXPECT_EQ(two.h.motion->currentFrame, 0);
}

TEST(MotionStep, StripsWithoutFramesOrRateNeverStep) {
  Holder none(0, 10, false);
  EXPECT_EQ(VYRMotionTimerStep(&none.h, 5000), 0);
  Holder still(4, 0, false);
  EXPECT_EQ(VYRMotionTimerStep(&still.h, 5000), 0);
  EXPECT_EQ(VYRMotionTimerStep(nullptr, 5000), 0);
}

}  // namespace
