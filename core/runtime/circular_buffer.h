// The locked circular byte buffer through which audio flows between the media threads and the
// container. A writer never blocks (a full ring keeps the newest bytes); a reader always gets
// either the bytes it asked for or as many zero bytes. Never allocates after init or resize.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/runtime/records.h"

constexpr char kVYRCBufferTag[] = "+VYRCBUFFER";

struct VYRCBUFFER {
  TaggedObject header;
  std::atomic<int32_t> references;
  int32_t writePosition;
  int32_t readPosition;
  int32_t stored;
  int32_t capacity;
  int32_t skipCount;  // coming reads answered with no data, consuming nothing
  uint8_t* data;      // capacity + 3 bytes
  NamedLock* lock;    // "VYRCBUFFER"
};

// A new heap buffer with one reference, already initialised; null when capacity < 1.
VYRCBUFFER* VYRCBufferCreate(int32_t capacity);
// Initialises a zero-filled record in place (one more reference). 0 when capacity < 1.
int VYRCBufferInit(int32_t capacity, VYRCBUFFER* buffer);
int VYRCBufferResize(VYRCBUFFER* buffer, int32_t capacity);
void VYRCBufferClear(VYRCBUFFER* buffer);
// 0, or minus the number of old bytes overwritten.
int32_t VYRCBufferWrite(VYRCBUFFER* buffer, const void* bytes, int32_t count);
// 1 when `count` bytes were taken; 0 otherwise (the output then holds zeros, or is untouched
// while the skip count runs down). `output` may be null to drop bytes.
int VYRCBufferRead(VYRCBUFFER* buffer, void* output, int32_t count);
void VYRCBufferSetSkipCount(VYRCBUFFER* buffer, int32_t skip);
int32_t VYRCBufferStored(VYRCBUFFER* buffer);
void VYRCBufferLock(VYRCBUFFER* buffer);
void VYRCBufferUnlock(VYRCBUFFER* buffer);
VYRCBUFFER* VYRCBufferAddRef(VYRCBUFFER* buffer);
// Lowers the count (atomically); the drop from 1 to 0 deletes the buffer.
void VYRCBufferReleaseRef(VYRCBUFFER* buffer);
// Frees the ring and the lock, unregisters and frees the record.
void VYRCBufferDelete(VYRCBUFFER* buffer);
// Frees the ring and the lock; the record stays.
void VYRCBufferReleaseParts(VYRCBUFFER* buffer);
inline bool IsVYRCBuffer(const void* p) { return IsValidTaggedObject(p, sizeof(VYRCBUFFER), kVYRCBufferTag); }
