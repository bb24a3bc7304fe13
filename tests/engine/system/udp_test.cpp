// UDP sockets and the channel transport over real loopback sockets: delivery, port
// rules, sender filters, the 1600-byte limit, pool accounting and closing under traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/udp_socket_manager.h"
#include "engine/system/udp_transport.h"
#include "platform/net/winsock.h"

using namespace engine;
namespace pn = platform::net;

namespace {

// A port pair nobody holds right now (the kernel picks an even free port).
uint16_t FreePortPair() {
  // Tries up to 50 kernel-chosen ports and keeps the first even one below 65000, so that port + 1
  // can serve RTCP. The probe socket is closed before returning, which leaves the port free for
  // the caller to bind.
  for (int attempt = 0; attempt < 50; ++attempt) {
    pn::SOCKET a = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    pn::SOCKADDR_IN addr{};
    addr.sin_family = pn::kAfInet;
    pn::inet_pton(pn::kAfInet, "127.0.0.1", &addr.sin_addr);
    // The zeroed address asks for port 0, so bind picks a free port and getsockname has to read it
    // back.
    pn::bind(a, reinterpret_cast<pn::SOCKADDR*>(&addr), sizeof addr);
    int len = sizeof addr;
    pn::getsockname(a, reinterpret_cast<pn::SOCKADDR*>(&addr), &len);
    uint16_t port = pn::NetworkToHost16(addr.sin_port);
    pn::closesocket(a);
    if (port % 2 == 0 && port < 65000) return port;
  }
  return 40000;
}

// Records what a transport delivers, in order of arrival. Callbacks and the test may run on
// different threads, so the packet list is touched only under lock_, while the two atomics can be
// read without it.
class Sink : public UdpTransportData {
 public:
  void IncomingRTPPacket(const int8_t* p, int32_t n, const char* ip, uint16_t port) override { Add(true, p, n, ip, port); }
  void IncomingRTCPPacket(const int8_t* p, int32_t n, const char* ip, uint16_t port) override { Add(false, p, n, ip, port); }
  struct Packet {
    bool rtp;
    std::string data;
    std::string ip;
    uint16_t port;
  };
  // Waits until at least n packets have arrived since the sink was made, not n new ones, so
  // successive waits in one test must raise the number. Returns false after five seconds.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(lock_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return packets_.size() >= n; });
  }
  // Returns a copy, so the caller can walk it while further packets are being added.
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> l(lock_);
    return packets_;
  }
  // Set by a test once its transport is destroyed; each callback that begins afterwards raises
  // after_close.
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};

 private:
  void Add(bool rtp, const int8_t* p, int32_t n, const char* ip, uint16_t port) {
    if (closed) ++after_close;
    std::lock_guard<std::mutex> l(lock_);
    packets_.push_back({rtp, std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)), ip, port});
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Packet> packets_;
};

// Owns one transport for the length of a scope. Tests declare it after the sink it reports to, so
// that it is destroyed first and no callback can reach a sink that is gone.
struct TransportPtr {
  TransportPtr() {
    uint8_t threads = 1;
    t = UdpTransport::Create(-1, threads);
  }
  ~TransportPtr() { UdpTransport::Destroy(t); }
  UdpTransport* operator->() { return t; }
  UdpTransport* t;
};

}  // namespace

