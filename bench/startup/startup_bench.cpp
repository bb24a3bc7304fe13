// Start-up as a user meets it: the container built in this tree answering "--version", and
// the container loading a minimal application page that ends it at once (headless: no
// display). Reports the median wall time per run and the largest resident size of a run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double ms = 0;
  long max_rss_kb = 0;
  int exit_code = -1;
};

// Runs argv with its output discarded, without DISPLAY and the caller's VYRCC_ settings, and
// with its own runtime folder below `dir` (so that no running container takes the start over);
// waits for it.
Run Spawn(const std::vector<std::string>& args, const std::string& dir) {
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
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  Run run;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  run.max_rss_kb = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void Report(benchmark::State& state, std::vector<Run>& runs) {
  if (runs.empty()) return;
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  long rss = 0;
  for (const Run& r : runs) rss = std::max(rss, r.max_rss_kb);
  state.counters["median_ms"] = runs[runs.size() / 2].ms;
  state.counters["max_rss_mb"] = rss / 1024.0;
}

void BM_VersionAnswer(benchmark::State& state) {
  std::vector<Run> runs;
  for (auto _ : state) {
    runs.push_back(Spawn({VYR_VYRCC, "--version"}, ""));
    if (runs.back().exit_code != 0) state.SkipWithError("vyrcc --version failed");
  }
  Report(state, runs);
}
BENCHMARK(BM_VersionAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_MinimalPageLoadedAndExited(benchmark::State& state) {
  char pattern[] = "/tmp/vyrcc-bench-startup-XXXXXX";
  const std::string dir = mkdtemp(pattern) ? pattern : "";
  if (dir.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::filesystem::create_directories(dir + "/run");
  std::ofstream(dir + "/Loader.html") << "<html><body><script>VYRCC.VYRCCExit(7);</script></body></html>\n";
  std::ofstream(dir + "/Loader.def") << "application\n\tname: Start-up Bench\n\tversion: 1.0.0.0\n\tid: 0x43\n";
  std::vector<Run> runs;
  for (auto _ : state) {
    runs.push_back(Spawn({VYR_VYRCC, "log(" + dir + "/vyrcc.log)", "--msgbox-answer=ok", dir + "/Loader.html"}, dir));
    if (runs.back().exit_code != 7) state.SkipWithError("the page did not end the container");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  Report(state, runs);
}
BENCHMARK(BM_MinimalPageLoadedAndExited)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
