// Calls into a document's script: the answers read as action codes, the call-name forms, the
// same-thread synchronous path, the cross-thread post with a pumped wait, coalescing, and the
// release of waiters when a document closes, a call is dropped or the process shuts down.
#include <gtest/gtest.h>

#include <thread>

#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "script/deliver.h"
#include "script/dispatch_ex.h"
#include "test_document.h"

namespace {

TEST(Delivery, SameThreadAnswersReadAsActionCodes) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var answer; var seen; function VYROnClose(args) { seen = args; return answer; }"), S_OK);
  struct Case {
    const char16_t* answer;
    DWORD flags;
    int expected;
  } cases[] = {{u"answer = false", 0x200, VYRACTION_CANCEL},
               {u"answer = true", 0x200, VYRACTION_CONTINUE},
               {u"answer = 5", 0x200, 5},
               {u"answer = [7, 'x']", 0x200, 7},
               {u"answer = ['x']", 0x200, VYRERROR_NOTALLOWED},
               {u"answer = 'text'", 0x200, VYRERROR_NOTALLOWED},
               {u"answer = {}", 0x200, VYRERROR_NOTACCEPTABLE},
               {u"answer = false", 0, VYRERROR_NOERROR}};
  for (const Case& c : cases) {
    ASSERT_EQ(doc.Run(c.answer), S_OK);
    VYRJSArray args;
    JSArrayAddString(&args, "VYROnClose");
    JSArrayAddInt(&args, 3);
    EXPECT_EQ(VYRFireScriptEvent(doc.window, "VYROnClose", &args, nullptr, c.flags), c.expected)
        << std::string(c.answer, c.answer + std::char_traits<char16_t>::length(c.answer));
  }
  // The script received the list as one array, event name first.
  EXPECT_EQ(doc.RunText(u"seen.join('|')"), u"VYROnClose|3");
  // No handler at all.
  EXPECT_EQ(VYRFireScriptEventNoArgs(doc.window, "VYROnMissing", 0x200), VYRERROR_NOTFOUND);
}

TEST(Delivery, CallNameForms) {
  TestDocument doc;
  // "JS:" code runs as a function body; its answer stays in a generated global.
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(VYRDeliverAPC(doc.window, "JS: return 3 + 4;", nullptr, nullptr, nullptr, &result, 0x200), 7);
  EXPECT_EQ(doc.RunInt(u"window['VYRCC59877CC3064B4bf9BCFB725899B355121']"), 7);
  VariantClear(&result);

  // A cookie names a function object, called with itself as `this`.
  ASSERT_EQ(doc.Run(u"function Probe() { return this === Probe ? 11 : 12; }"), S_OK);
  VARIANT function;
  ASSERT_EQ(doc.engine->GetGlobal(u"Probe", &function), S_OK);
  DWORD cookie = GITRegisterInterface(function.pdispVal);
  VariantClear(&function);
  char name[32];
  snprintf(name, sizeof name, "%u", static_cast<unsigned>(cookie));
  EXPECT_EQ(VYRDeliverAPC(doc.window, name, nullptr, nullptr, nullptr, nullptr, 0x200), 11);
  // The call revoked the cookie (no 0x400): a second call finds nothing.
  EXPECT_EQ(VYRDeliverAPC(doc.window, name, nullptr, nullptr, nullptr, nullptr, 0x200), VYRERROR_UNEXPECTED);

  // "cookie:name" calls a member of a registered object.
  ASSERT_EQ(doc.Run(u"var holder = { Hit: function (x) { return x * 2; } };"), S_OK);
  VARIANT holder;
  ASSERT_EQ(doc.engine->GetGlobal(u"holder", &holder), S_OK);
  cookie = GITRegisterInterface(holder.pdispVal);
  VariantClear(&holder);
  snprintf(name, sizeof name, "%u:Hit", static_cast<unsigned>(cookie));
  VARIANT argument;
  VariantFromLong(&argument, 21);
  EXPECT_EQ(VYRDeliverAPC(doc.window, name, nullptr, nullptr, &argument, nullptr, 0x600), 42);
  EXPECT_EQ(argument.vt, VT_EMPTY);  // the argument is consumed
  GITRevokeInterface(cookie);

  // Resolve-only: an existing member answers 0 without being called.
  ASSERT_EQ(doc.Run(u"var calls = 0; function Counted() { calls++; return true; }"), S_OK);
  EXPECT_EQ(VYRDeliverAPC(doc.window, "Counted", nullptr, nullptr, nullptr, nullptr, VYRDF_RESOLVE_ONLY), 0);
  EXPECT_EQ(VYRDeliverAPC(doc.window, "Nothing", nullptr, nullptr, nullptr, nullptr, VYRDF_RESOLVE_ONLY), VYRERROR_NOTFOUND);
  EXPECT_EQ(doc.RunInt(u"calls"), 0);
}

