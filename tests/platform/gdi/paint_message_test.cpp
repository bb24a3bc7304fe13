// A paint taken from the queue: BeginPaint gets the invalid area, draws only inside it and
// makes the window valid, so the queue has nothing more to give.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"

namespace {

RECT g_paintRect{};
int g_paints = 0;

LRESULT FillingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    ++g_paints;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    g_paintRect = ps.rcPaint;
    RECT client{};
    GetClientRect(hwnd, &client);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &client, green);  // the clip keeps it inside the invalid area
    DeleteObject(green);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(QueuedPaint, BeginPaintDrawsTheInvalidAreaOnlyAndValidatesIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = FillingProc;
  wc.lpszClassName = "GdiQueuedPaintTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "GdiQueuedPaintTest", "", WS_POPUP, 0, 0, 8, 6, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ShowWindow(w, SW_SHOW);
  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_EQ(m.message, WM_PAINT);
  DispatchMessageA(&m);  // the first paint covers the whole window
  EXPECT_EQ(g_paintRect.right, 8);
  int width = 0, height = 0;
  uint32_t* px = GetWindowSurface(w, &width, &height);
  ASSERT_NE(px, nullptr);
  for (int i = 0; i < width * height; ++i) px[i] = 0;

  RECT dirty{2, 1, 5, 3};
  InvalidateRect(w, &dirty, FALSE);
  g_paints = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE) && g_paints < 5) DispatchMessageA(&m);
  EXPECT_EQ(g_paints, 1);
  EXPECT_EQ(g_paintRect.left, 2);
  EXPECT_EQ(g_paintRect.top, 1);
  EXPECT_EQ(g_paintRect.right, 5);
  EXPECT_EQ(g_paintRect.bottom, 3);
  px = GetWindowSurface(w, &width, &height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(px[y * width + x], inside ? 0xFF00FF00u : 0u) << x << "," << y;
    }
  }
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  DestroyWindow(w);
}

}  // namespace
