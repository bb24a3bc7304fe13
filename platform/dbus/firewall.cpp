// The firewall daemon's bus interface: the main object answers the default zone; its zone
// interface queries, adds and removes services and ports of a zone, the timeout 0 meaning
// "until the firewall reloads". The daemon reports refusals as exceptions whose message starts
// with a code word ("INVALID_SERVICE: name", "ALREADY_ENABLED: ...").
#include "platform/dbus/firewall.h"

#include <cstring>

#include "platform/dbus/bus_error.h"
#include "platform/dbus/system_bus.h"

namespace platform::dbus {

namespace {

constexpr const char* kFirewallName = "org.fedoraproject.FirewallD1";
constexpr const char* kFirewallPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kFirewallInterface = "org.fedoraproject.FirewallD1";
constexpr const char* kZoneInterface = "org.fedoraproject.FirewallD1.zone";

// Firewall service names: letters, digits and "-_.", not starting with a dot.
bool ValidServiceName(const std::string& name) { return IsPlainName(name, 128, "-_.") && name[0] != '.'; }

// Compares only the leading characters, so "INVALID_SERVICE: name" matches "INVALID_SERVICE". An
// error without a message matches nothing.
bool MessageStartsWith(const sd_bus_error& error, const char* code) {
  return error.message != nullptr && std::strncmp(error.message, code, std::strlen(code)) == 0;
}

// Goes from the specific to the general: the refusal by policy, then the code words, then the
// daemon's general exception, and last the errors of the bus itself.
DWORD FirewallError(const sd_bus_error& error, int result) {
  if (sd_bus_error_has_name(&error, "org.fedoraproject.FirewallD1.NotAuthorizedException")) return ERROR_ACCESS_DENIED;
  if (MessageStartsWith(error, "INVALID_SERVICE")) return ERROR_NOT_FOUND;
  if (MessageStartsWith(error, "INVALID_PORT") || MessageStartsWith(error, "INVALID_PROTOCOL") ||
      MessageStartsWith(error, "INVALID_ZONE")) {
    return ERROR_INVALID_PARAMETER;
  }
  // Has to follow the code word tests: an exception of this name can carry such a word in its
  // message, and testing the name first would turn an unknown service into ERROR_GEN_FAILURE.
  if (sd_bus_error_has_name(&error, "org.fedoraproject.FirewallD1.Exception")) return ERROR_GEN_FAILURE;
  return Win32ErrorFromBus(&error, result);
}

// The bus and the default zone, or the error of a machine without a running firewall.
DWORD DefaultZone(SystemBus& bus, std::string* zone) {
  // Asked before any call, so that a missing bus or daemon gives this one code rather than
  // whatever error the failed call would bring.
  if (!bus.Connected() || !bus.HasOwner(kFirewallName)) return ERROR_CALL_NOT_IMPLEMENTED;
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call_method(bus.Raw(), kFirewallName, kFirewallPath, kFirewallInterface, "getDefaultZone",
                                   &error.error, &reply.message, "");
  if (r < 0) return FirewallError(error.error, r);
  // The string read here belongs to the reply message, which is released on return; the caller
  // therefore gets a copy in *zone.
  const char* name = nullptr;
  if (sd_bus_message_read(reply.message, "s", &name) < 0 || name == nullptr) return ERROR_INVALID_DATA;
  *zone = name;
  return 0;
}

// Takes over the caller's reference to `call`, which must not be null, and releases it whether or
// not the call succeeds. *flag is written only when the result is 0.
DWORD QueryFlag(SystemBus& bus, sd_bus_message* call, bool* flag) {
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call(bus.Raw(), call, 0, &error.error, &reply.message);
  sd_bus_message_unref(call);
  if (r < 0) return FirewallError(error.error, r);
  // The bus library stores a boolean into an int, so a bool variable here would be overrun.
  int value = 0;
  if (sd_bus_message_read(reply.message, "b", &value) < 0) return ERROR_INVALID_DATA;
  *flag = value != 0;
  return 0;
}

// A zone method call with its arguments appended by `append`, or null.
template <typename Append>
sd_bus_message* ZoneCall(SystemBus& bus, const char* method, Append append) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus.Raw(), &call, kFirewallName, kFirewallPath, kZoneInterface, method) < 0) {
    return nullptr;
  }
  // A message whose arguments could not be appended is released here, so the caller gets either a
  // complete call that it must release or null.
  if (append(call) < 0) {
    sd_bus_message_unref(call);
    return nullptr;
  }
  return call;
}

