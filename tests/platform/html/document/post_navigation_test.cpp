// Navigations that carry a body, over real transfers to a web server of the test's own on
// loopback: the server keeps every request, so each case reads what really went over the wire
// (method, Content-Type, the body's exact bytes). A redirect after a post goes on as a plain GET
// for 301, 302 and 303 and posts again for 307 and 308; the travel log and a refresh post a page
// again with the body that got it, once the user agrees; a form sent by post sends its fields as
// the body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/browser.h"
#include "platform/user/user.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/platform/html/document/memory_protocol.h"

namespace platform::html {
namespace {

using vyr::web_test::Answer;
using vyr::web_test::Html;
using vyr::web_test::ReceivedRequest;
using vyr::web_test::RecordingHttpServer;

// Hears what each navigation's BeforeNavigate2 sees of the request, and gives a page's new
// window a browser of its own.
class Heard : public WebBrowserEvents {
 public:
  explicit Heard(WebBrowser* self) : self_(self) {}
  void BeforeNavigate2(const std::string& url, DWORD, bool*) override {
    before.push_back(url + " [" + self_->RequestHeaders() + "] [" + self_->RequestPostData() + "]");
  }
  void NewWindow3(WebBrowser** target, bool* cancel, DWORD, const std::string&, const std::string&) override {
    *target = opened;
    *cancel = opened == nullptr;
  }
  std::vector<std::string> before;
  WebBrowser* opened = nullptr;

 private:
  WebBrowser* self_;
};

class PostNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    browser.Advise(&heard);
    RegisterNameSpace("mem", [] {
      return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
        if (url != "mem:page.html") return false;
        *mime = "text/html";
        *bytes = "<html><body><script>var here = 'mem';</script></body></html>";
        return true;
      });
    });
  }
  void TearDown() override { UnregisterNameSpace("mem"); }
  ReceivedRequest Last(const std::string& path) {
    std::vector<ReceivedRequest> got = server.Received(path);
    return got.empty() ? ReceivedRequest{"(none)", path, {}, ""} : got.back();
  }
  RecordingHttpServer server;
  WebBrowser browser;
  Heard heard{&browser};
};

TEST_F(PostNavigation, ABodyIsPostedWithTheCallersHeadersAndAFormTypeByDefault) {
  server.Respond("/take", Html("<script>var here = 'answer';</script>"));
  // No type named: the body is a form's fields. The caller's own header goes along; lines the
  // transfer owns, broken lines and the container's own directives do not.
  const std::string headers =
      "X-Test: yes\r\nHost: elsewhere.test\r\nContent-Length: 1\r\nBroken line\r\nX-Bad name: 1\r\n"
      "VYRCC-VYRPragma: navigation-noevent\r\nX-Also: two words\n";
  ASSERT_EQ(browser.Navigate2(server.Base() + "/take", 0, headers, "a=1&b=%C3%A9+x"), S_OK);
  EXPECT_EQ(EvalText(browser, u"here"), "answer");
  ReceivedRequest got = Last("/take");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, "a=1&b=%C3%A9+x");
  EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.Header("Content-Length"), "14");
  EXPECT_EQ(got.Header("X-Test"), "yes");
  EXPECT_EQ(got.Header("X-Also"), "two words");
  EXPECT_EQ(got.Header("Host"), server.Base().substr(7));
  EXPECT_EQ(got.Header("VYRCC-VYRPragma"), "(none)");
  EXPECT_EQ(got.Header("X-Bad name"), "(none)");

  // A type the caller names is the body's type; bytes that are not text go as they are.
  const std::string binary("\x01\x00\xff{\"k\":1}", 11);
  ASSERT_EQ(browser.Navigate2(server.Base() + "/take", 0, "Content-Type: application/json\r\n", binary), S_OK);
  got = Last("/take");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, binary);
  EXPECT_EQ(got.Header("Content-Type"), "application/json");

  // Without a body the request is a GET, with the caller's headers.
  ASSERT_EQ(browser.Navigate2(server.Base() + "/take", 0, "X-Test: get\r\n"), S_OK);
  got = Last("/take");
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(got.Header("X-Test"), "get");
  EXPECT_EQ(got.Header("Content-Type"), "(none)");
  EXPECT_EQ(server.Count("/take"), 3u);
}

