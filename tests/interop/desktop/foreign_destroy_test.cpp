// Another program destroys the application's window on the display (a tool's "window close",
// which destroys it rather than asking): the application hears its window close, as from its
// close button, and ends, instead of running on with no window anyone can reach.
#include <gtest/gtest.h>

#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/app/wiring/scratch.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

TEST(ForeignDestroy, AWindowDestroyedByAnotherProgramClosesAndTheApplicationEnds) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("foreign-destroy");
  const std::string& folder = scratch.path;
  vyr::testing::WriteFile(folder + "/Loader.def", "application\r\n\tname: Gone\r\n\tid: 0x5E1\r\n");
  vyr::testing::WriteFile(folder + "/Loader.html", R"html(<html><head><title>Gone</title></head>
<body onload="VYRCC.VYRSetWindowPos('', 30, 30, 300, 200); VYRCC.VYRShowWindow(true)">
<script>
window.VYROnClosingWindow = function () { VYRCC.VYRLog('PAGE: closing'); return true; };
</script>
<p>A page</p></body></html>)html");
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  xcb_window_t shown = 0;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || ((shown = x.FindWindow("Gone")) != 0 && x.IsViewable(shown)); }));
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";
  xcb_destroy_window(x.Connection(), shown);
  xcb_flush(x.Connection());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the container runs on without its window";
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_NE(vyr::testing::ReadFile(folder + "/vyrcc.log").find("PAGE: closing"), std::string::npos)
      << vyr::testing::ReadFile(folder + "/vyrcc.log");
}

}  // namespace
