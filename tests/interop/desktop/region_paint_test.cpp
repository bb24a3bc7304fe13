// On a real X server: a window region cuts the window on the screen, a window that is only
// invalidated is painted by its thread's message loop and shows without UpdateWindow, and
// what a window DC draws shows when the DC is released.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"
#include "platform/window/window_region.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using platform::user::PresenterSync;
using vyr::test::Xvfb;

uint32_t g_colour = 0xFFFF0000u;  // what the window's paint fills it with
int g_paints = 0;

LRESULT FillProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    ++g_paints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    gdi::FillRectColor(dc, ps.rcPaint, g_colour);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, m, w, l);
}

class RegionAndPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(platform::user::StartPresenter(x_.Name().c_str()));
    WNDCLASSA wc{};
    wc.lpfnWndProc = FillProc;
    wc.lpszClassName = "RegionPaintTestWindow";
    RegisterClassA(&wc);
    g_colour = 0xFFFF0000u;
    g_paints = 0;
  }
  void TearDown() override {
    for (HWND h : made_) DestroyWindow(h);
    platform::user::StopPresenter();
    UnregisterClassA("RegionPaintTestWindow", nullptr);
  }
  HWND Make(const char* title, int x, int y, int w, int h) {
    HWND hwnd = CreateWindowExA(0, "RegionPaintTestWindow", title, WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr,
                                nullptr);
    made_.push_back(hwnd);
    return hwnd;
  }
  // Runs the thread's messages as an application's loop does until the queue has nothing
  // left; bounded so that a paint asked for again and again fails instead of hanging.
  int RunLoop() {
    int n = 0;
    MSG msg;
    while (n < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      ++n;
    }
    PresenterSync();
    return n;
  }
  // The screen pixel, waiting a bounded while for the display to show `want`.
  uint32_t PixelSettled(int x, int y, uint32_t want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint32_t p = x_.Pixel(x, y);
    while (p != want && std::chrono::steady_clock::now() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      RunLoop();
      p = x_.Pixel(x, y);
    }
    return p;
  }

  Xvfb x_;
  std::vector<HWND> made_;
};

TEST_F(RegionAndPaint, TheMessageLoopPaintsWhatIsInvalidAndTheScreenShowsIt) {
  HWND w = Make("loop painted", 100, 100, 80, 50);
  ShowWindow(w, SW_SHOW);  // no UpdateWindow: the loop paints it
  EXPECT_EQ(PixelSettled(110, 110, 0xFF0000u), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(179, 149), 0xFF0000u);
  EXPECT_EQ(g_paints, 1);

  // Only the invalid part is painted again.
  g_colour = 0xFF00FF00u;
  RECT part{0, 0, 40, 50};
  InvalidateRect(w, &part, FALSE);
  EXPECT_EQ(PixelSettled(110, 110, 0x00FF00u), 0x00FF00u);
  EXPECT_EQ(x_.Pixel(170, 140), 0xFF0000u);
  EXPECT_EQ(g_paints, 2);
  RunLoop();
  EXPECT_EQ(g_paints, 2);  // valid now: nothing more to paint
}

TEST_F(RegionAndPaint, DrawingThroughAWindowDCShowsWhenTheDCIsReleased) {
  HWND w = Make("dc drawn", 300, 100, 60, 40);
  ShowWindow(w, SW_SHOW);
  ASSERT_EQ(PixelSettled(305, 105, 0xFF0000u), 0xFF0000u);
  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  RECT square{10, 10, 30, 30};
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(dc, &square, blue);
  DeleteObject(blue);
  ReleaseDC(w, dc);
  PresenterSync();  // no message runs and nothing is invalid
  EXPECT_EQ(x_.Pixel(315, 115), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(305, 105), 0xFF0000u);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST_F(RegionAndPaint, TheWindowRegionCutsTheWindowOnTheScreen) {
  HWND w = Make("region cut", 500, 100, 60, 40);
  // A window without its top-left 20 x 10 corner.
  HRGN region = CreateRectRgn(20, 0, 60, 10);
  HRGN body = CreateRectRgn(0, 10, 60, 40);
  CombineRgn(region, region, body, RGN_OR);
  DeleteObject(body);
  ASSERT_EQ(SetWindowRgn(w, region, TRUE), 1);
  ShowWindow(w, SW_SHOW);
  ASSERT_EQ(PixelSettled(525, 105, 0xFF0000u), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(505, 105), 0x000000u);  // cut away: the desktop shows
  EXPECT_EQ(x_.Pixel(519, 109), 0x000000u);
  EXPECT_EQ(x_.Pixel(505, 115), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(559, 139), 0xFF0000u);

  HRGN probe = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(w, probe), COMPLEXREGION);
  DeleteObject(probe);

  // A new region while shown takes effect at once; what it uncovers is painted by the redraw
  // it asks for (the window is drawn only inside its shape). Null gives the whole window back.
  ASSERT_EQ(SetWindowRgn(w, CreateRectRgn(0, 0, 10, 10), TRUE), 1);
  EXPECT_EQ(PixelSettled(525, 105, 0x000000u), 0x000000u);
  EXPECT_EQ(PixelSettled(505, 105, 0xFF0000u), 0xFF0000u);
  ASSERT_EQ(SetWindowRgn(w, nullptr, TRUE), 1);
  EXPECT_EQ(PixelSettled(525, 125, 0xFF0000u), 0xFF0000u);
  EXPECT_EQ(PixelSettled(505, 105, 0xFF0000u), 0xFF0000u);
}

}  // namespace
