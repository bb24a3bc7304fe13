// Two monitors side by side on a real X server (RandR monitors the test sets, as the display
// settings of a desktop would) and a panel's strip along the bottom (_NET_WORKAREA): the
// monitor look-ups and system metrics report them; windows, boxes and maximised windows keep
// to the work area of the monitor they belong to, in-process and in the real container.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/user/input.h"
#include "platform/user/monitor.h"
#include "platform/user/user.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/randr_monitors.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"
#include "ui/window/window_utilities.h"

namespace {

using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

// The desk: a 2048 x 768 screen, a primary monitor on the left half and one on the right half,
// and a 40-pixel panel along the bottom of both.
constexpr RECT kLeft{0, 0, 1024, 768}, kRight{1024, 0, 2048, 768};
constexpr RECT kLeftWork{0, 0, 1024, 728}, kRightWork{1024, 0, 2048, 728};

bool SetUpDesk(Xvfb& x) {
  if (!vyr::test::SetMonitors(x, {{"VYR-LEFT", 0, 0, 1024, 768, true}, {"VYR-RIGHT", 1024, 0, 1024, 768, false}}))
    return false;
  vyr::test::SetWorkArea(x, 0, 0, 2048, 728);
  return true;
}

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

RECT RectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

LRESULT PlainProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(hwnd, m, w, l); }

// The titles of the top-level windows, for messages.
std::string Titles(Xvfb& x) {
  std::string out;
  xcb_connection_t* c = x.Connection();
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.Root()), nullptr);
  if (tree == nullptr) return out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    xcb_get_property_reply_t* p =
        xcb_get_property_reply(c, xcb_get_property(c, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
    if (p != nullptr && xcb_get_property_value_length(p) > 0)
      out += "[" + std::string(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p)) + "]";
    free(p);
  }
  free(tree);
  return out;
}

}  // namespace

TEST(Monitors, LookupsMetricsAndPlacementFollowTheDisplaysMonitorsAndWorkArea) {
  Xvfb x("2048x768x24");
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(SetUpDesk(x)) << "the server took no RandR monitors";
  ASSERT_TRUE(platform::user::StartPresenter(x.Name().c_str()));

  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 2048);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 768);

  struct PointCase {
    POINT at;
    DWORD flags;
    const RECT* monitor;  // null: no monitor
  } points[] = {
      {{10, 10}, MONITOR_DEFAULTTONULL, &kLeft},
      {{1023, 767}, MONITOR_DEFAULTTONULL, &kLeft},
      {{1024, 0}, MONITOR_DEFAULTTONULL, &kRight},
      {{2047, 700}, MONITOR_DEFAULTTONULL, &kRight},
      {{3000, 100}, MONITOR_DEFAULTTONULL, nullptr},
      {{3000, 100}, MONITOR_DEFAULTTONEAREST, &kRight},
      {{-50, 900}, MONITOR_DEFAULTTONEAREST, &kLeft},
      {{3000, 100}, MONITOR_DEFAULTTOPRIMARY, &kLeft},
  };
  for (const PointCase& c : points) {
    HMONITOR m = MonitorFromPoint(c.at, c.flags);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (c.monitor == nullptr) {
      EXPECT_EQ(m, nullptr) << c.at.x << "," << c.at.y;
      continue;
    }
    ASSERT_TRUE(GetMonitorInfoA(m, &info)) << c.at.x << "," << c.at.y;
    EXPECT_EQ(Text(info.rcMonitor), Text(*c.monitor)) << c.at.x << "," << c.at.y;
    const bool left = c.monitor == &kLeft;
    EXPECT_EQ(Text(info.rcWork), Text(left ? kLeftWork : kRightWork)) << c.at.x << "," << c.at.y;
    EXPECT_EQ(info.dwFlags, left ? MONITORINFOF_PRIMARY : 0u);
  }
  // A rectangle across both belongs to the one holding more of it.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const RECT across{900, 0, 1300, 100};
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromRect(&across, MONITOR_DEFAULTTONULL), &info));
  EXPECT_EQ(Text(info.rcMonitor), Text(kRight));
  info.cbSize = 20;  // too small a record
  EXPECT_FALSE(GetMonitorInfoA(MonitorFromRect(&across, MONITOR_DEFAULTTONULL), &info));

  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "MonitorTestWindow";
  RegisterClassA(&wc);
  // Maximised on the right monitor: that monitor's work area, not the screen.
  HWND big = CreateWindowExA(0, "MonitorTestWindow", "Big", WS_OVERLAPPEDWINDOW, 1100, 100, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
  ShowWindow(big, SW_MAXIMIZE);
  EXPECT_EQ(Text(RectOf(big)), Text(kRightWork));
  ShowWindow(big, SW_RESTORE);
  EXPECT_EQ(Text(RectOf(big)), Text(RECT{1100, 100, 1400, 300}));

  // A box of a window on the right monitor is centred on that monitor's work area, and one over
  // an owner near its corner stays inside it.
  HWND owner = CreateWindowExA(0, "MonitorTestWindow", "Owner", WS_POPUP, 1900, 650, 140, 70, nullptr, nullptr, nullptr,
                               nullptr);
  ShowWindow(owner, SW_SHOWNA);
  HWND box = CreateWindowExA(0, "MonitorTestWindow", "Box", WS_POPUP, 0, 0, 200, 100, owner, nullptr, nullptr, nullptr);
  vyr::ui::CenterWindowOnWorkArea(box, 0x4);
  EXPECT_EQ(Text(RectOf(box)), Text(RECT{1024 + 412, 314, 1024 + 612, 414}));
  vyr::ui::CenterWindowOnOwner(box, owner, 0x4);
  EXPECT_EQ(Text(RectOf(box)), Text(RECT{1848, 628, 2048, 728}));
  SIZE edges{};
  EXPECT_EQ(vyr::ui::GetWorkAreaEdges(&edges, box), 1);
  EXPECT_EQ(edges.cx, 2048);
  EXPECT_EQ(edges.cy, 728);

  // Placed with the cursor on a monitor: cut to that monitor's work area.
  struct PlaceCase {
    POINT cursor;
    RECT asked;  // x, y, width, height
    RECT placed;
  } places[] = {
      {{1500, 300}, {1900, 600, 400, 300}, {1900, 600, 2048, 728}},
      {{200, 300}, {900, 700, 300, 100}, {900, 700, 1024, 728}},
      {{200, 300}, {-40, 20, 100, 100}, {0, 20, 100, 120}},
  };
  for (const PlaceCase& c : places) {
    SetCursorPos(c.cursor.x, c.cursor.y);
    vyr::ui::PlaceOnCursorMonitor(box, c.asked.left, c.asked.top, c.asked.right, c.asked.bottom, SWP_NOZORDER);
    EXPECT_EQ(Text(RectOf(box)), Text(c.placed)) << "cursor at " << c.cursor.x;
  }
  DestroyWindow(box);
  DestroyWindow(owner);
  DestroyWindow(big);
  platform::user::StopPresenter();
  UnregisterClassA("MonitorTestWindow", nullptr);
}