TEST_F(PostNavigation, ARedirectAfterAPostGoesOnAsAGetUnlessItAsksToPostAgain) {
  const struct {
    const char* status;
    const char* method;  // of the request that reaches the redirect's address
    bool body;
  } cases[] = {
      {"301 Moved Permanently", "GET", false},  {"302 Found", "GET", false},
      {"303 See Other", "GET", false},          {"307 Temporary Redirect", "POST", true},
      {"308 Permanent Redirect", "POST", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string from = "/from" + std::to_string(n), to = "/to" + std::to_string(n);
    ++n;
    server.Respond(from, Answer(c.status, "Location: " + to + "\r\n", ""));
    server.Respond(to, Html("<script>var here = 'after';</script>"));
    ASSERT_EQ(browser.Navigate2(server.Base() + from, 0, "X-Kept: 1\r\n", "q=post"), S_OK);
    EXPECT_EQ(browser.LocationURL(), server.Base() + to);
    EXPECT_EQ(EvalText(browser, u"here"), "after");
    EXPECT_EQ(Last(from).method, "POST");
    EXPECT_EQ(Last(from).body, "q=post");
    ReceivedRequest next = Last(to);
    EXPECT_EQ(next.method, c.method);
    EXPECT_EQ(next.body, c.body ? "q=post" : "");
    EXPECT_EQ(next.Header("Content-Type"), c.body ? "application/x-www-form-urlencoded" : "(none)");
    EXPECT_EQ(next.Header("X-Kept"), "1");
    // A refresh asks for the page as it was got: posted again only where the redirect posted.
    ASSERT_EQ(browser.Refresh(), S_OK);
    EXPECT_EQ(server.Count(to), 2u);
    EXPECT_EQ(Last(to).method, c.method);
    EXPECT_EQ(Last(to).body, c.body ? "q=post" : "");
    EXPECT_EQ(server.Count(from), 1u);
  }
}

TEST_F(PostNavigation, TheTravelLogAndARefreshPostAPostedPageAgain) {
  server.Respond("/posted", Html("<title>Posted</title>"));
  server.Respond("/plain", Html("<title>Plain</title>"));
  ASSERT_EQ(browser.Navigate2(server.Base() + "/posted", 0, "Content-Type: text/plain\r\n", "first=1"), S_OK);
  ASSERT_EQ(browser.Navigate2(server.Base() + "/plain"), S_OK);
  ASSERT_EQ(browser.GoBack(), S_OK);
  EXPECT_EQ(browser.LocationURL(), server.Base() + "/posted");
  ASSERT_EQ(browser.Refresh(), S_OK);
  ASSERT_EQ(browser.GoForward(), S_OK);
  std::vector<ReceivedRequest> posted = server.Received("/posted");
  ASSERT_EQ(posted.size(), 3u);
  for (const ReceivedRequest& r : posted) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "first=1");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  }
  std::vector<ReceivedRequest> plain = server.Received("/plain");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain.back().method, "GET");
  // Every navigation told its body to BeforeNavigate2, the re-sent ones too.
  const std::string posting = server.Base() + "/posted [Content-Type: text/plain\r\n] [first=1]";
  EXPECT_EQ(heard.before, (std::vector<std::string>{posting, server.Base() + "/plain [] []", posting, posting,
                                                    server.Base() + "/plain [] []"}));
}

