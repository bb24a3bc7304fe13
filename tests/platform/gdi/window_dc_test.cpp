// A window's DC draws into the window's surface, with the clip and origin of any DC.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"

namespace {

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST(WindowDC, DrawsIntoTheWindowSurface) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "GdiWindowDcTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "GdiWindowDcTest", "", 0, 0, 0, 6, 4, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  HDC dc = GetDC(w);
  ASSERT_NE(dc, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT r{1, 1, 3, 2};
  SetViewportOrgEx(dc, 2, 1, nullptr);
  ASSERT_EQ(FillRect(dc, &r, red), 1);
  int width = 0, height = 0;
  uint32_t* px = GetWindowSurface(w, &width, &height);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(width, 6);
  EXPECT_EQ(px[2 * width + 3], 0xFFFF0000u);
  EXPECT_EQ(px[2 * width + 4], 0xFFFF0000u);
  EXPECT_NE(px[2 * width + 5], 0xFFFF0000u);
  EXPECT_NE(px[1 * width + 3], 0xFFFF0000u);
  // A memory bitmap cannot be selected into a window DC; a DC of a gone window is refused.
  HBITMAP b = CreateCompatibleBitmap(nullptr, 2, 2);
  EXPECT_EQ(SelectObject(dc, b), nullptr);
  EXPECT_EQ(ReleaseDC(w, dc), 1);
  EXPECT_EQ(ReleaseDC(w, dc), 0);
  DestroyWindow(w);
  EXPECT_EQ(GetDC(w), nullptr);
  DeleteObject(b);
  DeleteObject(red);
}

}  // namespace

namespace {

TEST(PaintCycle, BeginPaintClipsToTheInvalidAreaAndValidatesIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "GdiPaintCycleTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "GdiPaintCycleTest", "", 0, 0, 0, 6, 4, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  RECT dirty{2, 1, 4, 3};
  InvalidateRect(w, &dirty, FALSE);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ps.rcPaint.left, 2);
  EXPECT_EQ(ps.rcPaint.bottom, 3);
  RECT still;
  EXPECT_FALSE(GetUpdateRect(w, &still, FALSE));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT all{0, 0, 6, 4};
  FillRect(dc, &all, blue);  // only the invalid part is reached
  int width = 0;
  uint32_t* px = GetWindowSurface(w, &width, nullptr);
  EXPECT_EQ(px[1 * width + 2], 0xFF0000FFu);
  EXPECT_NE(px[0], 0xFF0000FFu);
  EXPECT_TRUE(EndPaint(w, &ps));
  DeleteObject(blue);
  DestroyWindow(w);
}

}  // namespace
