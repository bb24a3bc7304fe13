// The events the reference describes come as it says, in the real container without a display:
// with the values in the order the entries name them, at the moment they give, and with the
// effect they give to an answer. Each application writes what its pages heard to the log as
// one "heard:" line and ends with code 7; the lines expected are the entries' own words put in
// figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::RunningContainer;
using vyr::test::WriteWhole;

// Runs small script applications in real containers and compares the events their pages logged
// with fixed expected lines. Each entry of kCases supplies the pages and the lines; the test
// writes them to a scratch folder beside this shared Loader.def and starts one container per
// entry. Only when all have been launched does it collect exit codes and logs, from which
// HeardLines takes the marked lines. The pages end themselves with code 7 after their last step,
// so the exit code also shows that a script got that far.
const char kDefinitions[] = "application\r\n\tname: Events\r\n\tversion: 1.0\r\n\tid: 0x5B\r\n";

struct Case {
  // Names the case in failure messages, both when the container does not start and when its
  // results differ.
  const char* what;
  std::map<std::string, std::string> files;  // besides Loader.def
  std::vector<std::string> heard;            // the "heard:" lines of the log, in any order
};

// What the "heard:" lines of a log say, in their order.
std::vector<std::string> HeardLines(const std::string& log) {
  std::vector<std::string> out;
  // The pages log only "heard: ..."; the mark also includes the "[VYR] " that stands before it in
  // the log, so it has to match the log's line format exactly.
  const std::string mark = "[VYR] heard: ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t from = at + mark.size();
    // The text ends before the first CR or LF. On a last line without either, the count becomes
    // huge and substr clamps it to the end of the log.
    out.push_back(log.substr(from, log.find_first_of("\r\n", from) - from));
  }
  return out;
}

// The numbers in the expected lines are mostly argument or list lengths followed by values. In the
// first case "windows 2" proves that the second window outlived its refused close; had the forced
// close asked again, a second "closing" line would break the comparison. In the ready state case,
// setting 5, 5 and 6 must give two events, not three. The message box case expects "closing(0)"
// ahead of "box", because the handler runs before VYRMessageBox returns. A page that logs a
// further line or reorders its pushes needs its expected text changed too.
const Case kCases[] = {
    {"a window's page keeps it open, its opener hears of the close without being asked, and a forced close asks nobody",
     {{"Loader.html",
       "<html><body onload=\"start()\"><script>\n"
       "var heard = [], second = null;\n"
       "function VYROnClosingChildWindow(container, user) {\n"
       "  heard.push('child(' + arguments.length + ',' + container.Name + ',' + user + ')');\n"
       "}\n"
       "function start() {\n"
       "  second = VYRCC.VYRNewWindow('', 'second.html', 'Second', 0, 0, 100, 100, 0, null, 'second', '', 0, '')[1];\n"
       "  var wait = setInterval(function () {\n"
       "    if (second.Arguments !== 'kept open' || heard.length == 0) return;\n"
       "    clearInterval(wait);\n"
       "    heard.push('windows ' + (VYRCC.VYREnumTopLevelWindows().length - 1));\n"
       "    // A forced close asks nobody.\n"
       "    VYRCC.VYRCloseWindow(second, 0, 1);\n"
       "    var gone = setInterval(function () {\n"
       "      if (VYRCC.VYREnumTopLevelWindows().length - 1 != 1) return;\n"
       "      clearInterval(gone);\n"
       "      VYRCC.VYRLog('heard: ' + heard.join(' '));\n"
       "      VYRCC.VYRCCExit(7);\n"
       "    }, 20);\n"
       "  }, 20);\n"
       "}\n"
       "</script></body></html>\n"},
      {"second.html",
       "<html><body onload=\"VYRCC.VYRCloseWindow('', 1, 0)\"><script>\n"
       "function VYROnClosingWindow(container, user) {\n"
       "  VYRCC.VYRLog('heard: closing(' + arguments.length + ',' + container.Name + ',' + user + ')');\n"
       "  // Told once the close was decided.\n"
       "  setTimeout(function () { VYRCC.VYRGetContainer()[1].Arguments = 'kept open'; }, 0);\n"
       "  return false;\n"
       "}\n"
       "</script></body></html>\n"}},
     {"closing(2,second,false)", "child(2,second,false) windows 2"}},
    {"an object's ready state is told once per new value, with its data and the object",
     {{"Loader.html",
       "<html><body onload=\"start()\"><script>\n"
       "function start() {\n"
       "  var heard = [], list = new VYRList();\n"
       "  list.VYROnReadyStateChange = function (l) {\n"
       "    heard.push(l.length + ':' + l[0] + ':' + l[1].VYRReadyState + ':' + (l[1].Count === list.Count));\n"
       "  };\n"
       "  list.VYRReadyState = 5; list.VYRReadyState = 5; list.VYRReadyState = 6;\n"
       "  VYRCC.VYRLog('heard: ' + heard.join(' '));\n"
       "  VYRCC.VYRCCExit(7);\n"
       "}\n"
       "</script></body></html>\n"}},
     {"2:0:5:true 2:0:6:true"}},
    {"a menu tracked without a display tells each step and closes with no choice",
     {{"Loader.html",
       "<html><body onload=\"start()\"><script>\n"
       "var heard = [];\n"
       "function VYROnBeforeTrackMenu(l) { heard.push('before ' + l.join(',')); }\n"
       "function VYROnQueryMenuClass(l) { heard.push('class ' + l.join(',')); }\n"
       "function VYROnTrackMenu(l) { heard.push('track ' + [l.length, l[0], l[7], l[9]].join(',')); }\n"
       "function VYROnAfterTrackMenu(l) { heard.push('after ' + [l.length, l[0], l[1], l[2], l[4]].join(',')); }\n"
       "function start() {\n"
       "  var menu = new VYRMenu('file');\n"
       "  menu.AppendString('Open', 1);\n"
       "  heard.push('chosen ' + menu.Track('visible')[1]);\n"
       "  VYRCC.VYRLog('heard: ' + heard.join(' | '));\n"
       "  VYRCC.VYRCCExit(7);\n"
       "}\n"
       "</script></body></html>\n"}},
     {"before -1,0, | class file | track 10,-1,false, | after 5,-1,,0, | chosen -1"}},
    {"the page hears its forms, and its elements hear that they are ready and asked to draw anew",
     {{"Loader.html",
       "<html><head><script>\n"
       "var heard = [];\n"
       "function VYROnWBFormElement(container, form) {\n"
       "  heard.push('form(' + arguments.length + ',' + form.tagName + ',' + (container.Name == VYRCC.VYRGetContainer()[1].Name) + ')');\n"
       "}\n"
       "function start() {\n"
       "  var b = document.getElementById('b');\n"
       "  b.VYROnInterfaceUpdate = function () { heard.push('update(' + arguments.length + ')'); };\n"
       "  VYRCC.VYRForceInterfaceUpdate();\n"
       "  VYRCC.VYRLog('heard: ' + heard.join(' '));\n"
       "  VYRCC.VYRCCExit(7);\n"
       "}\n"
       "</script></head><body onload=\"setTimeout(start, 0)\">\n"
       "<form id=\"f\" style=\"behavior:url(#default#VYRForm)\" action=\"about:blank\"><input name=\"a\"></form>\n"
       "<div id=\"b\" style=\"behavior:url(#default#VYRButton);width:40px;height:20px\">b</div>\n"
       "<script>document.getElementById('b').VYROnInterfaceReady = function () {\n"
       "  heard.push('ready(' + arguments.length + ')'); };</script>\n"
       "</body></html>\n"}},
     {"form(2,FORM,true) ready(0) update(0)"}},
    {"a box that shows a page asks its container's page before it closes",
     {{"Loader.html",
       "<html><body onload=\"start()\"><script>\n"
       "var heard = [];\n"
       "function VYROnMessageBoxClosing() { heard.push('closing(' + arguments.length + ')'); return true; }\n"
       "function start() {\n"
       "  var box = VYRCC.VYRMessageBox('', 'Text', '', 'Events', 1, 'WEBBROWSER,200,100,0,body.html', '', '', '', '',\n"
       "                                '', '', '', null);\n"
       "  heard.push('box ' + box.join(','));\n"
       "  VYRCC.VYRLog('heard: ' + heard.join(' '));\n"
       "  VYRCC.VYRCCExit(7);\n"
       "}\n"
       "</script></body></html>\n"},
      {"body.html", "<html><body>inside the box</body></html>\n"}},
     {"closing(0) box 0,1,,false"}},
};

}  // namespace

