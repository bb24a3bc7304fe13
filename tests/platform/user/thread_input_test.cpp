// Joined thread input: the focus crosses to a joined thread's window and both threads see it;
// joins are counted per pair, and threads without queues or one thread twice are refused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/user/user.h"

namespace {

// Tells the focus its own thread sees.
constexpr UINT kAskFocus = WM_USER + 7;
LRESULT FocusAnswer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kAskFocus) return reinterpret_cast<LRESULT>(GetFocus());
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* title) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FocusAnswer;
  wc.lpszClassName = "ThreadInputClass";
  RegisterClassExA(&wc);
  return CreateWindowExA(0, "ThreadInputClass", title, WS_POPUP, 0, 0, 20, 10, nullptr, nullptr, nullptr, nullptr);
}

// A second thread with a window of its own, serving its queue until told to stop.
struct OtherThread {
  std::atomic<HWND> window{nullptr};
  std::atomic<DWORD> id{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  OtherThread() {
    thread = std::thread([this] {
      HWND w = MakeWindow("other");
      id = GetCurrentThreadId();
      window = w;
      while (!stop) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      }
      DestroyWindow(w);
    });
    while (window == nullptr) std::this_thread::yield();
  }
  ~OtherThread() {
    stop = true;
    thread.join();
  }
  HWND Focus() {
    // Asked of the other thread itself through a sent message.
    return reinterpret_cast<HWND>(SendMessageA(window, kAskFocus, 0, 0));
  }
};

TEST(ThreadInput, JoinedThreadsShareTheFocusAndJoinsAreCounted) {
  HWND mine = MakeWindow("mine");
  ASSERT_NE(mine, nullptr);
  OtherThread other;
  const DWORD self = GetCurrentThreadId();

  EXPECT_EQ(SetFocus(other.window), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(AttachThreadInput(self, other.id, TRUE));
  ASSERT_TRUE(AttachThreadInput(other.id, self, TRUE));  // the same pair, either way round
  SetFocus(other.window);
  EXPECT_EQ(GetFocus(), other.window);
  EXPECT_EQ(other.Focus(), other.window);
  SetFocus(mine);

  // Two joins need two separations.
  ASSERT_TRUE(AttachThreadInput(self, other.id, FALSE));
  EXPECT_NE(SetFocus(other.window), nullptr);
  ASSERT_TRUE(AttachThreadInput(self, other.id, FALSE));
  EXPECT_EQ(SetFocus(other.window), nullptr);
  EXPECT_FALSE(AttachThreadInput(self, other.id, FALSE));

  // Refused: one thread twice, no thread, a thread without a queue.
  EXPECT_FALSE(AttachThreadInput(self, self, TRUE));
  EXPECT_FALSE(AttachThreadInput(0, self, TRUE));
  EXPECT_FALSE(AttachThreadInput(self, 0x7FFFFFF0, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetFocus(nullptr);
  DestroyWindow(mine);
}

}  // namespace
