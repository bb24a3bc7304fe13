// localStorage and sessionStorage in pages of a small application run by the real container
// executable, headless: localStorage items are in the application's data folder (here under
// the test's own XDG_DATA_HOME) where the sqlite3 shell reads them, a second run of the
// container finds them again, apart from another origin's; sessionStorage ends with the
// process; and no origin keeps more than five million characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app/services/application.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

std::map<std::string, std::string> Lines(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return out;
}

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
  return Lines(ReadFile(dir.File("result.txt")));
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

}  // namespace
