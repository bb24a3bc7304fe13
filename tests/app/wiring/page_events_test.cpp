// What a small application meets in the real container executable, run headless: its page's
// dialogs go through the container's message box and the headless answer (a prompt gets the
// answer's text), it knows its loader path, it hears a second start and can refuse to end, and
// its network and host monitors are finalised when it ends with them still running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// An application of one page: its definitions name it, and the page's script runs on load.
void WriteApplication(const Scratch& dir, const std::string& script) {
  WriteFile(dir.File("Loader.def"), "application\r\n\tname: Event Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x51\r\n");
  WriteFile(dir.File("Loader.html"), "<html><head><title>Events</title></head>\n<body onload=\"ready()\">\n<script>\n" +
                                         script + "\n</script></body></html>");
}

vyr::test::Process StartApplication(const Scratch& dir, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("run.log") + ")"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(dir.File("Loader.html"));
  return vyr::test::StartProcess(dir.Path(), argv);
}

// Bits of the exit code: 1 the prompt returned the headless text, 2 the confirmation was
// given, 4 the loader path names the page, 8 the confirmation was refused, 16 the prompt was
// cancelled (null).
const char kDialogsPage[] = R"js(
function ready() {
  var code = 64;
  var name = window.prompt('Your name?', 'nobody');
  if (name == 'Ada Lovelace' || name == 'Jos\u00e9 Mar\u00eda') code |= 1;
  if (name === null) code |= 16;
  var sure = window.confirm('Delete everything?');
  if (sure === true) code |= 2;
  if (sure === false) code |= 8;
  var g = new VYRCCGlobal();
  if (/Loader\.html$/i.test(String(g.LoaderPath))) code |= 4;
  VYRCC.VYRCCExit(code);
}
)js";

}  // namespace

TEST(PageDialogs, HeadlessAnswerDecidesAndIsLogged) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int expected;
  } cases[] = {
      {"answered OK with a text", {"--msgbox-answer=ok", "--msgbox-text=Ada Lovelace"}, 64 | 1 | 2 | 4},
      // The shell gives the text in UTF-8; the page reads the letters typed.
      {"answered OK with an accented text", {"--msgbox-answer=ok", "--msgbox-text=Jos\xc3\xa9 Mar\xc3\xad" "a"},
       64 | 1 | 2 | 4},
      {"answered cancel", {"--msgbox-answer=cancel"}, 64 | 16 | 8 | 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    WriteApplication(dir, kDialogsPage);
    vyr::test::Process p = StartApplication(dir, c.options);
    std::string err = vyr::test::ReadAll(p.err);
    EXPECT_EQ(vyr::test::Wait(p), c.expected) << err << ReadFile(dir.File("run.log"));
    // The boxes' captions are expanded, never the raw macro.
    EXPECT_EQ(err.find("%applicationname%"), std::string::npos) << err;
    if (c.options.back() == "--msgbox-text=Ada Lovelace") {
      EXPECT_NE(ReadFile(dir.File("run.log")).find("with the field text \"Ada Lovelace\""), std::string::npos);
    }
  }
}

// A prompt answered OK without a text of its own gives back its default as it was given:
// quotes, commas and blanks at its ends included.
TEST(PageDialogs, APromptsDefaultComesBackWhole) {
  Scratch dir;
  WriteApplication(dir, R"js(
function ready() {
  var given = ' say "hi", it\'s "me" ';
  var got = window.prompt('Your words?', given);
  VYRCC.VYRLog('prompt gave [' + got + ']');
  VYRCC.VYRCCExit(got === given ? 9 : 8);
}
)js");
  vyr::test::Process p = StartApplication(dir, {"--msgbox-answer=ok"});
  vyr::test::ReadAll(p.err);
  EXPECT_EQ(vyr::test::Wait(p), 9) << ReadFile(dir.File("run.log"));
}

