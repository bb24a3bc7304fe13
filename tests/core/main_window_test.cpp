// The main window procedure: events raised in the main container with their arguments and
// delivery flags, the asynchronous log line written by the main thread with the caller's
// thread id, and the exit command going through the exit event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "core/log.h"
#include "core/main_window.h"
#include "core/runtime/logging.h"
#include "core/script_events.h"
#include "core/window_classes.h"
#include "platform/kernel.h"
#include "test_support.h"

namespace {

std::vector<std::string> g_events;

bool Record(const char* name, const std::vector<std::string>& args, DWORD flags, VYRScriptAnswer* a) {
  std::string e = std::string(name) + "/" + std::to_string(flags);
  for (const auto& arg : args) e += " " + arg;
  g_events.push_back(e);
  a->kind = VYRScriptAnswer::Integer;
  a->value = VYRACTION_CANCEL;  // cancels the exit
  return true;
}

struct MainWindowFixture : ::testing::Test {
  HWND main = nullptr;
  void SetUp() override {
    g_events.clear();
    VYRCCRegisterMainWindowClass(VYRCCMainWindowProc);
    main = CreateWindowExA(0, kVYRCCMainWindowClass, "", WS_POPUP, -1024, -1024, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
    VYRSetMainContainerEventHandler(Record);
  }
  void TearDown() override {
    VYRSetMainContainerEventHandler(nullptr);
    DestroyWindow(main);
    VYRGlobals().mainWindow = nullptr;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
};

}  // namespace

TEST_F(MainWindowFixture, SystemEventsReachTheMainContainerWithTheirArguments) {
  EXPECT_EQ(VYRGlobals().mainWindow, main);
  SendMessageA(main, CMSG_VYRCCNOTIFY_SYSTEMBROADCAST, 7, 9);
  SendMessageA(main, WM_POWERBROADCAST, 0x12, 0);
  // A volume arrival: header {size, type 2, reserved}, unit mask, flags.
  DWORD volume[5] = {18, 2, 0, 0x10, 0x0001};
  EXPECT_EQ(SendMessageA(main, WM_DEVICECHANGE, 0x8000, reinterpret_cast<LPARAM>(volume)), 1);
  // A device interface removal: header, class GUID, name.
  unsigned char iface[64] = {0};
  DWORD header[3] = {sizeof iface, 5, 0};
  std::memcpy(iface, header, sizeof header);
  std::strcpy(reinterpret_cast<char*>(iface + 28), "\\\\?\\HID#VID_1234");
  SendMessageA(main, WM_DEVICECHANGE, 0x8004, reinterpret_cast<LPARAM>(iface));
  SendMessageA(main, WM_DEVICECHANGE, 0x0007, 0);  // other events raise nothing
  SendMessageA(main, WM_COMMAND, 1001, 0);          // exit request, cancelled by the answer
  EXPECT_EQ(g_events, std::vector<std::string>({"VYROnVYRCCBroadcastNotification/1 7 9", "VYROnSystemResume/257",
                                                "VYROnDeviceInsert/257 1 16 1",
                                                "VYROnDeviceRemove/257 0 \\\\?\\HID#VID_1234", "VYROnVYRCCExit/512"}));
  EXPECT_EQ(VYRGlobals().applicationState.load(), VYRCC_STATE_RUNNING);
}

TEST_F(MainWindowFixture, AsynchronousLinesAreWrittenByTheMainThreadWithTheCallersThread) {
  ScratchFolder dir;
  VYRCCLogTarget target;
  ASSERT_EQ(target.Open(dir.WinFile("async.log").c_str(), 1), 1);
  DWORD worker = 0;
  std::thread t([&] {
    worker = GetCurrentThreadId();
    VYRCCAsynchLogMessage(&target, "from worker %d", 5);
  });
  t.join();
  // Not yet written: the line waits in the main thread's queue.
  EXPECT_EQ(ReadFile(dir.File("async.log")).find("from worker"), std::string::npos);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  target.Close();
  char column[16];
  std::snprintf(column, sizeof column, " %08X ", worker);
  std::string text = ReadFile(dir.File("async.log"));
  size_t at = text.find("from worker 5\r\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(text.rfind("\r\n", at) + 2 + 6, 10), column);
}