TEST(DescribedEvents, ComeWithTheValuesAndEffectsTheReferenceGives) {
  // The applications run side by side, each in its own folder with its own log.
  std::vector<std::unique_ptr<ScratchDir>> folders;
  // Declared after folders, so the containers are destroyed first, while the folders they run in
  // still exist.
  std::vector<std::unique_ptr<RunningContainer>> apps;
  for (const Case& c : kCases) {
    folders.push_back(std::make_unique<ScratchDir>("author-events"));
    const std::string dir = folders.back()->path;
    // Every application gets the same definitions and thus the same id, so what keeps them apart
    // is the folder and the environment given below.
    WriteWhole(folders.back()->File("Loader.def"), kDefinitions);
    // File names are taken relative to the scratch folder, which is how "second.html" and
    // "body.html" come to lie beside the Loader.html that names them.
    for (const auto& [name, text] : c.files) WriteWhole(folders.back()->File(name), text);
    // TEMP, HOME and the configuration folder all point into the case's own folder, so
    // applications running at the same time do not share files there. The prepared "ok" answer
    // stands in for a user, as there is no display to click on; the message box case depends on
    // it.
    apps.push_back(std::make_unique<RunningContainer>(
        dir, std::vector<std::string>{"--msgbox-answer=ok", folders.back()->File("Loader.html")},
        std::vector<std::string>{"TEMP=" + dir, "HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"}));
    // An expectation rather than an assertion: one container that fails to start does not keep the
    // other cases from running.
    EXPECT_TRUE(apps.back()->Started()) << c.what;
  }
  // A separate loop, because waiting inside the first one would run the applications one after
  // another. Both vectors were filled in the order of kCases, so index i means the same case in
  // each.
  for (size_t i = 0; i < apps.size(); ++i) {
    SCOPED_TRACE(kCases[i].what);
    // Finish comes before Log, so the log is read after the application's end and not halfway
    // through its lines.
    const int code = apps[i]->Finish();
    const std::string log = apps[i]->Log();
    EXPECT_EQ(code, 7) << apps[i]->Err() << log;
    std::vector<std::string> heard = HeardLines(log);
    std::vector<std::string> expected = kCases[i].heard;
    // Two pages of one case can log in either order, as the opener and the second window do, so
    // both sides are sorted. Sorting keeps duplicates: an event logged twice still makes the
    // vectors differ. The order within a single line is still checked.
    std::sort(heard.begin(), heard.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heard, expected) << log;
    // Catches a script error that changed neither the heard lines nor the exit code.
    EXPECT_EQ(log.find("VYRCCError"), std::string::npos) << log;
  }
}
