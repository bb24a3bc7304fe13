// Real peers for the network tests: a child process started with its own argument list, its
// standard output (and, when asked, its error output) read line by line, stopped and reaped when the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace vyr::services::net_test {

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv, bool withErrors = false) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    if (withErrors) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // The next line of output (without its end), empty at the end of output.
  std::string ReadLine() {
    std::string line;
    char c;
    while (out_ >= 0) {
      if (read(out_, &c, 1) != 1) {
        ended_ = true;
        break;
      }
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Reads lines until one contains `text`; false when the output ended first.
  bool WaitForText(const std::string& text) {
    for (;;) {
      std::string line = ReadLine();
      if (line.find(text) != std::string::npos) return true;
      if (ended_) return false;
    }
  }
  // Everything the process writes until it closes its output, in *out; false when `limit`
  // passed first (then *out holds what it wrote so far).
  bool ReadAll(std::string* out, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (out_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      out->append(buffer, static_cast<size_t>(n));
    }
    ended_ = true;
    return true;
  }
  // Ends the process at once (one that hangs may not heed a request to stop).
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the process to end; its exit status, or -1.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
};

}  // namespace vyr::services::net_test
