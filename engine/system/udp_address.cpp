// Address text checks and conversions, and the host's own address. Address text is
// validated by the system parser: text it would not turn into exactly that address
// ("a.b.c.d", "1..2.3") is refused instead of becoming 0.0.0.0 or 255.255.255.255.
#include <cstring>

#include "engine/system/trace.h"
#include "engine/system/udp_transport.h"
#include "platform/net/interfaces.h"

namespace engine {

namespace pn = platform::net;

// Converts between address text and binary socket addresses and picks one of the host's own
// addresses, relying on the platform's network calls for parsing, formatting and enumeration. The
// length bounds are the longest plain forms: 15 for four three-digit numbers with dots, 39 for
// eight groups of four hex digits with colons. The parsed bytes are discarded, as only the verdict
// matters.
bool UdpTransport::IsIpAddressValid(const char* ipadr, bool ipV6) {
  if (!ipadr) return false;
  size_t len = std::strlen(ipadr);
  uint8_t bytes[16];
  if (ipV6) return len >= 1 && len <= 39 && pn::inet_pton(pn::kAfInet6, ipadr, bytes) == 1;
  return len >= 1 && len <= 15 && pn::inet_pton(pn::kAfInet, ipadr, bytes) == 1;
}

int32_t UdpTransport::IPAddress(const SocketAddress& address, char* ip, uint32_t& ipSize, uint16_t& sourcePort) {
  if (!ip || ipSize == 0) return -1;
  char text[96];
  const void* bytes;
  uint16_t port;
  if (address.ss_family == pn::kAfInet) {
    auto* a = reinterpret_cast<const pn::SOCKADDR_IN*>(&address);
    bytes = &a->sin_addr;
    port = a->sin_port;
  } else if (address.ss_family == pn::kAfInet6) {
    auto* a = reinterpret_cast<const pn::SOCKADDR_IN6*>(&address);
    bytes = &a->sin6_addr;
    port = a->sin6_port;
  } else {
    return -1;
  }
  if (!pn::inet_ntop(address.ss_family, bytes, text, sizeof text)) return -1;
  size_t n = std::strlen(text);
  if (n == 0 || n + 1 > ipSize) return -1;
  std::memcpy(ip, text, n + 1);
  ipSize = static_cast<uint32_t>(n);
  // The socket structure holds the port in network byte order; callers get host order.
  sourcePort = pn::NetworkToHost16(port);
  return 0;
}

int32_t UdpTransport::LocalHostAddress(uint32_t& localIP) {
  std::vector<uint32_t> addresses = pn::LocalAddressesV4();
  if (addresses.empty()) {
    Trace::Add(kTraceWarning, kTraceTransport, -1, "gethostbyname failed, error:%d", pn::WSAGetLastError());
    return -1;
  }
  localIP = addresses.front();
  return 0;
}

int32_t UdpTransport::LocalHostAddressIPV6(uint8_t ipAddress[16]) {
  std::vector<std::array<uint8_t, 16>> addresses = pn::LocalAddressesV6();
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (size_t i = 0; i < addresses.size(); ++i) {
    const auto& a = addresses[i];
    // The last entry is accepted whatever it is, so a host with only ::1 still gets an answer and
    // only an empty list fails.
    bool more = i + 1 < addresses.size();
    if (more && std::memcmp(a.data(), kLoopback, 16) == 0) continue;
    // Matches link-local fe80::/10, where the second byte runs from 0x80 to 0xBF. From ::1,
    // fe80::1, 2001:db8::1 the third is chosen.
    if (more && a[0] == 0xFE && (a[1] & 0xC0) == 0x80) continue;
    std::memcpy(ipAddress, a.data(), 16);
    return 0;
  }
  Trace::Add(kTraceWarning, kTraceTransport, -1, "getaddrinfo failed to find address");
  return -1;
}

}  // namespace engine
