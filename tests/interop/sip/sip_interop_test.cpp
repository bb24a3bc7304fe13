// The agent against real SIP peers: Kamailio as registrar with digest authentication (a user
// in its SQLite database), and SIPp scenarios as callee and caller. Every peer runs on a
// loopback port picked by the test and is stopped by it.
#include <cstdlib>
#include <filesystem>

#include "../../sip/agent/agent_fixture.h"
#include "media/media_bridge.h"
#include "media/media_session.h"
#include "peers.h"
#include "tests/interop/media/media_interop_support.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_digest.h"
#include "sip/sip_requests.h"
#include "sip/sip_uri.h"

namespace interop {
namespace {

using agenttest::WaitingSink;

std::string DataFile(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }

// Kamailio's module folder of this machine's architecture.
std::string KamailioModules() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", ec)) {
    std::filesystem::path candidate = entry.path() / "kamailio" / "modules";
    if (std::filesystem::exists(candidate / "registrar.so", ec)) return candidate.string() + "/";
  }
  return "/usr/lib/kamailio/modules/";
}

class SipInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vyr-sip-interop-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(dir_.empty());
    std::string db = dir_ + "/registrar.sqlite";
    {
      ChildProcess sqlite;
      ASSERT_TRUE(sqlite.Start({"sqlite3", db, ".read " + DataFile("subscribers.sql")}, dir_ + "/sqlite.out"));
      ASSERT_EQ(sqlite.Wait(10000), 0) << ReadFile(dir_ + "/sqlite.out");
    }
    registrarPort_ = FreeUdpPort();
    std::string cfg = ReadFile(DataFile("registrar.cfg.in"));
    auto replace = [&](const std::string& what, const std::string& with) {
      for (size_t p; (p = cfg.find(what)) != std::string::npos;) cfg.replace(p, what.size(), with);
    };
    replace("@PORT@", std::to_string(registrarPort_));
    replace("@MODULES@", KamailioModules());
    replace("@DB@", db);
    replace("@ALGORITHM@", "");
    WriteFile(dir_ + "/registrar.cfg", cfg);
    registrar_ = new ChildProcess();
    ASSERT_TRUE(registrar_->Start({"kamailio", "-f", dir_ + "/registrar.cfg", "-DD", "-E", "-m", "32", "-M", "8", "-Y",
                                   dir_, "-P", dir_ + "/registrar.pid"},
                                  dir_ + "/registrar.out"));
    // Ready once it answers an OPTIONS (a few bounded tries while it starts).
    agenttest::LoopbackPeer probe;
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
      probe.Send("OPTIONS sip:127.0.0.1:" + std::to_string(registrarPort_) +
                     " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(probe.Port()) +
                     ";branch=z9hG4bKprobe" + std::to_string(i) +
                     "\r\nFrom: <sip:probe@127.0.0.1>;tag=1\r\nTo: <sip:127.0.0.1>\r\nCall-ID: probe" +
                     std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                 registrarPort_);
      ready = agenttest::StatusOf(probe.Receive(200)) == 200;
    }
    ASSERT_TRUE(ready) << ReadFile(dir_ + "/registrar.out");
  }
  static void TearDownTestSuite() {
    delete registrar_;
    registrar_ = nullptr;
    // VYR_KEEP_INTEROP=1 keeps the peers' logs and configuration for a look after a failure.
    if (!std::getenv("VYR_KEEP_INTEROP") && !dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    if (std::getenv("VYR_TEST_LOG")) VYRSetLogSink([](const char* text) { std::fprintf(stderr, "%s\n", text); });
    SIPInstallAgent();
    auto& s = SIPServices();
    s.Timers = &timers;
    s.Clock = &clock;
    s.Events = &sink;
    s.GlobalState = [] { return 1; };
  }
  void TearDown() override {
    sink.answer = nullptr;  // it may refer to the test's own records
    for (auto& a : accounts) {
      SIPSignalToClose(a);
      a->Connection.Socket = -1;
    }
    EXPECT_TRUE(SIPWaitAgentThreads(5000));
    for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
    for (auto& c : calls) SIPDestroyTransaction(c);
    for (auto& a : accounts) SIPDestroyTransaction(a);
    for (auto& s : SIPSubscriptionListMembers()) SIPSubscriptionListRemove(s);
    auto& s = SIPServices();
    s.Timers = nullptr;
    s.Clock = nullptr;
    s.Events = nullptr;
    s.GlobalState = nullptr;
    if (std::getenv("VYR_TEST_LOG")) VYRSetLogSink(nullptr);
  }

  SIPTransactionHandle Account(const std::string& password, int32_t expiration = 3600) {
    auto a = SIPCreateTransaction({}, {}, {});
    a->ScriptOwned = 1;
    SIPSettings& s = a->Settings;
    s.Container = 7;
    s.User.Set("alice");
    s.DisplayName.Set("Alice");
    s.Domain.Set("127.0.0.1:" + std::to_string(registrarPort_));
    s.AuthenticationUser.Set("alice");
    s.AuthenticationPassword = password;
    s.RegisterExpiration = expiration;
    SIPSetAccountIdentity(*a);
    accounts.push_back(a);
    return a;
  }

  SIPTransactionHandle Registered() {
    auto a = Account("wonderland");
    EXPECT_EQ(SIPStartListener(a), 0);
    EXPECT_TRUE(sink.WaitFor("VYROnSIPRegister")) << ReadFile(dir_ + "/registrar.out");
    return a;
  }

  SIPTransactionHandle Call(const SIPTransactionHandle& account) {
    auto c = SIPCreateTransaction(account, {}, {});
    c->ScriptOwned = 1;
    calls.push_back(c);
    return c;
  }

  // SIPp with `scenario`; `target` empty for a callee.
  // `values` become the scenario's variables (-set); `timeout` bounds the whole scenario.
  bool StartSipp(ChildProcess& p, const std::string& scenario, int port, const std::string& target = "",
                 int relay = 0, const std::vector<std::pair<std::string, std::string>>& values = {},
                 const std::string& timeout = "20s") {
    std::vector<std::string> argv{"sipp", "-sf", DataFile(scenario), "-i", "127.0.0.1", "-p", std::to_string(port),
                                  "-m", "1", "-timeout", timeout, "-timeout_error", "-nostdin", "-mi", "127.0.0.1",
                                  "-mp", std::to_string(FreeUdpPort(true)), "-trace_err", "-error_file",
                                  dir_ + "/" + scenario + ".errors"};
    if (relay) {
      argv.push_back("-set");
      argv.push_back("relay");
      argv.push_back(std::to_string(relay));
    }
    for (const auto& [name, value] : values) {
      argv.push_back("-set");
      argv.push_back(name);
      argv.push_back(value);
    }
    if (!target.empty()) {
      argv.push_back("-s");
      argv.push_back("alice");
      argv.push_back(target);
    }
    return p.Start(argv, dir_ + "/" + scenario + ".out");
  }
  std::string SippLog(const std::string& scenario) {
    return ReadFile(dir_ + "/" + scenario + ".out") + ReadFile(dir_ + "/" + scenario + ".errors");
  }

  std::string Target(const SIPTransactionHandle& account) {
    return "127.0.0.1:" + std::to_string(account->Connection.ListenerPort);
  }

  static std::string dir_;
  static int registrarPort_;
  static ChildProcess* registrar_;

  RealTimers timers;
  OffsetClock clock;
  WaitingSink sink;
  std::vector<SIPTransactionHandle> accounts;
  std::vector<SIPTransactionHandle> calls;
};

