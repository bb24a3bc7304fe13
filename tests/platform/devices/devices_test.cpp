// Device queries over a device tree of our own in the kernel's layout: each class lists its
// devices with their numbers and the USB device they hang on; volumes only when mounted.
#include <gtest/gtest.h>

#include "device_tree.h"
#include "platform/devices/devices.h"

namespace {

using namespace platform::devices;

// Runs the device queries against a DeviceTree in place of the running system's devices. The
// fixture builds the tree before SetUp hands its paths to the library, and TearDown withdraws them
// before the tree is deleted, so the library is not left pointing at a removed folder. Names joins
// a result into one comma-separated string, which checks content and order together.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override { SetDeviceTreeRoot(tree.sys(), tree.mounts()); }
  void TearDown() override { SetDeviceTreeRoot("", ""); }
  static std::string Names(const std::vector<Device>& devices) {
    std::string out;
    for (const Device& d : devices) out += (out.empty() ? "" : ",") + d.name;
    return out;
  }
  vyr::testing::DeviceTree tree;
};

TEST_F(Devices, EachClassListsItsDevices) {
  // The tree creates sdb before sda, so the expected order is by name. loop0 is a block device too
  // but must not count as a disk.
  EXPECT_EQ(Names(QueryDevices(DeviceClass::Disk)), "sda,sdb");
  EXPECT_EQ(Names(QueryDevices(DeviceClass::Partition)), "sdb1");
  EXPECT_EQ(Names(QueryDevices(DeviceClass::CdRom)), "sr0");
  // Only sda and sdb1 are sources in the mounts table; sdb itself is not mounted.
  EXPECT_EQ(Names(QueryDevices(DeviceClass::Volume)), "sda,sdb1");
  EXPECT_EQ(Names(QueryDevices(DeviceClass::ComPort)), "ttyUSB0");
  EXPECT_EQ(Names(QueryDevices(DeviceClass::Hid)), "hidraw0");
  EXPECT_EQ(Names(QueryDevices(DeviceClass::Tape)), "");
  EXPECT_EQ(Names(QueryDevices(DeviceClass::WriteOnce)), "");
}

TEST_F(Devices, ADiskOnUSBCarriesItsUSBDevice) {
  const std::vector<Device> disks = QueryDevices(DeviceClass::Disk);
  ASSERT_EQ(disks.size(), 2u);
  const Device& stick = disks[1];
  EXPECT_EQ(stick.devicePath, "/dev/sdb");
  EXPECT_TRUE(stick.hasNumbers);
  EXPECT_EQ(stick.major, 8u);
  EXPECT_EQ(stick.minor, 16u);
  EXPECT_EQ(stick.friendlyName, "Cruzer Blade");
  EXPECT_EQ(stick.manufacturer, "SanDisk");
  EXPECT_EQ(stick.hardwareId, "scsi:t-0x00");
  // Ids start with /sys although the tree lies in a temporary folder: the root is swapped for the
  // usual prefix.
  EXPECT_EQ(stick.instanceId, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb");
  EXPECT_EQ(stick.parentId, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0");
  ASSERT_TRUE(stick.onUsb);
  EXPECT_EQ(stick.usb.vendorId, 0x0781u);
  EXPECT_EQ(stick.usb.productId, 0x5567u);
  EXPECT_EQ(stick.usb.release, 0x0126u);
  EXPECT_EQ(stick.usb.usbVersion, 0x0200u);
  EXPECT_EQ(stick.usb.port, 2u);
  EXPECT_EQ(stick.usb.serial, "4C530001");
  EXPECT_EQ(stick.usb.hubPath, "/sys/devices/pci0000:00/0000:00:14.0/usb1");
  EXPECT_FALSE(disks[0].onUsb);
}

TEST_F(Devices, HIDIdsVolumesAndFolders) {
  const std::vector<Device> hid = QueryDevices(DeviceClass::Hid);
  ASSERT_EQ(hid.size(), 1u);
  EXPECT_EQ(hid[0].hidVendor, 0x046Du);
  EXPECT_EQ(hid[0].hidProduct, 0xC52Bu);
  const std::vector<Device> volumes = QueryDevices(DeviceClass::Volume);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[1].mountPoint, "/media/my stick");
  Device device;
  // The folder need not exist; the mount point above it decides. "/home/user" has only "/" above
  // it and so gives sda, and a relative path gives nothing.
  ASSERT_TRUE(BlockDeviceOfFolder("/media/my stick/photos", &device));
  EXPECT_EQ(device.name, "sdb1");
  EXPECT_TRUE(device.onUsb);
  ASSERT_TRUE(BlockDeviceOfFolder("/home/user", &device));
  EXPECT_EQ(device.name, "sda");
  EXPECT_FALSE(BlockDeviceOfFolder("relative", &device));
}

}  // namespace
