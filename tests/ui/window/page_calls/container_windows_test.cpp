// Container windows on two threads: a page joins the input of its window's thread with the
// other window's thread (the focus can then be given across the two threads and both see it,
// until the page separates them again); windows opened with friend words make their opener or
// parent a friend of their container.
#include "page_fixture.h"

#include "host/container_friends.h"
#include "ui/window/container_window.h"
#include "ui/window/script/container_windows.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"

namespace vyr::ui::testing {
namespace {

class ContainerWindows : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    vyr::services::VYRCCInstallScriptObject();
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUserInterface, VYRCCUIContainerMethodsInvoke);
    Write("app/page.html", "<html><head><title>Page</title></head><body>page</body></html>");
    UseFolder();
    InstallContainerWindows();
    main_ = Open(0, "main");
    second_ = Open(WB_SEPARATEDTHREAD, "second");
    ASSERT_TRUE(main_ && second_);
    mainHost_ = FindBrowserHostChild(main_);
    secondHost_ = FindBrowserHostChild(second_);
    ASSERT_TRUE(mainHost_ && secondHost_);
    ASSERT_NE(GetWindowThreadProcessId(secondHost_, nullptr), GetCurrentThreadId());
    BrowserContainer* page = BrowserContainer::FromWindow(mainHost_);
    ASSERT_TRUE(page && page->CurrentDocument());
    PublishGlobal(*page, u"self", VYRCreateIBCObject(VYRScriptContainerFromWindow(mainHost_)));
    PublishGlobal(*page, u"other", VYRCreateIBCObject(VYRScriptContainerFromWindow(secondHost_)));
  }
  void TearDown() override {
    for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
      if (!IsWindow(record->window)) continue;
      // A window of another thread is closed by that thread.
      if (GetWindowThreadProcessId(record->window, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(record->window);
      } else {
        PostMessageA(record->window, WM_CLOSE, 0, 0);
      }
    }
    JoinContainerWindowThreads(true);
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUserInterface, nullptr);
    HostFixture::TearDown();
  }
  HWND Open(DWORD flags, const char* name, DWORD friendFlags = 0, HWND opener = nullptr, HWND parent = nullptr) {
    VYRIBCCreateParams p;
    p.friendFlags = friendFlags;
    p.openerHost = opener;
    p.parentHost = parent;
    p.windowName = name;
    p.title = name;
    p.containerText = "vyr:/page.html";
    p.flags = flags | WB_ALLOWSVYR;
    p.placement = RECT{10, 10, 300, 200};
    p.hasPlacement = true;
    HWND w = nullptr;
    EXPECT_EQ(CreateContainerWindow(p, &w), 0);
    return w;
  }
  std::string InMain(const std::u16string& code) { return RunCode(*BrowserContainer::FromWindow(mainHost_), code); }
  HWND FocusSeenBySecond() {
    HWND focus = nullptr;
    BrowserContainer::CallOnThread(secondHost_, [&](BrowserContainer&) { focus = GetFocus(); });
    return focus;
  }

  HWND main_ = nullptr, second_ = nullptr, mainHost_ = nullptr, secondHost_ = nullptr;
};

TEST_F(ContainerWindows, JoinedThreadsShareTheFocusUntilSeparated) {
  // Apart, a thread cannot give the focus to another thread's window.
  EXPECT_EQ(SetFocus(secondHost_), nullptr);
  EXPECT_EQ(InMain(u"VYRCC.VYRAttachInput(other, true)"), "0");
  SetFocus(secondHost_);
  EXPECT_EQ(GetFocus(), secondHost_);
  EXPECT_EQ(FocusSeenBySecond(), secondHost_);
  SetFocus(nullptr);

  EXPECT_EQ(InMain(u"VYRCC.VYRAttachInput(other, false)"), "0");
  EXPECT_EQ(SetFocus(secondHost_), nullptr);
  EXPECT_EQ(GetFocus(), nullptr);

  // The three-argument form names both containers; a new join replaces the remembered one.
  EXPECT_EQ(InMain(u"[VYRCC.VYRAttachInput(self, other, true), VYRCC.VYRAttachInput(self, other, true)].join(',')"),
            "0,0");
  SetFocus(secondHost_);
  EXPECT_EQ(FocusSeenBySecond(), secondHost_);
  SetFocus(nullptr);
  EXPECT_EQ(InMain(u"VYRCC.VYRAttachInput(self, other, false)"), "0");
  EXPECT_EQ(SetFocus(secondHost_), nullptr);
}

TEST_F(ContainerWindows, ContainersMustResolve) {
  EXPECT_EQ(InMain(u"[VYRCC.VYRAttachInput(17, true), VYRCC.VYRAttachInput(17, other, true),"
                   u" VYRCC.VYRAttachInput(self, 17, true)].join(',')"),
            "2,2,2");
  EXPECT_EQ(InMain(u"VYRCC.VYRAttachInput(other)"), "throws");
  EXPECT_EQ(InMain(u"VYRCC.VYRAttachInput(self, other, true, 1)"), "throws");
  EXPECT_EQ(SetFocus(secondHost_), nullptr);
}

TEST_F(ContainerWindows, FriendWordsMakeTheOpenerOrParentAFriend) {
  VYRContainerRef mainRecord = VYRScriptContainerFromWindow(mainHost_);
  VYRContainerRef secondRecord = VYRScriptContainerFromWindow(secondHost_);
  HWND byCaller = FindBrowserHostChild(Open(0, "caller", FRIEND_CALLER, mainHost_));
  HWND byParent = FindBrowserHostChild(Open(0, "parent", FRIEND_PARENT, mainHost_, secondHost_));
  HWND plain = FindBrowserHostChild(Open(0, "plain", 0, mainHost_, secondHost_));
  ASSERT_TRUE(byCaller && byParent && plain);
  VYRContainerRef caller = VYRScriptContainerFromWindow(byCaller);
  VYRContainerRef parent = VYRScriptContainerFromWindow(byParent);
  VYRContainerRef none = VYRScriptContainerFromWindow(plain);
  using vyr::host::IsFriendContainer;
  // The opener may call into the window it opened as a friend; not the other way round.
  EXPECT_TRUE(IsFriendContainer(nullptr, mainRecord, caller));
  EXPECT_FALSE(IsFriendContainer(nullptr, caller, mainRecord));
  // The parent word names the parent, not the opener.
  EXPECT_TRUE(IsFriendContainer(nullptr, secondRecord, parent));
  EXPECT_FALSE(IsFriendContainer(nullptr, mainRecord, parent));
  EXPECT_FALSE(IsFriendContainer(nullptr, mainRecord, none));
  EXPECT_FALSE(IsFriendContainer(nullptr, secondRecord, none));
  // One container is its own friend; a given list counts too.
  EXPECT_TRUE(IsFriendContainer(nullptr, none, none));
  const std::vector<uint32_t> listed{mainRecord->id};
  EXPECT_TRUE(IsFriendContainer(&listed, mainRecord, none));
}

}  // namespace
}  // namespace vyr::ui::testing
