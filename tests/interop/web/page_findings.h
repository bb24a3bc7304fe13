// What the web tests' pages write down: "name=value" lines, the script that helps a page note
// them, and the container started on a small application whose page opens a web page in a
// window of its own (the web page then runs as a remote page, with the application's data
// folder for its storage).
#pragma once

#include <signal.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/services/application.h"

namespace vyr::web_test {

// "name=value" lines as the pages write them.
inline std::map<std::string, std::string> FindingLines(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return out;
}

// Script of a page that notes its findings: put(name, value) and attempt(f), which gives f's
// value or "threw <message>".
constexpr char kNoting[] = R"js(
var out = [];
function put(name, value) { out.push(name + '=' + String(value).replace(/\r/g, '\\r').replace(/\n/g, '\\n')); }
function attempt(f) { try { return f(); } catch (e) { return 'threw ' + e.message; } }
)js";

// The application of one page whose ready() opens `webUrl` in a window of its own (same
// thread), then runs `more` (script, may be empty).
inline void WriteOpener(const vyr::testing::Scratch& dir, const std::string& webUrl, const std::string& more = "") {
  vyr::testing::WriteApplication(dir, "var web = null;\nfunction ready() {\n  web = VYRCC.VYRNewWindow('', '" + webUrl +
                                          "', 'Web', 0, 0, 300, 200, 0, '', 'web', '', 0, '');\n" + more + "\n}\n");
}

// Ends a container started by StartApplication (its time limit's child first). A thread of the
// test reading the container's output has it to its end before the pipes are closed.
inline void StopContainer(vyr::test::Process& p, std::thread* outputReader = nullptr) {
  const pid_t container = vyr::testing::ContainerPid(p.pid);
  if (container > 0) kill(container, SIGKILL);
  if (outputReader) outputReader->join();
  vyr::testing::FinishProcess(p);
}

}  // namespace vyr::web_test
