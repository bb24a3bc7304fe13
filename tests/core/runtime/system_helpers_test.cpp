// Version tests against the reported 6.1, random numbers, GUID texts, padding and the memory
// recycling step with a fake process-memory facility.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/runtime/records.h"
#include "core/runtime/system_helpers.h"
#include "platform/time.h"

namespace {

// The expectations here rest on fixed surroundings: a reported system version, a clock moved by
// hand and a replaced set of memory operations. What the helpers read from the system is thus the
// same on each run, apart from the GUIDs, which are checked only for their form and for being
// different. Settings and operations are shared by the whole process, so the recycling test puts
// them back at its end.
TEST(SystemHelpers, VersionTestsFollowTheReportedSystem) {
  EXPECT_TRUE(IsWindows7());
  EXPECT_TRUE(IsWindowsVistaOrLater());
  EXPECT_TRUE(IsWindowsNT());
  EXPECT_FALSE(IsWindows8());
  EXPECT_FALSE(IsWindowsXP());
  EXPECT_FALSE(IsWindowsVista());
}

TEST(SystemHelpers, RandomNumbersHashTheTickCount) {
  // Declared before the override that points to it, so it is destroyed after it.
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  const uint32_t a = MakeRandomNumber("seed");
  EXPECT_EQ(MakeRandomNumber("seed"), a);  // same tick, same seed: same number
  clock.AdvanceMs(1);
  EXPECT_NE(MakeRandomNumber("seed"), a);
  EXPECT_NE(MakeRandomNumber("other"), MakeRandomNumber("seed"));
  MakeProcessSeedNumber();
  EXPECT_NE(std::strstr(ProcessSeedText(), "{59877CC3-064B-4bf9-BCFB-725899B35512}6.1."), nullptr);
}

TEST(SystemHelpers, GuidTextsAndInstanceTags) {
  char a[37], b[37];
  ASSERT_EQ(CreateGuidString(a, sizeof a), 1);
  ASSERT_EQ(CreateGuidString(b, sizeof b), 1);
  EXPECT_EQ(std::strlen(a), 36u);
  EXPECT_EQ(a[8], '-');
  EXPECT_STRNE(a, b);
  // The text has 36 characters, so this array is one byte short for the terminator.
  char small[36];
  EXPECT_EQ(CreateGuidString(small, sizeof small), 0);
  char tag[64];
  FormatInstanceTag(tag, sizeof tag, 1, 0, 0xABC, 2);
  EXPECT_STREQ(tag, ".VYR{0001.0000.0ABC.0002}");
}

TEST(SystemHelpers, BlockPadding) {
  uint8_t block[24] = {};
  // Three bytes are added to reach a multiple of 8, and the last one holds their number.
  // UnpadLength reads it back: 16 - 3 = 13.
  EXPECT_EQ(PadBlock(block, 13), 16u);
  EXPECT_EQ(block[15], 3);
  EXPECT_EQ(UnpadLength(block, 16), 13u);
  EXPECT_EQ(PadBlock(block, 8), 16u);  // a whole block gains a whole block
  EXPECT_EQ(UnpadLength(block, 16), 8u);
  // Padding adds at most 8 bytes, so a last byte of 9 cannot be valid and the length is reported
  // as 0.
  block[15] = 9;
  EXPECT_EQ(UnpadLength(block, 16), 0u);
  EXPECT_EQ(UnpadLength(block, 0), 0u);
  EXPECT_NEAR(DecibelsToAmplitude(0), 32767.0, 1e-9);
  EXPECT_EQ(SignWithDeadZone(0.0004), 0);
  EXPECT_EQ(SignWithDeadZone(-0.002), -1);
}

// The lambdas below capture nothing, so they exchange their values with the test through these
// globals.
uint64_t gWorkingSet = 0;
uint64_t gTrimMin = 0, gTrimMax = 0;
int gCompacted = 0;
const ProcessMemoryOps kFakeMemory = {
    [](uint64_t* bytes) { *bytes = gWorkingSet; return true; },
    [](uint64_t minimum, uint64_t maximum) { gTrimMin = minimum; gTrimMax = maximum; return true; },
    [] { ++gCompacted; },
};

TEST(SystemHelpers, MemoryRecyclingLimitsAndCalls) {
  SetProcessMemoryOps(&kFakeMemory);
  RecycleSettings& settings = ProcessRecycleSettings();
  EXPECT_EQ(RecycleProcessMemory(2), 0);  // off by default
  settings.enabled = true;
  gWorkingSet = 100ull << 20;
  EXPECT_EQ(RecycleProcessMemory(2), 1);
  // 100 MB is above the limit of 64 MB, so the working set is trimmed to between half the limit
  // and the limit.
  EXPECT_EQ(settings.lastLimit, 64ll << 20);
  EXPECT_EQ(gTrimMin, 32ull << 20);
  EXPECT_EQ(gTrimMax, 64ull << 20);
  EXPECT_EQ(gCompacted, 1);
  gWorkingSet = 10ull << 20;
  EXPECT_EQ(RecycleProcessMemory(2), 1);
  EXPECT_EQ(gCompacted, 1);  // under the limit: nothing trimmed
  // A running media session blocks recycling even far above the limit. The counter is shared, so
  // it has to be lowered again.
  RunningMediaSessions()++;
  gWorkingSet = 100ull << 20;
  EXPECT_EQ(RecycleProcessMemory(2), 0);
  EXPECT_EQ(gCompacted, 1);
  RunningMediaSessions()--;
  // This assigns through the reference and so resets the shared settings. Otherwise recycling
  // would stay enabled for later tests.
  settings = RecycleSettings{};
  SetProcessMemoryOps(nullptr);
}

}  // namespace
