// Native objects that script makes and drops in a long loop are freed while the loop runs, not
// only when the page asks for a collection; Duktape.gc() frees the rest.
#include <gtest/gtest.h>

#include "platform/html/script_engine.h"
#include "test_object.h"

using platform::html::ScriptEngine;

namespace {

TEST(NativeCollection, ObjectsDroppedInALoopDoNotPileUp) {
  std::unique_ptr<ScriptEngine> engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  auto* factory = new TestObject();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = factory;
  ASSERT_EQ(engine->SetGlobal(u"factory", v), S_OK);
  factory->Release();
  const int before = TestObject::live.load();
  // Each object and its proxy hold each other: only a collection frees them. The loop asks
  // for none, and the page holds data of its own, so the heap is large next to the garbage.
  constexpr int kMade = 100000;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(engine->ExecScript(u"var keep = []; for (var k = 0; k < 300000; ++k) keep.push({k: k});"
                               u"var n = 0; for (var i = 0; i < 100000; ++i) { var o = new factory(); o.N = i; ++n; } n",
                               u"JScript", &result, nullptr),
            S_OK)
      << engine->LastError();
  VariantClear(&result);
  // A few thousand at most, whatever the size of the page's own data.
  EXPECT_LT(TestObject::live.load() - before, kMade / 16);
  ASSERT_EQ(engine->ExecScript(u"o = null; keep = null; Duktape.gc(); 'done'", u"JScript", &result, nullptr), S_OK);
  VariantClear(&result);
  EXPECT_EQ(TestObject::live.load(), before);
  engine.reset();
  EXPECT_EQ(TestObject::live.load(), 0);
}

}  // namespace
