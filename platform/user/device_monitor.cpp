// The device monitor over libudev: one thread waits on the device manager's netlink socket and
// on a pipe that stops it; each event is read into a record, mapped to the changes Windows
// programs expect and broadcast. Names are built only from the event's own properties, each
// bounded, so a device that describes itself oddly yields no name rather than a long one.
#include "platform/user/device_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/text.h"
#include "platform/volume.h"

namespace platform::user {
namespace {

constexpr size_t kNamePartMax = 64;  // the longest serial or kernel name put into a name
constexpr int kFirstVolumeLetter = 3;  // D:

std::string Property(const DeviceRecord& r, const char* name) {
  auto it = r.properties.find(name);
  return it != r.properties.end() ? it->second : std::string();
}

std::string GuidText(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// A part of an interface name: printable ASCII without the name's own separator, at most
// kNamePartMax characters; empty when the text has nothing else.
std::string NamePart(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kNamePartMax) break;
    if (c > 0x20 && c < 0x7F && c != '#' && c != '\\') out += c;
  }
  return out;
}

std::string InterfaceName(const char* bus, const std::string& ids, const std::string& instance, const GUID& cls) {
  return "\\\\?\\" + std::string(bus) + "#" + ids + "#" + instance + "#" + GuidText(cls);
}

// Hexadecimal number of at most eight digits; false for anything else.
bool Hex(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string VendorProduct(uint32_t vendor, uint32_t product) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", vendor & 0xFFFF, product & 0xFFFF);
  return ids;
}

// A USB device: "PRODUCT" is "vendor/product/release" in hexadecimal.
bool UsbIds(const DeviceRecord& r, std::string* ids) {
  const std::string product = Property(r, "PRODUCT");
  const size_t a = product.find('/');
  const size_t b = a == std::string::npos ? a : product.find('/', a + 1);
  uint32_t vendor = 0, id = 0;
  if (b == std::string::npos || !Hex(product.substr(0, a), &vendor) || !Hex(product.substr(a + 1, b - a - 1), &id)) {
    return false;
  }
  *ids = VendorProduct(vendor, id);
  return true;
}

// A HID device: "HID_ID" is "bus:vendor:product" in hexadecimal.
bool HidIds(const DeviceRecord& r, std::string* ids) {
  const std::string hid = Property(r, "HID_ID");
  const size_t a = hid.find(':');
  const size_t b = a == std::string::npos ? a : hid.find(':', a + 1);
  uint32_t bus = 0, vendor = 0, product = 0;
  if (b == std::string::npos || !Hex(hid.substr(0, a), &bus) || !Hex(hid.substr(a + 1, b - a - 1), &vendor) ||
      !Hex(hid.substr(b + 1), &product)) {
    return false;
  }
  *ids = VendorProduct(vendor, product);
  return true;
}

// A partition, or a whole disk that holds a file system. Where udev probed the device its
// verdict decides; the kernel alone says only what is a partition.
bool IsVolume(const DeviceRecord& r) {
  const std::string usage = Property(r, "ID_FS_USAGE");
  if (!usage.empty()) return usage == "filesystem";
  return r.devtype == "partition";
}

}  // namespace

DeviceRecord DeviceRecordOf(udev_device* device) {
  DeviceRecord r;
  if (device == nullptr) return r;
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  r.action = text(udev_device_get_action(device));
  r.subsystem = text(udev_device_get_subsystem(device));
  r.devtype = text(udev_device_get_devtype(device));
  r.sysname = text(udev_device_get_sysname(device));
  r.syspath = text(udev_device_get_syspath(device));
  for (udev_list_entry* e = udev_device_get_properties_list_entry(device); e != nullptr;
       e = udev_list_entry_get_next(e)) {
    r.properties[text(udev_list_entry_get_name(e))] = text(udev_list_entry_get_value(e));
  }
  return r;
}

DWORD VolumeLetters::Assign(const std::string& syspath, DWORD used) {
  auto it = given_.find(syspath);
  if (it != given_.end()) return it->second;
  for (const auto& [path, bit] : given_) used |= bit;
  for (int letter = kFirstVolumeLetter; letter < 26; ++letter) {
    const DWORD bit = 1u << letter;
    if ((used & bit) == 0) return given_[syspath] = bit;
  }
  return 0;
}

DWORD VolumeLetters::Release(const std::string& syspath) {
  auto it = given_.find(syspath);
  if (it == given_.end()) return 0;
  const DWORD bit = it->second;
  given_.erase(it);
  return bit;
}

