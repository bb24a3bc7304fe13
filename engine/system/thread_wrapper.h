// Engine thread: calls its run function until it returns false or the thread is told to
// stop. Stop waits at most 2 s; a run function that never returns is left running and
// reported (false), and the object must then outlive it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace engine {

using ThreadRunFunction = bool (*)(void* object);

enum ThreadPriority { kLowPriority = 1, kNormalPriority = 2, kHighPriority = 3, kHighestPriority = 4, kRealtimePriority = 5 };

class ThreadWrapper {
 public:
  static ThreadWrapper* CreateThread(ThreadRunFunction func, void* object, ThreadPriority priority = kNormalPriority,
                                     const char* name = nullptr);
  virtual ~ThreadWrapper();
  virtual void SetNotAlive();
  virtual bool Start(unsigned int& id);
  virtual bool SetAffinity(const int* processor_numbers, unsigned int amount_of_processors);
  virtual bool Stop();
  virtual bool Terminate(uint32_t exit_code);

  const char* name() const { return name_; }
  // The affinity mask SetAffinity computed last (bit n mod 32 per processor n); it is applied
  // to the running thread, and SetAffinity answers false when there is none or no listed
  // processor exists.
  uint32_t affinity_mask() const { return affinity_mask_; }
  // How long Stop waits for the run loop to end (2000 ms unless a test lowers it).
  void set_stop_timeout_ms(uint32_t ms) { stop_timeout_ms_ = ms; }

 private:
  ThreadWrapper(ThreadRunFunction func, void* object, ThreadPriority priority, const char* name);
  void Run();

  ThreadRunFunction run_function_;
  void* object_;
  std::atomic<bool> alive_{false};
  bool dead_ = true;
  ThreadPriority priority_;
  char name_[64] = {0};
  bool has_name_ = false;
  uint32_t affinity_mask_ = 0;
  uint32_t thread_id_ = 0;  // the system's id of the running thread
  uint32_t stop_timeout_ms_ = 2000;
  std::mutex lock_;
  std::condition_variable dead_cv_;
  std::condition_variable started_cv_;
  bool started_ = false;
  std::thread thread_;
};

void SleepMs(int32_t ms);

}  // namespace engine
