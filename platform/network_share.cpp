// Network shares through the desktop's virtual file system: `gio mount smb://...` asks for
// what the server needs on its input; the account and its domain go into the address, so the
// only question left is the password. The tool runs from an argument list (no shell) with a
// time limit.
#include "platform/network_share.h"
#include "platform/env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <pthread.h>
#include <cstdlib>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace platform {

namespace {

// Mounting waits for the server; a server that never answers must not hold the page forever.
constexpr int kMountSeconds = 60;

// Server, share and account names: letters, digits and ".-_$"; nothing that could change the
// address the tool is given.
bool PlainName(const std::string& text, bool allowDollar) {
  if (text.empty() || text.size() > 255) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || (allowDollar && c == '$');
    if (!ok) return false;
  }
  return text != "." && text != "..";
}

bool SplitShare(const std::string& remote, std::string* server, std::string* share) {
  if (remote.size() < 5 || remote[0] != '\\' || remote[1] != '\\') return false;
  const size_t slash = remote.find('\\', 2);
  if (slash == std::string::npos) return false;
  *server = remote.substr(2, slash - 2);
  *share = remote.substr(slash + 1);
  if (!share->empty() && share->back() == '\\') share->pop_back();
  return PlainName(*server, false) && PlainName(*share, true);
}

// The folder where the desktop's file system shows a mounted share of this user.
std::string ShareFolder(const std::string& server, const std::string& share) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = runtime != nullptr && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
  return base + "/gvfs/smb-share:server=" + ToLowerAscii(server) + ",share=" + ToLowerAscii(share);
}

// Runs the tool with `input` on its input; its exit code (-1 when it could not run or was
// stopped at the time limit) and what it wrote to its error output.
int RunMount(const std::vector<std::string>& args, const std::string& input, std::string* errors) {
  int in[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = SpawnWithEnvironment(&pid, argv[0], &actions, argv.data(), true);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(err[0]);
    return -1;
  }
  // The tool reads its answers line by line; it may end before reading them. The answer fits
  // the pipe, and a tool that is gone must not end this process: the signal of the broken pipe
  // is held for this thread and taken back off.
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  close(in[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMountSeconds);
  pollfd p{err[0], POLLIN, 0};
  char buffer[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (errors->size() < 4096) errors->append(buffer, static_cast<size_t>(n));
  }
  close(err[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

DWORD ErrorFromTool(const std::string& errors) {
  const std::string text = ToLowerAscii(errors);
  for (const char* word : {"denied", "password", "logon", "authenticat"}) {
    if (text.find(word) != std::string::npos) return ERROR_ACCESS_DENIED;
  }
  // Without the desktop's file system daemons the tool knows no way to mount the address.
  for (const char* word : {"implement", "not supported", "dbus", "d-bus"}) {
    if (text.find(word) != std::string::npos) return ERROR_NO_NETWORK;
  }
  return ERROR_BAD_NET_NAME;
}

}  // namespace

DWORD ConnectNetworkShare(const std::string& localName, const std::string& remoteName, const std::string& user,
                          const std::string& password) {
  char letter = 0;
  if (!localName.empty()) {
    if (localName.size() != 2 || localName[1] != ':' || !std::isalpha(static_cast<unsigned char>(localName[0]))) {
      return ERROR_BAD_DEVICE;
    }
    letter = AsciiUpper(localName[0]);
    struct stat st{};
    // A letter that already names a folder of its own stays as it is.
    if (letter == 'C' || stat(DriveRoot(letter).c_str(), &st) == 0) return ERROR_ALREADY_ASSIGNED;
  }
  std::string server, share;
  if (!SplitShare(remoteName, &server, &share)) return ERROR_BAD_NET_NAME;
  std::string domain = "WORKGROUP", account = user;
  const size_t backslash = user.find('\\');
  if (backslash != std::string::npos) {
    domain = user.substr(0, backslash);
    account = user.substr(backslash + 1);
  }
  std::vector<std::string> args = {"gio", "mount"};
  std::string input;
  if (account.empty()) {
    args.push_back("--anonymous");
    args.push_back("smb://" + server + "/" + share);
  } else {
    if (!PlainName(account, false) || !PlainName(domain, false)) return ERROR_BAD_NET_NAME;
    args.push_back("smb://" + domain + ";" + account + "@" + server + "/" + share);
    input = password + "\n";
  }
  std::string errors;
  const int code = RunMount(args, input, &errors);
  input.assign(input.size(), '\0');
  if (code < 0) return ERROR_NO_NETWORK;
  // Already mounted counts as connected.
  if (code != 0 && ToLowerAscii(errors).find("already mounted") == std::string::npos) return ErrorFromTool(errors);
  if (letter != 0) {
    const std::string folder = ShareFolder(server, share);
    struct stat st{};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_BAD_DEVICE;
    SetDriveRoot(letter, folder);
  }
  return 0;
}

}  // namespace platform
