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
#include "core/runtime/system_helpers.h"
#include "core/script_events.h"
#include "core/startup.h"
#include "core/window_classes.h"
#include "platform/user/notify_icon.h"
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

TEST_F(MainWindowFixture, HidDevicesAnnounceThemselvesThroughTheRegistration) {
  HDEVNOTIFY registration = VYRCCRegisterDeviceNotification(main);
  ASSERT_NE(registration, nullptr);
  auto live = platform::user::DeviceRegistrations();
  bool found = false;
  for (const auto& r : live) found |= r.window == main && r.interfaceClass == kVYRHidInterfaceClass;
  EXPECT_TRUE(found);
  const std::string name = "\\\\?\\HID#VID_0B0E&PID_0412";
  EXPECT_EQ(platform::user::BroadcastDeviceInterface(DBT_DEVICEARRIVAL, kVYRHidInterfaceClass, name), 1);
  // A device of another class is not heard.
  const GUID usb = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  EXPECT_EQ(platform::user::BroadcastDeviceInterface(DBT_DEVICEARRIVAL, usb, "other"), 0);
  EXPECT_EQ(platform::user::BroadcastDeviceInterface(DBT_DEVICEREMOVECOMPLETE, kVYRHidInterfaceClass, name), 1);
  EXPECT_EQ(g_events, std::vector<std::string>({"VYROnDeviceInsert/257 0 " + name, "VYROnDeviceRemove/257 0 " + name}));
  // A record too short for its type, or a name without its terminator, is read only within
  // the size the record gives.
  g_events.clear();
  DWORD shortVolume[4] = {16, 2, 0, 0x10};
  SendMessageA(main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(shortVolume));
  unsigned char unterminated[40];
  std::memset(unterminated, 'N', sizeof unterminated);
  DWORD header[3] = {sizeof unterminated, 5, 0};
  std::memcpy(unterminated, header, sizeof header);
  SendMessageA(main, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(unterminated));
  EXPECT_EQ(g_events, std::vector<std::string>({"VYROnDeviceInsert/257 0 " + std::string(12, 'N')}));
  UnregisterDeviceNotification(registration);
  // When the system refuses the registration, start-up has nothing to register with.
  platform::user::SetDeviceNotificationFailure(ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(VYRCCRegisterDeviceNotification(main), nullptr);
  platform::user::SetDeviceNotificationFailure(0);
}

// The record reader on its own, with records that claim more or less than they hold.
TEST(DeviceRecords, ReadOnlyWithinTheRecordAndItsStatedSize) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t available;
    std::vector<std::string> args;  // empty: refused
  };
  auto record = [](DWORD stated, DWORD type, const std::string& tail) {
    std::vector<uint8_t> b(12 + tail.size());
    DWORD header[3] = {stated, type, 0};
    std::memcpy(b.data(), header, sizeof header);
    std::memcpy(b.data() + 12, tail.data(), tail.size());
    return b;
  };
  const std::string guid(16, '\x01');
  const std::vector<uint8_t> named = record(28 + 4, 5, guid + std::string("dev\0", 4));
  const std::vector<uint8_t> volume = record(18, 2, std::string("\x10\0\0\0\x01\0", 6));
  const Case cases[] = {
      {named, named.size(), {"0", "dev"}},
      {volume, volume.size(), {"1", "16", "1"}},
      // The name stops at the stated size even without its terminator.
      {record(30, 5, guid + "abcdef"), 34, {"0", "ab"}},
      // Stated larger than what may be read: refused, nothing read past it.
      {record(4096, 5, guid + "abc"), 31, {}},
      {record(18, 2, std::string("\x10\0\0\0\x01\0", 6)), 17, {}},
      // Too short for the header, for its type, or of an unknown type.
      {record(8, 5, guid), 28, {}},
      {record(28, 5, guid), 28, {}},
      {record(16, 2, std::string(4, '\0')), 16, {}},
      {record(12, 3, ""), 12, {}},
      {std::vector<uint8_t>(8, 0), 8, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    bool read = VYRCCReadDeviceRecord(c.bytes.data(), c.available, &args);
    EXPECT_EQ(read, !c.args.empty()) << c.bytes.size() << "/" << c.available;
    if (read) EXPECT_EQ(args, c.args);
  }
  std::vector<std::string> args;
  EXPECT_FALSE(VYRCCReadDeviceRecord(nullptr, 100, &args));
}

namespace {
void FlushCache() { g_events.push_back("host address cache emptied"); }
void RecyclingOn(bool* enabled, int64_t* perContainerKb, int32_t* intervalMs) {
  *enabled = true;
  *perContainerKb = 1024;
  *intervalMs = 60000;
}
}  // namespace

TEST_F(MainWindowFixture, ResumeEmptiesTheAddressCacheBeforeTheEvent) {
  VYRCCSetHostAddressCacheFlush(FlushCache);
  SendMessageA(main, WM_POWERBROADCAST, 0x12, 0);
  SendMessageA(main, WM_POWERBROADCAST, 0x04, 0);  // suspending: nothing to do
  VYRCCSetHostAddressCacheFlush(nullptr);
  EXPECT_EQ(g_events, std::vector<std::string>({"host address cache emptied", "VYROnSystemResume/257"}));
}

TEST_F(MainWindowFixture, TheRecyclingTimerFollowsTheApplicationsInterval) {
  // Without settings there is no timer 220.
  EXPECT_FALSE(KillTimer(main, kVYRCCRecycleTimerId));
  VYRCCHooks().memoryRecycling = RecyclingOn;
  HWND second = CreateWindowExA(0, kVYRCCMainWindowClass, "", WS_POPUP, -1024, -1024, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  VYRCCHooks().memoryRecycling = nullptr;
  EXPECT_EQ(VYRCCRecycleInterval(), 60000);
  EXPECT_TRUE(ProcessRecycleSettings().enabled);
  EXPECT_EQ(ProcessRecycleSettings().perContainerKilobytes, 1024);
  // A script that switches recycling off stops the timer.
  VYRCCSetRecycleInterval(-1);
  EXPECT_FALSE(KillTimer(second, kVYRCCRecycleTimerId));
  VYRCCSetRecycleInterval(5000);
  EXPECT_TRUE(KillTimer(second, kVYRCCRecycleTimerId));
  VYRCCSetRecycleInterval(-1);
  ProcessRecycleSettings() = RecycleSettings{};
  DestroyWindow(second);
  VYRGlobals().mainWindow = main;
}
