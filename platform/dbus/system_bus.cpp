// The system bus connection and the mapping of bus errors to Win32 codes.
#include "platform/dbus/system_bus.h"

#include <cerrno>
#include <cstring>

#include "platform/dbus/bus_error.h"
#include "platform/error.h"

namespace platform::dbus {

namespace {
// A daemon that does not answer within this time counts as failed: the callers run on a page's
// thread and must not stall it for the library's default of 25 seconds.
constexpr uint64_t kCallTimeoutMicroseconds = 10'000'000;
}  // namespace

// A failed open leaves bus_ null, which Connected() reports; nothing is thrown. The time-out is
// set before bus_ is, and it covers the calls that name no time-out of their own, while the format
// call in udisks.cpp passes a longer one.
SystemBus::SystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
  bus_ = bus;
}

SystemBus::~SystemBus() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

// Asks the bus itself, not the named daemon, so the question does not start that daemon. A missing
// connection, a failed call and an unreadable reply all count as "not running".
bool SystemBus::HasOwner(const char* name) {
  if (bus_ == nullptr) return false;
  ScopedError error;
  ScopedMessage reply;
  if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", &error.error, &reply.message, "s", name) < 0) {
    return false;
  }
  // The library stores a bus boolean in an int; a bool here would be too small for what it writes.
  int owned = 0;
  return sd_bus_message_read(reply.message, "b", &owned) >= 0 && owned != 0;
}

bool IsPlainName(const std::string& name, size_t maxLength, const char* punctuation) {
  if (name.empty() || name.size() > maxLength) return false;
  for (char c : name) {
    // strchr also finds the string's closing zero, so a zero byte inside the name has to be ruled
    // out first or it would pass as punctuation.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c != '\0' && std::strchr(punctuation, c) != nullptr);
    if (!ok) return false;
  }
  return true;
}

DWORD Win32ErrorFromBus(const sd_bus_error* error, int result) {
  struct Known {
    const char* name;
    DWORD code;
  };
  static const Known kKnown[] = {
      {"org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
      {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ERROR_ACCESS_DENIED},
      {"org.freedesktop.DBus.Error.AuthFailed", ERROR_ACCESS_DENIED},
      {"org.freedesktop.DBus.Error.ServiceUnknown", ERROR_CALL_NOT_IMPLEMENTED},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", ERROR_CALL_NOT_IMPLEMENTED},
      {"org.freedesktop.DBus.Error.UnknownMethod", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.UnknownInterface", ERROR_NOT_SUPPORTED},
      {"org.freedesktop.DBus.Error.UnknownObject", ERROR_FILE_NOT_FOUND},
      {"org.freedesktop.DBus.Error.InvalidArgs", ERROR_INVALID_PARAMETER},
      {"org.freedesktop.DBus.Error.NoReply", ERROR_TIMEOUT},
      {"org.freedesktop.DBus.Error.Timeout", ERROR_TIMEOUT},
  };
  // The error's name is more exact than the result, so it is tried first; an unset or unlisted
  // name falls through to the errno.
  if (error != nullptr && error->name != nullptr) {
    for (const Known& k : kKnown) {
      if (std::strcmp(error->name, k.name) == 0) return k.code;
    }
  }
  // The library returns negated errno values: -110 becomes 110 (ETIMEDOUT). A result that is not
  // negative carries no errno and is mapped as EIO.
  const int err = result < 0 ? -result : EIO;
  return Win32ErrorFromErrno(err);
}

}  // namespace platform::dbus