// Sending a body again may repeat what it did (an order, a payment): a refresh of a posted
// page and a move back or forward to one ask the user first, in the page's box; Cancel sends
// nothing and keeps the page shown, OK posts again. A page got without a body asks nothing.
TEST_F(PostNavigation, APostedPageIsPostedAgainOnlyWhenTheUserAgrees) {
  std::vector<std::string> asked;
  int answer = IDCANCEL;
  user::SetMessageBoxPolicy([&](const std::string&, const std::string& text, UINT) {
    asked.push_back(text);
    return answer;
  });
  struct Reset {
    ~Reset() { user::SetMessageBoxPolicy(nullptr); }
  } reset;
  server.Respond("/posted", Html("<title>Posted</title>"));
  server.Respond("/plain", Html("<title>Plain</title>"));
  ASSERT_EQ(browser.Navigate2(server.Base() + "/posted", 0, "Content-Type: text/plain\r\n", "order=1"), S_OK);
  EXPECT_TRUE(asked.empty());
  ASSERT_EQ(browser.Refresh(), S_OK);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("sent again"), std::string::npos) << asked[0];
  EXPECT_EQ(server.Count("/posted"), 1u);
  EXPECT_EQ(browser.LocationURL(), server.Base() + "/posted");
  ASSERT_EQ(browser.Navigate2(server.Base() + "/plain"), S_OK);
  ASSERT_EQ(browser.Refresh(), S_OK);
  const int entries = browser.TravelLength();
  EvalText(browser, u"location.reload()");
  RunPendingNavigations();
  EXPECT_EQ(server.Count("/plain"), 3u);
  EXPECT_EQ(browser.TravelLength(), entries);  // a reload is no new page of the history
  EXPECT_EQ(asked.size(), 1u);                 // a plain page is got again without a word
  ASSERT_EQ(browser.GoBack(), S_OK);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(server.Count("/posted"), 1u);
  EXPECT_EQ(browser.LocationURL(), server.Base() + "/plain");
  answer = IDOK;
  ASSERT_EQ(browser.GoBack(), S_OK);
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(browser.LocationURL(), server.Base() + "/posted");
  EXPECT_EQ(server.Count("/posted"), 2u);
  EXPECT_EQ(Last("/posted").body, "order=1");
  // The page's own reload asks too, once its script is done.
  EvalText(browser, u"location.reload()");
  RunPendingNavigations();
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(server.Count("/posted"), 3u);
  EXPECT_EQ(Last("/posted").method, "POST");
  EXPECT_EQ(browser.TravelLength(), entries);
}

TEST_F(PostNavigation, AFormSentByPostSendsItsFieldsAsTheBody) {
  server.Respond("/form?keep=1", Html("<script>var here = 'answered';</script>"));
  const std::string page =
      "<html><body><form id='f' method='POST' action='" + server.Base() +
      "/form?keep=1#place'>"
      "<input name='text' value='two words &amp; more'>"
      "<input type='checkbox' name='box' value='on' checked><input type='checkbox' name='off' value='no'>"
      "<select name='pick'><option value='a'>A</option><option value='b' selected>B</option></select>"
      "<input type='submit' name='go' value='Go'>"
      "</form></body></html>";
  server.Respond("/page", Html(page));
  ASSERT_EQ(browser.Navigate2(server.Base() + "/page"), S_OK);
  EvalText(browser, u"document.getElementById('f').submit()");
  RunPendingNavigations();
  ASSERT_EQ(EvalText(browser, u"here"), "answered");
  ReceivedRequest got = Last("/form?keep=1");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got.body, "text=two+words+%26+more&box=on&pick=b");

  // A form without fields still posts, with an empty body.
  server.Respond("/empty", Html("<form id='e' method='post' action='/form?keep=1'></form>"));
  ASSERT_EQ(browser.Navigate2(server.Base() + "/empty"), S_OK);
  EvalText(browser, u"document.getElementById('e').submit()");
  RunPendingNavigations();
  ASSERT_EQ(EvalText(browser, u"here"), "answered");
  got = Last("/form?keep=1");
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(got.Header("Content-Length"), "0");
  EXPECT_EQ(server.Count("/form?keep=1"), 2u);
}

