// Devices coming and going: the device manager's events as Windows programs hear them (disk,
// USB and HID interface names, volumes with a drive letter kept until they go), a record read
// by libudev from the machine's own device tree, and a real kernel event reaching a registered
// window through the monitor.
#include <gtest/gtest.h>
#include <libudev.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/user/device_monitor.h"
#include "platform/user/user.h"

namespace {

using platform::user::DeviceChange;
using platform::user::DeviceRecord;
using platform::user::VolumeLetters;

// Bit n of a unit mask stands for the letter 'A' + n, so C is 4, D is 8, E is 16 and F is 32. The
// same bits serve as the drives already in use and as the letter an expected volume change
// carries.
constexpr DWORD kDriveC = 1u << 2, kDriveD = 1u << 3, kDriveE = 1u << 4, kDriveF = 1u << 5;

// An expected interface change; volume and unitMask keep their defaults because they belong to the
// other kind of change.
DeviceChange Interface(WPARAM event, const GUID& cls, const std::string& name) {
  DeviceChange c;
  c.event = event;
  c.interfaceClass = cls;
  c.name = name;
  return c;
}
// An expected volume change, told apart from an interface by the volume flag; it has no class and
// no name.
DeviceChange Volume(WPARAM event, DWORD mask) {
  DeviceChange c;
  c.event = event;
  c.volume = true;
  c.unitMask = mask;
  return c;
}

}  // namespace