TEST(Delivery, CallModePrefixes) {
  struct Case {
    const char* in;
    int mode;
    const char* out;
  } cases[] = {{"ASYNC:OnDone", 2, "OnDone"}, {"sync:", 1, ""}, {"OnDone", 0, "OnDone"}, {"", 0, ""}};
  for (const auto& c : cases) {
    std::string name = c.in;
    EXPECT_EQ(ParseCallModePrefix(&name), c.mode);
    EXPECT_EQ(name, c.out);
  }
}

// A worker thread fires an event at the document; the engine refuses the worker's direct
// attempt, the call is posted, and the worker waits while the UI thread runs it.
TEST(Delivery, WorkerEventsArePostedAndAnswered) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var log = []; function VYROnProgress(v) { log.push(v); return v > 1; }"), S_OK);
  DWORD uiThread = GetCurrentThreadId();
  std::atomic<bool> done{false};
  int answers[2] = {0, 0};
  std::thread worker([&] {
    answers[0] = VYRFireScriptEventWithUInt(doc.window, "VYROnProgress", 1, 0x200);
    answers[1] = VYRFireScriptEventWithUInt(doc.window, "VYROnProgress", 2, 0x200);
    done = true;
    PostThreadMessageA(uiThread, WM_APP, 0, 0);
  });
  PumpUntil(done);
  worker.join();
  EXPECT_EQ(answers[0], VYRACTION_CANCEL);
  EXPECT_EQ(answers[1], VYRACTION_CONTINUE);
  EXPECT_EQ(doc.RunText(u"log.join(',')"), u"1,2");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

TEST(Delivery, ObjectsCrossThreadsBothWays) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var got; function Take(o) { got = o; o.Name = 'from script'; return { back: o.Name }; }"), S_OK);
  DWORD uiThread = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::u16string name;
  int code = -1;
  std::thread worker([&] {
    CVYRDispatchEx* thing = nullptr;
    {
      // A native object made on the worker travels to script through the GIT.
      VARIANT made;
      VariantInit(&made);
      CVYRDispatchEx* cls = nullptr;
      (void)cls;
      thing = CVYRDispatchEx::Create(u"Payload", nullptr, VYRFindMemberAdapter,
                                     [](CVYRDispatchEx* o, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                        EXCEPINFO*, IServiceProvider*) -> HRESULT {
                                       return o->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
                                     },
                                     DEXF_NAMED | DEXF_STATUS);
    }
    VARIANT argument;
    VariantFromDispatch(&argument, thing);
    VARIANT result;
    VariantInit(&result);
    code = VYRDeliverAPC(doc.window, "Take", nullptr, nullptr, &argument, &result, 0);
    // The expando written by script is readable here, on the worker.
    BSTR n = SysAllocString(u"Name");
    DISPID id;
    if (SUCCEEDED(thing->GetDispID(n, 0, &id))) {
      DISPPARAMS none{};
      VARIANT v;
      if (SUCCEEDED(thing->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
          v.vt == VT_BSTR) {
        name = v.bstrVal;
      }
      VariantClear(&v);
    }
    SysFreeString(n);
    VariantClear(&result);
    thing->Release();
    done = true;
    PostThreadMessageA(uiThread, WM_APP, 0, 0);
  });
  PumpUntil(done);
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(name, u"from script");
  EXPECT_EQ(doc.RunText(u"got.Name"), u"from script");
}

