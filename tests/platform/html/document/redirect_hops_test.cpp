// Redirects met by the browser object over real transfers to web servers of the test's own on
// loopback: one server stands for the application's own server (its addresses are the
// application's), the other for the web. Every hop of a navigation or of a page's resource is
// judged by the rights of the page: a remote address on the way makes the page remote, a hop a
// remote page may not reach is refused, and the page runs at the address its bytes came from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/browser.h"
#include "platform/html/document/page_rights.h"
#include "platform/variant.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/platform/html/document/memory_protocol.h"

namespace platform::html {
namespace {

using vyr::web_test::Answer;
using vyr::web_test::Html;
using vyr::web_test::RecordingHttpServer;

std::string Script(const std::string& code) { return Answer("200 OK", "Content-Type: text/javascript\r\n", code); }
std::string Moved(const std::string& to) { return Answer("302 Found", "Location: " + to + "\r\n", "moved"); }

// https carried over plain http to the same loopback server: the test's stand-in for TLS, which
// no certificate on this machine would let a transfer trust. The redirect the server answers is
// the real one, reported hop by hop as the real transfer reports it.
class PlainHttps : public InternetProtocol {
 public:
  HRESULT Start(const std::string& url, InternetProtocolSink* sink, DWORD flags) override {
    return inner_->Start("http" + url.substr(5), sink, flags);
  }
  HRESULT Continue(const PROTOCOLDATA& data) override { return inner_->Continue(data); }
  HRESULT Terminate(DWORD options) override { return inner_->Terminate(options); }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override { return inner_->Read(buffer, count, read); }

 private:
  std::unique_ptr<InternetProtocol> inner_ = CreateProtocolFor("http://loopback");
};

class RedirectHops : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string own = application.Base();
    AddressRules rules;
    rules.isApplicationAddress = [own](const std::string& url) {
      const std::string scheme = UrlScheme(url);
      return scheme.empty() || scheme == "file" || scheme == "app" || url.rfind(own, 0) == 0;
    };
    rules.isRemote = [rules](const std::string& url) { return !rules.isApplicationAddress(url); };
    SetAddressRules(rules);
    RegisterNameSpace("app", [] {
      return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
        if (url != "app:page.html") return false;
        *mime = "text/html";
        *bytes = appPage;
        return true;
      });
    });
    RegisterNameSpace("https", [] { return std::make_unique<PlainHttps>(); });
    application.Respond("/page", Html("<script>var here = 'own';</script>"));
    application.Respond("/to-own", Moved(application.Base() + "/page"));
    application.Respond("/to-web", Moved(web.Base() + "/page"));
    application.Respond("/lib.js", Script("var ownLib = 'read';"));
    web.Respond("/page", Html("<script>var here = 'web';</script>"));
    web.Respond("/to-web", Moved("/page"));
    web.Respond("/to-own", Moved(application.Base() + "/page"));
    web.Respond("/lib.js", Script("var webLib = 'read';"));
    web.Respond("/to-own-lib", Moved(application.Base() + "/lib.js"));
    web.Respond("/to-http-lib", Moved(web.Base() + "/lib.js"));
    web.Respond("/includes", Html("<script src='/lib.js'></script><script src='/to-own-lib'></script>"));
    browser.Advise(&events);
  }
  void TearDown() override {
    SetAddressRules({});
    UnregisterNameSpace("app");
    // The built-in transfer serves https again.
    RegisterNameSpace("https", [] { return CreateProtocolFor("http://loopback"); });
  }
  std::string Eval(const char16_t* code) { return EvalText(browser, code); }
  static inline std::string appPage;
  RecordingHttpServer application, web;
  WebBrowser browser;
  Refusals events;
};

TEST_F(RedirectHops, ANavigationRunsWhereItsRedirectsLedWithTheRightsOfEveryHop) {
  const struct {
    std::string what;
    std::string asked;
    std::string shown;  // empty: refused, the earlier page stays
    bool remote;
    const char* here;
  } cases[] = {
      {"own to own", application.Base() + "/to-own", application.Base() + "/page", false, "own"},
      {"own to the web", application.Base() + "/to-web", web.Base() + "/page", true, "web"},
      {"the web to the web", web.Base() + "/to-web", web.Base() + "/page", true, "web"},
      {"the web to own", web.Base() + "/to-own", "", true, "own"},
      // The control: the web's page itself, no redirect.
      {"the web itself", web.Base() + "/page", web.Base() + "/page", true, "web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(browser.Navigate2(application.Base() + "/page"), S_OK);
    ASSERT_FALSE(browser.ShowsRemotePage());
    events.refused.clear();
    const HRESULT hr = browser.Navigate2(c.asked);
    if (c.shown.empty()) {
      EXPECT_EQ(hr, INET_E_REDIRECT_FAILED);
      EXPECT_EQ(browser.LocationURL(), application.Base() + "/page");
      EXPECT_EQ(events.refused, std::vector<std::string>{application.Base() + "/page"});
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(browser.LocationURL(), c.shown);
    EXPECT_EQ(browser.document()->Url(), c.shown);
    EXPECT_EQ(browser.ShowsRemotePage(), c.remote);
    EXPECT_EQ(Eval(u"here + ' ' + location.href"), std::string(c.here) + " " + c.shown);
    EXPECT_TRUE(events.refused.empty());
  }
  // The refused hop never reached the application's server from the web's redirect.
  EXPECT_EQ(application.Count("/page"), 5u + 1u) << "five starts and the one redirect from its own server";
}

TEST_F(RedirectHops, AResourceIsJudgedAtEveryAddressItsRedirectsLeadTo) {
  // A web page includes the web's script, and one whose redirect leads to the application's.
  ASSERT_EQ(browser.Navigate2(web.Base() + "/includes"), S_OK);
  EXPECT_EQ(Eval(u"typeof webLib + ',' + typeof ownLib"), "string,undefined");
  EXPECT_EQ(application.Count("/lib.js"), 0u);

  // An application page's https include that redirects to plain http runs only where the
  // application allows http scripts; the same include without the redirect runs.
  appPage = "<script src='https://" + web.Base().substr(7) + "/to-http-lib'></script>";
  ASSERT_EQ(browser.Navigate2("app:page.html"), S_OK);
  EXPECT_EQ(Eval(u"typeof webLib"), "undefined");
  appPage = "<script src='https://" + web.Base().substr(7) + "/lib.js'></script>";
  ASSERT_EQ(browser.Navigate2("app:page.html"), S_OK);
  EXPECT_EQ(Eval(u"typeof webLib"), "string");
  SetAllowHttpScripts(true);
  appPage = "<script src='https://" + web.Base().substr(7) + "/to-http-lib'></script>";
  ASSERT_EQ(browser.Navigate2("app:page.html"), S_OK);
  EXPECT_EQ(Eval(u"typeof webLib"), "string");
  SetAllowHttpScripts(false);
}

}  // namespace
}  // namespace platform::html