std::vector<DeviceChange> DeviceChangesOf(const DeviceRecord& r, VolumeLetters* letters, DWORD usedDrives) {
  std::vector<DeviceChange> out;
  WPARAM event = 0;
  if (r.action == "add") event = DBT_DEVICEARRIVAL;
  if (r.action == "remove") event = DBT_DEVICEREMOVECOMPLETE;
  if (event == 0) return out;
  auto interfaceChange = [&](const GUID& cls, std::string name) {
    DeviceChange c;
    c.event = event;
    c.interfaceClass = cls;
    c.name = std::move(name);
    out.push_back(std::move(c));
  };
  const std::string instance = NamePart(r.sysname);
  if (r.subsystem == "block") {
    if (instance.empty()) return out;
    if (r.devtype == "disk") interfaceChange(kDiskInterfaceClass, InterfaceName("BLOCK", "DISK", instance, kDiskInterfaceClass));
    // A volume that got no letter on arrival is not announced when it goes either.
    if (letters != nullptr && (event == DBT_DEVICEREMOVECOMPLETE || IsVolume(r))) {
      const DWORD bit = event == DBT_DEVICEARRIVAL ? letters->Assign(r.syspath, usedDrives) : letters->Release(r.syspath);
      if (bit != 0) {
        DeviceChange c;
        c.event = event;
        c.volume = true;
        c.unitMask = bit;
        out.push_back(c);
      }
    }
  } else if (r.subsystem == "usb" && r.devtype == "usb_device") {
    std::string ids;
    if (!UsbIds(r, &ids)) return out;
    std::string serial = NamePart(Property(r, "ID_SERIAL_SHORT"));
    if (serial.empty()) serial = instance;
    if (!serial.empty()) interfaceChange(kUsbDeviceInterfaceClass, InterfaceName("USB", ids, serial, kUsbDeviceInterfaceClass));
  } else if (r.subsystem == "hid") {
    std::string ids;
    if (HidIds(r, &ids) && !instance.empty()) {
      interfaceChange(kHidInterfaceClass, InterfaceName("HID", ids, instance, kHidInterfaceClass));
    }
  }
  return out;
}

namespace {

struct Monitor {
  std::thread thread;
  int stop[2] = {-1, -1};
  bool running = false;
};
std::mutex& MonitorLock() {
  static std::mutex m;
  return m;
}
Monitor g_monitor;  // guarded by MonitorLock

void Broadcast(const DeviceChange& c) {
  if (c.volume) {
    BroadcastVolume(c.event, c.unitMask, c.flags);
  } else {
    BroadcastDeviceInterface(c.event, c.interfaceClass, c.name);
  }
}

void RunMonitor(udev* context, udev_monitor* monitor, int stopFd) {
  VolumeLetters letters;
  pollfd waits[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) break;
    if ((waits[0].revents & POLLIN) == 0) continue;
    udev_device* device = udev_monitor_receive_device(monitor);
    if (device == nullptr) continue;
    const DeviceRecord record = DeviceRecordOf(device);
    udev_device_unref(device);
    for (const DeviceChange& change : DeviceChangesOf(record, &letters, GetLogicalDrives())) Broadcast(change);
  }
  udev_monitor_unref(monitor);
  udev_unref(context);
}

}  // namespace

bool StartDeviceMonitor() {
  std::lock_guard<std::mutex> lock(MonitorLock());
  if (g_monitor.running) return true;
  udev* context = udev_new();
  if (context == nullptr) return false;
  // Where a udev daemon runs, its events come after it has set the device up; elsewhere (a
  // container, a minimal system) the kernel's own events are all there is.
  const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
  bool ok = monitor != nullptr;
  if (ok) {
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(monitor, "hid", nullptr);
    ok = udev_monitor_enable_receiving(monitor) >= 0 && pipe(g_monitor.stop) == 0;
  }
  if (!ok) {
    if (monitor != nullptr) udev_monitor_unref(monitor);
    udev_unref(context);
    return false;
  }
  const int stopFd = g_monitor.stop[0];
  g_monitor.thread = std::thread([context, monitor, stopFd] { RunMonitor(context, monitor, stopFd); });
  g_monitor.running = true;
  // The thread must not outlive the state it broadcasts through.
  static const bool stopAtExit = [] { return std::atexit([] { StopDeviceMonitor(); }) == 0; }();
  (void)stopAtExit;
  return true;
}

void StopDeviceMonitor() {
  std::lock_guard<std::mutex> lock(MonitorLock());
  if (!g_monitor.running) return;
  const char stop = 1;
  (void)!write(g_monitor.stop[1], &stop, 1);
  g_monitor.thread.join();
  close(g_monitor.stop[0]);
  close(g_monitor.stop[1]);
  g_monitor = Monitor();
}

bool DeviceMonitorRunning() {
  std::lock_guard<std::mutex> lock(MonitorLock());
  return g_monitor.running;
}

}  // namespace platform::user
