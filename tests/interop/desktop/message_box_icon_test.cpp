// The real container executable on a real X server shows a message box with the icon its page
// names: a picture file, or a picture on a web server (Python's http.server on 127.0.0.1) that
// is fetched before the box opens, and an animated strip that runs through its frames. The
// box's pixels are read back from a screenshot of it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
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

// A picture of `count` frames of w x h side by side, each filled with its colour.
void WriteStrip(const std::string& path, const std::vector<uint32_t>& colors, int w, int h) {
  const int count = static_cast<int>(colors.size());
  std::vector<uint32_t> pixels(static_cast<size_t>(w * count * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * count; ++x) pixels[static_cast<size_t>(y * w * count + x)] = colors[x / w];
  vyr::test::WritePng(path, pixels, w * count, h);
}

// A page that shows one modal box (OK only) with the caption, icon and body given, then ends.
void WritePage(const ScratchDir& scratch, const std::string& caption, const std::string& icon,
               const std::string& body = "") {
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Box Icon\r\n\tversion: 1.0\r\n\tid: 0x56\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html><body style='margin:0;background:#ffffff' onload='ready()'><script>\n"
         "function ready() {\n"
         "  var a = VYRCC.VYRMessageBox('', 'The call was recorded.', '', '"
      << caption << "', 0, '" << body << "', '', '', '', '', '', '" << icon << "', '', null);\n"
      << "  VYRCC.VYRCCExit(40 + a[1]);\n"
         "}\n"
         "</script></body></html>";
}

// The box's place on the screen once it shows with a sensible size.
bool BoxGeometry(Xvfb& x, const std::string& caption, Xvfb::Geometry* g) {
  const xcb_window_t w = x.FindWindow(caption);
  if (w == 0 || !x.IsViewable(w)) return false;
  *g = x.GeometryOf(w);
  return g->width > 100 && g->height > 40;
}

// Presses Return in the box (the pointer over it, as no window manager runs) and expects the
// page to end with OK's answer.
void AnswerWithReturn(Xvfb& x, Container& app, const Xvfb::Geometry& g) {
  x.MoveTo(g.x + g.width / 2, g.y + g.height / 2);
  x.Type(0xFF0D);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box was not answered";
  EXPECT_EQ(app.ExitCode(), 41);
}

}  // namespace

TEST(MessageBoxIcon, AnIconFromAFileShowsLeftOfTheText) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("box-icon-file");
  WriteStrip(scratch.File("warn.png"), {0xE08000}, 32, 24);
  WritePage(scratch, "Recorder", "C:" + scratch.File("warn.png"));
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || BoxGeometry(x, "Recorder", &g); }))
      << "the box did not show";
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its box showed";
  // The icon sits at the box's margin (4, 4), 32 x 24; the text begins after a gap of 4.
  ASSERT_TRUE(Eventually([&] { return x.Pixel(g.x + 4 + 16, g.y + 4 + 12) == 0xE08000; }))
      << "the icon did not show; the pixel is " << std::hex << x.Pixel(g.x + 20, g.y + 16);
  const std::vector<uint32_t> shot = x.Screenshot(g.x, g.y, g.width, g.height);
  vyr::test::WritePng(scratch.File("box.png"), shot, g.width, g.height);
  EXPECT_EQ(shot[static_cast<size_t>(4 * g.width + 4)], 0xE08000u);                   // its top left corner
  EXPECT_EQ(shot[static_cast<size_t>((4 + 23) * g.width + 4 + 31)], 0xE08000u);       // its bottom right corner
  EXPECT_NE(shot[static_cast<size_t>((4 + 12) * g.width + 4 + 32)], 0xE08000u);       // the gap after it
  EXPECT_NE(shot[static_cast<size_t>((4 + 24) * g.width + 4 + 16)], 0xE08000u);       // below it
  AnswerWithReturn(x, app, g);
}

