// The timer service driven tick by tick under a hand-moved clock: due rules across the tick
// wrap, fire-now, one-shots that are never touched again, re-keying, restarts, delivery to a
// window, the blink phase, and window-timer records that go with their window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/timers.h"
#include "core/window_classes.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace {

// Callbacks append "tick n" or "release n" here, where n is the number stored as the timer's data,
// so one list shows both what ran and in which order. The tests move a manual clock and call
// VYRTimerTick themselves, which makes each due time exact without waiting. Timers live in a
// service shared by the whole process, so a test kills the ones that would outlast it.
std::vector<std::string> g_events;
// Null except while a test collects log lines; Capture drops text in that case.
std::vector<std::string>* g_lines = nullptr;

void OnTick(VYRTIMER* t) { g_events.push_back("tick " + std::to_string(reinterpret_cast<uintptr_t>(t->data))); }
void OnRelease(VYRTIMER* t) { g_events.push_back("release " + std::to_string(reinterpret_cast<uintptr_t>(t->data))); }
void Capture(const char* text) {
  if (g_lines != nullptr) g_lines->push_back(text);
}

void* Data(uintptr_t v) { return reinterpret_cast<void*>(v); }

// The clock is declared before the override that points to it, so it is built first and destroyed
// last.
struct TimerFixture : ::testing::Test {
  // Starts 25 ms before the 32-bit tick count wraps.
  platform::ManualClock clock{0xFFFFFFFFull - 25};
  platform::ScopedClockOverride use{&clock};
  // The list outlives each test, so leftovers would spoil the next comparison.
  void SetUp() override { g_events.clear(); }
};

}  // namespace

TEST_F(TimerFixture, DueAfterTheIntervalAcrossTheWrapAndFireNowAtOnce) {
  VYRTIMER* periodic = VYRSetTimer(nullptr, 101, 50, OnTick, OnRelease, Data(1), VYRTIMER_TIMERTHREAD);
  VYRTIMER* now = VYRSetTimer(nullptr, 102, 100000, OnTick, OnRelease, Data(2),
                              VYRTIMER_TIMERTHREAD | VYRTIMER_FIRENOW);
  // The periodic timer's due count wraps to 24, far below the current 0xFFFFFFE6. A plain "now >=
  // due" comparison would fire it here, 50 ms early.
  VYRTimerTick();
  EXPECT_EQ(g_events, std::vector<std::string>({"tick 2"}));
  clock.AdvanceMs(49);  // across the wrap, one short
  VYRTimerTick();
  EXPECT_EQ(g_events.size(), 1u);
  clock.AdvanceMs(1);
  VYRTimerTick();
  EXPECT_EQ(g_events.back(), "tick 1");
  EXPECT_EQ(periodic->fires.load(), 1u);
  // Killing a timer runs its release callback before returning and clears the caller's pointer.
  EXPECT_EQ(VYRKillTimer(&periodic), 1);
  EXPECT_EQ(periodic, nullptr);
  EXPECT_EQ(VYRKillTimer(&now), 1);
  EXPECT_EQ(g_events, std::vector<std::string>({"tick 2", "tick 1", "release 1", "release 2"}));
}

TEST_F(TimerFixture, OneShotFiresOnceAndIsNeverTouchedAgain) {
  std::vector<std::string> lines;
  g_lines = &lines;
  VYRSetLogSink(Capture);
  VYRTIMER* once = VYRSetTimer(nullptr, 201, 10, OnTick, OnRelease, Data(3),
                               VYRTIMER_TIMERTHREAD | VYRTIMER_ONESHOT);
  // Taken while the one-shot is still listed, so its removal shows as one less.
  size_t before = VYRTimerCount();
  clock.AdvanceMs(10);
  VYRTimerTick();
  clock.AdvanceMs(10);
  VYRTimerTick();
  EXPECT_EQ(g_events, std::vector<std::string>({"tick 3", "release 3"}));
  EXPECT_EQ(VYRTimerCount(), before - 1);
  // The record is gone: killing it is refused without reading freed memory.
  VYRTIMER* stale = once;
  // A copy is passed, so the address in "once" stays available for the expected log line.
  EXPECT_EQ(VYRKillTimer(&stale), 0);
  // The normal sink goes back before the local vector behind g_lines is destroyed.
  VYRCCInstallLogSink();
  g_lines = nullptr;
  // The identifier is the record's address cut to its low 32 bits and padded to eight digits.
  char expected[64];
  std::snprintf(expected, sizeof expected, "VYRKillTimer: [FAILED] Id: %08X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(once)));
  EXPECT_EQ(lines, std::vector<std::string>({expected}));
}

TEST_F(TimerFixture, SettingAgainUnderAKeyKeepsTheRecordAndReleasesOldSettings) {
  VYRTIMER* a = VYRSetTimer(nullptr, 301, 10, OnTick, OnRelease, Data(4), VYRTIMER_TIMERTHREAD);
  // The same key returns the same record. The old data is released at once, before the new
  // settings have fired.
  VYRTIMER* b = VYRSetTimer(nullptr, 301, 30, OnTick, OnRelease, Data(5), VYRTIMER_TIMERTHREAD);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_events, std::vector<std::string>({"release 4"}));
  // At 20 ms the old 10 ms interval would have fired, but the new one of 30 ms is not yet due.
  clock.AdvanceMs(20);
  VYRTimerTick();
  EXPECT_EQ(g_events.size(), 1u);
  // A restart postpones the next firing by a whole interval from now.
  EXPECT_EQ(VYRRestartTimer(301, 30), b);
  // Now at 40 ms: the first due time of 30 has passed, but the restart at 20 moved it to 50.
  clock.AdvanceMs(20);
  VYRTimerTick();
  EXPECT_EQ(g_events.size(), 1u);
  clock.AdvanceMs(10);
  VYRTimerTick();
  EXPECT_EQ(g_events.back(), "tick 5");
  EXPECT_EQ(VYRRestartTimer(999, 10), nullptr);
  VYRKillTimer(&b);
}