// The running copy hears a second start's command line and answers it; the first exit
// request is refused by the page, the second one goes through.
TEST(MainContainerEvents, SecondStartReachesThePageAndExitCanBeCancelled) {
  Scratch dir;
  WriteApplication(dir, R"js(
var refused = 0;
function ready() {}
function VYROnVYRCCExit() {
  refused++;
  VYRCC.VYRLog('exit asked ' + refused);
  return refused == 1 ? 8194 : 8193;
}
function VYROnVYRCCInstanceMsg(a) {
  var text = String(a[0]);
  VYRCC.VYRLog('second start: ' + text);
  if (text.indexOf("please-end") >= 0) { VYRCC.VYRCCExit(23); VYRCC.VYRCCExit(23); }
  return 8194;
}
)js");
  vyr::test::Process first = StartApplication(dir, {"--msgbox-answer=ok", "--verbose"});
  // Waits for the page to be up, then starts a second copy, which finds the running one by
  // the application's identity.
  std::string log;
  char buf[2048];
  while (std::fgets(buf, sizeof buf, first.out) != nullptr) {
    if (std::string(buf).find("VYRCCOpenLoader") != std::string::npos) break;
  }
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("second.log") + ")",
                                   "--msgbox-answer=ok", dir.File("Loader.html"), "please-end"};
  vyr::test::Process second = vyr::test::StartProcess(dir.Path(), argv);
  EXPECT_EQ(vyr::test::Wait(second), 0);  // taken over by the running copy
  vyr::test::ReadAll(first.out);
  EXPECT_EQ(vyr::test::Wait(first), 23);
  log = ReadFile(dir.File("run.log"));
  EXPECT_NE(log.find("second start: "), std::string::npos) << log;
  EXPECT_NE(log.find("please-end"), std::string::npos) << log;
  EXPECT_NE(log.find("exit asked 1"), std::string::npos) << log;
  EXPECT_NE(log.find("exit asked 2"), std::string::npos) << log;
}

// A web page the main window went to hears none of the application's own events: the command
// line of a second start and the exit it asks for are the application's, and are answered as
// without a page (the exit goes through).
TEST(MainContainerEvents, AWebPageInTheMainWindowHearsNoneOfTheApplicationsEvents) {
  vyr::web_test::RecordingHttpServer server;
  server.Respond("/web.html", vyr::web_test::Html(
                                  "<html><body><script>"
                                  "function VYROnVYRCCInstanceMsg(a) { new Image().src = '/heard?' + encodeURIComponent(String(a[0])); return 8194; }"
                                  "function VYROnVYRCCExit() { new Image().src = '/exit'; return 8194; }"
                                  "</script>web</body></html>"));
  Scratch dir;
  WriteApplication(dir, "function ready() { location.href = '" + server.Base() + "/web.html'; }");
  vyr::test::Process first = StartApplication(dir, {"--msgbox-answer=ok"});
  for (int i = 0; i < 600 && server.Count("/web.html") == 0; ++i) usleep(50000);
  ASSERT_GT(server.Count("/web.html"), 0) << ReadFile(dir.File("run.log"));
  std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc", "log(" + dir.File("second.log") + ")",
                                   "--msgbox-answer=ok", dir.File("Loader.html"), "secret-word", "/exit=7"};
  vyr::test::Process second = vyr::test::StartProcess(dir.Path(), argv);
  EXPECT_EQ(vyr::test::Wait(second), 0);  // taken over by the running copy
  vyr::test::ReadAll(first.err);
  EXPECT_EQ(vyr::test::Wait(first), 7) << ReadFile(dir.File("run.log"));
  EXPECT_EQ(server.Count("/heard"), 0);
  EXPECT_EQ(server.Count("/exit"), 0);
}

