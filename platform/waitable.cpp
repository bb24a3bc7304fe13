// The wait machinery: one process-wide lock guards every object's signal state, and each
// waiting thread registers a condition variable with the objects it waits on. Time-outs are
// measured on the injectable clock, so a test clock decides when a wait times out.
#include "platform/waitable.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "platform/error.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace platform {

class Waiter {
 public:
  std::condition_variable cv;
  bool woken = false;
  std::vector<Waitable*> pulsed;  // objects that pulsed this waiter
};

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;  // outlives every static object
  return *lock;
}

Waitable::~Waitable() = default;

void Waitable::SignalChanged() {
  std::lock_guard<std::mutex> guard(WaitLock());
  SignalChangedLocked();
}

void Waitable::SignalChangedLocked() {
  for (Waiter* w : waiters_) {
    w->woken = true;
    w->cv.notify_one();
  }
}

void Waitable::PulseLocked(bool all) {
  for (Waiter* w : waiters_) {
    w->pulsed.push_back(this);
    w->woken = true;
    w->cv.notify_one();
    if (!all) break;
  }
}

namespace {

// Polling slice for objects whose state another process may change, and for clocks other
// than the system clock (a test clock moves without notifying anyone).
constexpr auto kPollSlice = std::chrono::milliseconds(5);

bool Pulsed(const Waiter& w, Waitable* object) {
  return std::find(w.pulsed.begin(), w.pulsed.end(), object) != w.pulsed.end();
}

}  // namespace

DWORD WaitForWaitables(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                       DWORD timeoutMs, bool (*stillValid)(void*), void* context) {
  if (objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  for (auto& o : objects) {
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  const DWORD tid = GetCurrentThreadId();
  // A wait begun on a test's clock that is put back meanwhile goes on on the clock in use then,
  // keeping the time it has waited (the clock it began on may be gone).
  Clock* clock = &CurrentClock();
  bool systemClock = clock == &SystemClock();
  uint64_t start = clock->MonotonicMs();
  uint64_t waited = 0;
  auto realStart = std::chrono::steady_clock::now();

  std::unique_lock<std::mutex> lock(WaitLock());
  Waiter me;
  for (auto& o : objects) o->waiters_.push_back(&me);
  auto unregister = [&] {
    for (auto& o : objects) {
      auto& list = o->waiters_;
      list.erase(std::remove(list.begin(), list.end(), &me), list.end());
    }
  };

  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (stillValid && !stillValid(context)) {
      unregister();
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    bool done = false;
    if (waitAll) {
      bool all = true;
      for (auto& o : objects) {
        if (!Pulsed(me, o.get()) && !o->IsSignaledLocked(tid)) {
          all = false;
          break;
        }
      }
      if (!all)
        for (auto& o : objects) o->CancelProbeLocked();
      if (all) {
        bool anyAbandoned = false;
        DWORD firstAbandoned = 0;
        for (size_t i = 0; i < objects.size(); ++i) {
          if (Pulsed(me, objects[i].get())) continue;
          bool abandoned = false;
          objects[i]->AcquireLocked(tid, &abandoned);
          if (abandoned && !anyAbandoned) {
            anyAbandoned = true;
            firstAbandoned = static_cast<DWORD>(i);
          }
        }
        result = anyAbandoned ? WAIT_ABANDONED_0 + firstAbandoned : WAIT_OBJECT_0;
        done = true;
      }
    } else {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (Pulsed(me, objects[i].get())) {
          result = WAIT_OBJECT_0 + static_cast<DWORD>(i);
          done = true;
          break;
        }
        if (objects[i]->IsSignaledLocked(tid)) {
          bool abandoned = false;
          objects[i]->AcquireLocked(tid, &abandoned);
          result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
          done = true;
          break;
        }
      }
    }
    me.pulsed.clear();
    if (done) break;

    if (timeoutMs != INFINITE) {
      if (Clock* now = &CurrentClock(); now != clock) {
        clock = now;
        systemClock = clock == &SystemClock();
        start = clock->MonotonicMs() - waited;
        realStart = std::chrono::steady_clock::now() - std::chrono::milliseconds(waited);
      }
      waited = clock->MonotonicMs() - start;
      if (waited >= timeoutMs) {
        result = WAIT_TIMEOUT;
        break;
      }
    }
    bool poll = !systemClock && timeoutMs != INFINITE;
    for (auto& o : objects) poll = poll || o->NeedsPollingLocked();
    me.woken = false;
    if (timeoutMs == INFINITE && !poll) {
      me.cv.wait(lock, [&] { return me.woken; });
    } else {
      auto until = std::chrono::steady_clock::time_point::max();
      if (systemClock && timeoutMs != INFINITE)
        until = realStart + std::chrono::milliseconds(timeoutMs);
      if (poll) until = std::min(until, std::chrono::steady_clock::now() + kPollSlice);
      me.cv.wait_until(lock, until, [&] { return me.woken; });
    }
  }
  unregister();
  return result;
}

std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle) { return LookupHandle(handle); }

}  // namespace platform
