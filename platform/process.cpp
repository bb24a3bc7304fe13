// Starting other programs from an argument vector (see process.h). Never through a shell.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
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
  return SpawnProgramIn(argv, {}, wait, exitCode);
}

bool SpawnProgramIn(const std::vector<std::string>& argv, const std::string& folder, bool wait, int* exitCode) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  if (wait) {
    int code = WaitForChild(pid);
    if (exitCode != nullptr) *exitCode = code;
  } else {
    // The child outlives this call; someone must collect it so it never lingers as a zombie.
    std::thread([pid] { WaitForChild(pid); }).detach();
  }
  return true;
}

bool ProcessRunning(uint32_t processId) {
  if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) return false;
  const pid_t pid = static_cast<pid_t>(processId);
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) S ...": the state follows the last closing parenthesis.
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool EndProcess(uint32_t processId) {
  if (processId <= 1 || processId > static_cast<uint32_t>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

}  // namespace platform
