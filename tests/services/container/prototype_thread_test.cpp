// Instances of a prototype that a page on another thread builds: the owner container's page
// lives on a UI thread of its own, and "new" on its prototype scope from the test thread's page
// runs the construction there, with the caller's arguments, and answers its failures.
#include <gtest/gtest.h>

#include <string>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/variant.h"
#include "script/objects/list_object.h"
#include "services/container_object.h"
#include "services/object_scope.h"
#include "services/vyrcc_object.h"

namespace {

using vyr::host::BrowserContainer;

const char kOwnerPage[] =
    "<html><head><title>Owner</title><script>"
    "var built = 0, threadOfBuilds = '';"
    "function Thing(n) { built += n || 1; this.n = n; }"
    "function Broken() { throw new Error('no'); }"
    "var Things = new VYRCCObjectScope(Thing, 'public prototype');"
    "var Lists = new VYRCCObjectScope(VYRList, 'public prototype');"
    "var Fails = new VYRCCObjectScope(Broken, 'public prototype');"
    "</script></head><body></body></html>";

class PrototypeThreadTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    vyr::services::VYRCCInstallScriptObject();
    VYRListRegisterScriptClasses();
    VYRCCObjectScopeRegisterScriptClass();
    Write("app/owner.html", kOwnerPage);
    Write("app/main.html", "<html><head><title>Main</title></head><body></body></html>");
    UseFolder();
  }
  void TearDown() override {
    vyr::host::HostCloseAllContainers();
    HostFixture::TearDown();
  }
  static std::string Run(BrowserContainer* c, const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = c->CurrentDocument()->Engine()->ExecScript(
        u"(function () { try { return String((" + code + u")); } catch (e) { return 'throws'; } })()", u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    return text;
  }
  // A value of the owner's page, read on its thread.
  static VARIANT OwnerValue(HWND owner, const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    BrowserContainer::CallOnThread(owner, [&](BrowserContainer& c) {
      c.CurrentDocument()->Engine()->ExecScript(code, u"JScript", &v);
    });
    return v;
  }
};

TEST_F(PrototypeThreadTest, APageOnAnotherThreadBuildsInstancesOnTheOwnersThread) {
  vyr::host::ContainerRequest request;
  request.name = "owner";
  request.url = "vyr:/owner.html";
  request.windowFlags = vyr::host::WB_ALLOWSVYR;
  const HWND owner = vyr::host::VYRRequestNewContainer(request).window;
  ASSERT_NE(owner, nullptr);
  ASSERT_NE(GetWindowThreadProcessId(owner, nullptr), GetCurrentThreadId());
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  for (const char16_t* name : {u"Things", u"Lists", u"Fails"}) {
    VARIANT scope = OwnerValue(owner, name);
    ASSERT_EQ(scope.vt, VT_DISPATCH);
    EXPECT_EQ(VYRCCObjectScopeFlags(scope.pdispVal), 0x14u);
    app->CurrentDocument()->Engine()->SetGlobal(name, scope);
    VariantClear(&scope);
  }
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      // A list built there is a public instance scope, usable from here.
      {u"one = new Lists(), one.AddLast('x'), one.AddLast('y'), one.Length", "2"},
      {u"one.Get(1).Param1", "y"},
      // The page's own constructor runs on its thread with the caller's argument.
      {u"new Things(5) != null", "true"},
      {u"new Things() != null", "true"},
      // Its failure is the caller's; an instance cannot build again.
      {u"new Fails()", "throws"},
      {u"new one()", "throws"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(app, c.code), c.answer) << platform::html::Utf16ToUtf8(c.code);
  VARIANT built = OwnerValue(owner, u"built");
  EXPECT_EQ(platform::html::VariantText(built), "6");
  VariantClear(&built);
  VARIANT one;
  VariantInit(&one);
  app->CurrentDocument()->Engine()->ExecScript(u"one", u"JScript", &one);
  ASSERT_EQ(one.vt, VT_DISPATCH);
  EXPECT_EQ(VYRCCObjectScopeFlags(one.pdispVal), 0x24u);
  VariantClear(&one);

  // Once the owner's container is gone nothing is built, and the caller is answered at once.
  EXPECT_TRUE(BrowserContainer::DestroyWindowContainer(owner));
  EXPECT_EQ(Run(app, u"new Lists()"), "throws");
  app->Destroy();
}

}  // namespace
