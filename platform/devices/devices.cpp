// Devices from the kernel's device tree (see devices.h).
#include "platform/devices/devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform::devices {
namespace {

namespace fs = std::filesystem;

// Guards both strings below. Readers copy the pair through Roots and release the lock before
// touching files, so a change of roots cannot mix an old tree with a new mount table, and Describe
// can call UsbDeviceAbove, which locks again.
std::mutex gRootLock;
std::string gSysRoot = "/sys";
std::string gMountTable = "/proc/self/mounts";

void Roots(std::string* sys, std::string* mounts) {
  std::lock_guard<std::mutex> guard(gRootLock);
  *sys = gSysRoot;
  *mounts = gMountTable;
}

// A missing or unreadable file gives an empty string, the same as an empty attribute, so callers
// need no check of their own.
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const size_t end = line.find_last_not_of(" \t\r\n");
  line.resize(end == std::string::npos ? 0 : end + 1);
  const size_t start = line.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : line.substr(start);
}

// Reads up to the first character that is not a hex digit and accepts a "0x" prefix: "046d" gives
// 1133. Text without a number, or too large, gives 0, which cannot be told from a real zero.
uint32_t Hex(const std::string& text) {
  try {
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  } catch (...) {
    return 0;
  }
}

// The tree path as the system names it ("/sys/devices/..."), whatever root is read.
std::string TreeName(const std::string& sys, const fs::path& path) {
  const std::string text = path.string();
  // With the root "/tmp/t", "/tmp/t/devices/x" becomes "/sys/devices/x". UsbDeviceAbove expects
  // this form and turns it back into a path under the root.
  if (text.compare(0, sys.size(), sys) == 0) return "/sys" + text.substr(sys.size());
  return text;
}

// "8:0" into the numbers.
bool Numbers(const fs::path& file, uint32_t* major, uint32_t* minor) {
  const std::string text = ReadLine(file);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  try {
    *major = static_cast<uint32_t>(std::stoul(text.substr(0, colon)));
    *minor = static_cast<uint32_t>(std::stoul(text.substr(colon + 1)));
  } catch (...) {
    return false;
  }
  return true;
}

// The mount table's entries: (source, target), octal escapes ("\040") decoded.
std::vector<std::pair<std::string, std::string>> Mounts(const std::string& table) {
  // Runs on fields already split: the kernel escapes blanks in names so that they do not break the
  // columns. "\040" is octal for 32, a space; i moves on by 3 here and by 1 in the loop, past all
  // four characters.
  auto decode = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        out += text[i];
      }
    }
    return out;
  };
  std::vector<std::pair<std::string, std::string>> mounts;
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string source, target;
    if (fields >> source >> target) mounts.emplace_back(decode(source), decode(target));
  }
  return mounts;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Judges by the name's beginning alone, so "sda1" passes as well; Wanted tells partitions apart by
