// Starts the container (or any program) for a benchmark as a user would, but isolated: its output
// discarded, without the caller's DISPLAY (`display` instead, when given) and VYRCC_ settings, and
// with its own runtime folder below `dir` (so that no running container takes the start over).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace vyr::bench {

// The process id, or -1.
inline pid_t StartIsolated(const std::vector<std::string>& args, const std::string& dir, const std::string& display) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("VYRCC_", 0) != 0) env.push_back(*e);
  }
  std::string runtime = "XDG_RUNTIME_DIR=" + dir + "/run";
  if (!dir.empty()) env.push_back(runtime.data());
  std::string displayVariable = "DISPLAY=" + display;
  if (!display.empty()) env.push_back(displayVariable.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace vyr::bench
