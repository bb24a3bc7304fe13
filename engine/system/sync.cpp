// Engine locks over the C++ library's mutexes and condition variables.
#include "engine/system/sync.h"

#include <chrono>

namespace engine {

// Implements sleeping on a critical section and a read-write lock built from one mutex, two
// conditions and four state fields. The mutex is held only while that state changes, not while a
// caller owns the read-write lock. Waiting writers are counted so that new readers queue behind
// them.
CriticalSectionWrapper* CriticalSectionWrapper::CreateCriticalSection() { return new CriticalSectionWrapper(); }

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable() { return new ConditionVariableWrapper(); }

bool ConditionVariableWrapper::SleepCS(CriticalSectionWrapper& cs, uint32_t max_time_ms) {
  if (max_time_ms == 0xFFFFFFFFu) {
    SleepCS(cs);
    return true;
  }
  // Adopts the section the caller already entered; release() below gives it back still locked,
  // where the destructor would unlock it.
  std::unique_lock<std::recursive_mutex> lock(cs.native(), std::adopt_lock);
  // No predicate is checked, so a spurious wake-up also returns true and callers must retest their
  // own condition.
  auto r = cv_.wait_for(lock, std::chrono::milliseconds(max_time_ms));
  lock.release();
  return r == std::cv_status::no_timeout;
}

void ConditionVariableWrapper::SleepCS(CriticalSectionWrapper& cs) {
  std::unique_lock<std::recursive_mutex> lock(cs.native(), std::adopt_lock);
  cv_.wait(lock);
  lock.release();
}

void ConditionVariableWrapper::Wake() { cv_.notify_one(); }
void ConditionVariableWrapper::WakeAll() { cv_.notify_all(); }

RWLockWrapper* RWLockWrapper::CreateRWLock() { return new RWLockWrapper(); }

void RWLockWrapper::AcquireLockExclusive() {
  std::unique_lock<std::mutex> l(lock_);
  if (writer_active_ || readers_active_ > 0) {
    ++writers_waiting_;
    write_condition_.wait(l, [this] { return !writer_active_ && readers_active_ == 0; });
    --writers_waiting_;
  }
  writer_active_ = true;
}

void RWLockWrapper::ReleaseLockExclusive() {
  std::lock_guard<std::mutex> l(lock_);
  writer_active_ = false;
  // Readers are woken only when no writer waits; they would otherwise go straight back to sleep.
  if (writers_waiting_ > 0) write_condition_.notify_one();
  else if (readers_waiting_ > 0) read_condition_.notify_all();
}

void RWLockWrapper::AcquireLockShared() {
  std::unique_lock<std::mutex> l(lock_);
  // A waiting writer blocks new readers, so a thread taking the shared lock twice can deadlock
  // with a writer queued in between.
  if (writer_active_ || writers_waiting_ > 0) {
    ++readers_waiting_;
    read_condition_.wait(l, [this] { return !writer_active_ && writers_waiting_ == 0; });
    --readers_waiting_;
  }
  ++readers_active_;
}

void RWLockWrapper::ReleaseLockShared() {
  std::lock_guard<std::mutex> l(lock_);
  --readers_active_;
  if (readers_active_ == 0 && writers_waiting_ > 0) write_condition_.notify_one();
}

}  // namespace engine
