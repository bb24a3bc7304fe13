// The README's first application, run exactly as written there: its shell lines run in a
// scratch folder with the built `vyrcc` and `vyrpack` on the PATH, on a real X server. The
// window shows with its button, and a click on the button ends the application with code 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/author/running_container.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::Eventually;
using vyr::test::ReadWhole;
using vyr::test::Xvfb;

// The shell lines of the first "```sh" block after the heading.
std::string ShellBlockAfter(const std::string& text, const std::string& heading) {
  const size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  const size_t open = text.find("```sh\n", at);
  if (open == std::string::npos) return "";
  const size_t close = text.find("\n```", open + 6);
  if (close == std::string::npos) return "";
  return text.substr(open + 6, close - open - 6 + 1);
}

// A shown top-level window titled `title`; 0 when none.
xcb_window_t ShownWindow(Xvfb& x, const std::string& title) {
  const xcb_window_t w = x.FindWindow(title);
  return w != 0 && x.IsViewable(w) ? w : 0;
}

}  // namespace

TEST(HelloWorld, TheReadmesFirstApplicationShowsItsWindowAndItsButtonEndsIt) {
  const std::string lines = ShellBlockAfter(ReadWhole(std::string(VYR_SOURCE_DIR) + "/README.md"), "## A first application");
  ASSERT_FALSE(lines.empty()) << "the README has no first application";
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("author-hello");
  std::filesystem::create_directories(scratch.File("run"));

  std::vector<std::string> env = vyr::test::EnvironmentWithout({"DISPLAY=", "VYRCC_", "XDG_RUNTIME_DIR=", "PATH=", "LSAN_OPTIONS="});
  const std::string tools = std::filesystem::path(VYR_IN_BUILD(VYRPACK_IN_BUILD)).parent_path().string();
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + std::string(VYR_BINARY_DIR) + "/app:" + tools + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  env.push_back("DISPLAY=" + x.Name());
  env.push_back("XDG_RUNTIME_DIR=" + scratch.File("run"));
  env.push_back(std::string("LSAN_OPTIONS=suppressions=") + VYR_SOURCE_DIR + "/tests/lsan.supp");
  vyr::test::StandardFiles files;
  files.in = "/dev/null";
  files.out = scratch.File("shell.out");
  files.err = scratch.File("shell.err");
  files.folder = scratch.path;
  vyr::test::WriteWhole(files.out, "");
  vyr::test::WriteWhole(files.err, "");
  pid_t shell = vyr::test::Spawn({"/usr/bin/timeout", "120", "/bin/bash", "-e", "-c", lines}, env, files);
  ASSERT_GT(shell, 0);
  int exit = -1;
  auto ended = [&] {
    if (shell <= 0) return true;
    int status = 0;
    if (waitpid(shell, &status, WNOHANG) != shell) return false;
    shell = -1;
    exit = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    return true;
  };

  // The window shows, titled by its page, with its button drawn at the page's top left.
  xcb_window_t window = 0;
  ASSERT_TRUE(Eventually([&] { return ended() || (window = ShownWindow(x, "Hello")) != 0; }, std::chrono::seconds(90)))
      << ReadWhole(files.err);
  ASSERT_NE(window, 0u) << "the application ended before its window showed (" << exit << "): " << ReadWhole(files.err);
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] {
    g = x.GeometryOf(window);
    if (g.width < 220 || g.height < 60) return false;
    // The button (200 x 40 inside the page's margin) is drawn: not all of it is the page's white.
    int inked = 0;
    for (uint32_t p : x.Screenshot(g.x + 10, g.y + 10, 190, 36)) inked += p != 0xFFFFFF ? 1 : 0;
    return inked > 100;
  })) << "the button did not show";

  // A click on the button ends the application, and the shell with it, with code 0.
  x.Click(g.x + 8 + 100, g.y + 8 + 20);
  ASSERT_TRUE(Eventually([&] { return ended(); }, std::chrono::seconds(60))) << "the button did not end it";
  EXPECT_EQ(exit, 0) << ReadWhole(files.err);
  EXPECT_TRUE(std::filesystem::exists(scratch.File("hello.pkg")));
  if (shell > 0) {
    kill(shell, SIGTERM);
    waitpid(shell, nullptr, 0);
  }
}
