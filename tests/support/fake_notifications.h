// A desktop notification service of the test's own (org.freedesktop.Notifications) on a private
// bus: it keeps every notification it is asked to show and every close it is asked for, and on
// the test's word tells of a click, an expiry or a dismissal with the service's own signals.
// Signals go out from the service's thread, which owns the connection. Tests link
// PkgConfig::SYSTEMD.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_system_bus.h"

namespace vyr::test {

// Takes notification requests off the bus, stores each as a Notice and sends the signals a desktop
// would send. One thread does the bus work once the constructor has set up the connection: it runs
// the handlers, which fill the lists under lock_, and it runs the closures that Click, Expire and
// Dismiss put in a queue. The test's own thread thus only queues work and copies lists. A separate
// helper sends the same signals over a connection of its own, so that they come from another
// sender.
struct Notice {
  uint32_t id = 0;
  std::string app, icon, summary, body;
  // The id the client wants replaced, 0 for a new notification.
  uint32_t replaces = 0;
  std::vector<std::string> actions;
  int urgency = -1;  // -1: no urgency hint
  bool noSound = false;
  // Recorded only: nothing here closes by itself, the test has to call Expire.
  int32_t timeout = 0;
};

class FakeNotifications {
 public:
  explicit FakeNotifications(const std::string& address) {
    // A failure at any step leaves ready_ false and no thread started, which the test sees through
    // Ok().
    if (sd_bus_new(&bus_) < 0) return;
    // The address and the client mode must be set before the start. The object is added before the
    // name is requested, so whoever sees the name on the bus finds the object there.
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, nullptr, kPath, kName, kVtable, this) < 0 ||
        sd_bus_request_name(bus_, kName, 0) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      // Messages come first: as long as sd_bus_process reports progress the loop goes round again,
      // and queued work waits until no message is left. An error ends the loop and with it the
      // service.
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        std::vector<std::function<void()>> work;
        {
          std::lock_guard<std::mutex> lock(lock_);
          // The swap empties the queue in one step, so the closures run without the lock and the
          // test can queue more meanwhile.
          work.swap(queued_);
        }
        for (auto& w : work) w();
        // The wait is given in microseconds, so at most 20 ms. Neither a new closure nor stop_
        // wakes it, so both may be noticed that much later. After a round with work the loop goes
        // on at once.
        if (work.empty()) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~FakeNotifications() {
    // The order matters: the thread uses the connection until it has been joined, so closing comes
    // last. After a failed start there is no thread to join, and there may be no connection.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  // The thread and the vtable registration hold this object's address, so it must not be copied.
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  bool Ok() const { return ready_; }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(lock_);
    return notices_;
  }
  std::vector<uint32_t> CloseCalls() {
    std::lock_guard<std::mutex> lock(lock_);
    return closeCalls_;
  }

  // The user clicks the notification: its default action, then it closes as dismissed.
  void Click(uint32_t id) {
    // Both signals are in one closure, so they go out in this order with no other queued work
    // between them. The id is captured by value, as the closure runs after Click has returned.
    Queue([this, id] {
      sd_bus_emit_signal(bus_, kPath, kName, "ActionInvoked", "us", id, "default");
      sd_bus_emit_signal(bus_, kPath, kName, "NotificationClosed", "uu", id, 2u);
    });
  }
  void Expire(uint32_t id) { Close(id, 1); }
  void Dismiss(uint32_t id) { Close(id, 2); }

 private:
  static constexpr const char* kName = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";

  // Reason 1 stands for expired and 2 for dismissed by the user; CloseNotification below sends 3,
  // closed by a call. The id is not checked against the notices shown.
  void Close(uint32_t id, uint32_t reason) {
    Queue([this, id, reason] { sd_bus_emit_signal(bus_, kPath, kName, "NotificationClosed", "uu", id, reason); });
  }
  // Returning from here does not mean the signal is out; a test has to wait for its effect.
  void Queue(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(lock_);
    queued_.push_back(std::move(work));
  }

