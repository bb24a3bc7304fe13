#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/input.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

std::vector<UINT> g_positions;

LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_WINDOWPOSCHANGING) g_positions.push_back(reinterpret_cast<WINDOWPOS*>(l)->flags);
  return DefWindowProcA(h, m, w, l);
}

class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "UtilitiesTest";
    RegisterClassA(&wc);
    screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    g_positions.clear();
  }
  void TearDown() override {
    for (HWND w : made) DestroyWindow(w);
  }
  HWND Make(int x, int y, int cx, int cy, DWORD style = WS_POPUP, HWND parent = nullptr, const char* text = "") {
    HWND w = CreateWindowExA(0, "UtilitiesTest", text, style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
    if (!(style & WS_CHILD)) made.push_back(w);
    return w;
  }
  static RECT Rect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }
  SIZE screen{};
  std::vector<HWND> made;
};

TEST_F(Utilities, PositionChangesNeverActivateAndKeepTransparentBits) {
  HWND w = Make(0, 0, 50, 50);
  EXPECT_EQ(SetWindowPosExt(SWP_NOZORDER, w, nullptr, 10, 20, 30, 40), TRUE);
  SetPropA(w, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SetWindowPosExt(SWP_NOZORDER, w, nullptr, 11, 20, 30, 40);
  ASSERT_EQ(g_positions.size(), 2u);
  EXPECT_EQ(g_positions[0], SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(g_positions[1], SWP_NOZORDER | SWP_NOACTIVATE | 0x0100u);
  EXPECT_EQ(Rect(w).left, 11);
  EXPECT_EQ(SetWindowPosExt(0, IdToHandle(0x7FFFFFF1), nullptr, 0, 0, 1, 1), 0);
}

TEST_F(Utilities, RememberedStatesGoWithTheNextShowAndAppBarsStay) {
  HWND w = Make(0, 0, 50, 50);
  SetPropA(w, "SHOWWINDOW::MINIMIZED", reinterpret_cast<HANDLE>(1));
  ShowWindowExt(SW_HIDE, w);
  EXPECT_EQ(GetPropA(w, "SHOWWINDOW::MINIMIZED"), nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_EQ(ShowWindowExt(SW_SHOW, w), FALSE);
  EXPECT_TRUE(IsWindowVisible(w));
  SetPropA(w, "VYRAPPBAR", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(HideWindowExt(w), 0);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(ShowWindowExt(SW_SHOW, nullptr), 0);
}

TEST_F(Utilities, CentringOnTheScreenAndOverTheOwner) {
  HWND box = Make(0, 0, 200, 100);
  CenterWindowOnWorkArea(box, 0x4);
  EXPECT_EQ(Rect(box).left, (screen.cx - 200) / 2);
  EXPECT_EQ(Rect(box).top, (screen.cy - 100) / 2);
  EXPECT_FALSE(IsWindowVisible(box));

  struct Case {
    RECT owner;
    POINT at;
  } cases[] = {
      {{100, 100, 500, 400}, {200, 200}},
      {{screen.cx - 150, 10, screen.cx + 50, 60}, {screen.cx - 200, 0}},  // kept on the screen
      {{-400, -300, -100, -100}, {0, 0}},
      // An owner a script put at the far end of the coordinates: still on the screen.
      {{INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}, {screen.cx - 200, screen.cy - 100}},
      {{INT32_MIN + 1, INT32_MIN + 1, -1, -1}, {0, 0}},
  };
  for (const Case& c : cases) {
    HWND owner = Make(c.owner.left, c.owner.top, c.owner.right - c.owner.left, c.owner.bottom - c.owner.top);
    CenterWindowOnOwner(box, owner, 0);
    EXPECT_EQ(Rect(box).left, c.at.x) << c.owner.left;
    EXPECT_EQ(Rect(box).top, c.at.y) << c.owner.left;
  }
  EXPECT_TRUE(IsWindowVisible(box));
  // A child-modal box stays in its owner's coordinates.
  HWND owner = Make(300, 300, 400, 300);
  SetPropA(box, "MESSAGEBOX::CHILDMODAL", reinterpret_cast<HANDLE>(1));
  CenterWindowOnOwner(box, owner, 0);
  EXPECT_EQ(Rect(box).left, 100);
  EXPECT_EQ(Rect(box).top, 100);
}

TEST_F(Utilities, CascadeStepsAwayFromWindowsAtTheCentre) {
  HWND w = Make(0, 0, 200, 100);
  const int cx = screen.cx / 2 - 100, cy = screen.cy / 2 - 50;
  CascadeCenterWindow(w, 0x4, {w});  // the window itself is not at the centre yet
  EXPECT_EQ(Rect(w).left, cx);
  EXPECT_EQ(Rect(w).top, cy);
  HWND other = Make(cx + 10, cy - 15, 200, 100);
  HWND moved = Make(0, 0, 200, 100);
  CascadeCenterWindow(moved, 0x4, {other});
  EXPECT_EQ(Rect(moved).left, cx - 25);
  EXPECT_EQ(Rect(moved).top, cy - 25);
}

TEST_F(Utilities, RectangleHelpers) {
  const RECT r{10, 20, 30, 40};
  EXPECT_TRUE(PtInRectInclusive(r, 30, 40));
  EXPECT_TRUE(PtInRectInclusive(r, 10, 20));
  EXPECT_FALSE(PtInRectInclusive(r, 31, 40));

  struct Case {
    RECT insets;
    bool sizeMode;
    RECT out;
  } cases[] = {
      {{2, 3, 4, 5}, false, {12, 23, 26, 35}},
      {{-8, -6, 1, 1}, false, {22, 34, 29, 39}},
      {{2, 3, 50, 50}, false, {12, 23, 12, 23}},  // never a negative size
      {{2, 3, 7, 9}, true, {12, 23, 19, 32}},
  };
  for (const Case& c : cases) {
    RECT got = r;
    ApplyRectInsetsEx(&got, c.insets, c.sizeMode);
    EXPECT_EQ(got.left, c.out.left);
    EXPECT_EQ(got.top, c.out.top);
    EXPECT_EQ(got.right, c.out.right);
    EXPECT_EQ(got.bottom, c.out.bottom);
  }

  HWND w = Make(100, 200, 300, 300);
  RECT inside{150, 180, 250, 260};
  ASSERT_EQ(ScreenRectToWindowRect(&inside, w), 1);
  EXPECT_EQ(inside.left, 50);
  EXPECT_EQ(inside.top, 0);
  EXPECT_EQ(inside.right, 100);  // width
  EXPECT_EQ(inside.bottom, 60);  // height cut by the 20 clipped rows
  EXPECT_EQ(ScreenRectToWindowRect(&inside, nullptr), 0);

  HWND placed = Make(0, 0, 10, 10);
  PlaceOnCursorMonitor(placed, -5, screen.cy - 50, 300, 200, SWP_NOZORDER);
  EXPECT_EQ(Rect(placed).left, 0);
  EXPECT_EQ(Rect(placed).bottom, screen.cy);
  EXPECT_EQ(Rect(placed).right, 300);
}

TEST_F(Utilities, LookupsCaptureValueAndQuitMessages) {
  HWND top = Make(0, 0, 100, 100);
  HWND child = Make(0, 0, 10, 10, WS_CHILD, top, "Entrar");
  HWND grandchild = Make(0, 0, 5, 5, WS_CHILD, child, "OK");
  EXPECT_EQ(FindChildWindowByClassAndText(top, "utilitiestest", "ok"), grandchild);
  EXPECT_EQ(FindChildWindowByClassAndText(top, "", "ENTRAR"), child);
  EXPECT_EQ(FindChildWindowByClassAndText(top, "BUTTON", ""), nullptr);
  EXPECT_EQ(GetControlKindByClass(child), 0);

  EXPECT_EQ(GetCaptureMouseValue(top), 0);
  SetPropA(top, "HWNDCAPTUREMOUSE", reinterpret_cast<HANDLE>(1));  // a stored 0
  EXPECT_EQ(GetCaptureMouseValue(top), 0);
  SetPropA(top, "HWNDCAPTUREMOUSE", reinterpret_cast<HANDLE>(8));
  SetCapture(top);
  EXPECT_EQ(ReleaseMouseCapture(top), 7);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetPropA(top, "HWNDCAPTUREMOUSE"), nullptr);

  PostQuitMessage(3);
  MSG msg{};
  bool quit = false;
  EXPECT_EQ(PeekMessageExt(&msg, 0, 0, PM_REMOVE, &quit), FALSE);
  EXPECT_TRUE(quit);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(Utilities, DestroyFromAnotherThreadIsPosted) {
  HWND w = Make(0, 0, 10, 10);
  int answer = -1;
  std::thread([&] { answer = DestroyWindowAnyThread(w, false); }).join();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(IsWindow(w));
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, RegisterWindowMessageA("CMSG_DESTROYWND"));
  EXPECT_EQ(DestroyWindowAnyThread(w, false), TRUE);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(DestroyWindowAnyThread(nullptr, false), 0);
}

TEST_F(Utilities, DragStartsAtThreePixelsWithTheButtonHeld) {
  platform::user::ResetInput();
  struct Case {
    const char* what;
    bool held, swapped;
    int heldKey;
    POINT cursor;
    bool drag;
    bool cleared;
  } cases[] = {
      {"2 pixels", true, false, VK_LBUTTON, {102, 98}, false, false},
      {"3 pixels", true, false, VK_LBUTTON, {100, 103}, true, true},
      {"released", false, false, VK_LBUTTON, {150, 150}, false, true},
      {"swapped buttons, left held", true, true, VK_LBUTTON, {150, 150}, false, true},
      {"swapped buttons, right held", true, true, VK_RBUTTON, {97, 100}, true, true},
  };
  for (const Case& c : cases) {
    platform::user::ResetInput();
    platform::user::SetMouseButtonsSwapped(c.swapped);
    if (c.held) platform::user::SetKeyDown(c.heldKey, true);
    SetCursorPos(c.cursor.x, c.cursor.y);
    int x = 100, y = 100;
    EXPECT_EQ(IsDragThresholdExceeded(&y, &x), c.drag) << c.what;
    EXPECT_EQ(x == -1 && y == -1, c.cleared) << c.what;
  }
  platform::user::ResetInput();
  int x = -1, y = -1;
  platform::user::SetKeyDown(VK_LBUTTON, true);
  EXPECT_FALSE(IsDragThresholdExceeded(&y, &x));  // nothing pending
  platform::user::ResetInput();
}

}  // namespace
}  // namespace vyr::ui
