// Queued script calls made by a page: they run in the order queued, on the thread of the
// container they name, hand their answers to callbacks in the calling page, wait while their
// name is frozen, and run after a delay or at every delay until their handle is reset.
#include "page_fixture.h"

#include "script/deliver.h"
#include "script/handles.h"

namespace vyr::ui::testing {
namespace {

class QueuedCalls : public PageCalls {};

TEST_F(QueuedCalls, RunInOrderOnTheNamedContainersThread) {
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'f', '', 0, '', [1, 2]).join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'async:f', null, 0, '', [3, 4]).join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'JS:log.push(\"code@\" + threadId())').join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 0, '', 'one value').join(',')"), "0");
  // Queued, not run: nothing has reached the other page while this one still runs.
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'mark').join(',')"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "mark"; }));
  const std::string t = OtherTid();
  EXPECT_EQ(InOther(u"log.join(' ')"), "f:1,2@" + t + " f:3,4@" + t + " code@" + t + " h:one value mark");
  EXPECT_EQ(InApp(u"log.length"), "0");
}

TEST_F(QueuedCalls, RefusedCallsQueueNothing) {
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"VYRCC.VYRQueueAPC(other, '').join(',')", "2"},
      {u"VYRCC.VYRQueueAPC(other, 'sync:').join(',')", "2"},
      {u"VYRCC.VYRQueueAPC(17, 'f').join(',')", "2"},
      {u"VYRCC.VYRQueueAPC(other)", "throws"},
      // Arguments after the sixth are ignored.
      {u"VYRCC.VYRQueueAPC(other, 'mark', '', 0, '', null, 7, 8, 9).join(',')", "0"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(InApp(k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log.join(' ')") == "mark"; }));
}

TEST_F(QueuedCalls, ArgumentCountAboveTheLimitIsRefused) {
  // 1,025 arguments built by the page itself.
  EXPECT_EQ(InApp(u"(function () { a = [other, 'mark']; for (var i = 0; i < 1022; ++i) a.push(null);"
                  u" return VYRCC.VYRQueueAPC.apply(VYRCC, a).join(','); })()"),
            "0");
  EXPECT_EQ(InApp(u"a.push(null), VYRCC.VYRQueueAPC.apply(VYRCC, a)"), "throws");
}

TEST_F(QueuedCalls, AnArgumentArrayOfAnyLengthNeitherHangsNorEndsTheProcess) {
  InOther(u"n = function () { log.push('n:' + arguments.length); }");
  // The page sets only the length: no element stands behind it. A length no copy could hold
  // goes over as the one argument it is.
  EXPECT_EQ(InApp(u"a = [1, 2], a.length = 4294967295, VYRCC.VYRQueueAPC(other, 'n', '', 0, '', a).join(',')"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log.join(' ')") == "n:1"; }));
  // Copied, but more arguments than a script call can carry: that call fails, and the pages
  // and their queue go on.
  EXPECT_EQ(InApp(u"a = [1, 2], a.length = 1100000, VYRCC.VYRQueueAPC(other, 'n', '', 0, '', a).join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'mark').join(',')"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "mark"; }));
  EXPECT_EQ(InOther(u"log.join(' ')"), "n:1 mark");
}

TEST_F(QueuedCalls, SynchronousCallRunsBeforeTheMemberReturns) {
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'sync:f', '', 0, '', [5, 6]).join(',')"), "0");
  EXPECT_EQ(InOther(u"log.join(' ')"), "f:5,6@" + OtherTid());
}

TEST_F(QueuedCalls, CallbackHearsTheAnswerInTheCallingPage) {
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'f', 'g', 0, '', [2, 3]).join(',')"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InApp(u"log.length") == "1"; }));
  EXPECT_EQ(InApp(u"log.join(' ')"), "g:5@" + AppTid());
  EXPECT_EQ(InOther(u"log.join(' ')"), "f:2,3@" + OtherTid());
  // Function objects as target and callback, in the page's own container.
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC('', function (a, b) { log.push('fn:' + a + b); return a * b; },"
                  u" function (v) { log.push('back:' + v); }, 0, '', [6, 7]).join(',')"),
            "0");
  ASSERT_TRUE(PumpUntil([&] { return InApp(u"log.length") == "3"; }));
  EXPECT_EQ(InApp(u"log.slice(1).join(' ')"), "fn:67 back:42");
}

