// The pointer over windows on a real X server: each move and button press first asks the
// window under the pointer for its cursor (the hit test, then WM_SETCURSOR with the mouse
// message), on the window's own thread, before the mouse message itself arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::Xvfb;

struct Seen {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::deque<Seen> g_seen;

LRESULT Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCHITTEST || m == WM_SETCURSOR || m == WM_MOUSEMOVE || m == WM_LBUTTONDOWN) {
    g_seen.push_back({hwnd, m, w, l});
  }
  return DefWindowProcA(hwnd, m, w, l);
}

class PointerCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(platform::user::StartPresenter(x_.Name().c_str()));
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hCursor = LoadCursorA(nullptr, IDC_HAND);
    wc.lpszClassName = "PointerCursorWindow";
    RegisterClassExA(&wc);
    g_seen.clear();
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    platform::user::StopPresenter();
    UnregisterClassA("PointerCursorWindow", nullptr);
  }
  // Runs the thread's messages until `count` recorded messages of the window arrived.
  bool Collect(size_t count, std::vector<Seen>* out) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      while (!g_seen.empty()) {
        out->push_back(g_seen.front());
        g_seen.pop_front();
      }
      if (out->size() >= count) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
  }
  Xvfb x_;
  HWND window_ = nullptr;
};

TEST_F(PointerCursor, MovesAndPressesAskForTheCursorFirst) {
  window_ = CreateWindowExA(0, "PointerCursorWindow", "cursor", WS_POPUP, 100, 100, 80, 60, nullptr, nullptr,
                            nullptr, nullptr);
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  platform::user::PresenterSync();
  SetCursor(nullptr);
  x_.MoveTo(120, 130);
  std::vector<Seen> seen;
  ASSERT_TRUE(Collect(3, &seen));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_NCHITTEST));
  EXPECT_EQ(seen[0].lParam, MAKELONG(120, 130));  // screen coordinates
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_SETCURSOR));
  EXPECT_EQ(seen[1].wParam, reinterpret_cast<WPARAM>(window_));
  EXPECT_EQ(seen[1].lParam, MAKELONG(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(seen[2].message, static_cast<UINT>(WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_HAND));  // the class cursor

  seen.clear();
  x_.Button(1, true);
  x_.Button(1, false);
  ASSERT_TRUE(Collect(3, &seen));
  EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_SETCURSOR));
  EXPECT_EQ(seen[1].lParam, MAKELONG(HTCLIENT, WM_LBUTTONDOWN));
  EXPECT_EQ(seen[2].message, static_cast<UINT>(WM_LBUTTONDOWN));
}

}  // namespace
