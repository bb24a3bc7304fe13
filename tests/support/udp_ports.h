// A free even UDP port on 127.0.0.1 for a test's RTP end (its RTCP takes the next one): asked
// of the system, so tests running side by side never pick the same port.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

#include "platform/net/winsock.h"

namespace vyr::test {

inline uint16_t FreeEvenPort() {
  namespace pn = platform::net;
  // The system may hand the same free port out again once its first asker closed it: a test
  // taking two ports in turn (one per end of a call) gets two different ones.
  static std::mutex lock;
  static std::set<uint16_t> given;
  std::lock_guard<std::mutex> guard(lock);
  for (int i = 0; i < 200; ++i) {
    pn::SOCKET s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    pn::SOCKADDR_IN a{};
    a.sin_family = pn::kAfInet;
    pn::inet_pton(pn::kAfInet, "127.0.0.1", &a.sin_addr);
    pn::bind(s, reinterpret_cast<pn::SOCKADDR*>(&a), sizeof a);
    int len = sizeof a;
    pn::getsockname(s, reinterpret_cast<pn::SOCKADDR*>(&a), &len);
    const uint16_t port = pn::NetworkToHost16(a.sin_port);
    // The RTCP port beside it must be free as well.
    bool next = false;
    if (port % 2 == 0 && port < 64000 && given.count(port) == 0) {
      pn::SOCKET t = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
      pn::SOCKADDR_IN b = a;
      b.sin_port = pn::HostToNetwork16(static_cast<uint16_t>(port + 1));
      next = pn::bind(t, reinterpret_cast<pn::SOCKADDR*>(&b), sizeof b) == 0;
      pn::closesocket(t);
    }
    pn::closesocket(s);
    if (next) {
      given.insert(port);
      return port;
    }
  }
  return 42000;
}

}  // namespace vyr::test
