// Starts the real container executable from a test with its console on pipes, a private
// runtime folder and a time limit, so a faulty build can neither hang the run nor meet the
// running copies started by other tests.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vyr::test {

// The calling environment without the variables that start with one of `prefixes`
// (e.g. "DISPLAY=", "VYRCC_").
inline std::vector<std::string> EnvironmentWithout(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    bool drop = false;
    for (std::string_view p : prefixes) drop = drop || v.substr(0, p.size()) == p;
    if (!drop) env.emplace_back(v);
  }
  return env;
}

// Where a started program's standard streams come from and go ("" keeps the caller's), and
// the folder it starts in ("" the caller's).
struct StandardFiles {
  std::string in;
  std::string out = "/dev/null";
  std::string err;
  std::string folder;
};

// Starts `args` (the program first, found on PATH) with `env`; its pid, or -1.
inline pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, const StandardFiles& files = {}) {
  std::vector<char*> a, e;
  for (auto& s : args) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!files.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, files.folder.c_str());
  if (!files.in.empty()) posix_spawn_file_actions_addopen(&actions, 0, files.in.c_str(), O_RDONLY, 0);
  if (!files.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(), O_WRONLY, 0);
  if (!files.err.empty()) posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(), O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The language settings of the container's texts (the buttons and captions of its boxes):
// the caller's are left out, and the texts are the container's own, in Portuguese, unless the
// test's `settings` ("NAME=value") name a language.
inline bool IsLanguageSetting(std::string_view setting) {
  for (std::string_view name : {"LANG=", "LANGUAGE=", "LC_ALL=", "LC_MESSAGES="})
    if (setting.substr(0, name.size()) == name) return true;
  return false;
}
inline void SetContainerLanguage(std::vector<std::string>* env, const std::vector<std::string>& settings) {
  bool named = false;
  for (const std::string& s : settings) named = named || IsLanguageSetting(s);
  // LANG stays for the other programs a test starts, unless the test sets the language itself.
  std::erase_if(*env, [named](const std::string& v) { return IsLanguageSetting(v) && (named || v.rfind("LANG=", 0) != 0); });
  if (!named) env->push_back("LC_MESSAGES=pt_BR.UTF-8");
}

struct Process {
  pid_t pid = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;
};

// Runs `args` (the executable first) with XDG_RUNTIME_DIR set to a "run" subfolder of
// `scratch`, and with no VYRCC_ settings of the calling environment; `extra` ("NAME=value")
// adds to the environment or replaces what it names (XDG_RUNTIME_DIR too).
inline Process StartProcess(const std::string& scratch, const std::vector<std::string>& args,
                            const std::vector<std::string>& extra = {}, int limitSeconds = 60) {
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
    std::string v = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || v.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
    if (!replaced && v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("XDG_STATE_HOME=", 0) != 0 &&
        v.rfind("VYRCC_", 0) != 0)
      env.push_back(v);
  }
  SetContainerLanguage(&env, extra);
  env.insert(env.end(), extra.begin(), extra.end());
  // The runtime folder is a subfolder: the channel's own folder there must not meet a copy
  // of the executable kept in the scratch folder. `extra` may name another.
  bool ownRuntime = false;
  for (const std::string& x : extra) ownRuntime = ownRuntime || x.rfind("XDG_RUNTIME_DIR=", 0) == 0;
  if (!ownRuntime) {
    std::filesystem::create_directories(scratch + "/run");
    env.push_back("XDG_RUNTIME_DIR=" + scratch + "/run");
  }
  // A run that names no log writes it to the user's state folder: the scratch folder's here.
  bool stateGiven = false;
  for (const std::string& x : extra) stateGiven = stateGiven || x.rfind("XDG_STATE_HOME=", 0) == 0;
  if (!stateGiven) env.push_back("XDG_STATE_HOME=" + scratch + "/state");
  std::vector<std::string> argv = {"/usr/bin/timeout", std::to_string(limitSeconds)};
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

inline std::string ReadAll(FILE* f) {
  std::string s;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Closes the console pipes and returns the exit code, -1 when the process did not exit.
inline int Wait(Process& p) {
  fclose(p.out);
  fclose(p.err);
  int status = 0;
  waitpid(p.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vyr::test