TEST(UdpTransport, RtpAndRtcpReachTheirCallbacksWithSender) {
  const uint16_t a_port = FreePortPair(), b_port = FreePortPair();
  Sink a_sink, b_sink;
  TransportPtr a, b;
  // The sender opens receive sockets but never starts receiving: they are there to give its
  // outgoing packets a known source port.
  ASSERT_EQ(0, a->InitializeReceiveSockets(&a_sink, a_port, "127.0.0.1"));
  ASSERT_EQ(0, b->InitializeReceiveSockets(&b_sink, b_port, "127.0.0.1"));
  ASSERT_EQ(0, b->StartReceiving(8));
  ASSERT_EQ(0, a->InitializeSendSockets("127.0.0.1", b_port));
  // The payload holds zero bytes, so the length is passed explicitly; the send returns the number
  // of bytes sent.
  ASSERT_EQ(4, a->SendPacket(0, "\x80\x00\x00\x01", 4));
  ASSERT_EQ(3, a->SendRTCPPacket(0, "\x80\xC8\x00", 3));
  ASSERT_TRUE(b_sink.WaitFor(2));
  auto got = b_sink.packets();
  // RTP and RTCP arrive on different ports, so the check accepts them in either order and only
  // requires that both came.
  bool seen_rtp = false, seen_rtcp = false;
  for (const auto& p : got) {
    EXPECT_EQ("127.0.0.1", p.ip);
    if (p.rtp) {
      seen_rtp = true;
      EXPECT_EQ(a_port, p.port);
      EXPECT_EQ(std::string("\x80\x00\x00\x01", 4), p.data);
    } else {
      seen_rtcp = true;
      EXPECT_EQ(a_port + 1, p.port) << "RTCP leaves from RTP port + 1";
    }
  }
  EXPECT_TRUE(seen_rtp && seen_rtcp);
  char ip[64];
  uint16_t rtp = 0, rtcp = 0;
  // The receiver learned these ports from the packets themselves; nothing was configured on it
  // about the sender.
  b->RemoteSocketInformation(ip, rtp, rtcp);
  EXPECT_EQ(a_port, rtp);
  EXPECT_EQ(a_port + 1, rtcp);
}

TEST(UdpTransport, SourcePortsAreWhatPacketsLeaveFrom) {
  const uint16_t a_port = FreePortPair(), b_port = FreePortPair(), src_port = FreePortPair();
  // With equal ports the final check could not tell source sockets from receive sockets.
  ASSERT_NE(src_port, a_port);
  Sink a_sink, b_sink;
  TransportPtr a, b;
  ASSERT_EQ(0, b->InitializeReceiveSockets(&b_sink, b_port, "127.0.0.1"));
  ASSERT_EQ(0, b->StartReceiving(8));
  EXPECT_EQ(-1, a->InitializeSourcePorts(0));
  EXPECT_EQ(kPortInvalid, a->LastError());
  ASSERT_EQ(0, a->InitializeReceiveSockets(&a_sink, a_port, "127.0.0.1"));
  ASSERT_EQ(0, a->InitializeSourcePorts(src_port));
  ASSERT_EQ(0, a->InitializeSendSockets("127.0.0.1", b_port));
  // The source sockets take precedence over the receive sockets for sending.
  ASSERT_EQ(1, a->SendPacket(0, "r", 1));
  ASSERT_EQ(1, a->SendRTCPPacket(0, "c", 1));
  ASSERT_TRUE(b_sink.WaitFor(2));
  // The RTP packet must come from src_port and the RTCP packet from src_port + 1, never from
  // a_port, although those sockets are open too.
  for (const auto& p : b_sink.packets()) EXPECT_EQ(p.rtp ? src_port : src_port + 1, p.port) << p.data;
}

TEST(UdpTransport, PortRulesAndLastErrors) {
  Sink sink;
  TransportPtr t;
  // The failing calls share one transport: each returns -1 and leaves its own code in LastError,
  // so a refused call does not stop the next from being judged by its own arguments.
  EXPECT_EQ(-1, t->InitializeReceiveSockets(&sink, 0));
  EXPECT_EQ(kPortInvalid, t->LastError());
  EXPECT_EQ(-1, t->InitializeReceiveSockets(&sink, 5004, "a.b.c.d"));
  EXPECT_EQ(kIpAddressInvalid, t->LastError());
  EXPECT_EQ(-1, t->InitializeSendSockets("1..2.3", 5004));
  EXPECT_EQ(kIpAddressInvalid, t->LastError());

  TransportPtr wrap;
  // 65535 is accepted as an RTP port even though the 16-bit sum for RTCP comes out as 0.
  ASSERT_EQ(0, wrap->InitializeReceiveSockets(&sink, 65535, "127.0.0.1"));
  char ip[64], mc[64];
  uint16_t rtp, rtcp;
  wrap->ReceiveSocketInformation(ip, rtp, rtcp, mc);
  EXPECT_EQ(65535, rtp);
  EXPECT_EQ(0, rtcp) << "RTP port + 1 wraps to 0";
  // The receive sockets were already opened for IPv4, and the switch to IPv6 is refused.
  EXPECT_EQ(-1, wrap->EnableIpV6());
  EXPECT_EQ(kIpVersion6Error, wrap->LastError());

  TransportPtr dest_first;
  const uint16_t port = FreePortPair();
  ASSERT_EQ(0, dest_first->InitializeSendSockets("127.0.0.1", port, 0));
  // Receive port 0 was refused on the first transport, but is accepted here because a destination
  // is already set: its port is taken over, with RTCP on the next one.
  ASSERT_EQ(0, dest_first->InitializeReceiveSockets(&sink, 0));
  dest_first->ReceiveSocketInformation(ip, rtp, rtcp, mc);
  EXPECT_EQ(port, rtp);
  EXPECT_EQ(port + 1, rtcp);
}

