// One HTTP exchange against web servers of the test's own on loopback: a redirect's address is
// put to the caller's rule before anything is sent there, the answer names the address it came
// from, and a server that trickles a byte now and then (never slow enough for a stall limit)
// is given up at the exchange's total-time limit. Redirect addresses are read as the URL
// parser reads them: Python's urljoin gives the same answers for these, but where the parser
// reads no address at all (a drive path after "vyr:", an empty Location, a broken one), which
// then leads nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/http_exchange.h"
#include "tests/interop/web/recording_http_server.h"

namespace platform::html {
namespace {

using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

TEST(HttpExchange, EveryRedirectIsAskedForBeforeItIsFollowed) {
  RecordingHttpServer first, second;
  first.Respond("/start", Answer("302 Found", "Location: " + second.Base() + "/next\r\n", ""));
  second.Respond("/next", Answer("307 Temporary Redirect", "Location: /last?x=1\r\n", ""));
  second.Respond("/last?x=1", Answer("200 OK", "Content-Type: text/plain\r\n", "arrived"));
  std::vector<std::string> asked;
  HttpExchange exchange;
  exchange.url = first.Base() + "/start";
  exchange.mayRequest = [&asked](const std::string& url) {
    asked.push_back(url);
    return true;
  };
  HttpOutcome outcome = RunHttpExchange(exchange);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body, "arrived");
  EXPECT_EQ(outcome.url, second.Base() + "/last?x=1");
  EXPECT_EQ(asked, (std::vector<std::string>{first.Base() + "/start", second.Base() + "/next", second.Base() + "/last?x=1"}));

  // Refused at the second server: nothing reaches it.
  exchange.mayRequest = [&first](const std::string& url) { return url.rfind(first.Base(), 0) == 0; };
  outcome = RunHttpExchange(exchange);
  EXPECT_EQ(outcome.failure, "refused");
  EXPECT_EQ(outcome.body, "");
  EXPECT_EQ(second.Count("/next"), 1u) << "only the first exchange went there";
}

TEST(HttpExchange, ATricklingServerIsGivenUpAtTheTotalLimit) {
  RecordingHttpServer server;
  server.Trickle("/drip");
  HttpExchange exchange;
  exchange.url = server.Base() + "/drip";
  exchange.mayRequest = [](const std::string&) { return true; };
  exchange.totalLimitMs = 1500;
  HttpOutcome outcome = RunHttpExchange(exchange);
  EXPECT_EQ(outcome.failure, "network");
  EXPECT_EQ(outcome.status, 12002);  // timed out
  EXPECT_EQ(outcome.body, "");
  // The caller's own shorter limit is told as its own.
  exchange.timeoutMs = 500;
  outcome = RunHttpExchange(exchange);
  EXPECT_EQ(outcome.failure, "timeout");
  EXPECT_EQ(server.Count("/drip"), 2u);
}

TEST(HttpExchange, RedirectAddressesAreReadAgainstTheAddressThatAnswered) {
  const struct {
    const char* base;
    const char* location;
    const char* next;
  } cases[] = {
      {"http://a.test/x/y", "/z", "http://a.test/z"},
      {"http://a.test/x/y", "z?q=1", "http://a.test/x/z?q=1"},
      {"http://a.test/x/y", "//b.test/p", "http://b.test/p"},
      {"https://a.test/x/", "http://b.test:8080/", "http://b.test:8080/"},
      {"http://a.test/x/y", "../../../up", "http://a.test/up"},
      {"http://a.test/x", "file:///etc/passwd", "file:///etc/passwd"},
      {"http://a.test/x", "vyr:C:\\app\\secret.html", ""},
      {"http://a.test/x", "", ""},
      {"http://a.test/x", "http://[::1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.location);
    EXPECT_EQ(ResolveRedirect(c.base, c.location), c.next);
  }
}

}  // namespace
}  // namespace platform::html
