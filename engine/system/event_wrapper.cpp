// Event and timer over the C++ library; the timer is one thread per running timer.
#include "engine/system/event_wrapper.h"

#include <chrono>

namespace engine {

// Keeps a flag under mutex_ that Set raises and one Wait consumes, plus a timer thread whose only
// effect is to call Set. Starting or stopping a timer bumps a generation number, and a loop
// started under an older number ends. TimerLoop calls Set while holding timer_mutex_, so the lock
// order is timer_mutex_ before mutex_.
EventWrapper* EventWrapper::Create() { return new EventWrapper(); }

EventWrapper::~EventWrapper() { StopTimer(); }

bool EventWrapper::Set() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    signaled_ = true;
  }
  cv_.notify_one();
  return true;
}

bool EventWrapper::Reset() {
  std::lock_guard<std::mutex> l(mutex_);
  signaled_ = false;
  return true;
}

EventTypeWrapper EventWrapper::Wait(uint32_t max_time_ms) {
  std::unique_lock<std::mutex> l(mutex_);
  if (max_time_ms == kEventInfinite) {
    cv_.wait(l, [this] { return signaled_; });
  } else if (!cv_.wait_for(l, std::chrono::milliseconds(max_time_ms), [this] { return signaled_; })) {
    return kEventTimeout;
  }
  signaled_ = false;
  return kEventSignaled;
}

bool EventWrapper::StartTimer(bool periodic, uint32_t time_ms) {
  // Runs before the lock below, since StopTimer takes the non-recursive timer_mutex_ itself.
  StopTimer();
  std::lock_guard<std::mutex> l(timer_mutex_);
  uint64_t generation = ++timer_generation_;
  timer_ = std::thread(&EventWrapper::TimerLoop, this, periodic, time_ms, generation);
  timer_id_ = static_cast<uint32_t>(generation) | 1u;
  return true;
}

bool EventWrapper::StopTimer() {
  std::thread t;
  {
    std::lock_guard<std::mutex> l(timer_mutex_);
    ++timer_generation_;
    timer_id_ = 0;
    t = std::move(timer_);
  }
  timer_cv_.notify_all();
  // Joined with timer_mutex_ free, because the loop must retake it to leave its wait.
  if (t.joinable()) t.join();
  return true;
}

void EventWrapper::TimerLoop(bool periodic, uint32_t time_ms, uint64_t generation) {
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_ms);
  std::unique_lock<std::mutex> l(timer_mutex_);
  for (;;) {
    if (timer_cv_.wait_until(l, next, [&] { return timer_generation_ != generation; })) return;
    Set();
    if (!periodic) return;
    // Advances from the due time, not from now, so delays do not add up; a period of 0 becomes 1
    // ms.
    next += std::chrono::milliseconds(time_ms ? time_ms : 1);
  }
}

}  // namespace engine
