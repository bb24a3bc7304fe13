// Page rights in the browser: the rights a page gets from who asked for it, the addresses a
// remote page may neither open nor include, addresses with a NUL, the type of a local file,
// and navigations asked for by running script, which wait until the script has returned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/html/document/browser.h"
#include "platform/html/document/page_rights.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "tests/platform/html/document/memory_protocol.h"

namespace platform::html {
namespace {

// "app:" pages stand for the application's own, "web:" pages for a web server's.
std::map<std::string, std::string>& Pages() {
  static std::map<std::string, std::string> pages;
  return pages;
}

std::unique_ptr<InternetProtocol> ServePages() {
  return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
    auto it = Pages().find(url.substr(0, url.find('?')));
    if (it == Pages().end()) return false;
    *mime = url.find(".js") != std::string::npos ? "text/javascript" : "text/html";
    *bytes = it->second;
    return true;
  });
}

class PageRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNameSpace("app", &ServePages);
    RegisterNameSpace("web", &ServePages);
    AddressRules rules;
    rules.isRemote = [](const std::string& url) { return UrlScheme(url) != "app" && UrlScheme(url) != "file"; };
    rules.isApplicationAddress = [](const std::string& url) {
      return UrlScheme(url) == "app" || UrlScheme(url) == "file" || UrlScheme(url).empty();
    };
    SetAddressRules(rules);
    Pages().clear();
    Pages()["app:lib.js"] = "var appLib = 'read';";
    Pages()["web:lib.js"] = "var webLib = 'read';";
    Pages()["app:page.html"] = "<a id='a' href='app:next.html'>a</a><a id='w' href='web:page.html'>w</a>";
    Pages()["app:next.html"] = "<p>next</p>";
    Pages()["web:page.html"] =
        "<a id='a' href='app:next.html'>a</a><a id='w' href='web:next.html'>w</a>"
        "<script src='app:lib.js'></script><script src='web:lib.js'></script>";
    Pages()["web:next.html"] = "<p>web next</p>";
    browser.Advise(&events);
  }
  void TearDown() override {
    SetAddressRules({});
    UnregisterNameSpace("app");
    UnregisterNameSpace("web");
  }
  std::string Eval(const char16_t* code) { return EvalText(browser, code); }
  WebBrowser browser;
  Refusals events;
};

TEST_F(PageRightsTest, RightsFollowWhoAskedAndRemotePagesOpenNothingOfTheApplication) {
  struct Case {
    const char* first;  // opened by the application
    const char* link;   // the element the page's script clicks
    const char* shown;  // the page on show once the click's navigation ran
    bool remote;        // its rights
    bool refused;
  } cases[] = {
      {"app:page.html", "a", "app:next.html", false, false},
      {"app:page.html", "w", "web:page.html", true, false},
      {"web:page.html", "w", "web:next.html", true, false},
      {"web:page.html", "a", "web:page.html", true, true},  // the application's page: refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " clicks " + c.link);
    events.refused.clear();
    ASSERT_EQ(browser.Navigate2(c.first), S_OK);
    EXPECT_EQ(browser.ShowsRemotePage(), std::string(c.first).rfind("web:", 0) == 0);
    const std::string code = "document.getElementById('" + std::string(c.link) + "').click(); 'clicked'";
    EXPECT_EQ(Eval(std::u16string(code.begin(), code.end()).c_str()), "clicked");
    RunPendingNavigations();
    EXPECT_EQ(browser.LocationURL(), c.shown);
    EXPECT_EQ(browser.ShowsRemotePage(), c.remote);
    EXPECT_EQ(events.refused, c.refused ? std::vector<std::string>{"app:next.html"} : std::vector<std::string>{});
  }
  // The host opening an application page from the remote one is the application asking.
  ASSERT_EQ(browser.Navigate2("web:page.html"), S_OK);
  ASSERT_EQ(browser.Navigate2("app:next.html"), S_OK);
  EXPECT_FALSE(browser.ShowsRemotePage());
}

TEST_F(PageRightsTest, RemotePagesIncludeOnlyWebScripts) {
  ASSERT_EQ(browser.Navigate2("web:page.html"), S_OK);
  EXPECT_EQ(Eval(u"typeof appLib + ',' + typeof webLib"), "undefined,string");
  Pages()["app:both.html"] = "<script src='app:lib.js'></script><script src='web:lib.js'></script>";
  ASSERT_EQ(browser.Navigate2("app:both.html"), S_OK);
  EXPECT_EQ(Eval(u"typeof appLib + ',' + typeof webLib"), "string,string");
}