TEST_F(QueuedCalls, FrozenNameHoldsTheLatestCallUntilUnfrozen) {
  // The freezing call is delivered and freezes its name; later ones are held, the latest kept.
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 0, 'freeze', 'a').join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 0, '', 'b').join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 0, 'freeze', 'c').join(',')"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'mark').join(',')"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "mark"; }));
  EXPECT_EQ(InOther(u"log.join(' ')"), "h:a mark");
  // Unfreezing delivers the held call; its freeze option freezes the name again, and a call
  // held without the option leaves the name free once delivered.
  EXPECT_EQ(InApp(u"VYRCC.VYRUnfreezeAPC('h', other)"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "h:c"; }));
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 0, '', 'd'), VYRCC.VYRQueueAPC(other, 'mark')[0]"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log.join(' ')") == "h:a mark h:c mark"; }));
  EXPECT_EQ(InApp(u"VYRCC.VYRUnfreezeAPC('h', other)"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "h:d"; }));
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 0, '', 'e'), VYRCC.VYRQueueAPC(other, 'mark')[0]"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log.join(' ')") == "h:a mark h:c mark h:d h:e mark"; }));

  // A name frozen by the member alone; unfrozen with nothing held, it answers 0 too.
  EXPECT_EQ(InApp(u"VYRCC.VYRFreezeAPC('f', other)"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRFreezeAPC('f', other)"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'f', '', 0, '', [1, 1]), VYRCC.VYRQueueAPC(other, 'mark')[0]"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "mark"; }));
  EXPECT_EQ(InOther(u"log.join(' ').indexOf('f:')"), "-1");
  EXPECT_EQ(InApp(u"VYRCC.VYRUnfreezeAPC('f', other)"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log[log.length - 1]") == "f:1,1@" + OtherTid(); }));
  EXPECT_EQ(InApp(u"VYRCC.VYRUnfreezeAPC('f', other)"), "0");
  // A synchronous call is never held.
  EXPECT_EQ(InApp(u"VYRCC.VYRFreezeAPC('mark', other), VYRCC.VYRQueueAPC(other, 'sync:mark')[0]"), "0");
  EXPECT_EQ(InOther(u"log[log.length - 1]"), "mark");
  EXPECT_EQ(InApp(u"[VYRCC.VYRFreezeAPC('x', 17), VYRCC.VYRUnfreezeAPC('x', 17)].join(',')"), "2,2");
  EXPECT_EQ(InApp(u"VYRCC.VYRUnfreezeAPC('mark', other)"), "0");
}

TEST_F(QueuedCalls, IntervalCallRunsUntilItsHandleIsReset) {
  ASSERT_EQ(InApp(u"r = VYRCC.VYRQueueAPC('', 'tick', '', 'beat:15', 'interval'), [r.length, r[0], r[1] != null]"),
            "2,0,true");
  ASSERT_TRUE(PumpUntil([&] { return InApp(u"log.length >= 3") == "true"; }));
  EXPECT_EQ(InApp(u"VYRCC.VYRAPCSetTimeout(r[1], 10)"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InApp(u"log.length >= 5") == "true"; }));
  EXPECT_EQ(InApp(u"VYRCC.VYRAPCResetTimeout(r[1])"), "0");
  // Once the delivery let go of the call, nothing can run it again.
  ASSERT_TRUE(PumpUntil([] { return VYRPostedCallCount() == 0; }));
  const std::string ticks = InApp(u"log.length");
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC('', 'mark')[0]"), "0");
  ASSERT_TRUE(PumpUntil([&] { return InApp(u"log[log.length - 1]") == "mark"; }));
  EXPECT_EQ(InApp(u"log.length - 1"), ticks);
  // The handle was destroyed with the reset.
  EXPECT_EQ(InApp(u"VYRCC.VYRAPCResetTimeout(r[1])"), "2");
}

