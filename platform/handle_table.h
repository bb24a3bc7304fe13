// The process-wide table that turns kernel objects into HANDLE values. A handle is a 32-bit
// id made of a slot index and a generation: once closed, the same value is refused with
// ERROR_INVALID_HANDLE, even after its slot has been reused.
// Other platform layers (sockets, completion ports, ...) may keep their objects here too.
#pragma once

#include <memory>

#include "platform/types.h"
#include "platform/waitable.h"

namespace platform {

enum class ObjectKind { Event, Mutex, Semaphore, Thread, File, Mapping, Find, Other };

// Base of every object reachable through a HANDLE. Objects that are not waitable answer
// IsSignaledLocked with false (a wait on them times out, as a wait on a file handle would
// never be satisfied here).
class KernelObject : public Waitable {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  ObjectKind Kind() const { return kind_; }
  bool IsSignaledLocked(DWORD) override { return false; }
  // Called when the last handle to the object is closed (the object may live on while a
  // waiter or a view still holds it).
  virtual void OnLastHandleClosed() {}

 private:
  friend HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
  friend bool RemoveHandle(HANDLE handle);
  ObjectKind kind_;
  int handleCount_ = 0;  // guarded by the handle table's lock
};

// Adds a handle for the object. Gives null (ERROR_TOO_MANY_OPEN_FILES) when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null with ERROR_INVALID_HANDLE for a stale, closed or
// foreign value. The kind check refuses a handle of another kind the same way.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle, ObjectKind kind) {
  return std::static_pointer_cast<T>(LookupHandle(handle, kind));
}
// True while the handle is open (used with WaitLock() held by waits).
bool IsHandleOpenLocked(HANDLE handle);
// Removes the handle; false with ERROR_INVALID_HANDLE when it is not open.
bool RemoveHandle(HANDLE handle);

}  // namespace platform
