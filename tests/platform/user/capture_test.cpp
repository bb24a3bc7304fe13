// Mouse capture, leave tracking, layering and shapes without a display: the calls keep their
// Win32 answers and messages, so code that uses them runs the same headless.
#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
