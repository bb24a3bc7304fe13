// WM_PAINT from the message queue: a shown window with an invalid area gets it once nothing
// posted waits and before timers, filters apply, it stays until the window is valid, showing
// and sizing invalidate, and a thread blocked in its queue wakes for an invalidation. Without a
// display, a paint left for the reader of the pixels is made by the window's thread when they
// are read.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/user.h"

namespace {

struct Painted {
  HWND hwnd;
  RECT update;
};
std::vector<Painted> g_painted;
std::vector<UINT> g_order;
// What the paint procedure does after recording: 0 validates, 1 leaves the area as it is,
// 2 invalidates a part again.
int g_paintMode = 0;

LRESULT PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    RECT r{};
    GetUpdateRect(hwnd, &r, FALSE);
    g_painted.push_back({hwnd, r});
    g_order.push_back(msg);
    if (g_paintMode == 0) ValidateRect(hwnd, nullptr);
    if (g_paintMode == 2) {
      g_paintMode = 0;
      ValidateRect(hwnd, nullptr);
      RECT again{1, 1, 2, 2};
      InvalidateRect(hwnd, &again, FALSE);
    }
    return 0;
  }
  if (msg == WM_USER || msg == WM_TIMER) g_order.push_back(msg);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class PaintMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaintProc;
    wc.lpszClassName = "PaintMessagesTest";
    RegisterClassA(&wc);
    g_painted.clear();
    g_order.clear();
    g_paintMode = 0;
  }
  void TearDown() override {
    for (HWND w : made_) DestroyWindow(w);
    Pump();
  }
  HWND Make(DWORD style = WS_POPUP, HWND parent = nullptr, int x = 0, int y = 0, int w = 40, int h = 30) {
    HWND hwnd = CreateWindowExA(0, "PaintMessagesTest", "", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    made_.push_back(hwnd);
    return hwnd;
  }
  // Dispatches everything the queue gives now; bounded so that a paint that never ends fails.
  int Pump() {
    int n = 0;
    MSG m;
    while (n < 100 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&m);
      ++n;
    }
    return n;
  }
  std::vector<HWND> made_;
};

TEST_F(PaintMessages, AShownInvalidWindowIsPaintedAfterPostedMessagesAndBeforeTimers) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  HWND w = Make();
  Pump();
  // A hidden window waits: its invalid area is kept for UpdateWindow or until it shows.
  RECT part{5, 6, 15, 16};
  ASSERT_TRUE(InvalidateRect(w, &part, FALSE));
  EXPECT_EQ(Pump(), 0);
  EXPECT_TRUE(g_painted.empty());
  EXPECT_EQ(GetQueueStatus(QS_PAINT) & QS_PAINT, 0u);

  ShowWindow(w, SW_SHOW);  // showing invalidates the whole client area
  SetTimer(w, 7, 10, nullptr);
  clock.AdvanceMs(10);
  PostMessageA(w, WM_USER, 0, 0);
  EXPECT_NE(GetQueueStatus(QS_PAINT) & QS_PAINT, 0u);
  EXPECT_EQ(Pump(), 3);
  EXPECT_EQ(g_order, (std::vector<UINT>{WM_USER, WM_PAINT, WM_TIMER}));
  ASSERT_EQ(g_painted.size(), 1u);
  EXPECT_EQ(g_painted[0].update.left, 0);
  EXPECT_EQ(g_painted[0].update.right, 40);
  EXPECT_EQ(g_painted[0].update.bottom, 30);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  EXPECT_EQ(GetQueueStatus(QS_PAINT) & QS_PAINT, 0u);
  KillTimer(w, 7);

  // Invalid areas merge into one paint, cut to the client area.
  RECT a{2, 3, 4, 5}, b{30, 20, 90, 90};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, TRUE);
  EXPECT_EQ(Pump(), 1);
  ASSERT_EQ(g_painted.size(), 2u);
  EXPECT_EQ(g_painted[1].update.left, 2);
  EXPECT_EQ(g_painted[1].update.top, 3);
  EXPECT_EQ(g_painted[1].update.right, 40);
  EXPECT_EQ(g_painted[1].update.bottom, 30);
  // An area wholly outside the client area invalidates nothing.
  RECT outside{50, 50, 60, 60};
  EXPECT_TRUE(InvalidateRect(w, &outside, FALSE));
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));

  // A new size is a blank surface to paint whole.
  SetWindowPos(w, nullptr, 0, 0, 50, 20, SWP_NOMOVE | SWP_NOZORDER);
  RECT r{};
  ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
  EXPECT_EQ(r.right, 50);
  EXPECT_EQ(r.bottom, 20);
}

