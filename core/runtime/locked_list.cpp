// Locked lists: items, the position index, keyed search and insert-or-replace, copying and
// joining. Every operation holds the list's re-entrant lock for its whole run; release
// callbacks run with it held.
#include "core/runtime/locked_list.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/bstr.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The user words 1 to 3 act as switches: a nonzero word makes the matching operation return null.
// LLReset sets all of them back to zero, so clearing a list also lifts its refusals.
bool Refused(const LockedList* list, int word) { return list->user[word] != 0; }
constexpr int kRefuseInsert = 1;
constexpr int kRefuseRead = 2;
constexpr int kRefuseReplace = 3;

// Grows in whole steps until the capacity is strictly above the count. That spare slot is what
// lets IndexRemove write a null just past the last item.
void GrowIndex(LockedList* list) {
  uint32_t capacity = list->capacity;
  while (static_cast<uint32_t>(list->count) >= capacity) capacity += kLLIndexStep;
  if (capacity == list->capacity) return;
  list->index = static_cast<LLITEM**>(MemReAlloc(list->index, capacity * sizeof(LLITEM*)));
  list->capacity = capacity;
}

// The caller has already linked the item; this keeps the pointer array in the same order as the
// chain. The count is raised first so that GrowIndex makes room for the new entry. With three
// items and position 1, the new last slot is 3 and two pointers move up by one.
void IndexInsert(LockedList* list, int32_t position, LLITEM* item) {
  ++list->count;
  GrowIndex(list);
  const int32_t last = list->count - 1;
  if (position < last) {
    std::memmove(list->index + position + 1, list->index + position,
                 static_cast<size_t>(last - position) * sizeof(LLITEM*));
  }
  list->index[position] = item;
}

// Closes the gap and nulls the slot that became free. Removing position 1 of four items leaves a
// count of 3, moves two pointers down and nulls slot 3.
void IndexRemove(LockedList* list, int32_t position) {
  --list->count;
  if (position < list->count) {
    std::memmove(list->index + position, list->index + position + 1,
                 static_cast<size_t>(list->count - position) * sizeof(LLITEM*));
  }
  list->index[list->count] = nullptr;
}

void FreeKey(LockedList* list, LLITEM* item) {
  // Only a key with a positive length is a copy owned by the item. With length 0 the key is the
  // caller's own pointer and must not be freed.
  if (item->keyLength > 0) {
    MemFree(item->key);
    list->totalKeyBytes -= item->keyLength;
  }
  item->key = nullptr;
  item->keyLength = 0;
}

// A positive length stores a private copy of the bytes; otherwise the pointer itself becomes the
// key and is later compared by address, so nothing is copied or counted. An earlier key is not
// freed here, which is why LLReplaceAt calls FreeKey first when it reuses an item.
void StoreKey(LockedList* list, LLITEM* item, const void* key, int32_t keyLength) {
  if (keyLength > 0 && key) {
    void* copy = MemAlloc(static_cast<size_t>(keyLength) + 1);  // + the 2 slack bytes: length + 3
    std::memcpy(copy, key, static_cast<size_t>(keyLength));
    item->key = copy;
    item->keyLength = keyLength;
    list->totalKeyBytes += keyLength;
  } else {
    item->key = const_cast<void*>(key);
    item->keyLength = 0;
  }
}

void ReleaseValues(LLITEM* item) {
  // A release callback takes over completely: the heap and BSTR flags are then ignored and the
  // value pointers are left as the callback leaves them.
  if (item->release) {
    item->release(item, item->callbackData);
    return;
  }
  if (item->flags & LLF_VALUE1_HEAP) MemFree(item->value1);
  if (item->flags & LLF_VALUE1_BSTR) SysFreeString(static_cast<BSTR>(item->value1));
  if (item->flags & LLF_VALUE2_HEAP) MemFree(item->value2);
  if (item->flags & LLF_VALUE2_BSTR) SysFreeString(static_cast<BSTR>(item->value2));
  // Nulled so that later code does not find pointers to freed values.
  item->value1 = item->value2 = nullptr;
}

// The item must already be unlinked, or its whole list be on the way out, since neither the chain
// nor the index is touched here. Values go first because the release callback receives the item
// and may still read its key. The destructor is called by hand because LLItemNew builds items with
// placement new on MemAlloc memory.
void DeleteItem(LockedList* list, LLITEM* item) {
  ReleaseValues(item);
  item->variants.Clear();
  FreeKey(list, item);
  TaggedObjectRelease(&item->header);
  item->~LLITEM();
  MemFree(item);
}


