// The socket routines on real loopback sockets: the receive loop's flags, a peer that closes,
// closing, dotted quads, the host cache with its time to live, one HTTP message from a stream
// in pieces, free UDP ports and the reservation group's tokens.
#include <gtest/gtest.h>

#include <thread>

#include "services/sockets/socket_routines.h"
#include "services/sockets/udp_port_group.h"

namespace {

namespace net = platform::net;

// A connected pair of stream sockets on 127.0.0.1.
struct StreamPair {
  // Port 0 lets the system choose a free port, which getsockname reads back for the connect. The
  // connection completes in the listen backlog, so connect and accept can run one after the other
  // on one thread.
  StreamPair() {
    net::SOCKET listener = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    net::bind(listener, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
    int len = sizeof a;
    net::getsockname(listener, reinterpret_cast<net::SOCKADDR*>(&a), &len);
    net::listen(listener, 1);
    client = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::connect(client, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
    server = net::accept(listener, nullptr, nullptr);
    net::closesocket(listener);
  }
  ~StreamPair() {
    // A test that closes an end itself must set it to -1, or the descriptor would be closed twice.
    if (client != -1) net::closesocket(client);
    if (server != -1) net::closesocket(server);
  }
  void Write(const std::string& text) { net::send(client, text.data(), static_cast<int>(text.size()), 0); }
  net::SOCKET client = -1, server = -1;
};

TEST(ReceiveBuffer, FirstDataFlagReturnsAPartialReadAndNoFlagWaitsForAll) {
  StreamPair pair;
  pair.Write("abc");
  char buffer[8];
  int amount = 8;
  // The amount goes in as the buffer's capacity, 8, and comes back as the bytes received, 3. It
  // has to be set again before the next call.
  EXPECT_EQ(ReceiveBuffer(pair.server, buffer, &amount, kSocketFirstData), 0);
  EXPECT_EQ(amount, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  // The two writes of 5 and 3 bytes add up to the 8 requested, so without a flag the call must
  // continue past the first piece.
  std::thread writer([&] { pair.Write("defgh"); pair.Write("ijk"); });
  amount = 8;
  EXPECT_EQ(ReceiveBuffer(pair.server, buffer, &amount, 0), 0);
  writer.join();
  EXPECT_EQ(amount, 8);
  EXPECT_EQ(std::string(buffer, 8), "defghijk");
}

TEST(ReceiveBuffer, APeerThatClosesGives10101WithWhatArrived) {
  StreamPair pair;
  pair.Write("xy");
  net::closesocket(pair.client);
  pair.client = -1;
  char buffer[8];
  int amount = 8;
  // The error does not discard data: amount still tells that 2 bytes came before the close.
  EXPECT_EQ(ReceiveBuffer(pair.server, buffer, &amount, 0), 10101);
  EXPECT_EQ(amount, 2);
  EXPECT_TRUE(IsConnectionLostError(10101));
}

TEST(ReceiveBuffer, ATimeOutIsReportedUnlessItsFlagRetries) {
  StreamPair pair;
  // Nothing has been written yet, so the first read runs into this 50 ms limit.
  SetSocketTimeOut(50, pair.server);
  char buffer[4];
  int amount = 4;
  EXPECT_EQ(ReceiveBuffer(pair.server, buffer, &amount, 0), 10060);
  std::thread writer([&] { pair.Write("late"); });
  amount = 4;
  // With the retry flag an expired wait starts over, so the result is the same whether the writer
  // thread runs before or after the 50 ms.
  EXPECT_EQ(ReceiveBuffer(pair.server, buffer, &amount, kSocketRetryTimeout), 0);
  writer.join();
  EXPECT_EQ(std::string(buffer, 4), "late");
}

TEST(ConnectionLost, OnlyTheGoneCodesCount) {
  // Would-block (10035), timed out (10060), refused (10061) and message too long (10040) are
  // errors too, but they must not be taken for the loss of an established connection.
  struct Case {
    int Code;
    bool Lost;
  } cases[] = {{10038, true}, {10050, true}, {10054, true}, {10057, true}, {10101, true},
               {10035, false}, {10060, false}, {10061, false}, {10040, false}, {0, false}};
  for (const auto& c : cases) EXPECT_EQ(IsConnectionLostError(c.Code), c.Lost) << c.Code;
}

TEST(CloseSocketExt, EmptyVariablesAreRefusedAndAClosedOneReadsMinusOne) {
  VYRSOCKET none = -1, zero = 0;
  // Both -1 and 0 count as "no socket". Since a successful close writes -1 back, closing the same
  // variable again ends in this refusal.
  EXPECT_EQ(CloseSocketExt(&none), 10038);
  EXPECT_EQ(CloseSocketExt(&zero), 10038);
  VYRSOCKET s = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
  EXPECT_EQ(CloseSocketExt(&s), 0);
  EXPECT_EQ(s, -1);
}

TEST(ParseDottedQuad, ValidQuadsInNetworkOrderAndEverythingElseZero) {
  struct Case {
    const char* Text;
    uint32_t Value;
  } cases[] = {{"10.0.0.1", 0x0100000Au}, {"255.255.255.255", 0xFFFFFFFFu}, {"1.2.3", 0}, {"1.2.3.256", 0},
               {"1.2.3.4.5", 0},           {"a.b.c.d", 0},               {"-1.2.3.4", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseDottedQuad(c.Text), c.Value) << c.Text;
  EXPECT_EQ(FormatDottedQuad(0x0100000Au), "10.0.0.1");
}

TEST(GetHostIP, PortsLiteralsNamesAndTheCacheWithItsTimeToLive) {
  int lookups = 0;
  uint64_t now = 1000;
  SetHostCacheClock([&] { return now; });
  SetHostResolver([&](const std::string& name) {
    ++lookups;
    // The second field is the time to live in seconds, while the cache clock counts milliseconds.
    // Other names get an empty result, which GetHostIP turns into kInaddrNone.
    if (name == "sip.example.com") return HostResolution{{ParseDottedQuad("192.0.2.7")}, 60};
    if (name == "3com.example") return HostResolution{{ParseDottedQuad("192.0.2.8")}, 0};
    return HostResolution{};
  });
  ClearHostCache();
  int32_t port = 0;
  EXPECT_EQ(GetHostIP(&port, " 10.0.0.1:5070 ", true), ParseDottedQuad("10.0.0.1"));
  EXPECT_EQ(port, 5070);
  // A dotted quad with an octet out of range is refused outright and not tried as a host name, as
  // the lookup count of 0 confirms.
  EXPECT_EQ(GetHostIP(nullptr, "300.1.1.1", true), kInaddrNone);
  EXPECT_EQ(lookups, 0);
  // A host name may start with a digit.
  EXPECT_EQ(GetHostIP(nullptr, "3com.example", true), ParseDottedQuad("192.0.2.8"));
  EXPECT_EQ(GetHostIP(nullptr, "sip.example.com", true), ParseDottedQuad("192.0.2.7"));
  EXPECT_EQ(GetHostIP(nullptr, "sip.example.com", true), ParseDottedQuad("192.0.2.7"));
  // Three calls cost two lookups, because the second request for sip.example.com came from the
  // cache.
  EXPECT_EQ(lookups, 2);
  // The answer's time to live ends the cached entry.
  now += 61000;
  EXPECT_EQ(GetHostIP(nullptr, "sip.example.com", true), ParseDottedQuad("192.0.2.7"));
  // The entry was stored at 1000 with 60 seconds to live, and the clock now reads 62000, so the
  // name is resolved again.
  EXPECT_EQ(lookups, 3);
  ClearHostCache();
  EXPECT_EQ(GetHostIP(nullptr, "3com.example", true), ParseDottedQuad("192.0.2.8"));
  EXPECT_EQ(lookups, 4);
  EXPECT_EQ(GetHostIP(nullptr, "unknown.example", true), kInaddrNone);
  EXPECT_EQ(GetHostIP(nullptr, "sip.example.com", false), ParseDottedQuad("192.0.2.7"));
  // The unknown name is lookup 5. The cache was cleared above and sip.example.com not requested
  // since, so it needs lookup 6.
  EXPECT_EQ(lookups, 6);
  // The resolver and clock lambdas refer to locals of this test, so they must be removed before it
  // returns.
  SetHostResolver(nullptr);
  SetHostCacheClock(nullptr);
  ClearHostCache();
}

TEST(ReceiveHTTPMessage, HeadAndBodyInPiecesComeBackWholeAndInOrder) {
  StreamPair pair;
  // The pieces split a line ending between \r and \n and the body after 5 of its 10 bytes, so
  // neither the end of the head nor the body may be expected in a single read.
  std::thread writer([&] {
    pair.Write("GET / HTTP/1.1\r\nHost: x\r");
    pair.Write("\nContent-Length: 10\r\n\r\n01234");
    pair.Write("56789");
  });
  std::string head, body;
  EXPECT_EQ(ReceiveHTTPMessage(pair.server, &head, &body), 1);
  writer.join();
  EXPECT_EQ(head, "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(body, "0123456789");
}

TEST(ReceiveHTTPMessage, OversizedOrMalformedLengthsAreRefused) {
  // One length is far beyond 32 bits, one has a trailing letter and one is negative. Each is
  // refused with head left empty, although the header block itself arrived complete.
  for (const char* length : {"99999999999999999", "12a", "-5"}) {
    StreamPair pair;
    pair.Write(std::string("POST / HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n");
    std::string head, body;
    EXPECT_EQ(ReceiveHTTPMessage(pair.server, &head, &body), 0) << length;
    EXPECT_TRUE(head.empty());
  }
}

TEST(FindFreeUDPPort, EvenPortsOnlyAndABoundPortIsSkipped) {
  auto first = FindFreeUDPPort(40000, 40100, true, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Port % 2, 0);
  // The first result stays in scope and keeps its port bound. The search starts on that port and
  // must move to the next free even one: from 40000 to 40002 or higher.
  auto second = FindFreeUDPPort(first->Port, first->Port + 10, true, false);
  ASSERT_TRUE(second);
  EXPECT_GT(second->Port, first->Port);
  EXPECT_EQ(second->Port % 2, 0);
  // A range of one occupied port has no candidate left, so the result is empty.
  EXPECT_FALSE(FindFreeUDPPort(first->Port, first->Port, false, false));
  auto any = FindFreeUDPPort(0, 0, true, false);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->Port % 2, 0);
}

TEST(UDPPortGroup, TokensAreTakenOnceAndForgedOrStaleTokensAreRefused) {
  auto held = FindFreeUDPPort(41000, 41100, false, false);
  ASSERT_TRUE(held);
  // The only port in the range is bound by held, so the reservation fails with status 104.
  EXPECT_EQ(VYRGetValidUDPPort(held->Port, held->Port, false, false).Status, 104);
  VYRGetValidUDPPortResult a = VYRGetValidUDPPort(41000, 41100, true, false);
  VYRGetValidUDPPortResult b = VYRGetValidUDPPort(41000, 41100, true, false);
  ASSERT_EQ(a.Status, 0);
  ASSERT_EQ(b.Status, 0);
  EXPECT_NE(a.Token, b.Token);
  int32_t portA = VYRUDPPortReservationPort(a.Token);
  EXPECT_NE(portA, VYRUDPPortReservationPort(b.Token));
  // Flipping bit 16 leaves the slot part of the token unchanged, so the slot is found but its
  // generation does not match.
  EXPECT_EQ(VYRUDPPortReservationPort(a.Token ^ 0x10000u), 0);  // another generation
  EXPECT_EQ(VYRUDPPortReservationPort(0x7FFF), 0);               // no such slot
  auto taken = VYRTakeUDPPortReservation(a.Token);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Port, portA);
  // Taking a reservation hands it to the caller and voids the token, so a second take finds
  // nothing.
  EXPECT_FALSE(VYRTakeUDPPortReservation(a.Token));
  // The slot is used again under a new generation: the old token still names nothing.
  VYRGetValidUDPPortResult c = VYRGetValidUDPPort(41000, 41100, true, false);
  ASSERT_EQ(c.Status, 0);
  EXPECT_NE(c.Token, a.Token);
  EXPECT_FALSE(VYRTakeUDPPortReservation(a.Token));
  // Takes the two remaining reservations so that the shared group keeps none of them after this
  // test.
  VYRTakeUDPPortReservation(b.Token);
  VYRTakeUDPPortReservation(c.Token);
}

}  // namespace
