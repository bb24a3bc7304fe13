// A window a page opens with "VYRNewWindow" wears the skin class it names, in the real container:
// a class of the application's own skin file, loaded by the page with "VYRDrova.LoadDVC" from
// the application's root, is the skin of the new window from the start (its window's class as
// "VYRGetWindowDrovaClass" gives it, its frame around the content size asked for). A window
// without a class, or with a name that finds none, keeps the system's frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::testing::WriteFile;

// A frame 4 pixels wide with a 30-pixel caption around the content area.
const char kSkinFile[] =
    "@define #frame as public\r\n"
    "\tlayer1: 1\r\n"
    "\tlayer1.type: vector\r\n"
    "\tlayer1.state.default: 1\r\n"
    "\tlayer1.state.default.color.back: #2E4A7A\r\n"
    "\tlayer1.client: 1\r\n"
    "\tlayer1.client.area: 4,30,4,4\r\n"
    "\tstateset.default: 1\r\n"
    "\tstateset.default.layer1: 1\r\n";

const char kLoaderScript[] = R"js(
function out(name, text) { VYRCC.VYRWriteTextFile(FOLDER + '\\' + name + '.txt', '' + text, 0); }
var windows = [];
function open(name, skinClass) {
  var made = VYRCC.VYRNewWindow('', 'Page.html', name, 10, 10, 200, 100, 0, null, name, skinClass, 0, '');
  if (made[0] != 0) { out(name, 'not made ' + made[0]); return; }
  windows.push(made[1]);
  var rect = VYRCC.VYRGetWindowRect(made[1]);
  out(name, (VYRCC.VYRGetWindowDrovaClass(made[1]) != null ? 'skinned' : 'plain') + ' ' +
            (rect[0] == 0 ? (rect[3] - rect[1]) + 'x' + (rect[4] - rect[2]) : 'no rect ' + rect[0]));
}
function ready() {
  var skin = new VYRDrova();
  out('loaded', skin.LoadDVC('/skins/frame.dvc', '#frame'));
  open('named', '#frame');
  open('none', '');
  open('unknown', '#nothere');
  for (var w = 0; w < windows.length; w++) VYRCC.VYRCloseWindow(windows[w], 0, 1);
  exitWhenClosed();
}
function exitWhenClosed() {
  for (var w = 0; w < windows.length; w++) {
    if (VYRCC.VYRValidateWindow(windows[w]) == 0) { setTimeout(exitWhenClosed, 20); return; }
  }
  VYRCC.VYRCCExit(0);
}
)js";

TEST(WindowSkins, ANewWindowWearsTheSkinClassItNames) {
  vyr::testing::Scratch dir;
  std::filesystem::create_directories(dir.File("skins"));
  WriteFile(dir.File("skins/frame.dvc"), kSkinFile);
  WriteFile(dir.File("Page.html"), "<html><body>page</body></html>");
  vyr::testing::WriteApplication(dir, "var FOLDER = " + ScriptPath(dir.path) + ";\n" + kLoaderScript);

  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir.File("loaded.txt")), "0");
  struct Case {
    const char* name;
    std::string seen;
  } cases[] = {
      {"named", "skinned 208x134"},  // the content size asked for, in the skin's frame
      {"none", "plain"},
      {"unknown", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seen = ReadFile(dir.File(std::string(c.name) + ".txt"));
    EXPECT_EQ(seen.substr(0, c.seen.size()), c.seen);
  }
}

}  // namespace
