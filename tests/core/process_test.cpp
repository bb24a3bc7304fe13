// The real container executable: a run writes its log in the documented layout, a second
// start forwards its command line to the running copy and ends, the running copy ends with the
// exit code it was given, and a failing start-up step ends with the fatal box's texts.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/startup.h"
#include "test_support.h"
#include "tests/support/process.h"

namespace {

using vyr::test::Process;
using vyr::test::ReadAll;
using vyr::test::Wait;

// A copy of the container in the folder, with the smallest loader beside it (a page and its
// definitions): the container looks for both beside itself.
std::string InstallContainer(const ScratchFolder& dir) {
  std::string exe = dir.File("vyrcc");
  if (!std::filesystem::exists(exe)) {
    vyr::test::CopyContainer(exe);
    std::ofstream(dir.File("Loader.html")) << "<html></html>";
    std::ofstream(dir.File("Loader.def")) << "application\n\tname: Test\n";
  }
  return exe;
}

// Runs the container with a private runtime folder, under a time limit so that a fault can
// never hang the test run.
Process Start(const ScratchFolder& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {InstallContainer(dir)};
  argv.insert(argv.end(), args.begin(), args.end());
  return vyr::test::StartProcess(dir.Path(), argv);
}

std::string ReadLine(FILE* f) {
  char buf[1024] = {0};
  if (fgets(buf, sizeof buf, f) == nullptr) return "";
  return buf;
}

}  // namespace

TEST(ContainerProcess, SecondStartForwardsItsCommandLineAndTheFirstEndsWithTheGivenCode) {
  // "/exit=N" stands anywhere in the second start's line: alone (the loader beside the
  // executable, as the running copy's), before or after the loader, or with the loader turned off.
  const std::vector<std::vector<std::string>> secondStarts = {
      {"/exit=3"}, {"/exit=3", "Loader.html"}, {"Loader.html", "/exit=3"}, {"opt(noloader)", "/exit=3"}};
  for (const std::vector<std::string>& args : secondStarts) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    SCOPED_TRACE(line);
    ScratchFolder dir;
    std::string log = dir.File("run.log");
    Process first = Start(dir, {"log(" + log + ")"});
    // The first copy reports on its console when start-up is complete.
    while ((line = ReadLine(first.out)).find("VYRCCOpenLoader") == std::string::npos) {
      ASSERT_FALSE(line.empty()) << "the first copy ended early";
    }
    Process second = Start(dir, args);
    std::string secondErr = ReadAll(second.err);
    EXPECT_EQ(Wait(second), 0) << secondErr;
    // The first copy writes its console to the end: closing the pipe first would end it with a
    // broken pipe instead of its exit code.
    ReadAll(first.out);
    EXPECT_EQ(Wait(first), 3);

    std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("       [STARTED] ", 0), 0u);
    std::vector<std::string> lines;
    for (size_t pos = 0, end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
      lines.push_back(text.substr(pos, end - pos));
    }
    ASSERT_GE(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(       \[STARTED\] \d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3})")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(       VYRCC Location: ".*vyrcc")"))) << lines[1];
    EXPECT_EQ(lines[2].rfind("       VYRCC Version: 3.1.600 - VYR Version: 2.1 - Windows version: 6.1.", 0), 0u);
    const std::regex column(R"((\[!\]|\[\$\]|\[!\]\[\$\]| ) *[0-9A-F]{8} \d\d:\d\d:\d\d \d{6}\.\d{3} \d{6}\.\d{3} - .*)");
    for (size_t i = 3; i + 1 < lines.size(); i++) {
      EXPECT_TRUE(std::regex_match(lines[i], column)) << lines[i];
    }
    EXPECT_EQ(lines.back().rfind("       [CLOSED] ", 0), 0u);
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
    EXPECT_NE(text.find("VYROnVYRCCInstanceMsg: forwarded command: \"" + joined + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("Return Code: 8194"), std::string::npos);
  }
}

