// Containers on UI threads of their own: the page and its engine live on that thread, calls
// from elsewhere are posted there and answered, and closing a container while other threads
// still call into it answers every caller and ends the thread.
#include <atomic>
#include <thread>

#include "host/browser_utilities.h"
#include "host/container.h"
#include "host/hosting.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/variant.h"
#include "script/deliver.h"

namespace vyr::host::testing {
namespace {

const char kPage[] =
    "<html><head><title>Threaded</title><script>"
    "var heard = [];"
    "function VYROnPing(a, b) { heard.push(a + b); return 8193; }"
    "function VYROnQuiet() { heard.push('quiet'); return 8194; }"
    "</script></head><body></body></html>";

class ContainerThreadTest : public HostFixture {
 protected:
  void TearDown() override {
    HostCloseAllContainers();
    HostFixture::TearDown();
  }
  HWND Open(const std::string& url = "vyr:/index.html") {
    ContainerRequest request;
    request.name = "ui";
    request.url = url;
    request.windowFlags = WB_ALLOWSVYR;
    ContainerRequestResult made = VYRRequestNewContainer(request);
    EXPECT_EQ(made.navigation, S_OK);
    EXPECT_TRUE(made.documentShown);
    EXPECT_EQ(made.title, "Threaded");
    return made.window;
  }
  std::string Heard(HWND window) {
    std::string text;
    BrowserContainer::CallOnThread(window, [&](BrowserContainer& c) {
      VARIANT v;
      VariantInit(&v);
      c.CurrentDocument()->Engine()->ExecScript(u"heard.join('|')", u"", &v);
      text = platform::html::VariantText(v);
      VariantClear(&v);
    });
    return text;
  }
};

TEST_F(ContainerThreadTest, PageLivesOnItsOwnThreadAndCallsFromElsewhereArePosted) {
  Write("app/index.html", kPage);
  UseFolder();
  HWND window = Open();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(HostContainerThreadCount(), 1u);
  DWORD uiThread = 0;
  platform::html::Document* document = nullptr;
  ASSERT_TRUE(BrowserContainer::CallOnThread(window, [&](BrowserContainer& c) {
    uiThread = GetCurrentThreadId();
    EXPECT_EQ(c.ThreadId(), uiThread);
    document = c.CurrentDocument();
  }));
  EXPECT_NE(uiThread, GetCurrentThreadId());
  // The page's engine refuses this thread outright...
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(document->Engine()->ExecScript(u"heard.push('direct')", u"", &v), E_ACCESSDENIED);
  // ...while an event delivered from here runs there, with its arguments, and answers.
  std::vector<VARIANT> args{TextArg("a"), TextArg("b")};
  EXPECT_EQ(BrowserContainer::FireScriptEventAt(window, "VYROnPing", args, &v, VYRDF_ACTION_ANSWER), VYRACTION_CONTINUE);
  EXPECT_EQ(BrowserContainer::FireScriptEventAt(window, "VYROnQuiet", {}, nullptr, VYRDF_ACTION_ANSWER), VYRACTION_CANCEL);
  EXPECT_EQ(BrowserContainer::FireScriptEventAt(window, "VYROnMissing", {}, nullptr, VYRDF_ACTION_ANSWER),
            VYRERROR_NOTFOUND);
  ClearArgs(&args);
  VariantClear(&v);
  EXPECT_EQ(Heard(window), "ab|quiet");
  // Closing ends the thread; the window then takes no work.
  EXPECT_TRUE(BrowserContainer::DestroyWindowContainer(window));
  HostCloseAllContainers();
  EXPECT_EQ(HostContainerThreadCount(), 0u);
  EXPECT_FALSE(BrowserContainer::CallOnThread(window, [](BrowserContainer&) { ADD_FAILURE() << "ran"; }));
  EXPECT_EQ(BrowserContainer::FireScriptEventAt(window, "VYROnPing", {}, nullptr, 0), VYRERROR_NOTFOUND);
}

TEST_F(ContainerThreadTest, RequestsGoToTheOwnersThreadOrStayHereForTips) {
  Write("app/index.html", kPage);
  Write("app/tip.html", "<title>Tip</title>");
  UseFolder();
  HWND owner = Open();
  ContainerRequest child;
  child.name = "child";
  child.url = "vyr:/index.html";
  child.windowFlags = WB_ALLOWSVYR;
  child.owner = owner;
  child.parent = owner;
  ContainerRequestResult made = VYRRequestNewContainer(child);
  ASSERT_NE(made.window, nullptr);
  DWORD ownerThread = 0, childThread = 0;
  size_t children = 0;
  BrowserContainer::CallOnThread(owner, [&](BrowserContainer& c) {
    ownerThread = c.ThreadId();
    children = c.Children().size();
  });
  BrowserContainer::CallOnThread(made.window, [&](BrowserContainer& c) { childThread = c.ThreadId(); });
  EXPECT_EQ(childThread, ownerThread);
  EXPECT_EQ(children, 1u);
  EXPECT_EQ(HostContainerThreadCount(), 1u);  // no thread of its own
  // A tip without an owner is made right here.
  ContainerRequest tip;
  tip.name = "tip";
  tip.url = "vyr:/TIP.html";
  ContainerRequestResult here = VYRRequestNewContainer(tip);
  ASSERT_NE(here.window, nullptr);
  BrowserContainer* local = BrowserContainer::FromWindow(here.window);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->ThreadId(), GetCurrentThreadId());
  EXPECT_EQ(local->Title(), "Tip");
  local->Destroy();
  // The owner closes with its child.
  EXPECT_TRUE(BrowserContainer::DestroyWindowContainer(owner));
  EXPECT_FALSE(BrowserContainer::CallOnThread(made.window, [](BrowserContainer&) {}));
}

TEST_F(ContainerThreadTest, ClosingWhileOtherThreadsCallAnswersEveryCaller) {
  Write("app/index.html", kPage);
  UseFolder();
  HWND window = Open();
  constexpr int kCallers = 4;
  std::atomic<int> started{0};
  std::atomic<bool> gone{false};
  std::vector<std::thread> callers;
  std::vector<std::vector<int>> answers(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      ++started;
      // Calls until the container is gone; every call returns, none waits forever.
      for (int n = 0; n < 100000; ++n) {
        int code = BrowserContainer::FireScriptEventAt(window, "VYROnQuiet", {}, nullptr, VYRDF_ACTION_ANSWER);
        answers[i].push_back(code);
        if (code == VYRERROR_NOTFOUND && gone) break;
      }
    });
  }
  while (started < kCallers) std::this_thread::yield();
  // Let each caller have at least one answer before the close.
  for (;;) {
    bool all = true;
    for (int i = 0; i < kCallers; ++i) all = all && BrowserContainer::CallOnThread(window, [](BrowserContainer&) {});
    if (all) break;
  }
  EXPECT_TRUE(BrowserContainer::DestroyWindowContainer(window));
  gone = true;
  for (std::thread& t : callers) t.join();
  HostCloseAllContainers();
  EXPECT_EQ(HostContainerThreadCount(), 0u);
  for (const auto& list : answers) {
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), VYRERROR_NOTFOUND);
    // The page's own answer, the close's cancellation, or "no such container"; a call that
    // meets the container in the middle of leaving is let go with VYRACTION_CONTINUE.
    for (int code : list) {
      EXPECT_TRUE(code == VYRACTION_CANCEL || code == VYRERROR_NOTFOUND || code == VYRACTION_CONTINUE) << code;
    }
  }
  EXPECT_EQ(VYRPostedCallCount(), 0u);
}