TEST_F(TimerFixture, WindowDeliveryRunsOnTheWindowAndAGoneWindowDropsTheDelivery) {
  HWND w = CreateWindowExA(0, kVYRCCCtrlWindowClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // Without VYRTIMER_TIMERTHREAD the callback is reached through the window instead of straight
  // from the tick.
  VYRTIMER* t = VYRSetTimer(w, 401, 10, OnTick, OnRelease, Data(6), 0);
  clock.AdvanceMs(10);
  VYRTimerTick();  // delivered through "CMSG_VYRTIMER" to the window's procedure
  EXPECT_EQ(g_events, std::vector<std::string>({"tick 6"}));
  DestroyWindow(w);
  clock.AdvanceMs(10);
  VYRTimerTick();
  EXPECT_EQ(g_events.size(), 1u);
  EXPECT_EQ(t->references.load(), 1);  // only the list holds it
  // The timer outlives its window; its data is released only by this kill.
  EXPECT_EQ(VYRKillTimer(&t), 1);
  EXPECT_EQ(g_events.back(), "release 6");
}

TEST_F(TimerFixture, BlinkPhaseChangesEveryFortyOneTicks) {
  HWND w = CreateWindowExA(0, kVYRCCCtrlWindowClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  {
    // The list is shared, so it is changed only under its lock.
    std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
    VYRGlobals().blinkList.push_back(w);
  }
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  // Align on a phase change first.
  int phase = VYRBlinkPhase();
  int ticks = 0;
  // The bound of 100 ticks keeps the loop from hanging if the phase never changes.
  while (VYRBlinkPhase() == phase && ticks < 100) {
    VYRTimerTick();
    ticks++;
  }
  phase = VYRBlinkPhase();
  // The clock stands still here: the phase counts ticks, not milliseconds. Forty leave it alone
  // and the next one flips it.
  for (int i = 0; i < 40; i++) VYRTimerTick();
  EXPECT_EQ(VYRBlinkPhase(), phase);
  VYRTimerTick();
  EXPECT_NE(VYRBlinkPhase(), phase);
  int posted = 0;
  while (PeekMessageA(&m, w, CMSG_VYRBLINK, CMSG_VYRBLINK, PM_REMOVE)) posted++;
  // One message comes from the change used for aligning and one from the change on the 41st tick.
  EXPECT_EQ(posted, 2);
  {
    std::lock_guard<std::recursive_mutex> lock(VYRGlobals().blinkListLock);
    VYRGlobals().blinkList.clear();
  }
  DestroyWindow(w);
}

TEST_F(TimerFixture, WindowTimerRecordsGoWithTheirWindow) {
  HWND w = CreateWindowExA(0, kVYRCCCtrlWindowClass, "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                           nullptr, nullptr);
  size_t before = VYRW32TimerCount();
  UINT_PTR id = VYRSetW32Timer(w, 7, 100, nullptr, Data(42));
  EXPECT_EQ(id, 7u);
  EXPECT_EQ(VYRGetW32TimerData(w, 7), Data(42));
  // Without a window the requested id of 0 is not kept; the returned id is the one to look up and
  // kill.
  UINT_PTR threadTimer = VYRSetW32Timer(nullptr, 0, 100, nullptr, Data(43));
  EXPECT_EQ(VYRGetW32TimerData(nullptr, threadTimer), Data(43));
  DestroyWindow(w);
  EXPECT_EQ(VYRGetW32TimerData(w, 7), nullptr);
  // The window's record went with it, while the windowless timer still counts.
  EXPECT_EQ(VYRW32TimerCount(), before + 1);
  EXPECT_TRUE(VYRKillW32TimerRef(&threadTimer, nullptr));
  EXPECT_EQ(threadTimer, 0u);
  // The successful kill set the id to 0, so a second call finds nothing to kill and reports false.
  EXPECT_FALSE(VYRKillW32TimerRef(&threadTimer, nullptr));
  EXPECT_EQ(VYRW32TimerCount(), before);
}
