// A call we place, answered on loopback: from the 200 leaving the callee to our ACK reaching
// it, through the account's real socket and listener thread. With the media bridge installed
// the caller starts the call's media session (channel, network, playout on an idle device)
// on the answer before it acknowledges; without it the same round trip carries no media, the
// baseline of the same run. Placing the call and hanging up stay outside the measured time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench/media/idle_device.h"
#include "core/runtime/logging.h"
#include "engine/voice/module_runner.h"
#include "media/media_bridge.h"
#include "media/media_container.h"
#include "media/media_session.h"
#include "platform/net/socket_extra.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_events.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"

namespace {

namespace net = platform::net;

void DiscardLogLine(const char*) {}

using bench::IdleDevice;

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
  // The next datagram whose first line starts with `start` (others are skipped).
  std::string ReceiveStarting(const std::string& start, int* from = nullptr) {
    std::string r;
    do r = Receive(from); while (!r.empty() && r.rfind(start, 0) != 0);
    return r;
  }
  net::SOCKET s;
  int port = 0;
};

class ConsentingSink : public SIPEventSink {
 public:
  bool IsValidContainer(uint32_t) override { return true; }
  uint32_t FireScriptEvent(uint32_t, std::string_view, std::vector<SIPEventArgument>&, uint32_t) override {
    return 8193;
  }
};

std::string Header(const std::string& message, const std::string& name) {
  size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return message.substr(at, message.find("\r\n", at) - at);
}

// The callee's answer to `invite`: its Via, From, Call-ID and CSeq, a To tag, a Contact and an
// offer of PCMU on `rtpPort`.
std::string OkTo(const std::string& invite, int calleePort, int rtpPort) {
  std::string body = "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                     std::to_string(rtpPort) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  return "SIP/2.0 200 OK\r\nVia: " + Header(invite, "Via") + "\r\nFrom: " + Header(invite, "From") +
         "\r\nTo: " + Header(invite, "To") + ";tag=callee\r\nCall-ID: " + Header(invite, "Call-ID") +
         "\r\nCSeq: " + Header(invite, "CSeq") + "\r\nContact: <sip:bob@127.0.0.1:" + std::to_string(calleePort) +
         ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Arg 1: media bridge installed; 0: the stack without media.
void BM_AnswerToAck(benchmark::State& state) {
  const bool withMedia = state.range(0) != 0;
  VYRSetLogSink(&DiscardLogLine);
  SIPInstallAgent();
  ConsentingSink sink;
  SIPServices().Events = &sink;
  SIPServices().GlobalState = [] { return 1; };
  static engine::voe::ManualModuleRunner runner;
  static IdleDevice device;
  if (withMedia) {
    media::VoiceEngineHolderOptions options;
    options.config.runner = &runner;
    options.device = &device;
    media::InstallMediaBridge(options);  // the holder is made once and kept for the process
    media::SetMediaContainerEventSink([](uint32_t, std::string_view) {});
    media::MediaSessionTiming timing;
    timing.pause = [] { std::this_thread::yield(); };
    media::SetMediaSessionTiming(timing);
  }
  SIPMediaHooks saved = SIPMedia();
  if (!withMedia) SIPMedia() = SIPMediaHooks{};
  Socket registrar, callee;
  auto account = SIPCreateTransaction({}, {}, {});
  account->ScriptOwned = 1;
  account->Settings.Container = 1;
  account->Settings.User.Set("alice");
  account->Settings.Domain.Set("127.0.0.1:" + std::to_string(registrar.port));
  SIPSetAccountIdentity(*account);
  SIPPROXYCONN request(account, "127.0.0.1", registrar.port);
  SIPGetProxyConnection(request);
  SIPStartListenerThread(account);
  registrar.Receive();  // the account's REGISTER, left unanswered
  account->Connection.Status = 1;
  const std::string target = "sip:bob@127.0.0.1:" + std::to_string(callee.port);
  int rtpPort = 43000;
  for (auto _ : state) {
    auto call = SIPCreateTransaction(account, {}, {});
    call->ScriptOwned = 1;
    if (SIPInviteTarget(call, target, nullptr) != 0) {
      state.SkipWithError("the INVITE was not sent");
      break;
    }
    int agent = 0;
    std::string invite = callee.ReceiveStarting("INVITE", &agent);
    if (invite.empty()) {
      state.SkipWithError("no INVITE");
      break;
    }
    const std::string ok = OkTo(invite, callee.port, rtpPort);
    rtpPort = rtpPort >= 43400 ? 43000 : rtpPort + 4;
    auto start = std::chrono::steady_clock::now();
    callee.Send(ok, agent);
    std::string ack = callee.ReceiveStarting("ACK");
    auto end = std::chrono::steady_clock::now();
    if (ack.empty()) {
      state.SkipWithError("no ACK to the 200");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    SIPDestroyTransaction(call);  // hangs up and ends the media session
    for (auto& t : SIPTableMembers())
      if (t.get() != account.get()) SIPDestroyTransaction(t);
    while (media::SIPMediaSessionCount() != 0) std::this_thread::yield();
  }
  SIPSignalToClose(account);
  account->Connection.Socket = -1;
  SIPWaitAgentThreads(5000);
  for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
  SIPDestroyTransaction(account);
  SIPMedia() = saved;
  SIPServices().Events = nullptr;
  SIPServices().GlobalState = nullptr;
  VYRSetLogSink(nullptr);
}
BENCHMARK(BM_AnswerToAck)->ArgName("media")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