// XDG_RUNTIME_DIR naming a folder that is not there: the container takes its runtime folder
// from the user's cache folder and says so in its log; where even that cannot be had, it says
// so and runs without one. Either way a page that asks to end does end.
TEST(ContainerProcess, AMissingRuntimeFolderIsReplacedAndTheContainerStillEnds) {
  struct Case {
    const char* name;
    bool homeIsAFile;  // no cache folder can be made below it
  } cases[] = {{"cache folder", false}, {"no folder at all", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    std::string exe = dir.File("vyrcc");
    vyr::test::CopyContainer(exe);
    std::ofstream(dir.File("Loader.html")) << "<html><body onload=\"setTimeout(function () { VYRCC.VYRCCExit(0); }, 50)\">"
                                              "</body></html>";
    std::ofstream(dir.File("Loader.def")) << "application\n\tname: Test\n";
    if (c.homeIsAFile) {
      std::ofstream(dir.File("home")) << "a file, not a folder";
    } else {
      std::filesystem::create_directories(dir.File("home"));
    }
    const std::string missing = dir.File("no-such-folder");
    std::string log = dir.File("run.log");
    Process p = vyr::test::StartProcess(dir.Path(), {exe, "log(" + log + ")"},
                                        {"XDG_RUNTIME_DIR=" + missing, "HOME=" + dir.File("home"), "XDG_CACHE_HOME="});
    ReadAll(p.out);
    EXPECT_EQ(Wait(p), 0) << ReadFile(log);
    const std::string text = ReadFile(log);
    const std::string said =
        c.homeIsAFile ? "VYRCCInitialize: no runtime folder: XDG_RUNTIME_DIR \"" + missing + "\" cannot be read"
                      : "VYRCCInitialize: runtime folder \"" + dir.File("home") + "/.cache/vyrcc-run\" (the user's own, "
                        "mode 0700): XDG_RUNTIME_DIR \"" + missing + "\" cannot be read";
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_NE(text.find("       [CLOSED] "), std::string::npos) << text;
  }
}

// A new user's first calls: help and version answer on standard output and end with
// success, before any start-up step runs (no log, no box, no definition file needed).
TEST(ContainerProcess, HelpAndVersionAnswerAndEndWithSuccess) {
  // The version line names the system it runs on, as the kernel reports it.
  struct utsname system {};
  ASSERT_EQ(uname(&system), 0);
  const std::string kernel = std::string(system.sysname) + " " + system.release;
  struct Case {
    std::vector<std::string> args;
    const char* starts;
    std::string holds;
  } cases[] = {
      {{"--help"}, "usage: vyrcc ", "def(<start-up definition file>)"},
      {{"-h"}, "usage: vyrcc ", "--version"},
      {{"app.vyr", "--help"}, "usage: vyrcc ", "opt(naked noloader)"},
      {{"--version"}, "vyrcc ", kernel},
      {{"--version"}, "vyrcc ", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchFolder dir;
    // Nothing beside the executable: a normal start would end in the fatal box.
    std::string exe = dir.File("vyrcc");
    vyr::test::CopyContainer(exe);
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p = vyr::test::StartProcess(dir.Path(), argv);
    std::string out = ReadAll(p.out);
    std::string err = ReadAll(p.err);
    EXPECT_EQ(Wait(p), 0);
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out;
    EXPECT_NE(out.find(c.holds), std::string::npos) << out;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("vyrcc.log")));
  }
}

TEST(ContainerProcess, UnwritableLogEndsWithTheFatalBox) {
  ScratchFolder dir;
  { std::ofstream(dir.File("plain")) << "a file, not a folder"; }
  std::string log = dir.File("plain") + "/run.log";
  Process p = Start(dir, {"log(" + log + ")"});
  std::string err = ReadAll(p.err);
  EXPECT_EQ(Wait(p), kVYRCCFatalExitCode);  // no script set a code: the shell sees a failure
  // No application is known yet: the caption carries the container's own name.
  EXPECT_NE(err.find("[VYRCC - Erro durante execu\xC3\xA7\xC3\xA3o...]"), std::string::npos) << err;
  EXPECT_NE(err.find("C\xC3\xB3" "digo: VYRCC.0006\r\n\r\nURL: "), std::string::npos) << err;
  EXPECT_NE(err.find("Se este erro persistir, consulte seu servi\xC3\xA7o de suporte t\xC3\xA9" "cnico ou tente "
                     "reinstalar a aplica\xC3\xA7\xC3\xA3o."),
            std::string::npos);
  EXPECT_NE(err.find("(answer 1)"), std::string::npos);
}
