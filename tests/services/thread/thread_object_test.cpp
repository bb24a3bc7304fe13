// "VYRThread" from the script of a real application page: the thread's page runs in a container
// on a UI thread of its own, reaches its object through its container object, and ends only by
// closing its container.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/time.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/thread_object.h"
#include "services/vyrcc_object.h"

namespace {

using vyr::host::BrowserContainer;

class ThreadObjectTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    vyr::services::VYRCCInstallScriptObject();
    VYRThreadRegisterScriptClass();
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUserInterface, VYRCCThreadMethodsInvoke);
    Write("app/main.html", "<html><head><title>Main</title></head><body>main</body></html>");
    Write("app/worker.html", "<html><head><title>Worker</title></head><body>"
                             "<script>var loaded = 'yes';</script></body></html>");
    UseFolder();
    app_ = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/main.html"), S_OK);
  }
  void TearDown() override {
    app_->Destroy();
    // Thread containers still open close on their own threads; those threads end here.
    vyr::host::HostCloseAllContainers();
    HostFixture::TearDown();
  }

  static std::string Run(BrowserContainer* c, const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = c->CurrentDocument()->Engine()->ExecScript(u"(function () { try { return String((" + code +
                                                                u")); } catch (e) { return 'throws'; } })()",
                                                            u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    return text;
  }
  // Runs code in the page of the thread's container, on that container's own thread; the page
  // knows its container object as "ibc".
  std::string RunInThread(const std::u16string& code) {
    std::vector<HWND> windows = vyr::host::TopContainerWindows();
    HWND worker = nullptr;
    for (HWND w : windows) {
      if (w != app_->Window()) worker = w;
    }
    if (!worker) return "no thread container";
    std::string answer = "gone";
    BrowserContainer::CallOnThread(worker, [&](BrowserContainer& c) {
      if (!c.CurrentDocument()) {
        answer = "no page";
        return;
      }
      IDispatch* ibc = VYRCreateIBCObject(VYRScriptContainerFromWindow(c.Window()));
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_DISPATCH;
      v.pdispVal = ibc;
      c.CurrentDocument()->Engine()->SetGlobal(u"ibc", v);
      VariantClear(&v);
      answer = Run(&c, code);
    });
    return answer;
  }

  // Start hands the page to the thread's own loop: the test asks until that loop has loaded it
  // (each question is a round trip to the thread, which takes its queued messages in between).
  bool WaitForThreadPage() {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (GetTickCount64() < deadline) {
      if (RunInThread(u"loaded") == "yes") return true;
      std::this_thread::yield();
    }
    return false;
  }

  BrowserContainer* app_ = nullptr;
};

