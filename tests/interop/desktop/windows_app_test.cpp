// The real container executable on a real X server: an application's script opens a second
// container window, moves and resizes it, and waits until the second window's page, having
// heard both changes, closes it with a value. The application reports what it saw through
// the container's exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

TEST(WindowsApp, ScriptOpensMovesResizesAndClosesASecondWindow) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("windows");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("windows_app", folder, {"Loader.html", "Loader.def", "Child.html"});
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the application never ended the container";
  if (app.ExitCode() == 3) GTEST_SKIP() << "this container opens no container windows from script";
  // 64 and one bit each: moved and sized seen by the second page, its rectangle, the closed
  // window invalid, its container's name.
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2 | 4 | 8 | 16);
}

}  // namespace
