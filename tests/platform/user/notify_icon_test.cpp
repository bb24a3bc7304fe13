// The desktop parts the container talks to without a screen: notification-area icons and the
// mouse messages a user sends through them, device-change registrations and the records a
// plugged device broadcasts, the key table, the process memory figures and adapter addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/user/input.h"
#include "platform/user/machine.h"
#include "platform/user/notify_icon.h"
#include "platform/user/process_status.h"
#include "platform/user/user.h"

namespace {

// Two different device classes, so that a broadcast for one can be seen to pass by a window
// registered for the other.
constexpr GUID kClassA = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr GUID kClassB = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// One message as the window procedure got it. A device change fills record and leaves lParam 0; an
// application message fills lParam and leaves record empty.
struct Seen {
  UINT message;
  WPARAM wParam;
  std::vector<uint8_t> record;  // WM_DEVICECHANGE: the broadcast bytes
  LPARAM lParam;
};
// Filled by RecordingProc and read by the tests. It outlives a single test, so SetUp clears it.
std::vector<Seen> g_seen;

// Records only device changes and messages from WM_APP up. Everything else goes to the default
// procedure unrecorded, so the messages of creating and destroying windows do not upset the counts
// the tests expect.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVICECHANGE) {
    // The length of the record is known only from its own header, so the header is copied out
    // first and then exactly dbch_size bytes are kept. The bytes are taken here because lParam is
    // just a pointer to the sender's record.
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
    const auto* bytes = reinterpret_cast<const uint8_t*>(lParam);
    g_seen.push_back({msg, wParam, std::vector<uint8_t>(bytes, bytes + header.dbch_size), 0});
    return TRUE;
  }
  if (msg >= WM_APP) {
    g_seen.push_back({msg, wParam, {}, lParam});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The notification service the tests stand in for: it shows every balloon and keeps a list of
// what it was asked.
std::vector<std::string> g_balloons;

// Icons, the balloon presenter, the forced registration error and the key table belong to the
// process, not to a window. SetUp and TearDown therefore put them back around each test, or one
// test's icons and settings would show up in the next.
struct DesktopFixture : ::testing::Test {
  std::vector<HWND> windows;
  void SetUp() override {
    g_seen.clear();
    g_balloons.clear();
    // The presenter is a pair: the first function shows a balloon and returns whether it could,
    // the second takes it down. Both write a line to g_balloons, for example "show 5 Phone: Missed
    // call" and "hide 5", so that order and number can be compared.
    platform::user::SetBalloonPresenter(
        {[](HWND, UINT id, const platform::user::NotifyIconState& s) {
           g_balloons.push_back("show " + std::to_string(id) + " " + s.infoTitle + ": " + s.infoText);
           return true;
         },
         [](HWND, UINT id) { g_balloons.push_back("hide " + std::to_string(id)); }});
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = "NotifyIconTestWindow";
    // Runs before every test, but the class stays registered in the process, so later calls find
    // the name taken. The result is ignored for that reason.
    RegisterClassA(&wc);
    platform::user::ForgetAllNotifyIcons();
    platform::user::ResetInput();
  }
  // Makes a hidden top-level window and remembers it for TearDown. A test may destroy it earlier;
  // TearDown then calls DestroyWindow on a dead handle and ignores the failure.
  HWND NewWindow() {
    HWND w = CreateWindowExA(0, "NotifyIconTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    windows.push_back(w);
    return w;
  }
  void TearDown() override {
    for (HWND w : windows) DestroyWindow(w);
    MSG m;
    // What is still queued is removed without being dispatched, so it neither reaches a window
    // procedure nor waits for the next test.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    platform::user::ForgetAllNotifyIcons();
    platform::user::SetBalloonPresenter({});
    platform::user::SetDeviceNotificationFailure(0);
  }
};

// Hands all waiting messages to their window procedures and returns once the queue is empty. It
// does not block as a GetMessage loop would.
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// Everything but size, window and id is zero, so with no uFlags set the request names no field.
// The default size is the second layout, which has the balloon fields.
NOTIFYICONDATAA Icon(HWND w, UINT id, DWORD size = NOTIFYICONDATAA_V2_SIZE) {
  NOTIFYICONDATAA d{};
  d.cbSize = size;
  d.hWnd = w;
  d.uID = id;
  return d;
}

}  // namespace

TEST_F(DesktopFixture, NotifyIconAddModifyDeleteFollowTheShellsRules) {
  HWND w = NewWindow();
  HWND gone = NewWindow();
  DestroyWindow(gone);
  NOTIFYICONDATAA d = Icon(w, 7);
  // The steps run in order on the same icon list, so each result depends on those before it:
  // NIM_MODIFY of icon 7 fails before its add, works after it and fails again after its delete.
  struct Step {
    DWORD message;
    NOTIFYICONDATAA data;
    BOOL result;
  } steps[] = {
      {NIM_MODIFY, d, FALSE},                 // not there yet
      {NIM_DELETE, d, FALSE},
      {NIM_ADD, d, TRUE},
      {NIM_ADD, d, FALSE},                    // one icon per (window, id)
      {NIM_ADD, Icon(w, 8), TRUE},
      {NIM_ADD, Icon(w, 9, 300), FALSE},      // unknown layout size
      {NIM_ADD, Icon(gone, 1), FALSE},        // the window is gone
      {NIM_ADD, Icon(nullptr, 1), FALSE},
      {NIM_MODIFY, d, TRUE},
      {7, d, FALSE},                          // unknown message
      {NIM_DELETE, d, TRUE},
      {NIM_MODIFY, d, FALSE},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    EXPECT_EQ(Shell_NotifyIconA(steps[i].message, &steps[i].data), steps[i].result) << "step " << i;
  }
  // Icons 7 and 8 were added and 7 was deleted, which leaves one. The refused adds left nothing
  // behind.
  EXPECT_EQ(platform::user::NotifyIconCount(), 1u);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
}

TEST_F(DesktopFixture, NotifyIconKeepsItsFieldsWithinTheirSizes) {
  HWND w = NewWindow();
  NOTIFYICONDATAA d = Icon(w, 1);
  d.uFlags = NIF_MESSAGE | NIF_TIP | NIF_INFO;
  d.uCallbackMessage = WM_APP + 5;
  std::memset(d.szTip, 'T', sizeof d.szTip);  // no terminator: the field's size bounds it
  std::strcpy(d.szInfo, "Balloon text");
  std::strcpy(d.szInfoTitle, "Title");
  d.uTimeout = 3;
  d.dwInfoFlags = 1;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  platform::user::NotifyIconState s;
  ASSERT_TRUE(platform::user::GetNotifyIcon(w, 1, &s));
  // All 128 characters are kept although none of them is a terminator.
  EXPECT_EQ(s.tip, std::string(128, 'T'));
  EXPECT_EQ(s.infoText, "Balloon text");
  EXPECT_EQ(s.infoTitle, "Title");
  EXPECT_EQ(s.timeout, 3u);
  // A later modify keeps what it does not name.
  NOTIFYICONDATAA m = Icon(w, 1);
  m.uFlags = NIF_ICON;
  // A made-up handle value; it is only stored and compared.
  m.hIcon = reinterpret_cast<HICON>(uintptr_t{0x55});
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &m));
  ASSERT_TRUE(platform::user::GetNotifyIcon(w, 1, &s));
  EXPECT_EQ(s.callbackMessage, WM_APP + 5);
  EXPECT_EQ(s.icon, m.hIcon);
  // The flags add up over the calls: the three of the add and NIF_ICON of the modify.
  EXPECT_EQ(s.flags, NIF_MESSAGE | NIF_TIP | NIF_INFO | NIF_ICON);
  // The first layout has a 64-character tip and no balloon.
  NOTIFYICONDATAA v1 = Icon(w, 2, NOTIFYICONDATAA_V1_SIZE);
  v1.uFlags = NIF_TIP | NIF_INFO;
  // 100 characters run past the 64-byte tip of the first layout but stay inside the larger
  // structure, so only cbSize can tell where the tip ends. 63 are kept, the last of the 64 places
  // being the terminator's.
  std::memset(v1.szTip, 'x', 100);
  std::strcpy(v1.szInfo, "ignored");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &v1));
  ASSERT_TRUE(platform::user::GetNotifyIcon(w, 2, &s));
  EXPECT_EQ(s.tip, std::string(63, 'x'));
  EXPECT_EQ(s.infoText, "");
}

