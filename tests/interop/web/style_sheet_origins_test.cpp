// A web page's style sheets of its own origin and of another, in a small application run by the
// real container executable, headless, against two web servers of the test's own on loopback
// (two ports: two origins). The page reads and changes the rules of its own sheet; the rules of
// the other origin's sheet are not shown to it (reading, inserting, deleting and the mode's
// text all throw a security error), while that sheet still applies, says its address and is
// switched off and on by the page like any other.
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

TEST(StyleSheetOrigins, AWebPageReadsItsOwnSheetsRulesAndNoneOfAnotherOrigins) {
  RecordingHttpServer site, other;
  site.Respond("/own.css", Answer("200 OK", "Content-Type: text/css\r\n", "#box { width: 70px }\n"));
  other.Respond("/theme.css", Answer("200 OK", "Content-Type: text/css\r\n", "#box { width: 140px }\n"));
  site.Respond("/report", Answer("204 No Content", "", ""));
  site.Respond("/page", Answer("200 OK", "Content-Type: text/html\r\n",
                               "<html><head><link id=\"own\" rel=\"stylesheet\" href=\"/own.css\">"
                               "<link id=\"theme\" rel=\"stylesheet\" href=\"" + other.Base() +
                                   "/theme.css\"></head><body><div id=\"box\">box</div><script>\n" +
                                   vyr::web_test::kNoting + R"js(
var own = document.styleSheets[0], theme = document.styleSheets[1], box = document.getElementById('box');
put('own', attempt(function () { return own.cssRules.length + ' ' + own.cssRules[0].cssText; }));
put('ownChanged', attempt(function () { own.insertRule('#box { height: 30px }', 1); return box.offsetHeight; }));
put('width', box.offsetWidth);
put('rules', attempt(function () { return theme.cssRules.length; }));
put('ieRules', attempt(function () { return theme.rules.length; }));
put('insert', attempt(function () { return theme.insertRule('#box { width: 5px }', 0); }));
put('delete', attempt(function () { theme.deleteRule(0); return 'deleted'; }));
put('text', attempt(function () { return theme.cssText; }));
put('href', theme.href);
put('off', attempt(function () { theme.disabled = true; return box.offsetWidth; }));
put('on', attempt(function () { document.getElementById('theme').disabled = false; return box.offsetWidth; }));
var report = new XMLHttpRequest();
report.open('POST', '/report', false);
report.send(out.join('\n'));
</script></body></html>)js"));

  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, site.Base() + "/page");
  vyr::test::Process p = vyr::testing::StartApplication(dir, {"XDG_DATA_HOME=" + dir.File("data")});
  const bool reported = vyr::services::net_test::WaitUntil([&] { return site.Count("/report") > 0; }, 120000);
  vyr::web_test::StopContainer(p);
  ASSERT_TRUE(reported) << ReadFile(dir.File("run.log"));

  std::map<std::string, std::string> found = FindingLines(site.Received("/report")[0].body);
  EXPECT_EQ(found["own"], "1 #box { width: 70px; }");
  EXPECT_EQ(found["ownChanged"], "30");
  // The other origin's sheet, later in the page, applies as it is.
  EXPECT_EQ(found["width"], "140");
  const std::string refused = "threw DOM Exception: SECURITY_ERR (18)";
  EXPECT_EQ(found["rules"], refused);
  EXPECT_EQ(found["ieRules"], refused);
  EXPECT_EQ(found["insert"], refused);
  EXPECT_EQ(found["delete"], refused);
  EXPECT_EQ(found["text"], refused);
  EXPECT_EQ(found["href"], other.Base() + "/theme.css");
  EXPECT_EQ(found["off"], "70");
  EXPECT_EQ(found["on"], "140");
}

}  // namespace
