// SIP transaction events raised on a worker thread reach a document's script handler through
// the container's event sink, with the transaction object, mode and arguments in order, and
// the script's answer comes back to the transaction layer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/globals.h"
#include "event_document.h"
#include "sip/container/container_events.h"
#include "sip/container/container_services.h"
#include "sip/script/vyrsip_object.h"
#include "script/deliver.h"
#include "sip/sip_events.h"

namespace {

class ContainerEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    SIPServices().Events = &sink;
    SIPServices().GlobalState = [] { return 1; };
  }
  void TearDown() override {
    for (auto& t : created) SIPDestroyTransaction(t);
    SIPServices().Events = nullptr;
    SIPServices().GlobalState = nullptr;
  }
  // A registered account owned by the document's container, and a script-held call on it.
  SIPTransactionHandle Call() {
    auto account = SIPCreateTransaction({}, {}, {});
    account->Settings.Container = doc.container->id;
    account->Connection.Status = 1;
    auto call = SIPCreateTransaction(account, {}, {});
    call->ScriptOwned = 1;
    created.push_back(account);
    created.push_back(call);
    return call;
  }
  // Runs `fire` on a worker thread while this (the document's) thread serves the posted call.
  uint32_t FireFromWorker(const std::function<uint32_t()>& fire) {
    DWORD ui = CurrentThread();
    std::atomic<bool> done{false};
    uint32_t answer = 0;
    std::thread worker([&] {
      answer = fire();
      done = true;
      WakeThread(ui);
    });
    PumpMessagesUntil(done);
    worker.join();
    return answer;
  }

  EventDocument doc;
  SIPContainerEventSink sink;
  std::vector<SIPTransactionHandle> created;
};

TEST_F(ContainerEvents, ErrorEventReachesHandlerAndAnswerReturns) {
  ASSERT_EQ(doc.Run(u"var seen = []; var answer;"
                    u"function VYROnSIPError(list) {"
                    u"  seen.push([arguments.length, list.length, list[0] === null, list[1], list[2]].join(':'));"
                    u"  return answer; }"),
            S_OK);
  struct Case {
    const char16_t* answer;
    uint32_t expected;
  } cases[] = {{u"answer = true", VYRACTION_CONTINUE}, {u"answer = false", VYRACTION_CANCEL}};
  for (const Case& c : cases) {
    ASSERT_EQ(doc.Run(c.answer), S_OK);
    auto call = Call();
    EXPECT_EQ(FireFromWorker([&] { return SIPRaiseError(call, 486, 0x200); }), c.expected);
    EXPECT_EQ(call->ErrorCode, 486);
  }
  // One list argument; no object factory installed, so the transaction travels as null, then
  // mode 0 and the code.
  EXPECT_EQ(doc.RunText(u"seen.join(',')"), u"1:3:true:0:486,1:3:true:0:486");
}

TEST_F(ContainerEvents, ArgumentsKeepTheirOrderAndKinds) {
  ASSERT_EQ(doc.Run(u"var got; function VYROnSIPInviteRedirect(list) {"
                    u"  got = [list[1], list[2] === null, list[3], list[4]].join('|'); return true; }"),
            S_OK);
  auto call = Call();
  auto other = Call();
  uint32_t answer = FireFromWorker([&] {
    std::vector<SIPEventArgument> args{SIPEventArgument(other), SIPEventArgument(int32_t{302}),
                                       SIPEventArgument(std::string("sip:bob@example.com"))};
    return SIPInvokeEvent(call, "VYROnSIPInviteRedirect", 1, args, 0x200);
  });
  EXPECT_EQ(answer, VYRACTION_CONTINUE);
  EXPECT_EQ(doc.RunText(u"got"), u"1|true|302|sip:bob@example.com");
}

// With the object factory installed the handler receives the transaction's own script object,
// made for that transaction, and what script writes on it is there after the event.
TEST_F(ContainerEvents, TransactionTravelsAsItsScriptObject) {
  ASSERT_EQ(doc.Run(u"function VYROnSIPInvite(list) { list[0].Tag = 'sent:' + list[1] + list.length; return false; }"),
            S_OK);
  auto call = Call();
  IDispatch* made = nullptr;
  SIPTransactionHandle madeFor;
  SIPContainerEventSink withObjects([&](const SIPTransactionHandle& t) {
    madeFor = t;
    made = MakeScriptObject();
    made->AddRef();  // kept by the test to read back
    return made;
  });
  SIPServices().Events = &withObjects;
  uint32_t answer = FireFromWorker([&] {
    std::vector<SIPEventArgument> args;
    return SIPInvokeEvent(call, "VYROnSIPInvite", 2, args, 0x200);
  });
  SIPServices().Events = &sink;
  EXPECT_EQ(answer, VYRACTION_CANCEL);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(madeFor, call);
  EXPECT_EQ(ReadTextMember(made, u"Tag"), u"sent:22");
  made->Release();
}

