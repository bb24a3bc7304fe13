// Heap blocks with a size header and zeroed slack, heap buffers, the registry of live tagged
// records, and the small helper records. The registry is the only authority on whether a
// pointer is a record: nothing here reads memory it was not given by a live registration.
#include "core/runtime/records.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/time.h"

namespace {

// Block layout: [size_t n][padding to 16][n bytes][2 zero bytes]
constexpr size_t kHeader = 16;
constexpr size_t kSlack = 2;

size_t* HeaderOf(const void* block) {
  return reinterpret_cast<size_t*>(static_cast<uint8_t*>(const_cast<void*>(block)) - kHeader);
}

// Registry ids: the low 22 bits name a slot (from 1), the high 10 bits its generation, so a
// stale id is refused until the slot has been reused 1024 times; freed slots are reused in
// FIFO order to make that as late as possible.
constexpr uint32_t kSlotBits = 22;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kGenerationMask = (1u << (32 - kSlotBits)) - 1;

struct Slot {
  TaggedObject* record = nullptr;
  size_t size = 0;
  uint32_t generation = 1;
};

struct Registry {
  std::mutex lock;
  std::vector<Slot> slots{Slot{}};  // slot 0 is never used, so no id is 0
  std::deque<uint32_t> freeSlots;
  std::unordered_map<const void*, uint32_t> byPointer;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // records may be released during static teardown
  return *registry;
}

uint32_t MakeId(uint32_t slot, uint32_t generation) { return (generation << kSlotBits) | slot; }

// Under the registry lock: the slot of a live record at this address, or null.
const Slot* FindLive(Registry& r, const void* pointer) {
  auto it = r.byPointer.find(pointer);
  if (it == r.byPointer.end()) return nullptr;
  return &r.slots[it->second];
}

bool TagEquals(const TaggedObject* record, const char* tag) {
  return std::strncmp(record->tag, tag, kTagSize - 1) == 0;
}

}  // namespace

void* MemAlloc(size_t n) {
  if (n > SIZE_MAX - kHeader - kSlack) throw std::bad_alloc();
  void* raw = std::calloc(1, kHeader + n + kSlack);
  if (!raw) throw std::bad_alloc();
  *static_cast<size_t*>(raw) = n;
  return static_cast<uint8_t*>(raw) + kHeader;
}

void* MemReAlloc(void* block, size_t n) {
  if (!block) return MemAlloc(n);
  if (n > SIZE_MAX - kHeader - kSlack) throw std::bad_alloc();
  const size_t old = *HeaderOf(block);
  void* raw = std::realloc(HeaderOf(block), kHeader + n + kSlack);
  if (!raw) throw std::bad_alloc();
  uint8_t* data = static_cast<uint8_t*>(raw) + kHeader;
  if (n > old) std::memset(data + old, 0, n - old);
  std::memset(data + n, 0, kSlack);
  *static_cast<size_t*>(raw) = n;
  return data;
}

void MemFree(void* block) {
  if (block) std::free(HeaderOf(block));
}

void MemFreeSecure(size_t n, void* block, bool wipe) {
  if (!block) return;
  if (wipe) {
    const size_t size = MemSize(block);
    volatile uint8_t* p = static_cast<uint8_t*>(block);
    for (size_t i = 0; i < n && i < size; ++i) p[i] = 0;
  }
  MemFree(block);
}

size_t MemSize(const void* block) { return block ? *HeaderOf(block) : 0; }

void HeapBuffer::Allocate(int32_t n) {
  length = n > 0 ? n : 0;
  data = n > 0 ? static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(n) + 1)) : nullptr;
}

void HeapBuffer::AllocateWide(int32_t n) {
  length = n > 0 ? n : 0;
  data = n > 0 ? static_cast<uint8_t*>(MemAlloc(2 * static_cast<size_t>(n) + 1)) : nullptr;
}

void HeapBuffer::Free() {
  MemFree(data);
  data = nullptr;
}

uint8_t** HeapBuffer::FreeForOutput() {
  Free();
  return &data;
}

void HeapBuffer::Attach(void* block) {
  if (block != data) MemFree(data);
  data = static_cast<uint8_t*>(block);
}

void HeapBuffer::SecureFree() {
  MemFreeSecure(length > 0 ? static_cast<size_t>(length) : 0, data, true);
  data = nullptr;
}

void HeapBuffer::SecureAttach(void* block) {
  if (block != data) MemFreeSecure(length > 0 ? static_cast<size_t>(length) : 0, data, true);
  data = static_cast<uint8_t*>(block);
}