TEST(UdpTransport, SendWithoutSocketsBindsTheDestinationPort) {
  // A fresh transport for each kind, since the first send is what opens the socket under test.
  for (bool rtcp_first : {false, true}) {
    SCOPED_TRACE(rtcp_first ? "RTCP" : "RTP");
    TransportPtr t;
    const uint16_t port = FreePortPair();
    ASSERT_EQ(0, t->InitializeSendSockets("127.0.0.1", port));
    // No receive or source sockets exist yet, so the send opens one itself and still returns the
    // full five bytes.
    EXPECT_EQ(5, rtcp_first ? t->SendRTCPPacket(0, "hello", 5) : t->SendPacket(0, "hello", 5));
    char ip[64], mc[64];
    uint16_t rtp, rtcp;
    t->ReceiveSocketInformation(ip, rtp, rtcp, mc);
    EXPECT_EQ(rtcp_first ? port + 1 : port, rtcp_first ? rtcp : rtp);
    // No local address was given, so the socket is bound to the wildcard address.
    EXPECT_STREQ("0.0.0.0", ip);
    // Only the socket of the kind sent was opened.
    EXPECT_EQ(!rtcp_first, t->ReceiveSocketsInitialized());
  }
}

namespace {
// A plain socket bound to ip:port (port 0 = any) that sends to 127.0.0.1:to_port.
struct RawSender {
  // A constructor cannot return a status, so the result of bind is kept in ok. Tests must check it
  // before sending, or a packet could leave from another port than the one asked for.
  RawSender(const char* ip, uint16_t port) {
    s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    pn::SOCKADDR_IN a{};
    a.sin_family = pn::kAfInet;
    a.sin_port = pn::HostToNetwork16(port);
    pn::inet_pton(pn::kAfInet, ip, &a.sin_addr);
    ok = pn::bind(s, reinterpret_cast<pn::SOCKADDR*>(&a), sizeof a) == 0;
  }
  ~RawSender() { pn::closesocket(s); }
  void Send(const char* text, uint16_t to_port) {
    pn::SOCKADDR_IN to{};
    to.sin_family = pn::kAfInet;
    to.sin_port = pn::HostToNetwork16(to_port);
    pn::inet_pton(pn::kAfInet, "127.0.0.1", &to.sin_addr);
    // The length comes from strlen, so only text without embedded zero bytes can be sent.
    pn::sendto(s, text, static_cast<int>(std::strlen(text)), 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to);
  }
  pn::SOCKET s;
  bool ok;
};
}  // namespace

