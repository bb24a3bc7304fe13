// Pages that never give their thread back, run by the real container headless: a loop with no
// end, one that catches every error, one that calls native code in a loop, one that allocates
// without end. Each ends with its script error in the log (the time budget and the heap limit
// come from the loader's definitions), and the container goes on: it still ends when a second
// start says "/exit=N" or when it gets SIGTERM. SIGTERM ends it even while the page's loop is
// still inside its budget, as a close of its window would, or while the page waits in a dialog.
// A page that works for less than its budget runs to its end.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"
#include "tests/app/services/application.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::ReadWhole;
using vyr::test::RunningContainer;
using vyr::test::WaitFor;
using vyr::test::WriteWhole;

constexpr char kStopped[] = "Erro: Script stopped: it ran longer than the page may run script without a pause";
constexpr char kOutOfMemory[] = "Erro: Out of memory: the page's script heap reached its limit of 64 MiB";

// A copy of the container with the page as its loader beside it, so that a second start in
// the same folder finds the running copy of the same application. `seconds` is the page's
// time budget.
std::string InstallPage(const std::string& folder, const std::string& body, int seconds) {
  const std::string exe = folder + "/vyrcc";
  vyr::test::CopyContainer(exe);
  WriteWhole(folder + "/Loader.def", "application\r\n\tname: Budget Test\r\n\tid: 0x61\r\nscript\r\n\ttime limit: " +
                                         std::to_string(seconds) + "\r\n\theap limit: 64\r\n");
  WriteWhole(folder + "/Loader.html",
             "<html><head><title>Budget</title></head><body onload=\"run()\"><script>\n"
             "function run() {\n  VYRCC.VYRWriteTextFile('started.txt', 'yes', 0);\n" +
                 body + "\n}\n</script></body></html>");
  return exe;
}

// Headless, and the script error box (the page has no handler of its own) answered with OK,
// so that the container goes on after it.
const std::vector<std::string> kHeadless = {"VYRCC_MSGBOX_ANSWER=ok"};

// The container itself, not the time limit that RunningContainer starts it under (which would
// pass a signal on twice, to the container and to its process group).
pid_t ContainerOf(RunningContainer& app) { return vyr::testing::ContainerPid(app.Pid()); }

// A second start in the same folder, with its own log, that asks the running copy to end.
int SecondStartAsksToExit(const std::string& folder, const std::string& exe, const std::vector<std::string>& args) {
  RunningContainer second(folder + "/second", args, {"VYRCC_MSGBOX_ANSWER=ok", "XDG_RUNTIME_DIR=" + folder + "/run"}, "",
                          exe);
  return second.Finish();
}

TEST(ScriptBudget, APageThatNeverReturnsEndsWithAScriptErrorAndTheContainerStillAnswers) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;
    int seconds;    // the page's time budget
    bool bySignal;  // ended by SIGTERM, else by a second start's "/exit=7"
  } cases[] = {
      {"endless loop", "for (;;) {}", kStopped, 2, false},
      {"loop that catches every error", "for (;;) { try { null.x(); } catch (e) {} }", kStopped, 2, true},
      {"loop of native calls", "for (;;) { document.getElementById('none'); }", kStopped, 2, false},
      {"loop of native calls that catches", "for (;;) { try { document.getElementById('none'); } catch (e) {} }",
       kStopped, 2, true},
      // The heap's limit, not the time budget (ample here, even on a loaded machine), ends it.
      {"allocation without end", "var kept = [];\n  for (;;) kept.push(new Uint8Array(1 << 16));", kOutOfMemory, 60,
       false},
      {"allocation that catches its failure",
       "var kept = [];\n  for (;;) { try { kept.push(new Uint8Array(1 << 16)); } catch (e) {} }", kStopped, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("budget");
    const std::string exe = InstallPage(dir.path, c.body, c.seconds);
    RunningContainer app(dir.path, {}, kHeadless, "", exe);
    ASSERT_TRUE(app.Started());
    // The first script error the page meets is the one its loop ends with.
    ASSERT_TRUE(WaitFor([&] { return app.Log().find("Erro: ") != std::string::npos || app.ExitCode() != -1; },
                        std::chrono::seconds(100)))
        << app.Log();
    const std::string log = app.Log();
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    ASSERT_EQ(app.ExitCode(), -1) << "the container ended with its page\n" << app.Log() << app.Err();
    if (c.bySignal) {
      const pid_t container = ContainerOf(app);
      ASSERT_GT(container, 0);
      ASSERT_EQ(kill(container, SIGTERM), 0);
      EXPECT_EQ(app.Finish(), 0) << app.Log() << app.Err();
    } else {
      EXPECT_EQ(SecondStartAsksToExit(dir.path, exe, {"/exit=7"}), 0);
      EXPECT_EQ(app.Finish(), 7) << app.Log() << app.Err();
    }
    EXPECT_NE(app.Log().find("       [CLOSED] "), std::string::npos) << app.Log();
  }
}

