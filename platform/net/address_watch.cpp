// Routing-netlink backing of the address watch and datagram ICMP echo.
#include "platform/net/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/net/interrupted.h"

namespace platform::net {

// Turns two kernel sources into blocking calls: address notifications from routing netlink, and
// one ICMP echo with its own deadline. The constructor opens an eventfd and a netlink socket and
// stores a failure instead of throwing, so Wait reports it on each call. Wait sleeps on both
// descriptors at once, and Stop writes to the eventfd to end that sleep. The echo function shares
// nothing with the class and opens a socket per call.
AddressChangeWatch::AddressChangeWatch() {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  netlink_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (wake_ < 0 || netlink_ < 0) {
    openError_ = errno;
    return;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR;
  if (::bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) openError_ = errno;
}

AddressChangeWatch::~AddressChangeWatch() {
  if (netlink_ >= 0) ::close(netlink_);
  if (wake_ >= 0) ::close(wake_);
}

// Nothing here reads the eventfd back, so its count stays above zero and the stop is permanent: a
// later Wait returns Stopped too, even if Stop ran before it began.
void AddressChangeWatch::Stop() {
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }
}

AddressChangeWatch::Result AddressChangeWatch::Wait(int* error) {
  *error = 0;
  if (openError_ != 0) {
    *error = openError_;
    return Result::Error;
  }
  for (;;) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {netlink_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return Result::Error;
    }
    // Checked before netlink, so a stop wins when both descriptors are ready together.
    if (fds[0].revents) return Result::Stopped;
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      *error = EIO;
      return Result::Error;
    }
    bool changed = false;
    alignas(nlmsghdr) char buffer[8192];
    // Drains the socket until it would block, so a burst of messages ends in one Changed. If none
    // of them was an address message, the outer loop goes back to sleep.
    for (;;) {
      const ssize_t n = RetryInterrupted([&] { return ::recv(netlink_, buffer, sizeof buffer, 0); });
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == ENOBUFS) {  // events were lost: the table may have changed
          changed = true;
          continue;
        }
        *error = errno;
        return Result::Error;
      }
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
        if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) changed = true;
    }
    if (changed) return Result::Changed;
  }
}

int IcmpEchoRoundTrip(uint32_t networkAddress, const std::string& payload, int timeoutMs, int* error) {
  *error = 0;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (s < 0) {
    *error = errno;
    return -1;
  }
  std::vector<uint8_t> packet(sizeof(icmphdr) + payload.size());
  // Identifier and checksum stay zero because the kernel fills in both for datagram ICMP sockets.
  icmphdr header{};
  header.type = ICMP_ECHO;
  // Shared by all calls in the process, so overlapping echoes carry different numbers until the 16
  // bits wrap.
  static std::atomic<uint16_t> sequence{0};
  header.un.echo.sequence = htons(++sequence);  // the identifier is the socket's port
  std::memcpy(packet.data(), &header, sizeof header);
  std::memcpy(packet.data() + sizeof header, payload.data(), payload.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = networkAddress;
  const auto start = std::chrono::steady_clock::now();
  if (RetryInterrupted([&] {
        return ::sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }) < 0) {
    *error = errno;
    ::close(s);
    return -1;
  }
  int result = -1;
  // The spare 64 bytes let a reply longer than the request show its greater length; with an exact
  // fit it would be cut to the expected size and could pass the length test below.
  std::vector<uint8_t> reply(packet.size() + 64);
  for (;;) {
    // The limit runs from the send, so unrelated replies do not extend it: with 1000 ms allowed
    // and a stray packet at 300 ms, the next poll waits at most 700 ms.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= timeoutMs) {
      *error = ETIMEDOUT;
      break;
    }
    pollfd fd{s, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(timeoutMs - waited));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      *error = ready == 0 ? ETIMEDOUT : errno;
      break;
    }
    const ssize_t n = RetryInterrupted([&] { return ::recv(s, reply.data(), reply.size(), 0); });
    if (n < static_cast<ssize_t>(sizeof(icmphdr))) continue;
    icmphdr answer;
    std::memcpy(&answer, reply.data(), sizeof answer);
    if (answer.type != ICMP_ECHOREPLY || answer.un.echo.sequence != header.un.echo.sequence) continue;
    if (static_cast<size_t>(n) != packet.size() ||
        std::memcmp(reply.data() + sizeof answer, payload.data(), payload.size()) != 0)
      continue;
    result = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    break;
  }
  ::close(s);
  return result;
}

}  // namespace platform::net
