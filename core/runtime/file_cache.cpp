// The file cache of loaded definition and image files: a keyed locked list of copies under
// their normalised paths, with a last-use tick and a lifetime.
#include <cstring>

#include "core/runtime/files.h"
#include "core/runtime/locked_list.h"
#include "core/runtime/records.h"

namespace {

// Holds copies of file contents in one process-wide list, made on first use and kept until the
// process ends. Put and get normalise the path before using it as key and compare without case, so
// different spellings can meet at one entry. A get refreshes the entry's tick, and the purge
// measures lifetimes from that tick.
LLHolder& Cache() {
  static LLHolder* holder = [] {
    auto* h = new LLHolder{};
    LLCreate(h);
    return h;
  }();
  return *holder;
}

}  // namespace

int FileCachePut(const char* path, const void* data, int32_t size, int32_t lifetimeMs) {
  if (size < 0 || (size > 0 && !data)) return 0;
  char* key = SmartNormalizePath(path);
  if (!key) return 0;
  // The extra byte keeps the request above zero for an empty file.
  void* copy = MemAlloc(static_cast<size_t>(size) + 1);
  if (size) std::memcpy(copy, data, static_cast<size_t>(size));
  LockedList* list = Cache().list;
  LLLock(list);
  LLITEM* item = LLPutSortedString(key, list, copy, nullptr, LL_COMPARE_NOCASE, LLF_VALUE1_HEAP);
  if (item) {
    item->userValue = static_cast<uint64_t>(size);
    item->lifetime = lifetimeMs;
  }
  LLUnlock(list);
  MemFree(key);
  return item ? 1 : 0;
}

int FileCacheGet(const char* path, uint8_t** data, int32_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  char* key = SmartNormalizePath(path);
  if (!key) return 0;
  LockedList* list = Cache().list;
  LLLock(list);
  const int32_t at = LLFindString(key, list, LL_COMPARE_NOCASE);
  LLITEM* item = at >= 0 ? static_cast<LLITEM*>(LLGetItem(list, at, true)) : nullptr;
  if (item) {
    item->tick = GetTickCount();
    const size_t n = static_cast<size_t>(item->userValue);
    // The caller receives its own copy, made under the lock, so a later purge cannot take the
    // bytes away from it.
    if (data) {
      *data = static_cast<uint8_t*>(MemAlloc(n + 1));
      std::memcpy(*data, item->value1, n);
    }
    if (size) *size = static_cast<int32_t>(n);
  }
  LLUnlock(list);
  MemFree(key);
  return item ? 1 : 0;
}

int FileCachePurge() {
  LockedList* list = Cache().list;
  LLLock(list);
  const DWORD now = GetTickCount();
  int dropped = 0;
  // Walks backwards because a removal shifts the entries behind it.
  for (int32_t i = LLCount(list) - 1; i >= 0; --i) {
    auto* item = static_cast<LLITEM*>(LLGetItem(list, i, true));
    // A lifetime of -1 never expires. With 5000, an entry goes once 5000 ms or more have passed
    // since its tick.
    if (IsLLItem(item) && item->lifetime != -1 && TicksSince(item->tick, now) >= static_cast<DWORD>(item->lifetime)) {
      LLRemoveAt(i, list);
      ++dropped;
    }
  }
  LLUnlock(list);
  return dropped;
}

void FileCacheClear() { LLClear(Cache().list, false); }
