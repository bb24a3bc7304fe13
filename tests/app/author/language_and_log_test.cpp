// What a user of a packed application meets through the real container: the error box in the
// user's language (chosen as gettext chooses it), naming the package and the file in it; a box
// answered Cancel said on standard error; the log in the user's state folder unless the command
// line or the start-up definitions name another, and the container's console lines only when
// asked for. The application is packed by the built vyrpack; its failing line is counted in its
// own text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/author/running_container.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::LineOf;
using vyr::test::ReadWhole;
using vyr::test::WriteWhole;

const char kScript[] = "// the application's script\nfunction start() {\n  var ready = 1;\n  missingFunction();\n}\n";

// A package "oops.pkg" whose script fails when its page loads; the folder it lies in.
void PackFailingApplication(const ScratchDir& dir) {
  WriteWhole(dir.File("oops/Loader.def"), "application\n\tname: Oops\n\tid: 0x77\n");
  WriteWhole(dir.File("oops/Loader.html"),
             "<html><head><script src=\"app.js\"></script></head><body onload=\"start()\"></body></html>\n");
  WriteWhole(dir.File("oops/app.js"), kScript);
  ASSERT_EQ(RunTool({VYR_IN_BUILD(VYRPACK_IN_BUILD), "pack", dir.File("oops"), dir.File("oops.pkg")}).status, 0);
}

// A package "quick.pkg" whose page writes a line of its own to the console and ends the
// application with code 5 when it loads.
const char kPageLine[] = "written by the page";
void PackQuickApplication(const ScratchDir& dir) {
  WriteWhole(dir.File("quick/Loader.def"), "application\n\tname: Quick\n\tid: 0x78\n");
  WriteWhole(dir.File("quick/Loader.html"), std::string("<html><body onload=\"VYRCC.VYROutputToConsole('") + kPageLine +
                                                "'); VYRCC.VYRCCExit(5)\"></body></html>\n");
  ASSERT_EQ(RunTool({VYR_IN_BUILD(VYRPACK_IN_BUILD), "pack", dir.File("quick"), dir.File("quick.pkg")}).status, 0);
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// The built container started in `folder` with `args` and `settings` (the state folder and the
// runtime folder are the scratch folder's unless given).
Outcome RunContainer(const std::string& folder, const std::vector<std::string>& args,
                 const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", folder, std::string(VYR_BINARY_DIR) + "/app/vyrcc"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = settings;
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  vyr::test::Process p = vyr::test::StartProcess(folder, argv, env);
  Outcome run;
  run.out = vyr::test::ReadAll(p.out);
  run.err = vyr::test::ReadAll(p.err);
  run.code = vyr::test::Wait(p);
  return run;
}

}  // namespace