// Each dropped datagram is sent before one that passes, into the same queue, so waiting
// for the one that passes proves the dropped one was already judged.
TEST(UdpTransport, AddressAndPortFiltersDropOtherSenders) {
  const uint16_t rx_port = FreePortPair(), good_port = FreePortPair(), other_port = FreePortPair();
  Sink sink;
  TransportPtr rx;
  ASSERT_EQ(0, rx->InitializeReceiveSockets(&sink, rx_port, "0.0.0.0"));
  ASSERT_EQ(0, rx->StartReceiving(8));
  RawSender good("127.0.0.1", good_port), good_rtcp("127.0.0.1", good_port + 1);
  // Each wrong sender differs in one respect: other_ip has another loopback address, while the
  // other two have the right address and a wrong port.
  RawSender other_ip("127.0.0.2", 0), other_port_rtp("127.0.0.1", other_port), other_port_rtcp("127.0.0.1", other_port + 1);
  ASSERT_TRUE(good.ok && good_rtcp.ok && other_ip.ok && other_port_rtp.ok && other_port_rtcp.ok);

  // A text that is no address is refused with its own error code.
  EXPECT_EQ(-1, rx->SetFilterIP("not an address"));
  EXPECT_EQ(FILTER_ERROR, rx->LastError());
  ASSERT_EQ(0, rx->SetFilterIP("127.0.0.1"));
  other_ip.Send("A", rx_port);
  good.Send("B", rx_port);
  ASSERT_TRUE(sink.WaitFor(1));

  // The port filter is added to the address filter. C has the right address and still has to be
  // dropped for its port.
  ASSERT_EQ(0, rx->SetFilterPorts(good_port, static_cast<uint16_t>(good_port + 1)));
  other_port_rtp.Send("C", rx_port);
  good.Send("D", rx_port);
  ASSERT_TRUE(sink.WaitFor(2));
  // RTCP has its own socket and therefore its own queue, so it needs a dropped and a passing
  // datagram of its own; D says nothing about E.
  other_port_rtcp.Send("E", rx_port + 1);
  good_rtcp.Send("F", rx_port + 1);
  ASSERT_TRUE(sink.WaitFor(3));

  std::string order;
  for (const auto& p : sink.packets()) order += p.data;
  // Of the six letters sent, A, C and E are missing, and the rest keep the order in which they
  // were sent.
  EXPECT_EQ("BDF", order);
  char filter[64];
  ASSERT_EQ(0, rx->FilterIP(filter));
  EXPECT_STREQ("127.0.0.1", filter);

  char ip[64];
  uint16_t rtp, rtcp;
  rx->RemoteSocketInformation(ip, rtp, rtcp);
  EXPECT_STREQ("127.0.0.1", ip);
  EXPECT_EQ(good_port, rtp);
  EXPECT_EQ(good_port + 1, rtcp);
  ASSERT_EQ(0, rx->SetFilterIP("0.0.0.0"));
}

TEST(UdpTransport, ClosingDuringTrafficReturnsAndNoCallbackFollows) {
  const uint16_t rx_port = FreePortPair();
  Sink sink;
  std::atomic<bool> stop{false};
  // Held as a plain pointer instead of a TransportPtr, because the test must destroy the transport
  // at a chosen moment, while the other thread is still sending.
  UdpTransport* rx;
  {
    uint8_t threads = 1;
    rx = UdpTransport::Create(1, threads);
  }
  ASSERT_EQ(0, rx->InitializeReceiveSockets(&sink, rx_port, "127.0.0.1"));
  ASSERT_EQ(0, rx->StartReceiving(8));
  std::thread blaster([&] {
    pn::SOCKET s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    pn::SOCKADDR_IN to{};
    to.sin_family = pn::kAfInet;
    to.sin_port = pn::HostToNetwork16(rx_port);
    pn::inet_pton(pn::kAfInet, "127.0.0.1", &to.sin_addr);
    // The first byte is that of an RTP version 2 header without padding or extension; the other
    // 159 bytes are zero.
    char data[160] = {static_cast<char>(0x80)};
    while (!stop) pn::sendto(s, data, sizeof data, 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to);
    pn::closesocket(s);
  });
  // Twenty packets show that traffic is flowing before the transport is torn down.
  ASSERT_TRUE(sink.WaitFor(20));
  UdpTransport::Destroy(rx);
  // Set only after Destroy has returned: callbacks that run while it is still closing are allowed,
  // later ones are counted.
  sink.closed = true;
  // Datagrams keep arriving at the closed port; none of them may reach the sink.
  stop = true;
  // The sender is joined before the count is read, so no datagram is sent after the check.
  blaster.join();
  EXPECT_EQ(0, sink.after_close.load());
}

