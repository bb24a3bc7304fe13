// The user agent on loopback: an INVITE -> 200 -> ACK round trip through the account's real
// socket and listener thread (against a plain UDP echo round trip as the baseline of the same
// run), and datagrams per second through the listener's handling with 1,000 live
// transactions (against the parse of the same datagram alone).
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/logging.h"
#include "platform/net/socket_extra.h"
#include "sip/agent/sip_agent.h"
#include "sip/sip_events.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"

namespace {

namespace net = platform::net;

void DiscardLogLine(const char*) {}

struct Socket {
  Socket() {
    s = net::socket(net::kAfInet, net::kSockDgram, net::kIpProtoUdp);
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    net::bind(s, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
    int len = sizeof a;
    net::getsockname(s, reinterpret_cast<net::SOCKADDR*>(&a), &len);
    port = net::NetworkToHost16(a.sin_port);
  }
  ~Socket() { net::closesocket(s); }
  void Send(const std::string& text, int to) {
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    a.sin_port = net::HostToNetwork16(static_cast<uint16_t>(to));
    net::sendto(s, text.data(), static_cast<int>(text.size()), 0, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
  }
  std::string Receive(int* from = nullptr) {
    char buffer[9000];
    net::SOCKADDR_IN a{};
    int len = sizeof a;
    if (net::WaitReadable(s, 2000) <= 0) return {};
    int n = net::recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<net::SOCKADDR*>(&a), &len);
    if (from) *from = net::NetworkToHost16(a.sin_port);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  net::SOCKET s;
  int port = 0;
};

// Answers every new call from its INVITE event, as a script would.
class AnsweringSink : public SIPEventSink {
 public:
  bool IsValidContainer(uint32_t) override { return true; }
  uint32_t FireScriptEvent(uint32_t, std::string_view name, std::vector<SIPEventArgument>& args, uint32_t) override {
    if (name == "VYROnSIPInvite") {
      auto call = std::get<SIPTransactionHandle>(args[0]);
      SIPAcceptInvite(call, nullptr);
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back(call);
    }
    return 8193;
  }
  // Lets the calls answered so far go.
  void DestroyCalls() {
    std::vector<SIPTransactionHandle> done;
    {
      std::lock_guard<std::mutex> hold(lock);
      done.swap(calls);
    }
    for (auto& c : done) SIPDestroyTransaction(c);
  }
  std::mutex lock;
  std::vector<SIPTransactionHandle> calls;
};

std::string Invite(int n, int from, int to) {
  std::string body = "v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 7000 RTP/AVP 0\r\n";
  return "INVITE sip:alice@127.0.0.1:" + std::to_string(to) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
         std::to_string(from) + ";branch=z9hG4bKrt" + std::to_string(n) + "\r\nFrom: <sip:bob@127.0.0.1>;tag=b" +
         std::to_string(n) + "\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: rt" + std::to_string(n) +
         "\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(from) +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void RoundTrip(benchmark::State& state) {
  VYRSetLogSink(&DiscardLogLine);
  SIPInstallAgent();
  AnsweringSink sink;
  SIPServices().Events = &sink;
  SIPServices().GlobalState = [] { return 1; };
  Socket peer;
  auto account = SIPCreateTransaction({}, {}, {});
  account->ScriptOwned = 1;
  account->Settings.Container = 1;
  account->Settings.User.Set("alice");
  account->Settings.Domain.Set("127.0.0.1:" + std::to_string(peer.port));
  SIPSetAccountIdentity(*account);
  SIPPROXYCONN request(account, "127.0.0.1", peer.port);
  SIPGetProxyConnection(request);
  SIPStartListenerThread(account);
  peer.Receive();  // the account's REGISTER, left unanswered
  account->Connection.Status = 1;  // as if registered: the call events reach the sink
  int agent = account->Connection.ListenerPort;
  int n = 0;
  for (auto _ : state) {
    peer.Send(Invite(++n, peer.port, agent), agent);
    std::string r;
    do r = peer.Receive(); while (!r.empty() && r.rfind("SIP/2.0 200", 0) != 0);
    if (r.empty()) {
      state.SkipWithError("no 200 to the INVITE");
      break;
    }
    std::string to = r.substr(r.find("\r\nTo: ") + 6);
    to = to.substr(0, to.find("\r\n"));
    peer.Send("ACK sip:alice@127.0.0.1:" + std::to_string(agent) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                  std::to_string(peer.port) + ";branch=z9hG4bKack" + std::to_string(n) +
                  "\r\nFrom: <sip:bob@127.0.0.1>;tag=b" + std::to_string(n) + "\r\nTo: " + to + "\r\nCall-ID: rt" +
                  std::to_string(n) + "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
              agent);
    // The caller hangs up and the call is let go outside the measured time, so calls do not
    // pile up: each live call holds an RTP port, and a new call's port search would walk past
    // all of them.
    state.PauseTiming();
    peer.Send("BYE sip:alice@127.0.0.1:" + std::to_string(agent) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                  std::to_string(peer.port) + ";branch=z9hG4bKbye" + std::to_string(n) +
                  "\r\nFrom: <sip:bob@127.0.0.1>;tag=b" + std::to_string(n) + "\r\nTo: " + to + "\r\nCall-ID: rt" +
                  std::to_string(n) + "\r\nCSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
              agent);
    do r = peer.Receive(); while (!r.empty() && r.find("CSeq: 2 BYE") == std::string::npos);
    sink.DestroyCalls();  // as the script does after the call
    // No timers run here, so the ended transactions that timers would take out of the table
    // go now; otherwise every match would walk all the calls before.
    for (auto& t : SIPTableMembers())
      if (t.get() != account.get()) SIPDestroyTransaction(t);
    state.ResumeTiming();
  }
  SIPSignalToClose(account);
  account->Connection.Socket = -1;
  SIPWaitAgentThreads(5000);
  for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
  sink.DestroyCalls();
  SIPDestroyTransaction(account);
  SIPServices().Events = nullptr;
  VYRSetLogSink(nullptr);
}

void UdpEchoBaseline(benchmark::State& state) {
  Socket peer;
  Socket echo;
  std::atomic<bool> stop{false};
  std::thread t([&] {
    while (!stop) {
      int from = 0;
      std::string d = echo.Receive(&from);
      if (!d.empty()) echo.Send(d, from);
    }
  });
  std::string text = Invite(1, peer.port, echo.port);
  for (auto _ : state) {
    peer.Send(text, echo.port);
    benchmark::DoNotOptimize(peer.Receive());
  }
  stop = true;
  peer.Send("x", echo.port);
  t.join();
}

std::string Response(int n) {
  return "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bKlive" + std::to_string(n) +
         "\r\nFrom: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:bob@127.0.0.1>;tag=b\r\nCall-ID: live" + std::to_string(n) +
         "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

// 1,000 outgoing calls in the table; each datagram answers the last one, so every match walks
// the whole table.
void ListenerWithLiveTransactions(benchmark::State& state) {
  VYRSetLogSink(&DiscardLogLine);
  SIPServices().GlobalState = [] { return 1; };
  auto account = SIPCreateTransaction({}, {}, {});
  account->Settings.User.Set("alice");
  account->Settings.Domain.Set("127.0.0.1");
  std::vector<SIPTransactionHandle> live;
  for (int i = 0; i < 1000; ++i) {
    auto call = SIPCreateTransaction(account, {}, {});
    call->Msg.Via.Entries[0].Branch.Set("z9hG4bKlive" + std::to_string(i));
    call->Msg.CallID.Set("live" + std::to_string(i));
    call->Msg.From.Tag.Set("a");
    call->Msg.MethodText.Set("INVITE");
    call->Msg.CSeqMethod.Set("INVITE");
    call->Msg.MessageType = 0;
    SIPPushTransaction(SIPKIND_INVITE_UAC, call, {}, {});
    call->OriginalRequest = SIPCreateIncomingTransaction(call);
    SIPSetTransactionState(call, SIPSTATE_PROCEEDING);
    live.push_back(call);
  }
  std::string head, body;
  SIPSplitDatagram(Response(999), head, body);
  for (auto _ : state) SIPListenerHandleDatagram(account, head, body, "127.0.0.1", 5060);
  state.SetItemsProcessed(state.iterations());
  for (auto& t : live) SIPDestroyTransaction(t);
  SIPDestroyTransaction(account);
  VYRSetLogSink(nullptr);
}

void ParseBaseline(benchmark::State& state) {
  VYRSetLogSink(&DiscardLogLine);
  auto account = SIPCreateTransaction({}, {}, {});
  std::string head, body;
  SIPSplitDatagram(Response(999), head, body);
  for (auto _ : state) benchmark::DoNotOptimize(SIPCreateParsed(head, body, false, SIPCreateTransaction(account, {}, {})));
  state.SetItemsProcessed(state.iterations());
  SIPDestroyTransaction(account);
  VYRSetLogSink(nullptr);
}

}  // namespace

BENCHMARK(UdpEchoBaseline)->UseRealTime();
BENCHMARK(RoundTrip)->UseRealTime();
BENCHMARK(ParseBaseline);
BENCHMARK(ListenerWithLiveTransactions);
