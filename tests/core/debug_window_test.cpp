// The debug output window: lines kept by row with the bold marker, throttling, font size keys,
// the status lines, and nothing at all for a signed container.
#include <gtest/gtest.h>

#include "core/debug_window.h"
#include "core/globals.h"
#include "core/main_window.h"
#include "core/startup.h"
#include "core/runtime/system_helpers.h"
#include "core/system_integration.h"
#include "platform/time.h"

namespace {
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}
}  // namespace

TEST(DebugWindow, LinesRowsThrottleAndFontKeys) {
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride use(&clock);
  HWND w = VYRCCShowDebugWindow(nullptr);
  ASSERT_NE(w, nullptr);
  char title[16];
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ(title, "Base");
  PostDebugWindowLine(0, nullptr, w, 3, "!bold %d", 1);
  PostDebugWindowLine(0, nullptr, w, 4, "plain");
  DWORD throttle = 0;
  PostDebugWindowLine(0, &throttle, w, 5, "first");
  clock.AdvanceMs(50);
  PostDebugWindowLine(0, &throttle, w, 5, "second");  // within 100 ms: dropped
  Pump();
  std::string text;
  bool bold = false;
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 3, &text, &bold));
  EXPECT_EQ(text, "bold 1");
  EXPECT_TRUE(bold);
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 4, &text, &bold));
  EXPECT_FALSE(bold);
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 5, &text, &bold));
  EXPECT_EQ(text, "first");
  for (int i = 0; i < 3; i++) SendMessageA(w, WM_CHAR, '+', 0);
  EXPECT_EQ(VYRCCDebugWindowFontHeight(w), 15);
  // A line still queued when the window goes is freed with it (the leak checker sees it).
  PostDebugWindowLine(0, nullptr, w, 6, "never shown");
  DestroyWindow(w);
  PostDebugWindowLine(0, nullptr, w, 1, "dropped");  // no window: nothing happens
  Pump();
}

TEST(DebugWindow, StatusLinesOnlyForAnUnsignedContainer) {
  SYSTEMTIME start{2024, 3, 2, 5, 14, 7, 9, 0};
  VYRCCSetStartupTime(start);
  VYRCCToggleDebugWindow(nullptr);
  HWND w = VYRGlobals().debugWindow;
  ASSERT_NE(w, nullptr);
  VYRGlobals().signedExecutable = 1;
  VYRCCRefreshDebugStatus();
  Pump();
  EXPECT_FALSE(VYRCCDebugWindowRow(w, 0, nullptr, nullptr));
  VYRGlobals().signedExecutable = 0;
  const std::string savedPath = VYRCCProcessPaths().executablePath;
  VYRCCProcessPaths().executablePath = "C:\\Apps\\Demo\\DEMO.exe";
  VYRCCRefreshDebugStatus();
  VYRCCProcessPaths().executablePath = savedPath;
  Pump();
  std::string text;
  bool bold = false;
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 0, &text, &bold));
  EXPECT_EQ(text.rfind("RELEASE - [STARTED] 05/03/2024 - 14:07:09 - ", 0), 0u) << text;
  EXPECT_TRUE(bold);
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 10, &text, &bold));
  EXPECT_EQ(text, "VYRCC Location: \"c:\\apps\\demo\\demo.exe\"");  // the path lower-cased
  EXPECT_TRUE(bold);
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 20, &text, &bold));
  EXPECT_EQ(text.rfind("VYRCC Version: 3.1.600", 0), 0u);
  // The memory row needs the bound process-status function.
  EXPECT_FALSE(VYRCCDebugWindowRow(w, 30, nullptr, nullptr));
  ASSERT_EQ(VYRCCBindRuntimeFunctions(), 1);
  ProcessRecycleSettings().lastLimit = 3 * 1024 * 1024;
  VYRCCSetRecycleInterval(60000);
  VYRCCRefreshDebugStatus();
  Pump();
  ASSERT_TRUE(VYRCCDebugWindowRow(w, 30, &text, &bold));
  EXPECT_EQ(text.rfind("VYRCC Heap Allocated: Process Working Set: ", 0), 0u) << text;
  EXPECT_NE(text.find(", Process Virtual Memory: "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find(" - Recycle: ")), " - Recycle: 3.00 MB every 60000ms");
  VYRCCSetRecycleInterval(-1);
  ProcessRecycleSettings() = RecycleSettings{};
  VYRCCToggleDebugWindow(nullptr);  // closes it
  EXPECT_FALSE(IsWindow(w));
}
