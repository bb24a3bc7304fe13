// The transfer threads of pages' requests, with the limits the product runs with: jobs that
// hold their thread until the test lets them go stand for a web origin's slow transfers. The
// application's jobs and another origin's run while they are held; a share's jobs start in the
// order they came; and every held job runs once its turn comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/html/document/transfer_pool.h"

namespace platform::html {
namespace {

// A flag that jobs and the test wait on, with a generous deadline.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> guard(lock_);
    raised_ = true;
    changed_.notify_all();
  }
  bool Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [this] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

TEST(TransferPool, AWebOriginsHeldTransfersLeaveTheApplicationAndOtherOriginsTheirTurn) {
  constexpr int kHeld = 20;  // more than every thread the pool has
  Signal release, allFinished, application, other, sameOrigin;
  std::atomic<int> started{0}, finished{0};
  // Made last, so that it goes first: it waits for its threads, which use the signals.
  TransferPool pool(TransferPool::Limits{});
  for (int i = 0; i < kHeld; ++i) {
    pool.Add({"http://slow.example", false}, [&] {
      ++started;
      release.Wait();
      if (++finished == kHeld) allFinished.Raise();
    });
  }
  pool.Add({"vyr:", true}, [&] { application.Raise(); });
  pool.Add({"http://other.example", false}, [&] { other.Raise(); });
  pool.Add({"http://slow.example", false}, [&] { sameOrigin.Raise(); });
  EXPECT_TRUE(application.Wait()) << "the application's transfer waited for a web origin's";
  EXPECT_TRUE(other.Wait()) << "another origin's transfer waited for the slow origin's";
  // The slow origin holds some threads, not all it asked for; its own later job waits its turn.
  EXPECT_GT(started.load(), 0);
  EXPECT_LT(started.load(), kHeld);
  EXPECT_FALSE(sameOrigin.Wait(std::chrono::seconds(0)));
  release.Raise();
  EXPECT_TRUE(sameOrigin.Wait());
  EXPECT_TRUE(allFinished.Wait());
}

TEST(TransferPool, OneSharesJobsStartInTheOrderTheyCame) {
  // One thread for the share: each job then starts after the one before has ended.
  std::mutex lock;
  std::vector<int> order;
  Signal done;
  TransferPool pool(TransferPool::Limits{1, 1, 1});
  for (int i = 0; i < 50; ++i) {
    pool.Add({"http://one.example", false}, [&, i] {
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(i);
      if (order.size() == 50) done.Raise();
    });
  }
  ASSERT_TRUE(done.Wait());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

}  // namespace
}  // namespace platform::html
