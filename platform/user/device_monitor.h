// Devices that come and go on the machine, as the system announces them: a monitor thread
// hears the device manager's events (udev's, or the kernel's own where no udev daemon runs)
// for disks and partitions, USB devices and HID devices, and broadcasts each arrival and
// removal as WM_DEVICECHANGE: a device interface (disk, USB device, HID) to the windows
// registered for its class, a volume (a partition, or a disk holding a file system) to every
// top-level window, with a drive letter of its own that is kept until it goes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/user/notify_icon.h"

struct udev_device;

namespace platform::user {

// The device-interface classes announced.
constexpr GUID kDiskInterfaceClass = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kUsbDeviceInterfaceClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One event of the device manager: what happened to which device, and its properties.
struct DeviceRecord {
  std::string action;     // "add", "remove", "change", ...
  std::string subsystem;  // "block", "usb", "hid"
  std::string devtype;    // "disk", "partition", "usb_device", ...
  std::string sysname;    // "sdb1", "1-2", "0003:046D:C52B.0001"
  std::string syspath;    // "/sys/devices/..."
  std::map<std::string, std::string> properties;
};
// The record of a libudev device (the action is empty for a device not read from an event).
DeviceRecord DeviceRecordOf(udev_device* device);

// One WM_DEVICECHANGE to broadcast.
struct DeviceChange {
  WPARAM event = 0;  // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
  bool volume = false;
  DWORD unitMask = 0;  // volume: the drive's bit
  WORD flags = 0;      // volume: DBTF_ bits
  GUID interfaceClass{};
  std::string name;    // interface: the device's interface name
  bool operator==(const DeviceChange&) const = default;
};

// The drive letters given to volumes: from D: on, past the letters the drives already use,
// each kept for its device until that device goes.
class VolumeLetters {
 public:
  // The letter's bit for a new volume (0 when none is free); `used` are the drives' bits.
  DWORD Assign(const std::string& syspath, DWORD used);
  // The bit the device had (0 when it had none); the letter is free again.
  DWORD Release(const std::string& syspath);

 private:
  std::map<std::string, DWORD> given_;
};

// What an event means for the windows: nothing for other actions, other devices and records
// that lack what their name is made from.
std::vector<DeviceChange> DeviceChangesOf(const DeviceRecord& record, VolumeLetters* letters, DWORD usedDrives);

// Starts the monitor thread (once; true when it runs) and stops it. The monitor stops by
// itself when the process ends.
bool StartDeviceMonitor();
void StopDeviceMonitor();
bool DeviceMonitorRunning();

}  // namespace platform::user
