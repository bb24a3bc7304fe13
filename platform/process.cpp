// Starting other programs from an argument vector (see process.h). Never through a shell.
#include "platform/process.h"
#include "platform/env.h"
#include "platform/install_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {

// Starts programs from argument vectors, as this user or another, and checks or ends processes by
// number. A start as another user runs a helper, which gets the password on one descriptor and
// reports failure on another. Every child started is collected through WaitForChild, by the
// waiting caller or by a detached thread. The result is the exit code, or -1 when a signal ended
// the child or the wait failed.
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
  // posix_spawn's argument type lacks const but the strings are not changed; they belong to argv,
  // which outlives the call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty folder leaves the child in the caller's working directory.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  const int spawned = SpawnWithEnvironment(&pid, args[0], &actions, args.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  if (wait) {
    int code = WaitForChild(pid);
    // The return value only says that the program started; how it ended is told here alone.
    if (exitCode != nullptr) *exitCode = code;
  } else {
    // The child outlives this call; someone must collect it so it never lingers as a zombie.
    std::thread([pid] { WaitForChild(pid); }).detach();
  }
  return true;
}

std::string RunAsHelperPath() {
  const std::string found = InstalledHelper(kRunAsHelperName);
  if (!found.empty()) return found;
  // Where it belongs when neither place has it: beside the executable.
  const std::string folder = ExecutableFolder();
  return folder.empty() ? std::string() : folder + "/" + kRunAsHelperName;
}

int SpawnProgramAsUser(const std::string& user, const std::string& password, const std::vector<std::string>& argv,
                       const std::string& folder, bool wait, int* exitCode) {
  if (argv.empty() || argv[0].empty() || user.empty()) return kSpawnNotStarted;
  if (password.size() > kMaxLogonPassword || password.find('\0') != std::string::npos) return kSpawnLogonFailure;
  const std::string helper = RunAsHelperPath();
  if (helper.empty() || access(helper.c_str(), X_OK) != 0) return kSpawnAccessDenied;
  // The password goes to the helper on descriptor 3, never on its command line (which other
  // users may read); descriptor 4 brings back why the program was not started, or closes
  // unwritten once it runs in the helper's place.
  int secret[2], report[2];
  // Close-on-exec matters for the parent's ends: a child that inherited secret[0] would never see
  // the end of the password.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, secret) != 0) return kSpawnNotStarted;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(secret[0]);
    close(secret[1]);
    return kSpawnNotStarted;
  }
  std::vector<std::string> call = {helper, user, folder};
  call.insert(call.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  // These pointers reach into the strings of call, so call must not change until the spawn is
  // done.
  for (std::string& a : call) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, secret[1], 3);
  posix_spawn_file_actions_adddup2(&actions, report[1], 4);
  pid_t pid = -1;
  const int spawned = SpawnWithEnvironment(&pid, args[0], &actions, args.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends. With report[1] still open here, the read
  // below would never see the end of the pipe.
  close(secret[1]);
  close(report[1]);
  if (spawned != 0) {
    close(secret[0]);
    close(report[0]);
    return kSpawnNotStarted;
  }
  size_t sent = 0;
  while (sent < password.size()) {
    // MSG_NOSIGNAL turns a helper that has already gone into an error instead of a SIGPIPE that
    // could end this process. The loop then stops and the report decides the result.
    const ssize_t n = send(secret[0], password.data() + sent, password.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Closing marks the end of the password for the helper.
  close(secret[0]);
  int32_t failure = 0;
  ssize_t got;
  // Blocks until the helper reports or its end closes. A whole int32_t is the reason for failure,
  // zero bytes mean the program runs, and anything else counts as not started.
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    WaitForChild(pid);
    return failure;
  }
  if (got != 0) {
    WaitForChild(pid);
    return kSpawnNotStarted;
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
  // To kill, zero means the caller's own process group, and a number above INT_MAX would turn
  // negative and name a group too.
  if (processId == 0 || processId > static_cast<uint32_t>(INT_MAX)) return false;
  const pid_t pid = static_cast<pid_t>(processId);
  // EPERM still proves that the process exists; it just belongs to someone else.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  // kill also succeeds for a zombie, so the state has to be read as well.
  std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) S ...": the state follows the last closing parenthesis.
  const size_t close = line.rfind(')');
  // The name may itself hold parentheses, as in "12 (a) b) S 1", so the last one counts and the
  // state is two characters after it.
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool EndProcess(uint32_t processId) {
  // Process 1, the system's init, is refused along with zero.
  if (processId <= 1 || processId > static_cast<uint32_t>(INT_MAX)) return false;
  // True means the signal was sent, not that the process has already gone.
  return kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

}  // namespace platform
