// What a page gives the containers it makes, in the real container: a window opened with
// "VYRNewWindow" (on the opener's thread or a thread of its own), a container made with
// "VYRCreateDetachedContainer" and a "VYRThread" each read the value they were made with as their
// container's "Arguments" from their page's first script on, and in its onload. Their pages are
// named by a local path, a path relative to the opening page or a "vyr:" address. Each page writes
// what it read to a file of its own, which the test reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;
using vyr::testing::WriteFile;

// Every container page writes "<its container's name>.txt": what "Arguments" held in its first
// script and in its onload.
const char kReaderPage[] = R"html(<html><head><script>
var me = VYRCC.VYRGetContainer()[1];
var first = typeof me.Arguments + ' ' + me.Arguments;
function loaded() {
  VYRCC.VYRWriteTextFile(FOLDER + '\\' + me.Name + '.txt',
                         'first ' + first + '; onload ' + VYRCC.VYRGetContainer()[1].Arguments, 0);
}
</script></head><body onload="loaded()"></body></html>)html";

// A thread's page writes "thread<value>.txt" the same way and ends its thread with twice its value.
const char kWorkerPage[] = R"html(<html><head><script>
var first = typeof VYRCC.VYRGetContainer()[1].Arguments + ' ' + VYRCC.VYRGetContainer()[1].Arguments;
function loaded() {
  var n = VYRCC.VYRGetContainer()[1].Arguments;
  VYRCC.VYRWriteTextFile(FOLDER + '\\thread' + n + '.txt', 'first ' + first + '; onload ' + n, 0);
  VYRCC.VYRGetThread()[1].Exit(n * 2);
}
</script></head><body onload="loaded()"></body></html>)html";

const char kLoaderScript[] = R"js(
function out(name, text) { VYRCC.VYRWriteTextFile(FOLDER + '\\' + name + '.txt', '' + text, 0); }
function failure(call) { try { call(); return 'called'; } catch (e) { return /8002000E/i.test(e.message) ? 'count' : e.message; } }
var windows = [];
function open(address, argument, name, flags) {
  var made = VYRCC.VYRNewWindow('', address, name, 0, 0, 200, 100, 0, argument, name, '', flags, '');
  if (made[0] == 0) windows.push(made[1]);
  out(name + '.answer', made[0] + ' ' + (made[0] == 0 ? made[1].Name : ''));
}
function detach(parent, address, argument, name, css) {
  var made = VYRCC.VYRCreateDetachedContainer(parent, address, argument, 'vyr', '', name, css, '');
  out(name + '.answer', made[0] + ' ' + (made[0] == 0 ? made[1].Name + ' ' + made[1].LoaderCSS : ''));
}
function thread(address, value) {
  var worker = new VYRThread(address, value, 0);
  var started = worker.Success && worker.Start().Success;
  var end = started ? worker.Wait(30000) : null;
  return started && end.Success ? end.ExitArguments : 'failed';
}
var expected = ['same', 'own', 'relative', 'detached', 'constructed', 'child'];
function ready() {
  open(FOLDER + '\\Reader.html', 'on the same thread', 'same', 0);
  open(FOLDER + '\\Reader.html', 4242, 'own', 0x80000);
  open('Reader.html', 'from the folder of the page', 'relative', 0);
  detach('', 'Reader.html', 'held while detached', 'detached', CSS);
  // Any call kind makes one.
  var made = new VYRCC.VYRCreateDetachedContainer(VYRCC.VYRGetContainer()[1], FOLDER + '\\Reader.html', 7, 'vyr', '',
                                                   'constructed', '', '');
  out('constructed.answer', made[0] + ' ' + made[1].Name);
  // A detached container inside another window's page.
  detach(windows[0], 'vyr:' + FOLDER + '\\Reader.html', 'inside a child', 'child', '');
  out('counts', [failure(function () { VYRCC.VYRCreateDetachedContainer('', 'Reader.html', 1, '', '', 'seven', ''); }),
                 failure(function () { VYRCC.VYRCreateDetachedContainer('', 'Reader.html', 1, '', '', 'nine', '', '', ''); })]);
  out('threads', [thread(FOLDER + '\\Worker.html', 21), thread('Worker.html', 5), thread('vyr:' + FOLDER + '\\Worker.html', 8)]);
  waitForPages();
}
function waitForPages() {
  for (var i = 0; i < expected.length; i++) {
    if (VYRCC.VYRReadTextFile(FOLDER + '\\' + expected[i] + '.txt', 0)[0] != 0) { setTimeout(waitForPages, 20); return; }
  }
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

TEST(ContainerArguments, NewContainersAndThreadsReadTheirValueFromTheirFirstScriptOn) {
  vyr::testing::Scratch dir;
  const std::string folder = "var FOLDER = " + ScriptPath(dir.path) + ";\n";
  const std::string css = dir.File("look.css");
  WriteFile(css, "body { color: #123456; }\n");
  std::string reader = kReaderPage, worker = kWorkerPage;
  reader.insert(reader.find("var me"), folder);
  worker.insert(worker.find("var first"), folder);
  WriteFile(dir.File("Reader.html"), reader);
  WriteFile(dir.File("Worker.html"), worker);
  vyr::testing::WriteApplication(dir, folder + "var CSS = " + ScriptPath(css) + ";\n" + kLoaderScript);

  const vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err;

  const std::string cssPath = "C:" + [&] {
    std::string p = css;
    for (char& c : p) c = c == '/' ? '\\' : c;
    return p;
  }();
  struct Case {
    const char* name;
    std::string answer;
    std::string read;
  } cases[] = {
      {"same", "0 same", "first string on the same thread; onload on the same thread"},
      {"own", "0 own", "first number 4242; onload 4242"},
      {"relative", "0 relative", "first string from the folder of the page; onload from the folder of the page"},
      {"detached", "0 detached " + cssPath, "first string held while detached; onload held while detached"},
      {"constructed", "0 constructed", "first number 7; onload 7"},
      {"child", "0 child ", "first string inside a child; onload inside a child"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFile(dir.File(std::string(c.name) + ".answer.txt")), c.answer);
    EXPECT_EQ(ReadFile(dir.File(std::string(c.name) + ".txt")), c.read);
  }
  // Seven or nine arguments are refused, and nothing is made.
  EXPECT_EQ(ReadFile(dir.File("counts.txt")), "count,count");
  EXPECT_FALSE(std::filesystem::exists(dir.File("seven.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("nine.txt")));
  // A thread's page named by a local path, a relative path or a "vyr:" address runs; each
  // ended with twice the value it read.
  EXPECT_EQ(ReadFile(dir.File("threads.txt")), "42,10,16");
  EXPECT_EQ(ReadFile(dir.File("thread21.txt")), "first number 21; onload 21");
  EXPECT_EQ(ReadFile(dir.File("thread5.txt")), "first number 5; onload 5");
  EXPECT_EQ(ReadFile(dir.File("thread8.txt")), "first number 8; onload 8");
}

}  // namespace