TEST_F(DesktopFixture, ABalloonShowsThroughTheServiceOrTheCallFailsAndChangesNothing) {
  HWND w = NewWindow();
  NOTIFYICONDATAA d = Icon(w, 5);
  d.uFlags = NIF_MESSAGE | NIF_INFO;
  d.uCallbackMessage = WM_APP + 1;
  std::strcpy(d.szInfo, "Missed call");
  std::strcpy(d.szInfoTitle, "Phone");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  // A change without a balloon leaves it be; an empty balloon text takes it down.
  NOTIFYICONDATAA tip = Icon(w, 5);
  tip.uFlags = NIF_TIP;
  std::strcpy(tip.szTip, "Phone");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &tip));
  // The structure starts zeroed, so NIF_INFO here names an empty balloon text, which is the
  // request to hide.
  NOTIFYICONDATAA none = Icon(w, 5);
  none.uFlags = NIF_INFO;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &none));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &d));
  // Removing the icon takes its balloon with it.
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
  // Five calls leave four entries: the add shows, the tip change adds nothing, the empty text
  // hides, the second modify shows again and the delete hides.
  EXPECT_EQ(g_balloons, (std::vector<std::string>{"show 5 Phone: Missed call", "hide 5", "show 5 Phone: Missed call",
                                                  "hide 5"}));
  // Without a notification service: the call fails and the icon is not there.
  platform::user::SetBalloonPresenter({});
  // Cleared first, so that a non-zero error afterwards must come from the failed add.
  SetLastError(0);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &d));
  EXPECT_NE(GetLastError(), 0u);
  // With no state to fill, the call only answers whether the icon exists.
  EXPECT_FALSE(platform::user::GetNotifyIcon(w, 5, nullptr));
  // An icon without a balloon needs no service.
  NOTIFYICONDATAA plain = Icon(w, 6);
  plain.uFlags = NIF_TIP;
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &plain));
  // A service that could not show it: the modify fails and the icon keeps what it had.
  platform::user::SetBalloonPresenter({[](HWND, UINT, const platform::user::NotifyIconState&) { return false; },
                                       nullptr});
  NOTIFYICONDATAA both = Icon(w, 6);
  both.uFlags = NIF_TIP | NIF_INFO;
  std::strcpy(both.szTip, "changed");
  std::strcpy(both.szInfo, "text");
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &both));
  platform::user::NotifyIconState s;
  ASSERT_TRUE(platform::user::GetNotifyIcon(w, 6, &s));
  // Icon 6 was added with a tip alone. Had the failed modify been applied in part, NIF_INFO would
  // be among the flags.
  EXPECT_EQ(s.flags, NIF_TIP);
  EXPECT_EQ(s.infoText, "");
}

