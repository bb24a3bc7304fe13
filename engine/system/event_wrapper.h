// Auto-reset event with an optional timer that sets it once or periodically. A Set with
// no waiter persists until one Wait consumes it; each Set releases one waiter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace engine {

enum EventTypeWrapper { kEventSignaled = 1, kEventError = 2, kEventTimeout = 3 };
constexpr uint32_t kEventInfinite = 0xFFFFFFFFu;

class EventWrapper {
 public:
  static EventWrapper* Create();
  virtual ~EventWrapper();
  virtual bool Set();
  virtual bool Reset();
  virtual EventTypeWrapper Wait(uint32_t max_time_ms);
  // A second call replaces the running timer. A periodic tick that finds nobody waiting
  // leaves the event set (the tick is kept, not dropped), so a late waiter still runs.
  virtual bool StartTimer(bool periodic, uint32_t time_ms);
  virtual bool StopTimer();

 private:
  void TimerLoop(bool periodic, uint32_t time_ms, uint64_t generation);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;

  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  std::thread timer_;
  uint64_t timer_generation_ = 0;
  uint32_t timer_id_ = 0;
};

}  // namespace engine