bool EmptyKey(const void* key) { return !key || *static_cast<const uint8_t*>(key) == 0; }

// Zero or less means the front and anything past the end means append: with three items, -2 gives
// 0, 2 stays 2 and 9 gives 3.
int32_t ClampInsertPosition(const LockedList* list, int32_t position) {
  if (position <= 0) return 0;
  return position > list->count ? list->count : position;
}

int32_t WideLength(const WCHAR* text) {
  int32_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

void VariantList::Clear() {
  // The bound of 16 keeps a count that is too large from running past the loop's last slot,
  // values[15].
  for (int32_t i = 0; i < count && i < 16; ++i) VariantClear(&values[i]);
  count = 0;
}

// ---- creation and destruction ----

void LLReset(LockedList* list) {
  // The lock must exist already, which is why LLInit creates it before calling this. Items still
  // linked would be forgotten rather than freed, so a list in use goes through LLClear.
  Guard guard(*list->lock);
  list->mode = 0;
  list->head = list->tail = nullptr;
  list->count = list->totalKeyBytes = list->counter = 0;
  for (DWORD& w : list->user) w = 0;
  // Callers clear first; an index still present is reused rather than leaked.
  MemFree(list->index);
  list->index = static_cast<LLITEM**>(MemAlloc(kLLIndexStep * sizeof(LLITEM*)));
  list->capacity = kLLIndexStep;
}

void LLInit(LockedList* list) {
  // The count starts at zero here; LLCreate raises it to one for the holder it fills.
  list->references.store(0);
  list->index = nullptr;
  list->capacity = 0;
  list->lock = new std::recursive_mutex;
  LLReset(list);
}

void LLCreate(LLHolder* holder) {
  void* memory = MemAlloc(sizeof(LockedList));
  auto* list = new (memory) LockedList{};
  LLInit(list);
  list->references.store(1);
  holder->list = list;
}

// With `final` set, the list is left without an index, ready for LLDestroy; otherwise LLReset
// gives it a fresh one and also zeroes the mode, the counter and the user words. Release callbacks
// run while the head, count and index still describe items already freed, so they must not walk
// this list.
void LLClear(LockedList* list, bool final) {
  Guard guard(*list->lock);
  LLITEM* item = list->head;
  while (item) {
    // Read before the item is deleted, because the link lives inside the freed memory.
    LLITEM* next = item->next;
    DeleteItem(list, item);
    item = next;
  }
  list->head = list->tail = nullptr;
  list->count = 0;
  MemFree(list->index);
  list->index = nullptr;
  list->capacity = 0;
  if (!final) LLReset(list);
}

void LLDestroy(LockedList* list) {
  if (!list || !list->lock) return;
  // LLClear gives up its guard on return, so the mutex is no longer held by this thread when it is
  // deleted. The null lock afterwards makes a second call do nothing.
  LLClear(list, true);
  delete list->lock;
  list->lock = nullptr;
}

// Frees the list whatever its reference count says; shared lists should go through
// LLHolderRelease. The explicit destructor and MemFree mirror the placement new in LLCreate.
void LLDelete(LLHolder* holder) {
  if (!holder || !holder->list) return;
  LLDestroy(holder->list);
  holder->list->~LockedList();
  MemFree(holder->list);
  holder->list = nullptr;
}

void LLFreeHolder(LLHolder* holder) {
  if (!holder) return;
  LLDelete(holder);
  // The holder itself is freed too, so it must have come from the same allocator and not be a
  // local or a member.
  MemFree(holder);
}

void LLHolderAddRef(LLHolder* holder) {
  if (holder && holder->list) holder->list->references.fetch_add(1);
}

void LLHolderRelease(LLHolder* holder) {
  if (!holder || !holder->list) return;
  // fetch_sub returns the count before the decrement, so 2 leaves one reference and keeps the
  // list, while 1 was the last one and frees both list and holder.
  if (holder->list->references.fetch_sub(1) <= 1) LLFreeHolder(holder);
}

void LLItemInit(LLITEM* item) {
  TaggedObjectInit(nullptr, &item->header, kLLItemTag, sizeof(LLITEM));
  item->lifetime = -1;
}

LLITEM* LLItemNew() {
  void* memory = MemAlloc(sizeof(LLITEM));
  auto* item = new (memory) LLITEM{};
  LLItemInit(item);
  return item;
}

bool IsLLItem(const void* pointer) { return IsValidTaggedObject(pointer, sizeof(LLITEM), kLLItemTag); }

// ---- keys ----

int LLCompareKey(const void* key, int32_t keyLength, const LLITEM* item, int compareOption) {
  // If either side has no length, the keys are compared as addresses. Two equal texts at different
  // addresses therefore differ, and a search with length 0 matches only the very pointer that was
  // stored.
  if (keyLength <= 0 || item->keyLength <= 0) {
    const auto a = reinterpret_cast<uintptr_t>(key), b = reinterpret_cast<uintptr_t>(item->key);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  const bool emptyA = EmptyKey(key), emptyB = EmptyKey(item->key);
  // Null keys and keys that begin with a zero byte equal each other and sort before the rest,
  // whatever their lengths.
  if (emptyA || emptyB) return emptyA == emptyB ? 0 : (emptyA ? -1 : 1);
  const auto* a = static_cast<const uint8_t*>(key);
  const auto* b = static_cast<const uint8_t*>(item->key);
  // Only the bytes both keys have are compared; a shorter key that matches so far sorts first.
  const int32_t n = keyLength < item->keyLength ? keyLength : item->keyLength;
  if (compareOption == LL_COMPARE_WIDE_NOCASE) {
    // Characters are folded as 16-bit units but compared byte by byte in memory order. On a
    // little-endian machine U+0141 (bytes 41 01) thus sorts before "b" (62 00). The order only has
    // to be consistent for the binary search; it is not alphabetical.
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    int32_t i = 0;
    for (; i + 1 < n; i += 2) {
      char16_t ua, ub;
      std::memcpy(&ua, a + i, 2);
      std::memcpy(&ub, b + i, 2);
      ua = fold(ua);
      ub = fold(ub);
      uint8_t fa[2], fb[2];
      std::memcpy(fa, &ua, 2);
      std::memcpy(fb, &ub, 2);
      for (int k = 0; k < 2; ++k) {
        if (fa[k] != fb[k]) return fa[k] < fb[k] ? -1 : 1;
      }
    }
    // An odd length leaves one byte outside the pairs, which is compared unfolded.
    if (i < n && a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return keyLength == item->keyLength ? 0 : (keyLength < item->keyLength ? -1 : 1);
  }
  for (int32_t i = 0; i < n; ++i) {
    // Folding keeps the byte order: only A-Z move, onto a-z.
    const uint8_t ca = compareOption == LL_COMPARE_EXACT ? a[i] : static_cast<uint8_t>(platform::AsciiLower(static_cast<char>(a[i])));
    const uint8_t cb = compareOption == LL_COMPARE_EXACT ? b[i] : static_cast<uint8_t>(platform::AsciiLower(static_cast<char>(b[i])));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return keyLength == item->keyLength ? 0 : (keyLength < item->keyLength ? -1 : 1);
}

// ---- insertion and replacement ----

LLITEM* LLInsert(int32_t keyLength, LockedList* list, const void* key, int32_t position, void* value1,
                 void* value2, DWORD flags, LLITEM* item) {
  // A null result means that nothing was stored, so the caller still owns the values and any item
  // it passed in. On success the list owns the item, and the flags or the release callback decide
  // what happens to the values.
  Guard guard(*list->lock);
  if (Refused(list, kRefuseInsert)) return nullptr;
  position = ClampInsertPosition(list, position);
  if (!item) item = LLItemNew();
  StoreKey(list, item, key, keyLength);
  item->tick = GetTickCount();
  item->value1 = value1;
  item->value2 = value2;
  item->flags = flags;
  item->sequence = ++list->counter;
  // An empty list always lands here, because position is clamped to 0. The append branch can
  // therefore rely on a tail being there.
  if (position == 0) {
    item->next = list->head;
    list->head = item;
    if (!list->tail) list->tail = item;
  } else if (position == list->count) {
    item->next = nullptr;
    list->tail->next = item;
    list->tail = item;
  } else {
    // The chain has no back links, so the predecessor comes from the index. It must be read before
    // IndexInsert shifts the entries and raises the count.
    LLITEM* before = list->index[position - 1];
    item->next = before->next;
    before->next = item;
  }
  IndexInsert(list, position, item);
  // A keyed list stores -1 because sorted inserts keep moving items. In other lists this is the
  // position at insertion time; IndexInsert and IndexRemove do not renumber the neighbours.
  item->position = (list->mode & LL_MODE_KEYED) ? -1 : position;
  return item;
}

LLITEM* LLInsertString(DWORD flags, const char* key, LockedList* list, int32_t position, void* value1,
                       void* value2) {
  if (!key || !*key) return nullptr;
  // The terminator counts as part of the key, so "abc" has length 4. When the top bit of the flags
  // is set, the length is 0: the pointer is kept uncopied, must outlive the item and is matched by
  // address.
  const int32_t length = static_cast<int32_t>(flags) < 0 ? 0 : static_cast<int32_t>(std::strlen(key) + 1);
  return LLInsert(length, list, key, position, value1, value2, flags | LLF_TEXT_KEY, nullptr);
}

LLITEM* LLInsertWideString(DWORD flags, const WCHAR* key, LockedList* list, int32_t position, void* value1,
                           void* value2, LLITEM* item) {
  if (!key || !*key) return nullptr;
  // Length in bytes with the two-byte terminator, so "abc" gives 8. The top flag bit selects an
  // uncopied pointer key, as in LLInsertString.
  const int32_t length = static_cast<int32_t>(flags) < 0 ? 0 : 2 * WideLength(key) + 2;
  return LLInsert(length, list, key, position, value1, value2, flags | LLF_TEXT_KEY, item);
}

LLITEM* LLInsertPointerItem(LLHolder* holder, void* value2, const void* key, int32_t position, void* value1) {
  return LLInsert(0, holder->list, key, position, value1, value2, LLF_POINTER_KEY, nullptr);
}

LLITEM* LLInsertFirst(LLHolder* holder, void* value1, const void* key) {
  return LLInsert(0, holder->list, key, 0, value1, nullptr, LLF_POINTER_KEY, nullptr);
}

// Gives one position a new key and new values, either in the item already there or in `newItem`.
// The key and values passed in must not be storage owned by the old item, which is released before
// they are stored. The count and the list's counter do not change.
LLITEM* LLReplaceAt(LockedList* list, const void* key, int32_t keyLength, int32_t position, void* value1,
                    void* value2, DWORD flags, LLITEM* newItem) {
  Guard guard(*list->lock);
  if (Refused(list, kRefuseReplace) || position < 0 || position >= list->count) return nullptr;
  LLITEM* old = list->index[position];
  LLITEM* item = old;
  if (newItem && newItem != old) {
    // The new item inherits the old one's sequence, lifetime, release callback and user fields, so
    // it takes over its place in insertion order as well as in the list. All of this must be
    // copied before DeleteItem frees the old item.
    newItem->userA = old->userA;
    newItem->sequence = old->sequence;
    newItem->next = old->next;
    newItem->release = old->release;
    newItem->callbackData = old->callbackData;
    newItem->userB = old->userB;
    newItem->userC = old->userC;
    newItem->lifetime = old->lifetime;
    newItem->userD = old->userD;
    newItem->userE = old->userE;
    // If the old item is not the head, its position is at least 1, so a predecessor exists in the
    // index.
    if (list->head == old) list->head = newItem;
    else list->index[position - 1]->next = newItem;
    if (list->tail == old) list->tail = newItem;
    list->index[position] = newItem;
    DeleteItem(list, old);
    item = newItem;
  } else {
    // The same item is reused, so its old contents go while its flags and key length still say
    // what it owns.
    ReleaseValues(item);
    item->variants.Clear();
    FreeKey(list, item);
  }
  StoreKey(list, item, key, keyLength);
  item->position = (list->mode & LL_MODE_KEYED) ? -1 : position;
  item->tick = GetTickCount();
  item->value1 = value1;
  item->value2 = value2;
  item->flags = flags;
  return item;
}

LLITEM* LLReplaceAtString(const char* key, LockedList* list, int32_t position, LLITEM* newItem) {
  if (!key || !*key) return nullptr;
  return LLReplaceAt(list, key, static_cast<int32_t>(std::strlen(key) + 1), position, nullptr, nullptr, 0, newItem);
}

// Insert or replace by key. The list must be ordered under the same compare option on every call:
// "B" sorts before "a" in an exact comparison but after it when case is ignored, and a mixture
// makes the binary search miss keys. The lock spans the search and the change, so the position
// found cannot go stale.
LLITEM* LLPutSorted(const void* key, LockedList* list, int32_t keyLength, void* value1, void* value2,
                    int compareOption, DWORD flags, LLITEM* item) {
  Guard guard(*list->lock);
  list->mode |= LL_MODE_KEYED;
  int32_t probe = kLLNoProbe;
  const int32_t found = LLFindSorted(list, key, keyLength, compareOption, &probe);
  if (found >= 0) return LLReplaceAt(list, key, keyLength, found, value1, value2, flags, item);
  int32_t position = 0;
  // The last item probed is always next to the insertion point. With keys 10, 20, 30 and a new 25,
  // the search probes 1 and then 2; 25 is below 30, so it goes in at 2. For 15 it ends at probe 0,
  // and being above 10 it goes in at 1. An empty list gives no probe and position 0.
  if (probe >= 0 && probe < list->count) {
    position = probe;
    if (LLCompareKey(key, keyLength, list->index[probe], compareOption) > 0) ++position;
  }
  return LLInsert(keyLength, list, key, position, value1, value2, flags, item);
}

LLITEM* LLPutSortedString(const char* key, LockedList* list, void* value1, void* value2, int compareOption,
                          DWORD flags) {
  if (!key || !*key) return nullptr;
  return LLPutSorted(key, list, static_cast<int32_t>(std::strlen(key) + 1), value1, value2, compareOption,
                     flags | LLF_TEXT_KEY, nullptr);
}

LLITEM* LLPutSortedWideString(const WCHAR* key, LockedList* list, void* value1, void* value2,
                              int compareOption, DWORD flags) {
  if (!key || !*key) return nullptr;
  return LLPutSorted(key, list, 2 * WideLength(key) + 2, value1, value2, compareOption, flags | LLF_TEXT_KEY,
                     nullptr);
}

LLITEM* LLPutSortedPointer(LLHolder* holder, void* value2, const void* key, void* value1) {
  // Length 0 keeps the list ordered by the address of the key, which is neither copied nor owned.
  // LLFindSortedPointer searches in the same way.
  return LLPutSorted(key, holder->list, 0, value1, value2, LL_COMPARE_EXACT, LLF_REGISTRY, nullptr);
}

// ---- search and access ----

int32_t LLFind(LockedList* list, const void* key, int32_t keyLength, int compareOption) {
  Guard guard(*list->lock);
  int32_t position = 0;
  for (LLITEM* item = list->head; item; item = item->next, ++position) {
    if (LLCompareKey(key, keyLength, item, compareOption) == 0) return position;
  }
  return -1;
}

int32_t LLFindLinearString(LockedList* list, const char* key) {
  if (!key || !*key) return -1;
  return LLFind(list, key, static_cast<int32_t>(std::strlen(key) + 1), LL_COMPARE_EXACT);
}

// Binary search over the index, valid only when the items are sorted under the same compare
// option. Among equal keys it returns whichever it probes first. On a miss it returns -1, and
// `lastProbe` holds the last position compared, from which LLPutSorted works out where to insert.
int32_t LLFindSorted(LockedList* list, const void* key, int32_t keyLength, int compareOption,
                     int32_t* lastProbe) {
  Guard guard(*list->lock);
  if (lastProbe) *lastProbe = kLLNoProbe;
  int32_t lo = 0, hi = list->count;
  while (lo <= hi) {
    const int32_t m = lo + (hi - lo) / 2;
    // The upper bound starts at the count, one past the last item, so the midpoint can reach it.
    // With one item and a larger key, the second midpoint is 1 and the loop stops here, leaving
    // the probe at 0.
    if (m < 0 || m >= list->count) break;
    if (lastProbe) *lastProbe = m;
    const int c = LLCompareKey(key, keyLength, list->index[m], compareOption);
    if (c == 0) return m;
    if (c < 0) hi = m - 1;
    else lo = m + 1;
  }
  return -1;
}

int32_t LLFindString(const char* key, LockedList* list, int compareOption, int mode) {
  if (!key || !*key) return -1;
  // A negative mode searches by address, to match keys inserted with the top flag bit set.
  const int32_t length = mode < 0 ? 0 : static_cast<int32_t>(std::strlen(key) + 1);
  return LLFindSorted(list, key, length, compareOption, nullptr);
}

int32_t LLFindWideString(const WCHAR* key, LockedList* list, int compareOption) {
  if (!key || !*key) return -1;
  return LLFindSorted(list, key, 2 * WideLength(key) + 2, compareOption, nullptr);
}

int32_t LLFindSortedPointer(LLHolder* holder, const void* key) {
  return LLFindSorted(holder->list, key, 0, LL_COMPARE_EXACT, nullptr);
}

// The result is borrowed from the list and can be freed by another thread once the lock is
// released. A caller that keeps using it should hold LLLock around the call and the use.
void* LLGetItem(LockedList* list, int32_t position, bool wantItem) {
  Guard guard(*list->lock);
  if (Refused(list, kRefuseRead) || position < 0 || position >= list->count) return nullptr;
  LLITEM* item = list->index[position];
  return wantItem ? static_cast<void*>(item) : item->key;
}

void* LLGetValueAt(LockedList* list, int32_t position) {
  Guard guard(*list->lock);
  LLITEM* item = static_cast<LLITEM*>(LLGetItem(list, position, true));
  // A stored null value looks the same as a missing item here; DefsGetValue reports the difference
  // through `found`.
  return IsLLItem(item) ? item->value1 : nullptr;
}

int32_t LLCount(LockedList* list) {
  Guard guard(*list->lock);
  return list->count;
}

// ---- removal ----

int LLRemoveAt(int32_t position, LockedList* list) {
  Guard guard(*list->lock);
  if (position < 0 || position >= list->count) return 0;
  LLITEM* item = list->index[position];
  // The predecessor is taken from the index while the old positions are still valid, before
  // IndexRemove shifts them.
  if (position == 0) list->head = item->next;
  else list->index[position - 1]->next = item->next;
  if (list->tail == item) list->tail = position == 0 ? nullptr : list->index[position - 1];
  IndexRemove(list, position);
  // Deleted last, so a release callback already finds the chain, index and count without this
  // item.
  DeleteItem(list, item);
  return 1;
}

int LLRemoveString(LockedList* list, const char* key) {
  if (!key || !*key) return 0;
  Guard guard(*list->lock);
  // Always searches without regard to case, so the list must have been sorted with
  // LL_COMPARE_NOCASE for the search to be reliable.
  const int32_t at = LLFindSorted(list, key, static_cast<int32_t>(std::strlen(key) + 1), LL_COMPARE_NOCASE, nullptr);
  return at >= 0 ? LLRemoveAt(at, list) : 0;
}

int LLRemoveByKey(const void* key, LLHolder* holder) {
  if (!holder || !holder->list) return 0;
  LockedList* list = holder->list;
  Guard guard(*list->lock);
  // Both searches pass length 0 and so match the stored pointer, not its text. Only a keyed list
  // is known to be sorted; others need the linear walk.
  const int32_t at = (list->mode & LL_MODE_KEYED) ? LLFindSorted(list, key, 0, LL_COMPARE_EXACT, nullptr)
                                                  : LLFind(list, key, 0, LL_COMPARE_EXACT);
  return at >= 0 ? LLRemoveAt(at, list) : 0;
}

// ---- whole-list operations ----

namespace {

// A heap or BSTR value gets its own copy, so that each list can free what it holds. Any other
// value is passed on as the same pointer.
void* DuplicateOwned(void* value, DWORD heapFlag, DWORD bstrFlag, DWORD* flags) {
  if (*flags & heapFlag) {
    const size_t size = MemSize(value);
    // With nothing to copy, the heap flag is dropped as well, so the new item does not claim a
    // block it lacks.
    if (!value || size == 0) {
      *flags &= ~heapFlag;
      return nullptr;
    }
    void* copy = MemAlloc(size + 1);
    std::memcpy(copy, value, size);
    return copy;
  }
  // Copying by length keeps zero characters inside the BSTR.
  if (*flags & bstrFlag) return value ? SysAllocStringLen(static_cast<BSTR>(value), SysStringLen(static_cast<BSTR>(value))) : nullptr;
  return value;
}

}  // namespace

int LLCopy(LockedList* source, LockedList* destination) {
  if (!destination || !source) return 0;
  Guard guard(*source->lock);
  LLClear(destination, false);
  // Set after the clear, which resets it, and before the inserts, which read it to choose the
  // stored position.
  destination->mode = source->mode;
  for (LLITEM* item = source->head; item; item = item->next) {
    DWORD flags = item->flags;
    void* v1 = DuplicateOwned(item->value1, LLF_VALUE1_HEAP, LLF_VALUE1_BSTR, &flags);
    void* v2 = DuplicateOwned(item->value2, LLF_VALUE2_HEAP, LLF_VALUE2_BSTR, &flags);
    // Inserting at the current count appends, which keeps the source order. Keys with a length are
    // copied again; pointer keys stay shared.
    LLITEM* copy = LLInsert(item->keyLength, destination, item->key, destination->count, v1, v2, flags, nullptr);
    if (!copy) continue;
    copy->userValue = item->userValue;
    copy->userA = item->userA;
    // LLInsert has just assigned a new sequence and tick, so the original ones are put back
    // afterwards.
    copy->sequence = item->sequence;
    copy->tick = item->tick;
    copy->release = item->release;
    copy->callbackData = item->callbackData;
    copy->userB = item->userB;
    copy->userC = item->userC;
  }
  destination->counter = source->counter;
  // Copied last because these words include the refusal switches; set earlier, a source that
  // refuses inserts would make every LLInsert above fail.
  for (int i = 0; i < 5; ++i) destination->user[i] = source->user[i];
  return 1;
}

char* LLJoin(LockedList* list, int32_t* length, const char* separator, int freeFlags) {
  Guard guard(*list->lock);
  std::string joined;
  bool first = true;
  for (LLITEM* item = list->head; item; item = item->next) {
    // Separators go between items, not between non-empty keys, so a pointer key adds no text but
    // still gets its separator.
    if (!first && separator) joined += separator;
    first = false;
    if (item->keyLength > 0) {
      const char* key = static_cast<const char*>(item->key);
      // A text key's stored length includes its terminator, which must not end up in the result:
      // "ab" is stored with length 3 and adds 2 bytes. Other keys are added whole, zero bytes
      // included.
      if (item->flags & LLF_TEXT_KEY) joined.append(key, strnlen(key, static_cast<size_t>(item->keyLength)));
      else joined.append(key, static_cast<size_t>(item->keyLength));
    }
    if (freeFlags & 0x1) ReleaseValues(item);
  }
  char* text = static_cast<char*>(MemAlloc(joined.size() + 1));
  std::memcpy(text, joined.data(), joined.size());
  // The reported length leaves out the extra byte: keys "a" and "b" joined with ", " give 4. The
  // caller owns the returned block.
  if (length) *length = static_cast<int32_t>(joined.size());
  return text;
}

// For callers that need several operations to act as one. The lock is re-entrant, so list
// functions may be called while it is held, but each lock or successful try needs one unlock on
// the same thread.
void LLLock(LockedList* list) { list->lock->lock(); }
void LLUnlock(LockedList* list) { list->lock->unlock(); }
bool LLTryLock(LockedList* list) { return list->lock->try_lock(); }

// Orders items by insertion: sequences 3 and 5 give -2, so the earlier item comes first. Replaced
// items keep their old sequence.
int32_t LLItemSequenceOrder(const LLITEM* a, const LLITEM* b) { return a->sequence - b->sequence; }

// ---- keyed name/value lists ----

char* DefsMakeKey(const char* key, const char* section) {
  std::string made = (section && *section) ? std::string(section) + "." + (key ? key : "") : std::string(key ? key : "");
  char* text = static_cast<char*>(MemAlloc(made.size() + 1));
  std::memcpy(text, made.data(), made.size());
  return text;
}

int DefsHasValue(LLHolder* holder, const char* section, const char* key) {
  if (!holder || !holder->list) return 0;
  char* made = DefsMakeKey(key, section);
  const int32_t at = LLFindString(made, holder->list, LL_COMPARE_EXACT);
  MemFree(made);
  return at >= 0 ? 1 : 0;
}

void* DefsGetValue(LLHolder* holder, const char* section, const char* key, void* defaultValue, int* found) {
  if (found) *found = 0;
  if (!holder || !holder->list) return defaultValue;
  char* made = DefsMakeKey(key, section);
  LockedList* list = holder->list;
  // Held from the search to the read, because a change in between could move another item to the
  // position found.
  Guard guard(*list->lock);
  const int32_t at = LLFindString(made, list, LL_COMPARE_EXACT);
  MemFree(made);
  if (at < 0) return defaultValue;
  // Set as soon as the key exists, so a stored null can be told from a missing key. The value
  // still belongs to the list.
  if (found) *found = 1;
  return LLGetValueAt(list, at);
}