TEST_F(DesktopFixture, UserActionsOnAnIconArriveAsItsCallbackMessage) {
  HWND w = NewWindow();
  NOTIFYICONDATAA d = Icon(w, 42);
  d.uFlags = NIF_MESSAGE;
  d.uCallbackMessage = WM_APP + 9;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
  NOTIFYICONDATAA silent = Icon(w, 43);  // no callback message
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &silent));
  EXPECT_TRUE(platform::user::DeliverNotifyIconMouse(w, 42, 0x202));
  // Icon 43 exists but named no callback message, and 44 was never added. Both report failure, and
  // the single entry in g_seen below shows that neither sent anything.
  EXPECT_FALSE(platform::user::DeliverNotifyIconMouse(w, 43, 0x202));
  EXPECT_FALSE(platform::user::DeliverNotifyIconMouse(w, 44, 0x202));
  Pump();
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, WM_APP + 9);
  // The owner tells its icons apart by wParam, the id, and learns the mouse message from lParam.
  EXPECT_EQ(g_seen[0].wParam, 42u);
  EXPECT_EQ(g_seen[0].lParam, 0x202);
  // After the shell restarts, nothing is known until the owner adds its icons again.
  platform::user::ForgetAllNotifyIcons();
  EXPECT_FALSE(platform::user::DeliverNotifyIconMouse(w, 42, 0x202));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &d));
}