TEST(Delivery, CoalescedCallsAreStoredNotPosted) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var count = 0; function VYROnMove() { count++; }"), S_OK);
  EXPECT_EQ(VYRFireScriptEventNoArgs(doc.window, "VYROnMove", VYRDF_COALESCE | VYRDF_REGISTER_PENDING), 0);
  EXPECT_EQ(VYRFireScriptEventNoArgs(doc.window, "VYROnMove", VYRDF_COALESCE | VYRDF_REGISTER_PENDING), 0);
  EXPECT_EQ(VYRFireScriptEventNoArgs(doc.window, "VYROnMove", VYRDF_COALESCE | VYRDF_REGISTER_PENDING), 0);
  EXPECT_EQ(VYRPostedCallCount(), 1u);
  EXPECT_EQ(VYRPendingCallCount(), 1u);
  // The posted first call runs from the queue; the stored latest runs when taken.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(doc.RunInt(u"count"), 1);
  char key[64];
  snprintf(key, sizeof key, "VYROnMove:%08X", doc.container->id);
  VYRRunPendingCall(key);
  EXPECT_EQ(doc.RunInt(u"count"), 2);
  EXPECT_EQ(VYRPendingCallCount(), 0u);
}

// A container that leaves takes its pending keys and the calls stored under them along; the
// keys of other containers stay.
TEST(Delivery, ClosingADocumentDropsItsPendingCalls) {
  TestDocument other;
  auto doc = std::make_unique<TestDocument>();
  size_t before = VYRPendingCallCount();
  for (HWND window : {doc->window, doc->window, other.window}) {
    EXPECT_EQ(VYRFireScriptEventWithString(window, "VYROnMove", "held",
                                           VYRDF_COALESCE | VYRDF_REGISTER_PENDING),
              0);
  }
  EXPECT_EQ(VYRPendingCallCount(), before + 2);
  doc.reset();
  EXPECT_EQ(VYRPendingCallCount(), before + 1);
  char key[64];
  snprintf(key, sizeof key, "VYROnMove:%08X", other.container->id);
  VYRRemovePendingCall(key);
  EXPECT_EQ(VYRPendingCallCount(), before);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

TEST(Delivery, ALaterDelayedCallOfTheSameNameReplacesTheEarlier) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var got = []; function VYROnLater(v) { got.push(v); }"), S_OK);
  VARIANT timer;
  for (uint32_t value : {1u, 2u}) {
    VARIANT argument;
    VariantFromULong(&argument, value);
    EXPECT_EQ(VYRDeliverAPC(doc.window, "VYROnLater", nullptr, nullptr, &argument, &timer,
                            VYRDF_COALESCE, nullptr, 10, "later"),
              0);
    EXPECT_EQ(timer.vt, VT_UI4);
  }
  // Nothing runs before the delay; then only the latest call of the name runs.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(doc.RunText(u"got.join(',')"), u"");
  while (VYRPostedCallCount() > 0 && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
  EXPECT_EQ(doc.RunText(u"got.join(',')"), u"2");
}

TEST(Delivery, ClosingADocumentReleasesItsWaiters) {
  auto doc = std::make_unique<TestDocument>();
  ASSERT_EQ(doc->Run(u"function VYROnLate() { return true; }"), S_OK);
  HWND window = doc->window;
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = VYRFireScriptEventWithString(window, "VYROnLate", "x", 0x200); });
  // Wait (without running it) until the worker's call is in the queue, then close.
  while (VYRPostedCallCount() == 0) std::this_thread::yield();
  doc.reset();
  worker.join();
  EXPECT_EQ(answer.load(), VYRACTION_CANCEL);
  EXPECT_EQ(VYRPostedCallCount(), 0u);
  // The message still in the queue names a call that is gone and is ignored.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// A worker's call to a document that is still loading waits a moment between tries instead of
