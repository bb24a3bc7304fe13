// The real container executable on a real X server: a page's own alert opens the container's
// box inside the page's window, centred on it, while the page is shown; the box holds the
// page's input until it is answered. A page nobody sees gets a box of its own instead.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <string>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kPage = 0xC02020;

// A page at (left, top), 500 x 400, filled with kPage; `show` says whether it shows itself
// before its alert. A click on the page while no box holds it ends with 60; the answered
// alert ends with 41 (or with 42 for a page that never showed).
void WritePage(const ScratchDir& scratch, int left, int top, bool show) {
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Dialog Owner\r\n\tversion: 1.0\r\n\tid: 0x61\r\n";
  std::ofstream(scratch.File("Loader.html"))
      << "<html style='height:100%'><body style='margin:0;height:100%;background:#c02020' onload='ready()'>"
         "<div onclick='VYRCC.VYRCCExit(60)' style='position:absolute;left:0;top:0;width:100%;height:100%'></div>"
         "<script>\n"
         "function ready() {\n"
         "  VYRCC.VYRSetWindowTitleBarText('Dialog Page');\n"
      << "  VYRCC.VYRSetWindowPos('', " << left << ", " << top << ", 500, 400);\n"
      << (show ? "  VYRCC.VYRShowWindow(true);\n" : "")
      << "  setTimeout(function () { alert('Ring ring'); VYRCC.VYRCCExit(" << (show ? 41 : 42) << "); }, 0);\n"
         "}\n"
         "</script></body></html>";
}

}  // namespace

TEST(PageDialog, AnAlertOfAShownPageLivesInsideItCentredAndHoldsItsInput) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-dialog-shown");
  const int left = 300, top = 200;
  WritePage(scratch, left, top, true);
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  // The window's frame is the system's (the page has no skin): the page's own pixels are looked
  // for along its bottom row and around its centre.
  const int cx = left + 250, cy = top + 200, bottom = top + 400 - 8;
  ASSERT_TRUE(Eventually([&] {
    const xcb_window_t page = x.FindWindow("Dialog Page");
    return app.ExitCode() != -1 ||
           (page != 0 && x.IsViewable(page) && x.Pixel(cx, bottom) == kPage && x.Pixel(cx, cy) != kPage);
  })) << "no box showed over the page's centre; its pixel is " << std::hex << x.Pixel(cx, cy);
  ASSERT_EQ(app.ExitCode(), -1) << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  // No window of its own: the box is part of the page's window.
  EXPECT_EQ(x.FindWindow("Dialog Owner"), 0u) << "the box opened a window of its own";
  // Centred across: the box reaches equally far left and right of the page's centre, and the
  // page shows on both sides of it.
  const std::vector<uint32_t> row = x.Screenshot(left, cy, 500, 1);
  int first = 250, last = 250;
  while (first > 0 && row[static_cast<size_t>(first - 1)] != kPage) --first;
  while (last < 499 && row[static_cast<size_t>(last + 1)] != kPage) ++last;
  EXPECT_GT(first, 0) << "the box fills the page's whole width";
  EXPECT_LT(last, 499) << "the box fills the page's whole width";
  EXPECT_LE(std::abs((first + last) - 499), 2) << "the box spans " << first << ".." << last << " of the page's 500";
  // The page's own click target does not hear a click while the box is up.
  x.Click(left + 30, bottom);
  x.MoveTo(cx, cy);
  x.Type(0xFF0D);  // Return answers the box
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box was not answered";
  EXPECT_EQ(app.ExitCode(), 41) << "the click reached the page under its box";
}

namespace {

// The window's place on the screen: its position relative to the root window.
void RootPosition(Xvfb& x, xcb_window_t w, int* left, int* top) {
  xcb_translate_coordinates_reply_t* r =
      xcb_translate_coordinates_reply(x.Connection(), xcb_translate_coordinates(x.Connection(), w, x.Root(), 0, 0), nullptr);
  *left = r != nullptr ? r->dst_x : -1;
  *top = r != nullptr ? r->dst_y : -1;
  free(r);
}

}  // namespace

// A page nobody sees (its window never shown) raises an alert on a desktop with a window
// manager: the box cannot live inside a hidden window, so it comes up on its own, as a window
// of the application's on the task bar, centred on the work area, and takes the keys; the page
// waits for it and goes on once it is answered.
TEST(PageDialog, AnAlertOfAHiddenPageComesUpOnItsOwnCentredOnTheWorkArea) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("page-dialog-hidden");
  vyr::test::WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not take the screen";
  WritePage(scratch, 300, 200, false);
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  xcb_window_t box = 0;
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] {
    box = wm.FindClient("Dialog Owner");
    if (box == 0 || !x.IsViewable(box)) return app.ExitCode() != -1;
    g = x.GeometryOf(box);
    return g.width > 50 && g.height > 30;
  })) << "the box never showed\n" << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  ASSERT_EQ(app.ExitCode(), -1) << "the page went on without an answer";
  // The page's own window stays hidden.
  const xcb_window_t page = wm.FindClient("Dialog Page");
  EXPECT_TRUE(page == 0 || !x.IsViewable(page)) << "the hidden page's window came up with its box";
  // A window of its own on the task bar, not one kept off it.
  const std::vector<xcb_window_t> clients = wm.ClientList();
  EXPECT_NE(std::find(clients.begin(), clients.end(), box), clients.end()) << "the manager does not list the box";
  EXPECT_FALSE(wm.HasNetState(box, "_NET_WM_STATE_SKIP_TASKBAR"));
  // Centred on the screen's work area (the whole screen: nothing reserves a strip here). The
  // manager frames it and keeps the place asked for the frame's corner.
  int left = 0, top = 0, frameLeft = 0, frameTop = 0;
  RootPosition(x, box, &left, &top);
  RootPosition(x, wm.FrameOf(box), &frameLeft, &frameTop);
  EXPECT_LE(std::abs(frameLeft - (1024 - g.width) / 2), 2)
      << "the box's frame is at " << frameLeft << "," << frameTop << ", the box " << g.width << "x" << g.height;
  EXPECT_LE(std::abs(frameTop - (768 - g.height) / 2), 2)
      << "the box's frame is at " << frameLeft << "," << frameTop << ", the box " << g.width << "x" << g.height;
  // The user answers it with Return, once the manager gave it the focus.
  wm.Activate(box);
  x.MoveTo(left + g.width / 2, top + g.height / 2);
  x.Type(0xFF0D);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the box was not answered";
  EXPECT_EQ(app.ExitCode(), 42);
}