void TaggedObjectInit(std::atomic<int32_t>* serialCounter, TaggedObject* record, const char* tag, size_t size) {
  std::memset(record->tag, 0, kTagSize);
  if (tag) std::strncpy(record->tag, tag, kTagSize - 1);
  record->serial = serialCounter ? serialCounter->fetch_add(1) + 1 : 0;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto existing = r.byPointer.find(record);
  if (existing != r.byPointer.end()) {  // re-initialised in place: keep its id, update the size
    r.slots[existing->second].size = size;
    return;
  }
  uint32_t slot;
  if (!r.freeSlots.empty() && (r.slots.size() > kSlotMask || r.freeSlots.size() > 64)) {
    slot = r.freeSlots.front();
    r.freeSlots.pop_front();
  } else if (r.slots.size() <= kSlotMask) {
    slot = static_cast<uint32_t>(r.slots.size());
    r.slots.emplace_back();
  } else {
    throw std::bad_alloc();  // four million live records: treat like heap exhaustion
  }
  Slot& s = r.slots[slot];
  s.record = record;
  s.size = size;
  record->id = MakeId(slot, s.generation);
  r.byPointer.emplace(record, slot);
}

void TaggedObjectRelease(TaggedObject* record) {
  if (!record) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.byPointer.find(record);
  if (it == r.byPointer.end()) return;
  Slot& s = r.slots[it->second];
  s.record = nullptr;
  s.size = 0;
  s.generation = (s.generation + 1) & kGenerationMask;
  if (s.generation == 0) s.generation = 1;
  r.freeSlots.push_back(it->second);
  r.byPointer.erase(it);
  record->id = 0;
}

DWORD TicksSince(DWORD earlier) { return TicksSince(earlier, GetTickCount()); }

int32_t TaggedObjectSerial(const TaggedObject* record) { return record ? record->serial : 0; }

bool IsValidObjectMemory(const void* pointer, size_t size) {
  if (!pointer) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Slot* s = FindLive(r, pointer);
  return s && size <= s->size;
}

bool HasObjectTag(const char* tag, const void* pointer) {
  if (!tag || !pointer) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Slot* s = FindLive(r, pointer);
  return s && TagEquals(s->record, tag);
}

bool IsValidTaggedObject(const void* pointer, size_t size, const char* tag) {
  if (!pointer || !tag) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Slot* s = FindLive(r, pointer);
  return s && size <= s->size && TagEquals(s->record, tag);
}

TaggedObject* TaggedObjectFromId(uint32_t id, const char* tag) {
  const uint32_t slot = id & kSlotMask;
  if (slot == 0 || !tag) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (slot >= r.slots.size()) return nullptr;
  const Slot& s = r.slots[slot];
  if (!s.record || MakeId(slot, s.generation) != id || !TagEquals(s.record, tag)) return nullptr;
  return s.record;
}

size_t LiveTaggedObjectCount() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.byPointer.size();
}

NamedLock::NamedLock(const char* name) {
  if (name) std::strncpy(name_, name, sizeof name_ - 1);
}

void NamedLock::Enter() {
  for (DWORD i = 0; i < kSpinCount; ++i) {
    if (mutex_.try_lock()) return;
    if ((i & 63) == 63) std::this_thread::yield();
  }
  mutex_.lock();
}

void NamedLock::Leave() { mutex_.unlock(); }

bool NamedLock::TryEnter() { return mutex_.try_lock(); }

RunningMean::RunningMean(int32_t n) : size_(n > 0 ? n : 1) {
  ring_ = new double[static_cast<size_t>(size_)]();
  Reset();
}

RunningMean::~RunningMean() { delete[] ring_; }

void RunningMean::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  for (int32_t i = 0; i < size_; ++i) ring_[i] = 0;
  mean_ = replaced_ = 0;
  position_ = 0;
  held_ = prefill_ ? size_ : 0;
}

double RunningMean::Add(double x) {
  std::lock_guard<std::mutex> guard(lock_);
  replaced_ = ring_[position_];
  ring_[position_] = x;
  position_ = (position_ + 1) % size_;
  if (held_ < size_) ++held_;
  // The slots in use are the last `held_` written ones (all of them once the ring is full or
  // prefilled).
  double sum = 0;
  for (int32_t i = 0; i < held_; ++i) sum += ring_[(position_ - 1 - i + size_) % size_];
  mean_ = (held_ == 0 || sum == 0) ? 0 : sum / held_;
  return mean_;
}

double RunningMean::mean() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mean_;
}

double RunningMean::replaced() const {
  std::lock_guard<std::mutex> guard(lock_);
  return replaced_;
}

int32_t RunningMean::held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return held_;
}

void ReadBigEndian64(const uint8_t bytes[8], uint32_t* high, uint32_t* low) {
  *high = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
          static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  *low = static_cast<uint32_t>(bytes[4]) << 24 | static_cast<uint32_t>(bytes[5]) << 16 |
         static_cast<uint32_t>(bytes[6]) << 8 | bytes[7];
}
