// Clocks and chance: tick counts through the injected clock (including the 32-bit wrap),
// calendar conversions, the random sources and the rand()-shaped generator.
#include <set>

#include <gtest/gtest.h>

#include "platform/random.h"
#include "platform/time.h"

namespace {

// The clock starts 5 below the largest 32-bit value. Ten milliseconds later it stands at 2^32 + 4,
// which GetTickCount and timeGetTime show as 4 while GetTickCount64 keeps the full number.
TEST(TickCount, WrapsAt32BitsWhileTheWideCounterGoesOn) {
  platform::ManualClock clock(0xFFFFFFFFull - 5);
  platform::ScopedClockOverride use(&clock);
  DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFFu - 5);
  clock.AdvanceMs(10);
  DWORD after = GetTickCount();
  EXPECT_EQ(after, 4u);
  EXPECT_EQ(static_cast<DWORD>(after - before), 10u);  // the wrap-safe difference callers use
  EXPECT_EQ(GetTickCount64(), 0xFFFFFFFFull + 5);
  EXPECT_EQ(timeGetTime(), 4u);
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  // Dividing by the frequency leaves whole seconds, so the check holds for whatever frequency the
  // platform reports: 4294967300 ms gives 4294967.
  EXPECT_EQ(counter.QuadPart / frequency.QuadPart, static_cast<LONGLONG>((0xFFFFFFFFull + 5) / 1000));
}

TEST(TickCount, ScopedOverrideRestoresThePreviousClock) {
  platform::ManualClock outer(100), inner(200);
  platform::ScopedClockOverride a(&outer);
  {
    // The inner override ends with this block and must hand back the outer clock, not the system
    // one. Overrides therefore have to end in the reverse order of their start.
    platform::ScopedClockOverride b(&inner);
    EXPECT_EQ(GetTickCount(), 200u);
  }
  EXPECT_EQ(GetTickCount(), 100u);
}

TEST(TimeBeginPeriod, CanBeMadeToFail) {
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
  platform::SetTimeBeginPeriodFails(true);
  EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOCANDO);
  // The failure stays switched on until it is cleared, so leaving this out would make later
  // timeBeginPeriod calls fail too.
  platform::SetTimeBeginPeriodFails(false);
  EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
}

TEST(Calendar, SystemTimeAndFileTimeConvertBothWays) {
  // File times count 100 ns steps from the start of 1601. One day is 864000000000 steps, so the
  // second row is the 1970 epoch plus 3 days, 4 January. In the third row 999 ms adds 9990000
  // steps.
  struct Case {
    SYSTEMTIME st;
    uint64_t fileTime;
  } cases[] = {
      // year, month, day of week, day, hour, minute, second, milliseconds
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},                                      // Monday, the epoch
      {{1970, 1, 0, 4, 0, 0, 0, 0}, 116444736000000000ull + 3 * 864000000000ull},  // Sunday
      {{2000, 2, 2, 29, 23, 59, 59, 999}, 125963423999990000ull},            // leap day
      {{2026, 12, 6, 12, 13, 16, 29, 500}, 134415549895000000ull},           // a Saturday
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(platform::FileTimeToU64(ft), c.fileTime);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    // FileTimeToSystemTime works the weekday out from the date, so each row has to carry the true
    // weekday of its date.
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
  // The weekday stands between month and day in SYSTEMTIME: 3 is the weekday here and 29 the day.
  SYSTEMTIME bad = {2023, 2, 3, 29, 0, 0, 0, 0};  // 29 February in a common year
  FILETIME ft;
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Calendar, LocalTimeUsesTheClocksOffset) {
  // The first argument is the tick count, the second the wall clock as a file time, here 13:16:29
  // UTC.
  platform::ManualClock clock(0, 134415549895000000ull);
  clock.SetLocalOffsetMinutes(-180);
  platform::ScopedClockOverride use(&clock);
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(utc.wHour, 13);
  EXPECT_EQ(local.wHour, 10);
  TIME_ZONE_INFORMATION zone;
  GetTimeZoneInformation(&zone);
  // Bias is what must be added to local time to reach UTC, so its sign is the opposite of the
  // offset's: -180 gives 180.
  EXPECT_EQ(zone.Bias, 180);
}

TEST(Random, SecureSourceCanBeReplacedAndRestored) {
  platform::FixedRandom fixed(7);
  uint32_t a, b;
  {
    platform::ScopedRandomOverride use(&fixed);
    a = platform::SecureRandomUInt32();
  }
  // A second object with the same seed, because the first has already been drawn from. Equal first
  // draws show that the seed alone fixes the sequence.
  platform::FixedRandom again(7);
  {
    platform::ScopedRandomOverride use(&again);
    b = platform::SecureRandomUInt32();
  }
  EXPECT_EQ(a, b);
  std::set<uint64_t> seen;
  // Both overrides have ended, so these draws come from the system source. A chance repeat among
  // 64 values of 64 bits is about 1 in 10^16.
  for (int i = 0; i < 64; ++i) seen.insert(platform::SecureRandomUInt64());
  EXPECT_EQ(seen.size(), 64u);  // the system source does not repeat
}

TEST(Random, RandShapeIsTheClassicSequence) {
  // Seeding restarts the sequence. The three values checked next are its first three draws, so no
  // other Rand call may come in between.
  platform::Srand(1);
  // The first values of the classic C runtime generator for seed 1.
  EXPECT_EQ(platform::Rand(), 41);
  EXPECT_EQ(platform::Rand(), 18467);
  EXPECT_EQ(platform::Rand(), 6334);
  for (int i = 0; i < 1000; ++i) {
    int r = platform::Rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, platform::kRandMax);
  }
}

}  // namespace