// spinning through the queue; it runs once the document is ready, and is answered 104 after its
// last try. Rounds of 10 ms on an injected clock show the waiting.
TEST(Delivery, ACallToALoadingDocumentWaitsAndIsAnsweredAtLast) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var ran = 0; function VYROnReady() { ran++; return true; }"), S_OK);
  for (bool becomesReady : {true, false}) {
    std::atomic<int> answer{-1};
    std::atomic<bool> done{false};
    DWORD uiThread = GetCurrentThreadId();
    std::thread worker([&] {
      answer = VYRFireScriptEventNoArgs(doc.window, "VYROnReady", 0x200);
      done = true;
      PostThreadMessageA(uiThread, WM_APP, 0, 0);
    });
    // The call was posted to a ready document; a navigation starts before it runs. The call is
    // listed a moment before its message is in the queue: the rounds count from the message.
    MSG queued;
    while (!PeekMessageA(&queued, doc.window, VYRInvokeInterfaceMessage(), VYRInvokeInterfaceMessage(), PM_NOREMOVE))
      std::this_thread::yield();
    doc.container->documentReady = false;
    int rounds = 0;
    while (!done && rounds < 4 * kMaxInvokeReposts) {
      ++rounds;
      if (becomesReady && rounds == 50) doc.container->documentReady = true;
      clock.AdvanceMs(10);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    worker.join();
    if (becomesReady) {
      EXPECT_NE(answer.load(), VYRERROR_NOTFOUND);
      EXPECT_EQ(doc.RunInt(u"ran"), 1);
      EXPECT_GE(rounds, 50);
    } else {
      EXPECT_EQ(answer.load(), VYRERROR_NOTFOUND);
      EXPECT_GE(rounds, kMaxInvokeReposts);  // one try per pause, not all at once
      EXPECT_EQ(doc.RunInt(u"ran"), 1);
    }
    EXPECT_EQ(VYRPostedCallCount(), 0u);
  }
  // A direct call to a loading document answers at once.
  doc.container->documentReady = false;
  EXPECT_EQ(VYRFireScriptEventNoArgs(doc.window, "VYROnReady", 0x200), VYRERROR_NOTFOUND);
  doc.container->documentReady = true;
}

TEST(Delivery, AfterShutdownEveryDeliveryCancels) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var ran = 0; function VYROnAny() { ran++; return true; }"), S_OK);
  VYRSetScriptShutdown(true);
  EXPECT_EQ(VYRFireScriptEventNoArgs(doc.window, "VYROnAny", 0x200), VYRACTION_CANCEL);
  VYRSetScriptShutdown(false);
  EXPECT_EQ(doc.RunInt(u"ran"), 0);
  // A window without a container answers 104.
  EXPECT_EQ(VYRFireScriptEventNoArgs(nullptr, "VYROnAny", 0x200), VYRERROR_NOTFOUND);
}

