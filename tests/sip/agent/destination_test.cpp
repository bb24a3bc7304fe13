// The next hop of every outgoing message, the proxy host list from DNS SRV (numeric RFC 2782
// order), the connection walk over that list, and the datagram size limit.
#include "agent_fixture.h"
#include "services/sockets/socket_routines.h"

namespace agenttest {
namespace {

// One row of the next-hop table. Message is a short key that the test loop turns into a full SIP
// text, not the text itself; Address and Port are the destination expected for it.
struct HopCase {
  const char* Name;
  int32_t Outbound;
  int32_t RouteOptions;
  const char* Message;
  const char* Address;
  int32_t Port;
};

// The route argument is pasted in unchanged between Via and From, so it must be either empty or a
// complete header line with its own CRLF.
std::string Request(const std::string& method, const std::string& uri, const std::string& route) {
  return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKx\r\n" + route +
         "From: <sip:alice@example.com>;tag=a\r\nTo: <sip:bob@example.com>\r\nCall-ID: hop\r\nCSeq: 1 " + method +
         "\r\nContent-Length: 0\r\n\r\n";
}

std::string Response(const std::string& via) {
  return "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP " + via +
         "\r\nFrom: <sip:alice@example.com>;tag=a\r\nTo: <sip:bob@example.com>;tag=b\r\nCall-ID: hop\r\nCSeq: 1 "
         "INVITE\r\nContent-Length: 0\r\n\r\n";
}

TEST_F(AgentTest, TheNextHopFollowsOutboundRoutesAndTheResponseVia) {
  const std::string lr = "Route: <sip:10.0.0.2:5070;lr>\r\n";
  const std::string strict = "Route: <sip:10.0.0.2:5070>\r\n";
  const std::string target = "sip:bob@10.0.0.5:5090";
  const std::vector<HopCase> cases = {
      {"proxy selected", 2, 0, "", "10.0.0.1", 5061},
      {"default behaves as 1", 0, 0, "", "10.0.0.5", 5090},
      {"no route", 1, 0, "", "10.0.0.5", 5090},
      {"loose route", 1, 0, "lr", "10.0.0.2", 5070},
      {"strict route", 1, 0, "strict", "10.0.0.5", 5090},
      {"route option", 1, 1, "lr-invite", "10.0.0.1", 5061},
      {"cancel", 1, 0, "cancel", "10.0.0.5", 5090},
      {"no port", 1, 0, "noport", "10.0.0.5", 5061},
      {"received and rport", 1, 0, "v:10.0.0.8:5080;received=10.0.0.9;rport=5071", "10.0.0.9", 5071},
      {"received only", 1, 0, "v:10.0.0.8;received=10.0.0.9", "10.0.0.9", 5060},
      {"received, sent-by port", 1, 0, "v:10.0.0.8:5080;received=10.0.0.9", "10.0.0.9", 5080},
      {"sent-by only", 1, 0, "v:10.0.0.7:5082", "10.0.0.7", 5082},
  };
  for (const HopCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto account = MakeAccount(5061);
    account->Settings.Outbound = c.Outbound;
    account->Settings.RouteOptions = c.RouteOptions;
    account->Connection.ProxyHost.Set("10.0.0.1");
    account->Connection.ProxyPort = 5061;
    std::string m = c.Message;
    std::string text;
    // A key starting with "v:" carries the Via text after those two characters and makes a
    // response; the other keys select a request, and an empty key falls through to a BYE without a
    // Route.
    if (m.rfind("v:", 0) == 0) text = Response(m.substr(2));
    else if (m == "lr") text = Request("BYE", target, lr);
    else if (m == "strict") text = Request("BYE", target, strict);
    else if (m == "lr-invite") text = Request("INVITE", target, lr);
    else if (m == "cancel") text = Request("CANCEL", target, lr);
    else if (m == "noport") text = Request("BYE", "sip:bob@10.0.0.5", "");
    else text = Request("BYE", target, "");
    // Each row parses into a transaction of its own on a new account, so no row can inherit a
    // destination from the one before it.
    auto t = SIPCreateParsed(text, "", true, SIPCreateTransaction(account, {}, {}));
    ASSERT_TRUE(t);
    uint32_t address = 0;
    int32_t port = 0;
    ASSERT_EQ(SIPGetDestination(t, &address, &port), 1);
    EXPECT_EQ(FormatDottedQuad(address), c.Address);
    EXPECT_EQ(port, c.Port);
  }
}

TEST_F(AgentTest, TheAccountDomainGoesToTheConnectedProxyFromTheCache) {
  int lookups = 0;
  // This resolver answers with an address different from the cached one, so a lookup would show up
  // twice: in the counter and in the resulting address.
  SetHostResolver([&](const std::string&) {
    ++lookups;
    return HostResolution{{ParseDottedQuad("10.9.9.9")}, 0};
  });
  auto account = MakeAccount(5060);
  account->Settings.Domain.Set("example.com");
  account->DestinationCache->Put("example.com", ParseDottedQuad("10.0.0.1"));
  auto t = SIPCreateParsed(Request("OPTIONS", "sip:alice@example.com", ""), "", true, SIPCreateTransaction(account, {}, {}));
  uint32_t address = 0;
  int32_t port = 0;
  ASSERT_EQ(SIPGetDestination(t, &address, &port), 1);
  EXPECT_EQ(FormatDottedQuad(address), "10.0.0.1");
  EXPECT_EQ(lookups, 0);
  SetHostResolver(nullptr);
}

TEST_F(AgentTest, ProxyHostsComeFromSrvInNumericPriorityOrder) {
  // The answers come unsorted, with priorities 10, 5 and 20. Numeric order gives a, b, c;
  // comparing them as text would put "10" and "20" before "5" and give b, c, a.
  SIPSetSRVResolver([](const std::string& name, std::vector<platform::net::DnsSrvAnswer>& out) {
    EXPECT_EQ(name, "_sip._udp.example.com");
    out = {{10, 0, 5070, 60, "b.example.com"}, {5, 0, 5060, 60, "a.example.com"}, {20, 0, 5080, 60, "c.example.com"}};
    return 0;
  });
  auto account = MakeAccount(5060);
  account->Settings.Domain.Set("example.com");
  ASSERT_EQ(SIPPrepareDNSSRV(account), 1);
  EXPECT_EQ(account->Settings.ProxyHosts[0].View(), "a.example.com:5060");
  EXPECT_EQ(account->Settings.ProxyHosts[1].View(), "b.example.com:5070");
  EXPECT_EQ(account->Settings.ProxyHosts[2].View(), "c.example.com:5080");
  // The slot after the last answer must be empty, because three answers fill exactly slots 0 to 2.
  EXPECT_TRUE(account->Settings.ProxyHosts[3].Empty());
  // No SRV answer: the domain alone, when it resolves; otherwise nothing to connect to.
  SIPSetSRVResolver([](const std::string&, std::vector<platform::net::DnsSrvAnswer>&) { return 9003; });
  SetHostResolver([](const std::string& name) {
    return name == "example.com" ? HostResolution{{ParseDottedQuad("10.0.0.1")}, 0} : HostResolution{};
  });
  // An address remembered from an earlier lookup could otherwise stand in for what the new
  // resolver returns.
  ClearHostCache();
  // The same account still holds three hosts from the first call. Slot 1 being empty afterwards
  // proves that the old list is replaced, not just overwritten at its head.
  ASSERT_EQ(SIPPrepareDNSSRV(account), 1);
  EXPECT_EQ(account->Settings.ProxyHosts[0].View(), "example.com");
  EXPECT_TRUE(account->Settings.ProxyHosts[1].Empty());
  account->Settings.Domain.Set("nowhere.example");
  EXPECT_EQ(SIPStartListener(account), 501);
  SIPSetSRVResolver(nullptr);
  SetHostResolver(nullptr);
  ClearHostCache();
}

TEST_F(AgentTest, TheConnectionWalkSkipsAnUnreachableHostAndReportsAFailedList) {
  LogCapture log;
  // No name resolves here, which makes the first host fail; the second is a numeric address and is
  // still reached.
  SetHostResolver([](const std::string&) { return HostResolution{}; });
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  account->Settings.ProxyHosts[0].Set("unknown.invalid:5060");
  account->Settings.ProxyHosts[1].Set("127.0.0.1:" + std::to_string(peer.Port()));
  // The return value only tells that the walk was started. Its outcome arrives later as events, so
  // the test has to wait for them.
  ASSERT_EQ(SIPStartConnectThread(account), 1);
  // A REGISTER at the peer proves that the walk went on past the first host.
  std::string reg = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(reg.empty());
  peer.Send(ResponseTo(reg, "200 OK", "r", "Contact: " + Header(reg, "Contact") + ";expires=60\r\n"), peer.LastPort());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPRegister"));
  // The log is read only after the register event, by which time the failure of the first host has
  // been written.
  EXPECT_TRUE(log.Contains("Network Connection Failure"));
  EXPECT_TRUE(log.Contains("Code: 503"));
  // A list of which no host can be reached ends in the error event.
  auto lonely = MakeAccount(5060, "carol");
  lonely->Settings.ProxyHosts[0].Set("unknown.invalid:5060");
  ASSERT_EQ(SIPStartConnectThread(lonely), 1);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPError"));
  EXPECT_EQ(std::get<int32_t>(sink.Last("VYROnSIPError")->Args[2]), 503);
  SetHostResolver(nullptr);
  ClearHostCache();
}

// A request longer than the receive buffer is answered 513 (its header lines were whole within
// the buffer's bytes), is handled no further, and the listener goes on.
TEST_F(AgentTest, ADatagramOverTheLimitIsAnswered513AndTheListenerGoesOn) {
  // Registrar and caller are separate sockets, so the REGISTER exchange cannot mix with the
  // answers that the caller reads.
  LoopbackPeer registrar;
  auto account = MakeAccount(registrar.Port());
  Register(account, registrar);
  LoopbackPeer caller;
  // The filler value alone is kSIPMaxDatagram bytes long, so the datagram exceeds the limit
  // however short its other headers are.
  std::string big = PeerRequest("OPTIONS", caller.Port(), ListenerPort(account), "big", 1, "", "",
                                "X-Filler: " + std::string(kSIPMaxDatagram, 'x') + "\r\n");
  caller.Send(big, ListenerPort(account));
  std::string tooLarge = caller.Receive();
  EXPECT_EQ(StatusOf(tooLarge), 513) << tooLarge;
  EXPECT_EQ(Header(tooLarge, "Call-ID"), "big");
  // A small request to the same listener port must still get its 200 after the oversized one.
  caller.Send(PeerRequest("OPTIONS", caller.Port(), ListenerPort(account), "small", 1), ListenerPort(account));
  EXPECT_EQ(StatusOf(caller.Receive()), 200);
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

// How a connection walk ends: one error event with the failure of the last host tried (a
// final answer's code, 504 for a REGISTER that timed out), or 901 when the list held no host.
struct WalkCase {
  const char* name;
  bool reachable;    // the one host of the list answers on loopback
  const char* answer;  // its answer to REGISTER; empty: none, so the REGISTER times out
  // Compared with the third argument of the error event.
  int error;
};

// Googletest builds a new fixture object for each case.
class ConnectionWalk : public AgentTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(ConnectionWalk, EndsInOneErrorEventWithTheCodeOfItsEnd) {
  const WalkCase& c = GetParam();
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  // Without a reachable host the list is left as the account was made, which is the empty list
  // that ends in 901.
  if (c.reachable) account->Settings.ProxyHosts[0].Set("127.0.0.1:" + std::to_string(peer.Port()));
  ASSERT_EQ(SIPStartConnectThread(account), 1);
  if (c.reachable) {
    std::string reg = peer.ReceiveStarting("REGISTER");
    ASSERT_FALSE(reg.empty());
    // An empty answer is recognised by its terminating zero and leads to the loop below. Its 70
    // steps of 500 ms make 35 s, enough to pass the 32 s timeout, which falls at step 64; the loop
    // stops early once the error event is counted.
    if (*c.answer) peer.Send(ResponseTo(reg, c.answer, "r"), peer.LastPort());
    else  // timer F: 32 s of the fake clock, in steps that let the retransmissions run
      for (int i = 0; i < 70 && sink.Count("VYROnSIPError") == 0; ++i) timers.Advance(500);
  }
  ASSERT_TRUE(sink.WaitFor("VYROnSIPError"));
  // The events are counted only after the agent's threads have ended, so that a second, late error
  // event would not be missed.
  ASSERT_TRUE(SIPWaitAgentThreads(5000));
  EXPECT_EQ(sink.Count("VYROnSIPError"), 1) << c.name;
  EXPECT_EQ(std::get<int32_t>(sink.Last("VYROnSIPError")->Args[2]), c.error) << c.name;
  EXPECT_EQ(sink.Count("VYROnSIPRegister"), 0);
}

// Googletest numbers these cases by position, so the text names appear only in the failure
// messages that print c.name.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionWalk,
                         ::testing::Values(WalkCase{"empty list", false, "", 901},
                                           WalkCase{"forbidden", true, "403 Forbidden", 403},
                                           WalkCase{"no answer", true, "", 504}));

}  // namespace
}  // namespace agenttest
