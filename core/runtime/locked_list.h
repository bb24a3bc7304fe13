// The container's one collection type: a singly linked list of "+LLITEM" records with its own
// re-entrant lock and a position index for O(1) access by position. A list is positional
// (items where the caller puts them) or keyed (sorted by key, binary-searched, one item per
// key). Key comparisons never read past either key.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/runtime/records.h"
#include "platform/variant.h"

constexpr char kLLItemTag[] = "+LLITEM";

// Item flags.
constexpr DWORD LLF_VALUE1_HEAP = 0x2;   // value 1 is a MemAlloc block owned by the item
constexpr DWORD LLF_VALUE1_BSTR = 0x4;   // value 1 is a BSTR owned by the item
constexpr DWORD LLF_VALUE2_HEAP = 0x8;
constexpr DWORD LLF_VALUE2_BSTR = 0x10;
constexpr DWORD LLF_TEXT_KEY = 0x10000000;
constexpr DWORD LLF_POINTER_KEY = 0x80000000;
constexpr DWORD LLF_REGISTRY = 0x90000000;

constexpr DWORD LL_MODE_KEYED = 0x40000000;
constexpr uint32_t kLLIndexStep = 512;
constexpr int32_t kLLNoProbe = 0x7FFFFFFF;

// Compare options.
constexpr int LL_COMPARE_NOCASE = 0;  // ASCII letters compared case-insensitively
constexpr int LL_COMPARE_EXACT = 1;
// UTF-16 keys with the letters A-Z compared case-insensitively: a character is folded as a
// whole, so the bytes of other characters (a CJK character's high byte, say) are never taken
// for letters. The order stays the byte order of LL_COMPARE_NOCASE.
constexpr int LL_COMPARE_WIDE_NOCASE = 2;

// VARIANTs that travel with an item.
struct VariantList {
  VARIANT values[16];
  int32_t count;
  void Clear();
};

struct LLITEM;
// When set on an item, it alone disposes of the item's values. Returns 1 after its work, 0
// when the item is not a list item.
using LLReleaseCallback = int (*)(LLITEM* item, void* callbackData);

struct LLITEM {
  TaggedObject header;
  DWORD userA;
  int32_t sequence;
  LLITEM* next;
  LLReleaseCallback release;
  void* callbackData;
  DWORD userB;
  DWORD userC;
  int32_t position;  // -1 in keyed mode
  void* key;         // heap copy (keyLength > 0) or the caller's pointer or number
  int32_t keyLength; // bytes of the copy, a text key's terminator included; 0 = pointer key
  DWORD tick;
  DWORD flags;
  void* value1;
  void* value2;
  uint64_t userValue;
  int32_t lifetime;  // ms after the tick at which a cached item expires; -1 kept
  DWORD userD;
  DWORD userE;
  VariantList variants;
};

struct LockedList {
  std::atomic<int32_t> references;
  LLITEM** index;
  uint32_t capacity;
  LLITEM* head;
  LLITEM* tail;
  int32_t count;
  int32_t totalKeyBytes;
  int32_t counter;
  // For the owner. Words 1, 2 and 3 refuse insertion, reading by position and replacement.
  DWORD user[5];
  std::recursive_mutex* lock;
  DWORD mode;
};

// A holder is a cell pointing at a list; several owners may share the list through holders.
struct LLHolder {
  LockedList* list;
};

// ---- creation and destruction ----
void LLCreate(LLHolder* holder);
void LLInit(LockedList* list);
void LLReset(LockedList* list);
void LLClear(LockedList* list, bool final);
void LLDestroy(LockedList* list);  // clear (final) and drop the lock; the object stays
void LLDelete(LLHolder* holder);   // destroy and free the holder's list
void LLFreeHolder(LLHolder* holder);  // LLDelete, then free the holder cell itself (heap holders)
void LLHolderAddRef(LLHolder* holder);
void LLHolderRelease(LLHolder* holder);  // drop one reference; at 0 frees list and holder
LLITEM* LLItemNew();
void LLItemInit(LLITEM* item);
bool IsLLItem(const void* pointer);

