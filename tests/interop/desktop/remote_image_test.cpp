// The real container executable on a real X server shows an animated image whose strip lives on
// a web server (Python's http.server on 127.0.0.1): the strip is fetched into the cache in the
// background and the element shows its first frame once it has arrived.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/services/net/peer_process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::services::net_test::PeerProcess;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr int kLeft = 60, kTop = 70;

}  // namespace

TEST(RemoteImage, AnAnimatedImageFromTheWebShowsOnceItArrived) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("remote-image");
  const std::string site = scratch.File("site");
  std::filesystem::create_directories(site);
  // Three 20 x 10 frames side by side: red, green, blue.
  std::vector<uint32_t> strip(60 * 10);
  for (int y = 0; y < 10; ++y) {
    for (int i = 0; i < 60; ++i) strip[y * 60 + i] = i < 20 ? 0xFF0000 : i < 40 ? 0x00FF00 : 0x0000FF;
  }
  vyr::test::WritePng(site + "/strip.png", strip, 60, 10);

  PeerProcess server({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site, "0"},
                     true);
  // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
  const std::string banner = server.ReadLine();
  const size_t at = banner.find(" port ");
  ASSERT_NE(at, std::string::npos) << banner;
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(banner.c_str() + at + 6)) + "/strip.png";

  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Remote Image\r\n\tversion: 1.0\r\n\tid: 0x54\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html><body style='margin:0;background:#ffffff' onload='ready()'>"
         "<div id='s' VYRMotionImagePath='" << url << "' VYRMotionOrientation='H' VYRMotionFrameSize='20,10' "
         "style='position:absolute;left:0;top:0;width:20px;height:10px;behavior:url(#default#VYRAnimatedImage)'></div>"
         "<script>function ready() { VYRCC.VYRSetWindowPos('', " << kLeft << ", " << kTop
      << ", 200, 100); VYRCC.VYRShowWindow(true); }</script></body></html>";

  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.Pixel(kLeft + 10, kTop + 5) == 0xFF0000; }))
      << "the strip's first frame did not show; the pixel is " << std::hex << x.Pixel(kLeft + 10, kTop + 5);
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended";
  EXPECT_EQ(x.Pixel(kLeft + 30, kTop + 5), 0xFFFFFFu) << "only the element shows the strip";
  EXPECT_TRUE(server.WaitForText("\"GET /strip.png HTTP/1.1\" 200")) << "the server was not asked for the strip";
}