TEST(ScriptBudget, SigtermEndsAContainerWhosePageIsStillInsideItsBudget) {
  ScratchDir dir("budget");
  // A budget far beyond the test's own limits: only the signal can end this loop.
  const std::string exe = InstallPage(dir.path, "for (;;) {}", 3600);
  RunningContainer app(dir.path, {}, kHeadless, "", exe);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadWhole(dir.File("started.txt")) == "yes" || app.ExitCode() != -1; }));
  ASSERT_EQ(app.ExitCode(), -1) << app.Log();
  const pid_t container = ContainerOf(app);
  ASSERT_GT(container, 0);
  ASSERT_EQ(kill(container, SIGTERM), 0);
  // Ended through the exit sequence (exit code 0, log closed), not by the signal's fallback.
  EXPECT_EQ(app.Finish(), 0) << app.Log();
  const std::string log = app.Log();
  EXPECT_NE(log.find(kStopped), std::string::npos) << log;
  EXPECT_NE(log.find("       [CLOSED] "), std::string::npos) << log;
}

// The page waits in a dialog that it keeps open (a box showing a page, whose closing it refuses)
// while its timer ticks inside the dialog's loop: SIGTERM ends the container through its exit
// sequence, which takes the page's window down under the script still waiting in the dialog.
TEST(ScriptBudget, SigtermEndsAContainerWhosePageWaitsInADialog) {
  ScratchDir dir("budget");
  const std::string exe = InstallPage(dir.path,
                                      "  VYROnMessageBoxClosing = function () { return false; };\n"
                                      "  var ticks = 0;\n"
                                      "  setInterval(function () {\n"
                                      "    if (++ticks == 5) VYRCC.VYRWriteTextFile('ticking.txt', 'yes', 0);\n"
                                      "  }, 20);\n"
                                      "  VYRCC.VYRMessageBox('', 'Text', '', 'Wait', 1, 'WEBBROWSER,200,100,0,box.html',"
                                      " '', '', '', '', '', '', '', null);\n"
                                      "  VYRCC.VYRWriteTextFile('returned.txt', 'yes', 0);",
                                      3600);
  WriteWhole(dir.File("box.html"), "<html><body>waiting</body></html>");
  RunningContainer app(dir.path, {}, kHeadless, "", exe);
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadWhole(dir.File("ticking.txt")) == "yes" || app.ExitCode() != -1; }));
  ASSERT_EQ(app.ExitCode(), -1) << app.Log();
  EXPECT_NE(ReadWhole(dir.File("returned.txt")), "yes") << "the box was not kept open";
  const pid_t container = ContainerOf(app);
  ASSERT_GT(container, 0);
  ASSERT_EQ(kill(container, SIGTERM), 0);
  EXPECT_EQ(app.Finish(), 0) << app.Log() << app.Err();
  const std::string log = app.Log();
  EXPECT_NE(log.find("       [CLOSED] "), std::string::npos) << log;
  EXPECT_EQ(log.find("[FAILED]"), std::string::npos) << log;
}

TEST(ScriptBudget, APageThatWorksForLessThanItsBudgetRunsToItsEnd) {
  ScratchDir dir("budget");
  // Some hundred thousand steps of arithmetic: milliseconds, against a budget of seconds.
  const std::string exe = InstallPage(
      dir.path, "var n = 0;\n  for (var i = 0; i < 200000; ++i) n = (n + i * 7) % 1000003;\n  VYRCC.VYRCCExit(n > 0 ? 5 : 6);", 2);
  RunningContainer app(dir.path, {}, kHeadless, "", exe);
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Finish(), 5) << app.Log();
  EXPECT_EQ(app.Log().find("Script stopped"), std::string::npos) << app.Log();
}

}  // namespace
