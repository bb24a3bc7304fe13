// A paint taken from the queue: BeginPaint gets the invalid area, draws only inside it and
// makes the window valid, so the queue has nothing more to give. A window shown or sized
// draws its frame first (WM_NCPAINT), and a repaint that asks for erasing has the background
// erased through BeginPaint's DC (WM_ERASEBKGND) before the paint draws.
#include <gtest/gtest.h>

#include <vector>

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

// Records the paint messages in order; erases the background red (answering 1) when
// `g_erases` is set, and paints the top row blue.
struct PaintSeen {
  UINT message;
  WPARAM wParam;
  BOOL fErase;
};
std::vector<PaintSeen> g_seen;
bool g_erases = true;

LRESULT ErasingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCPAINT:
      g_seen.push_back({msg, wParam, FALSE});
      return 0;
    case WM_ERASEBKGND: {
      g_seen.push_back({msg, wParam, FALSE});
      if (!g_erases) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      FillRect(reinterpret_cast<HDC>(wParam), &client, red);  // inside the paint's clip only
      DeleteObject(red);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      g_seen.push_back({msg, reinterpret_cast<WPARAM>(dc), ps.fErase});
      RECT top{0, 0, 8, 1};
      HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
      FillRect(dc, &top, blue);
      DeleteObject(blue);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

TEST(QueuedPaint, TheFrameAndTheBackgroundComeBeforeThePaint) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = ErasingProc;
  wc.lpszClassName = "GdiErasingPaintTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "GdiErasingPaintTest", "", WS_POPUP, 0, 0, 8, 6, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  g_seen.clear();
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  // Shown: the frame, then the background through the paint's own DC, then the paint.
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_NCPAINT));
  EXPECT_EQ(g_seen[0].wParam, 1u);  // the whole frame
  EXPECT_EQ(g_seen[1].message, static_cast<UINT>(WM_ERASEBKGND));
  EXPECT_EQ(g_seen[2].message, static_cast<UINT>(WM_PAINT));
  EXPECT_EQ(g_seen[1].wParam, g_seen[2].wParam);
  EXPECT_FALSE(g_seen[2].fErase);  // erased already
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(w, &width, &height);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[0], 0xFF0000FFu);
  EXPECT_EQ(px[width * 3 + 4], 0xFFFF0000u);

  // A repaint without erasing: neither the frame nor the background.
  g_seen.clear();
  InvalidateRect(w, nullptr, FALSE);
  UpdateWindow(w);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_PAINT));

  // Erasing only the invalid part; a window that leaves the background is told to erase it.
  g_seen.clear();
  RECT part{0, 4, 8, 6};
  InvalidateRect(w, &part, TRUE);
  g_erases = false;
  UpdateWindow(w);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_ERASEBKGND));
  EXPECT_TRUE(g_seen[1].fErase);
  g_erases = true;
  g_seen.clear();
  InvalidateRect(w, &part, TRUE);
  uint32_t* writable = GetWindowSurface(w, &width, &height);
  for (int i = 0; i < width * height; ++i) writable[i] = 0;
  UpdateWindow(w);
  px = GetWindowSurface(w, &width, &height);
  EXPECT_EQ(px[width * 2 + 4], 0u);           // outside the invalid part: untouched
  EXPECT_EQ(px[width * 5 + 4], 0xFFFF0000u);  // inside: erased

  // A new size: the frame again.
  g_seen.clear();
  SetWindowPos(w, nullptr, 0, 0, 10, 6, SWP_NOMOVE | SWP_NOZORDER);
  UpdateWindow(w);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].message, static_cast<UINT>(WM_NCPAINT));
  DestroyWindow(w);
}

}  // namespace
