// The transfers of a small application's page and of a web page it shows, run by the real
// container executable, headless, against a web server of the test's own on loopback that
// trickles its answers a byte at a time (fast enough that no stall limit ends them). The web
// page asks for more such answers than the container has transfer threads; the application's
// own request, asked for while they are all held, is still answered.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

TEST(TransferShares, AWebPagesHeldRequestsLeaveTheApplicationsRequestItsTurn) {
  RecordingHttpServer web;
  // Twelve: more than all the transfer threads the container ever had for pages.
  web.Respond("/page", Answer("200 OK", "Content-Type: text/html\r\n",
                              "<html><body><script>for (var i = 0; i < 12; i++) {"
                              " var x = new XMLHttpRequest(); x.open('GET', '/slow?' + i); x.send(); }"
                              "</script></body></html>"));
  for (int i = 0; i < 12; ++i) web.Trickle("/slow?" + std::to_string(i));
  auto held = [&web] {
    int open = 0;
    for (int i = 0; i < 12; ++i) open += static_cast<int>(web.OpenCount("/slow?" + std::to_string(i)));
    return open;
  };
  // Answered once the web page's requests are being trickled to.
  web.RespondWhen("/held", Answer("200 OK", "", "held"), [&held] { return held() > 0; });
  web.Respond("/app", Answer("200 OK", "", "answered"));

  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, web.Base() + "/page",
                             "  var BASE = '" + web.Base() + "', RESULT = " + ScriptPath(dir.File("result.txt")) + R"js(;
  var wait = new XMLHttpRequest();
  wait.open('GET', BASE + '/held', false);
  wait.send();
  var own = new XMLHttpRequest();
  own.onreadystatechange = function () {
    if (own.readyState != 4) return;
    VYRCC.VYRWriteTextFile(RESULT, wait.responseText + ' ' + own.status + ' ' + own.responseText, 2);
    VYRCC.VYRCCExit(0);
  };
  own.open('GET', BASE + '/app');
  own.send();)js");
  vyr::test::Process p = vyr::testing::StartApplication(dir);
  // Generous for a loaded machine; the fault made the application wait for as long as the
  // server went on trickling.
  const bool answered =
      vyr::services::net_test::WaitUntil([&] { return !ReadFile(dir.File("result.txt")).empty(); }, 120000);
  const int heldAtTheEnd = held();
  vyr::web_test::StopContainer(p);
  ASSERT_TRUE(answered) << ReadFile(dir.File("run.log"));
  EXPECT_EQ(ReadFile(dir.File("result.txt")), "held 200 answered");
  EXPECT_EQ(web.Count("/app"), 1u);
  // The web page's requests were still held when the application's was answered.
  EXPECT_GT(heldAtTheEnd, 0);
}

}  // namespace