TEST(Monitors, TheContainersPageSeesTheMonitorsAndItsBoxAndWindowKeepToTheirs) {
  Xvfb x("2048x768x24");
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(SetUpDesk(x)) << "the server took no RandR monitors";
  ScratchDir scratch("monitors");
  std::ofstream(scratch.File("Loader.def")) << "application\r\n\tname: Two Screens\r\n\tversion: 1.0\r\n\tid: 0x62\r\n";
  // The page shows what it learns of the screens in its title and opens a box over its window
  // (on the right monitor); once the box is answered, a click on the page asks for a place that
  // runs off that monitor's work area.
  std::ofstream(scratch.File("Loader.html"))
      << "<html style='height:100%'><body style='margin:0;height:100%;background:#3070b0' onload='ready()' onclick='place()'><script>\n"
         "function ready() {\n"
         "  VYRCC.VYRSetWindowPos('', 1200, 100, 400, 300);\n"
         "  VYRCC.VYRShowWindow(true);\n"
         "  VYRCC.VYRSetWindowTitleBarText('Screens ' + VYRCC.VYRGetScreenInfo().join(','));\n"
         "  setTimeout(function () {\n"
         "    VYRCC.VYRMessageBox('', 'Which screen?', '', 'Placement', 0, '', '', '', '', '', '', '', '', null);\n"
         "    VYRCC.VYRSetWindowTitleBarText('Answered');\n"
         "  }, 0);\n"
         "}\n"
         "function place() {\n"
         "  VYRCC.VYRSetWindowTitleBarText('Placed');\n"
         "  VYRCC.VYRSetWindowPos('', 1900, 600, 400, 300, true);\n"
         "}\n"
         "</script></body></html>";
  Container app(x.Name(), scratch.path, {scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  // Two monitors; the virtual screen; the primary monitor and its work area (left, top, width,
  // height each).
  const std::string expected = "Screens 0,2,0,0,2048,768,0,0,1024,768,0,0,1024,728";
  // The box belongs to the page's window: centred on the work area of that window's monitor (the
  // right one), not on the screen nor on the primary monitor.
  xcb_window_t box = 0;
  Xvfb::Geometry g;
  ASSERT_TRUE(Eventually([&] {
    box = x.FindWindow("Placement");
    if (app.ExitCode() != -1 || box == 0 || !x.IsViewable(box)) return app.ExitCode() != -1;
    g = x.GeometryOf(box);
    return g.width > 50;
  })) << "the box did not show; " << Titles(x);
  ASSERT_EQ(app.ExitCode(), -1) << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  // The page named its window after what it learnt before it opened the box.
  EXPECT_NE(x.FindWindow(expected), 0u) << Titles(x);
  EXPECT_EQ(g.x, 1024 + (1024 - g.width) / 2) << "the box is at " << g.x << "," << g.y << " " << g.width << "x" << g.height;
  EXPECT_EQ(g.y, (728 - g.height) / 2);
  x.MoveTo(g.x + g.width / 2, g.y + g.height / 2);
  x.Type(0xFF0D);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.FindWindow("Answered") != 0; })) << Titles(x);
  // The page's window on the right monitor, clicked below its frame.
  x.Click(1400, 300);
  xcb_window_t page = 0;
  ASSERT_TRUE(Eventually([&] {
    page = x.FindWindow("Placed");
    if (page == 0) return app.ExitCode() != -1;
    g = x.GeometryOf(page);
    return g.x == 1900 && g.y == 600 && g.width == 148 && g.height == 128;
  })) << "the window is at " << g.x << "," << g.y << " " << g.width << "x" << g.height << "; " << Titles(x);
}
