// Trace line layout: fixed-width fields, id forms, the 255-byte limit and the filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/system/clock_source.h"
#include "engine/system/trace.h"

using namespace engine;

namespace {
// Runs Trace against a hand-set clock and a callback that stores what it is handed, so whole lines
// can be compared as exact text. The fixture installs the clock, creates the trace object and
// registers the collector; the tests then call Trace::Add and read back the stored lines and
// lengths. Teardown undoes this in an order that detaches the collector and the clock before the
// fixture destroys them.
class FakeClock : public ClockSource {
 public:
  uint32_t TimeGetTime() override { return tick; }
  uint64_t SystemTimeAsFileTime() override { return file_time; }
  uint32_t tick = 0;
  uint64_t file_time = 0;
};

class Collector : public TraceCallback {
 public:
  void Print(int32_t level, const char* line, uint16_t length) override {
    lines.emplace_back(line);
    lengths.push_back(length);
  }
  std::vector<std::string> lines;
  std::vector<uint16_t> lengths;
};

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 13:05:07.123 UTC on some day.
    clock_.file_time = kFileTimeTo1970 + ((13 * 3600 + 5 * 60 + 7) * 1000ull + 123) * 10000ull;
    clock_.tick = 1000;
    SetClockSourceForTesting(&clock_);
    Trace::Create();
    Trace::SetTraceCallback(&collector_);
    Trace::SetLevelFilter(kTraceDefault);
  }
  void TearDown() override {
    Trace::SetTraceCallback(nullptr);
    Trace::Release();
    Trace::SetLevelFilter(kTraceDefault);
    SetClockSourceForTesting(nullptr);
  }
  // The thread field is the only part that depends on the running thread.
  static std::string WithoutThread(const std::string& line, size_t thread_at) {
    // The thread field is taken as twelve characters starting at thread_at.
    return line.substr(0, thread_at) + line.substr(thread_at + 12);
  }
  FakeClock clock_;
  Collector collector_;
};
}  // namespace

TEST_F(TraceTest, WarningLineHasTheFixedWidthFields) {
  Trace::Add(kTraceWarning, kTraceVoice, -1, "prime");  // sets the previous tick
  clock_.tick += 12;
  // An id packs two numbers: 65635 is 1 * 65536 + 99, printed as 1 and 99. The tick moved from
  // 1000 to 1012, hence the 12 after the bar.
  Trace::Add(kTraceWarning, kTraceVoice, 65635, "x");
  ASSERT_EQ(2u, collector_.lines.size());
  const std::string& line = collector_.lines[1];
  EXPECT_EQ(72u, line.size());
  // The reported length counts the terminating null, so it is one more than the string's size.
  EXPECT_EQ(73, collector_.lengths[1]);
  EXPECT_EQ("WARNING   ; (13: 5: 7:123 |   12)        VOICE:    1    99;x", WithoutThread(line, 59));
}

TEST_F(TraceTest, IdAndModuleForms) {
  Trace::Add(kTraceError, kTraceVoice, -1, "m");
  // Offset 34 is where the level and time fields end. An id of -1 is not split but printed as one
  // number.
  EXPECT_EQ("       VOICE:         -1;", collector_.lines[0].substr(34, 25));
  Trace::Add(kTraceError, 12, 7, "m");
  EXPECT_EQ(34u + 12 + 1, collector_.lines[1].size()) << "module 12 has no module field";
  Trace::Add(0x0040, kTraceVoice, -1, "m");
  EXPECT_EQ('(', collector_.lines[2][0]) << "an unnamed level writes no level field";
}

TEST_F(TraceTest, LongMessageIsCutTo255Bytes) {
  Trace::Add(kTraceError, kTraceVoice, -1, "%s", std::string(400, 'a').c_str());
  ASSERT_EQ(1u, collector_.lines.size());
  // 254 characters and the null make up the 255 bytes.
  EXPECT_EQ(254u, collector_.lines[0].size());
  EXPECT_EQ(255, collector_.lengths[0]);
}

TEST_F(TraceTest, FilterAndLifetimeSilenceLines) {
  Trace::SetLevelFilter(0);
  Trace::Add(kTraceError, kTraceVoice, -1, "dropped");
  EXPECT_TRUE(collector_.lines.empty());
  Trace::SetLevelFilter(kTraceDefault);
  Trace::Release();
  Trace::Add(kTraceError, kTraceVoice, -1, "no object");
  EXPECT_TRUE(collector_.lines.empty());
  Trace::Create();
  // The collector still gets this line without being registered again, so the callback outlives
  // Release and Create.
  Trace::Add(kTraceError, kTraceVoice, -1, "back");
  EXPECT_EQ(1u, collector_.lines.size());
}
