// Page rights in the real container executable, run headless: the application's own pages keep
// their rights through the navigations they make (also from a timer), include what they own and
// plain http scripts only when the definitions allow it, and never open an address with a NUL;
// a page from a web server of the test's own reads none of the application's or the disk's
// files, opens none of the application's pages or local files, and navigates from timers and
// event handlers without bringing the container down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "package/paths.h"
#include "tests/app/wiring/scratch.h"
#include "tests/host/loopback_http_server.h"
#include "tests/support/process.h"

namespace {

using vyr::host::testing::LoopbackHttpServer;
using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// A page that, were it ever run with the application's rights, ends the container with `code`.
std::string Tripwire(int code) {
  return "<html><body><script>VYRCC.VYRCCExit(" + std::to_string(code) + ");</script></body></html>";
}

std::string HttpPage(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Replaces every "{NAME}" of `text` by its value.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string key = "{" + name + "}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

// The application's folder: its definitions, the files its pages include, and pages that must
// never run with its rights (a log-like file holding a page among them).
void WriteFolder(const Scratch& dir, const std::string& extraDefinitions) {
  WriteFile(dir.File("Loader.def"),
            "application\r\n\tname: Rights Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x52\r\n" + extraDefinitions);
  WriteFile(dir.File("app.js"), "var fromApp = 'read';\n");
  WriteFile(dir.File("local.js"), "var fromDisk = 'read';\n");
  WriteFile(dir.File("child.html"), Tripwire(66));
  WriteFile(dir.File("planted.html"), Tripwire(67));
  WriteFile(dir.File("planted.log"), "12:00:00 error: " + Tripwire(68) + "\r\n");
}

vyr::test::Process Start(const Scratch& dir) {
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")",
                                   "--msgbox-answer=ok", dir.File("Loader.html")};
  return vyr::test::StartProcess(dir.Path(), argv);
}

// Reads a started program's console while it runs, so that it never blocks on a full pipe.
struct ConsoleDrain {
  explicit ConsoleDrain(vyr::test::Process& p)
      : out([&p, this] { outText = vyr::test::ReadAll(p.out); }), err([&p, this] { errText = vyr::test::ReadAll(p.err); }) {}
  void Join() {
    if (out.joinable()) out.join();
    if (err.joinable()) err.join();
  }
  std::string outText, errText;
  std::thread out, err;
};

// The steps a page takes one timer after another: each one points the link at the next
// address and clicks it; a navigation that is refused leaves the page running for the next.
const char kStepper[] = R"js(
var at = 0;
function step() {
  var link = document.getElementById('go');
  var next = steps[at++];
  if (typeof next == 'function') next = next();
  link.setAttribute('href', next);
  if (at < steps.length) setTimeout(step, 1);
  link.click();
}
setTimeout(step, 1);
)js";

