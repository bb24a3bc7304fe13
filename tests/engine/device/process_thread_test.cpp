// The process thread on a real thread: due modules run, registration and Stop cut the wait
// short, and double registrations are refused. Waits here are for events, never for time.
#include "engine/device/process_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace engine {
namespace {

class CountingModule : public Module {
 public:
  explicit CountingModule(int32_t due) : due_(due) {}
  int32_t ChangeUniqueId(int32_t) override { return 0; }
  int32_t TimeUntilNextProcess() override {
    std::lock_guard<std::mutex> l(m);
    ++asked;
    cv.notify_all();
    return due_;
  }
  int32_t Process() override {
    std::lock_guard<std::mutex> l(m);
    ++processed;
    cv.notify_all();
    return 0;
  }
  bool WaitFor(int asks, int processes) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return asked >= asks && processed >= processes; });
  }
  std::mutex m;
  std::condition_variable cv;
  int asked = 0, processed = 0;
  int32_t due_;
};

TEST(ProcessThread, RegistrationStartStopRules) {
  ProcessThreadImpl t;
  CountingModule a(0);
  EXPECT_EQ(0, t.Stop());  // no thread
  EXPECT_EQ(0, t.RegisterModule(&a));
  EXPECT_EQ(-1, t.RegisterModule(&a));
  EXPECT_EQ(1, t.ModuleCount());
  EXPECT_EQ(-1, t.RegisterModule(nullptr));
  EXPECT_EQ(0, t.DeRegisterModule(&a));
  EXPECT_EQ(-1, t.DeRegisterModule(&a));
  EXPECT_EQ(0, t.Start());
  EXPECT_EQ(-1, t.Start());
  EXPECT_EQ(0, t.Stop());
  EXPECT_EQ(0, t.Start());  // a stopped thread can start again
  EXPECT_EQ(0, t.Stop());
}

TEST(ProcessThread, DueModulesRunEveryPassAndOthersOnlyWhenDue) {
  ProcessThreadImpl t;
  CountingModule due(0), notDue(1000000);
  t.RegisterModule(&due);
  t.RegisterModule(&notDue);
  ASSERT_EQ(0, t.Start());
  EXPECT_TRUE(due.WaitFor(10, 5));
  EXPECT_EQ(0, t.Stop());
  EXPECT_EQ(0, notDue.processed);
  EXPECT_GT(notDue.asked, 0);
  t.DeRegisterModule(&due);
  t.DeRegisterModule(&notDue);
}

TEST(ProcessThread, RegisteringWakesAWaitingThread) {
  ProcessThreadImpl t;
  CountingModule slow(1000000);  // keeps the thread in its longest (100 ms) wait
  t.RegisterModule(&slow);
  ASSERT_EQ(0, t.Start());
  ASSERT_TRUE(slow.WaitFor(1, 0));
  CountingModule due(0);
  t.RegisterModule(&due);
  EXPECT_TRUE(due.WaitFor(1, 1));
  EXPECT_EQ(0, t.Stop());
  t.DeRegisterModule(&slow);
  t.DeRegisterModule(&due);
}

}  // namespace
}  // namespace engine