TEST_F(PageRightsTest, ResourceRulesByRightsAndScheme) {
  struct Case {
    PageRights rights;
    const char* url;
    bool script;
    bool allowHttp;
    bool allowed;
  } cases[] = {
      {PageRights::kRemote, "app:lib.js", true, false, false},
      {PageRights::kRemote, "file:///etc/passwd", true, false, false},
      {PageRights::kRemote, "lib.js", false, false, false},  // no scheme: the application's
      {PageRights::kRemote, "web:lib.js", true, false, true},
      {PageRights::kRemote, "http://example.test/a.js", true, false, true},
      {PageRights::kApplication, "app:lib.js", true, false, true},
      {PageRights::kApplication, "http://example.test/a.js", true, false, false},
      {PageRights::kApplication, "HTTP://example.test/a.js", true, false, false},
      {PageRights::kApplication, "http://example.test/a.js", true, true, true},
      {PageRights::kApplication, "http://example.test/a.png", false, false, true},  // not a script
      {PageRights::kApplication, "https://example.test/a.js", true, false, true},
      {PageRights::kApplication, "app:lib.js%00.png", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SetAllowHttpScripts(c.allowHttp);
    EXPECT_EQ(MayLoadResource(c.rights, c.url, c.script), c.allowed);
  }
  SetAllowHttpScripts(false);
}

TEST_F(PageRightsTest, AddressesWithANulAreRefused) {
  const struct {
    std::string url;
    bool nul;
  } cases[] = {
      {"app:page.html", false},
      {"app:page.html%00.txt", true},
      {"app:page.html%2500.txt", true},  // an escape that decodes to one
      {"app:page.html%252500.txt", true},
      {std::string("app:page.html\0.txt", 18), true},
      {"app:100%25.html", false},
      {"app:a%0", false},
      {"app:a%", false},
      {"app:a%01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(AddressHasNul(c.url), c.nul);
  }
  ASSERT_EQ(browser.Navigate2("app:next.html"), S_OK);
  EXPECT_EQ(browser.Navigate2("app:page.html%00.txt"), E_INVALIDARG);
  EXPECT_EQ(browser.LocationURL(), "app:next.html");
  EXPECT_EQ(events.refused, std::vector<std::string>{"app:page.html%00.txt"});
}

// A local file is shown as what it is: text after the file's name in the address does not make
// a log file a page.
TEST_F(PageRightsTest, LocalFileTypeComesFromTheFile) {
  char tmpl[] = "/tmp/vyr-page-rights-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/run.log") << "<html><script>var ran = 'yes';</script></html>";
  std::ofstream(dir + "/page.html") << "<html><script>var ran = 'yes';</script></html>";
  const struct {
    std::string url;
    const char* ran;
  } cases[] = {
      {"file://" + dir + "/run.log", "undefined"},
      {"file://" + dir + "/run.log#.html", "undefined"},
      {"file://" + dir + "/page.html", "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(browser.Navigate2(c.url), S_OK);
    EXPECT_EQ(Eval(u"typeof ran"), c.ran);
  }
  EXPECT_NE(LoadUrl("file://" + dir + "/run.log%00.html").result, S_OK);
  EXPECT_NE(browser.Navigate2("file://" + dir + "/run.log%00.html"), S_OK);
  std::filesystem::remove_all(dir);
}

// A timer's callback and an event handler that navigate keep running on their own heap; the
// navigation runs from the message loop once they returned.
TEST_F(PageRightsTest, NavigationFromTimersAndHandlersWaitsForTheScript) {
  Pages()["app:timer.html"] =
      "<a id='a' href='app:next.html'>a</a><button id='b' onclick=\"document.getElementById('a').click();"
      " var after = []; for (var i = 0; i < 100; ++i) after.push({i: i}); window.handled = after.length;\">b</button>"
      "<script>var done = 0; setTimeout(function () { document.getElementById('b').click();"
      " var more = []; for (var i = 0; i < 100; ++i) more.push('x' + i); done = more.length; }, 0);</script>";
  ASSERT_EQ(browser.Navigate2("app:timer.html"), S_OK);
  Document* first = browser.document();
  ASSERT_EQ(first->Engine()->RunDueTimers(), 1);
  // The page that asked is still on show, and both scripts ran to their end.
  EXPECT_EQ(browser.document(), first);
  EXPECT_EQ(Eval(u"done + ',' + window.handled"), "100,100");
  EXPECT_EQ(browser.PendingNavigations(), 1u);
  // The thread's message loop runs it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  MSG msg;
  while (browser.LocationURL() != "app:next.html" && std::chrono::steady_clock::now() < limit) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    else MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  EXPECT_EQ(browser.LocationURL(), "app:next.html");
  EXPECT_EQ(browser.PendingNavigations(), 0u);
}

// A browser that goes before its waiting navigation ran leaves nothing behind to run.
TEST_F(PageRightsTest, WaitingNavigationOfAClosedBrowserIsDropped) {
  auto other = std::make_unique<WebBrowser>();
  ASSERT_EQ(other->Navigate2("app:page.html"), S_OK);
  VARIANT r;
  VariantInit(&r);
  other->document()->Engine()->ExecScript(u"document.getElementById('a').click()", u"", &r);
  EXPECT_EQ(other->PendingNavigations(), 1u);
  other.reset();
  RunPendingNavigations();  // must not touch the closed browser
  SUCCEED();
}

}  // namespace
}  // namespace platform::html
