// What a page meets when objects outlive the page that made them, when its scripts live in other
// folders of the application, and when keys are pressed with their modifiers, through the real
// container executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

void WriteDefinitions(const std::string& folder) {
  WriteFile(folder + "/Loader.def", "application\r\n\tname: Page Lifetime\r\n\tversion: 1.0.0.1\r\n\tid: 0x56\r\n");
}

// The text the page logged after "RESULT=" up to its closing "|".
std::string Result(const std::string& log) {
  size_t at = log.find("RESULT=");
  if (at == std::string::npos) return "(no result)";
  size_t end = log.find('|', at);
  return log.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

struct Outcome {
  int code;
  std::string log;
};

Outcome RunHeadless(const Scratch& dir) {
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")",
                                   "--msgbox-answer=ok", dir.File("Loader.html")};
  vyr::test::Process p = vyr::test::StartProcess(dir.Path(), argv, {"XDG_DATA_HOME=" + dir.File("data")});
  std::string out = vyr::test::ReadAll(p.out);
  out += vyr::test::ReadAll(p.err);
  Outcome run;
  run.code = vyr::test::Wait(p);
  run.log = ReadFile(dir.File("run.log")) + out;
  return run;
}

// A page keeps its location, its window's listener methods, page objects and a computed style in
// the window's shared store, then goes to the next page, which uses each of them: every use is a
// script error the page catches (the objects' page has gone), and the next page's own objects
// work. A use that reached the page that went would read freed memory (the checking build ends
// the process then).
TEST(PageLifetime, ObjectsKeptPastTheirPageAnswerScriptErrors) {
  Scratch dir;
  WriteDefinitions(dir.Path());
  WriteFile(dir.File("Loader.html"), R"html(<html><body onload="keep()"><div id="d" style="width:10px">x</div><script>
function keep() {
  var shared = new VYRGlobal();
  shared.location = location;
  shared.listen = window.addEventListener;
  shared.computed = getComputedStyle;
  shared.body = document.body;
  shared.divs = document.getElementsByTagName('div');
  shared.style = document.getElementById('d').style;
  shared.documentObject = document;
  location.href = 'next.html';
}
</script></body></html>)html");
  WriteFile(dir.File("next.html"), R"html(<html><body onload="use()"><p id="p">next</p><script>
function use() {
  var shared = new VYRGlobal(), out = [];
  var uses = {
    'location.href': function () { return shared.location.href; },
    'location.assign': function () { shared.location.assign('elsewhere.html'); },
    'addEventListener': function () { shared.listen('click', function () {}, false); },
    'getComputedStyle': function () { return shared.computed(document.body).width; },
    'body.innerHTML': function () { return shared.body.innerHTML; },
    'body.appendChild': function () { shared.body.appendChild(document.createElement('b')); },
    'divs[0]': function () { return shared.divs[0]; },
    'divs.length': function () { return shared.divs.length; },
    'style.width': function () { return shared.style.width; },
    'document.title': function () { return shared.documentObject.title; }
  };
  for (var name in uses) {
    try { uses[name](); out.push(name + ':no error'); }
    catch (e) { out.push(name + ':' + (e.message === 'Permission denied' || /0x80070005/.test(e.message))); }
  }
  out.push(location.href.indexOf('next.html') >= 0, document.getElementById('p').innerHTML);
  VYRCC.VYRLog('RESULT=' + out.join(' ') + '|');
  VYRCC.VYRCCExit(64);
}
</script></body></html>)html");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Result(run.log),
            "location.href:true location.assign:true addEventListener:true getComputedStyle:true body.innerHTML:true "
            "body.appendChild:true divs[0]:true divs.length:true style.width:true document.title:true true next")
      << run.log;
}

