// Pages publish functions on their container objects and other pages call them, on the same
// thread or across threads; a page sends its container's events to another container, and
// registers a plain web container as a browser and as a drop target.
#include "page_fixture.h"

#include <atomic>
#include <thread>

namespace vyr::ui::testing {
namespace {

class ContainerObjects : public PageCalls {};

TEST_F(ContainerObjects, PublishedFunctionsRunInTheOwningPage) {
  // Before the page publishes it, the name is unknown on its object.
  EXPECT_EQ(InApp(u"other.f(1, 2)"), "throws");
  EXPECT_EQ(InOther(u"[self.RegisterInterface('f', true), self.RegisterInterface('nosuch', true),"
                    u" self.RegisterInterface('nosuch', false), self.RegisterInterface(5, true)].join(',')"),
            "0,2,2,2");
  // Called from the page of another thread, it runs on the owning page's thread.
  EXPECT_EQ(InApp(u"other.f(2, 3)"), "5");
  EXPECT_EQ(InApp(u"other.f('a', 'b')"), "ab");
  EXPECT_EQ(InOther(u"log.join(' ')"), "f:2,3@" + OtherTid() + " f:a,b@" + OtherTid());
  // On the same thread it runs directly.
  EXPECT_EQ(InApp(u"self.RegisterInterface('f', true)"), "0");
  EXPECT_EQ(InApp(u"self.f(4, 5)"), "9");
  EXPECT_EQ(InApp(u"log.join(' ')"), "f:4,5@" + AppTid());
  // Wrong forms of the registration member.
  EXPECT_EQ(InApp(u"self.RegisterInterface('f')"), "throws");
  EXPECT_EQ(InApp(u"self.RegisterInterface('f', true, 3)"), "throws");
  // Removed, the member is gone for every page.
  EXPECT_EQ(InOther(u"self.RegisterInterface('f', false)"), "0");
  EXPECT_EQ(InApp(u"other.f(1, 1)"), "throws");
  EXPECT_EQ(InOther(u"self.RegisterInterface('f', false)"), "2");
}

TEST_F(ContainerObjects, ForwardedCallCarriesArgumentsAndErrors) {
  ASSERT_EQ(InOther(u"window.sum = function (a, b, c) { return arguments.length + ':' + [a, b, c].join('+'); },"
                    u" window.fail = function () { throw new Error('no'); },"
                    u" [self.RegisterInterface('sum', true), self.RegisterInterface('fail', true)].join(',')"),
            "0,0");
  EXPECT_EQ(InApp(u"other.sum(1, 'two', true)"), "3:1+two+true");
  EXPECT_EQ(InApp(u"other.fail()"), "throws");
  // The other page still answers afterwards.
  EXPECT_EQ(InApp(u"other.sum('x')"), "1:x++");
}

TEST_F(ContainerObjects, CallerStopsWaitingWhenTheTargetContainerGoes) {
  ASSERT_EQ(InOther(u"self.RegisterInterface('f', true)"), "0");
  // The other container's thread is held busy until the calling page waits for its answer;
  // then that container goes without ever taking the call.
  std::atomic<bool> busy{false}, release{false};
  std::thread holder([&] {
    BrowserContainer::CallOnThread(other_, [&](BrowserContainer& c) {
      busy = true;
      while (!release) std::this_thread::yield();
      c.Destroy();
    });
  });
  while (!busy) std::this_thread::yield();
  // Runs while the caller waits, pumping its own messages.
  BrowserContainer::PostToThread(app_->Window(), [&](BrowserContainer&) { release = true; });
  EXPECT_EQ(InApp(u"other.f(1, 2)"), "throws");
  holder.join();
  EXPECT_FALSE(IsWindow(other_));
}

TEST_F(ContainerObjects, EventsGoToTheContainerNamedAsHandler) {
  std::vector<VARIANT> none;
  app_->FireScriptEvent("VYROnPing", none);
  EXPECT_EQ(InApp(u"log.join(' ')"), "ping@" + AppTid());
  EXPECT_EQ(InApp(u"VYRCC.VYRSetContainerEventHandler(17)"), "2");
  EXPECT_EQ(InApp(u"VYRCC.VYRSetContainerEventHandler()"), "throws");
  EXPECT_EQ(InApp(u"VYRCC.VYRSetContainerEventHandler(other)"), "0");
  app_->FireScriptEvent("VYROnPing", none);
  ASSERT_TRUE(PumpUntil([&] { return InOther(u"log.length") == "1"; }));
  EXPECT_EQ(InOther(u"log.join(' ')"), "ping@" + OtherTid());
  EXPECT_EQ(InApp(u"log.length"), "1");
  // And back to its own page.
  EXPECT_EQ(InApp(u"VYRCC.VYRSetContainerEventHandler(self)"), "0");
  app_->FireScriptEvent("VYROnPing", none);
  EXPECT_EQ(InApp(u"log.length"), "2");
}

TEST_F(ContainerObjects, PlainContainerRegistersAsBrowserAndDropTarget) {
  Write("app/web.html", "<html><head><title>Web</title></head><body>web</body></html>");
  BrowserContainer* web = BrowserContainer::Create("web", 0, app_);
  ASSERT_NE(web, nullptr);
  ASSERT_EQ(web->Navigate("vyr:/web.html"), S_OK);
  PublishGlobal(*app_, u"web", VYRCreateIBCObject(VYRScriptContainerFromWindow(web->Window())));
  EXPECT_EQ(InApp(u"[web.IsBrowser, web.IsDropTarget].join(',')"), "false,false");
  EXPECT_EQ(InApp(u"VYRCC.VYRRegisterContainerAsBrowser(web)"), "0");
  EXPECT_EQ(InApp(u"VYRCC.VYRRegisterContainerAsDropTarget(true, web)"), "0");
  EXPECT_EQ(InApp(u"[web.IsBrowser, web.IsDropTarget].join(',')"), "true,true");
  EXPECT_TRUE(web->Browser().RegisterAsBrowser());
  EXPECT_EQ(InApp(u"VYRCC.VYRRegisterContainerAsDropTarget(false, web), web.IsDropTarget"), "false");
  // An application container is no browser window; a drop target it may be.
  EXPECT_EQ(InApp(u"VYRCC.VYRRegisterContainerAsBrowser(other)"), "2");
  EXPECT_EQ(InApp(u"VYRCC.VYRRegisterContainerAsBrowser(self)"), "2");
  EXPECT_EQ(InApp(u"[VYRCC.VYRRegisterContainerAsDropTarget(1), self.IsDropTarget].join(',')"), "0,true");
  EXPECT_EQ(InApp(u"[VYRCC.VYRRegisterContainerAsBrowser(17), VYRCC.VYRRegisterContainerAsDropTarget(1, 17)].join(',')"),
            "2,2");
  EXPECT_EQ(InApp(u"VYRCC.VYRRegisterContainerAsBrowser()"), "throws");
}

TEST_F(ContainerObjects, InterfaceUpdateReachesTheUpdaterOfTheNamedContainer) {
  static HWND updated[4];
  static int count;
  count = 0;
  SetInterfaceUpdater([](HWND w) { if (count < 4) updated[count++] = w; });
  EXPECT_EQ(InApp(u"[VYRCC.VYRForceInterfaceUpdate(), VYRCC.VYRForceInterfaceUpdate(other),"
                  u" VYRCC.VYRForceInterfaceUpdate(17)].join(',')"),
            "0,0,0");
  SetInterfaceUpdater(nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(updated[0], app_->Window());
  EXPECT_EQ(updated[1], other_);
  // A container that does not resolve stands for the caller's own.
  EXPECT_EQ(updated[2], app_->Window());
  EXPECT_EQ(InApp(u"VYRCC.VYRForceInterfaceUpdate(1, 2)"), "throws");
}

}  // namespace
}  // namespace vyr::ui::testing
