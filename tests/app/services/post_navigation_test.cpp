// Navigations that post, in the real container: an application's page sends a form by post and
// calls "VYRWBNavigateToURL" with post data and a header; a web server of the test's own on
// loopback keeps every request, so the test reads what went over the wire (method,
// Content-Type, the body's exact bytes). The answer page proves it loaded by asking its server
// for a mark; the application's page writes what "VYROnBeforeNavigation" told it into a file.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::web_test::Answer;
using vyr::web_test::Html;
using vyr::web_test::ReceivedRequest;
using vyr::web_test::RecordingHttpServer;

// A page from the web that tells its server it ran.
std::string AnswerPage(const std::string& mark) {
  return Html("<html><body><script>var x = new XMLHttpRequest(); x.open('GET', '/mark/" + mark +
              "', false); x.send(null);</script></body></html>");
}

// The application's page: what its container's "VYROnBeforeNavigation" hears, one line per
// event (address, headers and post data, the line breaks of the headers shown as "|").
std::string HearingScript(const vyr::testing::Scratch& dir, const std::string& more) {
  return "var HEARD = " + ScriptPath(dir.File("heard.txt")) + ", heard = '';\n" + R"js(
function VYROnBeforeNavigation(url, frame, headers, post, flag, top) {
  heard += url + ' [' + headers.replace(/\r\n/g, '|') + '] [' + post + ']\n';
  VYRCC.VYRWriteTextFile(HEARD, heard, 0);
}
)js" + more;
}

struct Heard {
  std::string heard;
  std::string log;
};

// Runs the application until `done` holds, then ends it.
Heard RunUntil(vyr::testing::Scratch& dir, const std::function<bool()>& done) {
  vyr::test::Process p = vyr::testing::StartApplication(dir);
  const bool finished = vyr::services::net_test::WaitUntil(done);
  kill(p.pid, SIGTERM);
  vyr::testing::FinishProcess(p);
  EXPECT_TRUE(finished) << "the application never got there\n" << ReadFile(dir.File("run.log"));
  return {ReadFile(dir.File("heard.txt")), ReadFile(dir.File("run.log"))};
}

ReceivedRequest Only(RecordingHttpServer& server, const std::string& path) {
  std::vector<ReceivedRequest> got = server.Received(path);
  EXPECT_EQ(got.size(), 1u) << path;
  return got.empty() ? ReceivedRequest{"(none)", path, {}, ""} : got.front();
}

TEST(PostNavigation, AFormSentByPostSendsItsFieldsAndLoadsTheAnswerItsRedirectNames) {
  RecordingHttpServer server;
  server.Respond("/form", Answer("303 See Other", "Location: /answer\r\n", ""));
  server.Respond("/answer", AnswerPage("form-answer"));
  vyr::testing::Scratch dir;
  vyr::testing::WriteApplication(dir, HearingScript(dir, "function ready() { document.getElementById('f').submit(); }\n"));
  // The form stands in the page's markup, before its script.
  std::string page = ReadFile(dir.File("Loader.html"));
  const std::string body = "<body onload=\"ready()\">\n";
  page.insert(page.find(body) + body.size(),
              "<form id='f' method='post' action='" + server.Base() +
                  "/form'>"
                  "<input name='text' value='two words &amp; more'>"
                  "<input type='checkbox' name='box' value='on' checked><input type='checkbox' name='off' value='no'>"
                  "<select name='pick'><option value='a'>A</option><option value='b' selected>B</option></select>"
                  "</form>\n");
  vyr::testing::WriteFile(dir.File("Loader.html"), page);

  RunUntil(dir, [&] { return server.Count("/mark/form-answer") > 0; });
  const ReceivedRequest posted = Only(server, "/form");
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(posted.body, "text=two+words+%26+more&box=on&pick=b");
  // The answer the server's 303 names is asked for with a plain GET.
  const ReceivedRequest answer = Only(server, "/answer");
  EXPECT_EQ(answer.method, "GET");
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(answer.Header("Content-Type"), "(none)");
}

// The application drives a container of its own that shows web pages; the events of such a
// container go to the page that holds it, so the application's page hears the post data.
TEST(PostNavigation, NavigateToUrlPostsItsDataWithItsHeaderAndTheHolderHearsIt) {
  RecordingHttpServer server;
  server.Respond("/blank", Html("<html><body>blank</body></html>"));
  server.Respond("/nav", AnswerPage("nav-answer"));
  vyr::testing::Scratch dir;
  vyr::testing::WriteApplication(dir, HearingScript(dir, "var BASE = '" + server.Base() + "', ANSWER = " +
                                                             ScriptPath(dir.File("answer.txt")) + ";\n" + R"js(
var web = null;
function ready() { web = VYRCC.VYRCreateDetachedContainer('', BASE + '/blank', 0, '', '', 'web', '', '')[1]; }
function VYROnDocumentComplete(url, top) {
  if (url != BASE + '/blank') return;
  setTimeout(function () {
    var answer = VYRCC.VYRWBNavigateToURL(BASE + '/nav', '', 'a=1&b=two+words', 'X-Test: yes\r\n', web, 0);
    VYRCC.VYRWriteTextFile(ANSWER, '' + answer, 0);
  }, 0);
}
)js"));
  const std::string expected = server.Base() + "/nav [X-Test: yes|] [a=1&b=two+words]\n";
  const Heard run = RunUntil(dir, [&] {
    return server.Count("/mark/nav-answer") > 0 && ReadFile(dir.File("heard.txt")).find(expected) != std::string::npos;
  });
  EXPECT_EQ(ReadFile(dir.File("answer.txt")), "0");
  const ReceivedRequest posted = Only(server, "/nav");
  EXPECT_EQ(posted.method, "POST");
  EXPECT_EQ(posted.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(posted.Header("X-Test"), "yes");
  EXPECT_EQ(posted.body, "a=1&b=two+words");
  EXPECT_NE(run.heard.find(expected), std::string::npos) << run.heard << run.log;
  // The page before it was asked for with a plain GET, and the holder heard no body for it.
  EXPECT_EQ(Only(server, "/blank").method, "GET");
  EXPECT_NE(run.heard.find(server.Base() + "/blank [] []\n"), std::string::npos) << run.heard;
}

}  // namespace
