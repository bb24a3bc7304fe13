// The real container executable on a real X server with an application whose window is drawn
// by its skin: no window-manager frame, a caption layer that moves the window when the user
// drags it, a close mark whose click closes the window, and a caption whose look follows the
// window's activation as the display's focus comes and goes. The page reports what it saw
// through the container's exit code.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kCaption = 0x2040A0, kClose = 0xC02020;

// A picture of `frames` cells of `width` x `height` side by side, each cell filled with the
// colour (the over and pressed cells lighter).
void WriteStrip(const std::string& path, int width, int height, int frames, uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * frames, height);
  cairo_t* cr = cairo_create(s);
  for (int f = 0; f < frames; ++f) {
    double lift = 0.2 * f;
    cairo_set_source_rgb(cr, std::min(1.0, ((rgb >> 16) & 0xFF) / 255.0 + lift),
                         std::min(1.0, ((rgb >> 8) & 0xFF) / 255.0 + lift), std::min(1.0, (rgb & 0xFF) / 255.0 + lift));
    cairo_rectangle(cr, f * width, 0, width, height);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

using vyr::test::WindowsPath;

// The skin's first layer: the window's whole frame (never a button), the page below a 24-pixel
// caption strip.
constexpr char kFrameLayer[] =
    "@define #win as public\r\n"
    "\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlayer1.state.default: 1\r\n"
    "\tlayer1.state.default.color.back: #E0E0E0\r\n"
    "\tlayer1.client: 1\r\n\tlayer1.client.area: 0,24,0,0\r\n";

TEST(SkinnedWindow, TheCaptionMovesTheWindowAndTheCloseMarkClosesIt) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("skinned");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("skinned_app", folder);
  fs::create_directories(folder + "/skins");
  WriteStrip(folder + "/skins/caption.png", 280, 24, 1, kCaption);
  WriteStrip(folder + "/skins/close.png", 16, 16, 3, kClose);
  // A frame layer the whole window (never a button), the caption along the top left of it,
  // the close mark in the top right corner; the page below the caption.
  std::ofstream(folder + "/skins/win.dvc")
      << kFrameLayer <<
         "\tlayer2: 1\r\n\tlayer2.type: static\r\n\tlayer2.static.size: 280,24\r\n"
         "\tlayer2.static.alignment: lefttop\r\n\tlayer2.image: 1\r\n\tlayer2.image.file: "
      << WindowsPath(folder + "/skins/caption.png")
      << "\r\n\tlayer2.hit: 1\r\n\tlayer2.hit.action: move\r\n"
         "\tlayer3: 1\r\n\tlayer3.type: static\r\n\tlayer3.static.size: 16,16\r\n"
         "\tlayer3.static.alignment: righttop\r\n\tlayer3.image: 1\r\n\tlayer3.image.file: "
      << WindowsPath(folder + "/skins/close.png")
      << "\r\n\tlayer3.hit: 1\r\n\tlayer3.hit.onclick: $system.close()\r\n\tlayer3.hit.tip: Close\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
         "\tstateset.default.layer1.property: nomouseclick\r\n"
         "\tstateset.default.layer2: 1\r\n\tstateset.default.layer3: 1\r\n";

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  xcb_window_t shown = 0;
  Xvfb::Geometry at;
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    shown = x.FindWindow("Skin Test");
    if (shown == 0) return false;
    at = x.GeometryOf(shown);
    return at.x == 100 && at.y == 100 && x.Pixel(at.x + 40, at.y + 10) == kCaption;
  })) << "the skinned window never showed its caption";
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";

  // A drag on the caption: the window follows the pointer by as much as it moved.
  x.MoveTo(at.x + 40, at.y + 10);
  x.Button(1, true);
  for (int step = 1; step <= 10; ++step) x.MoveTo(at.x + 40 + step * 10, at.y + 10 + step * 5);
  EXPECT_TRUE(Eventually([&] {
    Xvfb::Geometry g = x.GeometryOf(shown);
    return g.x == 200 && g.y == 150;
  })) << "the window did not follow the caption drag";
  x.Button(1, false);
  EXPECT_TRUE(Eventually([&] { return x.Pixel(200 + 40, 150 + 10) == kCaption; }));
  // The page heard where the move ended: it turned green below the caption.
  EXPECT_TRUE(Eventually([&] { return x.Pixel(200 + 150, 150 + 80) == 0x00FF00; }))
      << "the page never heard the end of the move: " << std::hex << x.Pixel(200 + 150, 150 + 80) << " " << x.Pixel(200 + 10, 150 + 30) << " " << x.Pixel(200 + 10, 150 + 140);

  // A click on the close mark at the window's new place closes it through the page.
  x.Click(200 + 300 - 8, 150 + 8);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the close mark did not close the window";
  EXPECT_EQ(app.ExitCode(), 64 | 1 | 2);
}

