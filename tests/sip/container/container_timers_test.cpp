// SIP timers on the container's timer service, driven tick by tick under a hand-moved clock:
// periodic firing with the count raised before the callback, re-arming by key, resetting,
// and killing (also from inside the callback, which must outlive its own kill).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/timers.h"
#include "platform/time.h"
#include "sip/container/container_timers.h"

namespace {

struct ContainerTimers : ::testing::Test {
  platform::ManualClock clock{1000};
  platform::ScopedClockOverride use{&clock};
  // Delivered on the ticking thread so that the test sees each firing as it happens.
  SIPContainerTimerService timers{nullptr, VYRTIMER_TIMERTHREAD};

  void Advance(uint32_t ms) {
    for (uint32_t i = 0; i < ms; i += 10) {
      clock.AdvanceMs(10);
      VYRTimerTick();
    }
  }
};

// Sets a flag when the callback object is destroyed.
struct Witness {
  explicit Witness(bool* flag) : destroyed(flag) {}
  Witness(const Witness&) = delete;
  ~Witness() { *destroyed = true; }
  bool* destroyed;
};

}  // namespace

TEST_F(ContainerTimers, PeriodicTimerFiresEachIntervalAndCountsBeforeTheCallback) {
  std::vector<uint32_t> seen;
  uint32_t id = 0;
  id = timers.SetTimer(0, 100, [&](uint32_t fired) {
    EXPECT_EQ(fired, id);
    seen.push_back(timers.FiredCount(fired));
  });
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(timers.IsTimer(id));
  EXPECT_EQ(timers.Interval(id), 100u);
  Advance(90);
  EXPECT_TRUE(seen.empty());
  Advance(10);
  Advance(100);
  EXPECT_EQ(seen, std::vector<uint32_t>({1, 2}));
  EXPECT_TRUE(timers.KillTimer(id));
  Advance(300);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(timers.IsTimer(id));
  EXPECT_FALSE(timers.KillTimer(id));
  EXPECT_EQ(timers.FiredCount(id), 0u);
}

TEST_F(ContainerTimers, ReArmingAKeyReplacesTheCallbackAndRestartsThePeriod) {
  bool firstDestroyed = false;
  int first = 0, second = 0;
  auto witness = std::make_shared<Witness>(&firstDestroyed);
  uint32_t id = timers.SetTimer(0, 100, [&, witness](uint32_t) { first++; });
  witness.reset();
  Advance(100);
  EXPECT_EQ(first, 1);
  Advance(50);
  EXPECT_FALSE(firstDestroyed);
  EXPECT_EQ(timers.SetTimer(id, 200, [&](uint32_t) { second++; }), id);
  EXPECT_TRUE(firstDestroyed);
  EXPECT_EQ(timers.FiredCount(id), 0u);
  Advance(190);  // the new period started at the re-arm
  EXPECT_EQ(second, 0);
  Advance(10);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(first, 1);

  // A key that names no live timer makes a new one.
  EXPECT_TRUE(timers.KillTimer(id));
  uint32_t fresh = timers.SetTimer(id, 50, [](uint32_t) {});
  EXPECT_NE(fresh, id);
  EXPECT_FALSE(timers.IsTimer(id));
  EXPECT_TRUE(timers.KillTimer(fresh));
}

TEST_F(ContainerTimers, ResetChangesTheIntervalFromNow) {
  int fired = 0;
  uint32_t id = timers.SetTimer(0, 100, [&](uint32_t) { fired++; });
  Advance(80);
  EXPECT_TRUE(timers.ResetTimer(id, 50));
  EXPECT_EQ(timers.Interval(id), 50u);
  Advance(40);
  EXPECT_EQ(fired, 0);
  Advance(10);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timers.ResetTimer(id + 1000, 10));
  EXPECT_TRUE(timers.KillTimer(id));
}

TEST_F(ContainerTimers, CallbackKillingItsOwnTimerRunsToItsEndAndNeverAgain) {
  bool destroyed = false;
  bool aliveAfterKill = false;
  int calls = 0;
  auto witness = std::make_shared<Witness>(&destroyed);
  uint32_t id = 0;
  id = timers.SetTimer(0, 30, [&, witness](uint32_t self) {
    calls++;
    EXPECT_TRUE(timers.KillTimer(self));
    aliveAfterKill = !destroyed && witness != nullptr;
  });
  witness.reset();
  Advance(100);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(aliveAfterKill);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(timers.IsTimer(id));
}

TEST_F(ContainerTimers, DestroyingTheServiceKillsItsTimers) {
  size_t before = VYRTimerCount();
  int fired = 0;
  {
    SIPContainerTimerService local{nullptr, VYRTIMER_TIMERTHREAD};
    local.SetTimer(0, 20, [&](uint32_t) { fired++; });
    local.SetTimer(0, 20, [&](uint32_t) { fired++; });
    EXPECT_EQ(VYRTimerCount(), before + 2);
  }
  EXPECT_EQ(VYRTimerCount(), before);
  Advance(100);
  EXPECT_EQ(fired, 0);
}
