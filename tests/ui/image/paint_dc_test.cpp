// The DC each paint message paints on, with its clip, and what releasing it does; and the
// background of a sliding window, taken from the edge the window slides in from.
#include <gtest/gtest.h>

#include "platform/user/user.h"
#include "ui/image/draw.h"

namespace {

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

HWND MakeWindow(int width, int height) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "PaintDCTest";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return CreateWindowExA(0, "PaintDCTest", "", 0, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
}

TEST(PaintMessageDC, EachMessageGivesItsDCAndClip) {
  HWND window = MakeWindow(40, 30);
  ASSERT_NE(window, nullptr);

  // WM_PAINT: the invalid area, which becomes valid.
  ValidateRect(window, nullptr);
  RECT dirty{5, 6, 15, 16};
  InvalidateRect(window, &dirty, FALSE);
  PAINTSTRUCT ps{};
  RECT clip{};
  HDC dc = GetPaintMessageDC(WM_PAINT, window, &clip, 0, 0, &ps);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(clip.left, dirty.left);
  EXPECT_EQ(clip.top, dirty.top);
  EXPECT_EQ(clip.right, dirty.right);
  EXPECT_EQ(clip.bottom, dirty.bottom);
  RECT left{};
  EXPECT_FALSE(GetUpdateRect(window, &left, FALSE));
  HDC held = dc;
  EXPECT_FALSE(ReleasePaintMessageDC(WM_PAINT, &held, window));
  EndPaint(window, &ps);

  // WM_NCPAINT: the whole window for wParam 1, the update region's part for a region.
  dc = GetPaintMessageDC(WM_NCPAINT, window, &clip, 1, 0, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(clip.right - clip.left, 40);
  EXPECT_EQ(clip.bottom - clip.top, 30);
  held = dc;
  EXPECT_TRUE(ReleasePaintMessageDC(WM_NCPAINT, &held, window));
  EXPECT_EQ(held, nullptr);

  HRGN region = CreateRectRgn(2, 3, 12, 9);
  dc = GetPaintMessageDC(WM_NCPAINT, window, &clip, reinterpret_cast<WPARAM>(region), 0, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(clip.left, 2);
  EXPECT_EQ(clip.top, 3);
  EXPECT_EQ(clip.right, 12);
  EXPECT_EQ(clip.bottom, 9);
  held = dc;
  EXPECT_TRUE(ReleasePaintMessageDC(WM_NCPAINT, &held, window));
  // The region stays the caller's.
  RECT box{};
  EXPECT_NE(GetRgnBox(region, &box), 0);
  DeleteObject(region);

  // WM_ERASEBKGND and the print messages paint on the DC they carry.
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 8, 4);
  HGDIOBJ old = SelectObject(memory, bitmap);
  for (UINT message : {WM_ERASEBKGND, WM_PRINT, WM_PRINTCLIENT}) {
    EXPECT_EQ(GetPaintMessageDC(message, window, &clip, reinterpret_cast<WPARAM>(memory), 0, nullptr), memory);
    EXPECT_EQ(clip.right - clip.left, 8) << message;
    held = memory;
    EXPECT_EQ(ReleasePaintMessageDC(message, &held, window), message == WM_ERASEBKGND) << message;
    EXPECT_EQ(held, memory);  // never released here
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);

  EXPECT_EQ(GetPaintMessageDC(WM_SIZE, window, &clip, 0, 0, nullptr), nullptr);
  DestroyWindow(window);
}

// A 20 x 10 picture whose columns and rows tell where a pixel came from: red = x, green = y.
HBITMAP CoordinatePicture() {
  HBITMAP b = Create32BitDIBSection(20, 10);
  gdi::PixelView v;
  gdi::GetBitmapPixels(b, &v);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) v.Row(y)[x] = 0xFF000000u | (uint32_t(x) << 16) | (uint32_t(y) << 8);
  return b;
}

TEST(SlideBackground, ShowsTheEdgeTheWindowSlidesInFrom) {
  HBITMAP picture = CoordinatePicture();
  struct Case {
    const char* property;
    uint32_t topLeft;  // the picture pixel that lands at (0, 0)
  } cases[] = {{nullptr, 0xFF000000}, {"SSW_OPTIMIZEFORRIGHTLEFT", 0xFF0C0000}, {"SSW_OPTIMIZEFORBOTTOMTOP", 0xFF000400}};
  for (const Case& c : cases) {
    HWND window = MakeWindow(8, 6);
    ASSERT_NE(window, nullptr);
    if (c.property != nullptr) SetPropA(window, c.property, reinterpret_cast<HANDLE>(1));
    HBITMAP target = Create32BitDIBSection(8, 6);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    ASSERT_NE(DrawSlideBackground(dc, picture, window), 0);
    gdi::PixelView v;
    gdi::GetBitmapPixels(target, &v);
    uint32_t first = v.Row(0)[0];
    uint32_t last = v.Row(5)[7];
    EXPECT_EQ(first, c.topLeft) << (c.property ? c.property : "none");
    EXPECT_EQ(last, c.topLeft + (7u << 16) + (5u << 8)) << (c.property ? c.property : "none");
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(target);
    DestroyWindow(window);
  }
  EXPECT_EQ(DrawSlideBackground(nullptr, nullptr, nullptr), 0);
  DeleteObject(picture);
}

}  // namespace
