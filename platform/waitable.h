// The waitable-object base that every wait of the process rests on. Kernel objects (events,
// mutexes, semaphores, threads) derive from it; so may any other object that a thread must be
// able to wait for together with kernel objects.
//
// Use from other layers (for example a per-thread message queue that MsgWaitForMultipleObjects
// waits on beside kernel handles):
//   - derive from platform::Waitable and implement IsSignaledLocked(): "would a wait on me be
//     satisfied now?"; implement AcquireLocked() if a satisfied wait consumes something;
//   - whenever that answer may have changed, call SignalChanged() (or SignalChangedLocked() when
//     already holding WaitLock()), which wakes every thread waiting on the object;
//   - wait with WaitForWaitables(), passing the kernel objects (WaitableFromHandle) and your own.
// All state read by IsSignaledLocked must be guarded by WaitLock(): one process-wide lock makes
// wait-all atomic. Never block or call back into user code while holding it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace platform {

class Waiter;
class Waitable;
DWORD WaitForWaitables(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                       DWORD timeoutMs, bool (*stillValid)(void* context), void* context);

// The one lock that guards the signal state of every waitable object.
std::mutex& WaitLock();

class Waitable {
 public:
  Waitable() = default;
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;
  virtual ~Waitable();

  // True when a wait by thread `threadId` would be satisfied now. Called with WaitLock() held.
  virtual bool IsSignaledLocked(DWORD threadId) = 0;
  // Consumes the signal for a satisfied wait (auto-reset event, mutex ownership, semaphore
  // count). Sets *abandoned for a mutex whose owner ended without releasing it.
  virtual void AcquireLocked(DWORD threadId, bool* abandoned) {}
  // True when the state may change in another process, without a local SignalChanged():
  // waits that include such an object re-check it every few milliseconds.
  virtual bool NeedsPollingLocked() const { return false; }
  // Undoes what IsSignaledLocked may have taken ahead (a cross-process lock or signal) when
  // a wait-all found another object unsignaled and acquires nothing.
  virtual void CancelProbeLocked() {}

  // Wakes the threads waiting on this object so that they re-check it.
  void SignalChanged();
  void SignalChangedLocked();
  // Satisfies the threads waiting on this object right now without changing its state
  // (PulseEvent): all of them, or only the first one.
  void PulseLocked(bool all);

 private:
  friend class Waiter;
  friend DWORD WaitForWaitables(const std::vector<std::shared_ptr<Waitable>>&, bool, DWORD,
                                bool (*)(void*), void*);
  std::vector<Waiter*> waiters_;  // guarded by WaitLock()
};

// Return values shared with the handle waits (kernel.h).
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Waits until one object (or with waitAll, all at once) is signaled, or the time-out passes.
// Gives WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED (last error set).
// `stillValid`, when given, is asked on every wake-up (with WaitLock() held); a false answer
// ends the wait with WAIT_FAILED and ERROR_INVALID_HANDLE (a waited handle was closed).
DWORD WaitForWaitables(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll,
                       DWORD timeoutMs, bool (*stillValid)(void* context) = nullptr,
                       void* context = nullptr);

// The waitable object behind a kernel handle, or null (last error ERROR_INVALID_HANDLE).
std::shared_ptr<Waitable> WaitableFromHandle(HANDLE handle);

}  // namespace platform
