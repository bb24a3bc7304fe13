// A disk daemon of the test's own on a private system bus: it owns the daemon's bus name, its
// Manager resolves "/dev/NAME" to the block object of NAME when the test listed the device,
// and block objects take Filesystem.Unmount and Block.Format, recorded in order. A device
// marked `busy` refuses unmounting as a file system in use does; `locked` refuses every change
// as a policy that does not allow the caller.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/private_system_bus.h"

namespace vyr::test {

// Serves three D-Bus methods from a small table of devices and logs the changes asked for. A
// client first resolves a device file to an object path and then calls Unmount or Format on that
// path, whose last part gives the device name back. The static handlers reach the object through
// the data pointer given at registration. The device table and the call log are shared between
// handlers and test, so both are used under lock_.
class FakeDisks {
 public:
  struct Device {
    bool busy = false;
  };

  FakeDisks(const PrivateSystemBus& bus, std::map<std::string, Device> devices, bool locked = false)
      : devices_(std::move(devices)), locked_(locked) {
    // The callback reports success only if all three registrations worked. Fallback vtables answer
    // for each path below the prefix, so devices need no objects of their own, and a name the test
    // did not list reaches the handlers too.
    server_ = std::make_unique<BusServer>(bus, "org.freedesktop.UDisks2", [this](sd_bus* b) {
      return sd_bus_add_object_vtable(b, nullptr, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                                      kManagerVtable, this) >= 0 &&
             sd_bus_add_fallback_vtable(b, nullptr, kBlockPrefix, "org.freedesktop.UDisks2.Block", kBlockVtable,
                                        nullptr, this) >= 0 &&
             sd_bus_add_fallback_vtable(b, nullptr, kBlockPrefix, "org.freedesktop.UDisks2.Filesystem",
                                        kFilesystemVtable, nullptr, this) >= 0;
    });
  }
  bool Ok() const { return server_->Ok(); }

  // "Unmount sdb1", "Format sdb1 vfat" ... in the order they came.
  std::vector<std::string> Calls() {
    // The log is copied under the lock, so the test can look through its copy while further calls
    // come in.
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

 private:
  static constexpr const char* kBlockPrefix = "/org/freedesktop/UDisks2/block_devices";
  // `data` is the `this` passed when the vtables were registered.
  static FakeDisks* Self(void* data) { return static_cast<FakeDisks*>(data); }

  static std::string NameOf(const char* path) {
    const std::string p = path;
    // The 1 skips the slash: ".../block_devices/sdb1" gives "sdb1". The path must lie below the
    // prefix, or the start would be past the end of the string.
    return p.substr(std::string(kBlockPrefix).size() + 1);
  }

  // Walks the first dictionary for its "path" entry and replies with an array of one object path,
  // or an empty array for an unknown device. The second dictionary, the options, is not read.
  static int Resolve(sd_bus_message* m, void* data, sd_bus_error* error) {
    FakeDisks* self = Self(data);
    std::string file;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0) return -EINVAL;
      if (std::string(key) == "path") {
        const char* value = nullptr;
        if (sd_bus_message_read(m, "v", "s", &value) < 0) return -EINVAL;
        // The text read belongs to the message, so it is copied into `file`.
        file = value;
      } else if (sd_bus_message_skip(m, "v") < 0) {
        // A value of no interest must still be skipped, as an entry can be left only once it is
        // read to its end.
        return -EINVAL;
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0) return -ENOMEM;
    sd_bus_message_open_container(reply, 'a', "o");
    // "/dev/sdb1" gives "sdb1"; a path elsewhere gives an empty name, which matches only if the
    // test listed one.
    const std::string name = file.rfind("/dev/", 0) == 0 ? file.substr(5) : "";
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      // count() looks without adding an entry, as [] would.
      if (self->devices_.count(name)) sd_bus_message_append(reply, "o", (std::string(kBlockPrefix) + "/" + name).c_str());
    }
    sd_bus_message_close_container(reply);
    // Without a bus argument the reply goes out on the connection the message belongs to. The
    // reference held here is dropped afterwards.
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    (void)error;
    return r;
  }

  static int Unmount(sd_bus_message* m, void* data, sd_bus_error* error) {
    FakeDisks* self = Self(data);
    const std::string name = NameOf(sd_bus_message_get_path(m));
    std::lock_guard<std::mutex> lock(self->lock_);
    // Logged before the checks, so refused attempts show up in Calls() too.
    self->calls_.push_back("Unmount " + name);
    // Setting an error returns a negative number, which sd-bus turns into an error reply. This
    // check comes first, so a busy device on a locked daemon reports the missing permission.
    if (self->locked_) return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized");
    if (self->devices_[name].busy) return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
    return sd_bus_reply_method_return(m, "");
  }

  static int Format(sd_bus_message* m, void* data, sd_bus_error* error) {
    FakeDisks* self = Self(data);
    const std::string name = NameOf(sd_bus_message_get_path(m));
    const char* type = nullptr;
    // Only the type is read, not the options after it. A message that fails here is not logged.
    if (sd_bus_message_read(m, "s", &type) < 0) return -EINVAL;
    std::lock_guard<std::mutex> lock(self->lock_);
    // `busy` plays no part in formatting; only `locked_` refuses it.
    self->calls_.push_back("Format " + name + " " + type);
    if (self->locked_) return sd_bus_error_set(error, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized");
    return sd_bus_reply_method_return(m, "");
  }

  // sd-bus keeps pointers to these tables, so they have to outlive the registration; static
  // storage sees to that.
  static inline const sd_bus_vtable kManagerVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ResolveDevice", "a{sv}a{sv}", "ao", Resolve, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static inline const sd_bus_vtable kBlockVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Format", "sa{sv}", "", Format, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static inline const sd_bus_vtable kFilesystemVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Unmount", "a{sv}", "", Unmount, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  std::mutex lock_;
  std::map<std::string, Device> devices_;
  bool locked_;
  std::vector<std::string> calls_;
  // Declared last and so destroyed first, while the lock and the tables its handlers use still
  // exist.
  std::unique_ptr<BusServer> server_;
};

}  // namespace vyr::test
