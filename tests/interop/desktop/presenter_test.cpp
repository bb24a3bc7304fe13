// Top-level windows on a real X server: the surface is what the screen shows, moves and hiding
// follow the platform calls, a move made on the display reaches the window, the shape cuts the
// window, layered windows get alpha, synthetic mouse and keyboard input arrives as the window
// messages with their coordinates, key states and character codes, the application is active
// while the display's focus is in one of its windows, and the window under the pointer is the
// one the pointer is over on the screen.
#include <gtest/gtest.h>
#include <xcb/shape.h>

#include <chrono>
#include <deque>
#include <functional>

#include "platform/user/app_bar.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "tests/interop/desktop/xvfb.h"
#include "ui/window/window_utilities.h"

namespace {

using platform::user::PresenterSync;
using vyr::test::Xvfb;

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::deque<Seen> g_seen;
uint32_t g_fill = 0;  // the colour a window paints its left half with; the right half is blue

bool Recorded(UINT m) {
  switch (m) {
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: case WM_MOUSEWHEEL: case WM_MOUSELEAVE: case WM_MOUSEHOVER: case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR:
    case WM_MOVE: case WM_SIZE: case WM_CLOSE: case WM_ACTIVATE: case WM_SETFOCUS: case WM_NCACTIVATE:
    case WM_ACTIVATEAPP:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK_Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (Recorded(m)) g_seen.push_back({hwnd, m, w, l});
  if (m == WM_PAINT) {
    int width = 0, height = 0;
    uint32_t* px = GetWindowSurface(hwnd, &width, &height);
    for (int y = 0; px != nullptr && y < height; ++y) {
      for (int x = 0; x < width; ++x) px[y * width + x] = x < width / 2 ? g_fill : 0xFF0000FFu;
    }
    return 0;
  }
  if (m == WM_CLOSE) return 0;
  return DefWindowProcA(hwnd, m, w, l);
}

class Presenter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(platform::user::StartPresenter(x_.Name().c_str()));
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = CALLBACK_Proc;
    wc.lpszClassName = "PresenterTestWindow";
    RegisterClassA(&wc);
    g_seen.clear();
    g_fill = 0xFFFF0000u;
  }
  void TearDown() override {
    for (HWND h : made_) DestroyWindow(h);
    platform::user::StopPresenter();
    UnregisterClassA("PresenterTestWindow", nullptr);
  }

  HWND Make(const char* title, int x, int y, int w, int h, DWORD exStyle = 0) {
    HWND hwnd = CreateWindowExA(exStyle, "PresenterTestWindow", title, WS_POPUP, x, y, w, h, nullptr, nullptr,
                                nullptr, nullptr);
    made_.push_back(hwnd);
    return hwnd;
  }
  void Show(HWND hwnd) {
    ShowWindow(hwnd, SW_SHOW);
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
    PresenterSync();
  }

  // Runs the thread's messages until one passes `match` (bounded by a generous deadline so a
  // lost event fails the test instead of hanging it).
  bool WaitFor(const std::function<bool(const Seen&)>& match, Seen* out = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      while (!g_seen.empty()) {
        Seen s = g_seen.front();
        g_seen.pop_front();
        if (match(s)) {
          if (out != nullptr) *out = s;
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
  }
  bool WaitForMessage(HWND hwnd, UINT message, Seen* out = nullptr) {
    return WaitFor([&](const Seen& s) { return s.hwnd == hwnd && s.message == message; }, out);
  }

  Xvfb x_;
  std::vector<HWND> made_;
};

int LowX(LPARAM l) { return static_cast<int16_t>(LOWORD(l)); }
int HighY(LPARAM l) { return static_cast<int16_t>(HIWORD(l)); }

TEST_F(Presenter, TheScreenShowsTheSurfaceAndFollowsMovesAndHiding) {
  HWND w = Make("surface", 100, 120, 80, 40);
  EXPECT_EQ(x_.Pixel(105, 125), 0x000000u);  // not shown yet
  Show(w);
  EXPECT_EQ(x_.Pixel(100, 120), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(139, 159), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(140, 120), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(179, 159), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(180, 120), 0x000000u);
  EXPECT_EQ(x_.Pixel(100, 160), 0x000000u);

  SetWindowPos(w, nullptr, 300, 50, 60, 30, SWP_NOZORDER);
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(105, 125), 0x000000u);
  EXPECT_EQ(x_.Pixel(300, 50), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(359, 79), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(360, 79), 0x000000u);

  // New content shows after the next paint.
  g_fill = 0xFF00FF00u;
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(301, 51), 0x00FF00u);

