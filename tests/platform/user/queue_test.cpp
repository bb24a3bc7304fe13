// Message queues: retrieval order and filters, WM_QUIT, sends between threads (including two
// threads sending to each other), time-outs, timers under a hand-moved clock, the waits, and
// the key state a thread sees as it takes the keyboard's and the mouse's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "platform/user/user.h"

namespace {

std::vector<UINT>* g_seen = nullptr;

LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_seen != nullptr && msg >= WM_USER) g_seen->push_back(msg);
  if (msg == WM_USER + 50) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void RegisterTestClass(const char* name, WNDPROC proc) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  if (RegisterClassExA(&wc) == 0) ASSERT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

HWND MakeWindow(const char* cls, HWND parent = nullptr, DWORD style = WS_POPUP) {
  return CreateWindowExA(0, cls, "", style, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
}

void DrainQueue() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace

TEST(MessageQueue, PostedMessagesKeepOrderAndFiltersSelect) {
  RegisterTestClass("QueueTestClass", RecordingProc);
  DrainQueue();
  HWND a = MakeWindow("QueueTestClass");
  HWND b = MakeWindow("QueueTestClass");
  HWND child = MakeWindow("QueueTestClass", a, WS_CHILD);
  ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessageA(b, WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostMessageA(child, WM_USER + 3, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 4, 0, 0));
  MSG m{};
  // A window filter takes the window and its children, and leaves the rest.
  ASSERT_TRUE(PeekMessageA(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 1u);
  ASSERT_TRUE(PeekMessageA(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 3u);
  EXPECT_FALSE(PeekMessageA(&m, a, 0, 0, PM_REMOVE));
  // -1 takes thread messages only; a range filter skips what is outside it.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 4u);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 5, WM_USER + 9, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 4, WM_USER + 4, PM_REMOVE));
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 2u);
  EXPECT_EQ(m.hwnd, b);
  // A queued message carries where the pointer was when it was posted, not where it is now.
  ASSERT_TRUE(SetCursorPos(12, 34));
  ASSERT_TRUE(PostMessageA(a, WM_USER + 6, 0, 0));
  ASSERT_TRUE(SetCursorPos(0, 0));
  ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 6u);
  EXPECT_EQ(m.pt.x, 12);
  EXPECT_EQ(m.pt.y, 34);
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST(MessageQueue, QuitComesAfterPostedMessagesAndCarriesTheCode) {
  DrainQueue();
  PostQuitMessage(7);
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 9, 0, 0);
  MSG m{};
  EXPECT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 9u);
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, PostToGoneWindowOrThreadFails) {
  RegisterTestClass("QueueTestClass", RecordingProc);
  HWND w = MakeWindow("QueueTestClass");
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_FALSE(PostMessageA(w, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

namespace {

HWND g_mainWindow = nullptr;
HWND g_workerWindow = nullptr;

// The worker's window answers by sending back to the main thread's window while the main
// thread is still blocked in its own send: both sends must complete.
LRESULT WorkerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 60) {
    LRESULT back = SendMessageA(g_mainWindow, WM_USER + 50, wParam, 0);
    return back + 1;
  }
  if (msg == WM_USER + 61) return static_cast<LRESULT>(InSendMessage());
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

TEST(MessageQueue, SendsBetweenTwoThreadsDoNotDeadlock) {
  RegisterTestClass("QueueTestClass", RecordingProc);
  RegisterTestClass("QueueWorkerClass", WorkerProc);
  g_mainWindow = MakeWindow("QueueTestClass");
  std::atomic<bool> ready{false};
  DWORD workerThread = 0;
  std::thread worker([&] {
    g_workerWindow = MakeWindow("QueueWorkerClass");
    workerThread = GetCurrentThreadId();
    ready = true;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    DestroyWindow(g_workerWindow);
  });
  while (!ready) std::this_thread::yield();
  // 21 * 2 computed by the main thread's window inside the worker's handler, plus one.
  EXPECT_EQ(SendMessageA(g_workerWindow, WM_USER + 60, 21, 0), 43);
  EXPECT_EQ(SendMessageA(g_workerWindow, WM_USER + 61, 0, 0), TRUE);
  EXPECT_FALSE(InSendMessage());
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutA(g_workerWindow, WM_USER + 60, 5, 0, SMTO_NORMAL, 5000, &result), 1);
  EXPECT_EQ(result, 11u);
  PostThreadMessageA(workerThread, WM_QUIT, 0, 0);
  PostQuitMessage(0);
  worker.join();
  DrainQueue();
  DestroyWindow(g_mainWindow);
}

TEST(MessageQueue, SendTimeoutToABusyThreadFailsAndNotifyDoesNotWait) {
  RegisterTestClass("QueueTestClass", RecordingProc);
  HWND target = nullptr;
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ready{false};
  std::vector<UINT> seen;
  std::thread busy([&] {
    target = MakeWindow("QueueTestClass");
    ready = true;
    // Not pumping: sends to this thread wait until it looks at its queue again.
    WaitForSingleObject(release, INFINITE);
    g_seen = &seen;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    g_seen = nullptr;
    DestroyWindow(target);
  });
  while (!ready) std::this_thread::yield();
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutA(target, WM_USER + 50, 1, 0, SMTO_ABORTIFHUNG, 20, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_TRUE(SendNotifyMessageA(target, WM_USER + 7, 0, 0));
  SetEvent(release);
  busy.join();
  // The timed-out send was withdrawn; the notification arrived.
  EXPECT_EQ(seen, std::vector<UINT>({WM_USER + 7}));
  CloseHandle(release);
}

namespace {
std::vector<UINT_PTR> g_timerIds;
void TimerProc(HWND, UINT, UINT_PTR id, DWORD) { g_timerIds.push_back(id); }
}  // namespace

TEST(MessageQueue, TimersFollowTheInjectedClockAcrossTheTickWrap) {
  // Start 40 ms before the 32-bit tick count wraps.
  platform::ManualClock clock(0xFFFFFFFFull - 40);
  platform::ScopedClockOverride use(&clock);
  DrainQueue();
  g_timerIds.clear();
  UINT_PTR id = SetTimer(nullptr, 0, 100, TimerProc);
  ASSERT_NE(id, 0u);
  MSG m{};
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.AdvanceMs(99);  // past the wrap, one short of the interval
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.AdvanceMs(1);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, id);
  DispatchMessageA(&m);
  EXPECT_EQ(g_timerIds, std::vector<UINT_PTR>({id}));
  // Taking the message re-arms the timer for a whole interval.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.AdvanceMs(100);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(nullptr, id));
  clock.AdvanceMs(1000);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST(MessageQueue, WindowTimersGoWithTheirWindow) {
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride use(&clock);
  RegisterTestClass("QueueTestClass", RecordingProc);
  DrainQueue();
  HWND w = MakeWindow("QueueTestClass");
  EXPECT_EQ(SetTimer(w, 33, 50, nullptr), 33u);
  // Setting the same id again replaces the timer instead of adding one.
  EXPECT_EQ(SetTimer(w, 33, 10, nullptr), 33u);
  clock.AdvanceMs(10);
  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.wParam, 33u);
  DestroyWindow(w);
  clock.AdvanceMs(100);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST(MessageQueue, MsgWaitWakesForHandlesAndForInput) {
  DrainQueue();
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  DWORD self = GetCurrentThreadId();
  std::thread poster([self] { PostThreadMessageA(self, WM_USER + 3, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  // Input that the mask does not ask for does not end the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);
  std::thread setter([event] { SetEvent(event); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0);
  setter.join();
  DrainQueue();
  CloseHandle(event);
}

namespace {

// What a handler saw of the keys as it handled one message.
struct KeySeen {
  UINT message;
  WPARAM wParam;
  bool shift;
  bool control;
  bool controlNow;  // the keyboard as it stands at that moment
};
std::vector<KeySeen>* g_keysSeen = nullptr;

LRESULT KeyStateProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const bool input = msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_LBUTTONDOWN;
  if (g_keysSeen != nullptr && input) {
    g_keysSeen->push_back({msg, wParam, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0,
                           (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0});
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A window dragged by its caption follows the pointer: each move of the held pointer moves the
// window so that the point grabbed stays under it. On a thread behind its input, the moves, the
// release and the next click were all made while the window still stood where the drag began;
// each reaches the window at the place the window has when the thread takes it.
std::vector<POINT>* g_pointsSeen = nullptr;
POINT g_grabbed{};

LRESULT DragProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  if (msg == WM_LBUTTONDOWN || msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP) g_pointsSeen->push_back(at);
  if (msg == WM_LBUTTONDOWN && g_pointsSeen->size() == 1) g_grabbed = at;
  if (msg == WM_MOUSEMOVE) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, r.left + at.x - g_grabbed.x, r.top + at.y - g_grabbed.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(MessageQueue, APointerHeldByAWindowItsThreadMovesIsSeenWhereTheWindowIsWhenTaken) {
  RegisterTestClass("QueueDragClass", DragProc);
  HWND window = CreateWindowExA(0, "QueueDragClass", "", WS_POPUP, 100, 100, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::vector<POINT> seen;
  g_pointsSeen = &seen;
  // The press on the caption at (10, 5), two moves of 20 by 10 each, the release, then a click
  // on the window's close mark at (190, 5) where the window then stands (110 + 20 + 20 = 150).
  const POINT screen[] = {{110, 105}, {130, 115}, {150, 125}, {150, 125}, {140 + 190, 120 + 5}, {140 + 190, 120 + 5}};
  const UINT messages[] = {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_MOUSEMOVE, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP};
  for (size_t i = 0; i < std::size(screen); ++i)
    ASSERT_TRUE(platform::user::PostPointerMessage(window, messages[i], 0, 0, &screen[i]));
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  g_pointsSeen = nullptr;
  RECT r{};
  GetWindowRect(window, &r);
  DestroyWindow(window);
  EXPECT_EQ(r.left, 140);
  EXPECT_EQ(r.top, 120);
  const POINT expected[] = {{10, 5}, {30, 15}, {30, 15}, {10, 5}, {190, 5}, {190, 5}};
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].x, expected[i].x) << i;
    EXPECT_EQ(seen[i].y, expected[i].y) << i;
  }
}

}  // namespace

TEST(MessageQueue, ALaggingThreadSeesEachKeyWithTheKeysHeldAtItsPress) {
  RegisterTestClass("QueueKeyStateClass", KeyStateProc);
  platform::user::ResetInput();
  HWND target = nullptr;
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<KeySeen> seen;
  DWORD pageThread = 0;
  std::thread page([&] {
    target = MakeWindow("QueueKeyStateClass");
    pageThread = GetCurrentThreadId();
    SetEvent(created);
    // Behind its input: everything below is typed before this thread takes a message.
    WaitForSingleObject(release, INFINITE);
    g_keysSeen = &seen;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    g_keysSeen = nullptr;
    DestroyWindow(target);
  });
  ASSERT_EQ(WaitForSingleObject(created, INFINITE), WAIT_OBJECT_0);
  // The keyboard as the display reports it: the key table changes, then its messages go out.
  auto type = [&](int vk, bool down, char16_t typed = 0) {
    platform::user::SetKeyDown(vk, down);
    EXPECT_TRUE(platform::user::PostInputMessage(target, down ? WM_KEYDOWN : WM_KEYUP, vk, 0));
    if (typed != 0) EXPECT_TRUE(platform::user::PostInputMessage(target, WM_CHAR, typed, 0));
  };
  type(VK_SHIFT, true);
  type('A', true, u'A');
  type('A', false);
  type(VK_SHIFT, false);
  type(VK_CONTROL, true);
  type('S', true, 0x13);
  // A click while Ctrl is held, then Ctrl goes up and stays up while the thread catches up.
  platform::user::SetKeyDown(VK_LBUTTON, true);
  EXPECT_TRUE(platform::user::PostInputMessage(target, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, 0));
  platform::user::SetKeyDown(VK_LBUTTON, false);
  type('S', false);
  type(VK_CONTROL, false);
  // Ctrl is pressed again and held: no message of it is posted yet.
  platform::user::SetKeyDown(VK_CONTROL, true);
  PostThreadMessageA(pageThread, WM_QUIT, 0, 0);
  SetEvent(release);
  page.join();
  platform::user::ResetInput();
  CloseHandle(created);
  CloseHandle(release);

  const KeySeen expected[] = {
      {WM_KEYDOWN, VK_SHIFT, true, false, true}, {WM_KEYDOWN, 'A', true, false, true},
      {WM_CHAR, u'A', true, false, true},        {WM_KEYUP, 'A', true, false, true},
      {WM_KEYUP, VK_SHIFT, false, false, true},  {WM_KEYDOWN, VK_CONTROL, false, true, true},
      {WM_KEYDOWN, 'S', false, true, true},      {WM_CHAR, 0x13, false, true, true},
      {WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, false, true, true},
      {WM_KEYUP, 'S', false, true, true},        {WM_KEYUP, VK_CONTROL, false, false, true},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); i++) {
    SCOPED_TRACE(testing::Message() << "message " << i << " (" << seen[i].message << ", " << seen[i].wParam << ")");
    EXPECT_EQ(seen[i].message, expected[i].message);
    EXPECT_EQ(seen[i].wParam, expected[i].wParam);
    EXPECT_EQ(seen[i].shift, expected[i].shift);
    EXPECT_EQ(seen[i].control, expected[i].control);
    EXPECT_EQ(seen[i].controlNow, expected[i].controlNow) << "the keyboard now is the live one";
  }
}