// A script error is reported with the line of the page it happened on, also inside a timer,
// where no caller hears it: the page's own error handler gets the line (and ends the
// container with it), and the log carries it.
TEST(PageScriptErrors, ReportedWithTheirLineFromTimersAndTopLevel) {
  struct Case {
    const char* what;
    const char* script;  // starts on the page's line 4, after its script tag on line 3
    int line;
  } cases[] = {
      {"in a timer",
       "function VYROnScriptError(line) { VYRCC.VYRCCExit(line); return 8193; }\n"
       "function ready() {\n"
       "  setTimeout(function () {\n"
       "    noSuchFunctionInTheTimer();\n"
       "  }, 1);\n"
       "}\n",
       7},
      {"at the top level",
       "function VYROnScriptError(line) { VYRCC.VYRCCExit(line); return 8193; }\n"
       "function ready() {}\n"
       "var x = 1;\n"
       "noSuchFunctionAtTheTopLevel();\n",
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    WriteApplication(dir, c.script);
    vyr::test::Process p = StartApplication(dir, {"--msgbox-answer=ok"});
    vyr::test::ReadAll(p.out);
    std::string err = vyr::test::ReadAll(p.err);
    std::string log;
    EXPECT_EQ(vyr::test::Wait(p), c.line) << err;
    log = ReadFile(dir.File("run.log"));
    EXPECT_NE(log.find("Linha: " + std::to_string(c.line) + "\r\n"), std::string::npos) << log;
  }
}

// A delay handle tells the interval of its call while the call is still to run: as queued,
// after a new timeout, and 0 once it ran.
TEST(DelayHandles, ValueIsTheIntervalOfTheCallStillToRun) {
  Scratch dir;
  WriteApplication(dir, R"js(
var code = 64, soon = null;
function never() {}
function ran() {
  if (soon.Value == 0) code |= 4;
  VYRCC.VYRCCExit(code);
}
function ready() {
  var later = VYRCC.VYRQueueAPC('', 'never', '', 600000)[1];
  if (later.Value == 600000) code |= 1;
  VYRCC.VYRAPCSetTimeout(later, 900000);
  if (later.Value == 900000) code |= 2;
  VYRCC.VYRAPCResetTimeout(later);
  soon = VYRCC.VYRQueueAPC('', 'ran', '', 1)[1];
}
)js");
  vyr::test::Process p = StartApplication(dir, {"--msgbox-answer=ok"});
  vyr::test::ReadAll(p.out);
  const std::string err = vyr::test::ReadAll(p.err);
  EXPECT_EQ(vyr::test::Wait(p), 64 | 1 | 2 | 4) << err << ReadFile(dir.File("run.log"));
}

// The page ends the container while both monitors still watch: the end finalises them and
// waits for their threads, so the process takes itself down with none of them at work.
TEST(PageMonitors, StillRunningAtTheEndAreFinalisedFirst) {
  Scratch dir;
  WriteApplication(dir, R"js(
var n, m, up = 0;
function started() { if (++up == 2) VYRCC.VYRCCExit(41); }
function ready() {
  n = new VYRNetworkMonitor();
  m = new VYRHostMonitor('127.0.0.1', 10, 100, 0, 2, 100, '');
  n.OnInitialize = started;
  m.OnInitialize = started;
  n.Start();
  m.Start();
}
)js");
  vyr::test::Process p = StartApplication(dir, {"--msgbox-answer=ok"});
  const std::string err = vyr::test::ReadAll(p.err);
  EXPECT_EQ(vyr::test::Wait(p), 41) << err;
  const std::string log = ReadFile(dir.File("run.log"));
  for (const char* line : {"NetworkMonitor: OnFinalize", "HostMonitor: OnFinalize"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("still running at exit"), std::string::npos) << log;
}

// The page's own container reports its window's modal and input states as the product keeps
// them: a simulated modal state makes it modal and deaf to the mouse, a locked input only deaf.
// Bits of the exit code: 1 free at first, 2 modal, 4 input locked, 8 free again.
TEST(PageContainer, ModalAndInputStatesComeFromTheWindow) {
  Scratch dir;
  WriteApplication(dir, R"js(
function ready() {
  var code = 64;
  var ibc = VYRCC.VYRGetContainer()[1];
  if (ibc.IsModal === false && ibc.AcceptMouseInput === true) code |= 1;
  VYRCC.VYRWindowSimulateModal('', 5);
  if (ibc.IsModal === true && ibc.AcceptMouseInput === false) code |= 2;
  VYRCC.VYRWindowSimulateModal('', 6);
  VYRCC.VYRWindowSimulateModal('', 9);
  if (ibc.IsModal === false && ibc.AcceptMouseInput === false) code |= 4;
  VYRCC.VYRWindowSimulateModal('', 10);
  if (ibc.IsModal === false && ibc.AcceptMouseInput === true) code |= 8;
  VYRCC.VYRCCExit(code);
}
)js");
  vyr::test::Process p = StartApplication(dir, {"--msgbox-answer=ok"});
  const std::string err = vyr::test::ReadAll(p.err);
  EXPECT_EQ(vyr::test::Wait(p), 64 | 1 | 2 | 4 | 8) << err << ReadFile(dir.File("run.log"));
}