// Calls sent to a container's thread that are still waiting when a call before them closes the
// container (with a child): every sender is answered, none runs its work on a container that
// has gone, and the thread ends.
TEST_F(ContainerThreadTest, CallsQueuedBehindTheCloseAreAnsweredWithoutTheContainer) {
  Write("app/index.html", kPage);
  UseFolder();
  HWND window = Open();
  HWND child = nullptr;
  ASSERT_TRUE(BrowserContainer::CallOnThread(window, [&](BrowserContainer& c) {
    child = BrowserContainer::Create("child", WB_ALLOWSVYR, &c)->Window();
  }));
  constexpr int kCallers = 4;
  std::atomic<int> started{0};
  std::atomic<bool> closed{false};
  std::atomic<int> ranAfterClose{0};
  std::vector<std::thread> callers;
  std::vector<int> lastAnswer(kCallers, -1);
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      ++started;
      HWND target = i % 2 == 0 ? window : child;
      for (int n = 0; n < 100000; ++n) {
        bool ran = BrowserContainer::CallOnThread(target, [&](BrowserContainer& c) {
          if (closed) ++ranAfterClose;
          (void)c.Name().size();  // the container is alive while the work runs
        });
        lastAnswer[i] = ran ? 1 : 0;
        if (!ran) break;
      }
    });
  }
  while (started < kCallers) std::this_thread::yield();
  // The close runs as one of the calls on the container's own thread.
  EXPECT_TRUE(BrowserContainer::CallOnThread(window, [&](BrowserContainer& c) {
    closed = true;
    c.Destroy();
  }));
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(ranAfterClose.load(), 0);
  for (int answer : lastAnswer) EXPECT_EQ(answer, 0);
  EXPECT_FALSE(BrowserContainer::Exists(window));
  EXPECT_FALSE(BrowserContainer::Exists(child));
  HostCloseAllContainers();
  EXPECT_EQ(HostContainerThreadCount(), 0u);
}

