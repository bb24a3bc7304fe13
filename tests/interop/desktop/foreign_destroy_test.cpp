// The application's window closed from the display. Another program destroys it (a tool's
// "window close", which destroys it rather than asking): the application hears its window
// close, as from its close button, and ends, instead of running on with no window anyone can
// reach. The user closes it while it shows a web page: the page has no say in it.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/interop/web/recording_http_server.h"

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

// The main window went to a web page that would refuse every close: the user's close (the
// window manager's request) still ends the application.
TEST(ForeignDestroy, AWebPageInTheMainWindowCannotKeepTheUserFromClosingIt) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  vyr::web_test::RecordingHttpServer server;
  server.Respond("/web.html", vyr::web_test::Html(
                                  "<html><head><title>Web</title><script>"
                                  "function VYROnClosingWindow() { return false; }"
                                  "</script></head><body>web<img src='/loaded'></body></html>"));
  ScratchDir scratch("web-close");
  const std::string& folder = scratch.path;
  vyr::testing::WriteFile(folder + "/Loader.def", "application\r\n\tname: Web\r\n\tid: 0x5E2\r\n");
  vyr::testing::WriteFile(folder + "/Loader.html",
                          "<html><head><title>Web</title></head><body onload=\"VYRCC.VYRSetWindowPos('', 30, 30, 300, 200); "
                          "VYRCC.VYRShowWindow(true); location.href = '" + server.Base() + "/web.html'\">app</body></html>");
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  xcb_window_t shown = 0;
  ASSERT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || (server.Count("/loaded") > 0 && (shown = x.FindWindow("Web")) != 0 && x.IsViewable(shown));
  })) << "page " << server.Count("/web.html") << ", loaded " << server.Count("/loaded") << ", window " << x.FindWindow("Web")
         << "\n" << vyr::testing::ReadFile(folder + "/vyrcc.log");
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed the web page";
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = shown;
  close.type = x.Atom("WM_PROTOCOLS");
  close.data.data32[0] = x.Atom("WM_DELETE_WINDOW");
  xcb_send_event(x.Connection(), 0, shown, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  x.Sync();
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the web page kept the window open";
  EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