// The box's texts follow LANGUAGE, LC_ALL, LC_MESSAGES and LANG: Portuguese, the container's
// own, for Portuguese; English for English and for every language without a catalogue, and in
// the C locale (where gettext reads no LANGUAGE). Wherever the user reads it, the failing file
// is named by the package and its place in it.
TEST(UserLanguage, TheErrorBoxSpeaksTheUsersLanguageAndNamesTheFileInThePackage) {
  ScratchDir dir("author-language");
  PackFailingApplication(dir);
  const int line = LineOf(kScript, "missingFunction");
  ASSERT_EQ(line, 4);
  struct Case {
    std::vector<std::string> settings;
    bool portuguese;
  } cases[] = {
      {{"LANG=en_US.UTF-8"}, false},
      {{"LANG=pt_BR.UTF-8"}, true},
      {{"LANG=de_DE.UTF-8"}, false},
      {{"LANG=C"}, false},
      {{"LANG=C.UTF-8"}, false},
      {{"LANG=en_US.UTF-8", "LANGUAGE=pt_BR:en"}, true},
      {{"LANG=pt_BR.UTF-8", "LANGUAGE=de:fr"}, false},
      {{"LC_ALL=C", "LANGUAGE=pt_BR"}, false},
      {{"LANG=fr_FR.UTF-8", "LC_MESSAGES=pt_PT.UTF-8"}, true},
      {{"LANG=pt_BR.UTF-8", "LC_ALL=en_GB.UTF-8"}, false},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& s : c.settings) name += s + " ";
    SCOPED_TRACE(name);
    const Outcome run = RunContainer(dir.path, {"--msgbox-answer=cancel", "oops.pkg"}, c.settings);
    EXPECT_EQ(run.code, 1) << run.err;
    // The headless box as standard error shows it (in UTF-8).
    const std::string where = "oops.pkg:app.js" + std::string(c.portuguese ? ", Linha: " : ", line ") + std::to_string(line);
    if (c.portuguese) {
      EXPECT_NE(run.err.find("[Oops - Erro durante execu\xC3\xA7\xC3\xA3o...]"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("C\xC3\xB3" "digo: VYRCC.0017"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("Descri\xC3\xA7\xC3\xA3o: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("Se este erro persistir"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find("[Oops - Error during execution...]"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("Code: VYRCC.0017"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("Description: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("If this error persists"), std::string::npos) << run.err;
    }
    EXPECT_NE(run.err.find("URL: " + where + "\r\n"), std::string::npos) << run.err;
    // Cancel ended the application, and standard error says so in a line of its own.
    EXPECT_NE(run.err.find("\nvyrcc: the application ended: its error box was answered Cancel (VYRCC.0017): "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("missingFunction"), std::string::npos) << run.err;
    // The per-process mount path is the container's business, not the user's.
    EXPECT_EQ(run.err.find("VYRCVFS"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("vyrcvfs"), std::string::npos) << run.err;
  }
}

// The log's own lines stay as the container writes them, whatever the user's language.
TEST(UserLanguage, TheLogKeepsItsLinesInEveryLanguage) {
  ScratchDir dir("author-log-language");
  PackFailingApplication(dir);
  const Outcome run = RunContainer(dir.path, {"--msgbox-answer=cancel", "log(run.log)", "oops.pkg"}, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(run.code, 1);
  const std::string log = ReadWhole(dir.File("run.log"));
  EXPECT_NE(log.find("VYRCCError: Description: \""), std::string::npos) << log;
  EXPECT_NE(log.find("Linha: 4\r\n"), std::string::npos) << log;
}

// Without log(...) the log goes to $XDG_STATE_HOME/vyrcc/<application id>.log, said once on
// standard error; a relative log(...) is a file of the current folder; the start-up
// definitions may switch it off; standard output holds only what the page writes there
// unless --verbose asks for the container's console lines too.
TEST(Logs, EachRunLogsWhereItsUserLooks) {
  ScratchDir dir("author-logs");
  PackQuickApplication(dir);
  const std::string state = dir.File("state");
  const std::string stateLog = state + "/vyrcc/VYR{0000.0000.0078.0000}.log";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string log;      // the file that holds the run's log; "" for none
    bool saysWhere;       // standard error names the log
    bool console;         // the console lines are on standard output
  } cases[] = {
      {"no log option", {"quick.pkg"}, stateLog, true, false},
      {"--verbose", {"--verbose", "quick.pkg"}, stateLog, true, true},
      {"relative log(...)", {"log(logs/quick.log)", "quick.pkg"}, dir.File("logs/quick.log"), false, false},
      {"log switched off by the start-up definitions", {"def(" + dir.File("nolog.def") + ")", "quick.pkg"}, "", false, false},
  };
  WriteWhole(dir.File("nolog.def"), "log\n\tenable: no\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(state);
    fs::remove_all(dir.File("logs"));
    const Outcome run = RunContainer(dir.path, c.args, {"XDG_STATE_HOME=" + state, "LANG=C.UTF-8"});
    EXPECT_EQ(run.code, 5) << run.err;
    const size_t said = run.err.find("vyrcc: log: ");
    if (c.saysWhere) {
      EXPECT_NE(run.err.find("vyrcc: log: " + c.log + "\n"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("vyrcc: log: ", said + 1), std::string::npos) << "said more than once\n" << run.err;
    } else {
      EXPECT_EQ(said, std::string::npos) << run.err;
    }
    if (!c.log.empty()) {
      const std::string log = ReadWhole(c.log);
      EXPECT_EQ(log.rfind("       [STARTED] ", 0), 0u) << log;
      EXPECT_NE(log.find("quick.pkg"), std::string::npos) << log;
    }
    // No other log was written in the state folder.
    if (c.log != stateLog) EXPECT_FALSE(fs::exists(state + "/vyrcc")) << c.what;
    EXPECT_EQ(run.out.find("loader window opened") != std::string::npos, c.console) << run.out;
    // What the page itself writes to the console is the page's output, asked for or not.
    EXPECT_NE(run.out.find(std::string(kPageLine) + "\n"), std::string::npos) << run.out;
    if (!c.console) EXPECT_EQ(run.out, std::string(kPageLine) + "\n");
  }
}

// A second start handed to the running copy writes no log of its own: the running copy's log
// keeps what it wrote.
TEST(Logs, ASecondStartLeavesTheRunningCopysLogAlone) {
  ScratchDir dir("author-logs-second");
  WriteWhole(dir.File("stay/Loader.def"), "application\n\tname: Stay\n\tid: 0x79\n");
  WriteWhole(dir.File("stay/Loader.html"), "<html><body></body></html>\n");
  ASSERT_EQ(RunTool({VYR_IN_BUILD(VYRPACK_IN_BUILD), "pack", dir.File("stay"), dir.File("stay.pkg")}).status, 0);
  const std::string state = dir.File("state");
  const std::string log = state + "/vyrcc/VYR{0000.0000.0079.0000}.log";
  std::vector<std::string> argv = {"/usr/bin/env", "-C", dir.path, std::string(VYR_BINARY_DIR) + "/app/vyrcc",
                                   "--verbose", "stay.pkg"};
  vyr::test::Process first = vyr::test::StartProcess(dir.path, argv, {"XDG_STATE_HOME=" + state, "ASAN_OPTIONS=detect_leaks=0"});
  char buf[2048];
  while (std::fgets(buf, sizeof buf, first.out) != nullptr && std::string(buf).find("loader window opened") == std::string::npos) {
  }
  // The console line can reach standard output a moment before its log line reaches the file.
  std::string before = ReadWhole(log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (before.find("loader window opened") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    before = ReadWhole(log);
  }
  ASSERT_NE(before.find("loader window opened"), std::string::npos) << before;
  const Outcome second = RunContainer(dir.path, {"stay.pkg", "/exit=9"}, {"XDG_STATE_HOME=" + state});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.err.find("vyrcc: log:"), std::string::npos) << second.err;
  vyr::test::ReadAll(first.out);
  EXPECT_EQ(vyr::test::Wait(first), 9);
  const std::string after = ReadWhole(log);
  // The same log, grown: it still begins with what the running copy wrote first.
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << after;
  EXPECT_NE(after.find("forwarded command: \"stay.pkg /exit=9\""), std::string::npos) << after;
}
