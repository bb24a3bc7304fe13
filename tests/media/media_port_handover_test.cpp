// Handing a call's reserved media ports over to the voice engine's receive sockets: at no
// moment of the handover may another program's plain socket bind either port, and once the
// engine holds them nobody may join them, not even a socket that asks to share.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/system/udp_transport.h"
#include "media/media_session.h"
#include "platform/net/winsock.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace pn = platform::net;

// Whether a socket of someone else binds the port right now (it is closed again at once).
bool OtherCanBind(int port, const char* address, bool askToShare) {
  pn::SOCKET s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
  if (s == pn::INVALID_SOCKET) return false;
  int one = 1;
  if (askToShare) pn::setsockopt(s, pn::kSolSocket, pn::kSoReuseAddr, &one, sizeof one);
  pn::SOCKADDR_IN a{};
  a.sin_family = pn::kAfInet;
  a.sin_port = pn::HostToNetwork16(static_cast<uint16_t>(port));
  pn::inet_pton(pn::kAfInet, address, &a.sin_addr);
  const bool bound = pn::bind(s, reinterpret_cast<pn::SOCKADDR*>(&a), sizeof a) == 0;
  pn::closesocket(s);
  return bound;
}

// The binds of the RTP port and the RTCP port above it that succeeded; empty when none did.
std::string OthersBinding(int port, bool askToShare) {
  std::string taken;
  for (int p : {port, port + 1})
    for (const char* address : {"0.0.0.0", "127.0.0.1"})
      if (OtherCanBind(p, address, askToShare)) taken += std::to_string(p) + "@" + address + " ";
  return taken;
}

class NoPackets : public engine::UdpTransportData {
 public:
  void IncomingRTPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
  void IncomingRTCPPacket(const int8_t*, int32_t, const char*, uint16_t) override {}
};

struct Transport {
  Transport() {
    uint8_t threads = 1;
    udp = engine::UdpTransport::Create(-1, threads);
  }
  ~Transport() { engine::UdpTransport::Destroy(udp); }
  engine::UdpTransport* udp;
};

TEST(MediaPortHandover, NoOtherSocketGetsThePortsBetweenTheReservationAndTheEngine) {
  struct Case {
    const char* what;
    std::unique_ptr<UDPPortRecord> (*reserve)();
  } cases[] = {
      {"the call's own reservation (RTP and RTCP port)", [] { return FindFreeMediaPorts(45000, 46000); }},
      {"a reservation made by the script (RTP port only)",
       [] { return FindFreeUDPPort(46000, 47000, true, false); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::unique_ptr<UDPPortRecord> reservation = k.reserve();
    ASSERT_TRUE(reservation);
    const int port = reservation->Port;
    Transport engine;
    NoPackets sink;
    std::string takenBeforeTheBind;
    const int result = media::SIPHandOverMediaPorts(*reservation, [&](bool sharePorts) {
      // The moment before the engine binds: the ports must still be held.
      takenBeforeTheBind = OthersBinding(port, false);
      return engine.udp->InitializeReceiveSockets(&sink, static_cast<uint16_t>(port), "127.0.0.1", nullptr, 0,
                                                  sharePorts);
    });
    EXPECT_EQ(takenBeforeTheBind, "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reservation->Socket, pn::INVALID_SOCKET);
    EXPECT_EQ(reservation->RTCPSocket, pn::INVALID_SOCKET);
    EXPECT_EQ(reservation->Port, port);
    EXPECT_EQ(OthersBinding(port, false), "");
    EXPECT_EQ(OthersBinding(port, true), "");
    char address[64] = {};
    uint16_t rtp = 0, rtcp = 0;
    ASSERT_EQ(engine.udp->ReceiveSocketInformation(address, rtp, rtcp, nullptr), 0);
    EXPECT_EQ(rtp, port);
    EXPECT_EQ(rtcp, port + 1);
    EXPECT_STREQ(address, "127.0.0.1");
  }
}

TEST(MediaPortHandover, WithoutAReservationTheEngineBindsAsUsual) {
  UDPPortRecord none;
  auto probe = FindFreeMediaPorts(47000, 48000);
  ASSERT_TRUE(probe);
  none.Port = probe->Port;
  probe.reset();
  Transport engine;
  NoPackets sink;
  bool shared = true;
  EXPECT_EQ(media::SIPHandOverMediaPorts(none,
                                         [&](bool sharePorts) {
                                           shared = sharePorts;
                                           return engine.udp->InitializeReceiveSockets(
                                               &sink, static_cast<uint16_t>(none.Port), "127.0.0.1", nullptr, 0,
                                               sharePorts);
                                         }),
            0);
  EXPECT_FALSE(shared);
  EXPECT_EQ(OthersBinding(none.Port, true), "");
}

}  // namespace