  ShowWindow(w, SW_HIDE);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(301, 51), 0x000000u);
}

TEST_F(Presenter, ChildWindowsShowInsideTheirParent) {
  HWND w = Make("parent", 10, 10, 100, 100);
  HWND child = CreateWindowExA(0, "PresenterTestWindow", "child", WS_CHILD | WS_VISIBLE, 20, 30, 10, 10, w, nullptr,
                               nullptr, nullptr);
  // The child paints the same halves at its own size: red then blue 5 pixels in.
  Show(w);
  InvalidateRect(child, nullptr, TRUE);
  UpdateWindow(child);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(10 + 20, 10 + 30), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(10 + 25, 10 + 30), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(10 + 29, 10 + 39), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(10 + 31, 10 + 39), 0xFF0000u);  // the parent's left half again
}

TEST_F(Presenter, MouseInputArrivesAsWindowMessages) {
  HWND w = Make("mouse", 200, 200, 100, 60);
  HWND child = CreateWindowExA(0, "PresenterTestWindow", "button", WS_CHILD | WS_VISIBLE, 60, 10, 30, 20, w,
                               nullptr, nullptr, nullptr);
  Show(w);
  Seen s{};
  x_.MoveTo(210, 212);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == w && m.message == WM_MOUSEMOVE && LowX(m.lParam) == 10; }, &s));
  EXPECT_EQ(HighY(s.lParam), 12);

  x_.Button(1, true);
  ASSERT_TRUE(WaitForMessage(w, WM_LBUTTONDOWN, &s));
  EXPECT_EQ(s.wParam & MK_LBUTTON, MK_LBUTTON);
  EXPECT_EQ(LowX(s.lParam), 10);
  EXPECT_EQ(HighY(s.lParam), 12);
  EXPECT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
  x_.Button(1, false);
  ASSERT_TRUE(WaitForMessage(w, WM_LBUTTONUP, &s));
  EXPECT_EQ(s.wParam & MK_LBUTTON, 0u);

  // Over the child, the child hears it in its own coordinates.
  x_.MoveTo(200 + 65, 200 + 15);
  x_.Button(3, true);
  ASSERT_TRUE(WaitForMessage(child, WM_RBUTTONDOWN, &s));
  EXPECT_EQ(LowX(s.lParam), 5);
  EXPECT_EQ(HighY(s.lParam), 5);
  x_.Button(3, false);
  ASSERT_TRUE(WaitForMessage(child, WM_RBUTTONUP));

  // The wheel: one notch away from the user, with screen coordinates.
  x_.Button(4, true);
  x_.Button(4, false);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.message == WM_MOUSEWHEEL; }, &s));
  EXPECT_EQ(static_cast<int16_t>(HIWORD(s.wParam)), WHEEL_DELTA);
  EXPECT_EQ(LowX(s.lParam), 265);
  EXPECT_EQ(HighY(s.lParam), 215);

  // With the mouse captured, moves outside the window still reach it.
  SetCapture(w);
  x_.MoveTo(150, 190);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == w && m.message == WM_MOUSEMOVE && LowX(m.lParam) == -50; }, &s));
  EXPECT_EQ(HighY(s.lParam), -10);
  ReleaseCapture();

  // Leave tracking: one WM_MOUSELEAVE when the pointer goes.
  x_.MoveTo(210, 210);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == w && m.message == WM_MOUSEMOVE && LowX(m.lParam) == 10; }));
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, w, 0};
  ASSERT_TRUE(TrackMouseEvent(&track));
  x_.MoveTo(600, 600);
  ASSERT_TRUE(WaitForMessage(w, WM_MOUSELEAVE));
}

