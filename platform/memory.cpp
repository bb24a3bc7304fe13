// Local/global memory blocks. Each live block is registered with its size and lock count, so
// every call checks the handle against the registry before touching memory.
#include "platform/memory.h"

#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. Should both apply,
// repeating an identical definition is legal.
#define VYR_ADDRESS_SANITIZER 1
#endif
#ifdef VYR_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct BlockInfo {
  // The size asked for: 0 for an empty block, though one byte is really allocated.
  SIZE_T size;
  UINT locks;
};

std::mutex g_lock;
std::unordered_map<void*, BlockInfo>& Blocks() {
  // Never deleted, so blocks can still be freed while static objects are being destroyed. Callers
  // must hold g_lock around each use of the map.
  static auto* blocks = new std::unordered_map<void*, BlockInfo>;
  return *blocks;
}

void* Allocate(UINT flags, SIZE_T bytes) {
  // Asks for at least one byte, so an empty block still gets an address of its own to serve as
  // handle and key.
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  Blocks()[p] = BlockInfo{bytes, 0};
  return p;
}

void* Reallocate(void* block, SIZE_T bytes, UINT flags) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  SIZE_T old = it->second.size;
  void* p = std::realloc(block, bytes ? bytes : 1);
  // A failed realloc leaves the old block intact, so its entry stays and the caller still owns it.
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Clears only the added tail: growing from 10 to 16 bytes zeroes offsets 10 to 15.
  if ((flags & LMEM_ZEROINIT) && bytes > old) std::memset(static_cast<char*>(p) + old, 0, bytes - old);
  BlockInfo info{bytes, it->second.locks};
  // Erase comes before insert because realloc may return the same address; the other order would
  // drop the live entry. The lock count moves along in info.
  Blocks().erase(it);
  Blocks()[p] = info;
  return p;
}

void* Free(void* block) {
  if (!block) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Unregisters before freeing: once freed, the address may be given to another thread, whose
    // new entry this erase would then remove.
    if (Blocks().erase(block) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return block;
    }
  }
  std::free(block);
  return nullptr;
}

SIZE_T Size(void* block) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    // The last error marks the failure, as 0 is also the size of a valid empty block.
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return Allocate(flags, bytes); }
HLOCAL LocalReAlloc(HLOCAL block, SIZE_T bytes, UINT flags) { return Reallocate(block, bytes, flags); }
HLOCAL LocalFree(HLOCAL block) { return Free(block); }
SIZE_T LocalSize(HLOCAL block) { return Size(block); }
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) { return Allocate(flags, bytes); }
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) { return Reallocate(block, bytes, flags); }
HGLOBAL GlobalFree(HGLOBAL block) { return Free(block); }
SIZE_T GlobalSize(HGLOBAL block) { return Size(block); }

LPVOID GlobalLock(HGLOBAL block) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The count pins nothing: Free and Reallocate do not look at it.
  ++it->second.locks;
  return block;
}

BOOL GlobalUnlock(HGLOBAL block) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = Blocks().find(block);
  if (it == Blocks().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --it->second.locks;
  SetLastError(ERROR_SUCCESS);
  // After two locks, the first unlock returns TRUE, the second FALSE with ERROR_SUCCESS, and a
  // third FALSE with ERROR_NOT_LOCKED.
  return it->second.locks > 0 ? TRUE : FALSE;
}

void ReturnFreedHeapToSystem() {
  malloc_trim(0);
#ifdef VYR_ADDRESS_SANITIZER
  // The checking build's allocator keeps freed memory its own way; it gives it back on request.
  __sanitizer_purge_allocator();
#endif
}
