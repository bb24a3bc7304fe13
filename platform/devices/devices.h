// The machine's devices of a few interface classes as the kernel's device tree (sysfs) lists
// them: disks, CD drives, partitions, mounted volumes, tapes, floppies, medium changers,
// storage ports, serial ports and HID devices, each with its kernel names, its device numbers,
// and the USB device it hangs on (read from the USB device's own attributes). Read-only; a test
// may point the tree's root and the mount table elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::devices {

enum class DeviceClass {
  Hid, Disk, CdRom, Partition, Tape, WriteOnce, Volume, MediumChanger, Floppy, CdChanger, StoragePort, ComPort,
};

struct UsbDevice {
  uint32_t usbVersion = 0;  // bcdUSB, e.g. 0x0200
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  uint32_t release = 0;     // bcdDevice
  uint32_t port = 0;        // the port on its hub
  std::string instanceId;   // the USB device's tree path ("/sys/devices/.../1-1")
  std::string hubPath;      // the hub's tree path
  std::string manufacturer, product, serial;
};

struct Device {
  std::string name;        // kernel name ("sda", "ttyUSB0", "hidraw0")
  std::string devicePath;  // "/dev/<name>"
  std::string instanceId;  // the device's tree path
  std::string parentId;    // the tree path of its parent device
  std::string hardwareId;  // the bus's modalias, else the driver name, else empty
  std::string friendlyName, manufacturer;
  bool hasNumbers = false;
  uint32_t major = 0, minor = 0;
  bool onUsb = false;
  UsbDevice usb;
  // HID devices: the ids of the HID bus.
  uint32_t hidVendor = 0, hidProduct = 0, hidVersion = 0;
  // Volumes: where the device is mounted (a Linux path), empty when it is not.
  std::string mountPoint;
  // The device manager's capability bits below.
  uint32_t capabilities = 0;
};
constexpr uint32_t kCapabilityEjectSupported = 0x2;
constexpr uint32_t kCapabilityRemovable = 0x4;
constexpr uint32_t kCapabilityUniqueId = 0x10;
constexpr uint32_t kCapabilitySurpriseRemovalOk = 0x80;

std::vector<Device> QueryDevices(DeviceClass deviceClass);
// The USB device above a tree path (the nearest ancestor with a vendor id); false when none.
bool UsbDeviceAbove(const std::string& treePath, UsbDevice* usb);
// The USB device the bus lists under a kernel name ("1-2"); false when none.
bool UsbDeviceByName(const std::string& name, UsbDevice* usb);
// The block device that holds a folder (from the mount table); false when none does.
bool BlockDeviceOfFolder(const std::string& folder, Device* device);

// Test roots: the folder read as /sys, the mount table file, and the folder names in /dev.
void SetDeviceTreeRoot(const std::string& sysRoot, const std::string& mountTable);

}  // namespace platform::devices