TEST_F(Presenter, APointerThatRestsIsAHoverOncePerRequest) {
  HWND w = Make("hover", 800, 100, 60, 60);
  Show(w);
  x_.MoveTo(820, 130);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == w && m.message == WM_MOUSEMOVE; }));
  // Asked for once the pointer is where it rests, so the hover can only be at that place.
  x_.MoveTo(825, 135);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == w && m.message == WM_MOUSEMOVE && LowX(m.lParam) == 25; }));
  TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_HOVER, w, 1};
  ASSERT_TRUE(TrackMouseEvent(&track));
  Seen s{};
  ASSERT_TRUE(WaitForMessage(w, WM_MOUSEHOVER, &s));
  EXPECT_EQ(LowX(s.lParam), 25);
  EXPECT_EQ(HighY(s.lParam), 35);
  // Asked again, it comes again; without a request, moves bring none.
  ASSERT_TRUE(TrackMouseEvent(&track));
  ASSERT_TRUE(WaitForMessage(w, WM_MOUSEHOVER));
  x_.MoveTo(840, 140);
  x_.MoveTo(200, 700);
  HWND other = Make("elsewhere", 150, 650, 100, 100);
  Show(other);
  x_.Click(210, 710);
  bool hovered = false;
  ASSERT_TRUE(WaitFor([&](const Seen& m) {
    hovered = hovered || m.message == WM_MOUSEHOVER;
    return m.hwnd == other && m.message == WM_LBUTTONUP;
  }));
  EXPECT_FALSE(hovered);
}

TEST_F(Presenter, DisabledWindowsTakeNoInput) {
  HWND off = Make("disabled", 100, 500, 40, 40);
  HWND on = Make("enabled", 200, 500, 40, 40);
  // A child of the disabled window (itself enabled) takes nothing in its place either.
  HWND child = CreateWindowExA(0, "PresenterTestWindow", "child", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, off, nullptr,
                               nullptr, nullptr);
  Show(off);
  Show(on);
  EnableWindow(off, FALSE);
  x_.Click(110, 510);
  x_.Click(130, 530);
  x_.Type('x');
  x_.Click(210, 510);
  // Events are handled in order: by the time the enabled window hears its click, the disabled
  // one would have heard its own.
  bool offHeard = false;
  ASSERT_TRUE(WaitFor([&](const Seen& m) {
    offHeard = offHeard || ((m.hwnd == off || m.hwnd == child) && m.message != WM_ACTIVATE && m.message != WM_SETFOCUS);
    return m.hwnd == on && m.message == WM_LBUTTONDOWN;
  }));
  EXPECT_FALSE(offHeard);
}

TEST_F(Presenter, DoubleClicksDependOnTimePlaceAndClass) {
  HWND w = Make("double", 400, 100, 60, 60);
  Show(w);
  xcb_window_t xid = x_.FindWindow("double");
  ASSERT_NE(xid, 0u);
  // Presses as the server reports them, with their own timestamps and places.
  auto press = [&](uint8_t type, xcb_timestamp_t time, int x, int y) {
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = 1;
    e.time = time;
    e.root = x_.Root();
    e.event = xid;
    e.root_x = static_cast<int16_t>(400 + x);
    e.root_y = static_cast<int16_t>(100 + y);
    e.event_x = static_cast<int16_t>(x);
    e.event_y = static_cast<int16_t>(y);
    e.same_screen = 1;
    if (type == XCB_BUTTON_RELEASE) e.state = XCB_BUTTON_MASK_1;
    xcb_send_event(x_.Connection(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  };
  struct Step { xcb_timestamp_t time; int x; UINT want; } steps[] = {
      {10000, 10, WM_LBUTTONDOWN},
      {10400, 10, WM_LBUTTONDBLCLK},  // soon after, same place
      {10500, 10, WM_LBUTTONDOWN},    // a third press starts again
      {11100, 10, WM_LBUTTONDOWN},    // too late for a double click
      {11200, 20, WM_LBUTTONDOWN},    // too far away
  };
  for (const Step& step : steps) {
    press(XCB_BUTTON_PRESS, step.time, step.x, 10);
    press(XCB_BUTTON_RELEASE, step.time + 10, step.x, 10);
    x_.Sync();
    Seen s{};
    ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == w && (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK); }, &s));
    EXPECT_EQ(s.message, step.want) << step.time;
    ASSERT_TRUE(WaitForMessage(w, WM_LBUTTONUP));
  }
}

