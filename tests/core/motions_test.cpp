// Motions: the image description text, the splash frame timer on an injected clock, the
// strip's frame count, attaching and detaching a splash window, and the play count of a
// behavior's motion.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/motions.h"
#include "core/runtime/files.h"
#include "platform/time.h"

namespace {

// Path resolver for the parser. It rewrites the path in place and returns 1, so "strip.png"
// becomes "C:\app\strip.png"; when a base folder is given it returns 0 and leaves the path alone.
int ResolveIntoApp(std::string* path, const char* baseFolder) {
  if (baseFolder != nullptr) return 0;  // container paths have no base folder
  *path = "C:\\app\\" + *path;
  return 1;
}

}  // namespace

TEST(ImageSpec, PathOptionsAndMotionNumbers) {
  struct Case {
    const char* spec;
    const char* path;
    DWORD flags;
    int32_t numbers[4];
  } cases[] = {
      {"url(\"C:\\img\\a.png\")", "C:\\img\\a.png", 0, {0, 0, 0, 0}},
      {"\"C:\\img\\a, b.png\", center", "C:\\img\\a, b.png", VYRIMAGESPEC_CENTER, {0, 0, 0, 0}},
      {"\"C:\\img\\a.png, center\"", "C:\\img\\a.png", VYRIMAGESPEC_CENTER, {0, 0, 0, 0}},
      {"C:\\a.png, 1, 2, 30, 40 center", "C:\\a.png", VYRIMAGESPEC_CENTER, {1, 2, 30, 40}},
      {"C:\\a.png, centered", "C:\\a.png", 0, {0, 0, 0, 0}},  // whole words only
      {"C:\\a.png, x1, 2", "C:\\a.png", 0, {0, 0, 0, 0}},     // numbers only at the start
  };
  for (const Case& c : cases) {
    std::string path;
    // Fresh zeroed outputs for each row, so a row that expects zeros cannot pass or fail on
    // numbers left by the row before.
    int32_t numbers[4] = {0, 0, 0, 0};
    DWORD flags = 0;
    VYRMOTION* motion = nullptr;
    EXPECT_EQ(VYRParseImageSpec(&path, c.spec, numbers, &flags, &motion), 1);
    EXPECT_EQ(path, c.path) << c.spec;
    EXPECT_EQ(flags, c.flags) << c.spec;
    for (int i = 0; i < 4; i++) EXPECT_EQ(numbers[i], c.numbers[i]) << c.spec << " #" << i;
    EXPECT_EQ(motion, nullptr) << c.spec;
  }
  // The resolver is one setting shared by all parser calls. It is in place for a single call and
  // taken out before the first ASSERT, which could leave the test early and let it leak into later
  // tests.
  VYRSetPathResolver(ResolveIntoApp);
  std::string path;
  DWORD flags = 0;
  VYRMOTION* motion = nullptr;
  VYRParseImageSpec(&path, "strip.png, motion INVERSEPLAY, 40, 30, 10, 0", nullptr, &flags, &motion);
  VYRSetPathResolver(nullptr);
  EXPECT_EQ(path, "C:\\app\\strip.png");
  ASSERT_TRUE(VYRMotionIsValid(motion));
  EXPECT_EQ(motion->specifiedWidth, 40);
  EXPECT_EQ(motion->specifiedHeight, 30);
  EXPECT_EQ(motion->framesPerSecond, 10.0);
  // 1000 ms / 10 frames per second = 100 ms per frame.
  EXPECT_EQ(motion->frameInterval, 100);
  EXPECT_EQ(motion->currentFrame, 0);
  EXPECT_TRUE(motion->inversePlay);
  EXPECT_FALSE(motion->vertical);
  EXPECT_FALSE(motion->stopOnLastFrame);
  // The parser hands the motion over with one reference owned by the caller, so a single release
  // ends it.
  EXPECT_EQ(VYRMotionRelease(motion), 1);
  EXPECT_FALSE(VYRMotionIsValid(motion));
  // The variable still holds the released address here, so the null expected below shows that the
  // parser clears its motion output even when the text itself is null.
  EXPECT_EQ(VYRParseImageSpec(&path, nullptr, nullptr, nullptr, &motion), 1);
  EXPECT_EQ(motion, nullptr);
}

