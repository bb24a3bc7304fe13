// A web page's dialogs, in a small application run by the real container executable, headless,
// from a web server of the test's own on loopback. The application shows the page in a window of
// its own and places the windows the page opens, as it does for window.open. The page's dialog
// of its own origin hands its arguments and return value back and forth, and is a plain web page
// (no application objects); a dialog of the application's pages or of a local file makes no
// window at all and returns nothing.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

using vyr::testing::ReadFile;
using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WebPageDialogs, AWebPageGetsItsOwnDialogsAndNoneOfTheApplications) {
  RecordingHttpServer web;
  // The application lets the page open windows only once it has its window: until then the
  // page's tries are refused by the popup blocker, and it tries again.
  web.Respond("/page", Answer("200 OK", "Content-Type: text/html\r\n", R"html(<html><body><script>
function report(text) { var x = new XMLHttpRequest(); x.open('POST', '/report', false); x.send(text); }
var shared = {n: 1}, tries = 0;
var every = setInterval(function () {
  var own = showModalDialog('/dialog', shared, 'dialogWidth:200px; dialogHeight:120px');
  if (own === undefined && ++tries < 500) return;
  clearInterval(every);
  var app = showModalDialog('vyr:Loader.html', shared), file = showModalDialog('file:///etc/hostname', shared),
      modeless = showModelessDialog('vyr:Loader.html', shared);
  report(['own ' + own, 'seen ' + shared.seen, 'application ' + app, 'file ' + file, 'modeless ' + modeless].join('; '));
}, 20);
</script></body></html>)html"));
  web.Respond("/dialog", Answer("200 OK", "Content-Type: text/html\r\n", R"html(<html><body><script>
var a = window.dialogArguments;
a.seen = 'by a dialog with ' + typeof VYRCC + ' application objects';
returnValue = 'from the web dialog ' + a.n;
close();
</script></body></html>)html"));
  web.Respond("/report", Answer("204 No Content", "", ""));

  vyr::testing::Scratch dir;
  // The application places what the page opens through its answer, as for any web page's
  // window (a web page's request never reaches the application's objects).
  vyr::testing::WriteApplication(dir, R"js(
function VYROnWBNewWindowQueryParams(tab, inited, requested, url) {
  console.log('the application places ' + url);
  return [null, url, '', '', '', 'dialog'];
}
function VYROnWBNewWindow(event, container) { event.Result = true; }
function ready() {
  var page = VYRCC.VYRNewWindow(VYRCC, ')js" + web.Base() + R"js(/page', 'Web', 0, 0, 300, 200, 0, '', 'web', '',
                                WB_VISIBLE, 'notifyparent')[1];
  page.PopupBlocker = 0;
})js");
  vyr::test::Process p = vyr::testing::StartApplication(dir);
  std::thread reader([&] { vyr::test::ReadAll(p.out); });
  const bool reported =
      vyr::services::net_test::WaitUntil([&] { return !web.Received("/report").empty(); }, 60000);
  vyr::web_test::StopContainer(p, &reader);
  const std::string log = ReadFile(dir.File("run.log"));
  ASSERT_TRUE(reported) << log.substr(0, 6000);
  EXPECT_EQ(web.Received("/report")[0].body,
            "own from the web dialog 1; seen by a dialog with undefined application objects; application undefined; "
            "file undefined; modeless null")
      << log;
  // Only the page's own dialog made a window; the others were refused before any was asked for.
  EXPECT_EQ(Count(log, "the application places "), 1u) << log;
  EXPECT_EQ(Count(log, "the application places " + web.Base() + "/dialog"), 1u) << log;
  EXPECT_EQ(Count(log, "NavigationRefused: \"vyr:Loader.html\""), 2u) << log;
  EXPECT_EQ(Count(log, "NavigationRefused: \"file:///etc/hostname\""), 1u) << log;
}

}  // namespace
