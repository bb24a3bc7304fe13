// The balloons' side of the session bus: one connection, opened on first use and kept, read by
// a thread of its own that hears the service's signals. Calls and signal handling share the
// connection under one lock; a call that read a signal while it waited for its answer wakes
// the reader, which handles it then.
#include "platform/dbus/notifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/dbus/bus_error.h"
#include "platform/error.h"

namespace platform::dbus {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A service that does not answer within this time counts as absent: the caller is a page's
// thread.
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;
// Why the service closed a notification (any other reason: it was taken down on request).
constexpr uint32_t kClosedExpired = 1;
constexpr uint32_t kClosedDismissed = 2;

// One shown balloon: whose it is, where its news goes and which program showed it.
struct Balloon {
  HWND hwnd;
  UINT id;
  UINT callback;
  std::string server;  // the unique bus name of the service that answered
  bool clicked = false;
};

class Session {
 public:
  static Session& Get() {
    static Session* session = new Session();
    return *session;
  }

  bool Show(HWND hwnd, UINT id, const platform::user::NotifyIconState& state) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!ConnectLocked()) return false;
    // The icon's balloon still up is replaced; one already clicked is over and only waits for
    // its closing, which then tells nobody.
    uint32_t replaces = 0;
    for (auto it = balloons_.begin(); it != balloons_.end();) {
      if (it->second.hwnd == hwnd && it->second.id == id) {
        if (it->second.clicked) {
          it = balloons_.erase(it);
          continue;
        }
        replaces = it->first;
      }
      ++it;
    }
    uint32_t number = 0;
    std::string server;
    if (!NotifyLocked(state, replaces, &number, &server)) {
      Wake();
      return false;
    }
    if (replaces != 0 && replaces != number) balloons_.erase(replaces);
    balloons_[number] = Balloon{hwnd, id, state.callbackMessage, server};
    const UINT callback = state.callbackMessage;
    lock.unlock();
    Wake();
    if (callback != 0) PostMessageA(hwnd, callback, id, NIN_BALLOONSHOW);
    return true;
  }

  void Hide(HWND hwnd, UINT id) {
    std::lock_guard<std::mutex> lock(lock_);
    if (bus_ == nullptr) return;
    for (auto it = balloons_.begin(); it != balloons_.end();) {
      if (it->second.hwnd != hwnd || it->second.id != id) {
        ++it;
        continue;
      }
      // Forgotten first: the service's answer that it closed it tells nobody.
      const uint32_t number = it->first;
      it = balloons_.erase(it);
      ScopedError error;
      sd_bus_call_method(bus_, kService, kPath, kService, "CloseNotification", &error.error, nullptr, "u", number);
    }
    Wake();
  }

 private:
  Session() = default;

  bool ConnectLocked() {
    if (bus_ != nullptr) return true;
    if (tried_) return false;
    tried_ = true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    if (sd_bus_match_signal(bus, nullptr, nullptr, kPath, kService, "ActionInvoked", &Session::OnSignal, this) < 0 ||
        sd_bus_match_signal(bus, nullptr, nullptr, kPath, kService, "NotificationClosed", &Session::OnSignal, this) < 0) {
      sd_bus_flush_close_unref(bus);
      return false;
    }
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      sd_bus_flush_close_unref(bus);
      return false;
    }
    bus_ = bus;
    std::thread([this] { Read(); }).detach();
    return true;
  }

  // Sends the balloon to the service; its number and the answering program's bus name.
  bool NotifyLocked(const platform::user::NotifyIconState& state, uint32_t replaces, uint32_t* number,
                    std::string* server) {
    ScopedError error;
    ScopedMessage call, reply;
    if (sd_bus_message_new_method_call(bus_, &call.message, kService, kPath, kService, "Notify") < 0) return false;
    // The icon of the balloon's kind; the urgency follows it.
    const DWORD kind = state.infoFlags & NIIF_ICON_MASK;
    const char* icon = kind == NIIF_INFO      ? "dialog-information"
                       : kind == NIIF_WARNING ? "dialog-warning"
                       : kind == NIIF_ERROR   ? "dialog-error"
                                              : "";
    const uint8_t urgency = kind == NIIF_ERROR ? 2 : kind == NIIF_INFO ? 0 : 1;
    const std::string body = BalloonBody(state.infoText);
    const std::string app = state.tip;
    int r = sd_bus_message_append(call.message, "susss", app.c_str(), replaces, icon, state.infoTitle.c_str(),
                                  body.c_str());
    // A click on the balloon is its default action.
    if (r >= 0) r = sd_bus_message_append(call.message, "as", 2, "default", "");
    if (r >= 0) r = sd_bus_message_open_container(call.message, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(call.message, "{sv}", "urgency", "y", urgency);
    if (r >= 0 && (state.infoFlags & NIIF_NOSOUND))
      r = sd_bus_message_append(call.message, "{sv}", "suppress-sound", "b", 1);
    if (r >= 0) r = sd_bus_message_close_container(call.message);
    if (r >= 0) r = sd_bus_message_append(call.message, "i", BalloonTimeoutMilliseconds(state.timeout));
    if (r < 0) return false;
    if (sd_bus_call(bus_, call.message, 0, &error.error, &reply.message) < 0) return false;
    if (sd_bus_message_read(reply.message, "u", number) < 0 || *number == 0) return false;
    const char* sender = sd_bus_message_get_sender(reply.message);
    *server = sender != nullptr ? sender : "";
    return !server->empty();
  }

  void Wake() {
    if (wake_ >= 0) {
      const uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
    }
  }

  // The reader: handles what the connection received, then waits for more or for a wake.
  void Read() {
    for (;;) {
      int fd = -1;
      short events = 0;
      {
        std::lock_guard<std::mutex> lock(lock_);
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) return;  // the bus went away: balloons stay as they are
        fd = sd_bus_get_fd(bus_);
        events = static_cast<short>(sd_bus_get_events(bus_));
      }
      pollfd waits[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
      if (waits[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!read(wake_, &count, sizeof count);
      }
    }
  }

  static int OnSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<Session*>(self)->Heard(m);
    return 0;
  }

  // Runs under the lock, inside sd_bus_process.
  void Heard(sd_bus_message* m) {
    uint32_t number = 0;
    const char* member = sd_bus_message_get_member(m);
    if (member == nullptr || sd_bus_message_read(m, "u", &number) < 0) return;
    auto it = balloons_.find(number);
    if (it == balloons_.end()) return;
    // Only the program that showed the balloon speaks for it.
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr || it->second.server != sender) return;
    Balloon& b = it->second;
    LPARAM news = 0;
    if (std::strcmp(member, "ActionInvoked") == 0) {
      const char* action = nullptr;
      if (sd_bus_message_read(m, "s", &action) < 0 || action == nullptr || std::strcmp(action, "default") != 0) return;
      b.clicked = true;
      news = NIN_BALLOONUSERCLICK;
    } else if (std::strcmp(member, "NotificationClosed") == 0) {
      uint32_t reason = 0;
      sd_bus_message_read(m, "u", &reason);
      const bool clicked = b.clicked;
      const Balloon gone = b;
      balloons_.erase(it);
      // A clicked balloon closes as a result of the click: nothing more to tell.
      if (clicked) return;
      news = reason == kClosedExpired || reason == kClosedDismissed ? NIN_BALLOONTIMEOUT
                                                                    : NIN_BALLOONHIDE;
      if (gone.callback != 0) PostMessageA(gone.hwnd, gone.callback, gone.id, news);
      return;
    } else {
      return;
    }
    if (b.callback != 0) PostMessageA(b.hwnd, b.callback, b.id, news);
  }

  std::mutex lock_;
  sd_bus* bus_ = nullptr;
  bool tried_ = false;
  int wake_ = -1;
  std::map<uint32_t, Balloon> balloons_;
};

}  // namespace

int BalloonTimeoutMilliseconds(UINT requested) {
  return static_cast<int>(std::clamp<UINT>(requested, 10'000, 30'000));
}

std::string BalloonBody(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

platform::user::BalloonPresenter SessionNotificationBalloons() {
  platform::user::BalloonPresenter p;
  p.show = [](HWND hwnd, UINT id, const platform::user::NotifyIconState& state) {
    return Session::Get().Show(hwnd, id, state);
  };
  p.hide = [](HWND hwnd, UINT id) { Session::Get().Hide(hwnd, id); };
  return p;
}

}  // namespace platform::dbus
