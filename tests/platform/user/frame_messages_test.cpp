// What a window hears about its frame and its activation: its client area is asked for when it
// is made and whenever its size or frame changes, activation moves with WM_NCACTIVATE before
// WM_ACTIVATE, the application's activation reaches every top-level window (those of other
// threads too), a window being disabled ends its mouse mode first, and the child under a point
// skips hidden and disabled children when asked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/cursor.h"
#include "platform/user/user.h"

namespace {

// One watched message as the window procedure got it. The rectangles stay zero for messages other
// than WM_NCCALCSIZE.
struct Heard {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  RECT rect;  // WM_NCCALCSIZE: the first rectangle
  RECT old;   // WM_NCCALCSIZE with wParam TRUE: the window's rectangle before
};
// One list for each thread. A window's procedure runs on the thread that made it, so the second
// thread's window records into its own list, without a lock and without disturbing the counts
// checked here.
thread_local std::vector<Heard> t_heard;

// Tests compare exact sequences, so messages outside this set are left out of the list.
bool Watched(UINT m) {
  return m == WM_NCCREATE || m == WM_NCCALCSIZE || m == WM_CREATE || m == WM_WINDOWPOSCHANGING ||
         m == WM_WINDOWPOSCHANGED || m == WM_NCACTIVATE || m == WM_ACTIVATE || m == WM_ACTIVATEAPP ||
         m == WM_CANCELMODE || m == WM_ENABLE;
}

LRESULT Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  if (Watched(m)) {
    Heard h{hwnd, m, w, {}, {}};
    // wParam decides what lParam points to: NCCALCSIZE_PARAMS when TRUE, a single RECT when FALSE.
    // The rectangles are copied before the default processing, which may change them in place.
    if (m == WM_NCCALCSIZE && w) {
      const auto* p = reinterpret_cast<const NCCALCSIZE_PARAMS*>(l);
      h.rect = p->rgrc[0];
      h.old = p->rgrc[1];
    } else if (m == WM_NCCALCSIZE) {
      h.rect = *reinterpret_cast<const RECT*>(l);
    }
    t_heard.push_back(h);
  }
  // The message still goes to the default, which the tests rely on: it lets creation go on and
  // gives up the capture on WM_CANCELMODE.
  return DefWindowProcA(hwnd, m, w, l);
}

class FrameMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "FrameMessagesTest";
    RegisterClassA(&wc);
    // The list outlives a test on the same thread, so each one starts by emptying it.
    t_heard.clear();
  }
  void TearDown() override {
    // Parents were made before their children, so a child is already gone with its parent when its
    // turn comes; the result is ignored.
    for (HWND w : made_) DestroyWindow(w);
  }
  HWND Make(int x, int y, int w, int h, DWORD style = WS_POPUP, HWND parent = nullptr) {
    HWND hwnd = CreateWindowExA(0, "FrameMessagesTest", "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    made_.push_back(hwnd);
    return hwnd;
  }
  // The messages of one window in the order heard, so those of other windows on this thread do not
  // mix in.
  std::vector<UINT> Messages(HWND hwnd) const {
    std::vector<UINT> out;
    for (const Heard& h : t_heard) {
      if (h.hwnd == hwnd) out.push_back(h.message);
    }
    return out;
  }
  std::vector<HWND> made_;
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(FrameMessages, TheClientAreaIsAskedForAtCreationAndOnEveryNewSizeOrFrame) {
  HWND w = Make(10, 20, 100, 50);
  // The count is asserted before the entries are read by index, and it rules out a further watched
  // message.
  ASSERT_EQ(t_heard.size(), 3u);
  EXPECT_EQ(t_heard[0].message, static_cast<UINT>(WM_NCCREATE));
  EXPECT_EQ(t_heard[1].message, static_cast<UINT>(WM_NCCALCSIZE));
  EXPECT_EQ(t_heard[1].wParam, static_cast<WPARAM>(FALSE));
  // The proposed window in screen coordinates: 10 + 100 = 110 and 20 + 50 = 70.
  EXPECT_TRUE(SameRect(t_heard[1].rect, RECT{10, 20, 110, 70}));
  EXPECT_EQ(t_heard[2].message, static_cast<UINT>(WM_CREATE));

  t_heard.clear();
  SetWindowPos(w, nullptr, 30, 40, 120, 60, SWP_NOZORDER);
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED}));
  ASSERT_EQ(t_heard.size(), 3u);
  EXPECT_EQ(t_heard[1].wParam, static_cast<WPARAM>(TRUE));
  // The first rectangle is the new place (30 + 120 = 150, 40 + 60 = 100), the second the one from
  // creation.
  EXPECT_TRUE(SameRect(t_heard[1].rect, RECT{30, 40, 150, 100}));
  EXPECT_TRUE(SameRect(t_heard[1].old, RECT{10, 20, 110, 70}));
  // This layer draws no frame: the client area stays the whole window.
  RECT client{};
  GetClientRect(w, &client);
  // GetClientRect counts from the client area's own corner, so it starts at 0,0, while
  // GetWindowInfo below gives screen coordinates.
  EXPECT_TRUE(SameRect(client, RECT{0, 0, 120, 60}));
  WINDOWINFO info{};
  // The size has to be filled in before the call, as it tells which structure the caller passes.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetWindowInfo(w, &info));
  EXPECT_TRUE(SameRect(info.rcWindow, RECT{30, 40, 150, 100}));
  EXPECT_TRUE(SameRect(info.rcClient, info.rcWindow));
  EXPECT_EQ(info.cxWindowBorders, 0u);
  EXPECT_EQ(info.cyWindowBorders, 0u);

  // A move alone asks nothing; a frame change asks even without a new size.
  t_heard.clear();
  SetWindowPos(w, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED}));
  t_heard.clear();
  // Size, position and order are all held back by flags, so SWP_FRAMECHANGED alone is the reason
  // for WM_NCCALCSIZE.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED}));
  // A made-up handle that belongs to no window is refused.
  EXPECT_FALSE(GetWindowInfo(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0001)), &info));
}

