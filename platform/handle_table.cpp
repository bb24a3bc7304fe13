// The HANDLE table: slots with generations. A handle value is (generation << 20) | (slot + 1),
// never 0 and never INVALID_HANDLE_VALUE; a closed value stays refused after slot reuse until
// the 12-bit generation comes round again.
#include "platform/handle_table.h"

#include <mutex>
#include <vector>

#include "platform/error.h"

namespace platform {
namespace {

// Objects live in slots, and callers see only a number made from slot and generation; FindLocked
// turns it back into a slot, or null when it no longer matches. Lookups give out a shared_ptr
// copy, so an object in use outlives a close on another thread. One mutex guards the slots, the
// free list and the handle counts. Closing empties the slot under that lock and calls the object's
// own methods after it is released.
constexpr uint32_t kSlotBits = 20;
// The largest slot + 1 is 0xFFFFE, so the low 20 bits are never all ones.
constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 2;
constexpr uint32_t kGenerationMask = 0xFFF;

struct Slot {
  std::shared_ptr<KernelObject> object;
  uint32_t generation = 1;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: handles may be closed during exit
  return *table;
}

bool Decode(HANDLE handle, uint32_t* slot, uint32_t* generation) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  // A wider value is refused before the casts below could cut it down to one that looks valid.
  if (v == 0 || v > 0xFFFFFFFFu) return false;
  uint32_t low = static_cast<uint32_t>(v) & ((1u << kSlotBits) - 1);
  if (low == 0) return false;
  *slot = low - 1;
  *generation = static_cast<uint32_t>(v) >> kSlotBits;
  return true;
}

// Call with t.lock held; the pointer must not be used after unlocking, since an insert may move
// the vector's slots.
Slot* FindLocked(Table& t, HANDLE handle) {
  uint32_t slot, generation;
  if (!Decode(handle, &slot, &generation) || slot >= t.slots.size()) return nullptr;
  Slot& s = t.slots[slot];
  if (!s.object || s.generation != generation) return nullptr;
  return &s;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  uint32_t slot;
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    if (t.slots.size() >= kMaxSlots) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return nullptr;
    }
    slot = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  Slot& s = t.slots[slot];
  // Counted under the lock, and before the move on the next line empties the parameter.
  object->handleCount_++;
  s.object = std::move(object);
  // Slot 2 at generation 3 gives 0x300003.
  uintptr_t v = (static_cast<uintptr_t>(s.generation) << kSlotBits) | (slot + 1);
  return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  Slot* s = FindLocked(t, handle);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return s->object;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle, ObjectKind kind) {
  auto object = LookupHandle(handle);
  if (object && object->Kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

bool IsHandleOpenLocked(HANDLE handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return FindLocked(t, handle) != nullptr;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  bool last = false;
  {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot* s = FindLocked(t, handle);
    if (!s) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Moved out so that, if this is the last reference, the object is destroyed after the lock is
    // gone.
    object = std::move(s->object);
    s->object.reset();
    s->generation = (s->generation + 1) & kGenerationMask;
    if (s->generation == 0) s->generation = 1;
    t.freeSlots.push_back(static_cast<uint32_t>(s - t.slots.data()));
    last = --object->handleCount_ == 0;
  }
  // Called without the table's lock, which is not recursive, so the object may use the table here.
  if (last) object->OnLastHandleClosed();
  // Threads waiting on the handle re-check it and give up with ERROR_INVALID_HANDLE.
  object->SignalChanged();
  return true;
}

size_t LiveHandleCount() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.slots.size() - t.freeSlots.size();
}

}  // namespace platform
