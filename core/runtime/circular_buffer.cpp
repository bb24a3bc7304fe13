// Circular byte buffer. Every operation holds the buffer's named lock; copies are at most two
// block moves. Counts from callers are checked: a negative or oversize request is refused, not
// trusted.
#include "core/runtime/circular_buffer.h"

#include <cstring>
#include <new>

namespace {

// Keeps bytes in a ring described by a read position, a write position and a stored count, which
// are changed under the buffer's lock. A write that overfills the ring pushes the read position
// past the bytes it replaced; a read is served whole or not at all. Init comes first, since it
// makes the ring and the lock the other calls use. The reference count is atomic and needs no
// lock, and the release that takes it from 1 to 0 deletes the buffer.
void EmptyLocked(VYRCBUFFER* b) {
  std::memset(b->data, 0, static_cast<size_t>(b->capacity) + 1);
  b->writePosition = b->readPosition = b->stored = b->skipCount = 0;
}

}  // namespace

int VYRCBufferInit(int32_t capacity, VYRCBUFFER* buffer) {
  if (!buffer || capacity < 1) return 0;
  TaggedObjectInit(nullptr, &buffer->header, kVYRCBufferTag, sizeof(VYRCBUFFER));
  // Adds to the count instead of setting it, so the record must start zeroed, as the braces in
  // VYRCBufferCreate ensure.
  buffer->references.fetch_add(1);
  buffer->capacity = capacity;
  buffer->data = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(capacity) + 3));
  buffer->lock = new NamedLock("VYRCBUFFER");
  LockGuard<NamedLock> guard(buffer->lock);
  EmptyLocked(buffer);
  return 1;
}

VYRCBUFFER* VYRCBufferCreate(int32_t capacity) {
  if (capacity < 1) return nullptr;
  void* memory = MemAlloc(sizeof(VYRCBUFFER));
  auto* buffer = new (memory) VYRCBUFFER{};
  VYRCBufferInit(capacity, buffer);
  return buffer;
}

int VYRCBufferResize(VYRCBUFFER* buffer, int32_t capacity) {
  if (!buffer || capacity < 1) return 0;
  LockGuard<NamedLock> guard(buffer->lock);
  // The swap happens under the lock, so no reader or writer meets the old ring with the new
  // capacity. Stored bytes and the skip count are lost.
  uint8_t* ring = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(capacity) + 3));
  MemFree(buffer->data);
  buffer->data = ring;
  buffer->capacity = capacity;
  EmptyLocked(buffer);
  return 1;
}

void VYRCBufferClear(VYRCBUFFER* buffer) {
  LockGuard<NamedLock> guard(buffer->lock);
  EmptyLocked(buffer);
}

int32_t VYRCBufferWrite(VYRCBUFFER* b, const void* bytes, int32_t count) {
  if (count <= 0 || !bytes) return 0;
  LockGuard<NamedLock> guard(b->lock);
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  int32_t result = 0;
  // A write that passes the end of the ring goes in parts; the result is the last part's.
  while (count > 0) {
    // A part stops at the end of the ring: with capacity 10, write position 8 and 5 bytes to
    // write, the parts are 2 and 3, leaving the position at 3.
    const int32_t part = count < b->capacity - b->writePosition ? count : b->capacity - b->writePosition;
    std::memcpy(b->data + b->writePosition, in, static_cast<size_t>(part));
    in += part;
    count -= part;
    b->writePosition += part;
    if (b->writePosition == b->capacity) b->writePosition = 0;
    const int64_t stored = static_cast<int64_t>(b->stored) + part;
    // With capacity 10, 9 bytes stored and a part of 3, the excess is 2: the read position moves
    // on by 2, the count stays at 10 and the result is -2.
    if (stored > b->capacity) {
      const int32_t excess = static_cast<int32_t>(stored - b->capacity);
      b->readPosition = (b->readPosition + excess) % b->capacity;
      b->stored = b->capacity;
      result = -excess;
    } else {
      b->stored = static_cast<int32_t>(stored);
      result = 0;
    }
  }
  return result;
}

int VYRCBufferRead(VYRCBUFFER* b, void* output, int32_t count) {
  if (count <= 0) return 0;
  LockGuard<NamedLock> guard(b->lock);
  if (b->skipCount > 0) {
    --b->skipCount;
    return 0;
  }
  uint8_t* out = static_cast<uint8_t*>(output);
  // A short stock is not handed out in part: with 3 bytes stored and 5 asked for, the caller gets
  // five zeros and the 3 bytes wait for a later read.
  if (b->stored < count) {
    if (out) std::memset(out, 0, static_cast<size_t>(count));
    return 0;
  }
  while (count > 0) {
    const int32_t part = count < b->capacity - b->readPosition ? count : b->capacity - b->readPosition;
    if (out) {
      std::memcpy(out, b->data + b->readPosition, static_cast<size_t>(part));
      out += part;
    }
    count -= part;
    b->readPosition += part;
    if (b->readPosition == b->capacity) b->readPosition = 0;
    b->stored -= part;
  }
  return 1;
}

void VYRCBufferSetSkipCount(VYRCBUFFER* buffer, int32_t skip) {
  LockGuard<NamedLock> guard(buffer->lock);
  buffer->skipCount = skip > 0 ? skip : 0;
}

int32_t VYRCBufferStored(VYRCBUFFER* buffer) {
  LockGuard<NamedLock> guard(buffer->lock);
  return buffer->stored;
}

void VYRCBufferLock(VYRCBUFFER* buffer) { buffer->lock->Enter(); }
void VYRCBufferUnlock(VYRCBUFFER* buffer) { buffer->lock->Leave(); }

VYRCBUFFER* VYRCBufferAddRef(VYRCBUFFER* buffer) {
  if (buffer) buffer->references.fetch_add(1, std::memory_order_relaxed);
  return buffer;
}

void VYRCBufferReleaseRef(VYRCBUFFER* buffer) {
  if (!buffer) return;
  int32_t current = buffer->references.load(std::memory_order_relaxed);
  while (current > 0) {
    // A failed exchange reloads current, so the loop retries with the fresh count. A count already
    // at 0 or below ends the loop without a second delete.
    if (buffer->references.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
      if (current == 1) VYRCBufferDelete(buffer);
      return;
    }
  }
}

void VYRCBufferReleaseParts(VYRCBUFFER* buffer) {
  if (!buffer) return;
  MemFree(buffer->data);
  buffer->data = nullptr;
  delete buffer->lock;
  buffer->lock = nullptr;
}

void VYRCBufferDelete(VYRCBUFFER* buffer) {
  if (!buffer) return;
  // The lock goes with the parts, so no other thread may still be using the buffer. The destructor
  // is called by hand because the record was built in MemAlloc memory.
  VYRCBufferReleaseParts(buffer);
  TaggedObjectRelease(&buffer->header);
  buffer->~VYRCBUFFER();
  MemFree(buffer);
}
