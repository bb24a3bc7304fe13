// Locks of the engine: a re-entrant critical section, a writer-preferring read-write
// lock, a condition variable over the critical section, and an interlocked counter.
// No operation allocates after creation; none of them throws.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine {

class CriticalSectionWrapper {
 public:
  static CriticalSectionWrapper* CreateCriticalSection();
  virtual ~CriticalSectionWrapper() = default;
  virtual void Enter() { mutex_.lock(); }
  virtual void Leave() { mutex_.unlock(); }
  std::recursive_mutex& native() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
};

// Enters at construction, leaves once at destruction (or at an earlier Leave).
class ScopedCriticalSection {
 public:
  explicit ScopedCriticalSection(CriticalSectionWrapper* cs) : cs_(cs) {
    if (cs_) cs_->Enter();
  }
  explicit ScopedCriticalSection(CriticalSectionWrapper& cs) : ScopedCriticalSection(&cs) {}
  ~ScopedCriticalSection() { Leave(); }
  void Leave() {
    if (cs_) cs_->Leave();
    cs_ = nullptr;
  }
  ScopedCriticalSection(const ScopedCriticalSection&) = delete;
  ScopedCriticalSection& operator=(const ScopedCriticalSection&) = delete;

 private:
  CriticalSectionWrapper* cs_;
};

class ConditionVariableWrapper {
 public:
  static ConditionVariableWrapper* CreateConditionVariable();
  virtual ~ConditionVariableWrapper() = default;
  // The caller holds the section exactly once; it is released while sleeping and
  // re-entered before returning. False only on time-out.
  virtual bool SleepCS(CriticalSectionWrapper& cs, uint32_t max_time_ms);
  virtual void SleepCS(CriticalSectionWrapper& cs);
  virtual void Wake();
  virtual void WakeAll();

 private:
  std::condition_variable_any cv_;
};

// Writers take precedence over new readers. Not re-entrant.
class RWLockWrapper {
 public:
  static RWLockWrapper* CreateRWLock();
  virtual ~RWLockWrapper() = default;
  virtual void AcquireLockExclusive();
  virtual void ReleaseLockExclusive();
  virtual void AcquireLockShared();
  virtual void ReleaseLockShared();
  // Threads blocked in the two acquire calls (for tests that order waiters).
  int32_t ReadersWaiting() {
    std::lock_guard<std::mutex> l(lock_);
    return readers_waiting_;
  }
  int32_t WritersWaiting() {
    std::lock_guard<std::mutex> l(lock_);
    return writers_waiting_;
  }

 private:
  std::mutex lock_;
  std::condition_variable read_condition_;
  std::condition_variable write_condition_;
  int readers_active_ = 0;
  bool writer_active_ = false;
  int readers_waiting_ = 0;
  int writers_waiting_ = 0;
};

class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& l) : l_(l) { l_.AcquireLockShared(); }
  ~ReadLockScoped() { l_.ReleaseLockShared(); }

 private:
  RWLockWrapper& l_;
};
class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& l) : l_(l) { l_.AcquireLockExclusive(); }
  ~WriteLockScoped() { l_.ReleaseLockExclusive(); }

 private:
  RWLockWrapper& l_;
};

class AtomicCounter {
 public:
  explicit AtomicCounter(int32_t initial = 0) : value_(initial) {}
  int32_t Increment() { return ++value_; }
  int32_t Decrement() { return --value_; }
  int32_t Value() const { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};

}  // namespace engine