TEST_F(Presenter, KeysArriveAsKeyAndCharacterMessagesToTheFocus) {
  HWND w = Make("keys", 50, 50, 100, 100);
  HWND child = CreateWindowExA(0, "PresenterTestWindow", "edit", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, w, nullptr,
                               nullptr, nullptr);
  Show(w);
  SetForegroundWindow(w);
  PresenterSync();
  x_.MoveTo(60, 60);
  SetFocus(child);
  Seen s{};
  x_.Type('a');
  ASSERT_TRUE(WaitForMessage(child, WM_KEYDOWN, &s));
  EXPECT_EQ(s.wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(static_cast<uint32_t>(s.lParam) & 0xFFFF, 1u);                    // repeat count
  EXPECT_EQ((static_cast<uint32_t>(s.lParam) >> 16) & 0xFF, x_.KeyCode('a') - 8u);  // scan code
  EXPECT_EQ(static_cast<uint32_t>(s.lParam) >> 30, 0u);
  ASSERT_TRUE(WaitForMessage(child, WM_CHAR, &s));
  EXPECT_EQ(s.wParam, static_cast<WPARAM>('a'));
  ASSERT_TRUE(WaitForMessage(child, WM_KEYUP, &s));
  EXPECT_EQ(static_cast<uint32_t>(s.lParam) >> 30, 3u);  // was down, going up

  struct Case { uint32_t keysym; bool shift; int vk; WPARAM ch; } cases[] = {
      {'b', true, 'B', 'B'}, {'5', false, '5', '5'}, {0xff0d, false, VK_RETURN, '\r'}, {0xff08, false, VK_BACK, 8},
      {0xff51, false, VK_LEFT, 0}, {',', false, 0xBC, ','},
  };
  for (const auto& c : cases) {
    if (c.shift) x_.Key(0xffe1, true);
    x_.Type(c.keysym);
    if (c.shift) x_.Key(0xffe1, false);
    ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.message == WM_KEYDOWN && m.wParam == static_cast<WPARAM>(c.vk); })) << c.keysym;
    if (c.ch != 0) {
      ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.message == WM_CHAR; }, &s)) << c.keysym;
      EXPECT_EQ(s.wParam, c.ch) << c.keysym;
    }
    ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.message == WM_KEYUP && m.wParam == static_cast<WPARAM>(c.vk); })) << c.keysym;
  }
}

TEST_F(Presenter, StackingAndActivationGoBothWays) {
  HWND a = Make("lower", 600, 100, 50, 50);
  Show(a);
  g_fill = 0xFF00FF00u;
  HWND b = Make("upper", 620, 120, 50, 50);
  Show(b);
  EXPECT_EQ(x_.Pixel(625, 125), 0x00FF00u);  // the later window is on top
  SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(625, 125), 0x0000FFu);  // the right half of the raised one
  SetWindowPos(a, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(625, 125), 0x00FF00u);
  SetWindowPos(b, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // b goes below a
  PresenterSync();
  EXPECT_EQ(x_.Pixel(625, 125), 0x0000FFu);

  // Focus given on the display activates the window on its thread.
  xcb_window_t bx = x_.FindWindow("upper"), ax = x_.FindWindow("lower");
  ASSERT_NE(bx, 0u);
  xcb_set_input_focus(x_.Connection(), XCB_INPUT_FOCUS_POINTER_ROOT, bx, XCB_CURRENT_TIME);
  x_.Sync();
  Seen s{};
  ASSERT_TRUE(WaitForMessage(b, WM_ACTIVATE, &s));
  EXPECT_EQ(s.wParam, WA_ACTIVE);
  EXPECT_EQ(GetActiveWindow(), b);
  EXPECT_EQ(GetFocus(), b);
  // Activation asked by the platform moves the display's focus and raises the window.
  SetForegroundWindow(a);
  PresenterSync();
  xcb_get_input_focus_reply_t* focus =
      xcb_get_input_focus_reply(x_.Connection(), xcb_get_input_focus(x_.Connection()), nullptr);
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->focus, ax);
  free(focus);
  ASSERT_TRUE(WaitFor([&](const Seen& m) { return m.hwnd == b && m.message == WM_ACTIVATE && m.wParam == WA_INACTIVE; }));
}