// The application's page: what it includes, then addresses with a NUL (the planted log would
// end the container with 68 if it were ever parsed as a page), then a file page of its own
// that ends the container with 99 through its native object.
TEST(ApplicationPageRights, KeptThroughTimerNavigationWithIncludesAndNulAddressesJudged) {
  struct Case {
    const char* what;
    std::string definitions;
    const char* webInclude;  // what the page finds of the plain http include
    int requests;            // of the include at the server
  } cases[] = {
      {"by default", "", "undefined", 0},
      {"allowed by the definitions", "security\r\n\tallow http scripts: yes\r\n", "read", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    LoopbackHttpServer server({{"/inc.js", HttpPage("text/javascript", "var fromWeb = 'read';\n")}});
    WriteFolder(dir, c.definitions);
    WriteFile(dir.File("second.html"), "<html><body><script>VYRCC.VYRCCExit(99);</script></body></html>");
    const std::map<std::string, std::string> values = {
        {"DIR", dir.Path()}, {"WEB", server.Base()}, {"VYRDIR", "vyr:" + vyr::package::FromHostPath(dir.Path())}};
    WriteFile(dir.File("Loader.html"),
              Fill("<html><head><title>Rights</title></head><body><a id='go' href='#'>go</a>\n"
                   "<script src='{VYRDIR}\\app.js'></script>\n"
                   "<script src='file://{DIR}/local.js'></script>\n"
                   "<script src='{WEB}/inc.js'></script>\n"
                   "<script>\n"
                   "VYRCC.VYRLog('includes: app ' + (typeof fromApp == 'string' ? fromApp : 'undefined') +"
                   " ', disk ' + (typeof fromDisk == 'string' ? fromDisk : 'undefined') +"
                   " ', web ' + (typeof fromWeb == 'string' ? fromWeb : 'undefined'));\n"
                   "var steps = ['file://{DIR}/planted.log%00.html', 'file://{DIR}/planted.log%2500.html',"
                   " function () { return 'file://{DIR}/planted.log' + String.fromCharCode(0) + '.html'; },"
                   " function () { VYRCC.VYRLog('still the loader after ' + at + ' steps'); return 'second.html'; }];\n",
                   values) +
                  kStepper + "</script></body></html>");
    vyr::test::Process p = Start(dir);
    ConsoleDrain console(p);
    console.Join();
    const int code = vyr::test::Wait(p);
    const std::string log = ReadFile(dir.File("run.log"));
    EXPECT_EQ(code, 99) << console.errText << log;
    EXPECT_NE(log.find(std::string("includes: app read, disk read, web ") + c.webInclude), std::string::npos) << log;
    EXPECT_NE(log.find("still the loader after 4 steps"), std::string::npos) << log;
    EXPECT_EQ(server.Requests("/inc.js"), c.requests);
    EXPECT_EQ(console.errText.find("AddressSanitizer"), std::string::npos) << console.errText;
  }
}

// The application's page opens a page of the test's web server; that page tries the
// application's and the disk's files, the application's page with a query, planted local pages
// and a NUL address, then reports what it found to the server and goes on to a page that
// navigates from an event handler that a timer clicks. None of the tripwires ends the
// container, which is still running when the last page has been asked for.
TEST(RemotePageRights, ReachNoLocalFileOrPageAndNavigateFromScriptSafely) {
  Scratch dir;
  WriteFolder(dir, "");
  LoopbackHttpServer server({});
  const std::map<std::string, std::string> values = {
      {"DIR", dir.Path()}, {"WEB", server.Base()}, {"VYRDIR", "vyr:" + vyr::package::FromHostPath(dir.Path())}};
  server.Answer("/web.js", HttpPage("text/javascript", "var fromWeb = 'read';\n"));
  server.Answer("/start.html",
                HttpPage("text/html",
                         Fill("<html><body><a id='go' href='#'>go</a>\n"
                              "<script src='{VYRDIR}\\app.js'></script>\n"
                              "<script src='file://{DIR}/local.js'></script>\n"
                              "<script src='{WEB}/web.js'></script>\n"
                              "<script>\n"
                              "var found = 'app=' + typeof fromApp + '&disk=' + typeof fromDisk + '&web=' + typeof fromWeb;\n"
                              "var steps = ['vyr:/child.html?x', 'file://{DIR}/child.html', 'file://{DIR}/planted.html',"
                              " 'file://{DIR}/planted.log%00.html', 'file://{DIR}/planted.log',"
                              " function () { return '{WEB}/done.html?' + found + '&steps=' + at; }];\n",
                              values) +
                             kStepper + "</script></body></html>"));
  // The report is answered only as expected: a page that found anything of the application's or
  // the disk's asks for another address and meets "not found". On the page, a timer clicks a
  // button whose handler clicks a link: the page goes while both run.
  const std::string report = "/done.html?app=undefined&disk=undefined&web=string&steps=6";
  server.Answer(report,
                HttpPage("text/html",
                         Fill("<html><body><a id='b' href='{WEB}/end.html'>end</a>"
                              "<button id='t' onclick=\"document.getElementById('b').click(); window.after = [1, 2, 3];\">"
                              "t</button>\n<script>setTimeout(function () {\n"
                              "  document.getElementById('t').click();\n"
                              "  var kept = [];\n"
                              "  for (var i = 0; i < 1000; ++i) kept.push({n: i, text: 'x' + i});\n"
                              "}, 1);</script></body></html>",
                              values)));
  server.Answer("/end.html", HttpPage("text/html", "<html><body>end</body></html>"));
  WriteFile(dir.File("Loader.html"),
            Fill("<html><head><title>Rights</title></head><body><a id='go' href='#'>go</a>\n"
                 "<script>var steps = ['{WEB}/start.html'];\n",
                 values) +
                kStepper + "</script></body></html>");

  vyr::test::Process p = Start(dir);
  ConsoleDrain console(p);
  const bool ended = server.WaitFor("/end.html", std::chrono::seconds(50));
  // Still running: no tripwire ended it, and no navigation freed a running script's heap.
  int status = 0;
  const pid_t gone = waitpid(p.pid, &status, WNOHANG);
  EXPECT_TRUE(ended);
  EXPECT_EQ(gone, 0) << "the container ended with " << status;
  if (gone == 0) kill(p.pid, SIGTERM);
  console.Join();
  vyr::test::Wait(p);
  const std::string log = ReadFile(dir.File("run.log"));
  const std::vector<std::string> expected = {
      "/start.html", "/web.js", report, "/end.html"};
  EXPECT_EQ(server.Paths(), expected) << console.errText << log;
  EXPECT_EQ(console.errText.find("AddressSanitizer"), std::string::npos) << console.errText;
  // Each refused navigation is in the log with the address it named.
  for (const char* refused : {"vyr:/child.html?x", "/child.html\"", "/planted.html\"", "/planted.log%00.html\"",
                              "/planted.log\""}) {
    EXPECT_NE(log.find(refused), std::string::npos) << refused << "\n" << log;
  }
}

}  // namespace