// ---- insertion and replacement ----
LLITEM* LLInsert(int32_t keyLength, LockedList* list, const void* key, int32_t position, void* value1,
                 void* value2, DWORD flags, LLITEM* item);
// Key length = text length + 1 (or a pointer key when the flags are negative as a signed word).
LLITEM* LLInsertString(DWORD flags, const char* key, LockedList* list, int32_t position, void* value1,
                       void* value2);
LLITEM* LLInsertWideString(DWORD flags, const WCHAR* key, LockedList* list, int32_t position, void* value1,
                           void* value2, LLITEM* item);
LLITEM* LLInsertPointerItem(LLHolder* holder, void* value2, const void* key, int32_t position, void* value1);
LLITEM* LLInsertFirst(LLHolder* holder, void* value1, const void* key);
LLITEM* LLReplaceAt(LockedList* list, const void* key, int32_t keyLength, int32_t position, void* value1,
                    void* value2, DWORD flags, LLITEM* newItem);
LLITEM* LLReplaceAtString(const char* key, LockedList* list, int32_t position, LLITEM* newItem);
LLITEM* LLPutSorted(const void* key, LockedList* list, int32_t keyLength, void* value1, void* value2,
                    int compareOption, DWORD flags, LLITEM* item);
LLITEM* LLPutSortedString(const char* key, LockedList* list, void* value1, void* value2, int compareOption,
                          DWORD flags);
LLITEM* LLPutSortedWideString(const WCHAR* key, LockedList* list, void* value1, void* value2,
                              int compareOption, DWORD flags);
LLITEM* LLPutSortedPointer(LLHolder* holder, void* value2, const void* key, void* value1);

// ---- search and access ----
int32_t LLFind(LockedList* list, const void* key, int32_t keyLength, int compareOption);
int32_t LLFindString(const char* key, LockedList* list, int compareOption, int mode = 0);
int32_t LLFindWideString(const WCHAR* key, LockedList* list, int compareOption);
int32_t LLFindLinearString(LockedList* list, const char* key);
int32_t LLFindSorted(LockedList* list, const void* key, int32_t keyLength, int compareOption,
                     int32_t* lastProbe);
int32_t LLFindSortedPointer(LLHolder* holder, const void* key);
// With `wantItem` the item, else its key; null out of range or when reading is refused.
void* LLGetItem(LockedList* list, int32_t position, bool wantItem);
void* LLGetValueAt(LockedList* list, int32_t position);
int32_t LLCount(LockedList* list);

// ---- removal ----
int LLRemoveAt(int32_t position, LockedList* list);
int LLRemoveString(LockedList* list, const char* key);
int LLRemoveByKey(const void* key, LLHolder* holder);

// ---- whole-list operations ----
int LLCopy(LockedList* source, LockedList* destination);
// One heap text (MemAlloc) of all keys in order with the separator between; bit 0x1 of
// `freeFlags` releases each item's values on the way.
char* LLJoin(LockedList* list, int32_t* length, const char* separator, int freeFlags);
void LLLock(LockedList* list);
void LLUnlock(LockedList* list);
bool LLTryLock(LockedList* list);
int32_t LLItemSequenceOrder(const LLITEM* a, const LLITEM* b);
// Compares a searched key with an item's key by the list rules (<0, 0, >0).
int LLCompareKey(const void* key, int32_t keyLength, const LLITEM* item, int compareOption);

// ---- keyed name/value lists ----
char* DefsMakeKey(const char* key, const char* section);  // MemAlloc text
int DefsHasValue(LLHolder* holder, const char* section, const char* key);
void* DefsGetValue(LLHolder* holder, const char* section, const char* key, void* defaultValue, int* found);
