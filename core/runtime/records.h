// The container's memory conventions: zero-filled heap blocks with a terminating slack,
// two-field heap buffers, and tagged records that are known to a registry of live records.
// A record is "validated" only by asking that registry (a pointer that was never registered
// or has been released is refused); memory is never probed, and tags compare whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/types.h"

// ---- heap ----------------------------------------------------------------------------------

// Zero-filled block of n + 2 bytes; throws std::bad_alloc on exhaustion, never returns null.
void* MemAlloc(size_t n);
// Resizes to n + 2 bytes; the grown tail is zero. `block` may be null.
void* MemReAlloc(void* block, size_t n);
void MemFree(void* block);
// Zeroes the first n bytes first when `wipe` is set (keys, passwords, package data).
void MemFreeSecure(size_t n, void* block, bool wipe);
// The size asked for when a block from MemAlloc was made (n), or 0 for null. Blocks from
// MemAlloc carry their size in front and must go back through MemFree, never free().
size_t MemSize(const void* block);

// {length, data}: a byte buffer of n has n + 3 zeroed bytes, a wide one 2n + 3.
struct HeapBuffer {
  int32_t length = 0;
  uint8_t* data = nullptr;

  void Allocate(int32_t n);
  void AllocateWide(int32_t n);
  void Free();  // the length stays
  uint8_t** FreeForOutput();
  void Attach(void* block);
  void SecureFree();
  void SecureAttach(void* block);
  char* text() const { return reinterpret_cast<char*>(data); }
};

// ---- tagged records --------------------------------------------------------------------------

constexpr size_t kTagSize = 65;  // 64 characters and a terminator

struct TaggedObject {
  char tag[kTagSize];
  int32_t serial;
  uint32_t id;  // registry id (slot and generation); 0 when not registered
};

// Registers the record (which must start with a TaggedObject and be `size` bytes long) as a
// live record of kind `tag`, copies the tag and, with a counter, stamps the next serial.
void TaggedObjectInit(std::atomic<int32_t>* serialCounter, TaggedObject* record, const char* tag,
                      size_t size);
// Removes the record from the registry; call before freeing it. Safe on unregistered records.
void TaggedObjectRelease(TaggedObject* record);
int32_t TaggedObjectSerial(const TaggedObject* record);

// True when `pointer` is a live registered record of at least `size` bytes.
bool IsValidObjectMemory(const void* pointer, size_t size);
// True when `pointer` is a live registered record whose tag equals `tag` exactly.
bool HasObjectTag(const char* tag, const void* pointer);
// The usual check before use: live, large enough, and of the kind.
bool IsValidTaggedObject(const void* pointer, size_t size, const char* tag);
// Looks a record up by its id; null when the id is stale, unknown or of another kind.
TaggedObject* TaggedObjectFromId(uint32_t id, const char* tag);
size_t LiveTaggedObjectCount();

// Milliseconds since an earlier GetTickCount value, modulo 2^32 (survives the wrap).
inline DWORD TicksSince(DWORD earlier, DWORD now) { return now - earlier; }
// The same against the current GetTickCount (the injectable clock).
DWORD TicksSince(DWORD earlier);

// ---- small helper records --------------------------------------------------------------------

// A re-entrant lock that spins briefly before it blocks, for the short sections of the audio
// threads.
class NamedLock {
 public:
  static constexpr DWORD kSpinCount = 4000;
  explicit NamedLock(const char* name = nullptr);
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  void Enter();
  void Leave();
  bool TryEnter();
  const char* name() const { return name_; }
  // std::lock_guard compatibility
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
  char name_[132] = {};
};

// Scoped lock over any lockable (or none); released on every exit path.
template <typename Lockable>
class LockGuard {
 public:
  explicit LockGuard(Lockable* lock = nullptr) { Lock(lock); }
  ~LockGuard() { Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  void Lock(Lockable* lock) {
    Unlock();
    lock_ = lock;
    if (lock_) lock_->lock();
    locked_ = true;
  }
  void Unlock() {
    if (lock_ && locked_) lock_->unlock();
    lock_ = nullptr;
    locked_ = false;
  }

 private:
  Lockable* lock_ = nullptr;
  bool locked_ = false;
};

// Moving average over the last n values.
class RunningMean {
 public:
  explicit RunningMean(int32_t n);
  ~RunningMean();
  RunningMean(const RunningMean&) = delete;
  RunningMean& operator=(const RunningMean&) = delete;
  void SetPrefill(bool prefill) { prefill_ = prefill; }
  void Reset();
  double Add(double x);
  double mean() const;
  double replaced() const;
  int32_t held() const;

 private:
  mutable std::mutex lock_;
  double* ring_;
  double mean_ = 0;
  double replaced_ = 0;
  int32_t held_ = 0;
  bool prefill_ = false;
  int32_t position_ = 0;
  int32_t size_;
};

// Two 32-bit words {high, low}, each read most significant byte first.
void ReadBigEndian64(const uint8_t bytes[8], uint32_t* high, uint32_t* low);

// Handles: true when neither 0 nor INVALID_HANDLE_VALUE.
inline bool IsValidHandleValue(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
inline bool IsBitSet(unsigned bit, DWORD mask) { return bit < 32 && (mask >> bit) & 1u; }
inline DWORD SetBit(unsigned bit, DWORD* mask, int on) {
  if (bit < 32) *mask = on == 1 ? (*mask | (1u << bit)) : (*mask & ~(1u << bit));
  return *mask;
}
