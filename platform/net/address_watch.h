// Watching the host's IPv4 address table (a routing-netlink subscription) and ICMP echo over
// datagram sockets, which the system allows only to groups named in its ping group range.
#pragma once

#include <cstdint>
#include <string>

namespace platform::net {

// Waits for changes of the IPv4 address table. Stop() may be called from any thread and wakes
// a waiting Wait() at once.
class AddressChangeWatch {
 public:
  enum class Result { Changed, Stopped, Error };
  AddressChangeWatch();
  ~AddressChangeWatch();
  AddressChangeWatch(const AddressChangeWatch&) = delete;
  AddressChangeWatch& operator=(const AddressChangeWatch&) = delete;

  // 0 when the subscription is open, else the system error.
  int OpenError() const { return openError_; }
  // Blocks until an address is added or removed, Stop() is called, or the wait fails (the
  // error in *error).
  Result Wait(int* error);
  void Stop();

 private:
  int netlink_ = -1;
  int wake_ = -1;
  int openError_ = 0;
};

// Round-trip time in milliseconds of one ICMP echo of `payload` to the IPv4 address (network
// byte order), or -1 when no matching reply came within the time-out. *error gets the system
// error (EACCES when datagram echo sockets are not permitted; ETIMEDOUT on time-out).
int IcmpEchoRoundTrip(uint32_t networkAddress, const std::string& payload, int timeoutMs, int* error);

}  // namespace platform::net