TEST_F(ThreadObjectTest, ConstructionAndMemberAccess) {
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"new VYRThread('vyr:/worker.html')", "throws"},
      {u"new VYRThread('vyr:/worker.html', 1, 2, 3)", "throws"},
      // The class itself runs no thread.
      {u"VYRThread.Start()", "throws"},
      {u"t = new VYRThread('vyr:/worker.html', 7), [t.Success, t.ErrorCode]", "true,0"},
      {u"u = new VYRThread('  vyr:/worker.html  ', {a: 1}, 7), u.Success", "true"},
      {u"t.Wait(1, 2)", "throws"},
      {u"t.Exit(1, 2)", "throws"},
      {u"t.Terminate()", "throws"},
      {u"t.Terminate(1, 2)", "throws"},
      {u"t.NoSuchMember()", "throws"},
      // Nothing was asked of the page yet: it has not ended.
      {u"w = t.Wait(0), [w.Success, w.ErrorCode]", "false,2"},
      {u"t.ExitArgument = 'kept', t.ExitArgument", "kept"},
      {u"[t.Exit('done').Success, u.Exit().Success]", "true,true"},
      {u"r = t.Wait(), [r.Success, r.ErrorCode, r.ExitArguments]", "true,0,done"},
      {u"r = u.Wait(), [r.Success, r.ExitArguments === undefined]", "true,true"},
      // After the end nothing is left to act on.
      {u"[t.Start().Success, t.Exit().Success, t.Suspend().Success, t.Resume().Success]", "false,false,false,false"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(app_, k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
}

TEST_F(ThreadObjectTest, PageRunsOnItsOwnThreadAndEndsItself) {
  ASSERT_EQ(Run(app_, u"t = new VYRThread('vyr:/worker.html', 0), t.Start().Success"), "true");
  ASSERT_TRUE(WaitForThreadPage());
  EXPECT_EQ(RunInThread(u"ibc.Arguments === undefined"), "true");
  const std::string mine = Run(app_, u"t.Id");
  const std::string theirs = RunInThread(u"ibc.ThreadObject.Id");
  EXPECT_NE(mine, theirs);
  EXPECT_NE(theirs, "throws");
  // The page sees what the creator set and answers with its own exit argument.
  EXPECT_EQ(Run(app_, u"t.ExitArgument = 'from creator'"), "from creator");
  EXPECT_EQ(RunInThread(u"ibc.ThreadObject.ExitArgument"), "from creator");
  EXPECT_EQ(RunInThread(u"ibc.ThreadObject.Exit('finished ' + loaded).Success"), "true");
  EXPECT_EQ(Run(app_, u"r = t.Wait(), [r.Success, r.ExitArguments, t.ExitArgument]"),
            "true,finished yes,finished yes");
}

TEST_F(ThreadObjectTest, GetThreadAnswersTheThreadObjectOnlyInAThreadsContainer) {
  EXPECT_EQ(Run(app_, u"VYRCC.VYRGetThread().join(',')"), "2");
  ASSERT_EQ(Run(app_, u"t = new VYRThread('vyr:/worker.html', 0), t.Start().Success"), "true");
  ASSERT_TRUE(WaitForThreadPage());
  EXPECT_EQ(RunInThread(u"r = VYRCC.VYRGetThread(), [r.length, r[0], r[1].Id == ibc.ThreadObject.Id]"), "2,0,true");
  // A value that names no container stands for the caller's own; more arguments are refused.
  EXPECT_EQ(RunInThread(u"VYRCC.VYRGetThread('none')[0]"), "0");
  EXPECT_EQ(RunInThread(u"VYRCC.VYRGetThread(1, 2)"), "throws");
  EXPECT_EQ(Run(app_, u"VYRCC.VYRGetThread()[0]"), "2");
  EXPECT_EQ(RunInThread(u"ibc.ThreadObject.Exit('done').Success"), "true");
  EXPECT_EQ(Run(app_, u"t.Wait().Success"), "true");
}

TEST_F(ThreadObjectTest, CreationValueIsTheContainersArguments) {
  ASSERT_EQ(Run(app_, u"t = new VYRThread('vyr:/worker.html', 'for the page', 0), t.Start().Success"), "true");
  ASSERT_TRUE(WaitForThreadPage());
  EXPECT_EQ(RunInThread(u"ibc.Arguments"), "for the page");
}

TEST_F(ThreadObjectTest, SuspendParksTheThreadUntilResumed) {
  ASSERT_EQ(Run(app_, u"t = new VYRThread('vyr:/worker.html', 0), t.Start().Success"), "true");
  ASSERT_TRUE(WaitForThreadPage());
  EXPECT_EQ(Run(app_, u"(s1 = t.Suspend(), s2 = t.Suspend(), r1 = t.Resume()), "
                      u"[s1.ErrorCode, s1.Success, s2.ErrorCode, s2.Success, r1.ErrorCode, r1.Success]"),
            "0,true,1,true,2,true");
  EXPECT_EQ(Run(app_, u"(r2 = t.Resume()), [r2.ErrorCode, r2.Success]"), "1,true");
  // Running again: its page answers.
  EXPECT_EQ(RunInThread(u"loaded"), "yes");
  EXPECT_EQ(Run(app_, u"(r3 = t.Resume()), [r3.ErrorCode, r3.Success]"), "0,true");
  // A parked thread still closes when asked: the request lets it go first.
  EXPECT_EQ(Run(app_, u"t.Suspend().ErrorCode"), "0");
  EXPECT_EQ(Run(app_, u"[t.Terminate('stopped').Success, t.Wait().ExitArguments]"), "true,stopped");
}

TEST_F(ThreadObjectTest, CreatorCallsTheInterfaceTheThreadRegistered) {
  ASSERT_EQ(Run(app_, u"t = new VYRThread('vyr:/worker.html', 0), t.Start().Success"), "true");
  ASSERT_TRUE(WaitForThreadPage());
  // Before the page registers anything the names are unknown.
  EXPECT_EQ(Run(app_, u"t.Add(1, 2)"), "throws");
  EXPECT_EQ(RunInThread(u"calls = [], ibc.ThreadObject.RegisterInterface({"
                        u" Add: function (a, b) { calls.push(ibc.ThreadObject.Id); return a + b; },"
                        u" Greeting: 'hello' })"),
            "true");
  EXPECT_EQ(Run(app_, u"[t.Add(1, 2), t.Add('a', 'b'), t.Greeting, t.Id]"), "3,ab,hello," + Run(app_, u"t.Id"));
  // The member ran on the thread's own thread.
  EXPECT_EQ(RunInThread(u"calls.length + ':' + (calls[0] == ibc.ThreadObject.Id)"), "2:true");
  EXPECT_EQ(Run(app_, u"t.Missing()"), "throws");
  EXPECT_EQ(RunInThread(u"ibc.ThreadObject.RegisterInterface()"), "throws");
  // A parked thread cannot answer: the call fails at once instead of waiting for ever.
  EXPECT_EQ(Run(app_, u"t.Suspend().Success && t.Add(1, 1)"), "throws");
  EXPECT_EQ(Run(app_, u"t.Resume().Success && t.Add(1, 1)"), "2");
  EXPECT_EQ(Run(app_, u"[t.Exit().Success, t.Wait().Success]"), "true,true");
  EXPECT_EQ(Run(app_, u"t.Add(1, 1)"), "throws");
}

// The thread's page publishes functions of its own script by name, as a container's page does
// on its container object: the creating page then calls them on the thread object, each call
// running in the thread's page on the thread's own thread.
TEST_F(ThreadObjectTest, CreatorCallsTheFunctionsTheThreadsPageRegisteredByName) {
  ASSERT_EQ(Run(app_, u"t = new VYRThread('vyr:/worker.html', 0), t.Start().Success"), "true");
  ASSERT_TRUE(WaitForThreadPage());
  EXPECT_EQ(RunInThread(u"calls = [], twice = function (n) { calls.push(ibc.ThreadObject.Id); return n * 2; }, 1"), "1");
  EXPECT_EQ(Run(app_, u"t.twice(21)"), "throws");
  // A name of the page's script is taken; a name it lacks, or a value that is no name, is not.
  EXPECT_EQ(RunInThread(u"[ibc.ThreadObject.RegisterInterface('twice', true),"
                        u" ibc.ThreadObject.RegisterInterface('nosuch', true),"
                        u" ibc.ThreadObject.RegisterInterface(5, true)].join()"),
            "0,2,2");
  EXPECT_EQ(Run(app_, u"[t.twice(21), t.twice('ab')]"), "42,NaN");
  EXPECT_EQ(RunInThread(u"calls.length + ':' + (calls[0] == ibc.ThreadObject.Id)"), "2:true");
  EXPECT_EQ(Run(app_, u"t.nosuch()"), "throws");
  // Removing it answers 0 once, then 2; the member is gone for the creating page.
  EXPECT_EQ(RunInThread(u"[ibc.ThreadObject.RegisterInterface('twice', false),"
                        u" ibc.ThreadObject.RegisterInterface('twice', false)].join()"),
            "0,2");
  EXPECT_EQ(Run(app_, u"t.twice(1)"), "throws");
  EXPECT_EQ(RunInThread(u"ibc.ThreadObject.RegisterInterface('twice', true, 1)"), "throws");
  EXPECT_EQ(Run(app_, u"[t.Exit().Success, t.Wait().Success]"), "true,true");
}

}  // namespace