// their "partition" file.
bool IsWholeDisk(const std::string& name) {
  for (const char* other : {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd"}) {
    if (StartsWith(name, other)) return false;
  }
  return true;
}

const char* ClassFolder(DeviceClass c) {
  switch (c) {
    case DeviceClass::Disk:
    case DeviceClass::CdRom:
    case DeviceClass::Partition:
    case DeviceClass::Volume:
    case DeviceClass::Floppy: return "block";
    case DeviceClass::Tape: return "scsi_tape";
    case DeviceClass::MediumChanger: return "scsi_changer";
    case DeviceClass::StoragePort: return "scsi_host";
    case DeviceClass::ComPort: return "tty";
    case DeviceClass::Hid: return "hidraw";
    default: return nullptr;  // no such devices on this system
  }
}

bool Wanted(DeviceClass c, const fs::path& entry, const std::string& name) {
  std::error_code ec;
  const bool partition = fs::exists(entry / "partition", ec);
  switch (c) {
    case DeviceClass::Disk: return !partition && IsWholeDisk(name);
    case DeviceClass::CdRom: return StartsWith(name, "sr");
    case DeviceClass::Partition: return partition;
    case DeviceClass::Floppy: return StartsWith(name, "fd");
    // A file system can lie on a partition or directly on an undivided disk, so both are
    // candidates here; QueryDevices then drops those that are not mounted.
    case DeviceClass::Volume: return partition || IsWholeDisk(name);
    // Serial ports are the terminals that sit on a real device.
    case DeviceClass::ComPort: return fs::exists(entry / "device", ec);
    default: return true;
  }
}

Device Describe(const std::string& sys, const fs::path& entry, const std::string& name) {
  std::error_code ec;
  Device d;
  d.name = name;
  d.devicePath = "/dev/" + name;
  // The class folder holds links into the device tree. The link is resolved because the parent and
  // the USB search both depend on the real place in the tree; if that fails, the id is made from
  // the class path.
  const fs::path tree = fs::canonical(entry, ec);
  d.instanceId = TreeName(sys, ec ? entry : tree);
  const fs::path deviceLink = entry / "device";
  // A partition has no "device" link, so its parent is the folder above it in the tree: for
  // ".../sda/sda1" that is the disk sda.
  const fs::path parent = fs::exists(deviceLink, ec) ? fs::canonical(deviceLink, ec) : tree.parent_path();
  d.parentId = TreeName(sys, parent);
  d.hardwareId = ReadLine(deviceLink / "modalias");
  d.friendlyName = ReadLine(deviceLink / "model");
  d.manufacturer = ReadLine(deviceLink / "vendor");
  d.hasNumbers = Numbers(entry / "dev", &d.major, &d.minor);
  d.onUsb = UsbDeviceAbove(d.instanceId, &d.usb);
  // A disk whose medium can be taken out says so itself; a partition asks its disk.
  const bool partition = fs::exists(entry / "partition", ec);
  const bool removableMedium = ReadLine((partition ? tree.parent_path() : tree) / "removable") == "1";
  if (removableMedium) d.capabilities |= kCapabilityEjectSupported | kCapabilityRemovable;
  if (d.onUsb) d.capabilities |= kCapabilityRemovable | kCapabilitySurpriseRemovalOk;
  if (d.onUsb && !d.usb.serial.empty()) d.capabilities |= kCapabilityUniqueId;
  return d;
}

}  // namespace

// An empty argument brings back the system's own path. Calls already running keep the roots they
// copied.
void SetDeviceTreeRoot(const std::string& sysRoot, const std::string& mountTable) {
  std::lock_guard<std::mutex> guard(gRootLock);
  gSysRoot = sysRoot.empty() ? "/sys" : sysRoot;
  gMountTable = mountTable.empty() ? "/proc/self/mounts" : mountTable;
}

bool UsbDeviceAbove(const std::string& treePath, UsbDevice* usb) {
  std::string sys, mounts;
  Roots(&sys, &mounts);
  if (!StartsWith(treePath, "/sys/")) return false;
  // Drops the five characters of "/sys/"; joined with its leading slash, the path would replace
  // the root instead of extending it.
  fs::path dir = fs::path(sys) / treePath.substr(5);
  const fs::path top = fs::path(sys) / "devices";
  std::error_code ec;
  // Climbs from the device towards the root and stops at "devices"; each step shortens the path,
  // so the loop ends. The nearest folder with an idVendor file is the USB device; interface
  // folders such as "1-2:1.0" lack one and are passed over. usb is filled only when one is found.
  for (; dir.string().size() > top.string().size(); dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    usb->vendorId = Hex(ReadLine(dir / "idVendor"));
    usb->productId = Hex(ReadLine(dir / "idProduct"));
    usb->release = Hex(ReadLine(dir / "bcdDevice"));
    // " 2.00" -> 0x0200
    const std::string version = ReadLine(dir / "version");
    const size_t dot = version.find('.');
    if (dot != std::string::npos) {
      try {
        // Both halves are binary-coded decimal, so they are read as hex: "2.10" gives 2 << 8 |
        // 0x10, which is 0x0210.
        usb->usbVersion = (std::stoul(version.substr(0, dot), nullptr, 16) << 8) | Hex(version.substr(dot + 1));
      } catch (...) {
        usb->usbVersion = 0;
      }
    }
    const std::string devpath = ReadLine(dir / "devpath");
    // devpath lists the ports from the root hub down, so the last number is the port on the
    // nearest hub: "1.4" gives 4, and "2", without a dot, gives 2.
    const size_t last = devpath.find_last_of('.');
    try {
      usb->port = static_cast<uint32_t>(std::stoul(last == std::string::npos ? devpath : devpath.substr(last + 1)));
    } catch (...) {
      usb->port = 0;
    }
    usb->instanceId = TreeName(sys, dir);
    usb->hubPath = TreeName(sys, dir.parent_path());
    usb->manufacturer = ReadLine(dir / "manufacturer");
    usb->product = ReadLine(dir / "product");
    usb->serial = ReadLine(dir / "serial");
    return true;
  }
  return false;
}

