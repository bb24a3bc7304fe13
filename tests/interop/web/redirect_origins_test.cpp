// A page reached through a redirect, in a small application run by the real container
// executable, headless: a victim's web server with an open redirect sends the application's
// web window on to an attacker's server. The attacker's page runs under its own address and
// origin: it reads none of the victim's localStorage, sessionStorage or cookies and may not
// request the victim's server, while it reaches its own. The same probe served by the victim
// itself, reached without a redirect, reads all of them (the probe could see the fault).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

using vyr::testing::ReadFile;
using vyr::web_test::Answer;
using vyr::web_test::FindingLines;
using vyr::web_test::RecordingHttpServer;

std::string Page(const std::string& script) {
  return Answer("200 OK", "Content-Type: text/html\r\n",
                std::string("<html><body><script>\n") + vyr::web_test::kNoting + script + "\n</script></body></html>");
}

// What a page can learn of the victim, sent to "/report" on the server the page came from.
std::string Probe(const std::string& victim, const std::string& then) {
  return "var VICTIM = '" + victim + "';\n" + R"js(
function get(url) { var x = new XMLHttpRequest(); x.open('GET', url, false); x.send(); return x.status + ' ' + x.responseText; }
put('local', attempt(function () { return localStorage.getItem('secret'); }));
put('session', attempt(function () { return sessionStorage.getItem('secret'); }));
put('cookie', document.cookie);
put('href', location.href);
put('url', document.URL);
put('victim', attempt(function () { return get(VICTIM + '/data'); }));
put('own', attempt(function () { return get('/data'); }));
var report = new XMLHttpRequest();
report.open('POST', '/report', false);
report.send(out.join('\n'));
)js" + then;
}

TEST(RedirectOrigins, APageReachedThroughARedirectRunsUnderTheOriginItCameFrom) {
  RecordingHttpServer victim, attacker;
  victim.Respond("/home", Page(R"js(
localStorage.setItem('secret', 'victim');
sessionStorage.setItem('secret', 'victim');
document.cookie = 'secret=victim';
location.href = '/direct';
)js"));
  // The control: the probe from the victim's own server, no redirect on the way.
  victim.Respond("/direct", Page(Probe(victim.Base(), "location.href = '/go';")));
  victim.Respond("/go", Answer("302 Found", "Location: " + attacker.Base() + "/evil\r\n", "moved"));
  victim.Respond("/data", Answer("200 OK", "", "victim data"));
  victim.Respond("/report", Answer("204 No Content", "", ""));
  attacker.Respond("/evil", Page(Probe(victim.Base(), "")));
  attacker.Respond("/data", Answer("200 OK", "", "attacker data"));
  attacker.Respond("/report", Answer("204 No Content", "", ""));

  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, victim.Base() + "/home");
  vyr::test::Process p = vyr::testing::StartApplication(dir, {"XDG_DATA_HOME=" + dir.File("data")});
  // The evil page reports to "/report" of wherever it believes it is.
  const bool reported = vyr::services::net_test::WaitUntil(
      [&] { return attacker.Count("/report") > 0 || victim.Count("/report") > 1; }, 120000);
  vyr::web_test::StopContainer(p);
  ASSERT_TRUE(reported) << ReadFile(dir.File("run.log"));

  ASSERT_EQ(victim.Count("/report"), 1u) << "the page the redirect led to ran at the victim's address";
  std::map<std::string, std::string> direct = FindingLines(victim.Received("/report")[0].body);
  EXPECT_EQ(direct["local"], "victim");
  EXPECT_EQ(direct["session"], "victim");
  EXPECT_EQ(direct["cookie"], "secret=victim");
  EXPECT_EQ(direct["href"], victim.Base() + "/direct");
  EXPECT_EQ(direct["victim"], "200 victim data");

  ASSERT_EQ(attacker.Count("/report"), 1u);
  std::map<std::string, std::string> evil = FindingLines(attacker.Received("/report")[0].body);
  EXPECT_EQ(evil["local"], "null");
  EXPECT_EQ(evil["session"], "null");
  EXPECT_EQ(evil["cookie"], "");
  EXPECT_EQ(evil["href"], attacker.Base() + "/evil");
  EXPECT_EQ(evil["url"], attacker.Base() + "/evil");
  EXPECT_EQ(evil["victim"], "threw Access is denied.");
  EXPECT_EQ(evil["own"], "200 attacker data");
  // The victim's own page asked twice (by its full address and as its own); the page the
  // redirect led to never reached it.
  EXPECT_EQ(victim.Count("/data"), 2u);
  EXPECT_EQ(attacker.Count("/data"), 1u);
}

}  // namespace