// Scripts in the application's other folders, named with "." and ".." segments from a page in a
// folder of its own, load and run in order.
TEST(PageScripts, DotSegmentsReachTheApplicationsOtherFolders) {
  Scratch dir;
  WriteDefinitions(dir.Path());
  std::filesystem::create_directories(dir.File("pages"));
  std::filesystem::create_directories(dir.File("lib/part"));
  WriteFile(dir.File("Loader.html"), "<html><body><script>location.href = 'pages/main.html';</script></body></html>");
  WriteFile(dir.File("lib/one.js"), "var loaded = ['one'];\n");
  WriteFile(dir.File("lib/part/two.js"), "loaded.push('two');\n");
  WriteFile(dir.File("pages/main.html"),
            "<html><head><script src=\"../lib/one.js\"></script>"
            "<script src=\"./../lib/part/../part/./two.js\"></script></head>"
            "<body onload=\"VYRCC.VYRLog('RESULT=' + loaded.join(' ') + '|'); VYRCC.VYRCCExit(64);\"></body></html>");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Result(run.log), "one two") << run.log;
}

// document.write while the page is parsed puts its markup right after the running script, and
// a script it writes runs before the next one; after the page loaded, open, write and close make
// a new page, whose scripts run.
TEST(PageScripts, WritingInPlaceAndAfterLoad) {
  Scratch dir;
  WriteDefinitions(dir.Path());
  WriteFile(dir.File("later.js"), "order.push('later.js');\n");
  WriteFile(dir.File("Loader.html"), R"html(<html><head><script>var order = ['first'];</script>
<script>document.write('<p id="written">w</p><script src="later.js"><\/script>'); order.push('writer');</script>
<script>order.push('next:' + !!document.getElementById('written'));</script>
</head><body onload="setTimeout(rewrite, 0)"><script>
function rewrite() {
  var kept = order.join(' ');
  document.open();
  document.write('<html><body><p id="fresh">fresh</p>');
  document.writeln('<script>VYRCC.VYRLog("RESULT=' + kept + ' " + document.getElementById("fresh").innerHTML + " " + ');
  document.write('document.getElementsByTagName("p").length + "|"); VYRCC.VYRCCExit(64);<\/script></body></html>');
  document.close();
}
</script></body></html>)html");
  Outcome run = RunHeadless(dir);
  ASSERT_EQ(run.code, 64) << run.log;
  EXPECT_EQ(Result(run.log), "first writer later.js next:true fresh 1") << run.log;
}

// xdotool on the test's display: its exit status.
int Xdotool(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool"});
  return RunTool(args).status;
}

// Keys pressed with Control and Shift through the display reach the page's key events with the
// modifiers, the key's code and name, as listeners and as window.event: a page's Ctrl shortcut
// works.
TEST(PageKeys, ModifiersReachTheKeyEvents) {
  vyr::test::Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-modifiers");
  const std::string& folder = scratch.path;
  WriteDefinitions(folder);
  WriteFile(folder + "/Loader.html", R"html(<html><body onload="ready()">
<input id="f" type="text" style="position:absolute;left:10px;top:10px;width:100px">
<script>
var seen = [];
function ready() {
  var f = document.getElementById('f');
  f.onfocus = function () { VYRCC.VYRLog('FOCUSED'); };
  document.addEventListener('keydown', function (e) {
    if (e.which == 17 || e.which == 16) return;  // the modifiers' own keys
    seen.push([e.type, e.which, e.key, e.ctrlKey, e.shiftKey, e.altKey, window.event === e].join(','));
    if (e.ctrlKey && e.which == 83) {
      e.preventDefault();
      VYRCC.VYRLog('RESULT=' + seen.join(' ') + '|');
      VYRCC.VYRCCExit(64);
    }
  }, false);
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 120);
  VYRCC.VYRShowWindow(true);
}
</script></body></html>)html");
  vyr::test::Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(vyr::test::Eventually([&] {
    if (app.ExitCode() != -1) return true;
    Xdotool(x.Name(), {"mousemove", "--sync", "80", "70", "click", "1"});
    return ReadFile(folder + "/vyrcc.log").find("FOCUSED") != std::string::npos;
  })) << ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "shift+a"}), 0);
  ASSERT_EQ(Xdotool(x.Name(), {"key", "ctrl+s"}), 0);
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.ExitCode() != -1; })) << ReadFile(folder + "/vyrcc.log");
  EXPECT_EQ(app.ExitCode(), 64);
  // Virtual key codes 65 ('A') and 83 ('S'); the mode names a letter key by its character.
  EXPECT_EQ(Result(ReadFile(folder + "/vyrcc.log")),
            "keydown,65,A,false,true,false,true keydown,83,s,true,false,false,true");
}

}  // namespace
