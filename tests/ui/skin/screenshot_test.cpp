// Screenshot drags through the capture loop: messages posted to the thread drive it, a memory
// DC stands in for the screen.
#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/user/input.h"
#include "skin_fixture.h"
#include "ui/skin/screenshot.h"

namespace {

// Feeds mouse and key messages to SKINTakeScreenShot and checks the bitmap it returns, with an 8 x
// 8 surface in place of the screen. The messages are queued before the call, because the capture
// runs on the test's own thread and takes them from that thread's queue. The screen source's
// lambdas capture nothing, so they reach the fixture's surface through this pointer.
Surface* g_screen = nullptr;

class ScreenShot : public ::testing::Test {
 protected:
  void SetUp() override {
    screen_ = std::make_unique<Surface>(8, 8, 0xFF000000);
    // Each pixel encodes its position: (2, 1) has red 20 and green 10, so a shifted capture shows
    // in the colour.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) SetPixel(screen_->dc(), x, y, RGB(x * 10, y * 10, 7));
    g_screen = screen_.get();
    SKINSetScreenSource({[]() -> HDC { return g_screen->dc(); }, [](HDC) {}});
  }
  void TearDown() override {
    SKINSetScreenSource({});
    g_screen = nullptr;
  }
  static void Post(UINT msg, WPARAM w, int x, int y) {
    // The mask keeps a negative x from spilling into the high word, which holds y.
    PostThreadMessageA(GetCurrentThreadId(), msg, w, static_cast<LPARAM>((y << 16) | (x & 0xFFFF)));
  }
  std::unique_ptr<Surface> screen_;
};

TEST_F(ScreenShot, DragsInEitherDirectionCaptureTheSameRectangle) {
  struct Case {
    int x0, y0, x1, y1;
  } cases[] = {{2, 1, 5, 4}, {5, 4, 2, 1}, {5, 1, 2, 4}};
  // All three drags span (2, 1) to (5, 4) with the far edges left out, hence 3 x 3. The detour to
  // (7, 7) draws a larger rectangle that has to be erased again.
  for (const Case& c : cases) {
    Post(WM_LBUTTONDOWN, 0, c.x0, c.y0);
    Post(WM_MOUSEMOVE, 0, 7, 7);
    Post(WM_MOUSEMOVE, 0, c.x1, c.y1);
    Post(WM_LBUTTONUP, 0, c.x1, c.y1);
    HBITMAP b = SKINTakeScreenShot();
    ASSERT_NE(b, nullptr);
    gdi::PixelView v;
    ASSERT_TRUE(gdi::GetBitmapPixels(b, &v));
    EXPECT_EQ(v.width, 3);
    EXPECT_EQ(v.height, 3);
    // The focus rectangles were erased again: the screen's pixels came through unchanged.
    EXPECT_EQ(v.Row(0)[0] & 0xFFFFFF, (20u << 16) | (10u << 8) | 7u);
    // Row 2, column 2 of the capture is screen pixel (4, 3).
    EXPECT_EQ(v.Row(2)[2] & 0xFFFFFF, (40u << 16) | (30u << 8) | 7u);
    EXPECT_EQ(screen_->At(2, 1) & 0xFFFFFF, (20u << 16) | (10u << 8) | 7u);
    DeleteObject(b);
  }
}

TEST_F(ScreenShot, EscapeCancelsClickWithoutMoveCapturesNothing) {
  Post(WM_KEYDOWN, VK_ESCAPE, 0, 0);
  EXPECT_EQ(SKINTakeScreenShot(), nullptr);
  // Escape during a drag cancels the drag only; a new drag follows.
  Post(WM_LBUTTONDOWN, 0, 1, 1);
  Post(WM_MOUSEMOVE, 0, 3, 3);
  Post(WM_KEYDOWN, VK_ESCAPE, 0, 0);
  Post(WM_LBUTTONDOWN, 0, 1, 1);
  Post(WM_MOUSEMOVE, 0, 2, 3);
  Post(WM_LBUTTONUP, 0, 2, 3);
  HBITMAP b = SKINTakeScreenShot();
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  GetObjectA(b, sizeof bm, &bm);
  // Only the second drag counts: 2 - 1 wide and 3 - 1 high. The cancelled one would have given 2 x
  // 2.
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 2);
  DeleteObject(b);
  Post(WM_LBUTTONDOWN, 0, 4, 4);
  Post(WM_LBUTTONUP, 0, 4, 4);
  EXPECT_EQ(SKINTakeScreenShot(), nullptr);
}

TEST_F(ScreenShot, QuitEndsTheCaptureAndIsPostedAgain) {
  PostQuitMessage(7);
  EXPECT_EQ(SKINTakeScreenShot(), nullptr);
  MSG msg;
  // The last argument, 1, is PM_REMOVE: the quit message must not stay queued for a later test on
  // this thread.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, 1));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