// The history list as script sees it, asked from another thread than the container's.
TEST_F(ContainerThreadTest, HistoryListFromAnotherThread) {
  Write("app/index.html", kPage);
  Write("app/a.html", "<title>A</title>");
  Write("app/b.html", "<title>B</title><script>document.title = 'Bee';</script>");
  Write("app/c.html", "<title>C</title>");
  UseFolder();
  HWND window = Open();
  BrowserContainer::CallOnThread(window, [](BrowserContainer& c) {
    for (const char* url : {"vyr:/a.html", "vyr:/b.html", "vyr:/c.html"}) EXPECT_EQ(c.Navigate(url), S_OK);
  });
  using platform::html::TLEF_ABSOLUTE;
  using platform::html::TLEF_RELATIVE_BACK;
  auto list = [&](DWORD flags) {
    std::vector<std::string> out;
    VYRWBHistoryListOperation(0, 0, "", "", &out, flags, window);
    std::string joined;
    for (const std::string& e : out) joined += (joined.empty() ? "" : "|") + e;
    return joined;
  };
  EXPECT_EQ(VYRWBHistoryListOperation(3, 0, "", "", nullptr, TLEF_ABSOLUTE, window), 4);
  EXPECT_EQ(list(TLEF_RELATIVE_BACK),
            "\"Threaded\", \"vyr:/index.html\"|\"A\", \"vyr:/a.html\"|\"Bee\", \"vyr:/b.html\"");
  // In front of the previous entry; the current page stays current.
  EXPECT_EQ(VYRWBHistoryListOperation(1, -1, "X", "vyr:/x.html", nullptr, 0, window), 1);
  EXPECT_EQ(VYRWBHistoryListOperation(1, 1, "Y", "vyr:/y.html", nullptr, 0, window), 0);  // nothing ahead
  EXPECT_EQ(VYRWBHistoryListOperation(2, -4, "", "", nullptr, 0, window), 1);             // the first page
  EXPECT_EQ(VYRWBHistoryListOperation(2, 0, "", "", nullptr, 0, window), 0);              // the page on show
  EXPECT_EQ(list(TLEF_ABSOLUTE),
            "\"A\", \"vyr:/a.html\"|\"X\", \"vyr:/x.html\"|\"Bee\", \"vyr:/b.html\"|\"C\", \"vyr:/c.html\"");
  EXPECT_EQ(VYRWBHistoryListOperation(1, 0, "Z", "vyr:/z.html", nullptr, 1, window), 1);  // behind the current
  EXPECT_EQ(VYRWBHistoryListOperation(3, 0, "", "", nullptr, platform::html::TLEF_RELATIVE_FORE, window), 1);
  EXPECT_EQ(VYRWBHistoryListOperation(9, 0, "", "", nullptr, 0, window), 0);
  EXPECT_TRUE(BrowserContainer::DestroyWindowContainer(window));
  EXPECT_EQ(VYRWBHistoryListOperation(3, 0, "", "", nullptr, TLEF_ABSOLUTE, window), 0);
}

}  // namespace
}  // namespace vyr::host::testing
