// Locked lists: positional clamping, the index growing past 512 slots, keyed insert-or-replace,
// the two compare options, ownership and release callbacks, deep copies and joins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/locked_list.h"

namespace {

// Ties the list's life to a scope: leaving it runs LLDelete, which releases whatever entries
// remain. Do not copy a List, since both copies would delete the same holder. The arrow operator
// gives direct access to fields such as head, tail and capacity.
struct List {
  LLHolder holder{};
  List() { LLCreate(&holder); }
  ~List() { LLDelete(&holder); }
  LockedList* operator->() { return holder.list; }
  LockedList* get() { return holder.list; }
  // Passing false to LLGetItem asks for the key; true gives the LLITEM itself. The cast is valid
  // for text keys alone, so this must not be used on a list filled with LLF_POINTER_KEY.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < LLCount(get()); ++i) keys.emplace_back(static_cast<char*>(LLGetItem(get(), i, false)));
    return keys;
  }
};

// Allocates just the characters, without room for a terminator, and relies on MemAlloc's zeroed
// slack bytes to end the text. The block belongs to the caller until it is handed to an item with
// LLF_VALUE1_HEAP or a release callback that frees it.
char* HeapText(const char* text) {
  char* block = static_cast<char*>(MemAlloc(std::strlen(text)));
  std::memcpy(block, text, std::strlen(text));
  return block;
}