TEST_F(Presenter, TheApplicationIsActiveWhileTheFocusIsInOneOfItsWindows) {
  platform::user::SetApplicationActive(false);
  HWND a = Make("app one", 100, 500, 40, 40);
  HWND b = Make("app two", 200, 500, 40, 40);
  Show(a);
  Show(b);
  xcb_window_t ax = x_.FindWindow("app one"), bx = x_.FindWindow("app two");
  ASSERT_NE(ax, 0u);
  ASSERT_NE(bx, 0u);
  g_seen.clear();
  // The display gives one of its windows the focus: every top-level window hears the
  // application come, and the focused one is activated (its frame told first).
  xcb_set_input_focus(x_.Connection(), XCB_INPUT_FOCUS_POINTER_ROOT, ax, XCB_CURRENT_TIME);
  x_.Sync();
  std::vector<Seen> came;
  ASSERT_TRUE(WaitFor([&](const Seen& m) {
    if (m.message == WM_ACTIVATEAPP || m.message == WM_NCACTIVATE) came.push_back(m);
    return m.hwnd == a && m.message == WM_ACTIVATE && m.wParam == WA_ACTIVE;
  }));
  ASSERT_EQ(came.size(), 3u);
  EXPECT_EQ(came[0].message, static_cast<UINT>(WM_ACTIVATEAPP));
  EXPECT_EQ(came[1].message, static_cast<UINT>(WM_ACTIVATEAPP));
  EXPECT_TRUE(came[0].wParam == TRUE && came[1].wParam == TRUE);
  EXPECT_NE(came[0].hwnd, came[1].hwnd);
  EXPECT_TRUE(came[2].hwnd == a && came[2].message == WM_NCACTIVATE && came[2].wParam == TRUE);
  EXPECT_TRUE(platform::user::ApplicationActive());

  // The focus moves to its other window: activation moves, the application stays active.
  xcb_set_input_focus(x_.Connection(), XCB_INPUT_FOCUS_POINTER_ROOT, bx, XCB_CURRENT_TIME);
  x_.Sync();
  bool left = false;
  ASSERT_TRUE(WaitFor([&](const Seen& m) {
    left = left || m.message == WM_ACTIVATEAPP;
    return m.hwnd == b && m.message == WM_ACTIVATE && m.wParam == WA_ACTIVE;
  }));
  EXPECT_FALSE(left);
  EXPECT_TRUE(platform::user::ApplicationActive());

  // Another program's window takes the focus: every window hears the application go.
  xcb_connection_t* c = x_.Connection();
  xcb_window_t other = xcb_generate_id(c);
  uint32_t values[] = {0x00404040u};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, x_.Root(), 400, 500, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, other);
  x_.Sync();
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
  x_.Sync();
  std::vector<HWND> told;
  ASSERT_TRUE(WaitFor([&](const Seen& m) {
    if (m.message == WM_ACTIVATEAPP && m.wParam == FALSE) told.push_back(m.hwnd);
    return told.size() == 2;
  }));
  EXPECT_NE(told[0], told[1]);
  EXPECT_FALSE(platform::user::ApplicationActive());
  EXPECT_NE(GetActiveWindow(), b);
  xcb_destroy_window(c, other);
  x_.Sync();
}

TEST_F(Presenter, TheWindowUnderThePointerIsTheOneItIsOverOnTheScreen) {
  HWND w = Make("under", 300, 300, 100, 60);
  HWND child = CreateWindowExA(0, "PresenterTestWindow", "part", WS_CHILD | WS_VISIBLE, 50, 10, 30, 20, w,
                               nullptr, nullptr, nullptr);
  Show(w);
  x_.MoveTo(310, 310);
  ASSERT_TRUE(WaitForMessage(w, WM_MOUSEMOVE));
  EXPECT_EQ(vyr::ui::WindowFromCursor(), w);
  EXPECT_EQ(vyr::ui::ChildWindowFromCursor(w), w);
  x_.MoveTo(360, 320);
  ASSERT_TRUE(WaitForMessage(child, WM_MOUSEMOVE));
  EXPECT_EQ(vyr::ui::WindowFromCursor(), child);
  EXPECT_EQ(vyr::ui::ChildWindowFromCursor(w), child);
}

