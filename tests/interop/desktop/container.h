// The real container executable started by a desktop test on the test's X server, and the
// screenshot helpers the tests compare its windows with: reference images in PNG files and a
// pixel comparison that allows for slight differences in text smoothing.
#pragma once

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace vyr::test {

// The container started with `arguments` (after its log option) on the test's display, with its
// own runtime folder in `folder`, none of the caller's VYRCC_ settings and the `settings`
// ("NAME=value") added to its environment; the built executable, or a copy of it.
class Container {
 public:
  Container(const std::string& display, const std::string& folder, const std::vector<std::string>& arguments,
            const std::vector<std::string>& settings = {},
            const std::string& executable = std::string(VYR_BINARY_DIR) + "/app/vyrcc") {
    std::vector<std::string> env;
    bool leakOptions = false;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("VYRCC_", 0) == 0) continue;
      leakOptions = leakOptions || v.rfind("LSAN_OPTIONS=", 0) == 0;
      env.push_back(v);
    }
    env.push_back("DISPLAY=" + display);
    std::filesystem::create_directories(folder + "/run");
    env.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
    SetContainerLanguage(&env, settings);
    env.insert(env.end(), settings.begin(), settings.end());
    // The font libraries keep their caches until exit; those are not the container's leaks.
    if (!leakOptions) env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VYR_SOURCE_DIR + "/tests/lsan.supp");
    std::vector<std::string> args = {executable, "log(" + folder + "/vyrcc.log)"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_ = Spawn(args, env);
  }
  ~Container() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  bool Started() const { return pid_ > 0; }
  // The exit code once the process ended, -1 while it runs, -2 when it ended otherwise.
  int ExitCode() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int exit_ = -2;
};

// Copies files of a test application kept in the test program's data folder into `folder`.
inline void CopyTestApp(const std::string& app, const std::string& folder,
                        std::initializer_list<const char*> names = {"Loader.html", "Loader.def"}) {
  for (const char* name : names)
    std::filesystem::copy_file(std::string(VYR_TEST_DATA_DIR) + "/" + app + "/" + name, folder + "/" + name);
}

// Checks `done` until it holds or a generous deadline passes; the other process gives no sign
// of its progress but what it shows and its exit.
inline bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll(nullptr, 0, 20);
  }
  return true;
}

// The pixels (0x00RRGGBB) of a PNG of exactly this size; empty when missing or of another size.
inline std::vector<uint32_t> ReadPng(const std::string& path, int width, int height) {
  std::vector<uint32_t> out;
  cairo_surface_t* ref = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(ref) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(ref) == width &&
      cairo_image_surface_get_height(ref) == height) {
    auto* data = cairo_image_surface_get_data(ref);
    int stride = cairo_image_surface_get_stride(ref);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) out.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
    }
  }
  cairo_surface_destroy(ref);
  return out;
}

inline void WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    std::copy(pixels.begin() + static_cast<ptrdiff_t>(y) * width, pixels.begin() + static_cast<ptrdiff_t>(y + 1) * width,
              reinterpret_cast<uint32_t*>(data + y * stride));
  }
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Pixels differing by more than a few levels in a channel: text smoothing may differ slightly
// between font library builds.
inline int CountDifferent(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return static_cast<int>(std::max(a.size(), b.size()));
  int different = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      int d = static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
      if (d > 24 || d < -24) {
        ++different;
        break;
      }
    }
  }
  return different;
}

// A Linux path as the container's script and definitions name it (drive C: is the root).
inline std::string WindowsPath(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : c;
  return "C:" + path;
}

}  // namespace vyr::test