TEST(LockedList, PositionsAreClampedAndTheLinkOrderMatchesTheIndex) {
  List list;
  LLInsertString(0, "b", list.get(), 0, nullptr, nullptr);
  LLInsertString(0, "a", list.get(), -5, nullptr, nullptr);   // front
  LLInsertString(0, "d", list.get(), 99, nullptr, nullptr);   // end
  LLInsertString(0, "c", list.get(), 2, nullptr, nullptr);    // middle
  EXPECT_EQ(list.Keys(), (std::vector<std::string>{"a", "b", "c", "d"}));
  std::string walked;
  // Follows the next links instead of the index, so an insert that updates one of the two
  // structures but not the other is caught.
  for (LLITEM* item = list->head; item; item = item->next) walked += static_cast<char*>(item->key);
  EXPECT_EQ(walked, "abcd");
  EXPECT_STREQ(static_cast<char*>(list->tail->key), "d");
  // Empty and null keys are both refused, and the list keeps its four items.
  EXPECT_EQ(LLInsertString(0, "", list.get(), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(LLInsertString(0, nullptr, list.get(), 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(LLGetItem(list.get(), 4, true), nullptr);
  EXPECT_EQ(LLGetItem(list.get(), -1, true), nullptr);

  EXPECT_EQ(LLRemoveAt(3, list.get()), 1);  // the tail
  EXPECT_STREQ(static_cast<char*>(list->tail->key), "c");
  EXPECT_EQ(LLRemoveAt(0, list.get()), 1);  // the head
  EXPECT_STREQ(static_cast<char*>(list->head->key), "b");
  // Two items are left, at positions 0 and 1. Removal does not clamp as insertion does; a position
  // past the end is an error.
  EXPECT_EQ(LLRemoveAt(2, list.get()), 0);
  // The remaining keys "b" and "c" count two bytes each, which is the character plus its
  // terminator.
  EXPECT_EQ(list->totalKeyBytes, 4);
}

TEST(LockedList, IndexGrowsInSteps) {
  List list;
  EXPECT_EQ(list->capacity, 512u);
  std::vector<int> markers(513);
  // The huge position is clamped to the end, so this appends. The 513th item is the first that
  // does not fit into 512 slots and raises the capacity to 1024.
  for (int i = 0; i < 513; ++i) LLInsert(0, list.get(), &markers[i], 1 << 30, &markers[i], nullptr, LLF_POINTER_KEY, nullptr);
  EXPECT_EQ(list->capacity, 1024u);
  // Looks at the item that caused the growth and at the very first one, so entries lost or shifted
  // while the index was enlarged would show.
  EXPECT_EQ(LLGetValueAt(list.get(), 512), &markers[512]);
  EXPECT_EQ(LLGetValueAt(list.get(), 0), &markers[0]);
}

TEST(LockedList, KeyedPutKeepsOrderAndReplacesWithoutChangingCount) {
  List list;
  for (const char* k : {"delta", "alpha", "charlie", "bravo", "echo"}) {
    // The keys arrive unsorted and each put has to find its place. The flag hands the heap value
    // to the list, which then frees it.
    LLPutSortedString(k, list.get(), HeapText(k), nullptr, LL_COMPARE_NOCASE, LLF_VALUE1_HEAP);
  }
  EXPECT_EQ(list.Keys(), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo"}));
  // Items placed by key carry -1 here; their real place is the index they are found at.
  EXPECT_EQ(static_cast<LLITEM*>(LLGetItem(list.get(), 0, true))->position, -1);

  // The old owned value is freed by the replacement (ASan checks that nothing leaks).
  LLITEM* replaced = LLPutSortedString("CHARLIE", list.get(), HeapText("new"), nullptr, LL_COMPARE_NOCASE,
                                       LLF_VALUE1_HEAP);
  ASSERT_NE(replaced, nullptr);
  // "CHARLIE" equals "charlie" under the no-case compare, so the put replaces the entry at index 2
  // instead of adding a sixth. The new spelling of the key is stored along with the new value.
  EXPECT_EQ(LLCount(list.get()), 5);
  EXPECT_STREQ(static_cast<char*>(LLGetValueAt(list.get(), 2)), "new");
  EXPECT_STREQ(static_cast<char*>(replaced->key), "CHARLIE");
}

TEST(LockedList, CompareOptionsAndSortedSearch) {
  List list;
  int32_t probe = 0;
  // The length 2 covers "x" and its terminator. On an empty list there is nothing to compare with,
  // and probe, which started at 0, must be set to the no-probe value.
  EXPECT_EQ(LLFindSorted(list.get(), "x", 2, LL_COMPARE_EXACT, &probe), -1);
  EXPECT_EQ(probe, kLLNoProbe);
  LLPutSortedString("Key", list.get(), nullptr, nullptr, LL_COMPARE_EXACT, 0);
  EXPECT_EQ(LLFindString("KEY", list.get(), LL_COMPARE_NOCASE), 0);
  EXPECT_EQ(LLFindString("KEY", list.get(), LL_COMPARE_EXACT), -1);
  EXPECT_EQ(LLFindString("Key", list.get(), LL_COMPARE_EXACT), 0);
  // Keys of other lengths never read past the shorter one, and prefixes are not matches.
  EXPECT_EQ(LLFindString("Ke", list.get(), LL_COMPARE_EXACT), -1);
  EXPECT_EQ(LLFindString("Keys and more text than the stored key has", list.get(), LL_COMPARE_EXACT), -1);
  EXPECT_EQ(LLFindString("", list.get(), LL_COMPARE_EXACT), -1);
  // Removal takes no compare option and ignores case: "kEy" removes the entry stored as "Key".
  EXPECT_EQ(LLRemoveString(list.get(), "kEy"), 1);
  EXPECT_EQ(LLCount(list.get()), 0);
}

TEST(LockedList, PointerKeysSortByValueAndRemoveByKey) {
  List list;
  int cells[4];
  // Addresses within one array rise with the index, so inserting 2, 0, 3, 1 must give the order 0,
  // 1, 2, 3.
  for (int i : {2, 0, 3, 1}) LLPutSortedPointer(&list.holder, nullptr, &cells[i], &cells[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(LLGetValueAt(list.get(), i), &cells[i]);
  EXPECT_EQ(LLFindSortedPointer(&list.holder, &cells[3]), 3);
  EXPECT_EQ(LLRemoveByKey(&cells[1], &list.holder), 1);
  EXPECT_EQ(LLFindSortedPointer(&list.holder, &cells[1]), -1);
  // The same key a second time finds nothing and returns 0, which callers can use to tell a
  // removal from a miss.
  EXPECT_EQ(LLRemoveByKey(&cells[1], &list.holder), 0);
}

// Shared by the callback and its test, which sets it to zero first so that a repeated run counts
// correctly.
int gReleased = 0;
int CountingRelease(LLITEM* item, void* data) {
  // The check comes before the count and the free, so a pointer that is not a list item neither
  // counts nor has its fields read.
  if (!IsLLItem(item)) return 0;
  ++gReleased;
  MemFree(item->value1);  // the callback alone disposes of the values
  return 1;
}

TEST(LockedList, ReleaseCallbackReplacesTheOwnershipFlags) {
  gReleased = 0;
  {
    List list;
    LLITEM* item = LLInsertString(0, "k", list.get(), 0, HeapText("v"), nullptr);
    // The item has both the heap flag and a callback. The callback already frees value1, so the
    // list must skip its own free or the block would be released twice.
    item->flags |= LLF_VALUE1_HEAP;
    item->release = CountingRelease;
    EXPECT_EQ(LLRemoveAt(0, list.get()), 1);
    EXPECT_EQ(gReleased, 1);  // and no double free from the heap flag
    // This item is left in the list on purpose: its callback runs when List goes out of scope,
    // which takes the counter from 1 to 2.
    item = LLInsertString(0, "k2", list.get(), 0, HeapText("w"), nullptr);
    item->release = CountingRelease;
  }
  EXPECT_EQ(gReleased, 2);  // clearing the list releases the rest
  EXPECT_FALSE(IsLLItem(nullptr));
  int notAnItem = 0;
  // A non-null address is not enough; the int is readable memory but no list item.
  EXPECT_FALSE(IsLLItem(&notAnItem));
}

TEST(LockedList, CopyMakesDeepCopiesOfOwnedValues) {
  List source;
  LLITEM* item = LLInsertString(0, "a", source.get(), 0, HeapText("payload"), SysAllocString(u"wide"));
  // These flags tell LLCopy how to duplicate each value: a heap block for value1 and a BSTR for
  // value2. A value without a flag is carried over as the bare pointer.
  item->flags |= LLF_VALUE1_HEAP | LLF_VALUE2_BSTR;
  item->userValue = 77;
  // Lives on the stack, so its item gets no ownership flag. Source and copy then point to the same
  // int and neither frees it.
  int shared = 5;
  LLInsertString(0, "b", source.get(), 1, &shared, nullptr);
  List destination;
  // Must be gone after the copy, because LLCopy replaces the destination's content and does not
  // append to it.
  LLInsertString(0, "stale", destination.get(), 0, nullptr, nullptr);
  ASSERT_EQ(LLCopy(source.get(), destination.get()), 1);
  EXPECT_EQ(destination.Keys(), (std::vector<std::string>{"a", "b"}));
  auto* copied = static_cast<LLITEM*>(LLGetItem(destination.get(), 0, true));
  EXPECT_NE(copied->value1, item->value1);
  EXPECT_EQ(std::string(static_cast<char*>(copied->value1)), "payload");
  EXPECT_NE(copied->value2, item->value2);
  EXPECT_EQ(copied->userValue, 77u);
  EXPECT_EQ(LLGetValueAt(destination.get(), 1), &shared);
  LLClear(source.get(), false);  // the copy survives the source being emptied
  EXPECT_EQ(std::string(static_cast<char*>(copied->value1)), "payload");
  EXPECT_EQ(LLCopy(source.get(), nullptr), 0);
}

TEST(LockedList, JoinAndRefusalFlags) {
  List list;
  for (const char* k : {"one", "two", "three"}) LLInsertString(0, k, list.get(), 1 << 30, nullptr, nullptr);
  int32_t length = 0;
  char* joined = LLJoin(list.get(), &length, ", ", 0);
  EXPECT_STREQ(joined, "one, two, three");
  // The length leaves out the terminator: 3 + 2 + 3 + 2 + 5 = 15, with separators between the
  // items and none after the last.
  EXPECT_EQ(length, 15);
  MemFree(joined);

  // A non-zero user[1] refuses inserts, user[2] refuses reads and user[3] refuses replacement. The
  // first two are reset before the next is set, so each refusal has a single cause.
  list->user[1] = 1;
  EXPECT_EQ(LLInsertString(0, "four", list.get(), 0, nullptr, nullptr), nullptr);
  list->user[1] = 0;
  list->user[2] = 1;
  EXPECT_EQ(LLGetItem(list.get(), 0, true), nullptr);
  list->user[2] = 0;
  list->user[3] = 1;
  EXPECT_EQ(LLReplaceAtString("x", list.get(), 0, nullptr), nullptr);
}

TEST(Defs, SectionKeysAndDefaults) {
  // The name is the first argument and the section the second, yet the result starts with the
  // section. An empty section adds no dot. The caller frees the block.
  char* bare = DefsMakeKey("key", "");
  EXPECT_STREQ(bare, "key");
  MemFree(bare);
  char* joined = DefsMakeKey("key", "section");
  EXPECT_STREQ(joined, "section.key");
  MemFree(joined);

  List list;
  LLPutSortedString("app.name", list.get(), HeapText("demo"), nullptr, LL_COMPARE_EXACT, LLF_VALUE1_HEAP);
  int found = -1;
  // The lookup takes the section first, the reverse of DefsMakeKey. It returns the stored pointer
  // and not a copy, so the test does not free it.
  EXPECT_STREQ(static_cast<char*>(DefsGetValue(&list.holder, "app", "name", nullptr, &found)), "demo");
  EXPECT_EQ(found, 1);
  char fallback[] = "fallback";
  // On a miss the given default comes back as the same pointer, so only the found flag tells a
  // default from a stored value.
  EXPECT_EQ(DefsGetValue(&list.holder, "app", "missing", fallback, &found), fallback);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(DefsHasValue(&list.holder, "app", "name"), 1);
  // Lookups are case-sensitive, so "APP" does not find "app.name".
  EXPECT_EQ(DefsHasValue(&list.holder, "APP", "name"), 0);
}

}  // namespace
