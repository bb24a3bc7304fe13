// The browser group of the "VYRCC" object and "VYRInclude", from the script of a real page: one
// container's page drives another container's browser (navigation, back and forward, refresh,
// the travel log) through that container's "VYRIBC" object, and includes a script file before
// one of its own elements.
#include <gtest/gtest.h>

#include <string>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/browser_methods.h"
#include "services/container_object.h"
#include "services/object_id_methods.h"
#include "services/vyrcc_object.h"
#include "tests/interop/web/recording_http_server.h"

namespace {

using vyr::host::BrowserContainer;

// Gives each test the VYRCC object with its browser and object-id groups, the container object
// class, and a folder of small pages. The groups are registered through free functions and do not
// end with the fixture, so TearDown withdraws them by passing null before the host goes down.
class BrowserMethodsTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    vyr::services::VYRCCInstallScriptObject();
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupBrowser, VYRCCBrowserMethodsInvoke);
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupObjectIds, VYRCCObjectIdMethodsInvoke);
    VYRIBCInstall();
    for (const char* page : {"a", "b", "c"}) {
      const std::string upper(1, static_cast<char>(page[0] - 'a' + 'A'));
      Write(std::string("app/") + page + ".html", "<html><head><title>" + upper + "</title></head><body>" + upper +
                                                       "</body></html>");
    }
    // The div stands before the page's one script, so a script inserted before the div becomes the
    // first script element.
    Write("app/driver.html", "<html><head><title>Driver</title></head><body><div id='d'></div>"
                             "<script>var loaded = true;</script></body></html>");
    // Each run adds 42, so the value of included tells how often the file ran: 42 once, 84 twice.
    Write("app/inc.js", "var included = (window.included || 0) + 42;");
    UseFolder();
  }
  void TearDown() override {
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupBrowser, nullptr);
    vyr::services::VYRCCRegisterGroup(vyr::services::kGroupObjectIds, nullptr);
    HostFixture::TearDown();
  }

  // Runs the script in the container's page; its value as text ("throws" when it threw).
  static std::string Run(BrowserContainer* c, const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    // The code is placed inside String(...), so it must be an expression. An array turns into
    // comma-separated text, as in "0,3". "throws" means that the script raised an error, "failed"
    // that the wrapper itself did not run, for example after a syntax error.
    HRESULT hr = c->CurrentDocument()->Engine()->ExecScript(u"(function () { try { return String(" + code +
                                                                u"); } catch (e) { return 'throws'; } })()",
                                                            u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    return text;
  }
  // Puts the "VYRIBC" object of `target` into `page`'s script as `name`.
  static void Publish(BrowserContainer* page, BrowserContainer* target, const char16_t* name) {
    IDispatch* ibc = VYRCreateIBCObject(VYRScriptContainerFromWindow(target->Window()));
    ASSERT_NE(ibc, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = ibc;
    page->CurrentDocument()->Engine()->SetGlobal(name, v);
    VariantClear(&v);
  }
};

TEST_F(BrowserMethodsTest, APageDrivesAnotherContainersBrowserAndTravelLog) {
  BrowserContainer* driver = BrowserContainer::Create("driver", vyr::host::WB_ALLOWSVYR);
  BrowserContainer* target =
      BrowserContainer::Create("target", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION);
  // An application container that may not be sent elsewhere once it has a page.
  BrowserContainer* locked = BrowserContainer::Create("locked", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(driver->Navigate("vyr:/driver.html"), S_OK);
  ASSERT_EQ(target->Navigate("vyr:/a.html"), S_OK);
  ASSERT_EQ(locked->Navigate("vyr:/a.html"), S_OK);
  // Called from native code, Navigate moves this container a second time. That leaves two log
  // entries and so a page to go back to, which means that the refused VYRWBNavigateBack(l) below
  // comes from the renavigation rule and not from an empty log.
  ASSERT_EQ(locked->Navigate("vyr:/b.html"), S_OK);
  Publish(driver, target, u"t");
  Publish(driver, locked, u"l");
  // The rows are one session: each starts from the page and travel log left by the one before, so
  // they cannot be reordered. Two steps back from c.html reach a.html, and a third answers 2 and
  // moves nothing. Adding x.html takes the count from 3 to 4, and the removal leaves a, b and c
  // again.
  struct Step {
    const char16_t* code;
    // The first number is the status and values follow it: "0,3" is success with three entries.
    // With 0x10 the list holds the entries before the current page, a and b when on c.html; on
    // a.html there are none and the answer is 701.
    const char* answer;
    const char* location;  // the target's page afterwards
  } steps[] = {
      {u"VYRCC.VYRWBNavigateToURL('vyr:/b.html', t, 0)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateToURL('  ', t, 0)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateToURL('vyr:/c.html', '', t, 0)", "0", "vyr:/c.html"},
      {u"VYRCC.VYRWBNavigateToURL('vyr:/a.html', 42, 0)", "2", "vyr:/c.html"},
      {u"VYRCC.VYRWBGetCountFromHistoryList(t, 0x31)", "0,3", "vyr:/c.html"},
      {u"VYRCC.VYRWBGetHistoryList(t, 0x31)", "0,vyr:/a.html,A,vyr:/b.html,B,vyr:/c.html,C", "vyr:/c.html"},
      {u"VYRCC.VYRWBGetHistoryList(t, 0x10)", "0,vyr:/a.html,A,vyr:/b.html,B", "vyr:/c.html"},
      {u"VYRCC.VYRWBNavigateForward(t)", "2", "vyr:/c.html"},
      {u"VYRCC.VYRWBNavigateBack(t)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateBack(t)", "0", "vyr:/a.html"},
      {u"VYRCC.VYRWBNavigateBack(t)", "2", "vyr:/a.html"},
      {u"VYRCC.VYRWBGetHistoryList(t, 0x10)", "701", "vyr:/a.html"},
      {u"VYRCC.VYRWBNavigateForward(t)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBRefresh(3, t)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateStop(t)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBAddToHistoryList(t, 0, 'vyr:/x.html', 'X', 1)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBGetCountFromHistoryList(t, 0x31)", "0,4", "vyr:/b.html"},
      {u"VYRCC.VYRWBAddToHistoryList(t, 9, 'vyr:/y.html', 'Y', 0)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBRemoveFromHistoryList(t, 1, 0)", "0", "vyr:/b.html"},
      {u"VYRCC.VYRWBRemoveFromHistoryList(t, 9, 0)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBGetHistoryList(t, 0x31)", "0,vyr:/a.html,A,vyr:/b.html,B,vyr:/c.html,C", "vyr:/b.html"},
      // Not a container object; wrong counts.
      {u"VYRCC.VYRWBGetHistoryList('t', 0x31)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBGetCountFromHistoryList({}, 0x31)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateBack(t, 1)", "throws", "vyr:/b.html"},
      {u"VYRCC.VYRWBRefresh()", "throws", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateToURL()", "throws", "vyr:/b.html"},
      {u"VYRCC.VYRWBAddToHistoryList(t, 0, 'u')", "throws", "vyr:/b.html"},
      // The renavigation rule of application containers holds for every move.
      {u"VYRCC.VYRWBNavigateToURL('vyr:/c.html', l, 0)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateBack(l)", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBGetCountFromHistoryList(l, 0x31)", "0,2", "vyr:/b.html"},
      // The page's own container when none is given.
      {u"VYRCC.VYRWBGetCountFromHistoryList(0x31)", "0,1", "vyr:/b.html"},
      {u"VYRCC.VYRWBGetHistoryList(0x31)", "0,vyr:/driver.html,Driver", "vyr:/b.html"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Run(driver, s.code), s.answer) << std::string(s.code, s.code + std::char_traits<char16_t>::length(s.code));
    // Read without pumping messages: a move of another container is complete when the call
    // returns, unlike a page's move of its own.
    EXPECT_EQ(target->Browser().LocationURL(), s.location);
  }
  EXPECT_EQ(locked->Browser().LocationURL(), "vyr:/b.html");
  locked->Destroy();
  target->Destroy();
  // The container went: its object names no container any more.
  EXPECT_EQ(Run(driver, u"VYRCC.VYRWBGetHistoryList(t, 0x31)"), "2");
  EXPECT_EQ(Run(driver, u"VYRCC.VYRWBNavigateToURL('vyr:/a.html', t, 0)"), "2");
  driver->Destroy();
}

// Messages posted to the container windows of this thread, handled.
void Pump() {
  // PeekMessageA does not block, so this ends once the queue is empty, after also handling what
  // the handlers posted meanwhile.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

TEST_F(BrowserMethodsTest, APageMovesItsOwnContainerOnlyAfterItsScriptReturned) {
  BrowserContainer* c = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION);
  ASSERT_EQ(c->Navigate("vyr:/driver.html"), S_OK);
  // The part after ':' is evaluated after the call within the same script, so it shows the page
  // that is still there: leaving a.html for b.html gives "0:A". The first row joins 1 and 2 into
  // "12" to show that script still works.
  struct Step {
    const char16_t* code;
    const char* answer;  // the script goes on running after the call
    const char* location;  // once the posted change ran
  } steps[] = {
      {u"VYRCC.VYRWBNavigateToURL('vyr:/a.html', 0) + ':' + [1, 2].join('')", "0:12", "vyr:/a.html"},
      {u"VYRCC.VYRWBNavigateToURL('vyr:/b.html') + ':' + document.title", "0:A", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateBack() + ':' + document.title", "0:B", "vyr:/a.html"},
      {u"VYRCC.VYRWBNavigateForward() + ':' + document.title", "0:A", "vyr:/b.html"},
      {u"VYRCC.VYRWBNavigateForward()", "2", "vyr:/b.html"},
      {u"VYRCC.VYRWBRefresh(1) + ':' + document.title", "0:B", "vyr:/b.html"},
  };
  for (const Step& s : steps) {
    // Kept from before the call, because the location must be unchanged until Pump handles the
    // posted change.
    const std::string location = c->Browser().LocationURL();
    EXPECT_EQ(Run(c, s.code), s.answer) << std::string(s.code, s.code + std::char_traits<char16_t>::length(s.code));
    EXPECT_EQ(c->Browser().LocationURL(), location);
    Pump();
    EXPECT_EQ(c->Browser().LocationURL(), s.location);
  }
  // Back and forward moved within the log and the refresh added nothing, so only the first page
  // and the two new ones are listed.
  EXPECT_EQ(Run(c, u"VYRCC.VYRWBGetHistoryList(0x31)"), "0,vyr:/driver.html,Driver,vyr:/a.html,A,vyr:/b.html,B");
  // A change still on its way when the container closes is dropped with it.
  EXPECT_EQ(Run(c, u"VYRCC.VYRWBNavigateToURL('vyr:/c.html', 0)"), "0");
  c->Destroy();
  // The posted change would run here if it had survived; it must not reach the destroyed
  // container.
  Pump();
}

// The post data and the headers go to the server by the count of the arguments: none before
// five, the post data from five, the headers as well at six.
TEST_F(BrowserMethodsTest, NavigateToUrlPostsItsDataByTheArgumentCount) {
  vyr::web_test::RecordingHttpServer server;
  server.Respond("/to", vyr::web_test::Answer("200 OK", "Content-Type: text/html\r\n", "<title>To</title>"));
  BrowserContainer* driver = BrowserContainer::Create("driver", vyr::host::WB_ALLOWSVYR);
  BrowserContainer* target = BrowserContainer::Create("target", 0);
  ASSERT_EQ(driver->Navigate("vyr:/driver.html"), S_OK);
  ASSERT_EQ(target->Navigate("vyr:/a.html"), S_OK);
  Publish(driver, target, u"t");
  // The address is only known at run time, so it goes into a global that the rows can name. An
  // assignment yields its value, which lets Run confirm it.
  ASSERT_EQ(Run(driver, u"window.to = '" + platform::html::Utf8ToUtf16(server.Base()) + u"/to'"), server.Base() + "/to");
  // The doubled backslashes hand script the escapes for a line break. The third row's header ends
  // with one and the fourth's does not, yet both arrive. Empty post data keeps the request a GET
  // even when headers are given.
  const struct {
    const char16_t* code;
    const char* method;
    const char* body;
    const char* header;
  } cases[] = {
      {u"VYRCC.VYRWBNavigateToURL(to, '', t, 0)", "GET", "", "(none)"},
      {u"VYRCC.VYRWBNavigateToURL(to, '', 'k=v&w=2', t, 0)", "POST", "k=v&w=2", "(none)"},
      {u"VYRCC.VYRWBNavigateToURL(to, '', 'k=v', 'X-Test: yes\\r\\n', t, 0)", "POST", "k=v", "yes"},
      {u"VYRCC.VYRWBNavigateToURL(to, '', '', 'X-Test: get', t, 0)", "GET", "", "get"},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code, c.code + std::char_traits<char16_t>::length(c.code)));
    EXPECT_EQ(Run(driver, c.code), "0");
    const std::vector<vyr::web_test::ReceivedRequest> got = server.Received("/to");
    // The server keeps earlier requests too, so the total must grow by one per row; a call that
    // sent nothing or sent twice fails here.
    ASSERT_EQ(got.size(), ++n);
    EXPECT_EQ(got.back().method, c.method);
    EXPECT_EQ(got.back().body, c.body);
    EXPECT_EQ(got.back().Header("X-Test"), c.header);
    EXPECT_EQ(target->Browser().LocationURL(), server.Base() + "/to");
  }
  target->Destroy();
  driver->Destroy();
}

TEST_F(BrowserMethodsTest, IncludeRunsAScriptFileBeforeAnElement) {
  BrowserContainer* c = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(c->Navigate("vyr:/driver.html"), S_OK);
  // The rows build on each other. The refused calls between the two reads of included did not run
  // the file, since the value goes from 42 to 84, one run more. An argument of the wrong kind
  // answers 2, while leaving out the element throws.
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"VYRCC.VYRInclude('inc.js', 'JScript', false, document.getElementById('d'))", "0"},
      {u"included", "42"},
      {u"document.getElementsByTagName('script')[0].getAttribute('src')", "inc.js"},
      {u"VYRCC.VYRInclude('inc.js', 'VBScript', false, document.getElementById('d'))", "2"},
      {u"VYRCC.VYRInclude('inc.js', 'JScript', false, {})", "2"},
      {u"VYRCC.VYRInclude('inc.js', 'JScript', false, 7)", "2"},
      {u"VYRCC.VYRInclude('', 'JScript', false, document.getElementById('d'))", "2"},
      {u"VYRCC.VYRInclude('inc.js', 'JScript', true, document.getElementById('d'))", "0"},
      {u"included", "84"},
      {u"VYRCC.VYRInclude('inc.js', 'JScript', false)", "throws"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(c, k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  c->Destroy();
}

}  // namespace
