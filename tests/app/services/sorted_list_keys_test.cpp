// A page's sorted list in the real container, headless: a key is kept whole, so an entry is
// found again under the key it was added with, and two keys that differ only past their first
// thousand characters stay two entries; keys of other scripts than Latin stay apart when case
// is ignored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/services/application.h"

namespace {

TEST(SortedListKeys, KeysAreKeptWholeAndApart) {
  const ScratchDir dir("list-keys");
  // Each line: what the page computes, and what it must answer.
  struct Case {
    const char* code;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"L.AddLast(key(1024, 'a'), 1).Success + ',' + L.Get(key(1024, 'a')).Param1", "true,1"},
      {"L.AddLast(key(1025, 'b'), 2).Success + ',' + L.Get(key(1025, 'b')).Param1", "true,2"},
      {"L.Get(key(1025, 'b')).Token.length", "1025"},
      {"L.AddLast(key(5000, 'c'), 3).Success + ',' + L.Get(key(5000, 'c')).Param1", "true,3"},
      // Same first 2000 characters, different ends: two entries, each with its own value.
      {"L.AddLast(key(2000, 'x') + 'one', 4).Length + ',' + L.AddLast(key(2000, 'x') + 'two', 5).Length",
       "4,5"},
      {"L.Get(key(2000, 'x') + 'one').Param1 + ',' + L.Get(key(2000, 'x') + 'two').Param1", "4,5"},
      // A key that only begins like a stored one finds nothing.
      {"L.Get(key(1024, 'b')).Success", "false"},
      {"L.Change(key(1025, 'b'), 20).Success + ',' + L.Get(key(1025, 'b')).Param1", "true,20"},
      {"L.Remove(key(5000, 'c')).Success + ',' + L.Length + ',' + L.Get(key(5000, 'c')).Success", "true,4,false"},
      // Case is ignored over the whole key, also past its first thousand characters.
      {"L.Get(key(1025, 'B')).Param1", "20"},
      // Only the letters A-Z fold: characters whose code holds a letter's byte (U+4E2D and
      // U+6E2D differ only where 'N' and 'n' would) stay two keys, as do other scripts' cases.
      {"C.AddLast('\\u4e2d', 'middle'), C.AddLast('\\u6e2d', 'river'), C.AddLast('\\u5a41', 'z'),"
       " C.AddLast('\\u7a41', 'Z'), C.Length", "4"},
      {"[C.Get('\\u4e2d').Param1, C.Get('\\u6e2d').Param1, C.Get('\\u5a41').Param1,"
       " C.Get('\\u7a41').Param1].join()", "middle,river,z,Z"},
      {"C.AddLast('\\u00c4', 1), C.AddLast('\\u00e4', 2), C.AddLast('Key', 3), C.AddLast('kEY', 4), C.Length", "7"},
      {"C.Get('KEY').Param1 + ',' + C.Get('\\u00c4').Param1", "4,1"},
  };
  std::string script = R"js(
function key(n, last) { var s = ''; while (s.length < n - 1) s += 'k'; return s.substring(0, n - 1) + last; }
var L = new VYRBinaryList(), C = new VYRBinaryList();
var checks = [)js";
  for (const Case& c : cases) script += "function () { return " + std::string(c.code) + "; },\n";
  script += R"js(];
function ready() {
  for (var i = 0; i < checks.length; i++) {
    var answer;
    try { answer = String(checks[i]()); } catch (e) { answer = 'throws ' + e.message; }
    VYRCC.VYRLog('CASE ' + i + ' ' + answer + ' END');
  }
  VYRCC.VYRCCExit(0);
}
)js";
  vyr::testing::WriteApplication(dir, script, "0x7112");
  const vyr::testing::Finished f = vyr::testing::RunApplication(dir);
  ASSERT_EQ(f.code, 0) << f.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string line = "CASE " + std::to_string(i) + " ";
    const size_t at = f.log.find(line);
    ASSERT_NE(at, std::string::npos) << cases[i].code << "\n" << f.log;
    const size_t end = f.log.find(" END", at);
    EXPECT_EQ(f.log.substr(at + line.size(), end - at - line.size()), cases[i].answer) << cases[i].code;
  }
}

}  // namespace