// A click on a skin button whose action is script, made while the page keeps the window's
// thread busy, the pointer moved on over the page before the thread gets to the click: the
// click counts where it was made, and the button's script runs.
TEST(SkinnedWindow, AClickOnASkinButtonCountsWhereItWasMadeThoughThePointerMovedOn) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("skinned-busy");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("skinned_app", folder);
  fs::create_directories(folder + "/skins");
  WriteStrip(folder + "/skins/close.png", 16, 16, 3, kClose);
  std::ofstream(folder + "/skins/win.dvc")
      << kFrameLayer <<
         "\tlayer2: 1\r\n\tlayer2.type: static\r\n\tlayer2.static.size: 16,16\r\n"
         "\tlayer2.static.alignment: righttop\r\n\tlayer2.image: 1\r\n\tlayer2.image.file: "
      << WindowsPath(folder + "/skins/close.png")
      << "\r\n\tlayer2.hit: 1\r\n\tlayer2.hit.onclick: markClicked()\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
         "\tstateset.default.layer1.property: nomouseclick\r\n\tstateset.default.layer2: 1\r\n";

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    const xcb_window_t shown = x.FindWindow("Skin Test");
    return shown != 0 && x.Pixel(100 + 300 - 8, 100 + 8) == kClose && x.Pixel(100 + 150, 100 + 80) == 0xFFFFFF;
  })) << "the skinned window never showed its button and page: " << std::hex << x.Pixel(100 + 300 - 8, 100 + 8) << " "
         << x.Pixel(100 + 150, 100 + 80);
  ASSERT_EQ(app.ExitCode(), -1);
  const auto log = [&] { return RunTool({"/bin/cat", folder + "/vyrcc.log"}).out; };
  x.Click(100 + 150, 100 + 80);
  ASSERT_TRUE(Eventually([&] { return log().find("BUSY") != std::string::npos; })) << "the page never got busy\n" << log();
  x.Click(100 + 300 - 8, 100 + 8);
  x.MoveTo(100 + 150, 100 + 100);  // onto the page
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the click on the button was lost\n" << log();
  EXPECT_EQ(app.ExitCode(), 77);
}

// The caption's title shows the skin's active look while the window has the display's focus
// and its inactive look while another program's window has it: activation repaints it.
TEST(SkinnedWindow, TheCaptionShowsWhetherTheWindowIsActive) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("caption");
  const std::string& folder = scratch.path;
  vyr::test::CopyTestApp("caption_app", folder);
  fs::create_directories(folder + "/skins");
  WriteStrip(folder + "/skins/caption.png", 280, 24, 1, kCaption);
  constexpr uint32_t kActive = 0xC00000, kInactive = 0x00C000;
  std::ofstream(folder + "/skins/win.dvc")
      << kFrameLayer <<
         "\tlayer2: 1\r\n\tlayer2.type: static\r\n\tlayer2.static.size: 280,24\r\n"
         "\tlayer2.static.alignment: lefttop\r\n\tlayer2.image: 1\r\n\tlayer2.image.file: "
      << WindowsPath(folder + "/skins/caption.png")
      << "\r\n\tlayer2.hit: 1\r\n\tlayer2.hit.action: move\r\n"
         "\ttitle: 1\r\n\ttitle.position: 200,4,280,20\r\n"
         "\ttitle.font: 1\r\n\ttitle.font.face: DejaVu Sans\r\n\ttitle.font.height: 10\r\n"
         "\ttitle.active: 1\r\n\ttitle.active.color.back: #C00000\r\n\ttitle.active.color.fore: #FFFFFF\r\n"
         "\ttitle.inactive: 1\r\n\ttitle.inactive.color.back: #00C000\r\n"
         "\ttitle.inactive.color.fore: #000000\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n"
         "\tstateset.default.layer1.property: nomouseclick\r\n\tstateset.default.layer2: 1\r\n";

  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  xcb_window_t shown = 0;
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    shown = x.FindWindow("Caption Test");
    return shown != 0 && x.Pixel(100 + 40, 100 + 10) == kCaption && x.IsViewable(shown);
  })) << "the skinned window never showed its caption";
  ASSERT_EQ(app.ExitCode(), -1);
  // Past the title's text, inside its rectangle.
  auto look = [&] { return x.Pixel(100 + 276, 100 + 12); };

  xcb_connection_t* c = x.Connection();
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, shown, XCB_CURRENT_TIME);
  x.Sync();
  EXPECT_TRUE(Eventually([&] { return look() == kActive; })) << std::hex << look();

  xcb_window_t other = xcb_generate_id(c);
  uint32_t values[] = {0x00404040u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, x.Root(), 600, 500, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, other);
  x.Sync();
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
  x.Sync();
  EXPECT_TRUE(Eventually([&] { return look() == kInactive; })) << std::hex << look();

  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, shown, XCB_CURRENT_TIME);
  x.Sync();
  EXPECT_TRUE(Eventually([&] { return look() == kActive; })) << std::hex << look();
  xcb_destroy_window(c, other);
  x.Sync();
}

}  // namespace