TEST_F(PostNavigation, AFormIsEncodedAsItsEnctypeSays) {
  server.Respond("/enc", Html("<script>var here = 'encoded';</script>"));
  const std::string fields = "<input name='plain' value='a b&amp;c'><input name='we&quot;ird' value='x=y'>"
                             "<textarea name='area'>two\tcells</textarea>";
  const struct {
    const char* enctype;
    const char* type;  // the Content-Type sent, up to its parameters
    // The body, "@" standing for the boundary of a multipart body.
    const char* body;
  } cases[] = {
      {"", "application/x-www-form-urlencoded", "plain=a+b%26c&we%22ird=x%3Dy&area=two%09cells"},
      {"application/x-www-form-urlencoded", "application/x-www-form-urlencoded",
       "plain=a+b%26c&we%22ird=x%3Dy&area=two%09cells"},
      {"something/else", "application/x-www-form-urlencoded", "plain=a+b%26c&we%22ird=x%3Dy&area=two%09cells"},
      {"TEXT/PLAIN", "text/plain", "plain=a b&c\r\nwe\"ird=x=y\r\narea=two\tcells\r\n"},
      // Each field a part; a quote in a name is escaped so that it cannot end the quoted text.
      {"multipart/form-data", "multipart/form-data; boundary=",
       "--@\r\nContent-Disposition: form-data; name=\"plain\"\r\n\r\na b&c\r\n"
       "--@\r\nContent-Disposition: form-data; name=\"we%22ird\"\r\n\r\nx=y\r\n"
       "--@\r\nContent-Disposition: form-data; name=\"area\"\r\n\r\ntwo\tcells\r\n"
       "--@--\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enctype);
    server.Respond("/page", Html("<form id='f' method='post' action='/enc' enctype='" + std::string(c.enctype) + "'>" +
                                 fields + "</form>"));
    ASSERT_EQ(browser.Navigate2(server.Base() + "/page"), S_OK);
    EvalText(browser, u"document.getElementById('f').submit()");
    RunPendingNavigations();
    ASSERT_EQ(EvalText(browser, u"here"), "encoded");
    const ReceivedRequest got = Last("/enc");
    EXPECT_EQ(got.method, "POST");
    const std::string type = got.Header("Content-Type");
    ASSERT_EQ(type.substr(0, std::string(c.type).size()), c.type);
    std::string body = c.body;
    const std::string boundary = type.substr(std::string(c.type).size());
    if (body.find('@') != std::string::npos) {
      // A boundary of its own: long enough that no field holds it by chance.
      EXPECT_GE(boundary.size(), 16u);
      for (size_t at; (at = body.find('@')) != std::string::npos;) body.replace(at, 1, boundary);
    } else {
      EXPECT_EQ(boundary, "");
    }
    EXPECT_EQ(got.body, body);
  }
  // Two sends draw two boundaries.
  EXPECT_NE(EncodeFormBody({{"a", "1", false, {}, {}}}, "multipart/form-data").contentType,
            EncodeFormBody({{"a", "1", false, {}, {}}}, "multipart/form-data").contentType);
}

TEST_F(PostNavigation, AFormSentByPostToANewWindowPostsThere) {
  server.Respond("/new", Html("<script>var here = 'new window';</script>"));
  server.Respond("/page", Html("<form id='f' method='post' target='_blank' action='/new'>"
                               "<input name='n' value='1'></form>"));
  WebBrowser opened;
  heard.opened = &opened;
  ASSERT_EQ(browser.Navigate2(server.Base() + "/page"), S_OK);
  EvalText(browser, u"document.getElementById('f').submit()");
  RunPendingNavigations();
  ASSERT_NE(opened.document(), nullptr);
  EXPECT_EQ(EvalText(opened, u"here"), "new window");
  EXPECT_EQ(browser.LocationURL(), server.Base() + "/page");
  EXPECT_EQ(Last("/new").method, "POST");
  EXPECT_EQ(Last("/new").body, "n=1");
}

TEST_F(PostNavigation, OtherSchemesLoadTheirAddressAndIgnoreTheBody) {
  ASSERT_EQ(browser.Navigate2("mem:page.html", 0, "X-Test: 1\r\n", "ignored=1"), S_OK);
  EXPECT_EQ(EvalText(browser, u"here"), "mem");
  EXPECT_EQ(heard.before, (std::vector<std::string>{"mem:page.html [X-Test: 1\r\n] []"}));
  // A refresh of that page sends nothing either.
  ASSERT_EQ(browser.Refresh(), S_OK);
  EXPECT_EQ(heard.before.back(), "mem:page.html [] []");
}

}  // namespace
}  // namespace platform::html