// The services installed at start-up: handlers receive each transaction as its own "VYRSIP"
// object, and the container's exit states read as shutting down.
TEST_F(ContainerEvents, InstalledServicesCarryTransactionsAsVYRSIPObjects) {
  SIPInstallContainerServices();
  ASSERT_NE(SIPInstalledEventSink(), nullptr);
  EXPECT_EQ(SIPServices().Events, SIPInstalledEventSink());
  EXPECT_EQ(SIPServices().Timers, SIPInstalledTimerService());
  ASSERT_TRUE(SIPServices().GlobalState);
  struct StateCase {
    DWORD state;
    bool shuttingDown;
  } states[] = {{VYRCC_STATE_RUNNING, false},
                {VYRCC_STATE_CLOSING_WINDOWS, false},
                {VYRCC_STATE_CLOSING_HANDLES, true},
                {VYRCC_STATE_IMMEDIATE_EXIT, true}};
  DWORD before = VYRGlobals().applicationState.load();
  for (const auto& c : states) {
    VYRGlobals().applicationState = c.state;
    EXPECT_EQ(SIPServices().GlobalState() >= 2, c.shuttingDown) << c.state;
  }
  VYRGlobals().applicationState = before;

  ASSERT_EQ(doc.Run(u"var kind, kept; function VYROnSIPInvite(list) {"
                    u"  kind = String(list[0] !== null); list[0].Seen = 'mode ' + list[1]; kept = list[0];"
                    u"  return true; }"),
            S_OK);
  auto call = Call();
  uint32_t answer = FireFromWorker([&] {
    std::vector<SIPEventArgument> args;
    return SIPInvokeEvent(call, "VYROnSIPInvite", 1, args, 0x200);
  });
  EXPECT_EQ(answer, VYRACTION_CONTINUE);
  EXPECT_EQ(doc.RunText(u"kind"), u"true");
  // What the handler wrote on its object is on every object of that transaction.
  CVYRDispatchEx* again = VYRSIPCreateObject(call);
  EXPECT_EQ(again->owner, doc.window);
  EXPECT_EQ(ReadTextMember(again, u"Seen"), u"mode 1");
  again->Release();
  // The object the script kept leads back to the transaction when script hands it over.
  VARIANT kept;
  VariantInit(&kept);
  ASSERT_EQ(doc.engine->GetGlobal(u"kept", &kept), S_OK);
  EXPECT_EQ(SIPTransactionHandleFromVariant(kept).get(), call.get());
  VariantClear(&kept);
}

// A posted event (a container's activity) waits for nothing: posted while the page's thread
// serves no message (as when the page waits inside a native call for the very thread that
// posts), it leaves at once, and the page hears it once its thread serves its messages again.
TEST_F(ContainerEvents, APostedEventLeavesAtOnceAndThePageHearsItLater) {
  ASSERT_EQ(doc.Run(u"var heard = []; function VYROnStartVEActivity() { heard.push(arguments.length); }"), S_OK);
  std::mutex lock;
  std::condition_variable posted;
  bool done = false;
  std::thread worker([&] {
    std::vector<SIPEventArgument> none;
    sink.FireScriptEvent(doc.container->id, "VYROnStartVEActivity", none, VYRDF_COALESCE);
    std::lock_guard<std::mutex> guard(lock);
    done = true;
    posted.notify_all();
  });
  bool left = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    left = posted.wait_for(guard, std::chrono::seconds(60), [&] { return done; });
  }
  EXPECT_TRUE(left) << "the post waited for the page's thread";
  // Serve the page's messages until it heard the event (and, had the post waited, until the
  // worker is let go).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (doc.RunText(u"heard.join(',')") != u"1" && std::chrono::steady_clock::now() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  worker.join();
  EXPECT_EQ(doc.RunText(u"heard.join(',')"), u"1");
}

TEST_F(ContainerEvents, GoneContainerIsIgnored) {
  auto call = Call();
  uint32_t gone = doc.container->id + 1000;
  EXPECT_FALSE(sink.IsValidContainer(gone));
  EXPECT_TRUE(sink.IsValidContainer(doc.container->id));
  std::vector<SIPEventArgument> args;
  EXPECT_EQ(sink.FireScriptEvent(gone, "VYROnSIPInvite", args, 0x300), VYRACTION_IGNORE);
  SIPGetRootSettings(*call).Container = gone;
  EXPECT_EQ(SIPInvokeEvent(call, "VYROnSIPInvite", 1, args, 0x200), VYRACTION_IGNORE);
}

}  // namespace
