// XMLHttpRequest in pages of a small application run by the real container executable,
// headless, against web servers of the test's own on loopback: what each server received
// (method, headers, body, credentials) and what the page read back (status, headers, text),
// synchronous and asynchronous, through redirects and a server that never answers; the
// application's own content is read, never written; a page that came from a web server
// reaches only its own server; and "//host/x" in a page names that host.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include "tests/app/services/application.h"
#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

using vyr::web_test::kNoting;

TEST(PageRequests, ApplicationPageTalksToWebServersAndReadsItsOwnContent) {
  RecordingHttpServer server, other;
  server.Respond("/echo", Answer("201 Created", "X-Reply: first\r\nX-Reply: second\r\nContent-Type: text/plain\r\n",
                                 "echoed \xC3\xA9"));
  server.Respond("/moved", Answer("302 Found", "Location: /target\r\n", ""));
  server.Respond("/target", Answer("200 OK", "", "target"));
  server.Respond("/login", Answer("302 Found", "Location: " + other.Base() + "/landing\r\n", ""));
  other.Respond("/landing", Answer("200 OK", "", "landed"));
  server.Respond("/later", Answer("200 OK", "", "later"));
  server.Stall("/stall");

  vyr::testing::Scratch dir;
  vyr::testing::WriteFile(dir.File("data.txt"), "own content");
  vyr::testing::WriteApplication(
      dir, "var BASE = '" + server.Base() + "', RESULT = " + ScriptPath(dir.File("result.txt")) + ";\n" + kNoting +
               R"js(
function ready() {
  var x = new XMLHttpRequest(), states = [];
  x.onreadystatechange = function () { states.push(x.readyState); };
  x.open('POST', BASE + '/echo', false);
  x.setRequestHeader('X-Test', 'yes');
  x.setRequestHeader('Host', 'elsewhere.example');
  x.setRequestHeader('Cookie', 'stolen=1');
  x.send('hello=1');
  put('sync', x.status + ' ' + x.statusText + ' ' + x.responseText);
  put('sync.header', x.getResponseHeader('x-reply'));
  put('sync.missing', x.getResponseHeader('x-none'));
  put('sync.all', x.getAllResponseHeaders().indexOf('Content-Type: text/plain\r\n') >= 0);
  put('sync.states', states.join(','));
  put('connect', attempt(function () { x.open('CONNECT', BASE + '/echo', false); return 'opened'; }));
  put('trace', attempt(function () { x.open('TRACE', BASE + '/echo', false); return 'opened'; }));
  put('newline', attempt(function () {
    x.open('GET', BASE + '/echo', false); x.setRequestHeader('X-Bad', 'a\r\nInjected: 1'); return 'set'; }));
  put('scheme', attempt(function () { x.open('GET', 'ftp://127.0.0.1/x', false); return 'opened'; }));
  var r = new XMLHttpRequest();
  r.open('GET', BASE + '/moved', false);
  r.send();
  put('redirect', r.status + ' ' + r.responseText);
  var c = new XMLHttpRequest();
  c.open('GET', BASE + '/login', false, 'user', 'secret');
  c.send();
  put('credentials', c.status + ' ' + c.responseText);
  var v = new XMLHttpRequest();
  v.open('GET', 'data.txt', false);
  v.send();
  put('own', v.status + ' ' + v.responseText);
  v.open('PUT', 'data.txt', false);
  v.send('overwritten');
  put('own.put', v.status + ' ' + v.statusText);
  v.open('GET', 'missing.txt', false);
  v.send();
  put('own.missing', v.status);
  var a = new XMLHttpRequest(), seen = [];
  a.onreadystatechange = function () {
    seen.push(a.readyState);
    if (a.readyState == 4) { put('async', a.status + ' ' + a.responseText + ' ' + seen.join(',')); stall(); }
  };
  a.open('GET', BASE + '/later');
  a.send();
  put('async.sent', a.readyState + ' ' + seen.join(','));
}
function stall() {
  var s = new XMLHttpRequest(), seen = [];
  s.timeout = 300;
  s.onreadystatechange = function () { seen.push(s.readyState); };
  s.ontimeout = function () { put('stall', s.readyState + ' ' + s.status + ' ' + seen.join(',')); finish(); };
  s.open('GET', BASE + '/stall', true);
  s.send();
}
function finish() {
  VYRCC.VYRWriteTextFile(RESULT, out.join('\n'), 2);
  VYRCC.VYRCCExit(0);
}
)js");
  vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  ASSERT_EQ(run.code, 0) << run.err << run.log;
  std::map<std::string, std::string> page = vyr::web_test::FindingLines(ReadFile(dir.File("result.txt")));

  // What the server received for the synchronous post.
  std::vector<vyr::web_test::ReceivedRequest> echo = server.Received("/echo");
  ASSERT_EQ(echo.size(), 1u) << "refused requests never reach the server";
  EXPECT_EQ(echo[0].method, "POST");
  EXPECT_EQ(echo[0].body, "hello=1");
  EXPECT_EQ(echo[0].Header("X-Test"), "yes");
  EXPECT_EQ(echo[0].Header("Content-Length"), "7");
  EXPECT_EQ(echo[0].Header("Injected"), "(none)");
  // Headers the transfer owns are not the page's to set.
  EXPECT_EQ(echo[0].Header("Host"), server.Base().substr(std::string("http://").size()));
  EXPECT_EQ(echo[0].Header("Cookie"), "(none)");
  // What the page read back.
  EXPECT_EQ(page["sync"], "201 Created echoed \xC3\xA9");
  EXPECT_EQ(page["sync.header"], "first, second");
  EXPECT_EQ(page["sync.missing"], "null");
  EXPECT_EQ(page["sync.all"], "true");
  EXPECT_EQ(page["sync.states"], "1,4");
  EXPECT_EQ(page["connect"], "threw Access is denied.");
  EXPECT_EQ(page["trace"], "threw Access is denied.");
  EXPECT_EQ(page["newline"], "threw Invalid argument.");
  EXPECT_EQ(page["scheme"], "threw Access is denied.");

  EXPECT_EQ(page["redirect"], "200 target");
  EXPECT_EQ(server.Count("/target"), 1u);
  // The credentials went to the server the page named ("user:secret" in base64) and not on
  // to the other origin the redirect led to.
  ASSERT_EQ(server.Count("/login"), 1u);
  EXPECT_EQ(server.Received("/login")[0].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  ASSERT_EQ(other.Count("/landing"), 1u);
  EXPECT_EQ(other.Received("/landing")[0].Header("Authorization"), "(none)");
  EXPECT_EQ(page["credentials"], "200 landed");

  EXPECT_EQ(page["own"], "200 own content");
  EXPECT_EQ(page["own.put"], "405 Method Not Allowed");
  EXPECT_EQ(ReadFile(dir.File("data.txt")), "own content");
  EXPECT_EQ(page["own.missing"], "404");

  // send() returned before the answer; the handlers then ran on the page's thread.
  EXPECT_EQ(page["async.sent"], "1 1");
  EXPECT_EQ(page["async"], "200 later 1,2,3,4");
  EXPECT_EQ(server.Count("/later"), 1u);
  // The server that never answered was given up at the page's limit.
  EXPECT_EQ(server.Count("/stall"), 1u);
  EXPECT_EQ(page["stall"], "4 0 1,4");
}

TEST(PageRequests, PageFromAWebServerReachesOnlyItsOwnServer) {
  RecordingHttpServer server, other;
  vyr::testing::Scratch dir;
  vyr::testing::WriteFile(dir.File("secret.txt"), "application secret");
  const std::string secret = "vyr:C:" + dir.File("secret.txt");
  std::string remote = std::string("<html><body><script>\n") + kNoting + "var OTHER = '" + other.Base() +
                       "', SECRET = '" + secret + "', FILE = 'file://" + dir.File("secret.txt") + "';\n" + R"js(
function get(url) { var x = new XMLHttpRequest(); x.open('GET', url, false); x.send(); return x.status + ' ' + x.responseText; }
put('vyr', attempt(function () { return get(SECRET); }));
put('file', attempt(function () { return get(FILE); }));
put('other', attempt(function () { return get(OTHER + '/landing'); }));
put('own', attempt(function () { return get('/data'); }));
put('to.vyr', attempt(function () { return get('/to-vyr'); }));
put('to.file', attempt(function () { return get('/to-file'); }));
put('to.other', attempt(function () { return get('/to-other'); }));
var report = new XMLHttpRequest();
report.open('POST', '/report', false);
report.send(out.join('\n'));
</script></body></html>)js";
  server.Respond("/remote.vyr", Answer("200 OK", "Content-Type: text/html\r\n", remote));
  server.Respond("/data", Answer("200 OK", "", "own data"));
  server.Respond("/to-vyr", Answer("302 Found", "Location: " + secret + "\r\n", "moved"));
  server.Respond("/to-file", Answer("302 Found", "Location: file://" + dir.File("secret.txt") + "\r\n", "moved"));
  server.Respond("/to-other", Answer("307 Temporary Redirect", "Location: " + other.Base() + "/landing\r\n", "moved"));
  server.Respond("/report", Answer("204 No Content", "", ""));
  other.Respond("/landing", Answer("200 OK", "", "landed"));

  // The container starts on the web page itself; the page reports what it met to its server.
  vyr::test::Process p = vyr::test::StartProcess(
      dir.path, {vyr::testing::ContainerPath(), "log(" + dir.File("run.log") + ")", "--msgbox-answer=ok",
                 server.Base() + "/remote.vyr"});
  const bool reported = vyr::services::net_test::WaitUntil([&] { return server.Count("/report") > 0; }, 60000);
  const pid_t container = vyr::testing::ContainerPid(p.pid);
  if (container > 0) kill(container, SIGKILL);
  vyr::testing::FinishProcess(p);
  ASSERT_TRUE(reported) << ReadFile(dir.File("run.log"));

  std::map<std::string, std::string> page = vyr::web_test::FindingLines(server.Received("/report")[0].body);
  EXPECT_EQ(page["vyr"], "threw Access is denied.");
  EXPECT_EQ(page["file"], "threw Access is denied.");
  EXPECT_EQ(page["other"], "threw Access is denied.");
  EXPECT_EQ(page["own"], "200 own data");
  // Redirects out of the page's own server end the request, with nothing read.
  EXPECT_EQ(page["to.vyr"], "0 ");
  EXPECT_EQ(page["to.file"], "0 ");
  EXPECT_EQ(page["to.other"], "0 ");
  EXPECT_EQ(other.Count("/landing"), 0u);
}