std::string SipInterop::dir_;
int SipInterop::registrarPort_ = 0;
ChildProcess* SipInterop::registrar_ = nullptr;

// The status of an OPTIONS for alice sent to the registrar: 200 when it relayed the request
// to her binding and we answered it, 404 when she has none.
int OptionsThroughRegistrar(int registrarPort, int n) {
  agenttest::LoopbackPeer peer;
  std::string port = std::to_string(registrarPort);
  peer.Send("OPTIONS sip:alice@127.0.0.1:" + port + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                std::to_string(peer.Port()) + ";branch=z9hG4bKbinding" + std::to_string(n) +
                "\r\nFrom: <sip:bob@127.0.0.1>;tag=b" + std::to_string(n) + "\r\nTo: <sip:alice@127.0.0.1:" + port +
                ">\r\nCall-ID: binding" + std::to_string(n) +
                "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
            registrarPort);
  return agenttest::StatusOf(peer.Receive(3000));
}

TEST_F(SipInterop, RegistersWithDigestRenewsBeforeExpiryAndUnregisters) {
  auto account = Account("wonderland", 10);
  EXPECT_EQ(OptionsThroughRegistrar(registrarPort_, 1), 404);
  ASSERT_EQ(SIPStartListener(account), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPRegister")) << ReadFile(dir_ + "/registrar.out");
  EXPECT_EQ(account->Connection.RegisterExpires, 10);
  EXPECT_EQ(OptionsThroughRegistrar(registrarPort_, 2), 200) << ReadFile(dir_ + "/registrar.out");
  // Nine seconds later (the clock moves, nothing waits) the keep-alive renews the binding.
  clock.offset += 9001;
  ASSERT_TRUE(sink.WaitFor("VYROnSIPReRegister"));
  EXPECT_EQ(sink.Count("VYROnSIPRegister"), 1);
  EXPECT_EQ(SIPStopListener(account), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPUnRegister"));
  ASSERT_TRUE(sink.WaitFor("VYROnSIPLocalDisconnect"));
  EXPECT_EQ(account->Connection.Flags, 0);
  // The registrar removed the binding.
  EXPECT_EQ(OptionsThroughRegistrar(registrarPort_, 3), 404);
}

TEST_F(SipInterop, AWrongPasswordEndsInTheErrorEventWithoutALoop) {
  auto account = Account("not-the-password");
  ASSERT_EQ(SIPStartListener(account), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPError"));
  ASSERT_TRUE(SIPWaitAgentThreads(5000));
  auto error = sink.Last("VYROnSIPError");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(std::get<int32_t>(error->Args[2]), 401);
  EXPECT_EQ(sink.Count("VYROnSIPError"), 1);
  EXPECT_EQ(sink.Count("VYROnSIPRegister"), 0);
}

TEST_F(SipInterop, OutgoingCallIsAnsweredAndWeHangUp) {
  auto account = Registered();
  ChildProcess sipp;
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_answer.xml", port));
  auto call = Call(account);
  ASSERT_EQ(SIPInviteTarget(call, "sip:service@127.0.0.1:" + std::to_string(port), nullptr), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite")) << SippLog("uas_answer.xml");
  EXPECT_EQ(sink.Count("VYROnSIPInviteRinging"), 1);
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  EXPECT_EQ(sipp.Wait(10000), 0) << SippLog("uas_answer.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
}

TEST_F(SipInterop, OutgoingCallSurvivesALostInviteAndTheCalleeHangsUp) {
  auto account = Registered();
  ChildProcess sipp;
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_answer_hangup.xml", port));
  LossyRelay relay(port, "INVITE ");
  auto call = Call(account);
  ASSERT_EQ(SIPInviteTarget(call, "sip:service@127.0.0.1:" + std::to_string(relay.Port()), nullptr), 0);
  EXPECT_EQ(sipp.Wait(15000), 0) << SippLog("uas_answer_hangup.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
  EXPECT_EQ(sink.Count("VYROnAcceptSIPInvite"), 1);
  EXPECT_EQ(relay.Lost(), 1);
}

TEST_F(SipInterop, CancelBeforeAnswerGets487) {
  auto account = Registered();
  ChildProcess sipp;
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_cancel.xml", port));
  auto call = Call(account);
  ASSERT_EQ(SIPInviteTarget(call, "sip:service@127.0.0.1:" + std::to_string(port), nullptr), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteRinging")) << SippLog("uas_cancel.xml");
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  EXPECT_EQ(sipp.Wait(10000), 0) << SippLog("uas_cancel.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteCancelled"));
}

struct IncomingCase {
  const char* Scenario;
  bool AcceptInEvent;
  const char* FinalEvent;
  bool LoseFirst200;
};

class IncomingCall : public SipInterop, public ::testing::WithParamInterface<IncomingCase> {};

TEST_P(IncomingCall, IsAnsweredFromTheScriptEventOrEndsAsTheCallerSays) {
  auto account = Registered();
  sink.answer = [&](const agenttest::Event& e) -> uint32_t {
    if (e.Name == "VYROnSIPInvite" && GetParam().AcceptInEvent) {
      auto call = std::get<SIPTransactionHandle>(e.Args[0]);
      calls.push_back(call);
      EXPECT_EQ(SIPAcceptInvite(call, nullptr), 0);
    }
    return 8193;
  };
  ChildProcess sipp;
  int port = FreeUdpPort();
  std::unique_ptr<LossyRelay> relay;
  if (GetParam().LoseFirst200) relay = std::make_unique<LossyRelay>(port, "SIP/2.0 200");
  ASSERT_TRUE(StartSipp(sipp, GetParam().Scenario, port, Target(account), relay ? relay->Port() : 0));
  EXPECT_EQ(sipp.Wait(15000), 0) << SippLog(GetParam().Scenario);
  ASSERT_TRUE(sink.WaitFor(GetParam().FinalEvent));
  if (relay) EXPECT_EQ(relay->Lost(), 1);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IncomingCall,
                         ::testing::Values(IncomingCase{"uac_call.xml", true, "VYROnSIPInviteFinalized", false},
                                           IncomingCase{"uac_call_lossy.xml", true, "VYROnSIPInviteFinalized", true},
                                           IncomingCase{"uac_cancel.xml", false, "VYROnSIPInviteCancelled", false}));

TEST_F(SipInterop, OptionsAreAnswered) {
  auto account = Registered();
  ChildProcess sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_options.xml", FreeUdpPort(), Target(account)));
  EXPECT_EQ(sipp.Wait(10000), 0) << SippLog("uac_options.xml");
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

TEST_F(SipInterop, HoldAndResumeByReInviteWithTheDirectionTable) {
  auto account = Registered();
  ChildProcess sipp;
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_hold.xml", port));
  auto call = Call(account);
  ASSERT_EQ(SIPInviteTarget(call, "sip:service@127.0.0.1:" + std::to_string(port), nullptr), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite")) << SippLog("uas_hold.xml");
  uint32_t version = call->SDPVersion;
  EXPECT_EQ(SIPPutOnHold(call, 1, 0), 1);
  EXPECT_EQ(call->LocalHoldActive.load(), 1);
  EXPECT_EQ(call->SDPVersion, version + 1);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPHoldChange"));
  auto held = sink.Last("VYROnSIPHoldChange");
  ASSERT_EQ(held->Args.size(), 5u);
  EXPECT_EQ(std::get<uint32_t>(held->Args[2]), 1u);
  EXPECT_EQ(std::get<uint32_t>(held->Args[3]), 0u);
  // Resume while the hold re-INVITE may still be under way: the resume is retried until the
  // dialog can carry it.
  SIPPutOnHold(call, 0, 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPHoldChange", 2)) << SippLog("uas_hold.xml");
  EXPECT_EQ(call->LocalHoldActive.load(), 0);
  // The callee hangs up once the resume was acknowledged.
  EXPECT_EQ(sipp.Wait(10000), 0) << SippLog("uas_hold.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
}

TEST_F(SipInterop, BlindTransferByReferFollowsTheSipfragNotifies) {
  auto account = Registered();
  ChildProcess sipp;
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_refer.xml", port));
  auto call = Call(account);
  ASSERT_EQ(SIPInviteTarget(call, "sip:service@127.0.0.1:" + std::to_string(port), nullptr), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite")) << SippLog("uas_refer.xml");
  SIPTransactionHandle refer;
  ASSERT_EQ(SIPTransferCall(call, "sip:carol@127.0.0.1:5999", {}, nullptr, &refer), 0);
  calls.push_back(refer);
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPTransfer")) << SippLog("uas_refer.xml");
  EXPECT_EQ(sink.Count("VYROnSIPTransfer"), 1);
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  EXPECT_EQ(sipp.Wait(10000), 0) << SippLog("uas_refer.xml");
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// The script's part in an incoming call: it answers the call (a server INVITE) from its event
// and gives it the focus; requests the agent sends itself pass.
std::function<uint32_t(const agenttest::Event&)> AnswerIncoming(std::vector<SIPTransactionHandle>& calls,
                                                                std::mutex& lock) {
  return [&calls, &lock](const agenttest::Event& e) -> uint32_t {
    if (e.Name != "VYROnSIPInvite") return 8193;
    auto call = std::get<SIPTransactionHandle>(e.Args[0]);
    if (call->Kind != SIPKIND_INVITE_UAS) return 8193;
    {
      std::lock_guard<std::mutex> guard(lock);
      calls.push_back(call);
    }
    call->Focus = 1;
    EXPECT_EQ(SIPAcceptInvite(call, nullptr), 0);
    return 8193;
  };
}

struct CodecAnswer {
  const char* PayloadType;
  const char* RtpMap;
  const char* Chosen;
};

class OfferedCodecs : public SipInterop, public ::testing::WithParamInterface<CodecAnswer> {};

// A standard callee reads opus as opus/48000/2 and G.722 as G722/8000 in our offer, and the
// call runs on the codec it takes.
TEST_P(OfferedCodecs, AreWrittenAsTheRtpProfilesSayAndAccepted) {
  auto account = Registered();
  ChildProcess sipp;
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_codecs.xml", port, "", 0, {{"pt", GetParam().PayloadType}, {"map", GetParam().RtpMap}}));
  auto call = Call(account);
  ASSERT_EQ(SIPInviteTarget(call, "sip:service@127.0.0.1:" + std::to_string(port), nullptr), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite", 1, 20000)) << SippLog("uas_codecs.xml");
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    ASSERT_TRUE(call->MediaChannel && call->MediaChannel->CodecChosen);
    EXPECT_EQ(SIPCodecName(call->MediaChannel->SendCodec), GetParam().Chosen);
  }
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  EXPECT_EQ(sipp.Wait(15000), 0) << SippLog("uas_codecs.xml");
}

INSTANTIATE_TEST_SUITE_P(Answers, OfferedCodecs,
                         ::testing::Values(CodecAnswer{"120", "opus/48000/2", "opus"},
                                           CodecAnswer{"9", "G722/8000", "G722"}));

// The caller's proxy adds its Via without record-routing, so the ACK of our 200 comes straight
// from the caller, from another port than the INVITE: it still ends the 200's retransmissions.
TEST_F(SipInterop, AnAckByAnotherPathStopsThe200) {
  auto account = Registered();
  std::mutex lock;
  sink.answer = AnswerIncoming(calls, lock);
  ChildProcess sipp;
  int port = FreeUdpPort();
  ViaAddingProxy proxy(port, account->Connection.ListenerPort);
  ASSERT_TRUE(StartSipp(sipp, "uac_ack_other_path.xml", port, "127.0.0.1:" + std::to_string(proxy.Port()), 0,
                        {{"agent_port", std::to_string(account->Connection.ListenerPort)}}));
  // The caller stays 4 s in the call after its ACK: a 200 still unacknowledged for us would be
  // sent again at 1.5 s and 3.5 s.
  EXPECT_EQ(sipp.Wait(30000), 0) << SippLog("uac_ack_other_path.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized", 1, 10000));
  auto oks = proxy.InviteOks();
  ASSERT_GE(oks.size(), 1u);
  // One retransmission may cross an ACK that a loaded machine delays past 500 ms; none later.
  for (const auto& ok : oks)
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ok - oks[0]).count(), 1200)
        << oks.size() << " 200s relayed";
}

// We are asked to transfer ourselves; the transferor answers our NOTIFYs with a 200 without
// Contact. Our BYE of the original call must still go to the transferor's Contact.
TEST_F(SipInterop, ATransfereeReachesItsTransferorAfterNotifyAnswersWithoutContact) {
  auto account = Registered();
  std::mutex lock;
  sink.answer = AnswerIncoming(calls, lock);
  ChildProcess target, transferor;
  int targetPort = FreeUdpPort();
  ASSERT_TRUE(StartSipp(target, "uas_answer.xml", targetPort, "", 0, {}, "30s"));
  int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(transferor, "uac_refer_no_contact.xml", port, Target(account), 0,
                        {{"target", "sip:carol@127.0.0.1:" + std::to_string(targetPort)}}, "30s"));
  // Our call answered, then the new leg to the target answered.
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite", 1, 20000)) << SippLog("uac_refer_no_contact.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPTransfer", 1, 20000)) << SippLog("uac_refer_no_contact.xml")
                                                                 << SippLog("uas_answer.xml");
  // The final NOTIFY (the target's 200) has its answer.
  ASSERT_TRUE(WaitUntil(
      [] {
        std::lock_guard<std::recursive_mutex> table(SIPTableLock());
        for (const auto& t : SIPTableMembers())
          if (t->Kind == SIPKIND_NOTIFY_UAC && SIPSentText(*t).find("\r\n\r\nSIP/2.0 200") != std::string::npos &&
              SIPIsFinalState(*t))
            return true;
        return false;
      },
      20000))
      << SippLog("uac_refer_no_contact.xml");
  SIPTransactionHandle original, leg;
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(calls.size(), 1u);
    original = calls[0];
  }
  for (const auto& t : SIPTableMembers())
    if (t->Kind == SIPKIND_INVITE_UAC && t->Msg.CallID.View() != original->Msg.CallID.View()) leg = t;
  ASSERT_TRUE(leg);
  calls.push_back(leg);
  EXPECT_EQ(SIPFinalizeINVITE(0, original), 1);
  EXPECT_EQ(transferor.Wait(15000), 0) << SippLog("uac_refer_no_contact.xml");
  EXPECT_EQ(SIPFinalizeINVITE(0, leg), 1);
  EXPECT_EQ(target.Wait(15000), 0) << SippLog("uas_answer.xml");
}

// Calls whose RTP the peer sees: the media bridge runs them.
class SipMediaInterop : public SipInterop {
 protected:
  void SetUp() override {
    SipInterop::SetUp();
    savedHooks_ = SIPMedia();
    media::InstallMediaBridge();
  }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return media::SIPMediaSessionCount() == 0; }, 10000));
    SipInterop::TearDown();
    SIPMedia() = savedHooks_;
  }
  // An incoming call from SIPp's `scenario`, whose SDP names `media`'s sockets, answered by
  // the script's event; empty when it was not answered in time.
  SIPTransactionHandle AnsweredCall(ChildProcess& sipp, const std::string& scenario, MediaSockets& media,
                                    const std::string& timeout) {
    auto account = Registered();
    sink.answer = AnswerIncoming(answered_, answeredLock_);
    if (media.RtpPort() == 0 || !StartSipp(sipp, scenario, FreeUdpPort(), Target(account), 0,
                                           {{"rtp_port", std::to_string(media.RtpPort())}}, timeout)) {
      ADD_FAILURE() << "no media sockets or no SIPp";
      return {};
    }
    if (!sink.WaitFor("VYROnAcceptSIPInvite", 1, 20000)) {
      ADD_FAILURE() << SippLog(scenario);
      return {};
    }
    std::lock_guard<std::mutex> guard(answeredLock_);
    EXPECT_EQ(answered_.size(), 1u);
    return answered_.empty() ? nullptr : answered_[0];
  }
  static int PeerReceives(const SIPTransactionHandle& call) {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    return call->MediaChannel ? call->MediaChannel->PeerReceives : -1;
  }
  SIPMediaHooks savedHooks_;
  std::mutex answeredLock_;
  std::vector<SIPTransactionHandle> answered_;
};

// The caller holds with an inactive offer: the answer says inactive, and its media socket gets
// no RTP from us until it resumes.
TEST_F(SipMediaInterop, AnInactiveHoldIsAnsweredInactiveAndNoRtpGoesOut) {
  MediaSockets media;
  ChildProcess sipp;
  SIPTransactionHandle call = AnsweredCall(sipp, "uac_inactive_hold.xml", media, "30s");
  ASSERT_TRUE(call);
  EXPECT_TRUE(WaitUntil([&] { return media.RtpCount() > 10; }, 10000)) << "RTP flows before the hold";
  ASSERT_TRUE(WaitUntil([&] { return PeerReceives(call) == 0; }, 20000)) << SippLog("uac_inactive_hold.xml");
  const size_t atHold = media.RtpCount();
  ASSERT_TRUE(WaitUntil([&] { return PeerReceives(call) == 1; }, 20000)) << SippLog("uac_inactive_hold.xml");
  const size_t atResume = media.RtpCount();
  // 2.5 s on hold would be 125 packets; at most the few already on their way may arrive.
  EXPECT_LE(atResume - atHold, 3u);
  EXPECT_TRUE(WaitUntil([&] { return media.RtpCount() > atResume + 10; }, 10000)) << "RTP resumes";
  EXPECT_EQ(sipp.Wait(20000), 0) << SippLog("uac_inactive_hold.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized", 1, 10000));
}

// The caller's RTP comes from another port than its SDP names, after one stray packet from a
// third port: the stream is taken, as our receiver reports to the caller show, and our RTP
// follows it to where it comes from (symmetric RTP, as a phone behind NAT needs); the stray
// packet's port never gets any. The log tells of the move, from the address of the SDP.
TEST_F(SipMediaInterop, RtpFromAnotherPortIsLatchedAndReportedToThePeer) {
  agenttest::LogCapture log;
  MediaSockets media;
  ChildProcess sipp;
  SIPTransactionHandle call = AnsweredCall(sipp, "uac_rtp_elsewhere.xml", media, "90s");
  ASSERT_TRUE(call);
  int ourPort;
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    ourPort = call->MediaPort;
  }
  ASSERT_GT(ourPort, 0);
  agenttest::LoopbackPeer stray, sender;
  constexpr uint32_t kStream = 0x5EED1234;
  stray.Send(PcmuPacket(900, 0x0BADF00D), ourPort);
  // 20 ms packets in real time, as long as no report about the stream came back (bounded).
  int64_t reported = -1;
  uint16_t sequence = 1000;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  auto next = std::chrono::steady_clock::now();
  int back = 0;
  while ((reported < 1010 || back <= 10) && std::chrono::steady_clock::now() < end) {
    sender.Send(PcmuPacket(sequence++, kStream), ourPort);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
    for (const std::string& packet : media.Rtcp()) reported = std::max(reported, ReportedHighestSequence(packet, kStream));
    while (!sender.Receive(0).empty()) ++back;
  }
  EXPECT_GE(reported, 1010) << media.Rtcp().size() << " RTCP datagrams, none reporting the stream";
  EXPECT_LE(reported, sequence);
  EXPECT_GT(back, 10) << "our RTP goes back where the caller's stream comes from";
  EXPECT_TRUE(stray.Receive(0).empty()) << "a single stray packet drew our RTP";
  // The move is the stream's first (the session sent to the SDP's port until then): it is
  // logged all the same.
  EXPECT_TRUE(log.Contains("RTP destination moves from 127.0.0.1:" + std::to_string(media.RtpPort()) +
                           " to 127.0.0.1:" + std::to_string(sender.Port())));
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  EXPECT_EQ(sipp.Wait(15000), 0) << SippLog("uac_rtp_elsewhere.xml");
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// We subscribe to a notifier's "presence": it challenges us and verifies our digest, grants
// 10 s, and its NOTIFYs reach the script; the subscription is refreshed in its dialog before the
// grant runs out, and the notifier's "terminated" ends it.
TEST_F(SipInterop, ASubscriptionIsAuthenticatedRefreshedAndEndedByTheNotifier) {
  ChildProcess sipp;
  const int port = FreeUdpPort();
  ASSERT_TRUE(StartSipp(sipp, "uas_notifier.xml", port, "", 0, {{"password", "wonderland"}}, "40s"));
  // A new subscription is asked of the account's own domain: here the notifier, on a line that
  // registers nowhere.
  auto account = Account("wonderland", 0);
  account->Settings.Domain.Set("127.0.0.1:" + std::to_string(port));
  SIPSetAccountIdentity(*account);
  ASSERT_EQ(SIPStartListener(account), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPLocalConnect"));
  auto subscribe = SIPCreateTransaction(account, {}, {});
  subscribe->ScriptOwned = 1;
  calls.push_back(subscribe);
  SIPURI target;
  ASSERT_TRUE(SIPParseURI(target, "sip:presence@127.0.0.1:" + std::to_string(port)));
  SIPSetLocalURI(*subscribe, &target);
  SIPSubscriptionHandle subscription = SIPCreateSubscription(subscribe, "SUBSCRIBE", "presence", 60);
  ASSERT_TRUE(subscription);
  ASSERT_EQ(SIPSendSubscribe(subscribe, {}, subscription), 1);
  EXPECT_EQ(sipp.Wait(40000), 0) << SippLog("uas_notifier.xml");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPNotify", 2)) << SippLog("uas_notifier.xml");
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
        for (const auto& s : SIPSubscriptionListMembers())
          if (s.get() == subscription.get()) return false;
        return true;
      },
      10000))
      << "a terminated subscription stays listed (and would be refreshed)";
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// A registrar that challenges with SHA-256 digest (and refuses an MD5 answer) registers the
// account: the answer is computed in the algorithm asked for.
TEST_F(SipInterop, RegistersWhereTheRegistrarChallengesWithSHA256) {
  const std::string folder = dir_ + "/sha256";
  std::filesystem::create_directories(folder);
  Registrar registrar;
  ASSERT_TRUE(registrar.Start(folder, {}, "SHA-256")) << registrar.Output();
  auto account = Account("wonderland");
  account->Settings.Domain.Set("127.0.0.1:" + std::to_string(registrar.Port()));
  SIPSetAccountIdentity(*account);
  ASSERT_EQ(SIPStartListener(account), 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPRegister")) << registrar.Output();
  EXPECT_EQ(sink.Count("VYROnSIPError"), 0);
  EXPECT_EQ(registrar.StatusForUser("alice"), 200) << "the registrar holds the account's binding";
}

}  // namespace
}  // namespace interop
