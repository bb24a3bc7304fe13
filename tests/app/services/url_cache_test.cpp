// The container's URL cache as a page clears it, in the real container: responses a page fetched
// with "VYRHTTP" are kept in the user's cache folder (XDG_CACHE_HOME, here the test's own);
// "VYRWBClearCache" takes the entries whose URL matches its pattern (and every cookie),
// "VYRWBDeleteCookie" and "VYRWBExpireCookie" take every entry that is not a cookie. The test
// counts the entry files in the folder itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/app/services/application.h"
#include "tests/host/loopback_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

size_t CachedEntries(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".entry") ++n;
  return n;
}

TEST(UrlCache, PagesClearTheEntriesTheyName) {
  const std::string kept = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: max-age=600\r\nContent-Length: 4\r\n"
                           "Connection: close\r\n\r\n";
  vyr::host::testing::LoopbackHttpServer server({{"/alpha/1", kept + "a1.."},
                                                 {"/alpha/2", kept + "a2.."},
                                                 {"/beta/1", kept + "b1.."}});
  vyr::testing::Scratch dir;
  const std::string cache = dir.File("cache");
  const std::string folder = cache + "/vyrcc/urls";
  // Each step waits for the test to count what the folder holds, behind a file the test writes.
  vyr::testing::WriteApplication(
      dir, "var BASE = '" + server.Base() + "', STEP = " + ScriptPath(dir.File("step.txt")) +
               ", GO = " + ScriptPath(dir.File("go.txt")) + ";\n" + R"js(
function fetch(path) {
  var h = new VYRHTTP(); h.Open('GET', BASE + path); h.Send('');
  var r = h.Receive(VYRHTTP_RECEIVE_ALL); h.Close();
  return r.Content;
}
var steps = [
  function () { return [fetch('/alpha/1'), fetch('/alpha/2'), fetch('/beta/1')].join(','); },
  function () { return VYRCC.VYRWBClearCache('*/alpha/*'); },
  function () { fetch('/alpha/1'); return VYRCC.VYRWBDeleteCookie('no-such-domain'); },
  function () { fetch('/alpha/2'); fetch('/beta/1'); return VYRCC.VYRWBExpireCookie(''); },
  function () { fetch('/beta/1'); return VYRCC.VYRWBClearCache(''); },
];
var at = 0;
function next() {
  if (at == steps.length) { VYRCC.VYRCCExit(0); return; }
  // The test answers each step by writing its number into the go file.
  var go = VYRCC.VYRReadTextFile(GO, 0);
  if (go[0] == 0 && go[1] == '' + at) {
    var answer = steps[at]();
    VYRCC.VYRWriteTextFile(STEP, at + ':' + answer, 0);
    at++;
  }
  setTimeout(next, 5);
}
function ready() { next(); }
)js");
  vyr::test::Process p = vyr::testing::StartApplication(dir, {"XDG_CACHE_HOME=" + cache});
  struct Step {
    const char* answer;
    size_t entries;  // after it
  } steps[] = {
      {"0:a1..,a2..,b1..", 3},  // all three kept
      {"1:0", 1},               // the two alpha entries went
      {"2:0", 0},               // every entry went, whatever the cookie pattern
      {"3:0", 0},
      {"4:0", 0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    vyr::testing::WriteFile(dir.File("go.txt"), std::to_string(i));
    ASSERT_TRUE(vyr::services::net_test::WaitUntil([&] { return ReadFile(dir.File("step.txt")).rfind(std::to_string(i) + ":", 0) == 0; }))
        << ReadFile(dir.File("run.log"));
    EXPECT_EQ(ReadFile(dir.File("step.txt")), steps[i].answer);
    EXPECT_EQ(CachedEntries(folder), steps[i].entries);
  }
  EXPECT_EQ(vyr::testing::FinishProcess(p), 0);
  // Each fetch reached the server: the cache was filled by real answers.
  EXPECT_EQ(server.Requests("/alpha/1"), 2);
  EXPECT_EQ(server.Requests("/beta/1"), 3);
}

}  // namespace
