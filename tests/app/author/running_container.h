// The real container executable run by a test as an author runs it from a shell: in a folder
// of the test's choosing, with its log, standard output and standard error kept in files that
// the test reads while it runs, a private runtime folder and a time limit.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace vyr::test {

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteWhole(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Checks `done` until it holds or a generous deadline passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll(nullptr, 0, 20);
  }
  return true;
}

// The 1-based line of `text` that holds `marker` first; 0 when none does.
inline int LineOf(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

class RunningContainer {
 public:
  // `arguments` follow the executable and its log option; `settings` ("NAME=value") add to
  // the environment (replacing any other value of the name), which keeps none of the caller's VYRCC_ settings nor its display unless
  // `display` names one; `folder` is where it starts and keeps its files.
  RunningContainer(const std::string& folder, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& settings = {}, const std::string& display = "",
                   const std::string& executable = std::string(VYR_BINARY_DIR) + "/app/vyrcc")
      : folder_(folder) {
    std::vector<std::string> env = EnvironmentWithout({"DISPLAY=", "VYRCC_", "XDG_RUNTIME_DIR=", "LSAN_OPTIONS="});
    std::filesystem::create_directories(folder + "/run");
    env.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    // The font libraries keep their caches until exit; those are not the container's leaks.
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VYR_SOURCE_DIR + "/tests/lsan.supp");
    // A setting replaces the caller's value of its variable, and the one given above.
    for (const std::string& setting : settings) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, name.size(), name) == 0; });
    }
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<std::string> args = {"/usr/bin/timeout", "120", executable, "log(" + LogPath() + ")"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    WriteWhole(folder + "/console.out", "");
    WriteWhole(folder + "/console.err", "");
    StandardFiles files;
    files.in = "/dev/null";
    files.out = folder + "/console.out";
    files.err = folder + "/console.err";
    files.folder = folder;
    pid_ = Spawn(args, env, files);
  }
  ~RunningContainer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  RunningContainer(const RunningContainer&) = delete;
  RunningContainer& operator=(const RunningContainer&) = delete;

  bool Started() const { return pid_ > 0; }
  // The process started (the time limit's, which passes signals on to the container).
  pid_t Pid() const { return pid_; }
  // The exit code once the process ended, -1 while it runs, -2 when it ended otherwise.
  int ExitCode() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return exit_;
  }
  // Waits for the end; its exit code, or -1 when it still ran at the deadline.
  int Finish() {
    WaitFor([&] { return ExitCode() != -1; });
    return ExitCode();
  }
  std::string LogPath() const { return folder_ + "/vyrcc.log"; }
  std::string Log() const { return ReadWhole(LogPath()); }
  std::string Out() const { return ReadWhole(folder_ + "/console.out"); }
  std::string Err() const { return ReadWhole(folder_ + "/console.err"); }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int exit_ = -2;
};

}  // namespace vyr::test