TEST_F(PaintMessages, PaintStaysQueuedUntilValidAndFollowsTheFilters) {
  HWND parent = Make();
  HWND child = Make(WS_CHILD | WS_VISIBLE, parent, 5, 5, 10, 10);
  HWND other = Make();
  ShowWindow(parent, SW_SHOW);
  ShowWindow(other, SW_SHOW);
  MSG m{};
  // Filtered to the other window, only its paint comes; the parent's family is left waiting.
  ASSERT_TRUE(PeekMessageA(&m, other, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, other);
  EXPECT_EQ(m.message, WM_PAINT);
  // Taking WM_PAINT does not remove it: it comes again until the window is valid.
  ASSERT_TRUE(PeekMessageA(&m, other, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, other);
  ValidateRect(other, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, other, 0, 0, PM_REMOVE));
  // Filters by message range and thread messages only leave it out.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_FALSE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_NOREMOVE));
  // A window filter takes its children's paints too; parents come first.
  ASSERT_TRUE(PeekMessageA(&m, parent, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, parent);
  ValidateRect(parent, nullptr);
  ASSERT_TRUE(PeekMessageA(&m, parent, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, child);
  // A child hidden by its parent is not painted while the parent is hidden.
  ShowWindow(parent, SW_HIDE);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  ShowWindow(parent, SW_SHOW);
  Pump();
  EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
  EXPECT_FALSE(GetUpdateRect(parent, nullptr, FALSE));
}

TEST_F(PaintMessages, APaintThatLeavesTheAreaIsNotAskedAgainButOneThatInvalidatesIs) {
  HWND w = Make(WS_POPUP | WS_VISIBLE);
  g_paintMode = 1;  // paints without validating
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(g_painted.size(), 1u);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));

  g_paintMode = 2;  // invalidates a part again while painting
  InvalidateRect(w, nullptr, FALSE);
  EXPECT_EQ(Pump(), 2);
  ASSERT_EQ(g_painted.size(), 3u);
  EXPECT_EQ(g_painted[2].update.left, 1);
  EXPECT_EQ(g_painted[2].update.right, 2);

  // UpdateWindow keeps the same rules and paints only what is invalid.
  g_paintMode = 1;
  RECT part{3, 3, 9, 9};
  InvalidateRect(w, &part, FALSE);
  EXPECT_TRUE(UpdateWindow(w));
  ASSERT_EQ(g_painted.size(), 4u);
  EXPECT_EQ(g_painted[3].update.left, 3);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  EXPECT_EQ(Pump(), 0);

  // The default procedure validates.
  EXPECT_EQ(DefWindowProcA(w, WM_PAINT, 0, 0), 0);
  InvalidateRect(w, nullptr, FALSE);
  DefWindowProcA(w, WM_PAINT, 0, 0);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
}

TEST_F(PaintMessages, AnInvalidationFromAnotherThreadWakesTheWindowsThread) {
  HWND w = Make(WS_POPUP | WS_VISIBLE);
  Pump();
  ASSERT_TRUE(g_painted.size() == 1u);
  // GetMessage blocks until the other thread invalidates, then gives the paint.
  std::thread invalidator([w] { InvalidateRect(w, nullptr, FALSE); });
  MSG m{};
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  invalidator.join();
  EXPECT_EQ(m.message, WM_PAINT);
  EXPECT_EQ(m.hwnd, w);
  DispatchMessageA(&m);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_PAINT), WAIT_TIMEOUT);
  // A wait for paints ends when one is due; a wait for other input does not.
  std::thread again([w] { InvalidateRect(w, nullptr, FALSE); });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_PAINT), WAIT_OBJECT_0);
  again.join();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_KEY | QS_POSTMESSAGE), WAIT_TIMEOUT);
  Pump();
  EXPECT_EQ(g_painted.size(), 3u);
}

