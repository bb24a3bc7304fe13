// localStorage and sessionStorage in pages of a small application run by the real container
// executable, headless: localStorage items are in the application's data folder (here under
// the test's own XDG_DATA_HOME) where the sqlite3 shell reads them, a second run of the
// container finds them again, apart from another origin's; sessionStorage ends with the
// process; no origin keeps more than five million characters, and web pages of several
// origins (on web servers of the test's own on loopback) together no more than their budget;
// a store of the earlier layout moves over, a damaged one is set aside, and a full disk is a
// full quota.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

// Runs the application with `body` as its ready() and the test's own data folder; the page's
// "name=value" findings.
std::map<std::string, std::string> RunPage(const vyr::testing::Scratch& dir, const std::string& body) {
  vyr::testing::WriteApplication(dir, "var RESULT = " + ScriptPath(dir.File("result.txt")) + R"js(;
var out = [];
function put(name, value) { out.push(name + '=' + String(value)); }
function attempt(f) { try { return f(); } catch (e) { return 'threw ' + e.message; } }
function ready() {
)js" + body + R"js(
  VYRCC.VYRWriteTextFile(RESULT, out.join('\n'), 2);
  VYRCC.VYRCCExit(0);
}
)js");
  fs::remove(dir.File("result.txt"));
  vyr::testing::Finished run = vyr::testing::RunApplication(dir, {"XDG_DATA_HOME=" + dir.File("data")});
  EXPECT_EQ(run.code, 0) << run.err << run.log;
  return vyr::web_test::FindingLines(ReadFile(dir.File("result.txt")));
}

// Every LocalStorage.db below the data folder.
std::vector<std::string> Databases(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.path().filename() == "LocalStorage.db") found.push_back(e.path().string());
  return found;
}

std::string Sql(const std::string& db, const std::string& query) {
  ToolResult r = RunTool({"/usr/bin/sqlite3", "-separator", "|", db, query});
  EXPECT_EQ(r.status, 0) << query;
  return r.out;
}

TEST(WebStorage, LocalStorageOutlivesTheProcessAndSessionStorageDoesNot) {
  vyr::testing::Scratch dir;
  std::map<std::string, std::string> first = RunPage(dir, R"js(
  localStorage.setItem('name', 'value \u00e9');
  localStorage.count = 5;
  localStorage.setItem('gone', 'x');
  localStorage.removeItem('gone');
  sessionStorage.setItem('session', 'only now');
  put('length', localStorage.length);
  put('keys', localStorage.key(0) + ',' + localStorage.key(1) + ',' + localStorage.key(2));
  put('session', sessionStorage.getItem('session') + ' ' + sessionStorage.length);
)js");
  EXPECT_EQ(first["length"], "2");
  EXPECT_EQ(first["keys"], "name,count,null");
  EXPECT_EQ(first["session"], "only now 1");

  std::vector<std::string> dbs = Databases(dir.File("data"));
  ASSERT_EQ(dbs.size(), 1u);
  EXPECT_EQ(Sql(dbs[0], "SELECT origin, key, value FROM items ORDER BY key"),
            "vyr:|count|5\nvyr:|name|value \xC3\xA9\n");
  // An item of another origin in the same file is not the application's.
  Sql(dbs[0], "INSERT INTO items(origin, key, value, size) VALUES('http://127.0.0.1:9', 'name', 'foreign', 11)");

  std::map<std::string, std::string> second = RunPage(dir, R"js(
  put('name', localStorage.getItem('name'));
  put('count', localStorage.count);
  put('length', localStorage.length);
  put('session', sessionStorage.getItem('session') + ' ' + sessionStorage.length);
  put('in', ('count' in localStorage) + ',' + ('gone' in localStorage));
  delete localStorage.count;
  put('deleted', localStorage.getItem('count') + ',' + localStorage.length);
  var keys = [];
  for (var k in localStorage) keys.push(k);
  put('enumerated', keys.join(','));
  put('missing', typeof localStorage.nothing);
)js");
  EXPECT_EQ(second["name"], "value \xC3\xA9");
  EXPECT_EQ(second["count"], "5");
  EXPECT_EQ(second["length"], "2");
  EXPECT_EQ(second["session"], "null 0");
  EXPECT_EQ(second["in"], "true,false");
  EXPECT_EQ(second["deleted"], "null,1");
  EXPECT_EQ(second["enumerated"], "name");
  EXPECT_EQ(second["missing"], "undefined");
  EXPECT_EQ(Sql(dbs[0], "SELECT origin, key, value FROM items ORDER BY origin"),
            "http://127.0.0.1:9|name|foreign\nvyr:|name|value \xC3\xA9\n");
}

