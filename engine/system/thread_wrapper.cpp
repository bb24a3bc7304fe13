// Engine thread over std::thread. Its priority and processor affinity go through the
// platform's scheduling calls; a priority the system refuses (raising one needs a privilege)
// leaves the thread at the default and does not fail the start.
#include "engine/system/thread_wrapper.h"

#include <chrono>
#include <cstring>
#include <functional>

#include "engine/system/trace.h"
#include "platform/kernel.h"

namespace engine {

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, void* object, ThreadPriority priority,
                                           const char* name) {
  return new ThreadWrapper(func, object, priority, name);
}

ThreadWrapper::ThreadWrapper(ThreadRunFunction func, void* object, ThreadPriority priority, const char* name)
    : run_function_(func), object_(object), priority_(priority) {
  if (name) {
    std::strncpy(name_, name, sizeof name_ - 1);
    name_[sizeof name_ - 1] = 0;
    has_name_ = true;
  }
}

ThreadWrapper::~ThreadWrapper() {
  // A thread that outlived Stop is detached; the owner guaranteed the object lives on.
  if (thread_.joinable()) thread_.detach();
}

void ThreadWrapper::SetNotAlive() { alive_ = false; }

bool ThreadWrapper::Start(unsigned int& id) {
  if (!run_function_) return false;
  std::unique_lock<std::mutex> l(lock_);
  if (thread_.joinable()) {
    if (!dead_) return false;
    l.unlock();
    thread_.join();
    l.lock();
  }
  started_ = false;
  dead_ = false;
  alive_ = true;
  thread_ = std::thread(&ThreadWrapper::Run, this);
  started_cv_.wait(l, [this] { return started_; });
  id = thread_id_;
  int level = 0;
  switch (priority_) {
    case kLowPriority: level = THREAD_PRIORITY_BELOW_NORMAL; break;
    case kNormalPriority: level = THREAD_PRIORITY_NORMAL; break;
    case kHighPriority: level = THREAD_PRIORITY_ABOVE_NORMAL; break;
    case kHighestPriority: level = THREAD_PRIORITY_HIGHEST; break;
    case kRealtimePriority: level = THREAD_PRIORITY_TIME_CRITICAL; break;
    default: return true;  // any other value leaves the default priority
  }
  if (!SetThreadPriorityById(thread_id_, level))
    Trace::Add(kTraceWarning, kTraceUtility, -1, "Thread %s: priority %d not granted", has_name_ ? name_ : "", level);
  return true;
}

void ThreadWrapper::Run() {
  {
    std::lock_guard<std::mutex> l(lock_);
    thread_id_ = GetCurrentThreadId();
    started_ = true;
  }
  started_cv_.notify_all();
  if (has_name_) Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s started ", name_);
  else Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread without name started");
  for (;;) {
    if (!run_function_ || !run_function_(object_)) {
      alive_ = false;
      break;
    }
    if (!alive_) break;
  }
  if (has_name_) Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s stopped", name_);
  else Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread without name stopped");
  {
    std::lock_guard<std::mutex> l(lock_);
    dead_ = true;
  }
  dead_cv_.notify_all();
}

bool ThreadWrapper::SetAffinity(const int* processor_numbers, unsigned int amount) {
  if (!processor_numbers || amount == 0) return false;
  uint32_t mask = 0;
  for (unsigned int i = 0; i < amount; ++i) mask |= 1u << (static_cast<uint32_t>(processor_numbers[i]) % 32);
  affinity_mask_ = mask;
  std::lock_guard<std::mutex> l(lock_);
  if (!thread_.joinable() || dead_) return false;  // no running thread to place
  return SetThreadAffinityMaskById(thread_id_, mask) != 0;
}

bool ThreadWrapper::Stop() {
  std::unique_lock<std::mutex> l(lock_);
  alive_ = false;
  if (!thread_.joinable()) return true;
  bool ended = dead_cv_.wait_for(l, std::chrono::milliseconds(stop_timeout_ms_), [this] { return dead_; });
  l.unlock();
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

bool ThreadWrapper::Terminate(uint32_t) {
  // Killing a thread from outside is not offered: it would leave its locks held.
  std::lock_guard<std::mutex> l(lock_);
  return !thread_.joinable();
}

void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else std::this_thread::yield();
}

}  // namespace engine