TEST(UdpSocket, DatagramSizeLimitAndReceiveBuffers) {
  uint8_t threads = 1;
  UdpSocket2ManagerWindows* mgr = UdpSocket2ManagerWindows::Create(0, threads);
  ASSERT_NE(nullptr, mgr);
  UdpSocketWrapper* s = UdpSocketWrapper::CreateSocket(0, mgr, nullptr, nullptr);
  ASSERT_NE(nullptr, s);
  // The zeroed port lets the kernel choose one. LocalAddress then reads it back, and the socket
  // uses that as the destination to send to itself.
  SocketAddress any{};
  auto* a = reinterpret_cast<pn::SOCKADDR_IN*>(&any);
  a->sin_family = pn::kAfInet;
  pn::inet_pton(pn::kAfInet, "127.0.0.1", &a->sin_addr);
  ASSERT_TRUE(s->Bind(any));
  SocketAddress self;
  ASSERT_TRUE(s->LocalAddress(&self));
  // One byte over the limit, so the same buffer serves both the refused and the largest accepted
  // size.
  std::vector<int8_t> big(1601, 0);
  EXPECT_EQ(-1, s->SendTo(big.data(), 1601, self)) << "refused, not cut to 1600 and reported as sent";
  EXPECT_EQ(1600, s->SendTo(big.data(), 1600, self));
  EXPECT_EQ(-1, s->SendTo(big.data(), -1, self));
  // DSCP 46 is the TOS byte 184; the 802.1p priority rides on the socket priority.
  ASSERT_EQ(0, s->SetTOS(46));
  ASSERT_EQ(0, s->SetPCP(5));
  // A DSCP has six bits, so 63 is the highest and 64 the first refused.
  EXPECT_EQ(-1, s->SetTOS(64));
  // The cast reaches the underlying socket handle, so the options can be read back from the system
  // instead of trusting the wrapper's return value.
  auto fd = static_cast<UdpSocket2Windows*>(s)->GetFd();
  int value = 0, len = sizeof value;
  ASSERT_EQ(0, pn::getsockopt(fd, pn::kIpProtoIp, pn::kIpTos, &value, &len));
  EXPECT_EQ(184, value);
  len = sizeof value;
  ASSERT_EQ(0, pn::getsockopt(fd, pn::kSolSocket, pn::kSoPriority, &value, &len));
  EXPECT_EQ(5, value);
  // A QoS request marks the packets: the service type's code point, or the caller's override
  // while a service is asked for (service type 0 takes the mark off).
  struct QosCase {
    int32_t service_type, override_dscp, tos_byte;
  };
  // The code point sits in the upper six bits of the TOS byte: 160 is 40 * 4, 96 is 24 * 4 and 192
  // is 48 * 4. All cases run on one socket, so the two expecting 0 follow a marked one (96 and
  // 184) and show that the old mark is really removed.
  for (const QosCase& c : {QosCase{3, 0, 160}, QosCase{2, 0, 96}, QosCase{1, 0, 0}, QosCase{2, 46, 184},
                           QosCase{0, 46, 0}, QosCase{5, 0, 192}}) {
    ASSERT_TRUE(s->SetQos(c.service_type, 8000, 512, 8000, 12, 1500, self, c.override_dscp));
    // getsockopt writes the result's size into len, so it is set again before each call.
    len = sizeof value;
    ASSERT_EQ(0, pn::getsockopt(fd, pn::kIpProtoIp, pn::kIpTos, &value, &len));
    EXPECT_EQ(c.tos_byte, value) << "service type " << c.service_type << ", override " << c.override_dscp;
  }
  EXPECT_FALSE(s->SetQos(2, 8000, 512, 8000, 12, 1500, self, 64)) << "no such code point";
  ASSERT_TRUE(s->StartReceiving(8));
  ASSERT_TRUE(s->StartReceiving(8));
  EXPECT_EQ(8u, s->ReceiveBuffers()) << "a second start posts nothing more";
  // The socket was created on this manager, so it is closed before the manager is given back.
  s->CloseBlocking();
  UdpSocket2ManagerWindows::Return();
}