// Runs a zone change; `already` is the code word of a change that was not needed.
DWORD Change(SystemBus& bus, sd_bus_message* call, const char* already) {
  // ZoneCall's null reaches this point unchecked from the callers that change the zone. Any
  // failure to build the message is reported as lack of memory.
  if (call == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  ScopedError error;
  ScopedMessage reply;
  const int r = sd_bus_call(bus.Raw(), call, 0, &error.error, &reply.message);
  sd_bus_message_unref(call);
  // Adding a service that is already enabled fails on the bus with "ALREADY_ENABLED: ...", but the
  // wanted state holds, so the result is 0. This test comes before FirewallError, which does not
  // know these words.
  if (r < 0) return MessageStartsWith(error.error, already) ? 0 : FirewallError(error.error, r);
  return 0;
}

// Accepts ports 1 to 65535. The protocol is compared exactly, so "TCP" is refused.
bool ValidPort(int port, const std::string& protocol) {
  return port > 0 && port < 65536 && (protocol == "tcp" || protocol == "udp");
}

}  // namespace

DWORD IsFirewallOn(bool* on) {
  SystemBus bus;
  std::string zone;
  const DWORD e = DefaultZone(bus, &zone);
  // An answer to the default zone query is the proof that the daemon runs. On an error *on keeps
  // the caller's value, so the result has to be checked first.
  if (e == 0) *on = true;
  return e;
}

DWORD IsFirewallServiceEnabled(const std::string& service, bool* enabled) {
  // A malformed name is refused before the bus is opened, with a code distinct from the
  // ERROR_NOT_FOUND that a well-formed but undefined service gets.
  if (!ValidServiceName(service)) return ERROR_INVALID_NAME;
  SystemBus bus;
  std::string zone;
  if (DWORD e = DefaultZone(bus, &zone)) return e;
  // The lambda runs inside ZoneCall and appending copies the strings into the message, so
  // capturing the locals by reference is enough.
  sd_bus_message* call = ZoneCall(bus, "queryService", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "ss", zone.c_str(), service.c_str());
  });
  if (call == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  return QueryFlag(bus, call, enabled);
}

DWORD SetFirewallServiceEnabled(const std::string& service, bool enable) {
  if (!ValidServiceName(service)) return ERROR_INVALID_NAME;
  SystemBus bus;
  std::string zone;
  if (DWORD e = DefaultZone(bus, &zone)) return e;
  if (enable) {
    return Change(bus, ZoneCall(bus, "addService", [&](sd_bus_message* m) {
                    // The final 0 is the timeout and fills the "i" of the signature. The types and
                    // number of arguments must match that string, since the compiler cannot check
                    // them; removeService below takes no timeout.
                    return sd_bus_message_append(m, "ssi", zone.c_str(), service.c_str(), 0);
                  }),
                  "ALREADY_ENABLED");
  }
  return Change(bus, ZoneCall(bus, "removeService", [&](sd_bus_message* m) {
                  return sd_bus_message_append(m, "ss", zone.c_str(), service.c_str());
                }),
                "NOT_ENABLED");
}

DWORD IsFirewallPortOpen(int port, const std::string& protocol, bool* open) {
  if (!ValidPort(port, protocol)) return ERROR_INVALID_PARAMETER;
  SystemBus bus;
  std::string zone;
  if (DWORD e = DefaultZone(bus, &zone)) return e;
  // The daemon takes the port as text, so 8080 is sent as "8080". The named string keeps the
  // characters alive while the message is built.
  const std::string text = std::to_string(port);
  sd_bus_message* call = ZoneCall(bus, "queryPort", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "sss", zone.c_str(), text.c_str(), protocol.c_str());
  });
  if (call == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  return QueryFlag(bus, call, open);
}

DWORD OpenFirewallPort(int port, const std::string& protocol) {
  if (!ValidPort(port, protocol)) return ERROR_INVALID_PARAMETER;
  SystemBus bus;
  std::string zone;
  if (DWORD e = DefaultZone(bus, &zone)) return e;
  const std::string text = std::to_string(port);
  // Opening a port that is already open also gives 0, through the code word passed to Change.
  return Change(bus, ZoneCall(bus, "addPort", [&](sd_bus_message* m) {
                  return sd_bus_message_append(m, "sssi", zone.c_str(), text.c_str(), protocol.c_str(), 0);
                }),
                "ALREADY_ENABLED");
}

}  // namespace platform::dbus
