// The log entry: lines written before a sink exists reach it in order once it is set, the
// early buffer stays bounded, and lines from many threads are all delivered.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/logging.h"

namespace {

// Guards gLines against log calls from several threads. Tests read gLines without it, which is
// valid only while no other thread is logging.
std::mutex gLinesLock;
std::vector<std::string> gLines;

void CollectingSink(const char* text) {
  std::lock_guard<std::mutex> guard(gLinesLock);
  gLines.emplace_back(text);
}

struct LogSinkTest : ::testing::Test {
  void SetUp() override {
    // Setting a sink delivers any lines still buffered from earlier tests. Removing it and
    // clearing gLines afterwards leaves both the buffer and the list empty; clearing first would
    // let old lines in.
    VYRSetLogSink(CollectingSink);
    VYRSetLogSink(nullptr);
    gLines.clear();
  }
  void TearDown() override { VYRSetLogSink(nullptr); }
};

TEST_F(LogSinkTest, EarlyLinesAreHandedOverInOrder) {
  VYRCCLogMessage("first %d", 1);
  VYRCCLogMessage("%s \"%s\" - Failed (%d)", "CreateFileExt:", "C:\\x", 2);
  // With no sink set the two lines are held back, already in order, until the next call installs
  // one.
  EXPECT_TRUE(gLines.empty());
  VYRSetLogSink(CollectingSink);
  VYRCCLogMessage("after");
  ASSERT_EQ(gLines.size(), 3u);
  EXPECT_EQ(gLines[0], "first 1");
  EXPECT_EQ(gLines[1], "CreateFileExt: \"C:\\x\" - Failed (2)");
  EXPECT_EQ(gLines[2], "after");
}

TEST_F(LogSinkTest, LongLinesAreNotCut) {
  VYRSetLogSink(CollectingSink);
  const std::string big(5000, 'q');
  VYRCCLogMessage("<%s>", big.c_str());
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_EQ(gLines[0], "<" + big + ">");
}

TEST_F(LogSinkTest, EarlyBufferIsBoundedAndSaysWhatWasLost) {
  for (size_t i = 0; i < kVYRLogPendingLimit + 10; ++i) VYRCCLogMessage("line %zu", i);
  VYRSetLogSink(CollectingSink);
  ASSERT_EQ(gLines.size(), kVYRLogPendingLimit + 1);
  EXPECT_NE(gLines[0].find("10 early lines were dropped"), std::string::npos);
  EXPECT_EQ(gLines[1], "line 10");
  EXPECT_EQ(gLines.back(), "line " + std::to_string(kVYRLogPendingLimit + 9));
}

TEST_F(LogSinkTest, NoLineIsLostWhileTheSinkArrivesUnderLoad) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 500; ++i) VYRCCLogMessage("t%d %d", t, i);
    });
  }
  // The sink arrives while the writers run, so some lines may come from the buffer and others
  // directly. Together they must make 4 × 500 = 2000.
  VYRSetLogSink(CollectingSink);
  // Joining first ensures that no writer still appends when gLines is read without the lock.
  for (auto& w : writers) w.join();
  EXPECT_EQ(gLines.size(), 2000u);
}

}  // namespace