TEST_F(DesktopFixture, DeviceRegistrationsCheckTheirFilterAndWindow) {
  HWND w = NewWindow();
  HWND gone = NewWindow();
  DestroyWindow(gone);
  DEV_BROADCAST_DEVICEINTERFACE_A good{};
  good.dbcc_size = sizeof good;
  good.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  good.dbcc_classguid = kClassA;
  DEV_BROADCAST_DEVICEINTERFACE_A shortFilter = good;
  // 12 bytes of header and 16 of class GUID: the record ends where the name would begin, and that
  // is too short for a filter.
  shortFilter.dbcc_size = 28;
  DEV_BROADCAST_DEVICEINTERFACE_A volume = good;
  volume.dbcc_devicetype = DBT_DEVTYP_VOLUME;
  // A bare header is all a caller may own: nothing past its stated size is read.
  auto* bare = new DEV_BROADCAST_HDR{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, 0};
  struct Case {
    HANDLE window;
    void* filter;
    DWORD error;
  } cases[] = {
      {w, &shortFilter, ERROR_INVALID_PARAMETER},
      {w, &volume, ERROR_INVALID_PARAMETER},
      {w, nullptr, ERROR_INVALID_PARAMETER},
      {w, bare, ERROR_INVALID_PARAMETER},
      {gone, &good, ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    // Several cases in a row expect the same error, so without this reset a call that set none
    // would pass on the value left by the one before.
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationA(c.window, c.filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  delete bare;
  // Makes a registration with a good filter and a live window fail with the given error, until 0
  // is set again.
  platform::user::SetDeviceNotificationFailure(ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(RegisterDeviceNotificationA(w, &good, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  platform::user::SetDeviceNotificationFailure(0);
  HDEVNOTIFY h = RegisterDeviceNotificationA(w, &good, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(UnregisterDeviceNotification(h));
  // A handle can be given back once; the second attempt is refused.
  EXPECT_FALSE(UnregisterDeviceNotification(h));
}

TEST_F(DesktopFixture, DeviceBroadcastsReachTheWindowsOfTheirClass) {
  HWND a = NewWindow();
  HWND b = NewWindow();
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kClassA;
  ASSERT_NE(RegisterDeviceNotificationA(a, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  // The same structure is changed in place for the second window. The first registration must hold
  // its own copy of the class, or the broadcast for kClassA below would find no window.
  filter.dbcc_classguid = kClassB;
  ASSERT_NE(RegisterDeviceNotificationA(b, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  const std::string name = "\\\\?\\HID#VID_046D&PID_C52B";
  // The result is the number of windows reached. Nothing is pumped before g_seen is checked, so
  // the window procedure has to run before the broadcast returns.
  EXPECT_EQ(platform::user::BroadcastDeviceInterface(DBT_DEVICEARRIVAL, kClassA, name), 1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].wParam, DBT_DEVICEARRIVAL);
  // {size, type 5, reserved}, the class GUID, the name and its terminator.
  std::vector<uint8_t> expected(28 + name.size() + 1, 0);
  const DWORD head[3] = {static_cast<DWORD>(expected.size()), 5, 0};
  std::memcpy(expected.data(), head, sizeof head);
  std::memcpy(expected.data() + 12, &kClassA, 16);
  std::memcpy(expected.data() + 28, name.data(), name.size());
  EXPECT_EQ(g_seen[0].record, expected);
  // A window that is gone no longer counts, and its registration goes with it.
  DestroyWindow(a);
  // Window b is still registered, but for kClassB, so it is not counted. It is the one
  // registration left.
  EXPECT_EQ(platform::user::BroadcastDeviceInterface(DBT_DEVICEREMOVECOMPLETE, kClassA, name), 0);
  EXPECT_EQ(platform::user::DeviceRegistrations().size(), 1u);
  // A volume change goes to every top-level window.
  g_seen.clear();
  // Window b gets this without having registered for volumes. The count is a lower bound because
  // the process may have other top-level windows.
  EXPECT_GE(platform::user::BroadcastVolume(DBT_DEVICEARRIVAL, 0x10, 1), 1);
  ASSERT_FALSE(g_seen.empty());
  // {size 20, type 2, reserved}, the unit mask, the flags and the padding the system sends.
  const uint8_t volume[20] = {20, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(g_seen.back().record, std::vector<uint8_t>(volume, volume + 20));
}

TEST_F(DesktopFixture, KeyTableFollowsSyntheticEvents) {
  EXPECT_EQ(GetAsyncKeyState('A'), 0);
  keybd_event('A', 0x1E, 0, 0);
  // Reading clears the low bit, so the second read gives 0x8000 while the key is still held.
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState('A')), 0x8001);  // down, pressed since last read
  EXPECT_EQ(static_cast<uint16_t>(GetAsyncKeyState('A')), 0x8000);
  keybd_event('A', 0x1E, KEYEVENTF_KEYUP, 0);
  EXPECT_EQ(GetAsyncKeyState('A'), 0);
  // Taking the events also empties the list, as the second call shows.
  auto events = platform::user::TakeKeyEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].flags, KEYEVENTF_KEYUP);
  EXPECT_TRUE(platform::user::TakeKeyEvents().empty());
  EXPECT_EQ(GetAsyncKeyState(-1), 0);
  EXPECT_EQ(GetAsyncKeyState(4096), 0);
  struct Map {
    UINT vk;
    UINT scan;
  } maps[] = {{'A', 0x1E}, {'Z', 0x2C}, {'0', 0x0B}, {VK_RETURN, 0x1C}, {VK_DELETE, 0x53}, {VK_F1 + 9, 0x44},
              {0xE7, 0}};
  for (const Map& m : maps) {
    EXPECT_EQ(MapVirtualKeyA(m.vk, MAPVK_VK_TO_VSC), m.scan) << m.vk;
    // A key without a scan code, such as 0xE7 here, maps to 0, and there is no way back from 0 to
    // check.
    if (m.scan != 0) EXPECT_EQ(MapVirtualKeyA(m.scan, MAPVK_VSC_TO_VK), m.vk) << m.vk;
  }
  EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 0);
  platform::user::SetMouseButtonsSwapped(true);
  EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 1);
}

TEST(ProcessStatus, FiguresComeFromTheKernelsStatusText) {
  const char* status =
      "Name:\tvyrcc\nVmPeak:\t  20000 kB\nVmSize:\t  18000 kB\nVmHWM:\t    9000 kB\nVmRSS:\t    8000 kB\n"
      "VmData:\t    3000 kB\nVmStk:\t     132 kB\n";
  PROCESS_MEMORY_COUNTERS c{};
  ASSERT_TRUE(platform::user::ParseProcessStatus(status, &c));
  EXPECT_EQ(c.WorkingSetSize, 8000u * 1024);
  EXPECT_EQ(c.PeakWorkingSetSize, 9000u * 1024);
  // The sum of VmData and VmStk, 3000 + 132 kB, not VmSize. The text counts in kB and the
  // structure in bytes, hence the factor 1024.
  EXPECT_EQ(c.PagefileUsage, 3132u * 1024);
  EXPECT_EQ(c.cb, sizeof c);
  // In order: no text, no value, a unit without a number, the name not at the start of its line,
  // and a number too large for 64 bits.
  const char* bad[] = {"", "VmRSS:\n", "VmRSS: kB\n", "XVmRSS: 5 kB\n", "VmRSS: 99999999999999999999999 kB\n"};
  for (const char* text : bad) EXPECT_FALSE(platform::user::ParseProcessStatus(text, &c)) << text;
  EXPECT_FALSE(platform::user::ParseProcessStatus(nullptr, &c));
  // The real process has a working set; another process cannot be asked.
  ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c));
  EXPECT_GT(c.WorkingSetSize, 0u);
  EXPECT_FALSE(GetProcessMemoryInfo(reinterpret_cast<HANDLE>(uintptr_t{1234}), &c, sizeof c));
  // 8 bytes cannot hold the structure, so the call fails instead of filling part of it.
  EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), &c, 8));
}