std::vector<Device> QueryDevices(DeviceClass deviceClass) {
  std::string sys, mounts;
  Roots(&sys, &mounts);
  std::vector<Device> devices;
  const char* folder = ClassFolder(deviceClass);
  if (!folder) return devices;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(fs::path(sys) / "class" / folder, ec)) entries.push_back(entry.path());
  // A directory is read in no fixed order; sorting keeps the list the same between calls. The
  // order is by text, so "sda10" comes before "sda2".
  std::sort(entries.begin(), entries.end());
  const auto mountTable = deviceClass == DeviceClass::Volume ? Mounts(mounts) : decltype(Mounts(mounts)){};
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (!Wanted(deviceClass, entry, name)) continue;
    Device d = Describe(sys, entry, name);
    if (deviceClass == DeviceClass::Hid) {
      // "HID_ID=0003:0000046D:0000C52B": bus, vendor, product.
      std::ifstream uevent(entry / "device" / "uevent");
      std::string line;
      bool found = false;
      while (std::getline(uevent, line)) {
        if (!StartsWith(line, "HID_ID=")) continue;
        const std::string ids = line.substr(7);
        // For the example, ids is "0003:0000046D:0000C52B", with a = 4 and b = 13: the vendor is
        // the 8 characters from 5, 0x046D, and the product is the rest, 0xC52B. Without any colon
        // the second search starts again at 0, and the check below ends the loop.
        const size_t a = ids.find(':'), b = ids.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) break;
        d.hidVendor = Hex(ids.substr(a + 1, b - a - 1));
        d.hidProduct = Hex(ids.substr(b + 1));
        found = true;
      }
      // Listed only when its ids could be read.
      if (!found) continue;
    }
    if (deviceClass == DeviceClass::Volume) {
      // The first matching entry wins when a device is mounted in several places.
      for (const auto& [source, target] : mountTable) {
        if (source == d.devicePath) {
          d.mountPoint = target;
          break;
        }
      }
      if (d.mountPoint.empty()) continue;
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

bool UsbDeviceByName(const std::string& name, UsbDevice* usb) {
  std::string sys, mounts;
  Roots(&sys, &mounts);
  // The name must be a single path component, so the lookup stays within the USB device folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  std::error_code ec;
  const fs::path entry = fs::canonical(fs::path(sys) / "bus" / "usb" / "devices" / name, ec);
  // Checked here because UsbDeviceAbove climbs: the name of an interface would otherwise be
  // answered with the device it belongs to.
  if (ec || !fs::exists(entry / "idVendor", ec)) return false;
  return UsbDeviceAbove(TreeName(sys, entry), usb);
}

bool BlockDeviceOfFolder(const std::string& folder, Device* device) {
  std::string sys, mounts;
  Roots(&sys, &mounts);
  std::string best, source;
  for (const auto& [from, target] : Mounts(mounts)) {
    // The character after the mount point must be a slash, so "/media/usb2" is not inside
    // "/media/usb"; a target ending in a slash, such as "/", needs no such check. Paths are
    // compared as text, with no links resolved.
    const bool inside = folder == target || (folder.rfind(target, 0) == 0 &&
                                             (target.back() == '/' || folder[target.size()] == '/'));
    // The longest mount point holds the folder: for "/media/usb/a", "/media/usb" beats "/". On
    // equal length the later entry wins, as a later mount covers an earlier one at the same place.
    if (inside && target.size() >= best.size() && StartsWith(from, "/dev/")) {
      best = target;
      source = from;
    }
  }
  if (source.empty()) return false;
  const std::string name = fs::path(source).filename().string();
  const fs::path entry = fs::path(sys) / "class" / "block" / name;
  std::error_code ec;
  if (!fs::exists(entry, ec)) return false;
  *device = Describe(sys, entry, name);
  device->mountPoint = best;
  return true;
}

}  // namespace platform::devices
