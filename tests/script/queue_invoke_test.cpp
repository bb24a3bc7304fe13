#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "script/deliver.h"
#include "test_document.h"

namespace {

void Drain() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

class QueueInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(doc.Run(u"var got = []; function VYROnTick(v) { got.push(v); return 5; }"), S_OK);
  }
  void TearDown() override {
    VYRCancelPostedCalls(doc.window);
    Drain();
  }
  VYRInvocationRef Call(uint32_t value, DWORD flags, DWORD delay = 0, const char* name = nullptr) {
    VARIANT argument;
    VariantFromULong(&argument, value);
    return VYRCreateInvocation(doc.window, "VYROnTick", nullptr, nullptr, &argument, flags,
                               nullptr, delay, name);
  }
  std::u16string Got() { return doc.RunText(u"got.join(',')"); }

  platform::ManualClock clock{1000};
  platform::ScopedClockOverride useClock{&clock};
  TestDocument doc;
};

TEST_F(QueueInvoke, WithoutADelayTheCallIsPostedAndRunsFromTheQueue) {
  VYRInvocationRef call = Call(1, 0);
  ASSERT_NE(call, nullptr);
  VARIANT result;
  EXPECT_EQ(VYRQueueInvoke(&result, call), 0);
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(Got(), u"");  // nothing runs before the window's thread takes the message
  Drain();
  EXPECT_EQ(Got(), u"1");
  EXPECT_EQ(VYRInvocationResultCode(call), 0);
  // A null record does nothing.
  EXPECT_EQ(VYRQueueInvoke(&result, nullptr), 0);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // No container behind the window: no record.
  EXPECT_EQ(VYRCreateInvocation(nullptr, "VYROnTick", nullptr, nullptr, nullptr, 0), nullptr);
}