TEST_F(Presenter, AHeldKeyRepeatsAsKeyDownsWithThePreviousStateSet) {
  HWND w = Make("repeat", 700, 400, 40, 40);
  Show(w);
  xcb_window_t xid = x_.FindWindow("repeat");
  ASSERT_NE(xid, 0u);
  // A held key as the server may report it: presses without a release between them, then the
  // one release. (The release-and-press pairs a server without detectable repeat sends at one
  // moment are folded into the same key-downs when both are readable together.)
  auto send = [&](uint8_t type, xcb_timestamp_t time) {
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = x_.KeyCode('q');
    e.time = time;
    e.root = x_.Root();
    e.event = xid;
    e.same_screen = 1;
    xcb_send_event(x_.Connection(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  };
  send(XCB_KEY_PRESS, 1000);
  send(XCB_KEY_PRESS, 1500);
  send(XCB_KEY_RELEASE, 1600);
  x_.Sync();
  std::vector<std::pair<UINT, uint32_t>> keys;
  ASSERT_TRUE(WaitFor([&](const Seen& m) {
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR) {
      keys.emplace_back(m.message, static_cast<uint32_t>(m.lParam) >> 30);
    }
    return m.message == WM_KEYUP;
  }));
  std::vector<std::pair<UINT, uint32_t>> want = {
      {WM_KEYDOWN, 0}, {WM_CHAR, 0}, {WM_KEYDOWN, 1}, {WM_CHAR, 1}, {WM_KEYUP, 3}};
  EXPECT_EQ(keys, want);
}

TEST_F(Presenter, AMoveOnTheDisplayReachesTheWindow) {
  HWND w = Make("movable", 40, 40, 50, 50);
  Show(w);
  xcb_window_t xid = x_.FindWindow("movable");
  ASSERT_NE(xid, 0u);
  uint32_t to[] = {400, 300};
  xcb_configure_window(x_.Connection(), xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, to);
  x_.Sync();
  Seen s{};
  ASSERT_TRUE(WaitForMessage(w, WM_MOVE, &s));
  EXPECT_EQ(LowX(s.lParam), 400);
  EXPECT_EQ(HighY(s.lParam), 300);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 400);
  EXPECT_EQ(r.top, 300);
  EXPECT_EQ(r.right, 450);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(401, 301), 0xFF0000u);

  // A size given on the display: the window hears it and paints at its new size.
  uint32_t size[] = {120, 20};
  xcb_configure_window(x_.Connection(), xid, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  x_.Sync();
  ASSERT_TRUE(WaitForMessage(w, WM_SIZE, &s));
  EXPECT_EQ(LOWORD(s.lParam), 120);
  EXPECT_EQ(HIWORD(s.lParam), 20);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 120);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(400 + 59, 301), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(400 + 60, 301), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(400 + 119, 319), 0x0000FFu);
}

