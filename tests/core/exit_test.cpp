// The exit sequence and the waits: a cancelled exit changes nothing, the sequence runs once,
// waited handles are closed under their waiters, and waits give up once it has begun.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/globals.h"
#include "core/main_window.h"
#include "core/script_events.h"
#include "core/waits.h"
#include "platform/error.h"
#include "platform/kernel.h"

namespace {
bool CancelExit(const char* name, const std::vector<std::string>&, DWORD flags, VYRScriptAnswer* a) {
  a->kind = VYRScriptAnswer::Integer;
  a->value = std::string(name) == "VYROnVYRCCExit" && flags == 0x200 ? VYRACTION_CANCEL : 104;
  return true;
}
// The window's destruction empties the list the way the window layer does.
VYRWindowList* g_list = nullptr;
BOOL RemoveOnDestroy(HWND, MSG* msg) {
  if (msg->message == CMSG_DESTROYWND) {
    std::lock_guard<std::recursive_mutex> lock(g_list->lock);
    g_list->windows.clear();
  }
  return TRUE;
}
}  // namespace

TEST(ExitSequence, ScriptCanCancelTheExit) {
  VYRSetMainContainerEventHandler(CancelExit);
  VYRCCExit(0);
  VYRSetMainContainerEventHandler(nullptr);
  EXPECT_EQ(VYRGlobals().applicationState.load(), VYRCC_STATE_RUNNING);
}

TEST(ExitSequence, RunsOnceAndWakesWaitersOfClosedHandles) {
  VYRCCGlobals& g = VYRGlobals();
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> result{-1};
  std::atomic<DWORD> error{0};
  std::atomic<bool> registered{false};
  std::thread waiter([&] {
    HANDLE local = event;
    // Registration happens inside the call; the main thread watches the list.
    result = WaitForHandleExt(0, &local, INFINITE, nullptr);
    error = GetLastError();
  });
  while (!registered) {
    std::lock_guard<std::recursive_mutex> lock(g.waitedHandlesLock);
    registered = !g.waitedHandles.empty();
  }
  VYRCCRunExitSequence();
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(error.load(), ERROR_WAIT_NO_CHILDREN);
  EXPECT_EQ(g.applicationState.load(), VYRCC_STATE_CLOSING_MAIN);
  // A second request finds the sequence done and changes nothing.
  VYRCCRunExitSequence();
  EXPECT_EQ(g.applicationState.load(), VYRCC_STATE_CLOSING_MAIN);
  // From state 2 on, a wait without flag 4 gives up; with it, it times out as asked.
  HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE var = other;
  EXPECT_EQ(WaitForHandleExt(0, &var, INFINITE, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_WAIT_NO_CHILDREN);
  EXPECT_EQ(WaitForHandleExt(VYRWAIT_DURINGEXIT, &var, 20, nullptr), 0);
  EXPECT_EQ(GetLastError(), WAIT_TIMEOUT_CODE);
  SetEvent(other);
  EXPECT_EQ(WaitForHandleExt(VYRWAIT_DURINGEXIT, &var, INFINITE, nullptr), 1);
  HANDLE invalid = INVALID_HANDLE_VALUE;
  EXPECT_EQ(WaitForHandleExt(VYRWAIT_DURINGEXIT, &invalid, 10, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_WAIT_NO_CHILDREN);
  CloseHandle(other);
  g.applicationState = VYRCC_STATE_RUNNING;
}

int g_closeAllCalls = 0;
DWORD g_stateWhenClosing = 0;
int CountingCloseAll() {
  ++g_closeAllCalls;
  g_stateWhenClosing = VYRGlobals().applicationState.load();
  return 1;
}

TEST(ExitSequence, AnInstalledWindowStepClosesTheContainerWindowsInPlaceOfThePosts) {
  VYRCCGlobals& g = VYRGlobals();
  g.applicationState = VYRCC_STATE_RUNNING;
  VYRCCSetCloseContainerWindows(&CountingCloseAll);
  VYRCCRunExitSequence();
  VYRCCRunExitSequence();  // done already: the step does not run again
  VYRCCSetCloseContainerWindows(nullptr);
  EXPECT_EQ(g_closeAllCalls, 1);
  EXPECT_EQ(g_stateWhenClosing, static_cast<DWORD>(VYRCC_STATE_CLOSING_WINDOWS));
  EXPECT_EQ(g.applicationState.load(), VYRCC_STATE_CLOSING_MAIN);
  g.applicationState = VYRCC_STATE_RUNNING;
}

TEST(MessageLoop, ListLoopEndsWhenItsWindowsAreGoneAndQuitReachesOuterLoops) {
  VYRWindowList list;
  HWND w = CreateWindowExA(0, "VYRCC Ctrl Window", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  list.windows.push_back(w);
  PostMessageA(w, CMSG_DESTROYWND, 0, 0);
  g_list = &list;
  VYRSetPreTranslateFilter(RemoveOnDestroy);
  EXPECT_EQ(RunMessageLoop(nullptr, &list), 1);
  VYRSetPreTranslateFilter(nullptr);
  EXPECT_FALSE(IsWindow(w));
  // The loop's WM_QUIT is posted again for an enclosing loop.
  MSG m{};
  EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}
