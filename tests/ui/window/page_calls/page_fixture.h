// Two application containers with pages that reach the "VYRCC" object: "app" on the test's
// thread and "other" on a UI thread of its own. Each page knows the other's container object
// ("other" in app, "app" in other), its own ("self") and `threadId()`, the id of the thread its
// script runs on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "script/dispatch_ex.h"
#include "script/member_table.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/vyrcc_object.h"
#include "ui/window/script/container_input_methods.h"
#include "ui/window/script/container_methods.h"

namespace vyr::ui::testing {

using vyr::host::BrowserContainer;

// A script global that answers the calling thread's id.
inline HRESULT ThreadIdMethod(CVYRDispatchEx*, DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                              EXCEPINFO*, IServiceProvider*) {
  // Only a call of the function itself is served. Reading it as a property or asking for another
  // id gives the not-found error.
  if (id != DISPID_VALUE || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // A caller that drops the answer may pass no result variant.
  if (result) VariantFromULong(result, GetCurrentThreadId());
  return S_OK;
}

// The code must be a single expression, because it is placed inside a `return`. A script error
// comes back as "throws" and a failed ExecScript as "failed", so neither can be mistaken for the
// expected answer. It must run on the container's own thread, which is why InOther goes through
// CallOnThread.
inline std::string RunCode(BrowserContainer& c, const std::u16string& code) {
  VARIANT v;
  VariantInit(&v);
  // The inner pair of parentheses keeps a comma expression together as one argument of String:
  // `a.push(null), f()` gives the text of f() and not that of the push.
  HRESULT hr = c.CurrentDocument()->Engine()->ExecScript(
      u"(function () { try { return String((" + code + u")); } catch (e) { return 'throws'; } })()", u"JScript", &v);
  std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
  VariantClear(&v);
  return text;
}

// Takes over the caller's reference to `object`: the VariantClear at the end releases it, so a
// caller that passes a freshly created object must not release it again.
inline void PublishGlobal(BrowserContainer& c, const char16_t* name, IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  c.CurrentDocument()->Engine()->SetGlobal(name, v);
  VariantClear(&v);
}

class PageCalls : public vyr::host::testing::HostFixture {
 protected:
  // A failed ASSERT leaves this function early; the test body is then skipped but TearDown still
  // runs, with app_ or other_ possibly null.
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    vyr::services::VYRCCInstallScriptObject();
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUserInterface, VYRCCUIContainerMethodsInvoke);
    Write("app/main.html", std::string("<html><head><title>Main</title><script>") + kCommonScript +
                               "</script></head><body>main</body></html>");
    Write("app/other.html", std::string("<html><head><title>Other</title><script>") + kCommonScript +
                                "</script></head><body>other</body></html>");
    UseFolder();
    app_ = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/main.html"), S_OK);
    vyr::host::ContainerRequest request;
    request.name = "other";
    request.url = "vyr:/other.html";
    request.windowFlags = vyr::host::WB_ALLOWSVYR;
    other_ = vyr::host::VYRRequestNewContainer(request).window;
    ASSERT_NE(other_, nullptr);
    otherThread_ = GetWindowThreadProcessId(other_, nullptr);
    // If both containers shared a thread, the tests that compare thread ids would prove nothing.
    ASSERT_NE(otherThread_, GetCurrentThreadId());
    VYRContainerRef appRecord = VYRScriptContainerFromWindow(app_->Window());
    VYRContainerRef otherRecord = VYRScriptContainerFromWindow(other_);
    ASSERT_TRUE(appRecord && otherRecord);
    Publish(*app_, appRecord, otherRecord, u"other");
    // The engine of the other page is touched only on its own thread. The records are captured by
    // reference, which holds because they outlive this call.
    ASSERT_TRUE(BrowserContainer::CallOnThread(
        other_, [&](BrowserContainer& c) { Publish(c, otherRecord, appRecord, u"app"); }));
  }
  // The group's handler is taken away only after the containers are closed, so a page that is
  // still open doesn't lose it in the middle of a call.
  void TearDown() override {
    if (app_) app_->Destroy();
    vyr::host::HostCloseAllContainers();
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupUserInterface, nullptr);
    HostFixture::TearDown();
  }
  static void Publish(BrowserContainer& c, const VYRContainerRef& self, const VYRContainerRef& peer,
                      const char16_t* peerName) {
    PublishGlobal(c, u"self", VYRCreateIBCObject(self));
    PublishGlobal(c, peerName, VYRCreateIBCObject(peer));
    PublishGlobal(c, u"threadId",
                  CVYRDispatchEx::Create(u"threadId", nullptr, VYRNoNamesAdapter, ThreadIdMethod, 0));
  }

  std::string InApp(const std::u16string& code) { return RunCode(*app_, code); }
  std::string InOther(const std::u16string& code) {
    // Stays "gone" when the code could not be run on the other container's thread.
    std::string answer = "gone";
    BrowserContainer::CallOnThread(other_, [&](BrowserContainer& c) { answer = RunCode(c, code); });
    return answer;
  }
  // Serves this thread's queue until `done` holds (each look is one pass over the queue).
  template <class Condition>
  bool PumpUntil(Condition done) {
    // Twenty seconds at most, so a condition that never comes true fails the test and doesn't hang
    // it.
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (!done()) {
      if (GetTickCount64() > deadline) return false;
      // Wakes on new input or after 5 ms. The time limit matters because `done` may depend on the
      // other thread, which need not post anything here.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    return true;
  }
  std::string Tid(DWORD thread) const { return std::to_string(thread); }
  // Right only when called on the test's thread, where app_ lives.
  std::string AppTid() const { return Tid(GetCurrentThreadId()); }
  std::string OtherTid() const { return Tid(otherThread_); }

  // The functions look up threadId when they are called, not when the page loads, so the pages can
  // load before Publish sets it.
  static constexpr const char* kCommonScript =
      "var log = [];"
      "function f(a, b) { log.push('f:' + a + ',' + b + '@' + threadId()); return a + b; }"
      "function h(x) { log.push('h:' + x); }"
      "function mark() { log.push('mark'); }"
      "function tick() { log.push('tick'); }"
      "function g(v) { log.push('g:' + v + '@' + threadId()); }"
      "function VYROnPing() { log.push('ping@' + threadId()); }";

  BrowserContainer* app_ = nullptr;
  // Only the window is kept, since the container behind it belongs to another thread.
  HWND other_ = nullptr;
  DWORD otherThread_ = 0;
};

}  // namespace vyr::ui::testing