TEST_F(QueueInvoke, ADelayedCallAnswersItsTimerIdAndRunsOnceWhenDue) {
  VYRInvocationRef call = Call(2, 0, 50);
  VARIANT timer;
  EXPECT_EQ(VYRQueueInvoke(&timer, call), 0);
  ASSERT_EQ(timer.vt, VT_UI4);
  EXPECT_NE(timer.ulVal, 0u);
  Drain();
  clock.AdvanceMs(49);
  Drain();
  EXPECT_EQ(Got(), u"");
  clock.AdvanceMs(1);
  Drain();
  EXPECT_EQ(Got(), u"2");
  clock.AdvanceMs(500);
  Drain();
  EXPECT_EQ(Got(), u"2");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

TEST_F(QueueInvoke, PostNowRunsAtOnceAndAfterTheDelayAndIsCleared) {
  VYRInvocationRef call = Call(3, VYRDF_DELAY_POST_NOW, 20);
  VARIANT timer;
  VYRQueueInvoke(&timer, call);
  EXPECT_EQ(timer.vt, VT_UI4);
  Drain();
  EXPECT_EQ(Got(), u"3");
  clock.AdvanceMs(20);
  Drain();
  EXPECT_EQ(Got(), u"3,3");
  // The flag was used up: queued again, the record waits for its delay.
  VYRQueueInvoke(nullptr, call);
  Drain();
  EXPECT_EQ(Got(), u"3,3");
  clock.AdvanceMs(20);
  Drain();
  EXPECT_EQ(Got(), u"3,3,3");
}

TEST_F(QueueInvoke, APendingCallOfTheSameTimerNameIsReplaced) {
  // Timers are armed on the target's thread when it takes the posted call.
  VARIANT first, second, other;
  VYRQueueInvoke(&first, Call(1, 0, 30, "blink"));
  Drain();
  clock.AdvanceMs(10);
  VYRQueueInvoke(&second, Call(2, 0, 30, "blink"));
  VYRQueueInvoke(&other, Call(9, 0, 40, "other"));
  EXPECT_NE(first.ulVal, second.ulVal);
  Drain();
  clock.AdvanceMs(20);  // the first call's delay is over: it was replaced and does not run
  Drain();
  EXPECT_EQ(Got(), u"");
  clock.AdvanceMs(10);
  Drain();
  EXPECT_EQ(Got(), u"2");
  clock.AdvanceMs(10);
  Drain();
  EXPECT_EQ(Got(), u"2,9");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

TEST_F(QueueInvoke, AnIntervalCallRepeatsUntilKilled) {
  VARIANT timer;
  VYRQueueInvoke(&timer, Call(4, VYRDF_INTERVAL, 10));
  Drain();
  for (int i = 0; i < 3; ++i) {
    clock.AdvanceMs(10);
    Drain();
  }
  EXPECT_EQ(Got(), u"4,4,4");
  EXPECT_TRUE(VYRKillDelayedInvoke(timer.ulVal));
  clock.AdvanceMs(10);
  Drain();
  clock.AdvanceMs(10);
  Drain();
  EXPECT_EQ(Got(), u"4,4,4");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
  EXPECT_FALSE(VYRKillDelayedInvoke(timer.ulVal));
  // Killed before the target's thread armed its timer: it never runs either.
  VYRQueueInvoke(&timer, Call(5, 0, 10));
  EXPECT_TRUE(VYRKillDelayedInvoke(timer.ulVal));
  Drain();
  clock.AdvanceMs(10);
  Drain();
  EXPECT_EQ(Got(), u"4,4,4");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

// Queuing a record again before its delay is over restarts its wait: it still runs once.
TEST_F(QueueInvoke, ARecordQueuedAgainWhilePendingRunsOnce) {
  VYRInvocationRef call = Call(9, 0, 20);
  VARIANT first, second;
  VYRQueueInvoke(&first, call);
  Drain();
  clock.AdvanceMs(10);
  VYRQueueInvoke(&second, call);
  Drain();
  clock.AdvanceMs(10);  // the first wait would be over here
  Drain();
  EXPECT_EQ(Got(), u"");
  clock.AdvanceMs(10);
  Drain();
  EXPECT_EQ(Got(), u"9");
  clock.AdvanceMs(100);
  Drain();
  EXPECT_EQ(Got(), u"9");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

// A worker's delayed call is refused on the worker, posted, and run by the window's timer: the
// worker waits for it and receives the script's answer, converted on the window's thread.
TEST_F(QueueInvoke, AWorkersDelayedCallAnswersItsWaiter) {
  ASSERT_EQ(doc.Run(u"function Late(v) { got.push(v); return 'late ' + v; }"), S_OK);
  std::atomic<bool> done{false};
  int code = -1;
  std::u16string answer;
  std::thread worker([&] {
    VARIANT argument, result;
    VariantFromULong(&argument, 6);
    code = VYRDeliverAPC(doc.window, "Late", nullptr, nullptr, &argument, &result, 0, nullptr, 10);
    if (result.vt == VT_BSTR && result.bstrVal) answer = result.bstrVal;
    VariantClear(&result);
    done = true;
  });
  while (!done.load()) {
    Drain();
    if (VYRPostedCallCount() > 0) clock.AdvanceMs(10);
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(answer, u"late 6");
  EXPECT_EQ(Got(), u"6");
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

// A container that has left answers calls still queued to its window as not run: none stays
// listed for a window that may go with the message in its queue.
TEST_F(QueueInvoke, ACallQueuedAfterTheContainerLeftIsAnsweredNotListed) {
  VYRInvocationRef now = Call(7, 0);
  VYRInvocationRef later = Call(8, 0, 10);
  ASSERT_NE(now, nullptr);
  ASSERT_NE(later, nullptr);
  VYRUnregisterScriptContainer(doc.container);
  VARIANT timer;
  VYRQueueInvoke(nullptr, now);
  VYRQueueInvoke(&timer, later);
  EXPECT_EQ(timer.vt, VT_EMPTY);
  EXPECT_EQ(VYRPostedCallCount(), 0u);
  EXPECT_EQ(VYRInvocationResultCode(now), VYRERROR_NOTFOUND);
  EXPECT_EQ(VYRInvocationResultCode(later), VYRERROR_NOTFOUND);
  Drain();
  EXPECT_EQ(Got(), u"");
}

}  // namespace