TEST(UdpSocket, ZeroByteDatagramIsNotDelivered) {
  const uint16_t rx_port = FreePortPair();
  Sink sink;
  TransportPtr rx;
  ASSERT_EQ(0, rx->InitializeReceiveSockets(&sink, rx_port, "127.0.0.1"));
  ASSERT_EQ(0, rx->StartReceiving(8));
  pn::SOCKET s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
  pn::SOCKADDR_IN to{};
  to.sin_family = pn::kAfInet;
  to.sin_port = pn::HostToNetwork16(rx_port);
  pn::inet_pton(pn::kAfInet, "127.0.0.1", &to.sin_addr);
  // The empty datagram goes first, into the same queue as the one-byte one. Once "z" has arrived
  // the empty one has been dealt with, and a count of exactly one proves it was not delivered.
  pn::sendto(s, "", 0, 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to);
  pn::sendto(s, "z", 1, 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to);
  ASSERT_TRUE(sink.WaitFor(1));
  auto got = sink.packets();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("z", got[0].data);
  pn::closesocket(s);
}

// Ten contexts are popped and some pushed back, until one more push decides whether memory is
// released. With six handed out, that push makes five of ten idle and one context is freed,
// leaving 9. With seven handed out, it makes only four idle and all 10 stay.
TEST(IoContextPool, GivesMemoryBackWhenMoreThanHalfIsIdle) {
  struct Case {
    int handed_out;
    int allocated_after;
  } cases[] = {{6, 9}, {7, 10}};
  for (const auto& c : cases) {
    IoContextPool pool;
    pool.Init();
    std::vector<PerIoContext*> all;
    for (int i = 0; i < 10; ++i) all.push_back(pool.PopIoContext());
    for (int i = 9; i >= c.handed_out; --i) pool.PushIoContext(all[i]);
    // The pushes up to here must not have freed anything, or the next check would measure the
    // wrong push.
    ASSERT_EQ(10, pool.allocated());
    // Giving one more back leaves (10 - handed_out + 1) idle.
    pool.PushIoContext(all[c.handed_out - 1]);
    EXPECT_EQ(c.allocated_after, pool.allocated()) << "handed out " << c.handed_out;
    // The contexts still out go back before the pool leaves scope.
    for (int i = 0; i < c.handed_out - 1; ++i) pool.PushIoContext(all[i]);
  }
}

