// Runs a real tool (sox, soxi, /usr/bin/python3) with an argv, never a shell, and returns its
// exit status and standard output, for checks of files against independent readers.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

struct ToolResult {
  int status = -1;
  std::string out;
};

inline ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A scratch folder removed with its files when the object goes; `tag` names the test area.
// When no folder can be made (a full disk), the test program stops there with the reason:
// removing anything but a folder of its own making could take other programs' files with it.
struct ScratchDir {
  explicit ScratchDir(const std::string& tag = "test") {
    std::string pattern = "/tmp/vyrcc-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "no scratch folder %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::abort();
    }
    path = pattern;
  }
  ~ScratchDir() { RunTool({"/bin/rm", "-rf", path}); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};
