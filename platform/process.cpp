// Starting other programs from an argument vector (see process.h). Never through a shell.
#include "platform/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {

namespace {

int WaitForChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool SpawnProgram(const std::vector<std::string>& argv, bool wait, int* exitCode) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  if (wait) {
    int code = WaitForChild(pid);
    if (exitCode != nullptr) *exitCode = code;
  } else {
    // The child outlives this call; someone must collect it so it never lingers as a zombie.
    std::thread([pid] { WaitForChild(pid); }).detach();
  }
  return true;
}

}  // namespace platform
