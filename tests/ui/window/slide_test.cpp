// Slides on a manual clock: their durations, the steps between start and target, the snapshot
// popup that slides while the window waits hidden, direct slides, and the ready-made moves.
#include <gtest/gtest.h>

#include <vector>

#include "platform/time.h"
#include "platform/user/input.h"
#include "ui/window/slide.h"

namespace vyr::ui {
namespace {

std::vector<WINDOWPOS> g_steps;

LRESULT Watched(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_WINDOWPOSCHANGING) {
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(l);
    if (!(pos->flags & SWP_NOMOVE)) g_steps.push_back(*pos);
  }
  return DefWindowProcA(h, m, w, l);
}

class Slides : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Watched;
    wc.lpszClassName = "SlideTestWindow";
    RegisterClassA(&wc);
    // Each step waits 10 ms of the manual clock; a probe may look at the screen meanwhile.
    SetSlideStepWait([this] {
      if (probe) probe();
      clock.AdvanceMs(10);
    });
    g_steps.clear();
  }
  void TearDown() override {
    SetSlideStepWait(nullptr);
    for (HWND w : made) {
      if (IsWindow(w)) DestroyWindow(w);
    }
  }
  HWND Make(int x, int y, int w, int h, bool shown) {
    HWND window = CreateWindowExA(0, "SlideTestWindow", "", WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    if (shown) ShowWindow(window, SW_SHOW);
    made.push_back(window);
    return window;
  }
  static RECT Rect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }
  platform::ManualClock manualClock{1000};
  platform::ManualClock& clock = manualClock;
  platform::ScopedClockOverride useClock{&manualClock};
  std::function<void()> probe;
  std::vector<HWND> made;
};

TEST_F(Slides, DurationsFollowTheChangeOfWidthWithinTheirBounds) {
  const RECT s{0, 0, 100, 50};
  struct Case {
    DWORD cap;
    UINT flags;
    LONG newWidth;
    DWORD want;
  } cases[] = {
      {1000, 0, 100, 175},
      {1000, kSlideSlower, 100, 262},
      {1000, 0, 400, 300},
      {1000, 0, 1100, 400},
      {1000, kSlideSlower, 1100, 600},
      {250, 0, 400, 250},
      {0, kSlideExactDuration, 100, 1000},
      {500, kSlideExactDuration, 1100, 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlideDuration(c.cap, c.flags, s, RECT{10, 10, 10 + c.newWidth, 60}), c.want)
        << c.cap << " " << c.flags << " " << c.newWidth;
  }
}

TEST_F(Slides, AWindowMovesInStepsAlongTheWayToItsTarget) {
  HWND w = Make(0, 0, 100, 50, true);
  const RECT from{0, 0, 100, 50}, to{200, 100, 300, 150};
  AnimateWindowMove(w, w, nullptr, 200, kSlideExactDuration, from, to);
  // One step every 10 ms from 0 to 200 ms, then the target.
  ASSERT_EQ(g_steps.size(), 22u);
  EXPECT_EQ(g_steps[0].x, 0);
  EXPECT_EQ(g_steps[10].x, 100);  // 100 ms of 200: half way
  EXPECT_EQ(g_steps[10].y, 50);
  for (size_t i = 1; i < g_steps.size(); ++i) EXPECT_GE(g_steps[i].x, g_steps[i - 1].x);
  const RECT r = Rect(w);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.bottom, 150);
}

TEST_F(Slides, ASnapshotSlidesWhileTheWindowWaitsHidden) {
  HWND w = Make(50, 60, 80, 40, true);
  int width = 0, height = 0;
  uint32_t* px = GetWindowSurface(w, &width, &height);
  ASSERT_NE(px, nullptr);
  for (int i = 0; i < width * height; ++i) px[i] = 0xFFFF0000u;  // what the window shows
  bool sawPopup = false, windowHidden = true, popupShowsWindow = true;
  probe = [&] {
    HWND popup = FindWindowA("#32770", nullptr);
    if (popup == nullptr || !IsWindowVisible(popup)) return;
    sawPopup = true;
    windowHidden = windowHidden && !IsWindowVisible(w);
    UpdateWindow(popup);
    int pw = 0, ph = 0;
    const uint32_t* pp = GetWindowSurface(popup, &pw, &ph);
    popupShowsWindow = popupShowsWindow && pp != nullptr && pp[0] == 0xFFFF0000u;
  };
  ShowSlideWindow(w, RECT{150, 60, 230, 100}, nullptr, 1000, 0);
  EXPECT_TRUE(sawPopup);
  EXPECT_TRUE(windowHidden);
  EXPECT_TRUE(popupShowsWindow);
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr) << "the popup lives for one slide";
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(Rect(w).left, 150);

  // A slide to where the window already is moves nothing.
  sawPopup = false;
  g_steps.clear();
  ShowSlideWindow(w, Rect(w), nullptr, 1000, 0);
  EXPECT_FALSE(sawPopup);
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr);

  // A direct slide moves the window itself.
  ShowSlideWindow(w, RECT{10, 10, 90, 50}, nullptr, 1000, kSlideDirect);
  EXPECT_FALSE(sawPopup);
  EXPECT_GT(g_steps.size(), 10u);
  EXPECT_EQ(Rect(w).left, 10);
  EXPECT_TRUE(IsWindowVisible(w));
}

// A script may ask for any rectangle: a slide far out of range and back, and one of a window
// sized far beyond any screen, end where asked without overflowing or a snapshot beyond the
// surfaces' size.
TEST_F(Slides, RectanglesFarOutOfRangeSlideWithoutOverflow) {
  const RECT huge{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(SlideDuration(1000, 0, RECT{0, 0, 10, 10}, huge), 400u);
  HWND w = Make(0, 0, 100, 50, true);
  ShowSlideWindow(w, huge, nullptr, 100, kSlideExactDuration);
  EXPECT_EQ(Rect(w).left, INT32_MIN);
  ShowSlideWindow(w, RECT{0, 0, 100, 50}, nullptr, 100, kSlideExactDuration);
  EXPECT_EQ(Rect(w).right, 100);
  HWND big = Make(0, 0, INT32_MAX, INT32_MAX, true);
  ShowSlideWindow(big, RECT{5, 5, 105, 55}, nullptr, 100, kSlideExactDuration);
  EXPECT_EQ(Rect(big).left, 5);
}

TEST_F(Slides, ReadyMadeMovesLeaveTheScreenOrComeIntoItsCorner) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  HWND hidden = Make(10, 10, 50, 50, false);
  EXPECT_EQ(SlideWindowOutDown(hidden, 0), 1);
  EXPECT_EQ(Rect(hidden).top, 10) << "a hidden window does not move";

  HWND out = Make(10, 10, 50, 50, true);
  SlideWindowOutDown(out, 0);
  EXPECT_EQ(Rect(out).top, H);
  EXPECT_EQ(Rect(out).left, 10);
  SlideWindowOutRight(out, 0);
  EXPECT_EQ(Rect(out).left, W);

  HWND note = Make(0, 0, 200, 80, false);
  SlideWindowInFromRight(note, 0);
  RECT r = Rect(note);
  EXPECT_EQ(r.right, W - 1);
  EXPECT_EQ(r.bottom, H - 1);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_TRUE(IsWindowVisible(note));
  HWND other = Make(0, 0, 120, 60, false);
  SlideWindowInFromBottom(other, 0);
  r = Rect(other);
  EXPECT_EQ(r.left, W - 121);
  EXPECT_EQ(r.top, H - 61);
}

}  // namespace
}  // namespace vyr::ui
