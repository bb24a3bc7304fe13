// Mouse capture, leave tracking, layering and shapes without a display: the calls keep their
// Win32 answers and messages, so code that uses them runs the same headless.
#include <gtest/gtest.h>

#include <vector>

#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/nonclient.h"
#include "platform/user/user.h"

namespace {

std::vector<std::pair<HWND, UINT>> g_log;
std::vector<LPARAM> g_moves;

LRESULT Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CAPTURECHANGED) g_log.emplace_back(hwnd, m);
  if (m == WM_MOVE) g_moves.push_back(l);
  return DefWindowProcA(hwnd, m, w, l);
}

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "CaptureTest";
    RegisterClassA(&wc);
    a_ = CreateWindowExA(0, "CaptureTest", "a", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    b_ = CreateWindowExA(WS_EX_LAYERED, "CaptureTest", "b", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    g_log.clear();
    g_moves.clear();
  }
  void TearDown() override {
    ReleaseCapture();
    DestroyWindow(a_);
    DestroyWindow(b_);
    UnregisterClassA("CaptureTest", nullptr);
  }
  HWND a_ = nullptr, b_ = nullptr;
};

TEST_F(Headless, CaptureMovesBetweenWindowsAndTellsTheLoser) {
  EXPECT_EQ(SetCapture(a_), nullptr);
  EXPECT_EQ(GetCapture(), a_);
  EXPECT_EQ(SetCapture(b_), a_);
  EXPECT_EQ(GetCapture(), b_);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(GetCapture(), nullptr);
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0].first, a_);
  EXPECT_EQ(g_log[1].first, b_);
  // A destroyed window does not keep the capture.
  SetCapture(a_);
  DestroyWindow(a_);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(SetCapture(a_), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Headless, TrackingLayeringAndShapesCheckTheirArguments) {
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, a_, 0};
  EXPECT_TRUE(TrackMouseEvent(&track));
  track.cbSize = 3;
  EXPECT_FALSE(TrackMouseEvent(&track));
  TRACKMOUSEEVENT gone{sizeof(TRACKMOUSEEVENT), TME_LEAVE, reinterpret_cast<HWND>(0x7777), 0};
  EXPECT_FALSE(TrackMouseEvent(&gone));
  EXPECT_FALSE(SetLayeredWindowAttributes(a_, 0, 100, LWA_ALPHA));  // not a layered window
  EXPECT_TRUE(SetLayeredWindowAttributes(b_, 0, 100, LWA_ALPHA));
  EXPECT_TRUE(platform::user::SetWindowShape(a_, {RECT{0, 0, 4, 4}}));
  EXPECT_FALSE(platform::user::SetWindowShape(reinterpret_cast<HWND>(0x7777), {}));
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  EXPECT_FALSE(platform::user::PresenterActive());
}

TEST_F(Headless, MovingAWindowSendsItsNewPlace) {
  SetWindowPos(a_, nullptr, 30, -20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_EQ(g_moves.size(), 1u);
  EXPECT_EQ(static_cast<int16_t>(LOWORD(g_moves[0])), 30);
  EXPECT_EQ(static_cast<int16_t>(HIWORD(g_moves[0])), -20);
  SetWindowPos(a_, nullptr, 30, -20, 50, 50, SWP_NOZORDER);  // sized, not moved
  EXPECT_EQ(g_moves.size(), 1u);
}

// A caption drag whose thread is behind its input: the moves wait in its queue, the later ones
// made over another window before the loop held the pointer, while the pointer goes on after
// the release to where the user clicks next. Each move places the window by where the pointer
// was when that move was made, so the window ends where the drag ended.
TEST_F(Headless, AMoveLoopBehindItsInputEndsWhereTheDragEnded) {
  platform::user::SetKeyDown(VK_LBUTTON, true);
  for (int step = 1; step <= 10; ++step) {
    const POINT p{5 + step * 10, 5 + step * 5};
    SetCursorPos(p.x, p.y);
    platform::user::PostPointerMessage(step <= 3 ? a_ : b_, WM_MOUSEMOVE, MK_LBUTTON, 0, nullptr);
  }
  const POINT end{105, 55};
  platform::user::PostPointerMessage(a_, WM_LBUTTONUP, 0, 0, &end);
  // The next click's pointer, already on its way when the loop takes the drag's moves.
  SetCursorPos(500, 400);
  SendMessageA(a_, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELONG(5, 5));
  platform::user::ResetInput();
  RECT r{};
  GetWindowRect(a_, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
