// The real container executable on a real X server shows a page's tips: a tip asked for a close
// mark draws a bold "x" at the right of its first line, a tip that closes on a click goes when
// clicked, and a click on any other tip reaches the page as "VYROnToolTipClick" with a handle
// the page can hide it by. Tips are kept out of the window manager's hands: they never take
// the focus.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

constexpr uint32_t kTipFace = 0xFFFFE1;    // the tips' own background
constexpr uint32_t kTipBorder = 0x646464;  // and their border

// The top-level window whose top-left corner is at (x, y); 0 when none.
xcb_window_t WindowAt(Xvfb& x, int left, int top) {
  xcb_window_t found = 0;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), x.Root()), nullptr);
  if (tree == nullptr) return 0;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
    const Xvfb::Geometry g = x.GeometryOf(kids[i]);
    if (g.x == left && g.y == top && x.IsViewable(kids[i])) found = kids[i];
  }
  free(tree);
  return found;
}

// Dark pixels (text) in a box of the screen.
int DarkPixels(Xvfb& x, int left, int top, int width, int height) {
  int dark = 0;
  for (uint32_t p : x.Screenshot(left, top, width, height)) {
    if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
  }
  return dark;
}

}  // namespace

TEST(TipDesktop, CloseMarkClickToCloseAndTheClickEvent) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("tips");
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Tip Test\r\n\tversion: 1.0\r\n\tid: 0x63\r\n";
  // Three tips with the same content: with a close mark (0x40), plain (its clicks reach the
  // page), closing on a click (0x20). A click the page hears ends it with 70 when the handle
  // it got hides the tip.
  std::ofstream(scratch.File("Loader.html"))
      << "<html><body onload='ready()'><script>\n"
         "var tips = [];\n"
         "function ready() {\n"
         "  var flags = [0x40, 0, 0x20];\n"
         "  for (var i = 0; i < 3; i++) {\n"
         "    var r = VYRCC.VYRCreateTip(flags[i]);\n"
         "    if (r[0] != 0) { VYRCC.VYRCCExit(3); return; }\n"
         "    tips.push(r[1]);\n"
         "    VYRCC.VYRShowTip(r[1], 'Note', 'The line below the title of the tip', 100, 100 + 200 * i);\n"
         "  }\n"
         "}\n"
         "function VYROnToolTipClick(h) { VYRCC.VYRCCExit(70 + VYRCC.VYRHideTip(h)[0]); }\n"
         "</script></body></html>";
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  for (int top : {100, 300, 500}) {
    ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.Pixel(102, top + 1) == kTipFace; }))
        << "the tip at " << top << " did not show; " << std::hex << x.Pixel(102, top + 1);
    ASSERT_EQ(app.ExitCode(), -1) << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  }
  // Each tip's size: its right border along its first row inside, its bottom border down its
  // first column inside.
  std::vector<int> widths, heights;
  for (int top : {100, 300, 500}) {
    const std::vector<uint32_t> row = x.Screenshot(100, top + 1, 900, 1), column = x.Screenshot(101, top, 1, 200);
    int w = 0, h = 0;
    for (int i = 20; i < 900 && w == 0; ++i)
      if (row[static_cast<size_t>(i)] == kTipBorder) w = i + 1;
    for (int i = 10; i < 200 && h == 0; ++i)
      if (column[static_cast<size_t>(i)] == kTipBorder) h = i + 1;
    widths.push_back(w);
    heights.push_back(h);
  }
  ASSERT_GT(widths[0], 40);
  ASSERT_GT(heights[0], 20);
  EXPECT_EQ(widths[0], widths[1]);
  EXPECT_EQ(heights[0], heights[1]);
  // The close mark: text at the right end of the first line of the tip that asked for it only.
  const int w = widths[0], h = heights[0];
  EXPECT_GT(DarkPixels(x, 100 + w - 16, 100 + 2, 14, 16), 4) << "no close mark";
  EXPECT_EQ(DarkPixels(x, 100 + w - 16, 300 + 2, 14, 16), 0) << "a mark on a tip that did not ask for one";
  // No tip is the window manager's to activate.
  for (int top : {100, 300, 500}) {
    const xcb_window_t tip = WindowAt(x, 100, top);
    ASSERT_NE(tip, 0u) << top;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(x.Connection(), xcb_get_window_attributes(x.Connection(), tip), nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->override_redirect, 1) << "the tip at " << top << " is left to the window manager";
    free(a);
  }
  // A click on the tip that closes on a click: it goes, the page hears nothing.
  x.Click(100 + w / 2, 500 + h / 2);
  ASSERT_TRUE(Eventually([&] { return x.Pixel(102, 501) != kTipFace; })) << "the tip stayed after its click";
  EXPECT_EQ(app.ExitCode(), -1) << "the page heard the click on a tip that closes on a click";
  EXPECT_EQ(x.Pixel(102, 301), kTipFace);
  // A click on the plain tip reaches the page with a handle of that tip.
  x.Click(100 + w / 2, 300 + h / 2);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the page did not hear the click on its tip";
  EXPECT_EQ(app.ExitCode(), 70) << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
}
