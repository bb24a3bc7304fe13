// A small device tree in the kernel's layout for the device tests: a USB stick (disk sdb with
// partition sdb1, mounted), a SATA disk sda, a CD drive, a USB serial port, a plain terminal
// without a device, and a USB HID device.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vyr::testing {

// Builds a miniature sysfs tree and a mounts table in a fresh temporary directory when
// constructed, and removes both when destroyed. Write and Link create missing parent folders, and
// Block combines them into the entries of one disk or partition, so the constructor can just list
// paths relative to the root. Links are stored as absolute paths under that root, so the tree
// works only where it was made. Callers take the root from sys() and the table from mounts(), both
// valid as long as the object lives.
class DeviceTree {
 public:
  DeviceTree() {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
    // array.
    char tmpl[] = "/tmp/vyrsysXXXXXX";
    root_ = mkdtemp(tmpl);
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    Write(usb + "/idVendor", "0781");
    Write(usb + "/idProduct", "5567");
    Write(usb + "/bcdDevice", "0126");
    // The leading blank belongs to the value: the tests expect 0x0200 from " 2.00".
    Write(usb + "/version", " 2.00");
    Write(usb + "/devpath", "2");
    Write(usb + "/manufacturer", "SanDisk");
    Write(usb + "/product", "Cruzer Blade");
    Write(usb + "/serial", "4C530001");
    const std::string scsi = usb + "/1-2:1.0/host6/target6:0:0/6:0:0:0";
    // Model and vendor are padded with blanks to 16 and 8 characters; the tests expect them back
    // trimmed.
    Write(scsi + "/model", "Cruzer Blade    ");
    Write(scsi + "/vendor", "SanDisk ");
    Write(scsi + "/modalias", "scsi:t-0x00");
    Block(scsi + "/block/sdb", "sdb", "8:16", false);
    Block(scsi + "/block/sdb/sdb1", "sdb1", "8:17", true);
    const std::string sata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    Write(sata + "/model", "Samsung SSD");
    Write(sata + "/vendor", "ATA");
    Block(sata + "/block/sda", "sda", "8:0", false);
    const std::string cd = "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0";
    Write(cd + "/model", "DVD-RW");
    Block(cd + "/block/sr0", "sr0", "11:0", false);
    Write(cd + "/block/sr0/removable", "1");
    Block("devices/virtual/block/loop0", "loop0", "7:0", false);
    const std::string serial = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    Write(serial + "/idVendor", "0403");
    Write(serial + "/idProduct", "6001");
    Write(serial + "/devpath", "3");
    Write(serial + "/product", "FT232R");
    Write(serial + "/1-3:1.0/ttyUSB0/tty/ttyUSB0/dev", "188:0");
    Link("class/tty/ttyUSB0", serial + "/1-3:1.0/ttyUSB0/tty/ttyUSB0");
    Link(serial + "/1-3:1.0/ttyUSB0/tty/ttyUSB0/device", serial + "/1-3:1.0/ttyUSB0");
    Write("devices/virtual/tty/tty1/dev", "4:1");
    Link("class/tty/tty1", "devices/virtual/tty/tty1");
    const std::string hid = "devices/pci0000:00/0000:00:14.0/usb1/1-4";
    Write(hid + "/idVendor", "046d");
    Write(hid + "/idProduct", "c52b");
    Write(hid + "/devpath", "4");
    const std::string hidDevice = hid + "/1-4:1.0/0003:046D:C52B.0001";
    Write(hidDevice + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C52B\nHID_NAME=Receiver\n");
    Write(hidDevice + "/hidraw/hidraw0/dev", "243:0");
    Link("class/hidraw/hidraw0", hidDevice + "/hidraw/hidraw0");
    Link(hidDevice + "/hidraw/hidraw0/device", hidDevice);
    // A blank in a mount point is written as octal \040 here, so the third entry means "/media/my
    // stick". The proc entry names no block device and must not turn up as a volume.
    std::ofstream(root_ + "/mounts") << "/dev/sda /  ext4 rw 0 0\nproc /proc proc rw 0 0\n"
                                        "/dev/sdb1 /media/my\\040stick vfat rw 0 0\n";
  }
  ~DeviceTree() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string sys() const { return root_; }
  std::string mounts() const { return root_ + "/mounts"; }

 private:
  void Write(const std::string& relative, const std::string& text) {
    const std::filesystem::path path = root_ + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
  }
  void Link(const std::string& relative, const std::string& target) {
    const std::filesystem::path path = root_ + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(root_ + "/" + target, path);
  }
  void Block(const std::string& path, const std::string& name, const std::string& numbers, bool partition) {
    Write(path + "/dev", numbers);
    // A partition is marked by its "partition" file and gets no device link. A disk links to the
    // folder two levels up: .../6:0:0:0/block/sdb points to .../6:0:0:0.
    if (partition) Write(path + "/partition", "1");
    else Link(path + "/device", std::filesystem::path(path).parent_path().parent_path().string());
    Link("class/block/" + name, path);
  }
  std::string root_;
};

}  // namespace vyr::testing
