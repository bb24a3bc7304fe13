// A shaped window is drawn only inside its shape: every DC of the window starts clipped to it
// and no clip a painter selects reaches outside it; windows without a shape draw everywhere.
#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"

namespace {

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = "ShapeDcTest";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "ShapeDcTest", "", WS_POPUP, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
}

// The surface as rows of '#' (painted) and '.' (untouched).
std::string Picture(HWND w) {
  int width = 0, height = 0;
  const uint32_t* px = GetWindowSurface(w, &width, &height);
  std::string out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) out += px[y * width + x] != 0 ? '#' : '.';
    out += '\n';
  }
  return out;
}

void Fill(HDC dc) {
  RECT all{0, 0, 20, 10};
  HBRUSH b = CreateSolidBrush(RGB(200, 10, 10));
  FillRect(dc, &all, b);
  DeleteObject(b);
}

TEST(ShapedWindowDC, DrawingStaysInsideTheShapeWhateverTheClip) {
  HWND w = MakeWindow();
  ASSERT_TRUE(platform::user::SetWindowShape(w, {RECT{2, 1, 6, 3}, RECT{10, 5, 20, 10}}));
  HDC dc = GetDC(w);
  Fill(dc);
  // Selecting another clip, or none, does not open the rest of the window.
  HRGN wide = CreateRectRgn(0, 0, 12, 10);
  SelectClipRgn(dc, wide);
  Fill(dc);
  SelectClipRgn(dc, nullptr);
  Fill(dc);
  ReleaseDC(w, dc);
  const std::string want =
      "....................\n"
      "..####..............\n"
      "..####..............\n"
      "....................\n"
      "....................\n"
      "..........##########\n"
      "..........##########\n"
      "..........##########\n"
      "..........##########\n"
      "..........##########\n";
  EXPECT_EQ(Picture(w), want);
  // A narrower clip still narrows.
  std::vector<uint32_t> none(200, 0);
  int width = 0, height = 0;
  std::copy(none.begin(), none.end(), GetWindowSurface(w, &width, &height));
  dc = GetDC(w);
  SelectClipRgn(dc, wide);
  Fill(dc);
  ReleaseDC(w, dc);
  EXPECT_EQ(Picture(w).substr(21 * 5, 21), "..........##........\n");
  DeleteObject(wide);
  // Without a shape the whole window is drawn.
  platform::user::SetWindowShape(w, {});
  dc = GetDC(w);
  Fill(dc);
  ReleaseDC(w, dc);
  EXPECT_EQ(Picture(w).find('.'), std::string::npos);
  DestroyWindow(w);
}

}  // namespace
