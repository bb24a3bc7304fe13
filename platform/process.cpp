// Starting other programs from an argument vector (see process.h). Never through a shell.
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

int SpawnProgramAsUser(const std::string& user, const std::vector<std::string>& argv, const std::string& folder,
                       bool wait, int* exitCode) {
  if (argv.empty() || argv[0].empty() || user.empty()) return kSpawnNotStarted;
  // Everything the child needs is looked up and built here: after fork in a threaded process
  // only async-signal-safe calls may follow.
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> text(16384);
  if (getpwnam_r(user.c_str(), &entry, text.data(), text.size(), &found) != 0 || found == nullptr)
    return kSpawnUnknownUser;
  if (geteuid() != 0) return kSpawnAccessDenied;
  int groupCount = 64;
  std::vector<gid_t> groups(static_cast<size_t>(groupCount));
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &groupCount) < 0) {
    if (groupCount <= static_cast<int>(groups.size())) return kSpawnNotStarted;
    groups.resize(static_cast<size_t>(groupCount));
  }
  groups.resize(static_cast<size_t>(groupCount));
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  const std::string home = found->pw_dir ? found->pw_dir : "/";
  const std::string name = found->pw_name;

  // The environment with the account's own name and home.
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) {
    const std::string item = *e;
    if (item.rfind("HOME=", 0) != 0 && item.rfind("USER=", 0) != 0 && item.rfind("LOGNAME=", 0) != 0)
      environment.push_back(item);
  }
  environment.push_back("HOME=" + home);
  environment.push_back("USER=" + name);
  environment.push_back("LOGNAME=" + name);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string& where = folder;

  // The child tells through this pipe why it could not run the program; a successful exec
  // closes it unwritten.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return kSpawnNotStarted;
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return kSpawnNotStarted;
  }
  if (pid == 0) {
    close(report[0]);
    int failure = kSpawnNotStarted;
    // Groups first, then the group id, then the user id, after which there is no way back.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0 ||
        (uid != 0 && setuid(0) == 0)) {
      failure = kSpawnAccessDenied;
    } else if (!where.empty() && chdir(where.c_str()) != 0) {
      failure = kSpawnNotStarted;
    } else {
      execve(args[0], args.data(), envp.data());
    }
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int failure = 0;
  ssize_t got;
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    WaitForChild(pid);
    return failure;
  }
  if (wait) {
    const int code = WaitForChild(pid);
    if (exitCode != nullptr) *exitCode = code;
  } else {
    std::thread([pid] { WaitForChild(pid); }).detach();
  }
  return 0;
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
