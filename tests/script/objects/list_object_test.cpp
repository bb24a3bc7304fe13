// "VYRList" and "VYRBinaryList" driven from real page script: ordering and key rules, positions
// and ids, value round trips, refusals, the insertion counter, and the lock lent to script,
// which another thread may wait on only for a bounded time.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/runtime/variants.h"
#include "script/objects/list_object.h"
#include "script_test_util.h"

namespace {

using vyr::package::script_test::Document;

class ListObject : public ::testing::Test {
 protected:
  std::u16string Run(const char16_t* code) { return document.Run(code); }
  // The classes join the namespace before the document asks for it.
  struct Registered {
    Registered() { VYRListRegisterScriptClasses(); }
  } registered;
  Document document;
};

TEST_F(ListObject, BinaryListSortsByKeyAndFoldsCaseUnlessAsked) {
  EXPECT_EQ(Run(u"var l = new VYRBinaryList();"
                u"l.AddLast('b', 1); l.AddLast('a', 2);"
                u"var first = l.Get(0);"
                u"var r = l.AddLast('A', 3);"
                u"[first.Token, first.Param1, l.Length, l.Get('a').Param1, r.Index].join(',')"),
            u"a,2,2,3,4294967295");
  EXPECT_EQ(Run(u"var c = new VYRBinaryList(true);"
                u"c.AddLast('b', 1); c.AddLast('a', 2); c.AddLast('A', 3);"
                u"[c.Length, c.Get(0).Token, c.Get(1).Token, c.Get(2).Token].join(',')"),
            u"3,A,a,b");
  // Numbers are keys in their decimal text; AddToken is AddFirst.
  EXPECT_EQ(Run(u"var n = new VYRBinaryList(); n.AddToken(42, 'x');"
                u"[n.Get('42').Param1, n.Get(0).Token].join(',')"),
            u"x,42");
}

TEST_F(ListObject, PositionsIdsAndMisses) {
  EXPECT_EQ(Run(u"var l = new VYRList();"
                u"l.AddLast('one'); var two = l.AddLast('two', 2, true); l.AddFirst('zero');"
                u"var byId = l.Get(two.Id);"
                u"[l.Get(0).Param1, byId.Index, byId.Param1, byId.Param2, byId.Param3, byId.ParamCount,"
                u" l.Get(-1).Success, l.Get(l.Length).Success, l.Get('nothing').Success,"
                u" /^[0-9a-f]+$/.test(two.Id)].join(',')"),
            u"zero,2,two,2,true,3,false,false,false,true");
  EXPECT_EQ(Run(u"var l = new VYRList(); l.AddLast(1); l.AddLast(2);"
                u"var end = l.Insert(l.Length, 3); var past = l.Insert(l.Length + 1, 4);"
                u"var mid = l.Insert(1, 'm');"
                u"[end.Success, past.Success, l.Length, l.Get(1).Param1, l.Get(3).Param1].join(',')"),
            u"true,false,4,m,3");
}

// An Insert position is judged as the number the script gave: one outside 0..Length inserts
// nothing and leaves the list as it was, however large, negative or odd it is.
TEST_F(ListObject, InsertOutsideTheListInsertsNothing) {
  const struct {
    const char16_t* position;
    const char16_t* expected;  // Success, Length, then the values in order
  } kCases[] = {
      {u"0", u"true,4,x,a,b,c"},
      {u"3", u"true,4,a,b,c,x"},
      {u"1.5", u"true,4,a,x,b,c"},
      {u"4", u"false,3,a,b,c"},
      {u"-1", u"false,3,a,b,c"},
      {u"-0.5", u"false,3,a,b,c"},
      {u"4294967296", u"false,3,a,b,c"},
      {u"4294967297", u"false,3,a,b,c"},
      {u"-4294967295", u"false,3,a,b,c"},
      {u"1e20", u"false,3,a,b,c"},
      {u"1/0", u"false,3,a,b,c"},
      {u"-1/0", u"false,3,a,b,c"},
      {u"0/0", u"false,3,a,b,c"},
  };
  for (const auto& c : kCases) {
    const std::u16string code = std::u16string(u"var l = new VYRList(); l.AddLast('a'); l.AddLast('b'); l.AddLast('c');"
                                               u"var r = l.Insert(") + c.position + u", 'x'); var v = [r.Success, l.Length];"
                                               u"for (var i = 0; i < l.Length; ++i) v.push(l.Get(i).Param1); v.join(',')";
    EXPECT_EQ(document.Run(code), c.expected)
        << std::string(c.position, c.position + std::char_traits<char16_t>::length(c.position));
  }
}

TEST_F(ListObject, ChangeReplacesValuesInPlace) {
  EXPECT_EQ(Run(u"var l = new VYRList(); var a = l.AddLast('a', 1); l.AddLast('b');"
                u"var c = l.Change(a.Id, 'A', 2, 3); var miss = l.Change(9, 'x');"
                u"var g = l.Get(0);"
                u"[c.Success, c.Id == a.Id, g.Param1, g.Param3, g.ParamCount, miss.Success, l.Length].join(',')"),
            u"true,true,A,3,3,false,2");
  EXPECT_EQ(Run(u"var b = new VYRBinaryList(); b.AddLast('k', 1);"
                u"[b.Change('K', 5).Success, b.Get('k').Param1, b.Change('none', 1).Success].join(',')"),
            u"true,5,false");
}

TEST_F(ListObject, RemoveClearAllAndTheCounterThatNeverGoesBack) {
  EXPECT_EQ(Run(u"var l = new VYRList(); var x = l.AddLast('x'); l.AddLast('y'); l.AddLast('z');"
                u"var r1 = l.Remove(x.Id).Success, r2 = l.Remove(5).Success;"
                u"var before = l.Sequence; var cleared = l.ClearAll().Success;"
                u"l.AddLast('w');"
                u"[r1, r2, before, cleared, l.Length, l.Sequence].join(',')"),
            u"true,false,3,true,1,4");
}

TEST_F(ListObject, RefusalsRaiseTheirErrors) {
  // Each line must throw; the text lists the ones that did.
  EXPECT_EQ(Run(u"var out = [];"
                u"function t(name, f) { try { f(); out.push(name + ':ok'); } catch (e) { out.push(name); } }"
                u"var l = new VYRList(), b = new VYRBinaryList();"
                u"t('join', function () { l.Join(); });"
                u"t('find', function () { l.Find(1); });"
                u"t('refcounter', function () { l.RefCounter(); });"
                u"t('insert-sorted', function () { b.Insert(0, 1); });"
                u"t('empty-key', function () { b.AddLast('', 1); });"
                u"t('no-values', function () { l.AddLast(); });"
                u"t('seventeen', function () { l.AddLast(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17); });"
                u"t('sixteen', function () { l.AddLast(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16); });"
                u"t('two-args-new', function () { new VYRList(true, 1); });"
                u"t('get-two', function () { l.Get(0, 1); });"
                u"out.join(' ')"),
            u"join find refcounter insert-sorted empty-key no-values seventeen sixteen:ok two-args-new get-two");
  EXPECT_EQ(Run(u"var l = new VYRList(); l.AddLast(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16);"
                u"l.Get(0).Param16 + ',' + l.Length"),
            u"16,1");
}

// The lock lent to script: re-entrant for its thread, released only by it, and another thread's
// call gives up after the time-out instead of hanging on a lock the script never returns.
TEST_F(ListObject, ScriptLockIsBoundedForOtherThreads) {
  VYRListSetLockTimeout(50);
  EXPECT_EQ(Run(u"var l = new VYRList(); l.AddLast('a'); window.shared = l;"
                u"l.Lock(); l.Lock(); l.Release(); l.TryLock() + ''"),
            u"true");
  // This thread now holds the lock twice (Lock, TryLock). Another thread's calls fail.
  VARIANT shared;
  VariantInit(&shared);
  ASSERT_EQ(document.engine->ExecScript(u"window.shared", u"JScript", &shared), S_OK);
  ASSERT_EQ(shared.vt, VT_DISPATCH);
  IDispatchEx* list = nullptr;
  ASSERT_EQ(shared.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&list)), S_OK);
  bool getSucceeded = true, tryLocked = true;
  std::thread other([&] {
    DISPPARAMS none{};
    VARIANT r;
    VariantInit(&r);
    // A stray Release from a thread that holds nothing must not unlock the owner's lock.
    list->InvokeEx(VYRLIST_RELEASE, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    VariantClear(&r);
    list->InvokeEx(VYRLIST_TRYLOCK, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    tryLocked = r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    VARIANT index;
    VariantFromLong(&index, 0);
    DISPPARAMS one{&index, nullptr, 1, 0};
    list->InvokeEx(VYRLIST_GET, 0, DISPATCH_METHOD, &one, &r, nullptr, nullptr);
    CVYRDispatchEx* got = VariantToVYRDispatchEx(r);
    getSucceeded = got && got->success.load() != 0;
    if (got) got->Release();
    VariantClear(&r);
  });
  other.join();
  EXPECT_FALSE(tryLocked);
  EXPECT_FALSE(getSucceeded);
  EXPECT_EQ(Run(u"shared.Release(); shared.Release(); shared.Get(0).Param1"), u"a");
  std::thread after([&] {
    DISPPARAMS none{};
    VARIANT r;
    VariantInit(&r);
    list->InvokeEx(VYRLIST_TRYLOCK, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    tryLocked = r.vt == VT_BOOL && r.boolVal != VARIANT_FALSE;
    VariantClear(&r);
    list->InvokeEx(VYRLIST_RELEASE, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
  });
  after.join();
  EXPECT_TRUE(tryLocked);
  list->Release();
  VariantClear(&shared);
  VYRListSetLockTimeout(30000);
}

}  // namespace