TEST(UdpAddress, TextValidityAndConversion) {
  struct Case {
    const char* text;
    bool v6;
    bool valid;
  } cases[] = {
      {"1.2.3.4", false, true},        {"1.2.3.4.5", false, false}, {"1.2.333.4", false, false},
      {"1.2.3.1000", false, false},    {"a.b.c.d", false, false},   {"1..2.3", false, false},
      {"::1", true, true},             {"1:2:3:4:5:6:7:8:9", true, false},
      {"::ffff:1.2.3.4", true, true},  {"1.2::3", true, false},     {"12345::1", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, UdpTransport::IsIpAddressValid(c.text, c.v6)) << c.text;

  SocketAddress v4{}, v6{};
  auto* a = reinterpret_cast<pn::SOCKADDR_IN*>(&v4);
  a->sin_family = pn::kAfInet;
  a->sin_port = pn::HostToNetwork16(5004);
  pn::inet_pton(pn::kAfInet, "10.0.0.1", &a->sin_addr);
  char ip[64];
  uint32_t size = sizeof ip;
  uint16_t port = 0;
  ASSERT_EQ(0, UdpTransport::IPAddress(v4, ip, size, port));
  EXPECT_STREQ("10.0.0.1", ip);
  EXPECT_EQ(8u, size);
  // The port was stored in network order and comes back in host order.
  EXPECT_EQ(5004, port);
  auto* b = reinterpret_cast<pn::SOCKADDR_IN6*>(&v6);
  b->sin6_family = pn::kAfInet6;
  b->sin6_port = pn::HostToNetwork16(5004);
  pn::inet_pton(pn::kAfInet6, "2001:db8::7", &b->sin6_addr);
  size = sizeof ip;
  ASSERT_EQ(0, UdpTransport::IPAddress(v6, ip, size, port));
  EXPECT_STREQ("2001:db8::7", ip);

  uint32_t local = 0;
  if (UdpTransport::LocalHostAddress(local) == 0) EXPECT_NE(0x7F000101u, local);
}

TEST(UdpTransport, MarkingChecksArgumentsAndSetsSocketOptions) {
  Sink sink;
  TransportPtr t;
  // 10 is a valid code point, so the missing socket is the only reason to refuse it.
  EXPECT_EQ(-1, t->SetToS(10, true));
  EXPECT_EQ(kSocketInvalid, t->LastError());
  ASSERT_EQ(0, t->InitializeReceiveSockets(&sink, FreePortPair(), "127.0.0.1"));
  EXPECT_EQ(-1, t->SetToS(64, true));
  EXPECT_EQ(kTosInvalid, t->LastError());
  // This success is the state the later checks rely on: with marking on, both a change of method
  // and a QoS request are refused.
  EXPECT_EQ(0, t->SetToS(46, true));
  int32_t dscp;
  bool by_option;
  t->ToS(dscp, by_option);
  EXPECT_EQ(46, dscp);
  EXPECT_EQ(-1, t->SetToS(10, false)) << "switching method needs TOS off first";
  // The priority field has three bits, so 7 is the highest value.
  EXPECT_EQ(-1, t->SetPCP(8));
  EXPECT_EQ(kPcpError, t->LastError());
  EXPECT_EQ(-1, t->SetQoS(true, 2, 64, 0, true)) << "TOS and QoS do not mix";
  EXPECT_EQ(kQosError, t->LastError());
}

namespace {
// A socket bound to 0.0.0.0 on the port, allowing sharing when asked; closed with the holder.
struct PortHolder {
  PortHolder(uint16_t port, bool allowSharing) {
    s = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    int one = 1;
    // The option must be set before bind, since that is when the system decides on sharing. On
    // Linux two UDP sockets can share a port only if both have it.
    if (allowSharing) pn::setsockopt(s, pn::kSolSocket, pn::kSoReuseAddr, &one, sizeof one);
    pn::SOCKADDR_IN a{};
    a.sin_family = pn::kAfInet;
    a.sin_port = pn::HostToNetwork16(port);
    bound = pn::bind(s, reinterpret_cast<pn::SOCKADDR*>(&a), sizeof a) == 0;
  }
  ~PortHolder() { pn::closesocket(s); }
  pn::SOCKET s;
  bool bound = false;
};
}  // namespace

TEST(UdpTransport, ReceiveSocketsShareTheirPortsOnlyWithAHolderThatAgreesAndOnlyWhileBinding) {
  // Both sides must agree: of the four combinations only a sharing holder with a transport that
  // asks to share can bind.
  struct Case {
    const char* what;
    bool holderShares;
    bool sharePorts;
    bool binds;
  } cases[] = {
      {"a plain holder keeps its ports", false, false, false},
      {"a plain holder keeps its ports even when asked to share", false, true, false},
      {"a sharing holder is not joined unless asked", true, false, false},
      {"a sharing holder hands its ports over", true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Sink sink;
    TransportPtr t;
    const uint16_t port = FreePortPair();
    auto rtp = std::make_unique<PortHolder>(port, k.holderShares);
    // The transport needs both ports of the pair, so the holder takes RTCP's as well.
    auto rtcp = std::make_unique<PortHolder>(static_cast<uint16_t>(port + 1), k.holderShares);
    ASSERT_TRUE(rtp->bound && rtcp->bound);
    EXPECT_EQ(k.binds ? 0 : -1, t->InitializeReceiveSockets(&sink, port, "127.0.0.1", nullptr, 0, k.sharePorts));
    if (!k.binds) {
      EXPECT_EQ(kFailedToBindPort, t->LastError());
      continue;
    }
    // The holders are closed first, so that the binds tried below can only be blocked by the
    // transport's own sockets.
    rtp.reset();
    rtcp.reset();
    // Once bound, the receive sockets share with nobody, not even a socket that asks to.
    for (uint16_t p : {port, static_cast<uint16_t>(port + 1)})
      for (bool asks : {false, true}) EXPECT_FALSE(PortHolder(p, asks).bound) << p << (asks ? " sharing" : "");
  }
}
