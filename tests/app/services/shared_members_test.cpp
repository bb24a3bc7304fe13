// Objects that pages of several containers reach keep the members the runtime gave them: a page
// of another window that deletes a member of a guard it has no right to, of the opener's
// container object or of the process-wide store removes nothing the owner uses. Values script
// put on such an object may still be deleted.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::testing::WriteFile;

// The other window's page: deletes each member it is handed, then has the opener check them.
const char kOtherPage[] = R"html(<html><head><script>
function loaded() {
  var given = VYRCC.VYRGetContainer()[1].Arguments;
  var store = new VYRCCGlobal();
  store.note = 'put by the other page';
  var targets = {guard: given.guard, opener: given.opener, store: store};
  var names = given.names.split(' ');
  for (var i = 0; i < names.length; i++) {
    var at = names[i].split('.');
    try { delete targets[at[0]][at[1]]; } catch (e) {}
  }
  VYRCC.VYRQueueAPC(given.opener, 'check');
}
</script></head><body onload="loaded()"></body></html>)html";

const char kLoaderScript[] = R"js(
var list = new VYRList();
list.AddLast('first');
var guard = new VYRCCObjectScope(list);   // private to this container
var own = VYRCC.VYRGetContainer()[1];
var checks = {
  'guard.FireEvent': function () { guard.FireEvent('x'); return 'called'; },
  'guard.AddEventListener': function () { return guard.RemoveEventListener(guard.AddEventListener('x', function () {})); },
  'guard.RegisterEvent': function () { return guard.RegisterEvent('x', true); },
  'guard.OnInitialize': function () { return typeof guard.OnInitialize; },
  'guard.Length': function () { return guard.Length; },
  'opener.Name': function () { return own.Name; },
  'opener.FireEvent': function () { own.FireEvent('x'); return 'called'; },
  'opener.LocationURL': function () { return typeof own.LocationURL; },
  'store.LoaderPath': function () { return typeof new VYRCCGlobal().LoaderPath; },
  'store.Lock': function () { var s = new VYRCCGlobal(); s.Lock(); s.Release(); return 'held'; },
  'store.note': function () { return typeof new VYRCCGlobal().note; }
};
var names = [];
for (var n in checks) names.push(n);
function ready() {
  VYRCC.VYRNewWindow('', FOLDER + '\\Other.html', 'Other', 0, 0, 200, 100, 0,
                     {guard: guard, opener: own, names: names.join(' ')}, 'other', '', 0, '');
}
function check() {
  var out = [];
  for (var i = 0; i < names.length; i++) {
    var answer;
    try { answer = checks[names[i]](); } catch (e) { answer = 'gone'; }
    out.push(names[i] + '=' + answer);
  }
  VYRCC.VYRWriteTextFile(FOLDER + '\\checks.txt', out.join('\n') + '\n', 0);
  VYRCC.VYRCCExit(0);
}
)js";

TEST(SharedMembers, AnotherWindowsPageCannotDeleteMembersOfObjectsItShares) {
  vyr::testing::Scratch dir;
  const std::string folder = "var FOLDER = " + ScriptPath(dir.path) + ";\n";
  WriteFile(dir.File("Other.html"), kOtherPage);
  vyr::testing::WriteApplication(dir, folder + kLoaderScript, "0x53");

  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err;

  const std::string checks = ReadFile(dir.File("checks.txt"));
  struct Case {
    const char* member;
    const char* answer;
  } cases[] = {
      {"guard.FireEvent", "called"},
      {"guard.AddEventListener", "0"},
      {"guard.RegisterEvent", "0"},
      {"guard.OnInitialize", "undefined"},
      {"guard.Length", "1"},
      {"opener.Name", "#vyrcc.loader"},
      {"opener.FireEvent", "called"},
      {"opener.LocationURL", "string"},
      {"store.LoaderPath", "string"},
      {"store.Lock", "held"},
      // A value a page put on the store is the pages' own to delete.
      {"store.note", "undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_NE(checks.find(std::string(c.member) + "=" + c.answer + "\n"), std::string::npos)
        << checks;
  }
}

}  // namespace