TEST_F(QueuedCalls, IntervalCallAnswersItsCallbackFunctionAtEveryRun) {
  // The target runs in another container; its answers come back to a function of this page.
  ASSERT_EQ(InApp(u"r = VYRCC.VYRQueueAPC(other, 'f', function (v) { log.push('cb:' + v); }, 'beat2:15',"
                  u" 'interval', [2, 3]), r.length"),
            "2");
  ASSERT_TRUE(PumpUntil([&] { return InApp(u"log.length >= 3") == "true"; }));
  EXPECT_EQ(InApp(u"log.slice(0, 3).join(' ')"), "cb:5 cb:5 cb:5");
  EXPECT_EQ(InApp(u"VYRCC.VYRAPCResetTimeout(r[1])"), "0");
  ASSERT_TRUE(PumpUntil([] { return VYRPostedCallCount() == 0; }));
}

TEST_F(QueuedCalls, NamedDelayReplacesThePendingCallOfItsName) {
  EXPECT_EQ(InApp(u"a = VYRCC.VYRQueueAPC(other, 'h', '', 't1:30', '', 'first'), [a.length, a[1] != null]"), "2,true");
  EXPECT_EQ(InApp(u"b = VYRCC.VYRQueueAPC(other, 'h', '', 't1:30', '', 'second'), [b.length, b[1] != null]"), "2,true");
  ASSERT_TRUE(PumpUntil([] { return VYRPostedCallCount() == 0; }));
  EXPECT_EQ(InOther(u"log.join(' ')"), "h:second");
  // A delay text without a colon is no delay: the call runs at once and has no handle.
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', '500', '', 'now').length"), "1");
  // Immediate: posted at once and again after the delay.
  EXPECT_EQ(InApp(u"VYRCC.VYRQueueAPC(other, 'h', '', 20, 'immediate', 'twice').length"), "2");
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log.join(' ')") == "h:second h:now h:twice h:twice"; }));
}

TEST_F(QueuedCalls, ResetAndSetTimeoutTakeOnlyDelayHandles) {
  CVYRDispatchEx* event = VYRCreateHandleObject(nullptr, app_->Window(), VYRHANDLE_EVENT, 5, 5);
  ASSERT_NE(event, nullptr);
  PublishGlobal(*app_, u"eventHandle", event);
  EXPECT_EQ(InApp(u"[VYRCC.VYRAPCResetTimeout(eventHandle), VYRCC.VYRAPCSetTimeout(eventHandle, 10),"
                  u" VYRCC.VYRAPCResetTimeout(3), VYRCC.VYRAPCSetTimeout('x', 1)].join(',')"),
            "2,2,2,2");
  // The other kind of handle is left alone.
  VARIANT v;
  VariantInit(&v);
  app_->CurrentDocument()->Engine()->ExecScript(u"eventHandle", u"", &v);
  EXPECT_NE(VYRHandleFromVariant(v), nullptr);
  VariantClear(&v);
  // A handle that carries no timer is destroyed and answers 2.
  CVYRDispatchEx* idle = VYRCreateHandleObject(nullptr, app_->Window(), VYRHANDLE_TIMER, 0, 0);
  PublishGlobal(*app_, u"idle", idle);
  EXPECT_EQ(InApp(u"[VYRCC.VYRAPCResetTimeout(idle), VYRCC.VYRAPCResetTimeout(idle)].join(',')"), "2,2");
  EXPECT_EQ(InApp(u"VYRCC.VYRAPCResetTimeout(1, 2)"), "throws");
}

}  // namespace
}  // namespace vyr::ui::testing