TEST_F(FrameMessages, ActivationTellsTheFrameBeforeTheWindow) {
  HWND a = Make(0, 0, 10, 10);
  HWND b = Make(20, 0, 10, 10);
  // One window is made active first and the list is emptied, so what follows is the changeover
  // alone.
  SetActiveWindow(a);
  t_heard.clear();
  SetActiveWindow(b);
  // The window losing activation hears both of its messages before the one gaining it hears any.
  ASSERT_EQ(t_heard.size(), 4u);
  EXPECT_TRUE(t_heard[0].hwnd == a && t_heard[0].message == WM_NCACTIVATE && t_heard[0].wParam == FALSE);
  EXPECT_TRUE(t_heard[1].hwnd == a && t_heard[1].message == WM_ACTIVATE && t_heard[1].wParam == WA_INACTIVE);
  EXPECT_TRUE(t_heard[2].hwnd == b && t_heard[2].message == WM_NCACTIVATE && t_heard[2].wParam == TRUE);
  EXPECT_TRUE(t_heard[3].hwnd == b && t_heard[3].message == WM_ACTIVATE && t_heard[3].wParam == WA_ACTIVE);
  // TRUE lets the change of activation go on.
  EXPECT_EQ(DefWindowProcA(b, WM_NCACTIVATE, FALSE, 0), TRUE);
  WINDOWINFO info{};
  ASSERT_TRUE(GetWindowInfo(b, &info));
  // The status still says active although the default was just called with FALSE: it follows the
  // real activation, not that message.
  EXPECT_EQ(info.dwWindowStatus, 1u);  // the active caption
  // No window is left active when the fixture destroys them.
  SetActiveWindow(nullptr);
}