TEST(Machine, AdapterAddressesAreParsedStrictly) {
  // Accepted are 6 or 8 groups of two hex digits in either case, split by colons, with or without
  // a newline at the end. Nine groups are refused, as they would not fit the 8-byte buffer.
  struct Case {
    const char* text;
    bool ok;
    size_t length;
    uint8_t first;
  } cases[] = {
      {"52:54:00:12:34:56\n", true, 6, 0x52}, {"AA:bb:CC:dd:EE:ff", true, 6, 0xAA},
      {"00:11:22:33:44:55:66:77", true, 8, 0x00}, {"00:11:22:33:44:55:66:77:88", false, 0, 0},
      {"0:11:22", false, 0, 0}, {"zz:11", false, 0, 0}, {"11:", false, 0, 0}, {"", false, 0, 0},
      {"11-22-33", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t address[8] = {0};
    size_t length = 0;
    EXPECT_EQ(platform::user::ParseAdapterAddress(c.text, address, &length), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(length, c.length) << c.text;
      EXPECT_EQ(address[0], c.first) << c.text;
    }
  }
}

namespace {
int g_paints = 0;
// Counts paints and returns without validating, so an area that is gone after UpdateWindow was
// cleared by UpdateWindow and not by this procedure.
LRESULT PaintCountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    g_paints++;
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(Paint, InvalidAreasGrowUntilTheWindowIsUpdated) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PaintCountingProc;
  wc.lpszClassName = "PaintCountingWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "PaintCountingWindow", "", WS_POPUP, 0, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  g_paints = 0;
  RECT r;
  EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_EQ(g_paints, 0);  // nothing invalid: no paint
  // The invalid area is one rectangle around both: left min(10, 30) = 10, top min(10, 5) = 5,
  // right max(20, 40) = 40, bottom max(20, 15) = 20.
  RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
  InvalidateRect(w, &a, FALSE);
  InvalidateRect(w, &b, TRUE);
  ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 5);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 20);
  // The same rectangle as a. Even an area that was invalidated on its own cannot be cut back out
  // of the merged one.
  RECT part{10, 10, 20, 20};
  ValidateRect(w, &part);  // does not cover the whole area: it stays
  EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE));
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_EQ(g_paints, 1);
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  InvalidateRect(w, nullptr, FALSE);  // the whole client area
  ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
  EXPECT_EQ(r.right, 100);
  EXPECT_EQ(r.bottom, 50);
  // Once the window is destroyed its handle is refused by all three calls.
  DestroyWindow(w);
  EXPECT_FALSE(InvalidateRect(w, nullptr, FALSE));
  EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE));
  EXPECT_FALSE(UpdateWindow(w));
}