TEST(MessageBoxIcon, AnAnimatedIconFromTheWebRunsThroughItsFrames) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("box-icon-web");
  const std::string site = scratch.File("site");
  std::filesystem::create_directories(site);
  // Three 20 x 20 frames: red, green, blue.
  WriteStrip(site + "/busy.png", {0xFF0000, 0x00FF00, 0x0000FF}, 20, 20);
  PeerProcess server({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site, "0"},
                     true);
  // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
  const std::string banner = server.ReadLine();
  const size_t at = banner.find(" port ");
  ASSERT_NE(at, std::string::npos) << banner;
  const std::string url = "http://127.0.0.1:" + std::to_string(std::atoi(banner.c_str() + at + 6)) + "/busy.png";

  // Frames of 20 x 20 at 4 frames a second.
  WritePage(scratch, "Uploading", url + ", motion, 20, 20, 4");
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")},
                {"XDG_CACHE_HOME=" + scratch.File("cache")});
  ASSERT_TRUE(app.Started());
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || BoxGeometry(x, "Uploading", &g); }))
      << "the box did not show";
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its box showed";
  // One frame shows at a time, each in turn.
  const int px = g.x + 4 + 10, py = g.y + 4 + 10;
  for (uint32_t color : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFF0000u}) {
    EXPECT_TRUE(Eventually([&] { return x.Pixel(px, py) == color; }))
        << "frame " << std::hex << color << " did not show; the pixel is " << x.Pixel(px, py);
  }
  // The icon is one frame wide: the text starts 4 pixels after it.
  const std::vector<uint32_t> shot = x.Screenshot(g.x, g.y, g.width, g.height);
  vyr::test::WritePng(scratch.File("box.png"), shot, g.width, g.height);
  const uint32_t after = shot[static_cast<size_t>((4 + 10) * g.width + 4 + 21)];
  EXPECT_TRUE(after != 0xFF0000u && after != 0x00FF00u && after != 0x0000FFu) << std::hex << after;
  AnswerWithReturn(x, app, g);
}

TEST(MessageBoxIcon, AnAnimatedPictureBodyRunsThroughItsFramesUnderTheText) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("box-body-strip");
  // Three 16 x 12 frames: red, green, blue, at 4 frames a second, one frame high.
  WriteStrip(scratch.File("wave.png"), {0xFF0000, 0x00FF00, 0x0000FF}, 16, 12);
  WritePage(scratch, "Recording", "",
            "IMAGE,-1,-1,0,\\\"C:" + scratch.File("wave.png") + ", motion, 16, 12, 4\\\"");
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || BoxGeometry(x, "Recording", &g); }))
      << "the box did not show";
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its box showed";
  // The body lies under the text at the margin; its first row is found on the screen once the
  // box has painted.
  int top = -1;
  const auto bodyTop = [&] {
    const std::vector<uint32_t> shot = x.Screenshot(g.x, g.y, g.width, g.height);
    vyr::test::WritePng(scratch.File("box.png"), shot, g.width, g.height);
    for (int y = 0; y < g.height; ++y) {
      const uint32_t p = shot[static_cast<size_t>(y * g.width + 4 + 8)];
      if (p == 0xFF0000 || p == 0x00FF00 || p == 0x0000FF) return y;
    }
    return -1;
  };
  EXPECT_TRUE(Eventually([&] { return (top = bodyTop()) >= 0; }));
  ASSERT_GT(top, 4) << "no frame of the body showed under the text";
  const int px = g.x + 4 + 8, py = g.y + top + 6;
  for (uint32_t color : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFF0000u}) {
    EXPECT_TRUE(Eventually([&] { return x.Pixel(px, py) == color; }))
        << "frame " << std::hex << color << " did not show; the pixel is " << x.Pixel(px, py);
  }
  // One frame wide and one frame high: beside and below it the box's own background (as in
  // its margin).
  const uint32_t background = x.Pixel(g.x + 1, g.y + 1);
  for (const auto& [dx, dy] : {std::pair{4 + 16 + 2, top + 6}, std::pair{4 + 60, top + 6}, std::pair{4 + 8, top + 12 + 1}}) {
    EXPECT_EQ(x.Pixel(g.x + dx, g.y + dy), background) << dx << "," << dy;
  }
  AnswerWithReturn(x, app, g);
}
