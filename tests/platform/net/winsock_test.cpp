// Address text in both directions and errno mapping.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/net/interfaces.h"
#include "platform/net/winsock.h"

namespace pn = platform::net;

// Turns address text into socket address structures with inet_pton and back into text with
// WSAAddressToStringA, so the one table exercises both directions. Errno values are then compared
// with their Winsock codes, and a real bind conflict on loopback shows such a code arriving
// through WSAGetLastError. The last test looks at the machine's own IPv4 list.
TEST(Winsock, AddressToStringHasWindowsForms) {
  struct Case {
    const char* ip;
    int family;
    uint16_t port;
    const char* expected;
  } cases[] = {
      {"10.0.0.1", pn::kAfInet, 5004, "10.0.0.1:5004"},
      {"10.0.0.1", pn::kAfInet, 0, "10.0.0.1"},
      {"2001:db8::7", pn::kAfInet6, 5004, "[2001:db8::7]:5004"},
  };
  for (const auto& c : cases) {
    pn::SOCKADDR_STORAGE s{};
    if (c.family == pn::kAfInet) {
      auto* a = reinterpret_cast<pn::SOCKADDR_IN*>(&s);
      a->sin_family = pn::kAfInet;
      // Ports are stored in network order, so 5004 (0x138C) lies in memory as 13 8C; port 0 leaves
      // the ":port" part out of the text.
      a->sin_port = pn::HostToNetwork16(c.port);
      ASSERT_EQ(1, pn::inet_pton(pn::kAfInet, c.ip, &a->sin_addr));
    } else {
      auto* a = reinterpret_cast<pn::SOCKADDR_IN6*>(&s);
      a->sin6_family = pn::kAfInet6;
      a->sin6_port = pn::HostToNetwork16(c.port);
      ASSERT_EQ(1, pn::inet_pton(pn::kAfInet6, c.ip, &a->sin6_addr));
    }
    char text[64];
    DWORD size = sizeof text;
    ASSERT_EQ(0, pn::WSAAddressToStringA(reinterpret_cast<pn::SOCKADDR*>(&s), sizeof s, text, &size)) << c.ip;
    EXPECT_EQ(std::string(c.expected), text);
  }
}

TEST(Winsock, InetPtonRefusesMalformedText) {
  uint8_t b[16];
  EXPECT_EQ(0, pn::inet_pton(pn::kAfInet, "a.b.c.d", b));
  EXPECT_EQ(0, pn::inet_pton(pn::kAfInet, "1..2.3", b));
  EXPECT_EQ(0, pn::inet_pton(pn::kAfInet, "1.2.3.1000", b));
  // An unknown family gives -1, apart from the 0 for text that does not parse.
  EXPECT_EQ(-1, pn::inet_pton(99, "1.2.3.4", b));
}

TEST(Winsock, ErrnoMapsToWsaCodes) {
  EXPECT_EQ(pn::WSAEADDRINUSE, pn::WSAErrorFromErrno(EADDRINUSE));
  EXPECT_EQ(pn::WSAEWOULDBLOCK, pn::WSAErrorFromErrno(EAGAIN));
  EXPECT_EQ(pn::WSAEMSGSIZE, pn::WSAErrorFromErrno(EMSGSIZE));
}

TEST(Winsock, BindingTheSamePortTwiceFailsWithAddressInUse) {
  pn::SOCKET a = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
  pn::SOCKET b = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
  pn::SOCKADDR_IN addr{};
  addr.sin_family = pn::kAfInet;
  pn::inet_pton(pn::kAfInet, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(0, pn::bind(a, reinterpret_cast<pn::SOCKADDR*>(&addr), sizeof addr));
  int len = sizeof addr;
  // The first bind asked for port 0, so the system chose one; reading it back into addr makes the
  // second bind ask for that very port.
  pn::getsockname(a, reinterpret_cast<pn::SOCKADDR*>(&addr), &len);
  EXPECT_EQ(pn::SOCKET_ERROR, pn::bind(b, reinterpret_cast<pn::SOCKADDR*>(&addr), sizeof addr));
  EXPECT_EQ(pn::WSAEADDRINUSE, pn::WSAGetLastError());
  pn::closesocket(a);
  pn::closesocket(b);
}

TEST(Interfaces, LocalAddressIsNeverTheHostNameAlias) {
  for (uint32_t a : pn::LocalAddressesV4()) EXPECT_NE(0x7F000101u, a);
}
