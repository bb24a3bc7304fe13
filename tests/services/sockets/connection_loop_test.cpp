// The connection loop's stop: it ends the loop thread and every worker, whatever each was doing
// when the stop came (just started, or on its way back from a task to its wait), and returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "services/sockets/connection_loop.h"

namespace {

// Stops the loop on a thread of its own and says whether the stop returned within `waitMs`: a
// worker that slept through the stop holds the stop for ever, and the test fails instead of
// hanging (the stopping thread is left behind).
bool StopsWithin(std::shared_ptr<ConnectionLoop> loop, int waitMs) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> stopped = done->get_future();
  std::thread([loop = std::move(loop), done] {
    loop->Stop();
    done->set_value();
  }).detach();
  return stopped.wait_for(std::chrono::milliseconds(waitMs)) == std::future_status::ready;
}

struct StopCase {
  const char* Name;
  bool WorkJustDone;  // the stop follows a task at once: the worker is on its way back to its wait
};

// Workers start waiting for work, and go back to it after each task, while the stop may come: the
// stop is made the moment the loop's threads were started, or right after a task.
TEST(ConnectionLoopStop, EndsEveryWorkerWhenItComesAsTheyStartOrFinishWork) {
  const StopCase cases[] = {{"just started", false}, {"just done with a task", true}};
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (int round = 0; round < 300; ++round) {
      auto loop = std::make_shared<ConnectionLoop>("stop test", 4);
      if (c.WorkJustDone) {
        std::atomic<int> ran{0};
        for (int i = 0; i < 4; ++i) loop->RunWork([&ran] { ++ran; });
        while (ran.load() < 4) std::this_thread::yield();
      }
      // Generous: a stop takes a few milliseconds even on a loaded machine.
      ASSERT_TRUE(StopsWithin(std::move(loop), 60000)) << "round " << round;
    }
  }
}

}  // namespace
