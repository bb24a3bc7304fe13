// The real container executable on a real X server: an application's page shows its window,
// which appears with the page painted as in its reference image; the user's click on a button
// reaches the button's onclick, typing reaches the field's value, and a move of the window made
// on the display is seen by the page's script. The page reports what it saw through the
// container's exit code.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vyr::test::Xvfb;

// Window place and size the page asks for, and where the test moves it.
constexpr int kLeft = 40, kTop = 50, kWidth = 320, kHeight = 120;
constexpr int kMovedLeft = 400, kMovedTop = 300;

// The container started with the test application as its loader, on the test's display, with
// its own runtime folder and none of the caller's VYRCC_ settings.
class Container {
 public:
  Container(const std::string& display, const std::string& folder) {
    std::vector<std::string> env;
    bool leakOptions = false;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0 || v.rfind("VYRCC_", 0) == 0) continue;
      leakOptions = leakOptions || v.rfind("LSAN_OPTIONS=", 0) == 0;
      env.push_back(v);
    }
    env.push_back("DISPLAY=" + display);
    fs::create_directories(folder + "/run");
    env.push_back("XDG_RUNTIME_DIR=" + folder + "/run");
    // The font libraries keep their caches until exit; those are not the container's leaks.
    if (!leakOptions) env.push_back("LSAN_OPTIONS=suppressions=" VYR_SOURCE_DIR "/tests/lsan.supp");
    std::vector<std::string> args = {VYR_BINARY_DIR "/app/vyrcc", "log(" + folder + "/vyrcc.log)",
                                     folder + "/Loader.html"};
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Container() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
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

// Checks `done` until it holds or a generous deadline passes; the other process gives no sign
// of its progress but what it shows and its exit.
bool Eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    poll(nullptr, 0, 20);
  }
  return true;
}

std::vector<uint32_t> ReadPng(const std::string& path, int width, int height) {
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

void WritePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  std::copy(pixels.begin(), pixels.end(), data);
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// Pixels differing by more than a few levels in a channel: text smoothing may differ slightly
// between font library builds.
int CountDifferent(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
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

TEST(ContainerWindow, TheApplicationsWindowShowsItsPageAndTheUserReachesItsScript) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("desktop");  // goes with its files however the test ends
  const std::string& folder = scratch.path;
  for (const char* name : {"Loader.html", "Loader.def"}) {
    fs::copy_file(std::string(VYR_TEST_DATA_DIR) + "/desktop_app/" + name, folder + "/" + name);
  }
  {
    Container app(x.Name(), folder);
    ASSERT_TRUE(app.Started());

    // The window appears where the page put it, painted as its reference image.
    std::string reference = std::string(VYR_TEST_DATA_DIR) + "/desktop_app.png";
    std::vector<uint32_t> want = ReadPng(reference, kWidth, kHeight), shot;
    bool updating = std::getenv("VYRCC_UPDATE_REFERENCE") != nullptr;
    ASSERT_TRUE(updating || !want.empty()) << reference;
    bool shown = Eventually([&] {
      shot = x.Screenshot(kLeft, kTop, kWidth, kHeight);
      // The field's border and the white page mark a painted window; the reference the rest.
      bool painted = x.Pixel(kLeft + kWidth - 1, kTop + kHeight - 1) == 0xFFFFFF && x.Pixel(kLeft + 5, kTop + 5) == 0xFFFFFF;
      return app.ExitCode() != -1 || (painted && (updating || CountDifferent(shot, want) <= kWidth * kHeight / 200));
    });
    ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";
    if (updating) WritePng(reference, shot, kWidth, kHeight);
    ASSERT_TRUE(shown) << CountDifferent(shot, want) << " pixels differ from " << reference;
    EXPECT_EQ(x.Pixel(kLeft - 1, kTop), 0x000000u);  // nothing outside the window

    // A click on "Go"; the status line shows the handler's text.
    auto inked = [&](int left, int top, int width, int height) {
      int n = 0;
      for (uint32_t p : x.Screenshot(left, top, width, height)) n += p != 0xFFFFFF ? 1 : 0;
      return n;
    };
    int ready = inked(kLeft + 10, kTop + 85, 150, 20);
    x.Click(kLeft + 50, kTop + 22);
    EXPECT_TRUE(Eventually([&] { return inked(kLeft + 10, kTop + 85, 150, 20) > ready + 20; }))
        << "the status line did not change after the click";

    // Typing into the field.
    int empty = inked(kLeft + 14, kTop + 54, 140, 14);
    x.Click(kLeft + 20, kTop + 60);
    x.Type('h');
    x.Type('i');
    EXPECT_TRUE(Eventually([&] { return inked(kLeft + 14, kTop + 54, 140, 14) > empty + 10; }))
        << "the typed text did not show in the field";

    // The window moved on the display, then "Done" clicked where it now is.
    xcb_window_t shownWindow = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), x.Root()), nullptr);
    ASSERT_NE(tree, nullptr);
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x.Connection(), xcb_get_geometry(x.Connection(), kids[i]), nullptr);
      if (g != nullptr && g->x == kLeft && g->y == kTop && g->width == kWidth && g->height == kHeight) shownWindow = kids[i];
      free(g);
    }
    free(tree);
    ASSERT_NE(shownWindow, 0u);
    uint32_t to[] = {kMovedLeft, kMovedTop};
    xcb_configure_window(x.Connection(), shownWindow, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
    x.Sync();
    EXPECT_TRUE(Eventually([&] { return x.Pixel(kMovedLeft + 5, kMovedTop + 5) == 0xFFFFFF; }));
    x.Click(kMovedLeft + 270, kMovedTop + 22);

    ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page never ended the container";
    // 64 and one bit each: the click, the typed value, the screen place, the window rectangle.
    EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8);
  }
}

}  // namespace