  static int Notify(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeNotifications*>(data);
    Notice n;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    // Arguments can only be read in the order of the signature "susssasa{sv}i", each read moving
    // on from the last.
    if (sd_bus_message_read(m, "susss", &app, &n.replaces, &icon, &summary, &body) < 0) return -EINVAL;
    n.app = app;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    char** actions = nullptr;
    if (sd_bus_message_read_strv(m, &actions) < 0) return -EINVAL;
    // The array and each string in it were allocated for the caller, so both are freed here. The
    // strings above belong to the message and are just copied.
    for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
      n.actions.push_back(*a);
      free(*a);
    }
    free(actions);
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return -EINVAL;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      const std::string k = key != nullptr ? key : "";
      const char* contents = nullptr;
      // Peeking tells the type inside the variant without reading it. A hint of another type, such
      // as an urgency sent as "i", is skipped and leaves the -1 in place.
      sd_bus_message_peek_type(m, nullptr, &contents);
      const std::string type = contents != nullptr ? contents : "";
      if (k == "urgency" && type == "y") {
        uint8_t u = 0;
        sd_bus_message_read(m, "v", "y", &u);
        n.urgency = u;
      } else if (k == "suppress-sound" && type == "b") {
        // sd-bus writes a "b" into an int, so a bool variable would be too small.
        int b = 0;
        sd_bus_message_read(m, "v", "b", &b);
        n.noSound = b != 0;
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    if (sd_bus_message_read(m, "i", &n.timeout) < 0) return -EINVAL;
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      // A replacement keeps the id it names and does not move the counter; otherwise ids run 1, 2,
      // 3, so the first is never 0. A replacement is added to the list as well, leaving the
      // earlier notice in it.
      n.id = n.replaces != 0 ? n.replaces : ++self->last_;
      self->notices_.push_back(n);
    }
    return sd_bus_reply_method_return(m, "u", n.id);
  }

  static int CloseNotification(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeNotifications*>(data);
    uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) < 0) return -EINVAL;
    {
      std::lock_guard<std::mutex> lock(self->lock_);
      self->closeCalls_.push_back(id);
    }
    // Handlers already run on the service's thread, so the signal is sent directly, ahead of the
    // reply. It is sent for an unknown id too.
    sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kName, "NotificationClosed", "uu", id, 3u);
    return sd_bus_reply_method_return(m, "");
  }

  static int Capabilities(sd_bus_message* m, void*, sd_bus_error*) {
    // For "as" the number of strings comes first and must match the strings that follow.
    return sd_bus_reply_method_return(m, "as", 3, "body", "body-markup", "actions");
  }
  static int Information(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "test-notifications", "test", "1.0", "1.2");
  }

  static inline const sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &FakeNotifications::Notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CloseNotification", "u", "", &FakeNotifications::CloseNotification, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetCapabilities", "", "as", &FakeNotifications::Capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetServerInformation", "", "ssss", &FakeNotifications::Information, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
      SD_BUS_SIGNAL("ActionInvoked", "us", 0),
      SD_BUS_VTABLE_END};

  // Once the thread runs, only the thread uses it, until the destructor has joined it; an sd-bus
  // connection is not made for use by two threads at once.
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  // Atomic because the destructor sets it while the thread reads it without the lock.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<Notice> notices_;
  std::vector<uint32_t> closeCalls_;
  std::vector<std::function<void()>> queued_;
  uint32_t last_ = 0;
};

// A program on the bus that is not the service but sends its signals all the same.
inline bool EmitAsStranger(const std::string& address, const char* member, uint32_t id, uint32_t reason) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return false;
  bool ok = sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
  if (ok) {
    // The two signals differ in their second argument, a string or a number. `reason` is not used
    // for ActionInvoked, and any other member goes out as "uu".
    ok = std::string(member) == "ActionInvoked"
             ? sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, "us", id,
                                  "default") >= 0
             : sd_bus_emit_signal(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, "uu", id,
                                  reason) >= 0;
  }
  // Flushing first makes sure the signal is written out before the connection closes.
  sd_bus_flush_close_unref(bus);
  return ok;
}

}  // namespace vyr::test