// "//host/x" in a web page names that host under the page's scheme, as a browser reads it:
// the page's script include comes from the other server, and its request there is refused
// (another origin) instead of reaching a path of the page's own server.
TEST(PageRequests, AnAddressStartingWithTwoSlashesNamesAHost) {
  RecordingHttpServer server, other;
  const std::string otherHost = other.Base().substr(std::string("http:").size());
  server.Respond("/page", Answer("200 OK", "Content-Type: text/html\r\n",
                                 "<html><body><script src='/own.js'></script><script src='" + otherHost +
                                     "/lib.js'></script><script>\n" + kNoting + R"js(
put('own', typeof ownLoaded);
put('lib', typeof libLoaded);
put('request', attempt(function () {
  var x = new XMLHttpRequest(); x.open('GET', ')js" + otherHost + R"js(/data', false); x.send(); return x.status; }));
var report = new XMLHttpRequest();
report.open('POST', '/report', false);
report.send(out.join('\n'));
</script></body></html>)js"));
  server.Respond("/own.js", Answer("200 OK", "Content-Type: text/javascript\r\n", "var ownLoaded = true;"));
  server.Respond("/report", Answer("204 No Content", "", ""));
  other.Respond("/lib.js", Answer("200 OK", "Content-Type: text/javascript\r\n", "var libLoaded = true;"));
  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, server.Base() + "/page");
  vyr::test::Process p = vyr::testing::StartApplication(dir);
  const bool reported = vyr::services::net_test::WaitUntil([&] { return server.Count("/report") > 0; }, 60000);
  vyr::web_test::StopContainer(p);
  ASSERT_TRUE(reported) << ReadFile(dir.File("run.log"));
  std::map<std::string, std::string> page = vyr::web_test::FindingLines(server.Received("/report")[0].body);
  EXPECT_EQ(page["own"], "boolean");  // the control: an include of the page's own server
  EXPECT_EQ(page["lib"], "boolean");
  EXPECT_EQ(other.Count("/lib.js"), 1u);
  EXPECT_EQ(page["request"], "threw Access is denied.");
  EXPECT_EQ(other.Count("/data"), 0u);
  EXPECT_EQ(server.Count(otherHost + "/lib.js") + server.Count(otherHost + "/data"), 0u);
}

}  // namespace