TEST(DeviceChanges, EventsBecomeTheBroadcastsWindowsProgramsHear) {
  // The class GUIDs as text, in lower case. Each one closes the device names of its class, after
  // the last '#'.
  const std::string disk = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  const std::string usb = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::string hid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // Shared by the first table row and the letter checks further down, where the same device
  // arrives, goes and arrives again.
  const DeviceRecord stickPartition{"add", "block", "partition", "sdb1", "/sys/devices/x/block/sdb/sdb1",
                                    {{"ID_FS_USAGE", "filesystem"}, {"ID_FS_TYPE", "vfat"}}};
  // One record may give no change, one, or two, and the order counts: a disk with a file system
  // announces its interface before its volume. In USB names the ids are padded to four upper-case
  // digits ("46d" becomes "046D", "2" becomes "0002"). A serial loses the characters that have a
  // meaning in the name, so "ABC#12\3" becomes "ABC123".
  struct Case {
    const char* what;
    DeviceRecord record;
    std::vector<DeviceChange> expected;
  } cases[] = {
      {"a USB stick's partition with a file system, probed by udev", stickPartition,
       {Volume(DBT_DEVICEARRIVAL, kDriveD)}},
      {"a partition the kernel announces (no probe)",
       {"add", "block", "partition", "loop3p1", "/sys/devices/virtual/block/loop3/loop3p1", {}},
       {Volume(DBT_DEVICEARRIVAL, kDriveD)}},
      {"swap space is no volume",
       {"add", "block", "partition", "sda2", "/sys/devices/y/sda2", {{"ID_FS_USAGE", "other"}}},
       {}},
      {"a whole disk: its interface",
       {"add", "block", "disk", "sdb", "/sys/devices/x/block/sdb", {{"ID_PART_TABLE_TYPE", "dos"}}},
       {Interface(DBT_DEVICEARRIVAL, platform::user::kDiskInterfaceClass, "\\\\?\\BLOCK#DISK#sdb#" + disk)}},
      {"a whole disk with a file system: its interface and a volume",
       {"add", "block", "disk", "sdc", "/sys/devices/x/block/sdc", {{"ID_FS_USAGE", "filesystem"}}},
       {Interface(DBT_DEVICEARRIVAL, platform::user::kDiskInterfaceClass, "\\\\?\\BLOCK#DISK#sdc#" + disk),
        Volume(DBT_DEVICEARRIVAL, kDriveD)}},
      {"a USB device with its serial",
       {"remove", "usb", "usb_device", "1-2", "/sys/devices/u/1-2",
        {{"PRODUCT", "46d/c52b/1201"}, {"ID_SERIAL_SHORT", "ABC#12\\3"}}},
       {Interface(DBT_DEVICEREMOVECOMPLETE, platform::user::kUsbDeviceInterfaceClass,
                  "\\\\?\\USB#VID_046D&PID_C52B#ABC123#" + usb)}},
      {"a USB device without a serial is named by its place on the bus",
       {"add", "usb", "usb_device", "3-1.4", "/sys/devices/u/3-1.4", {{"PRODUCT", "1d6b/2/606"}}},
       {Interface(DBT_DEVICEARRIVAL, platform::user::kUsbDeviceInterfaceClass,
                  "\\\\?\\USB#VID_1D6B&PID_0002#3-1.4#" + usb)}},
      {"a USB interface is not a device", {"add", "usb", "usb_interface", "1-2:1.0", "/s", {{"PRODUCT", "46d/c52b/1"}}}, {}},
      {"a HID device",
       {"add", "hid", "", "0003:046D:C52B.0001", "/sys/devices/h", {{"HID_ID", "0003:0000046D:0000C52B"}}},
       {Interface(DBT_DEVICEARRIVAL, platform::user::kHidInterfaceClass,
                  "\\\\?\\HID#VID_046D&PID_C52B#0003:046D:C52B.0001#" + hid)}},
      {"a HID device with a malformed id", {"add", "hid", "", "x", "/s", {{"HID_ID", "0003:zz:1"}}}, {}},
      {"a USB device with an overlong product", {"add", "usb", "usb_device", "1-1", "/s", {{"PRODUCT", "123456789/1/1"}}}, {}},
      {"a change is neither arrival nor removal", {"change", "block", "disk", "sdb", "/s", {}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set of letters for each row, so no row depends on the one before it. With C in use,
    // the first letter given is D.
    VolumeLetters letters;
    EXPECT_EQ(platform::user::DeviceChangesOf(c.record, &letters, kDriveC), c.expected);
  }

  // Letters: past the drives in use and those given, the same again for the same device, and
  // a removal announces the letter the device had, which is free again afterwards.
  VolumeLetters letters;
  const DeviceRecord other{"add", "block", "partition", "sdc1", "/sys/devices/x/block/sdc/sdc1", {}};
  // C and D are in use (mask 12), so the first free letter is E.
  EXPECT_EQ(platform::user::DeviceChangesOf(stickPartition, &letters, kDriveC | kDriveD),
            std::vector<DeviceChange>{Volume(DBT_DEVICEARRIVAL, kDriveE)});
  // The mask still does not hold E, but the letters object remembers giving it to the first
  // partition, so this one gets F.
  EXPECT_EQ(platform::user::DeviceChangesOf(other, &letters, kDriveC | kDriveD),
            std::vector<DeviceChange>{Volume(DBT_DEVICEARRIVAL, kDriveF)});
  // The removal keeps the syspath of the arrival and loses its properties. The letter has to come
  // from what was remembered, because ID_FS_USAGE can no longer show that this was a volume.
  DeviceRecord gone = stickPartition;
  gone.action = "remove";
  gone.properties.clear();  // a removal may carry less than the arrival did
  EXPECT_EQ(platform::user::DeviceChangesOf(gone, &letters, kDriveC | kDriveD),
            std::vector<DeviceChange>{Volume(DBT_DEVICEREMOVECOMPLETE, kDriveE)});
  // The first removal gave the letter back, so a second one finds nothing to announce.
  EXPECT_TRUE(platform::user::DeviceChangesOf(gone, &letters, kDriveC | kDriveD).empty()) << "announced once";
  // This record shares the name "sdc1" with a partition that still holds F and differs in its
  // syspath. A lookup by name would wrongly announce that F is gone.
  DeviceRecord never = other;
  never.syspath = "/sys/devices/never/announced";
  never.action = "remove";
  EXPECT_TRUE(platform::user::DeviceChangesOf(never, &letters, kDriveC).empty());
  // E was freed by the removal while F is still held, so the returning partition gets E again.
  EXPECT_EQ(platform::user::DeviceChangesOf(stickPartition, &letters, kDriveC | kDriveD),
            std::vector<DeviceChange>{Volume(DBT_DEVICEARRIVAL, kDriveE)});
}

// A device of this machine as libudev reads it from the device tree.
TEST(DeviceChanges, ARecordReadByLibudevFromTheDeviceTree) {
  if (access("/sys/class/block/loop0", F_OK) != 0) GTEST_SKIP() << "this machine has no loop0 device";
  udev* context = udev_new();
  ASSERT_NE(context, nullptr);
  udev_device* device = udev_device_new_from_syspath(context, "/sys/class/block/loop0");
  ASSERT_NE(device, nullptr);
  // The record is checked after the device and the context are released, so it must own its
  // strings and not point into libudev's memory.
  DeviceRecord record = platform::user::DeviceRecordOf(device);
  udev_device_unref(device);
  udev_unref(context);
  // A device looked up by path was not delivered by an event, so libudev has no action for it and
  // the record holds an empty one.
  EXPECT_EQ(record.action, "");
  EXPECT_EQ(record.subsystem, "block");
  EXPECT_EQ(record.devtype, "disk");
  EXPECT_EQ(record.sysname, "loop0");
  EXPECT_EQ(record.properties["MAJOR"], "7");  // the loop driver's block major
  EXPECT_EQ(record.properties["DEVNAME"], "/dev/loop0");
  EXPECT_TRUE(platform::user::DeviceChangesOf(record, nullptr, kDriveC).empty()) << "no event, no change";
  // The same record becomes an arrival once it has an action. With no letters object passed, the
  // disk interface is the whole answer expected.
  record.action = "add";
  EXPECT_EQ(platform::user::DeviceChangesOf(record, nullptr, kDriveC),
            std::vector<DeviceChange>{Interface(DBT_DEVICEARRIVAL, platform::user::kDiskInterfaceClass,
                                                "\\\\?\\BLOCK#DISK#loop0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")});
}

namespace {
// Filled by the window procedure and read by the wait loop. Both run on the test's thread, since a
// window's messages are handled on the thread that made it, so no lock is needed.
std::vector<std::string> g_arrivals;
LRESULT RecordDeviceChange(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL && lParam != 0) {
    // lParam may point to one of several structures that share this header. The type in it has to
    // be checked before the block is read as a device interface.
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, reinterpret_cast<const void*>(lParam), sizeof header);
    if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      // The name is copied into a string because the block is good only while the message is being
      // handled.
      g_arrivals.emplace_back(reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam)->dbcc_name);
    }
    return 1;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
}  // namespace

