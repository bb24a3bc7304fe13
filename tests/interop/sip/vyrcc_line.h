// The real `vyrcc` running a small application of the test's own from tests/interop/sip/data
// (its texts filled in per test), in a private folder with its own log, and what the tests read
// of it: the notes its page writes and the memory the process holds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/interop/sip/peers.h"

namespace interop {

inline std::string LineData(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }

inline int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(line + "\n", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') ++n;
    at += line.size();
  }
  return n;
}

class VyrccLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vyr-sip-line-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(std::filesystem::exists(Container())) << "the container is not built: " << Container();
  }
  void TearDown() override {
    process_.Stop();
    if (!std::getenv("VYR_KEEP_INTEROP") && !dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }
  // VYR_LINE_CONTAINER names another build of the container to run (the GCC build, whose heap is
  // the system allocator's rather than the sanitizer's).
  static std::string Container() {
    if (const char* other = std::getenv("VYR_LINE_CONTAINER")) return other;
    return std::string(VYR_BINARY_DIR) + "/app/vyrcc";
  }
  int Pid() const { return process_.Pid(); }

  // Starts the line: a direct line on `port` when `domain` is empty, else one that registers
  // there. `answer`: whether it answers the calls it gets.
  bool StartLine(int port, bool answer, const std::string& domain = "", const std::string& user = "alice",
                 const std::string& password = "", bool sendKey = false) {
    port_ = port;
    return StartApp("line_app", {
                                    {"@ROLE@", "line"},
                                    {"@ID@", "vyr.test.line." + std::to_string(port)},
                                    {"@USER@", user},
                                    {"@PASSWORD@", password},
                                    {"@DOMAIN@", domain},
                                    {"@LOCAL_PORT@", std::to_string(port)},
                                    {"@ANSWER@", answer ? "true" : "false"},
                                    {"@SEND_KEY@", sendKey ? "true" : "false"},
                                });
  }
  // Starts the container on the application in data folder `app`, its texts filled in from
  // `values`; "@NOTES@" (the notes file) and "@LIFETIME_MS@" are filled in for every one.
  bool StartApp(const std::string& app, std::map<std::string, std::string> values,
                const std::vector<std::string>& environment = {}) {
    values.emplace("@NOTES@", "C:" + dir_ + "/notes.txt");
    values.emplace("@LIFETIME_MS@", "100000");  // a bound for a stuck test, with room for a loaded machine
    std::filesystem::create_directories(dir_ + "/run");
    for (const char* name : {"Loader.def", "Loader.html", "app.js"}) {
      std::string text = ReadFile(LineData(app + "/" + name));
      for (const auto& [key, value] : values)
        for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
      WriteFile(dir_ + "/" + name, text);
    }
    std::vector<std::string> argv{"env", "XDG_RUNTIME_DIR=" + dir_ + "/run", "VYR_AUDIO_BACKEND=file",
                                  "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {Container(), "log(" + dir_ + "/vyrcc.log)", dir_ + "/Loader.html"});
    return process_.Start(argv, dir_ + "/console.txt");
  }
  std::string Notes() const { return ReadFile(dir_ + "/notes.txt"); }
  // Waits until the notes hold `line` `count` times; `seen_` keeps the text that did (the page
  // rewrites its notes file, so a read between two of its writes may find it cut short).
  bool WaitForNote(const std::string& line, int count = 1, int timeoutMs = 30000) {
    return WaitUntil(
        [&] {
          std::string notes = Notes();
          if (CountLines(notes, line) < count) return false;
          seen_ = std::move(notes);
          return true;
        },
        timeoutMs);
  }
  std::string Diagnostics() const {
    return "notes:\n" + Notes() + "console:\n" + ReadFile(dir_ + "/console.txt");
  }

  bool StartSipp(ChildProcess& p, const std::string& scenario, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"sipp", "-sf", LineData(scenario), "-i", "127.0.0.1", "-p",
                                  std::to_string(FreeUdpPort()), "-timeout", "60s", "-timeout_error", "-nostdin",
                                  "-mi", "127.0.0.1", "-mp", std::to_string(FreeUdpPort(true)), "-trace_err",
                                  "-error_file", dir_ + "/" + scenario + ".errors", "-s", "alice"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("127.0.0.1:" + std::to_string(port_));
    return p.Start(argv, dir_ + "/" + scenario + ".out");
  }
  std::string SippLog(const std::string& scenario) {
    return ReadFile(dir_ + "/" + scenario + ".out") + ReadFile(dir_ + "/" + scenario + ".errors");
  }

  std::string dir_;
  std::string seen_;
  int port_ = 0;
  ChildProcess process_;
};


}  // namespace interop