// A call that cannot be made still consumes its argument and revokes the cookies its names
// hold, so nothing stays registered for a call that never ran.
TEST(Delivery, RefusedCallsConsumeTheArgumentAndRevokeTheirCookies) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var ran = 0; var holder = { Hit: function () { ran++; return true; } };"), S_OK);
  struct Case {
    bool shutdown;
    HWND target;
    int expected;
  } cases[] = {{true, doc.window, VYRACTION_CANCEL}, {false, nullptr, VYRERROR_NOTFOUND}};
  for (const Case& c : cases) {
    VARIANT holder;
    ASSERT_EQ(doc.engine->GetGlobal(u"holder", &holder), S_OK);
    DWORD call = GITRegisterInterface(holder.pdispVal);
    DWORD reply = GITRegisterInterface(holder.pdispVal);
    VariantClear(&holder);
    char name[32], callback[32];
    snprintf(name, sizeof name, "%u:Hit", static_cast<unsigned>(call));
    snprintf(callback, sizeof callback, " %u:Hit", static_cast<unsigned>(reply));
    VARIANT argument;
    VariantFromString(&argument, "payload");
    VYRSetScriptShutdown(c.shutdown);
    EXPECT_EQ(VYRDeliverAPC(c.target, name, callback, nullptr, &argument, nullptr, 0x200), c.expected);
    VYRSetScriptShutdown(false);
    EXPECT_EQ(argument.vt, VT_EMPTY);
    for (DWORD cookie : {call, reply}) {
      IUnknown* left = GITGetInterface(cookie);
      EXPECT_EQ(left, nullptr) << cookie;
      if (left) left->Release();
    }
  }
  EXPECT_EQ(doc.RunInt(u"ran"), 0);
}

TEST(Delivery, ReadyStateFiresOnceThroughTheStoredFunction) {
  TestDocument doc;
  ASSERT_EQ(doc.Run(u"var states = []; var t = new VYRTestThing();"
                    u" t.VYROnReadyStateChange = function (args) { states.push(args[1].VYRReadyState + ':' + args[0]); return true; };"
                    u" t.VYRReadyState = 20; t.VYRReadyState = 20; t.VYRReadyState = 60;"),
            S_OK) << doc.engine->LastError();
  EXPECT_EQ(doc.RunText(u"states.join(',')"), u"20:0,60:0");
  EXPECT_EQ(doc.RunInt(u"new VYRTestThing().VYRReadyState"), 0);
}

}  // namespace

namespace {

HRESULT IBCInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                  IServiceProvider*) {
  return object->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

IDispatch* MakeIBC(const VYRContainerRef& container) {
  return CVYRDispatchEx::Create(u"VYRIBC", container->window, VYRFindMemberAdapter, IBCInvoke,
                                DEXF_NAMED);
}

TEST(Delivery, TheSourceContainersObjectComesFirstUnlessRefused) {
  TestDocument doc;
  TestDocument source;
  ASSERT_EQ(doc.Run(u"var seen = ''; function VYROnFrom() {"
                    u" seen = arguments.length + ',' + arguments[arguments.length - 1]; }"),
            S_OK);
  VYRSetIBCObjectFactory(MakeIBC);
  struct Case {
    DWORD flags;
    std::u16string seen;
  } cases[] = {{0, u"2,7"}, {VYRDF_NO_CALLER, u"1,7"}};
  for (const Case& c : cases) {
    VARIANT argument;
    VariantFromLong(&argument, 7);
    EXPECT_EQ(VYRDeliverAPC(doc.window, "VYROnFrom", nullptr, source.container, &argument,
                            nullptr, c.flags),
              0);
    EXPECT_EQ(doc.RunText(u"seen"), c.seen);
  }
  VYRJSArray list;
  JSArrayAddIBC(&list, source.container);
  JSArrayAddIBC(&list, nullptr);
  EXPECT_EQ(list.elements[0].vt, VT_DISPATCH);
  EXPECT_EQ(list.elements[1].vt, VT_NULL);
  VARIANT v;
  EXPECT_EQ(VariantSetIBC(source.container, &v), 1);
  EXPECT_TRUE(VariantIsVYRObject(v, u"VYRIBC"));
  VariantClear(&v);
  VYRSetIBCObjectFactory(nullptr);
  EXPECT_EQ(VariantSetIBC(source.container, &v), 1);
  EXPECT_EQ(v.vt, VT_NULL);
}

}  // namespace
