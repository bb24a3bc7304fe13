// The real container executable: a run writes its log in the documented layout, a second
// start forwards its command line to the running copy and ends, the running copy ends with the
// exit code it was given, and a failing start-up step ends with the fatal box's texts.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace {

struct Process {
  pid_t pid = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;
};

// A copy of the container in the folder, with the smallest loader beside it (a page and its
// definitions): the container looks for both beside itself.
std::string InstallContainer(const ScratchFolder& dir) {
  std::string exe = dir.File("vyrcc");
  if (!std::filesystem::exists(exe)) {
    std::filesystem::copy_file(VYR_BINARY_DIR "/app/vyrcc", exe);
    std::ofstream(dir.File("Loader.html")) << "<html></html>";
    std::ofstream(dir.File("Loader.def")) << "application\n\tname: Test\n";
  }
  return exe;
}

// Runs the container with a private runtime folder, under a time limit so that a fault can
// never hang the test run.
Process Start(const ScratchFolder& dir, const std::vector<std::string>& args) {
  std::string exe = InstallContainer(dir);
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    if (std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0 && std::string(*e).rfind("VYRCC_", 0) != 0) env.push_back(*e);
  }
  // The runtime folder is a subfolder: the channel's own folder there must not meet the copy
  // of the executable.
  std::filesystem::create_directories(dir.Path() + "/run");
  env.push_back("XDG_RUNTIME_DIR=" + dir.Path() + "/run");
  std::vector<std::string> argv = {"/usr/bin/timeout", "60", exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  Process p;
  EXPECT_EQ(posix_spawn(&p.pid, a[0], &actions, nullptr, a.data(), e.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  p.out = fdopen(out[0], "r");
  p.err = fdopen(err[0], "r");
  return p;
}

std::string ReadLine(FILE* f) {
  char buf[1024] = {0};
  if (fgets(buf, sizeof buf, f) == nullptr) return "";
  return buf;
}

std::string ReadAll(FILE* f) {
  std::string s;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

int Wait(Process& p) {
  fclose(p.out);
  fclose(p.err);
  int status = 0;
  waitpid(p.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ContainerProcess, SecondStartForwardsItsCommandLineAndTheFirstEndsWithTheGivenCode) {
  ScratchFolder dir;
  std::string log = dir.File("run.log");
  Process first = Start(dir, {"log(" + log + ")"});
  // The first copy reports on its console when start-up is complete.
  std::string line;
  while ((line = ReadLine(first.out)).find("VYRCCOpenLoader") == std::string::npos) {
    ASSERT_FALSE(line.empty()) << "the first copy ended early";
  }
  // opt(noloader): the loader beside the executable, not the first word of the command line.
  Process second = Start(dir, {"opt(noloader)", "/exit=3"});
  EXPECT_EQ(Wait(second), 0);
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
  EXPECT_NE(text.find("VYROnVYRCCInstanceMsg: forwarded command: \"opt(noloader) /exit=3\""), std::string::npos);
  EXPECT_NE(text.find("Return Code: 8194"), std::string::npos);
}

TEST(ContainerProcess, UnwritableLogEndsWithTheFatalBox) {
  ScratchFolder dir;
  { std::ofstream(dir.File("plain")) << "a file, not a folder"; }
  std::string log = dir.File("plain") + "/run.log";
  Process p = Start(dir, {"log(" + log + ")"});
  std::string err = ReadAll(p.err);
  EXPECT_EQ(Wait(p), 0);  // the exit code the script set: none, so 0
  EXPECT_NE(err.find("[%applicationname% - Erro durante execu\xC3\xA7\xC3\xA3o...]"), std::string::npos) << err;
  EXPECT_NE(err.find("C\xC3\xB3" "digo: VYRCC.0006\r\n\r\nURL: "), std::string::npos) << err;
  EXPECT_NE(err.find("Se este erro persistir, consulte seu servi\xC3\xA7o de suporte t\xC3\xA9" "cnico ou tente "
                     "reinstalar a aplica\xC3\xA7\xC3\xA3o."),
            std::string::npos);
  EXPECT_NE(err.find("(answer 1)"), std::string::npos);
}