TEST_F(Presenter, TheShapeCutsTheWindowAndLayeredWindowsCarryAlpha) {
  HWND w = Make("shaped", 500, 500, 40, 40, WS_EX_LAYERED);
  ASSERT_TRUE(platform::user::SetWindowShape(w, {RECT{0, 0, 10, 10}, RECT{30, 30, 40, 40}}));
  Show(w);
  EXPECT_EQ(x_.Pixel(505, 505), 0xFF0000u);
  EXPECT_EQ(x_.Pixel(535, 535), 0x0000FFu);
  EXPECT_EQ(x_.Pixel(515, 515), 0x000000u);  // cut away: the desktop shows
  EXPECT_EQ(x_.Pixel(535, 505), 0x000000u);
  xcb_window_t xid = x_.FindWindow("shaped");
  ASSERT_NE(xid, 0u);
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x_.Connection(), xcb_get_geometry(x_.Connection(), xid), nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->depth, 32);
  free(g);
  // Taking the shape off shows the whole window again.
  ASSERT_TRUE(platform::user::SetWindowShape(w, {}));
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  PresenterSync();
  EXPECT_EQ(x_.Pixel(515, 515), 0xFF0000u);
  EXPECT_FALSE(SetLayeredWindowAttributes(Make("plain", 0, 0, 5, 5), 0, 128, LWA_ALPHA));

  // The window's own pixels keep the surface's alpha (premultiplied half-transparent red on
  // the left), for a compositing manager to blend.
  g_fill = 0x80800000u;
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);
  PresenterSync();
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      x_.Connection(), xcb_get_image(x_.Connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, xid, 5, 5, 1, 1, ~0u), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)), 0x80800000u);
  free(image);

  // The whole window's opacity is told to the compositing manager.
  EXPECT_TRUE(SetLayeredWindowAttributes(w, 0, 128, LWA_ALPHA));
  PresenterSync();
  xcb_intern_atom_reply_t* name = xcb_intern_atom_reply(
      x_.Connection(), xcb_intern_atom(x_.Connection(), 0, 22, "_NET_WM_WINDOW_OPACITY"), nullptr);
  ASSERT_NE(name, nullptr);
  xcb_get_property_reply_t* opacity = xcb_get_property_reply(
      x_.Connection(), xcb_get_property(x_.Connection(), 0, xid, name->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  free(name);
  ASSERT_NE(opacity, nullptr);
  ASSERT_EQ(xcb_get_property_value_length(opacity), 4);
  EXPECT_EQ(*static_cast<const uint32_t*>(xcb_get_property_value(opacity)), 0x80808080u);
  free(opacity);
}

TEST_F(Presenter, TopmostAndToolWindowsTellTheWindowManager) {
  HWND w = Make("topmost tool", 300, 600, 20, 20, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
  Show(w);
  xcb_window_t xid = x_.FindWindow("topmost tool");
  ASSERT_NE(xid, 0u);
  auto atom = [&](const char* name) { return x_.Atom(name); };
  auto atoms = [&](const char* property) {
    std::vector<xcb_atom_t> out;
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        x_.Connection(), xcb_get_property(x_.Connection(), 0, xid, atom(property), XCB_ATOM_ATOM, 0, 16), nullptr);
    if (p != nullptr) {
      auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(p));
      out.assign(v, v + xcb_get_property_value_length(p) / 4);
      free(p);
    }
    return out;
  };
  EXPECT_EQ(atoms("_NET_WM_STATE"),
            (std::vector<xcb_atom_t>{atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR")}));
  EXPECT_EQ(atoms("_NET_WM_WINDOW_TYPE"), std::vector<xcb_atom_t>{atom("_NET_WM_WINDOW_TYPE_UTILITY")});
}

// A window given an owner while it shows tells the window manager to keep it above that owner
// (WM_TRANSIENT_FOR), as one made with its owner does; an owner taken away is no longer named.
TEST_F(Presenter, AnOwnerGivenLaterIsTheWindowManagersToo) {
  HWND owner = Make("later owner", 300, 300, 60, 60);
  HWND owned = Make("owned later", 320, 320, 40, 40);
  Show(owner);
  Show(owned);
  const xcb_window_t ownerXid = x_.FindWindow("later owner"), ownedXid = x_.FindWindow("owned later");
  ASSERT_NE(ownerXid, 0u);
  ASSERT_NE(ownedXid, 0u);
  auto transientFor = [&] {
    xcb_window_t named = 0;
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        x_.Connection(), xcb_get_property(x_.Connection(), 0, ownedXid, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    if (p != nullptr && xcb_get_property_value_length(p) == 4) named = *static_cast<xcb_window_t*>(xcb_get_property_value(p));
    free(p);
    return named;
  };
  EXPECT_EQ(transientFor(), 0u);
  SetWindowLongPtrA(owned, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
  PresenterSync();
  EXPECT_EQ(transientFor(), ownerXid);
  SetWindowLongPtrA(owned, GWLP_HWNDPARENT, 0);
  PresenterSync();
  EXPECT_EQ(transientFor(), 0u);
}

TEST_F(Presenter, AnApplicationBarReservesItsStripOfTheScreenUntilItIsRemoved) {
  HWND w = Make("bar", 0, 0, 1024, 40);
  Show(w);
  xcb_window_t xid = x_.FindWindow("bar");
  ASSERT_NE(xid, 0u);
  auto atom = [&](const char* name) { return x_.Atom(name); };
  auto values = [&](const char* property, xcb_atom_t type) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        x_.Connection(), xcb_get_property(x_.Connection(), 0, xid, atom(property), type, 0, 16), nullptr);
    if (p != nullptr) {
      auto* v = static_cast<uint32_t*>(xcb_get_property_value(p));
      out.assign(v, v + xcb_get_property_value_length(p) / 4);
      free(p);
    }
    return out;
  };
  APPBARDATA bar{};
  bar.cbSize = APPBARDATA_SIZE;
  bar.hWnd = w;
  ASSERT_TRUE(SHAppBarMessage(ABM_NEW, &bar));
  PresenterSync();
  EXPECT_TRUE(values("_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL).empty());  // nothing reserved yet

  // Docked at the top, 40 pixels high across the screen (1024 x 768): the top strip from x 0 to
  // 1023 is reserved, as a window manager reads it.
  struct Case {
    UINT edge;
    RECT rc;
    std::vector<uint32_t> strut;
  } cases[] = {
      {ABE_TOP, RECT{0, 0, 1024, 40}, {0, 0, 40, 0, 0, 0, 0, 0, 0, 1023, 0, 0}},
      {ABE_LEFT, RECT{0, 0, 60, 768}, {60, 0, 0, 0, 0, 767, 0, 0, 0, 0, 0, 0}},
      {ABE_RIGHT, RECT{974, 100, 1024, 300}, {0, 50, 0, 0, 0, 0, 100, 299, 0, 0, 0, 0}},
      {ABE_BOTTOM, RECT{0, 738, 1024, 768}, {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    bar.uEdge = c.edge;
    bar.rc = c.rc;
    ASSERT_TRUE(SHAppBarMessage(ABM_SETPOS, &bar));
    PresenterSync();
    EXPECT_EQ(values("_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL), c.strut);
    EXPECT_EQ(values("_NET_WM_STRUT", XCB_ATOM_CARDINAL), std::vector<uint32_t>(c.strut.begin(), c.strut.begin() + 4));
    EXPECT_EQ(values("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM), std::vector<uint32_t>{atom("_NET_WM_WINDOW_TYPE_DOCK")});
  }

  // Removed, the bar gives its strip back.
  ASSERT_TRUE(SHAppBarMessage(ABM_REMOVE, &bar));
  PresenterSync();
  EXPECT_TRUE(values("_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL).empty());
  EXPECT_TRUE(values("_NET_WM_STRUT", XCB_ATOM_CARDINAL).empty());
  EXPECT_TRUE(values("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM).empty());
}

TEST_F(Presenter, TheScreenIsReadWithOtherProgramsWindows) {
  // A window of another program (the test's own connection) filled with one colour.
  xcb_connection_t* c = x_.Connection();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t other = xcb_generate_id(c);
  uint32_t values[] = {0x00C08040u, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, screen->root, 200, 300, 40, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, other);
  x_.Sync();
  HWND ours = Make("ours", 260, 300, 20, 20);
  Show(ours);
  PresenterSync();

  std::vector<uint32_t> pixels(100 * 40);
  ASSERT_TRUE(platform::user::PresenterReadScreen(190, 295, 100, 40, pixels.data()));
  auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y - 295) * 100 + (x - 190)]; };
  EXPECT_EQ(at(210, 310), 0xFFC08040u);  // the other program's window
  EXPECT_EQ(at(265, 305), 0xFFFF0000u);  // ours: red on its left half
  EXPECT_EQ(at(275, 305), 0xFF0000FFu);  // blue on its right half
  EXPECT_EQ(at(195, 298), 0xFF000000u);  // the bare screen

  EXPECT_FALSE(platform::user::PresenterReadScreen(0, 0, 0, 10, pixels.data()));
  xcb_destroy_window(c, other);
  x_.Sync();
}

TEST_F(Presenter, ClosingOnTheDisplayAsksTheWindowToClose) {
  HWND w = Make("closable", 10, 400, 30, 30);
  Show(w);
  xcb_window_t xid = x_.FindWindow("closable");
  ASSERT_NE(xid, 0u);
  auto atom = [&](const char* name) { return x_.Atom(name); };
  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = xid;
  close.type = atom("WM_PROTOCOLS");
  close.data.data32[0] = atom("WM_DELETE_WINDOW");
  xcb_send_event(x_.Connection(), 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  x_.Sync();
  ASSERT_TRUE(WaitForMessage(w, WM_CLOSE));
  EXPECT_TRUE(IsWindow(w));  // the window decides
}

TEST(PresenterScreen, TheScreenSizeIsTheDisplays) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);  // headless
  Xvfb small("640x480x24");
  if (!small.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(platform::user::StartPresenter(small.Name().c_str()));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
  platform::user::StopPresenter();
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
}

TEST(PresenterHeadless, WithoutADisplayNothingStartsAndWindowsStillWork) {
  EXPECT_FALSE(platform::user::StartPresenter(":65000"));
  EXPECT_FALSE(platform::user::PresenterActive());
  WNDCLASSA wc{};
  wc.lpfnWndProc = CALLBACK_Proc;
  wc.lpszClassName = "HeadlessPresenterTest";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "HeadlessPresenterTest", "h", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(platform::user::SetWindowShape(w, {RECT{0, 0, 5, 5}}));
  platform::user::PresentWindow(w);
  EXPECT_EQ(SetCapture(w), nullptr);
  EXPECT_EQ(GetCapture(), w);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(w);
  UnregisterClassA("HeadlessPresenterTest", nullptr);
}

}  // namespace