TEST(WebStorage, AnOriginKeepsAtMostFiveMillionCharacters) {
  vyr::testing::Scratch dir;
  std::map<std::string, std::string> page = RunPage(dir, R"js(
  var big = 'x';
  while (big.length < 4999990) big += big;
  big = big.substring(0, 4999990);
  put('big', attempt(function () { localStorage.setItem('big', big); return 'stored'; }));
  put('space', localStorage.remainingSpace);
  put('over', attempt(function () { localStorage.setItem('more', 'xxxx'); return 'stored'; }));
  try { localStorage.more = 'xxxx'; } catch (e) { put('error', e.code + ' ' + e.name); }
  put('fits', attempt(function () { localStorage.setItem('ok', 'xxxx'); return 'stored'; }));
  put('after', localStorage.length + ' ' + localStorage.getItem('more') + ' ' + localStorage.remainingSpace);
  put('replaced', attempt(function () { localStorage.big = 'small'; return localStorage.big; }));
  put('session', attempt(function () { sessionStorage.setItem('a', big + 'xxxxxxxxxxxxx'); return 'stored'; }));
  put('sessionFits', attempt(function () { sessionStorage.setItem('a', big + 'xxxxxxxxx'); return 'stored'; }));
)js");
  // 3 + 4,999,990 characters leave 7 of the five million.
  EXPECT_EQ(page["big"], "stored");
  EXPECT_EQ(page["space"], "7");
  EXPECT_EQ(page["over"], "threw QUOTA_EXCEEDED_ERR");
  EXPECT_EQ(page["error"], "22 QUOTA_EXCEEDED_ERR");
  EXPECT_EQ(page["fits"], "stored");
  EXPECT_EQ(page["after"], "2 null 1");
  EXPECT_EQ(page["replaced"], "small");
  // 1 + 4,999,990 + 13 characters pass the limit; with 9 they reach it exactly.
  EXPECT_EQ(page["session"], "threw QUOTA_EXCEEDED_ERR");
  EXPECT_EQ(page["sessionFits"], "stored");
}

