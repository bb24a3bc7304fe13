/*
 * Runs CloseAllContainerWindows against real windows on the test's own thread: two whose procedure
 * acts on the close message and one that swallows it. Closing relies on the wait slice, which
 * dispatches queued messages and moves a manual clock, so the two-second limit passes without real
 * waiting. Both procedures drop the window's record on WM_NCDESTROY, which empties the list for
 * the next call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/time.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_flags.h"

namespace vyr::ui {
namespace {

int g_stubbornRequests = 0;

LRESULT ClosingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == CloseWindowMessage()) return FireClosingWindowEvents(h, static_cast<uint32_t>(l));
  if (m == WM_NCDESTROY) {
    BaseWindowHandle record = GetTopBaseWindow(h);
    if (record.IsValid()) RemoveWindowRecord(record.get());
    RemoveWindowParam(h);
  }
  return DefWindowProcA(h, m, w, l);
}

// A window whose page never lets it go.
LRESULT StubbornProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == CloseWindowMessage()) {
    ++g_stubbornRequests;
    return 0;
  }
  if (m == WM_NCDESTROY) {
    BaseWindowHandle record = GetTopBaseWindow(h);
    if (record.IsValid()) RemoveWindowRecord(record.get());
    RemoveWindowParam(h);
  }
  return DefWindowProcA(h, m, w, l);
}

HWND MakeRecorded(const char* className, WNDPROC proc, uint32_t flags) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = className;
  // Registering a name again fails and leaves the first class in place, so a class name must
  // always come with the same procedure.
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  AddWindowRecord(CreateWindowAliveEvent(w, SkinHandle(), "w", flags));
  return w;
}

TEST(CloseAll, ClosesDeniedWindowsWithoutScriptAndGivesUpAfterTwoSeconds) {
  struct Case {
    const char* what;
    uint64_t startMs;
  } cases[] = {{"plain", 50000}, {"across the tick wrap", 0xFFFFFFFFull - 700}};
  for (const Case& c : cases) {
    platform::ManualClock clock(c.startMs);
    platform::ScopedClockOverride scoped(&clock);
    int slices = 0, asked = 0;
    // Would refuse every close, so a window that asked would stay open.
    SetClosingEventSink([&](HWND, const char*, bool, DWORD, HWND) {
      ++asked;
      return kActionCancel;
    });
    SetExitWaitSlice([&] {
      ++slices;
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      clock.AdvanceMs(10);
    });
    g_stubbornRequests = 0;
    HWND plain = MakeRecorded("CloseAllPlain", ClosingProc, 0);
    HWND denied = MakeRecorded("CloseAllPlain", ClosingProc, WF_DENYCLOSE);
    HWND stubborn = MakeRecorded("CloseAllStubborn", StubbornProc, 0);

    EXPECT_EQ(CloseAllContainerWindows(), 1) << c.what;
    EXPECT_FALSE(IsWindow(plain)) << c.what;
    EXPECT_FALSE(IsWindow(denied)) << c.what;
    EXPECT_TRUE(IsWindow(stubborn)) << c.what;
    EXPECT_EQ(asked, 0) << c.what;
    EXPECT_EQ(g_stubbornRequests, 1) << c.what;
    // 200 slices of 10 ms make the 2000 ms limit.
    EXPECT_EQ(slices, 200) << c.what;

    DestroyWindow(stubborn);
    slices = 0;
    EXPECT_EQ(CloseAllContainerWindows(), 1);  // an empty list returns at once
    EXPECT_EQ(slices, 0);
    // Both callbacks capture this iteration's locals by reference, so they must go before it ends.
    SetExitWaitSlice(nullptr);
    SetClosingEventSink(nullptr);
  }
}

}  // namespace
}  // namespace vyr::ui