// Image texts come from style sheets and skin files: broken wrappers, stray quotes and
// out-of-range numbers give a path and, at most, a motion with a usable interval.
TEST(ImageText, MalformedTextsNeverBreakTheParser) {
  const char* specs[] = {
      "url(", "url(\")", "\"", "\"\"\"", ",", ",,,,", ",motion", "motion", "a,motion,", "a,motion,,,,",
      "a, motion, 1e999, nan, inf, -5", "a, motion, 99999999999, -99999999999, 0.0000001, 7",
      "a, 99999999999 -1 0x10 1e3", "\"a,motion\", 1, 2, 3, 4", "a, motion \"x, 40, 30, 10, 0",
  };
  for (const char* spec : specs) {
    std::string path;
    int32_t numbers[4] = {0, 0, 0, 0};
    DWORD flags = 0;
    VYRMOTION* motion = nullptr;
    EXPECT_EQ(VYRParseImageSpec(&path, spec, numbers, &flags, &motion), 1) << spec;
    if (motion != nullptr) {
      EXPECT_TRUE(VYRMotionIsValid(motion)) << spec;
      // The interval comes from dividing 1000 by the rate, and the rate 0.0000001 above would give
      // 10,000,000,000 ms, more than an int32 holds. The result must still not turn negative.
      EXPECT_GE(motion->frameInterval, 0) << spec;
      EXPECT_EQ(VYRMotionRelease(motion), 1) << spec;
    }
  }
}

TEST(Motion, SplashFramesAdvanceOncePerIntervalAndStopOnTheStopFrame) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  HWND window = CreateWindowExA(0, "STATIC", "splash", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
  // The system class "STATIC" may not be registered; the test then registers a plain class of its
  // own, because attaching needs a real window to hold the property.
  if (window == nullptr) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "MotionSplash";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "MotionSplash", "splash", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr, nullptr);
  }
  ASSERT_NE(window, nullptr);
  VYRMOTION* motion = nullptr;
  std::string path;
  VYRParseImageSpec(&path, "strip.png, motion, 40, 30, 10, 0", nullptr, nullptr, &motion);
  ASSERT_NE(motion, nullptr);
  motion->window = window;
  EXPECT_EQ(VYRMotionAttachSplash(motion), 0);  // no strip image yet
  // Attaching wants an image object and the strip's size, not pixels, so a shared int is enough.
  motion->image = std::make_shared<int>(1);
  motion->imageWidth = 40;
  motion->imageHeight = 300;
  // The stop frame does not halt the running strip, which passes it and reaches frame 5 below; it
  // is the frame shown once the splash is detached.
  motion->stopFrame = 2;
  ASSERT_EQ(VYRMotionAttachSplash(motion), 1);
  EXPECT_EQ(motion->frameCount, 10);  // 300 / 30
  EXPECT_EQ(GetPropA(window, "VYRSPLASH"), motion);
  // One reference is the caller's from the parser, the other belongs to the window through its
  // property.
  EXPECT_EQ(motion->references, 2);
  ASSERT_EQ(VYRMotionStartTimer(motion), 1);
  EXPECT_EQ(VYRMotionStartTimer(motion), 0);  // already running
  // Kept because detaching sets frameTimer to 0, and the last step of the test needs the old id.
  const UINT_PTR timer = motion->frameTimer;
  // Empties the update region, so the one found after the loop comes from the frame changes.
  ValidateRect(window, nullptr);
  // A step every 15 ms moves the frame once per 100 ms.
  int changes = 0;
  int last = motion->currentFrame;
  for (int i = 0; i < 40; i++) {
    clock.AdvanceMs(15);
    // The window argument is null, so the step has to find its motion by the timer id.
    VYRMotionSplashStep(nullptr, WM_TIMER, timer, 0);
    if (motion->currentFrame != last) changes++;
    last = motion->currentFrame;
  }
  // Counting each interval from the tick that made the last change, the frame moves at 105, 210,
  // 315, 420 and 525 ms. The next move would fall at 630 ms, after the loop has ended.
  EXPECT_EQ(changes, 5);  // 600 ms
  EXPECT_EQ(motion->currentFrame, 5);
  EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE));
  // Past the last frame the strip starts again.
  motion->currentFrame = 9;
  // A full interval has to pass or the step would leave the frame at 9. Then 9 + 1 reaches the
  // frame count of 10 and wraps to 0.
  clock.AdvanceMs(100);
  VYRMotionSplashStep(nullptr, WM_TIMER, timer, 0);
  EXPECT_EQ(motion->currentFrame, 0);
  // Detaching undoes the attach as a whole: the timer ends, the stop frame is set, the property
  // goes and the window's reference is given back.
  ASSERT_EQ(VYRMotionDetachSplash(motion), 1);
  EXPECT_EQ(motion->frameTimer, 0u);
  EXPECT_EQ(motion->currentFrame, 2);
  EXPECT_EQ(GetPropA(window, "VYRSPLASH"), nullptr);
  EXPECT_EQ(motion->references, 1);
  // The timer of a motion that is gone does nothing.
  VYRMotionRelease(motion);
  VYRMotionSplashStep(nullptr, WM_TIMER, timer, 0);
  EXPECT_FALSE(VYRMotionIsValid(motion));
  DestroyWindow(window);
}