// Where the application's localStorage file is: a first run of it makes the file.
std::string StoreOfTheApplication(const vyr::testing::Scratch& dir) {
  RunPage(dir, "  localStorage.setItem('made', 'now');");
  std::vector<std::string> dbs = Databases(dir.File("data"));
  EXPECT_EQ(dbs.size(), 1u);
  return dbs.empty() ? dir.File("none") : dbs[0];
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Web pages of four origins each keep their origin's full quota of three-byte characters
// (fifteen million bytes apiece): together they stop at the budget of every web origin's
// items, while the first of them keeps all it asked for and the application's own page is
// never refused for what the web pages hold.
TEST(WebStorage, WebOriginsTogetherStayWithinTheirBudget) {
  constexpr int kOrigins = 4;
  std::vector<std::unique_ptr<vyr::web_test::RecordingHttpServer>> servers;
  for (int i = 0; i < kOrigins; ++i) servers.push_back(std::make_unique<vyr::web_test::RecordingHttpServer>());
  for (int i = 0; i < kOrigins; ++i) {
    const std::string next = i + 1 < kOrigins ? "location.href = '" + servers[i + 1]->Base() + "/store';" : "";
    servers[i]->Respond("/store", vyr::web_test::Answer("200 OK", "Content-Type: text/html\r\n",
                                                        std::string("<html><body><script>\n") + vyr::web_test::kNoting + R"js(
var big = '\u4e00';
while (big.length < 4999990) big += big;
big = big.substring(0, 4999990);
put('stored', attempt(function () { localStorage.setItem('big', big); return 'stored'; }));
var report = new XMLHttpRequest();
report.open('POST', '/report', false);
report.send(out.join('\n'));
)js" + next + "\n</script></body></html>"));
    servers[i]->Respond("/report", vyr::web_test::Answer("204 No Content", "", ""));
  }
  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, servers[0]->Base() + "/store");
  vyr::test::Process p = vyr::testing::StartApplication(dir, {"XDG_DATA_HOME=" + dir.File("data")});
  const bool reported =
      vyr::services::net_test::WaitUntil([&] { return servers[kOrigins - 1]->Count("/report") > 0; }, 60000);
  vyr::web_test::StopContainer(p);
  ASSERT_TRUE(reported) << ReadFile(dir.File("run.log"));
  std::vector<std::string> answers;
  for (const auto& server : servers) {
    ASSERT_EQ(server->Count("/report"), 1u);
    answers.push_back(vyr::web_test::FindingLines(server->Received("/report")[0].body)["stored"]);
  }
  EXPECT_EQ(answers[0], "stored") << "one origin's full quota fits";
  EXPECT_EQ(answers[kOrigins - 1], "threw QUOTA_EXCEEDED_ERR");
  std::vector<std::string> dbs = Databases(dir.File("data"));
  ASSERT_EQ(dbs.size(), 1u);
  const std::string db = dbs[0];
  // Four origins' items would take sixty million bytes; the budget is 24 MiB.
  EXPECT_LE(FileSize(db), 25 << 20);
  EXPECT_GE(FileSize(db), 15000000);

  // The application's own page stores five million characters beside the web pages' items.
  std::map<std::string, std::string> own = RunPage(dir, R"js(
  var big = 'x';
  while (big.length < 4999990) big += big;
  put('own', attempt(function () { localStorage.setItem('own', big.substring(0, 4999990)); return 'stored'; }));
)js");
  EXPECT_EQ(own["own"], "stored");
}

// A store of the earlier layout, which kept every key twice (in its table and again in the
// table's index), is moved to the layout that keeps a key once, items and order kept; a long
// key then takes its own size in the file, not twice that.
TEST(WebStorage, StoredItemsMoveToTheLayoutThatKeepsAKeyOnce) {
  vyr::testing::Scratch dir;
  const std::string db = StoreOfTheApplication(dir);
  fs::remove(db);
  Sql(db,
      "CREATE TABLE items(origin TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, size INTEGER NOT NULL,"
      " PRIMARY KEY(origin, key));"
      "INSERT INTO items VALUES('vyr:', 'second', 'b', 7); INSERT INTO items VALUES('vyr:', 'first', 'a', 6);");
  std::map<std::string, std::string> page = RunPage(dir, R"js(
  put('keys', localStorage.key(0) + ',' + localStorage.key(1));
  put('values', localStorage.getItem('second') + localStorage.getItem('first'));
  var key = 'k';
  while (key.length < 3000000) key += key;
  key = key.substring(0, 3000000);
  put('long', attempt(function () { localStorage.setItem(key, 'v'); return localStorage.getItem(key); }));
  put('third', localStorage.key(2) === key);
)js");
  EXPECT_EQ(page["keys"], "second,first");
  EXPECT_EQ(page["values"], "ba");
  EXPECT_EQ(page["long"], "v");
  EXPECT_EQ(page["third"], "true");
  EXPECT_NE(Sql(db, "SELECT sql FROM sqlite_master WHERE name = 'items'").find("WITHOUT ROWID"), std::string::npos);
  // Three million bytes of key, kept once (twice would be six million).
  EXPECT_LE(FileSize(db), 4500000);
}

// A LocalStorage.db that is no SQLite database (the sqlite3 shell refuses it too) is logged,
// kept aside as it was, and a new store begins in its place.
TEST(WebStorage, ADamagedStoreIsToldKeptAsideAndReplaced) {
  vyr::testing::Scratch dir;
  const std::string db = StoreOfTheApplication(dir);
  std::string damage;
  for (int i = 0; i < 200; ++i) damage += "this is no database, line " + std::to_string(i) + "\n";
  vyr::testing::WriteFile(db, damage);
  EXPECT_NE(RunTool({"/usr/bin/sqlite3", db, "SELECT count(*) FROM items"}).status, 0);

  std::map<std::string, std::string> page = RunPage(dir, R"js(
  put('before', localStorage.getItem('name') + ' ' + localStorage.length);
  put('stored', attempt(function () { localStorage.setItem('name', 'after'); return localStorage.getItem('name'); }));
)js");
  EXPECT_EQ(page["before"], "null 0");
  EXPECT_EQ(page["stored"], "after");
  EXPECT_EQ(ReadFile(db + ".damaged"), damage);
  EXPECT_EQ(Sql(db, "SELECT origin, key, value FROM items"), "vyr:|name|after\n");
  const std::string log = ReadFile(dir.File("run.log"));
  EXPECT_NE(log.find("\"" + db + "\" is damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("kept as \"" + db + ".damaged\""), std::string::npos) << log;
}

// On a disk that is full (a small memory file system of its own, mounted where the
// application keeps its data), storing fails as a full quota does: QUOTA_EXCEEDED_ERR, with
// what was stored before still there.
TEST(WebStorage, AFullDiskIsTheQuotaReached) {
  vyr::testing::Scratch dir;
  fs::create_directories(dir.File("data"));
  vyr::testing::WriteApplication(dir, "var RESULT = " + ScriptPath(dir.File("result.txt")) + ";\n" +
                                          vyr::web_test::kNoting + R"js(
function ready() {
  var chunk = 'x';
  while (chunk.length < 20000) chunk += chunk;
  var stored = 0, failure = '';
  for (var i = 0; i < 1000 && !failure; i++) {
    try { localStorage.setItem('item' + i, chunk); ++stored; } catch (e) { failure = e.code + ' ' + e.name + ' ' + e.message; }
  }
  put('stored', stored);
  put('failure', failure);
  put('first', localStorage.getItem('item0') === chunk);
  put('length', localStorage.length);
  VYRCC.VYRWriteTextFile(RESULT, out.join('\n'), 2);
  VYRCC.VYRCCExit(0);
}
)js");
  // A mount of its own needs a mount namespace: one of a user namespace where this user is
  // root, as an ordinary user may make.
  const std::string script = "mount -t tmpfs -o size=384k tmpfs '" + dir.File("data") +
                             "' || exit 97; exec \"$@\"";
  vyr::test::Process p = vyr::test::StartProcess(
      dir.path, {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", vyr::testing::ContainerPath(),
                 "log(" + dir.File("run.log") + ")", "--msgbox-answer=ok", dir.File("Loader.html")},
      {"XDG_DATA_HOME=" + dir.File("data")});
  std::string err;
  const int code = vyr::testing::FinishProcess(p, &err);
  if (code == 97 || code == 1) GTEST_SKIP() << "no mount namespace here: " << err;
  ASSERT_EQ(code, 0) << err << ReadFile(dir.File("run.log"));
  std::map<std::string, std::string> page = vyr::web_test::FindingLines(ReadFile(dir.File("result.txt")));
  EXPECT_GT(std::stoi(page["stored"]), 0) << "the disk took some items first";
  EXPECT_LT(std::stoi(page["stored"]), 1000) << "the disk never filled";
  EXPECT_EQ(page["failure"], "22 QUOTA_EXCEEDED_ERR QUOTA_EXCEEDED_ERR");
  EXPECT_EQ(page["first"], "true");
  EXPECT_EQ(page["length"], page["stored"]);
}

}  // namespace
