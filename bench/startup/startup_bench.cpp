// Start-up as a user meets it: the container built in this tree answering "--version", loading a
// minimal application page that ends it at once, and a minimal page to its first paint, headless
// (laid out with the fonts, its script asks for its height) and on a display (its window's
// colour on the screen of a private Xvfb). The first paints are measured against a small C
// program that links the same libraries and does the least to show the same page
// (first_paint_anchor.c), run alternately with the container; the goal is under twice its time
// ("vs_anchor" below 2). Reports the median wall time per run and the largest resident size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/container_start.h"

namespace {

struct Run {
  double ms = 0;
  long max_rss_kb = 0;
  int exit_code = -1;
};

// Runs argv (see vyr::bench::StartIsolated) and waits for it.
Run Spawn(const std::vector<std::string>& args, const std::string& dir) {
  Run run;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = vyr::bench::StartIsolated(args, dir, "");
  if (pid < 0) return run;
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

// A scratch folder for the container's runs with a loader page in it; "" when none could be made.
std::string PageFolder(const std::string& page) {
  char pattern[] = "/tmp/vyrcc-bench-startup-XXXXXX";
  const std::string dir = mkdtemp(pattern) ? pattern : "";
  if (dir.empty()) return dir;
  std::filesystem::create_directories(dir + "/run");
  std::ofstream(dir + "/Loader.html") << page;
  std::ofstream(dir + "/Loader.def") << "application\n\tname: Start-up Bench\n\tversion: 1.0.0.0\n\tid: 0x43\n";
  return dir;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void ReportAgainstAnchor(benchmark::State& state, const std::vector<double>& container, const std::vector<double>& anchor) {
  const double c = Median(container), a = Median(anchor);
  state.counters["median_ms"] = c;
  state.counters["anchor_median_ms"] = a;
  state.counters["vs_anchor"] = a > 0 ? c / a : 0;
}

// Headless: the page is laid out with the fonts (its script asks for its text's height) and ends
// the container; the anchor lays the same text out on an image.
void BM_FirstPaintHeadless(benchmark::State& state) {
  const std::string dir = PageFolder(
      "<html><body style=\"margin:0;background:#2060a0\"><p id=\"p\">Hello</p><script>"
      "var h = document.getElementById('p').offsetHeight; VYRCC.VYRCCExit(h > 0 ? 9 : 8);</script></body></html>\n");
  if (dir.empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::vector<double> container, anchor;
  for (auto _ : state) {
    const Run run = Spawn({VYR_VYRCC, "log(" + dir + "/vyrcc.log)", "--msgbox-answer=ok", dir + "/Loader.html"}, dir);
    if (run.exit_code != 9) state.SkipWithError("the page was not laid out");
    container.push_back(run.ms);
    const Run yardstick = Spawn({VYR_ANCHOR, "--headless"}, "");
    if (yardstick.exit_code != 0) state.SkipWithError("first_paint_anchor --headless failed");
    anchor.push_back(yardstick.ms);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ReportAgainstAnchor(state, container, anchor);
}
BENCHMARK(BM_FirstPaintHeadless)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A private X server (Xvfb picks its display number and reports it once it accepts clients) and a
// connection that reads the screen.
class Screen {
 public:
  Screen() {
    int ready[2];
    if (pipe(ready) != 0) return;
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp", "-br"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 30000) > 0) {
      char ch;
      if (read(ready[0], &ch, 1) != 1 || ch == '\n') break;
      number += ch;
    }
    close(ready[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    c_ = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      c_ = nullptr;
      return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~Screen() {
    if (c_ != nullptr) xcb_disconnect(c_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return c_ != nullptr; }
  const std::string& Name() const { return name_; }
  // The screen's pixel (0xRRGGBB).
  uint32_t Pixel(int x, int y) {
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u), nullptr);
    if (r == nullptr) return 0xDEADBEEF;
    uint32_t p = 0;
    std::memcpy(&p, xcb_get_image_data(r), sizeof p);
    free(r);
    return p & 0xFFFFFF;
  }

 private:
  pid_t pid_ = -1;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  std::string name_;
};

constexpr uint32_t kPageColour = 0x2060a0;
constexpr int kProbeX = 100, kProbeY = 50;  // inside the page's 200x100 window at 0,0

// Starts argv on the screen and returns the milliseconds until the page's colour shows at the
// probe, or a negative number when the process ended first. The process is ended after; the
// screen is back to its own colour when this returns.
double UntilPainted(Screen& screen, const std::vector<std::string>& args, const std::string& dir) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = vyr::bench::StartIsolated(args, dir, screen.Name());
  if (pid < 0) return -1;
  double ms = -1;
  const timespec step{0, 1000000};  // the measurement's resolution: 1 ms
  for (;;) {
    if (screen.Pixel(kProbeX, kProbeY) == kPageColour) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return -1;
    nanosleep(&step, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  while (screen.Pixel(kProbeX, kProbeY) == kPageColour) nanosleep(&step, nullptr);
  return ms;
}

// On a display: from the start to the page's colour on the screen.
void BM_FirstPaintOnDisplay(benchmark::State& state) {
  Screen screen;
  if (!screen.Ready()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  const std::string page =
      "<html><body style=\"margin:0;background:#2060a0\" onload=\"VYRCC.VYRSetWindowPos('', 0, 0, 200, 100); "
      "VYRCC.VYRShowWindow(true);\"><p>Hello</p></body></html>\n";
  std::vector<double> container, anchor;
  for (auto _ : state) {
    // A folder of its own for each run: a container ended from outside leaves its runtime
    // folder behind.
    const std::string dir = PageFolder(page);
    if (dir.empty()) {
      state.SkipWithError("no scratch folder");
      break;
    }
    const double c = UntilPainted(screen, {VYR_VYRCC, "log(" + dir + "/vyrcc.log)", "--msgbox-answer=ok", dir + "/Loader.html"}, dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (c < 0) state.SkipWithError("the container ended before its page showed");
    container.push_back(c);
    const double a = UntilPainted(screen, {VYR_ANCHOR}, "");
    if (a < 0) state.SkipWithError("first_paint_anchor ended before its page showed");
    anchor.push_back(a);
  }
  ReportAgainstAnchor(state, container, anchor);
}
BENCHMARK(BM_FirstPaintOnDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
