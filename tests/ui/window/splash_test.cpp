// The splash of a skinned container: its thread's two controls cover the host and place the
// film strip by the skin's position, a second start adds nothing, the strip's first frame is
// painted, and the end takes the controls, the thread and the motion away.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "package/defs.h"
#include "platform/gdi/gdi.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "ui/skin/skin.h"
#include "ui/window/splash.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

LRESULT TopProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

// A horizontal strip of three frames: red, green, blue.
HBITMAP MakeStrip(int frameWidth, int frameHeight) {
  HBITMAP strip = Create32BitDIBSection(frameWidth * 3, frameHeight);
  BITMAP info{};
  GetObjectA(strip, sizeof(info), &info);
  auto* px = static_cast<uint32_t*>(info.bmBits);
  const uint32_t colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (int y = 0; y < frameHeight; ++y) {
    for (int x = 0; x < frameWidth * 3; ++x) px[y * frameWidth * 3 + x] = colours[x / frameWidth];
  }
  return strip;
}

HWND Child(HWND parent, int id) {
  if (!IsWindow(parent)) return nullptr;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLongA(c, GWL_ID) == id) return c;
  }
  return nullptr;
}

// Waits for the splash thread's work, letting this thread's messages run meanwhile.
bool WaitFor(const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > 10000) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    std::this_thread::yield();
  }
  return true;
}

RECT RectIn(HWND window, HWND reference) {
  RECT r{}, base{};
  GetWindowRect(window, &r);
  GetWindowRect(reference, &base);
  return RECT{r.left - base.left, r.top - base.top, r.right - base.left, r.bottom - base.top};
}

class Splash : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = TopProc;
    wc.lpszClassName = "SplashTestTop";
    RegisterClassA(&wc);
    skin = SKINCreateSkin(package::DefsCreate());
    skin->splashSize = {200, 100};
    skin->splashPosition = {-1, -1};
    // One frame a thousand seconds: the first frame stays for the whole test.
    skin->splashFrameRate = 0.001;
    skin->splashOrientation = 0;
    skin->splashImage.bitmap = NewBitmapObjectHandle(MakeStrip(200, 100));
  }
  void TearDown() override {
    if (IsWindow(top)) {
      EndSplashWindow(host);
      EXPECT_TRUE(WaitFor([] { return RunningSplashThreads() == 0; }));
      DestroyWindow(top);
    }
  }
  void Open(int width, int height) {
    top = CreateWindowExA(0, "SplashTestTop", "", WS_POPUP, 50, 40, width, height, nullptr, nullptr, nullptr, nullptr);
    host = CreateWindowExA(0, "SplashTestTop", "", WS_CHILD | WS_VISIBLE, 0, 0, width, height, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(2000)), nullptr, nullptr);
    CreateWindowAliveEvent(top, skin, "Main", 0);
  }
  HWND Animation() { return Child(Child(host, kSplashBackgroundId), kSplashAnimationId); }
  bool Placed() {
    HWND a = Animation();
    RECT r{};
    return a && GetWindowRect(a, &r) && r.right > r.left;
  }

  SkinHandle skin;
  HWND top = nullptr, host = nullptr;
};

TEST_F(Splash, CoversItsHostAndCentresTheStripOrPlacesItAtItsPosition) {
  struct Case {
    int x, y;
    RECT expected;
  };
  for (const Case& c : {Case{-1, -1, {300, 250, 500, 350}}, Case{20, 30, {20, 30, 220, 130}},
                        Case{-1, 30, {300, 30, 500, 130}}}) {
    skin->splashPosition = {c.x, c.y};
    Open(800, 600);
    ASSERT_EQ(StartSplashWindow(host), 1);
    EXPECT_NE(GetPropA(host, "VYRSPLASH"), nullptr);
    ASSERT_TRUE(WaitFor([&] { return Placed(); }));
    const RECT a = RectIn(Animation(), host);
    EXPECT_EQ(a.left, c.expected.left);
    EXPECT_EQ(a.top, c.expected.top);
    EXPECT_EQ(a.right, c.expected.right);
    EXPECT_EQ(a.bottom, c.expected.bottom);
    const RECT b = RectIn(Child(host, kSplashBackgroundId), host);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 800);
    EXPECT_EQ(b.bottom, 600);
    TearDown();
  }
}

