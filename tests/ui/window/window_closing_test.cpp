/*
 * Exercises the closing of a top-level window, from a posted request through the closing events to
 * destruction. The request travels through the message queue: a test posts it and pumps, then the
 * window procedure fires the events, and a sink installed by the fixture records and answers them.
 * Windows made here have a record and a host child that receives the events. When a window does
 * go, its waiters must hold the close arguments before its alive event is signalled.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/variant.h"
#include "ui/window/exclusive_windows.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_flags.h"

namespace vyr::ui {
namespace {

struct Delivered {
  HWND target;
  std::string event;
  bool flag;
  DWORD delivery;
};

// The window procedure is a free function and can't reach the fixture, so the test hands it the
// waiter to inspect through this global.
VARIANT* g_watched = nullptr;
bool g_filledWhenSignalled = false;

// The waiter is checked before the signal because whoever the alive event wakes may read the
// arguments at once. Host children share this class, so their destruction runs the same steps.
LRESULT ContainerLikeProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == CloseWindowMessage()) return FireClosingWindowEvents(h, static_cast<uint32_t>(l));
  if (m == WM_DESTROY) {
    g_filledWhenSignalled = g_watched && g_watched->vt == VT_I4 && g_watched->lVal == 42;
    SignalWindowAlive(h);
  }
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

class Closing : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ContainerLikeProc;
    wc.lpszClassName = "ClosingTestWindow";
    RegisterClassA(&wc);
    // The lambda captures the fixture, so TearDown must clear the sink before the fixture dies.
    // Only VYROnClosingWindow gets the answer under test; the opener's event gets
    // kActionNoHandler.
    SetClosingEventSink([this](HWND target, const char* event, bool flag, DWORD delivery, HWND) {
      delivered.push_back({target, event, flag, delivery});
      return std::string(event) == "VYROnClosingWindow" ? answer : kActionNoHandler;
    });
    SetCloseArgumentsSource([](HWND, VARIANT* out) {
      out->vt = VT_I4;
      out->lVal = 42;
      return true;
    });
    g_watched = nullptr;
    g_filledWhenSignalled = false;
  }
  void TearDown() override {
    SetClosingEventSink(nullptr);
    SetCloseArgumentsSource(nullptr);
    for (HWND w : made)
      if (IsWindow(w)) DestroyWindow(w);
  }
  // A top-level window with its record and a host child.
  HWND Make(uint32_t windowFlags, HWND opener = nullptr) {
    HWND w = CreateWindowExA(0, "ClosingTestWindow", "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
    // For a child window the menu argument carries the control id. The tests expect events at
    // these hosts, not at the top-level windows.
    HWND host = CreateWindowExA(0, "ClosingTestWindow", "", WS_CHILD, 0, 0, 100, 100, w,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr,
                                nullptr);
    hosts.push_back(host);
    BaseWindowHandle record = CreateWindowAliveEvent(w, SkinHandle(), "Chat", windowFlags);
    record->opener = opener;
    made.push_back(w);
    return w;
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  int answer = kActionNoHandler;
  std::vector<Delivered> delivered;
  std::vector<HWND> made, hosts;
};

TEST_F(Closing, EventsAnswersAndWaiters) {
  struct Case {
    const char* what;
    uint32_t windowFlags;
    uint32_t stateB;
    int answer;
    bool withOpener;
    bool closes;
    std::vector<std::string> events;
  } cases[] = {
      {"no handler closes", 0, 0, kActionNoHandler, false, true, {"VYROnClosingWindow"}},
      {"continue closes", 0, 0, kActionContinue, true, true, {"VYROnClosingChildWindow", "VYROnClosingWindow"}},
      {"cancel keeps", 0, 0, kActionCancel, true, false, {"VYROnClosingChildWindow", "VYROnClosingWindow"}},
      {"deny close refuses silently", WF_DENYCLOSE, 0, kActionNoHandler, true, false, {}},
      {"exit sequence asks nobody", 0, WSB_EXIT_CLOSING, kActionCancel, true, true, {}},
  };
  for (const Case& c : cases) {
    delivered.clear();
    answer = c.answer;
    HWND opener = c.withOpener ? Make(0) : nullptr;
    HWND w = Make(c.windowFlags, opener);
    // This handle keeps the record readable after the window is destroyed, for the stateA check
    // below.
    BaseWindowHandle record = GetTopBaseWindow(w);
    record->stateB |= c.stateB;
    std::string key;
    ASSERT_TRUE(MakeExclusiveWindowKey("Chat", c.what, &key));
    record->exclusiveKey = key;
    AddExclusiveWindow(key, w);
    VARIANT waiter;
    waiter.vt = VT_BOOL;  // untouched unless the window closes
    waiter.boolVal = -1;
    AddCloseWaiter(record, &waiter);
    g_watched = &waiter;

    // The result 1 only says that the request was posted: it is the same in the cases where the
    // close is then denied or cancelled.
    EXPECT_EQ(PostCloseRequest(1, w, 0), 1) << c.what;
    Pump();

    EXPECT_EQ(IsWindow(w) == FALSE, c.closes) << c.what;
    std::vector<std::string> events;
    for (const Delivered& d : delivered) {
      events.push_back(d.event);
      EXPECT_TRUE(d.flag) << c.what;  // the request came with the check flag
      // An opener is made before its window, so the last host belongs to the closing window and
      // the one before it to the opener.
      EXPECT_EQ(d.target, d.event == "VYROnClosingWindow" ? hosts[hosts.size() - 1] : hosts[hosts.size() - 2]);
      EXPECT_EQ(d.delivery, d.event == "VYROnClosingWindow" ? 0x200u : 0x1u);
    }
    // Order counts: the opener's child event comes first, so under cancel the opener has already
    // been told of a close that doesn't happen.
    EXPECT_EQ(events, c.events) << c.what;
    if (c.closes) {
      EXPECT_TRUE(g_filledWhenSignalled) << c.what;
      EXPECT_EQ(FindExclusiveWindow(key), nullptr) << c.what;
      EXPECT_EQ(record->stateA & WSA_CLOSE_ASKED, WSA_CLOSE_ASKED);
    } else {
      EXPECT_EQ(waiter.vt, VT_BOOL) << c.what;
      EXPECT_EQ(FindExclusiveWindow(key), w) << c.what;
      EXPECT_EQ(record->stateA & WSA_CLOSE_ASKED, 0u) << c.what;
      EXPECT_EQ(record->stateB & WSB_CLOSING_EVENTS, 0u) << c.what;
      // The waiter lives on this iteration's stack while the kept window lives until TearDown, so
      // its pointer must be withdrawn here.
      RemoveCloseWaiter(record, &waiter);
      RemoveExclusiveWindow(key, w);
    }
    g_watched = nullptr;
  }
}

// The first argument of the request decides whether WSB_REFUSE_CLOSE counts: with 1 the call
// returns 0 and queues nothing, with 0 the same window closes.
TEST_F(Closing, RefusedRequestsAndDirectCloses) {
  HWND w = Make(0);
  BaseWindowHandle record = GetTopBaseWindow(w);
  record->stateB |= WSB_REFUSE_CLOSE;
  EXPECT_EQ(PostCloseRequest(1, w, 0), 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, w, 0, 0, PM_NOREMOVE));
  // Without the check flag the request goes, and the events see false.
  EXPECT_EQ(PostCloseRequest(0, w, 0), 1);
  Pump();
  EXPECT_FALSE(IsWindow(w));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_FALSE(delivered[0].flag);
  EXPECT_EQ(PostCloseRequest(1, nullptr, 0), 0);

  HWND denied = Make(WF_DENYCLOSE);
  EXPECT_EQ(CloseContainerWindow(denied), 0);
  EXPECT_TRUE(IsWindow(denied));
  EXPECT_EQ(CloseContainerWindow(nullptr), 0);
}

TEST_F(Closing, TwoWaitersGetTheSameArgumentsAndTheAliveEventIsSignalled) {
  HWND w = Make(0);
  BaseWindowHandle record = GetTopBaseWindow(w);
  HANDLE alive = GetPropA(w, kAliveEventProperty);
  ASSERT_NE(alive, nullptr);
  HANDLE watch = nullptr;
  // The duplicate keeps the event waitable after the window and its property are gone.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), alive, GetCurrentProcess(), &watch, 0, FALSE, 2));
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  AddCloseWaiter(record, &a);
  AddCloseWaiter(record, &b);
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_TIMEOUT);
  PostCloseRequest(1, w, 0);
  Pump();
  EXPECT_EQ(WaitForSingleObject(watch, 0), WAIT_OBJECT_0);
  EXPECT_EQ(a.vt, VT_I4);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(a.lVal, 42);
  EXPECT_EQ(b.lVal, 42);
  CloseHandle(watch);
}

}  // namespace
}  // namespace vyr::ui