TEST_F(FrameMessages, TheApplicationsActivationReachesEveryTopLevelWindowOnce) {
  // Set before the windows exist, so they do not hear this change and the activation below is a
  // real one.
  platform::user::SetApplicationActive(false);
  HWND a = Make(0, 0, 10, 10);
  HWND child = Make(0, 0, 5, 5, WS_CHILD, a);
  // A window of another thread hears it in its own queue; the caller does not wait for it.
  std::atomic<HWND> other{nullptr};
  // -1 means nothing heard yet; afterwards it holds the wParam of WM_ACTIVATEAPP, 1 for active and
  // 0 for inactive.
  std::atomic<int> otherHeard{-1};
  std::atomic<bool> stop{false};
  // The window is made inside the thread because it belongs to its maker, which must also handle
  // its messages and destroy it. Its handle is published through the atomic, and the test waits
  // for it before activating.
  std::thread thread([&] {
    HWND o = CreateWindowExA(0, "FrameMessagesTest", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    other = o;
    while (!stop) {
      // The wait is limited to 50 ms so that the stop flag is noticed even when no message comes.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      for (const Heard& h : t_heard) {
        if (h.message == WM_ACTIVATEAPP) otherHeard = static_cast<int>(h.wParam);
      }
    }
    DestroyWindow(o);
  });
  while (other.load() == nullptr) std::this_thread::yield();

  t_heard.clear();
  // The application goes from inactive to active here. The window hears that alone, with no
  // WM_NCACTIVATE or WM_ACTIVATE beside it.
  ASSERT_TRUE(SetForegroundWindow(a));
  EXPECT_TRUE(platform::user::ApplicationActive());
  EXPECT_EQ(Messages(a), (std::vector<UINT>{WM_ACTIVATEAPP}));
  EXPECT_TRUE(Messages(child).empty());  // children are not told
  ASSERT_FALSE(t_heard.empty());
  EXPECT_EQ(t_heard[0].wParam, static_cast<WPARAM>(TRUE));
  // One limit of ten seconds serves both waits for the other thread.
  const DWORD deadline = GetTickCount() + 10000;
  while (otherHeard.load() != 1 && GetTickCount() < deadline) std::this_thread::yield();
  EXPECT_EQ(otherHeard.load(), 1);

  // Already active: nothing again.
  t_heard.clear();
  SetForegroundWindow(a);
  EXPECT_TRUE(Messages(a).empty());

  t_heard.clear();
  platform::user::SetApplicationActive(false);
  EXPECT_FALSE(platform::user::ApplicationActive());
  ASSERT_EQ(Messages(a), (std::vector<UINT>{WM_ACTIVATEAPP}));
  EXPECT_EQ(t_heard[0].wParam, static_cast<WPARAM>(FALSE));
  while (otherHeard.load() != 0 && GetTickCount() < deadline) std::this_thread::yield();
  EXPECT_EQ(otherHeard.load(), 0);
  // The thread uses this function's variables by reference, so it has to end before they do.
  stop = true;
  thread.join();
}

TEST_F(FrameMessages, DisablingAWindowEndsItsMouseModeFirst) {
  HWND w = Make(0, 0, 10, 10);
  // Holding the capture is the mouse mode that disabling has to end.
  SetCapture(w);
  t_heard.clear();
  EnableWindow(w, FALSE);
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_CANCELMODE, WM_ENABLE}));
  EXPECT_EQ(GetCapture(), nullptr);  // the default processing let the capture go
  t_heard.clear();
  // Enabling has no mouse mode to end, so WM_CANCELMODE does not come again.
  EnableWindow(w, TRUE);
  EXPECT_EQ(Messages(w), (std::vector<UINT>{WM_ENABLE}));
  // Another window's capture stays.
  HWND other = Make(20, 0, 10, 10);
  SetCapture(other);
  // The default gives up the capture only when the window being told holds it.
  DefWindowProcA(w, WM_CANCELMODE, 0, 0);
  EXPECT_EQ(GetCapture(), other);
  // The capture is let go so that it does not carry over into the next test.
  ReleaseCapture();
}

TEST_F(FrameMessages, TheChildUnderAPointSkipsWhatItIsAskedTo) {
  // The points below count from this window's client corner, not from the screen, so its place at
  // 100,100 does not enter into them.
  HWND parent = Make(100, 100, 100, 100);
  HWND first = Make(0, 0, 50, 50, WS_CHILD | WS_VISIBLE, parent);
  HWND over = Make(10, 10, 20, 20, WS_CHILD | WS_VISIBLE, parent);
  HWND hidden = Make(60, 60, 20, 20, WS_CHILD, parent);
  HWND grandchild = Make(0, 0, 5, 5, WS_CHILD | WS_VISIBLE, first);
  (void)grandchild;
  EXPECT_EQ(ChildWindowFromPoint(parent, POINT{5, 5}), first);  // direct children only
  // The point lies in both children, one covering 0 to 50 and the other 10 to 30 each way.
  EXPECT_EQ(ChildWindowFromPoint(parent, POINT{15, 15}), over);  // the later one on top
  // The plain call skips nothing, so a hidden child is found as well.
  EXPECT_EQ(ChildWindowFromPoint(parent, POINT{70, 70}), hidden);
  // With the hidden child skipped no child is left there, but the point is still inside the
  // parent, so the parent itself is the answer.
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{70, 70}, CWP_SKIPINVISIBLE), parent);
  EnableWindow(over, FALSE);
  // The disabled child is passed over and the one beneath it is found.
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{15, 15}, CWP_SKIPDISABLED), first);
  // The parent is 100 wide, so 150 lies outside and gives null, not the parent.
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{150, 15}, CWP_ALL), nullptr);  // outside
  EXPECT_EQ(ChildWindowFromPointEx(parent, POINT{-1, 15}, CWP_ALL), nullptr);
}

}  // namespace
