// The host's own addresses, from the interface list. The host name is never resolved:
// on this system it maps to a loopback alias (127.0.1.1) that no peer can reach.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace platform::net {

// IPv4 addresses (host byte order) of interfaces that are up, non-loopback first in
// interface order, loopback last. Empty when the list cannot be read.
std::vector<uint32_t> LocalAddressesV4();
// IPv6 addresses of interfaces that are up, in interface order.
std::vector<std::array<uint8_t, 16>> LocalAddressesV6();

}  // namespace platform::net