TEST(Motion, ASplashWindowGivenANewMotionKeepsItWhenTheOldOneGoes) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MotionSplashSwap";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "MotionSplashSwap", "splash", WS_POPUP, 0, 0, 40, 30, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  VYRMOTION* motions[2] = {nullptr, nullptr};
  // Taken by reference to the pointer, so the parser fills the array itself. The second motion is
  // attached while the first still holds the same window.
  for (VYRMOTION*& m : motions) {
    std::string path;
    VYRParseImageSpec(&path, "strip.png, motion, 40, 30, 10, 0", nullptr, nullptr, &m);
    ASSERT_NE(m, nullptr);
    m->window = window;
    m->image = std::make_shared<int>(1);
    m->imageHeight = 300;
    ASSERT_EQ(VYRMotionAttachSplash(m), 1);
  }
  // The window's hold moved to the new motion with its property.
  EXPECT_EQ(GetPropA(window, "VYRSPLASH"), motions[1]);
  EXPECT_EQ(motions[0]->references, 1);
  EXPECT_EQ(motions[1]->references, 2);
  // The old motion still names this window, but its end must not take away a property that now
  // belongs to the other motion.
  ASSERT_EQ(VYRMotionRelease(motions[0]), 1);
  EXPECT_FALSE(VYRMotionIsValid(motions[0]));
  EXPECT_EQ(GetPropA(window, "VYRSPLASH"), motions[1]);
  EXPECT_EQ(motions[1]->references, 2);
  // One release is enough although the count is 2: when the caller's reference goes, the window's
  // hold goes with it and the property is removed.
  ASSERT_EQ(VYRMotionRelease(motions[1]), 1);
  EXPECT_FALSE(VYRMotionIsValid(motions[1]));
  EXPECT_EQ(GetPropA(window, "VYRSPLASH"), nullptr);
  DestroyWindow(window);
}

namespace {
int g_repaints = 0;
void Repaint(void*) { g_repaints++; }
// Does nothing, so the frame changes seen below come from play and stop alone.
void BehaviorStep(HWND, UINT, UINT_PTR, DWORD) {}
}  // namespace

TEST(Motion, ABehaviorPlayedTwiceNeedsTwoStops) {
  VYRBehaviorMotion holder;
  int behavior = 0;
  VYRBehaviorMotionCreate(&holder, &behavior, BehaviorStep, Repaint);
  ASSERT_TRUE(VYRMotionIsValid(holder.motion));
  // Without a frame rate nothing is timed.
  EXPECT_EQ(VYRMotionPlay(&holder), 1);
  EXPECT_EQ(holder.motion->frameTimer, 0u);
  EXPECT_EQ(VYRMotionStop(&holder), 1);
  // Cleared after the untimed play and stop, so the count below covers just the timed pair.
  g_repaints = 0;
  holder.motion->framesPerSecond = 25;
  holder.motion->stopFrame = 2;
  holder.motion->currentFrame = 7;
  VYRMotionPlay(&holder);
  VYRMotionPlay(&holder);
  EXPECT_NE(holder.motion->frameTimer, 0u);
  // The rate was set straight on the motion, so the interval is worked out when play starts: 1000
  // / 25 = 40 ms.
  EXPECT_EQ(holder.motion->frameInterval, 40);
  // Takes the play count from 2 to 1; the timer runs on for the remaining player.
  VYRMotionStop(&holder);
  EXPECT_NE(holder.motion->frameTimer, 0u);
  EXPECT_TRUE(holder.motion->playing);
  // The count reaches 0: the timer ends, frame 7 gives way to stop frame 2 and the behavior is
  // repainted once.
  VYRMotionStop(&holder);
  EXPECT_EQ(holder.motion->frameTimer, 0u);
  EXPECT_FALSE(holder.motion->playing);
  EXPECT_EQ(holder.motion->currentFrame, 2);
  EXPECT_EQ(g_repaints, 1);
  VYRMotionStop(&holder);  // one stop too many
  // The count stays at 0 instead of going to -1, which would upset the balance of the next play
  // and stop.
  EXPECT_EQ(holder.motion->playCount, 0);
  EXPECT_EQ(VYRBehaviorMotionRelease(&holder), 1);
  // The first release empties the holder, so a second release and a play find no motion and return
  // 0.
  EXPECT_EQ(VYRBehaviorMotionRelease(&holder), 0);
  EXPECT_EQ(VYRMotionPlay(&holder), 0);
}