// A window whose picture waits for its reader: it draws a colour of its own, once per paint
// that it was not allowed to leave.
std::atomic<int> g_drawn{0};
std::atomic<DWORD> g_drawingThread{0};
constexpr uint32_t kDrawnColour = 0xFF203040u;

LRESULT DeferringProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProcA(hwnd, msg, wParam, lParam);
  int width = -1, height = -1;
  if (!platform::user::DeferSurfacePaint(hwnd, &width, &height)) {
    uint32_t* px = GetWindowSurface(hwnd, &width, &height);
    for (int i = 0; px != nullptr && i < width * height; ++i) px[i] = kDrawnColour;
    g_drawingThread = GetCurrentThreadId();
    ++g_drawn;
  }
  ValidateRect(hwnd, nullptr);
  return 0;
}

class DeferredPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    // No display may show the windows, whatever the test run has.
    if (const char* v = std::getenv("VYRCC_HEADLESS")) saved_ = v, hadValue_ = true;
    setenv("VYRCC_HEADLESS", "1", 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DeferringProc;
    wc.lpszClassName = "DeferredPaintTest";
    RegisterClassA(&wc);
    g_drawn = 0;
    g_drawingThread = 0;
  }
  void TearDown() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    if (hadValue_) {
      setenv("VYRCC_HEADLESS", saved_.c_str(), 1);
    } else {
      unsetenv("VYRCC_HEADLESS");
    }
  }
  HWND hwnd_ = nullptr;
  std::string saved_;
  bool hadValue_ = false;
};

TEST_F(DeferredPaint, TheWindowsThreadPaintsWhenThePixelsAreReadAndOnlyThen) {
  struct Case {
    const char* name;
    bool readOnAnotherThread;
  };
  const Case cases[] = {{"read by the window's own thread", false}, {"read by another thread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_drawn = 0;
    hwnd_ = CreateWindowExA(0, "DeferredPaintTest", "", WS_POPUP | WS_VISIBLE, 0, 0, 24, 16, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    // The paint is asked for and left: nothing drawn, the window valid again.
    UpdateWindow(hwnd_);
    EXPECT_EQ(g_drawn.load(), 0);
    EXPECT_FALSE(GetUpdateRect(hwnd_, nullptr, FALSE));
    uint32_t seen = 0;
    int width = 0, height = 0;
    if (!c.readOnAnotherThread) {
      const uint32_t* px = GetWindowSurface(hwnd_, &width, &height);
      ASSERT_NE(px, nullptr);
      seen = px[width * height - 1];
    } else {
      std::atomic<bool> done{false};
      std::thread reader([&] {
        const uint32_t* px = GetWindowSurface(hwnd_, &width, &height);
        if (px != nullptr) seen = px[width * height - 1];
        done = true;
      });
      // The reader's request reaches this thread through its queue.
      const DWORD start = GetTickCount();
      while (!done && GetTickCount() - start < 20000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      }
      reader.join();
    }
    EXPECT_EQ(width, 24);
    EXPECT_EQ(height, 16);
    EXPECT_EQ(seen, kDrawnColour);
    EXPECT_EQ(g_drawn.load(), 1);
    EXPECT_EQ(g_drawingThread.load(), GetCurrentThreadId());
    // Pixels drawn are pixels kept: another read paints nothing.
    GetWindowSurface(hwnd_, &width, &height);
    EXPECT_EQ(g_drawn.load(), 1);
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
}

}  // namespace
