// Member tables: stored member values and the table's cookie are released exactly once when the
// last handle goes, while item values the table does not own are left to their owners.
#include <gtest/gtest.h>

#include <atomic>

#include "core/runtime/triple_list.h"
#include "platform/dispatch.h"
#include "platform/git.h"
#include "tests/core/runtime/counted_dispatch.h"

namespace {

constexpr int32_t kEnd = 0x7FFFFFFF;  // past the last item: append

using Member = CountedDispatch;

}  // namespace

TEST(TripleList, LastHandleFreesOwnedValuesAndCookieOnly) {
  Member stored, table, borrowed;
  const size_t cookiesBefore = platform::GlobalInterfaceTableSize();
  {
    SharedHandle<TripleList> handle = NewTripleListHandle();
    ASSERT_NE(handle.get(), nullptr);
    TripleList* list = handle.get();
    EXPECT_EQ(list->built, 1);
    ASSERT_NE(list->listA, nullptr);
    ASSERT_NE(list->holderD.list, nullptr);

    VARIANT value;
    VariantFromDispatch(&value, &stored);
    LLInsertString(0, "member", list->listA, kEnd, NewMemberScriptValue(value),
                   reinterpret_cast<void*>(kTripleListOwnsScriptValue | 0x1));
    VariantClear(&value);
    // Not flagged: the caller's object, which the table must neither free nor release.
    LLInsertString(0, "other", list->listA, kEnd, &borrowed, reinterpret_cast<void*>(0x1));
    list->cookie = GITRegisterInterface(&table);
    EXPECT_NE(list->cookie, 0u);
    EXPECT_EQ(LLCount(list->listA), 2);
    EXPECT_GT(stored.refs.load(), 1u);

    SharedHandle<TripleList> second(handle);  // a second owner keeps the table alive
    handle.Release();
    EXPECT_EQ(second->built, 1);
    EXPECT_GT(stored.refs.load(), 1u);
  }
  EXPECT_EQ(stored.refs.load(), 1u);
  EXPECT_EQ(table.refs.load(), 1u);
  EXPECT_EQ(borrowed.refs.load(), 1u);
  EXPECT_EQ(platform::GlobalInterfaceTableSize(), cookiesBefore);
}

TEST(TripleList, DestroyTwiceIsHarmless) {
  TripleList list;
  list.Destroy();
  EXPECT_EQ(list.built, 0);
  EXPECT_EQ(list.listA, nullptr);
  EXPECT_EQ(list.holderE.list, nullptr);
  list.Destroy();  // and the destructor runs it a third time
}
