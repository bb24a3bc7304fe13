// getifaddrs backing of the local-address queries.
#include "platform/net/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace platform::net {

// Walks the getifaddrs list and copies out the addresses of interfaces that are up, skipping
// entries of another family or with no address; a failed call gives an empty result.
std::vector<uint32_t> LocalAddressesV4() {
  std::vector<uint32_t> out, loopback;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !(a->ifa_flags & IFF_UP)) continue;
    uint32_t v = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    // The address is tested as well as the flag, so a 127.x.x.x address on an ordinary interface
    // still goes last: 0x7F000101 >> 24 is 127.
    if ((a->ifa_flags & IFF_LOOPBACK) || (v >> 24) == 127) loopback.push_back(v);
    else out.push_back(v);
  }
  ::freeifaddrs(list);
  out.insert(out.end(), loopback.begin(), loopback.end());
  return out;
}

std::vector<std::array<uint8_t, 16>> LocalAddressesV6() {
  std::vector<std::array<uint8_t, 16>> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || !(a->ifa_flags & IFF_UP)) continue;
    std::array<uint8_t, 16> b;
    std::memcpy(b.data(), &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
    out.push_back(b);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace platform::net