TEST_F(Splash, ASmallHostKeepsTheControlsUntilItGrows) {
  Open(150, 100);
  ASSERT_EQ(StartSplashWindow(host), 1);
  // The animation is attached (its record set) but stays 0 x 0.
  ASSERT_TRUE(WaitFor([&] { return Animation() && GetPropA(Animation(), "VYRSPLASH") != nullptr; }));
  EXPECT_EQ(PositionSplash(host), 1);
  EXPECT_FALSE(Placed());
  MoveWindow(host, 0, 0, 200, 100, FALSE);
  EXPECT_EQ(PositionSplash(host), 1);
  // The controls belong to the splash thread: they move when it gets to it.
  ASSERT_TRUE(WaitFor([&] { return Placed(); }));
  const RECT a = RectIn(Animation(), host);
  EXPECT_EQ(a.left, 0);
  EXPECT_EQ(a.top, 0);
  EXPECT_EQ(a.right, 200);
  EXPECT_EQ(a.bottom, 100);
}

TEST_F(Splash, PaintsTheFirstFrameStartsOnceAndEndsWithItsThread) {
  Open(800, 600);
  ShowWindow(top, SW_SHOWNOACTIVATE);
  ASSERT_EQ(StartSplashWindow(host), 1);
  ASSERT_TRUE(WaitFor([&] { return Placed(); }));
  EXPECT_EQ(StartSplashWindow(host), 0);
  int children = 0;
  for (HWND c = GetWindow(host, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) ++children;
  EXPECT_EQ(children, 1);
  EXPECT_EQ(RunningSplashThreads(), 1u);

  // The first frame of the strip (red) fills the animation control.
  HWND a = Animation();
  int w = 0, h = 0;
  const uint32_t* px = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    px = GetWindowSurface(a, &w, &h);
    return px && w == 200 && h == 100 && px[50 * w + 100] == 0xFFFF0000u;
  })) << w << "x" << h << " " << std::hex << (px ? px[50 * w + 100] : 0);

  EXPECT_EQ(EndSplashWindow(host), 1);
  EXPECT_EQ(GetPropA(host, "VYRSPLASH"), nullptr);
  ASSERT_TRUE(WaitFor([] { return RunningSplashThreads() == 0; }));
  EXPECT_EQ(Child(host, kSplashBackgroundId), nullptr);
  EXPECT_FALSE(IsWindow(a));
  // Ending again only shows the browser.
  EXPECT_EQ(EndSplashWindow(host), 1);
}

TEST_F(Splash, TheStripPlaysOnItsOwnThread) {
  skin->splashFrameRate = 1000;
  Open(400, 300);
  ShowWindow(top, SW_SHOWNOACTIVATE);
  ASSERT_EQ(StartSplashWindow(host), 1);
  ASSERT_TRUE(WaitFor([&] { return Placed(); }));
  HWND a = Animation();
  // This thread never pumps the splash's messages: the later frames come from its own timer.
  bool green = false, blue = false;
  ASSERT_TRUE(WaitFor([&] {
    int w = 0, h = 0;
    const uint32_t* px = GetWindowSurface(a, &w, &h);
    if (px && w == 200 && h == 100) {
      green = green || px[50 * w + 100] == 0xFF00FF00u;
      blue = blue || px[50 * w + 100] == 0xFF0000FFu;
    }
    return green && blue;
  }));
}

TEST_F(Splash, NoSkinNoStripOrNoFrameRateStartsNothing) {
  Open(300, 200);
  HWND bare = CreateWindowExA(0, "SplashTestTop", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(StartSplashWindow(bare), 0);
  EXPECT_EQ(GetPropA(bare, "VYRSPLASH"), nullptr);
  DestroyWindow(bare);

  skin->splashFrameRate = 0;
  EXPECT_EQ(StartSplashWindow(host), 0);
  skin->splashFrameRate = 10;
  skin->splashSize = {0, 100};
  EXPECT_EQ(StartSplashWindow(host), 0);
  skin->splashSize = {200, 100};
  skin->splashImage.bitmap = BitmapHandle();
  EXPECT_EQ(StartSplashWindow(host), 0);
  // The page stays covered until the splash is ended.
  EXPECT_NE(GetPropA(host, "VYRSPLASH"), nullptr);
  EXPECT_EQ(Child(host, kSplashBackgroundId), nullptr);
  EXPECT_EQ(RunningSplashThreads(), 0u);
}

}  // namespace
}  // namespace vyr::ui
