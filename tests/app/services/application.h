// A small application of one page run by the real container executable, headless: its loader
// page's script (run on load, in `ready()`), its definitions, and the container started on it
// with its log in the application's folder. Paths given to script are in the container's own
// form, quoted for a script string.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace vyr::testing {

// "C:/tmp/x" written as a script string literal ('C:\\tmp\\x').
inline std::string ScriptPath(const std::string& hostPath) {
  std::string out = "'C:";
  for (char c : hostPath) out += c == '/' ? std::string("\\\\") : (c == '\'' ? std::string("\\'") : std::string(1, c));
  return out + "'";
}

inline void WriteApplication(const ScratchDir& dir, const std::string& script, const std::string& id = "0x52") {
  WriteFile(dir.File("Loader.def"),
            "application\r\n\tname: Service Test\r\n\tversion: 1.0.0.1\r\n\tid: " + id + "\r\n");
  WriteFile(dir.File("Loader.html"), "<html><head><title>Test</title></head>\n<body onload=\"ready()\">\n<script>\n" +
                                         script + "\n</script></body></html>");
}

inline std::string ContainerPath() { return std::string(VYR_BINARY_DIR) + "/app/vyrcc"; }

inline vyr::test::Process StartApplication(const ScratchDir& dir, const std::vector<std::string>& extraEnv = {},
                                           const std::string& log = "", int limitSeconds = 60) {
  std::vector<std::string> argv = {ContainerPath(), "log(" + (log.empty() ? dir.File("run.log") : log) + ")",
                                   "--msgbox-answer=ok", "--verbose", dir.File("Loader.html")};
  return vyr::test::StartProcess(dir.path, argv, extraEnv, limitSeconds);
}

// The container that StartApplication's time limit (`launcher`) runs as its child; -1 when
// there is none.
inline pid_t ContainerPid(pid_t launcher) {
  std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
  pid_t child = -1;
  if (!(children >> child)) return -1;
  return child;
}

// Runs the application to its end: its exit code, with its console and log for messages.
struct Finished {
  int code = -1;
  std::string err;
  std::string log;
};
// Waits for the process to end, reading both of its console pipes meanwhile (a process that
// fills one that nobody reads would never end): its exit code and its standard error.
inline int FinishProcess(vyr::test::Process& p, std::string* err = nullptr) {
  std::thread out([&p] { vyr::test::ReadAll(p.out); });
  std::string text = vyr::test::ReadAll(p.err);
  out.join();
  if (err) *err = std::move(text);
  return vyr::test::Wait(p);
}

inline Finished RunApplication(const ScratchDir& dir, const std::vector<std::string>& extraEnv = {}) {
  vyr::test::Process p = StartApplication(dir, extraEnv);
  Finished f;
  f.code = FinishProcess(p, &f.err);
  f.log = ReadFile(dir.File("run.log"));
  return f;
}

}  // namespace vyr::testing