// The kernel announces a device again when asked through the device's "uevent" file (what
// "udevadm trigger" does); the monitor hears it and the registered window gets the arrival.
// Asking needs root; the arrival of a device that is already there changes nothing on the
// machine.
TEST(DeviceMonitor, AKernelEventReachesTheRegisteredWindow) {
  const char* trigger = "/sys/class/block/loop0/uevent";
  if (geteuid() != 0 || access(trigger, W_OK) != 0) GTEST_SKIP() << "announcing a device needs root";
  // The monitor has to listen before the event is asked for, or the event could pass unheard.
  ASSERT_TRUE(platform::user::StartDeviceMonitor());
  EXPECT_TRUE(platform::user::DeviceMonitorRunning());
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordDeviceChange;
  wc.lpszClassName = "DeviceMonitorTest";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "DeviceMonitorTest", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  // Three DWORDs (12 bytes), a GUID (16) and one character of name make 29 bytes, which alignment
  // rounds up to 32.
  filter.dbcc_size = 32;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // With DEVICE_NOTIFY_ALL_INTERFACE_CLASSES the class in the filter is not consulted, so it is
  // left unset.
  HDEVNOTIFY registration =
      RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_NE(registration, nullptr);
  g_arrivals.clear();
  // The temporary stream is closed at the end of this statement, which writes "add" out at once. A
  // named stream could keep it in its buffer until the end of the test, after the wait.
  std::ofstream(trigger) << "add";
  const std::string expected = "\\\\?\\BLOCK#DISK#loop0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The whole list is searched, because the registration covers all classes and other devices may
  // arrive in the meantime.
  auto heard = [&] {
    for (const std::string& name : g_arrivals) {
      if (name == expected) return true;
    }
    return false;
  };
  // The window hears nothing unless this thread handles its messages. Each wait ends after 100 ms
  // at the latest, so the deadline is looked at even when no message comes.
  while (!heard() && std::chrono::steady_clock::now() < deadline) {
    MSG msg;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  EXPECT_TRUE(heard());
  // The registration ends before its window does, and the monitor stops last.
  UnregisterDeviceNotification(registration);
  DestroyWindow(window);
  platform::user::StopDeviceMonitor();
  EXPECT_FALSE(platform::user::DeviceMonitorRunning());
}
