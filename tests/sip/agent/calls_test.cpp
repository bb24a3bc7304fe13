// Requests a peer sends to a registered account: what the listener answers itself, incoming
// calls (ring, refuse, no common codec, retransmission, CANCEL) and in-dialog requests.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "agent_fixture.h"
#include "services/sockets/socket_routines.h"
#include "sip/agent/sip_media_hooks.h"

namespace agenttest {
namespace {

class CallsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The media bridge fills its entry points before any line listens, as start-up does: the
    // listener reads them without a lock.
    InstallMediaHooks(SIPMedia());
    account = MakeAccount(registrar.Port());
    Register(account, registrar);
    port = ListenerPort(account);
  }
  void TearDown() override {
    AgentTest::TearDown();
    // Every thread of the agent has ended: nothing calls the hooks any more.
    SIPMedia() = SIPMediaHooks();
  }
  virtual void InstallMediaHooks(SIPMediaHooks&) {}
  // Sends `request` from the caller and returns the next response for it.
  std::string Exchange(const std::string& request, int timeoutMs = 5000) {
    caller.Send(request, port);
    return caller.Receive(timeoutMs);
  }
  SIPTransactionHandle IncomingCall() {
    auto e = sink.Last("VYROnSIPInvite");
    return e ? std::get<SIPTransactionHandle>(e->Args[0]) : nullptr;
  }

  LoopbackPeer registrar;
  LoopbackPeer caller;
  SIPTransactionHandle account;
  int port = 0;
};

struct Refusal {
  const char* Method;
  const char* ToTag;
  const char* Version;
  int Status;
};

TEST_F(CallsTest, TheListenerAnswersWhatItDoesNotHandOn) {
  const Refusal cases[] = {
      {"INVITE", "", "SIP/3.0", 505}, {"MESSAGE", "", "SIP/2.0", 405}, {"INFO", "", "SIP/2.0", 481},
      {"PRACK", "", "SIP/2.0", 405},  {"REGISTER", "", "SIP/2.0", 405}, {"BYE", "x", "SIP/2.0", 481},
      {"CANCEL", "", "SIP/2.0", 481}, {"INVITE", "nodialog", "SIP/2.0", 481}, {"REFER", "", "SIP/2.0", 481},
      {"OPTIONS", "", "SIP/2.0", 200},
  };
  int n = 0;
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Version);
    std::string r = Exchange(PeerRequest(c.Method, caller.Port(), port, "refusal" + std::to_string(n++), 1, c.ToTag, "",
                                         "", c.Version));
    EXPECT_EQ(StatusOf(r), c.Status) << r;
    if (c.Status == 405) EXPECT_NE(Header(r, "Allow"), "");
    if (c.Status == 200) EXPECT_NE(Header(r, "To").find(";tag="), std::string::npos);
  }
  EXPECT_EQ(sink.Count("VYROnSIPInvite"), 0);
}

TEST_F(CallsTest, ViaGetsReceivedAndRportOnlyWhenTheyApply) {
  // sent-by names another host and asks for rport: both are written back.
  std::string asks = PeerRequest("OPTIONS", caller.Port(), port, "via1", 1);
  std::string oldVia = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(caller.Port());
  asks.replace(asks.find(oldVia), oldVia.size(), "Via: SIP/2.0/UDP 10.1.2.3:" + std::to_string(caller.Port()) + ";rport");
  // The response goes where the request came from: the received address and the rport.
  std::string r = Exchange(asks);
  EXPECT_NE(Header(r, "Via").find(";received=127.0.0.1"), std::string::npos) << r;
  EXPECT_NE(Header(r, "Via").find(";rport=" + std::to_string(caller.Port())), std::string::npos) << r;
  // sent-by already right and no rport asked: the Via comes back as it was.
  r = Exchange(PeerRequest("OPTIONS", caller.Port(), port, "via2", 1));
  EXPECT_EQ(Header(r, "Via").find("received"), std::string::npos) << r;
  EXPECT_EQ(Header(r, "Via").find("rport"), std::string::npos) << r;
}

// A sender that writes received and rport itself, naming another host or port, still gets the
// answers itself: they never go where it says, so nobody can aim our answers and their
// retransmissions at a third party.
TEST_F(CallsTest, ASendersOwnReceivedAndRportDoNotSendTheAnswerElsewhere) {
  LoopbackPeer victim;
  const std::string v = std::to_string(victim.Port()), c = std::to_string(caller.Port());
  const struct {
    const char* what;
    std::string params;
  } cases[] = {
      {"received naming another host, rport the victim's port", ";received=127.0.0.2;rport=" + v},
      {"rport naming the victim's port", ";rport=" + v},
      {"received naming another host, rport asked", ";received=127.0.0.2;rport"},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string asks = PeerRequest("OPTIONS", caller.Port(), port, "spoof" + std::to_string(n++), 1);
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:" + c;
    const size_t at = asks.find(via);
    ASSERT_NE(at, std::string::npos);
    const size_t branch = asks.find('\r', at);
    asks.insert(branch, k.params);
    const std::string r = Exchange(asks);
    EXPECT_EQ(StatusOf(r), 200) << r;
    EXPECT_NE(Header(r, "Via").find(";rport=" + c), std::string::npos) << r;
    EXPECT_EQ(Header(r, "Via").find("127.0.0.2"), std::string::npos) << r;
  }
  EXPECT_EQ(victim.Receive(500), "");
}

// The answer promises the port; the engine later binds it and the RTCP port above it. Until
// then the call holds both, so that no other program takes either in between.
TEST_F(CallsTest, AnAnsweredCallHoldsItsRTPPortAndTheRTCPPortAboveIt) {
  EXPECT_EQ(StatusOf(Exchange(PeerRequest("INVITE", caller.Port(), port, "holds", 1, "", Sdp(7000)))), 100);
  EXPECT_EQ(StatusOf(caller.Receive()), 180);
  auto call = IncomingCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(SIPAcceptInvite(call, nullptr), 0);
  EXPECT_EQ(StatusOf(caller.Receive()), 200);
  ASSERT_GT(call->MediaPort, 0);
  EXPECT_EQ(call->MediaPort % 2, 0);
  for (int p : {call->MediaPort, call->MediaPort + 1}) {
    auto other = FindFreeUDPPort(p, p, false, false);
    EXPECT_FALSE(other) << "port " << p << " was free";
  }
  SIPDestroyTransaction(call);
}

TEST_F(CallsTest, AnIncomingCallRingsOnceAndIsAnsweredWithAnSdpAnswer) {
  std::string invite = PeerRequest("INVITE", caller.Port(), port, "call1", 1, "", Sdp(7000));
  EXPECT_EQ(StatusOf(Exchange(invite)), 100);
  std::string ringing = caller.Receive();
  EXPECT_EQ(StatusOf(ringing), 180);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInvite"));
  // A retransmitted INVITE repeats the last response and raises nothing.
  EXPECT_EQ(Exchange(invite), ringing);
  EXPECT_EQ(sink.Count("VYROnSIPInvite"), 1);
  auto call = IncomingCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(std::get<uint32_t>(sink.Last("VYROnSIPInvite")->Args[1]), 1u);  // mode 1: it arrived
  EXPECT_EQ(SIPAcceptInvite(call, nullptr), 0);
  std::string ok = caller.Receive();
  EXPECT_EQ(StatusOf(ok), 200);
  EXPECT_EQ(Header(ok, "Content-Type"), "application/sdp");
  std::string body = ok.substr(ok.find("\r\n\r\n") + 4);
  EXPECT_NE(body.find("m=audio " + std::to_string(call->MediaPort) + " RTP/AVP 0 101\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("a=sendrecv"), std::string::npos);
  EXPECT_EQ(Header(ok, "To"), Header(ringing, "To"));
  EXPECT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite"));
  SIPDestroyTransaction(call);
}

struct RingCase {
  uint32_t ScriptAnswer;
  const char* Offer;  // formats of the offer
  int Final;
};

TEST_F(CallsTest, ANewCallIsRefusedWhenTheScriptSaysSoOrNoCodecIsShared) {
  const RingCase cases[] = {{8194, "0 101", 480}, {8193, "18", 488}};
  int n = 0;
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.Final);
    sink.answer = [&](const Event& e) -> uint32_t { return e.Name == "VYROnSIPInvite" ? c.ScriptAnswer : 8193; };
    std::string body = Sdp(7000, "sendrecv", c.Offer);
    EXPECT_EQ(StatusOf(Exchange(PeerRequest("INVITE", caller.Port(), port, "refused" + std::to_string(n++), 1, "",
                                            body))), 100);
    std::string final = caller.Receive();
    EXPECT_EQ(StatusOf(final), c.Final) << final;
  }
  ASSERT_TRUE(sink.WaitFor("VYROnSIPError"));
  EXPECT_EQ(std::get<int32_t>(sink.Last("VYROnSIPError")->Args[2]), 488);
}

TEST_F(CallsTest, CancelEndsARingingCallWith487AndIsRepeatedAsItWas) {
  std::string invite = PeerRequest("INVITE", caller.Port(), port, "cancel1", 1, "", Sdp(7000));
  Exchange(invite);
  caller.Receive();  // 180
  std::string cancel = PeerRequest("CANCEL", caller.Port(), port, "cancel1", 1, "", "", "", "SIP/2.0",
                                   "z9hG4bKcancel11INVITE");
  std::string ok = Exchange(cancel);
  EXPECT_EQ(StatusOf(ok), 200);
  EXPECT_EQ(Header(ok, "CSeq"), "1 CANCEL");
  std::string terminated = caller.Receive();
  EXPECT_EQ(StatusOf(terminated), 487);
  EXPECT_EQ(Header(terminated, "CSeq"), "1 INVITE");
  // The same CANCEL again: the same 200, no second 487.
  EXPECT_EQ(Exchange(cancel), ok);
  EXPECT_TRUE(caller.Nothing(200));
}

class EstablishedCall : public CallsTest {
 protected:
  void SetUp() override {
    CallsTest::SetUp();
    invite = PeerRequest("INVITE", caller.Port(), port, "est1", 1, "", Sdp(7000));
    Exchange(invite);
    caller.Receive();
    ASSERT_TRUE(sink.WaitFor("VYROnSIPInvite"));
    call = IncomingCall();
    ASSERT_EQ(SIPAcceptInvite(call, nullptr), 0);
    std::string ok = caller.Receive();
    std::string to = Header(ok, "To");
    localTag = to.substr(to.find(";tag=") + 5);
    caller.Send(PeerRequest("ACK", caller.Port(), port, "est1", 1, localTag), port);
  }
  void TearDown() override {
    SIPDestroyTransaction(call);
    CallsTest::TearDown();
  }
  std::string invite, localTag;
  SIPTransactionHandle call;
};

struct ReInviteCase {
  const char* Body;  // "hold", "same", "video", "none"
  int Status;
  const char* AnswerDirection;
  int HoldEvents;
};

TEST_F(EstablishedCall, ReInvitesAreAnsweredWithTheDirectionTable) {
  const ReInviteCase cases[] = {
      {"hold", 200, "a=recvonly", 1},   // the peer holds: we answer recvonly
      {"hold", 200, "a=recvonly", 1},   // the same offer again changes nothing
      {"resume", 200, "a=sendrecv", 2}, // the peer resumes
      {"video", 488, "", 2},            // no audio in the offer
      {"none", 200, "", 2},             // no offer: an empty 200
  };
  int cseq = 2;
  for (const ReInviteCase& c : cases) {
    SCOPED_TRACE(c.Body);
    std::string body;
    if (std::string(c.Body) == "hold") body = Sdp(7000, "sendonly", "0 101", 2);
    if (std::string(c.Body) == "resume") body = Sdp(7000, "sendrecv", "0 101", 3);
    if (std::string(c.Body) == "video") body = "v=0\r\no=peer 1 4 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video 7002 RTP/AVP 96\r\n";
    std::string r = Exchange(PeerRequest("INVITE", caller.Port(), port, "est1", cseq, localTag, body));
    EXPECT_EQ(StatusOf(r), c.Status) << r;
    if (*c.AnswerDirection) EXPECT_NE(r.find(c.AnswerDirection), std::string::npos) << r;
    if (std::string(c.Body) == "none") EXPECT_EQ(Header(r, "Content-Length"), "0");
    if (c.Status == 200) caller.Send(PeerRequest("ACK", caller.Port(), port, "est1", cseq, localTag), port);
    ++cseq;
    EXPECT_EQ(sink.Count("VYROnSIPHoldChange"), c.HoldEvents);
  }
  EXPECT_EQ(call->RemoteHoldActive.load(), 0);
}

// Glare: the peer's re-INVITE crosses our own hold re-INVITE, which is still waiting for its
// answer. The peer's is refused "491" inside the dialog and changes nothing; once ours is
// answered, the peer's next try is taken.
TEST_F(EstablishedCall, AReInviteCrossingOursIsAnswered491AndTheRetryIsTaken) {
  ASSERT_EQ(SIPPutOnHold(call, 1, 0), 1);
  std::string ours = caller.ReceiveStarting("INVITE");
  ASSERT_FALSE(ours.empty());
  EXPECT_NE(ours.find("a=sendonly"), std::string::npos);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPHoldChange"));

  std::string crossing = PeerRequest("INVITE", caller.Port(), port, "est1", 2, localTag, Sdp(7000, "sendonly", "0 101", 2));
  caller.Send(crossing, port);
  std::string pending = caller.ReceiveStarting("SIP/2.0 ");
  EXPECT_EQ(StatusOf(pending), 491) << pending;
  EXPECT_EQ(StartLine(pending), "SIP/2.0 491 Request Pending");
  EXPECT_NE(Header(pending, "To").find(";tag=" + localTag), std::string::npos) << pending;
  EXPECT_EQ(Header(pending, "CSeq"), "2 INVITE");
  EXPECT_EQ(Header(pending, "Call-ID"), Header(crossing, "Call-ID"));
  EXPECT_EQ(Header(pending, "Content-Length"), "0");
  EXPECT_EQ(call->RemoteHoldActive.load(), 0) << "a refused offer is not taken";
  EXPECT_EQ(sink.Count("VYROnSIPHoldChange"), 1);
  // The same request again gets the same answer, not a second handling.
  caller.Send(crossing, port);
  EXPECT_EQ(StatusOf(caller.ReceiveStarting("SIP/2.0 ")), 491);

  // Our re-INVITE is answered: the dialog is free and the peer's retry is taken.
  std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(caller.Port()) + ">\r\n";
  caller.Send(ResponseTo(ours, "200 OK", "", contact, Sdp(7000, "recvonly", "0 101", 2)), caller.LastPort());
  ASSERT_FALSE(caller.ReceiveStarting("ACK").empty());
  std::string retry = Exchange(PeerRequest("INVITE", caller.Port(), port, "est1", 3, localTag, Sdp(7000, "sendonly", "0 101", 3)));
  EXPECT_EQ(StatusOf(retry), 200) << retry;
  EXPECT_NE(retry.find("a=inactive"), std::string::npos) << "both sides hold: " << retry;
  caller.Send(PeerRequest("ACK", caller.Port(), port, "est1", 3, localTag), port);
  EXPECT_EQ(call->RemoteHoldActive.load(), 1);
  EXPECT_EQ(sink.Count("VYROnSIPHoldChange"), 2);
}

// A resume asked while our hold re-INVITE is unanswered waits on a retry timer; when the
// peer ends the call meanwhile, the retry's timer ends with the call instead of firing on.
TEST_F(EstablishedCall, AHoldRetryEndsWithItsCall) {
  ASSERT_EQ(SIPPutOnHold(call, 1, 0), 1);
  ASSERT_FALSE(caller.ReceiveStarting("INVITE").empty());
  EXPECT_EQ(SIPPutOnHold(call, 0, 0), 0) << "the dialog cannot carry a second re-INVITE yet";
  const uint32_t retry = call->Timers[SIPTIMER_HOLD];
  ASSERT_NE(retry, 0u);
  ASSERT_TRUE(timers.IsTimer(retry));
  EXPECT_EQ(StatusOf(Exchange(PeerRequest("BYE", caller.Port(), port, "est1", 5, localTag))), 200);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
  timers.Advance(kSIPHoldRetry);
  EXPECT_FALSE(timers.IsTimer(retry));
  EXPECT_EQ(call->Timers[SIPTIMER_HOLD], 0u);
  EXPECT_EQ(call->LocalHoldActive.load(), 1) << "an ended call is not resumed";
}

TEST_F(EstablishedCall, ByeWithAnOldCSeqIsRefusedAndAByeEndsTheCallOnce) {
  std::string old = Exchange(PeerRequest("BYE", caller.Port(), port, "est1", 0, localTag));
  EXPECT_EQ(StatusOf(old), 500);
  std::string bye = PeerRequest("BYE", caller.Port(), port, "est1", 5, localTag);
  std::string ok = Exchange(bye);
  EXPECT_EQ(StatusOf(ok), 200);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
  EXPECT_EQ(Exchange(bye), ok);
  EXPECT_EQ(sink.Count("VYROnSIPInviteFinalized"), 1);
}

TEST_F(CallsTest, AReInviteToACallNotYetAnsweredGets500) {
  Exchange(PeerRequest("INVITE", caller.Port(), port, "early1", 1, "", Sdp(7000)));
  std::string ringing = caller.Receive();
  std::string to = Header(ringing, "To");
  std::string tag = to.substr(to.find(";tag=") + 5);
  std::string r = Exchange(PeerRequest("INVITE", caller.Port(), port, "early1", 2, tag, Sdp(7000)));
  EXPECT_EQ(StatusOf(r), 500) << r;
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

TEST_F(EstablishedCall, AReferDialsOnlyWhenTheScriptTakesTheTransfer) {
  struct Case {
    uint32_t Answer;
    bool Dials;
  } cases[] = {{8195, false}, {8193, true}};
  int cseq = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    LoopbackPeer carol;
    sink.answer = [&](const Event& e) -> uint32_t { return e.Name == "VYROnSIPTransfer" ? c.Answer : 8193; };
    std::string refer = PeerRequest("REFER", caller.Port(), port, "est1", cseq++, localTag, "",
                                    "Refer-To: <sip:carol@127.0.0.1:" + std::to_string(carol.Port()) + ">\r\n");
    EXPECT_EQ(StatusOf(Exchange(refer)), 202);
    std::string trying = caller.ReceiveStarting("NOTIFY");
    EXPECT_NE(trying.find("\r\n\r\nSIP/2.0 100 Trying"), std::string::npos) << trying;
    EXPECT_EQ(Header(trying, "Content-Type"), "message/sipfrag");
    if (c.Dials) {
      EXPECT_FALSE(carol.ReceiveStarting("INVITE").empty());
    } else {
      // One NOTIFY at a time: the refusal waits for the answer to the first (only its
      // retransmissions come meanwhile).
      for (std::string early; !(early = caller.Receive(300)).empty();)
        EXPECT_EQ(early, trying) << "a second NOTIFY before the first was answered";
      caller.Send(ResponseTo(trying, "200 OK", ""), port);
      std::string refused = caller.ReceiveStarting("NOTIFY");
      EXPECT_NE(refused.find("\r\n\r\nSIP/2.0 403 Forbidden"), std::string::npos) << refused;
      EXPECT_NE(Header(refused, "Subscription-State").find("terminated"), std::string::npos);
      EXPECT_TRUE(carol.Nothing(200));
    }
  }
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

class MediaStarts : public CallsTest {
 protected:
  void InstallMediaHooks(SIPMediaHooks& hooks) override {
    hooks.StartSession = [this](int m, const SIPTransactionHandle&) {
      std::lock_guard<std::mutex> g(lock);
      mode = m;
      started.notify_all();
      return 1;
    };
  }
  std::mutex lock;
  std::condition_variable started;
  int mode = 0;
};

TEST_F(MediaStarts, ADelayedOfferIsAnsweredInTheAckAndThatAnswerStartsTheMedia) {
  std::string invite = PeerRequest("INVITE", caller.Port(), port, "late1", 1);
  Exchange(invite);
  caller.Receive();
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInvite"));
  auto call = IncomingCall();
  ASSERT_EQ(SIPAcceptInvite(call, nullptr), 0);
  std::string ok = caller.Receive();
  ASSERT_EQ(StatusOf(ok), 200);
  EXPECT_NE(ok.find("m=audio"), std::string::npos);  // our offer
  std::string to = Header(ok, "To");
  std::string tag = to.substr(to.find(";tag=") + 5);
  caller.Send(PeerRequest("ACK", caller.Port(), port, "late1", 1, tag, Sdp(7002)), port);
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(started.wait_for(g, std::chrono::seconds(5), [&] { return mode == 1; }));
  }
  {
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    EXPECT_EQ(call->Msg.AnswerSDP.MediaPort, 7002);
    ASSERT_TRUE(call->MediaChannel);
    EXPECT_EQ(call->MediaChannel->SendCodec.pltype, 0);
  }
  SIPDestroyTransaction(call);
}

// The registration probe `account` sends once its listener starts (empty when none came).
std::string StartProbing(LoopbackPeer& registrar, const SIPTransactionHandle& account) {
  account->Settings.Options = 4;
  if (SIPStartListener(account) != 0) return {};
  return registrar.ReceiveStarting("REGISTER");
}

// The probe asks for rport (";rport" ends its Via); an answer puts `returnAddress` there.
std::string ProbeAnswer(const std::string& probe, const std::string& returnAddress) {
  const std::string via = Header(probe, "Via");
  std::string r = ResponseTo(probe, "200 OK", "p");
  return r.replace(r.find(via), via.size(), via.substr(0, via.size() - 6) + returnAddress);
}

TEST_F(AgentTest, TheProbeTakesItsContactOnlyFromTheRegistrarsAnswer) {
  LoopbackPeer registrar;
  LoopbackPeer stranger;
  auto account = MakeAccount(registrar.Port());
  std::string probe = StartProbing(registrar, account);
  ASSERT_FALSE(probe.empty());
  int agent = registrar.LastPort();
  std::string via = Header(probe, "Via");
  ASSERT_EQ(via.substr(via.size() - 6), ";rport");
  // Someone else answers first, with the probe's own branch: not taken.
  stranger.Send(ProbeAnswer(probe, ";received=6.6.6.6;rport=6666"), agent);
  registrar.Send(ProbeAnswer(probe, ";received=192.0.2.44;rport=6000"), agent);
  std::string reg = registrar.ReceiveStarting("REGISTER");
  ASSERT_FALSE(reg.empty());
  EXPECT_NE(Header(reg, "Contact").find("@192.0.2.44:6000"), std::string::npos) << Header(reg, "Contact");
}

TEST_F(AgentTest, AProbeAnswerWithAnUnreachableRportKeepsTheSentByPortInTheContact) {
  LoopbackPeer registrar;
  auto account = MakeAccount(registrar.Port());
  std::string probe = StartProbing(registrar, account);
  ASSERT_FALSE(probe.empty());
  std::string via = Header(probe, "Via");
  ASSERT_EQ(via.substr(via.size() - 6), ";rport");
  // "SIP/2.0/UDP host:port;branch=...": the port the probe says it was sent from.
  std::string sentBy = via.substr(via.find(' ') + 1);
  sentBy = sentBy.substr(0, sentBy.find(';'));
  std::string sentPort = sentBy.substr(sentBy.rfind(':') + 1);
  ASSERT_GT(std::atoi(sentPort.c_str()), 0) << via;
  registrar.Send(ProbeAnswer(probe, ";received=192.0.2.44;rport=70000"), registrar.LastPort());
  std::string reg = registrar.ReceiveStarting("REGISTER");
  ASSERT_FALSE(reg.empty());
  const std::string contact = Header(reg, "Contact");
  EXPECT_EQ(contact.find(":70000"), std::string::npos) << contact;
  EXPECT_NE(contact.find("@192.0.2.44:" + sentPort), std::string::npos) << contact;
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

// The request URI of the next BYE the caller receives for the established call.
std::string ByeTarget(LoopbackPeer& peer) {
  std::string bye = peer.ReceiveStarting("BYE");
  return StartLine(bye);
}

TEST_F(EstablishedCall, AnAnswerToOurNotifyWithoutContactKeepsThePeerAsTheTarget) {
  sink.answer = [&](const Event& e) -> uint32_t { return e.Name == "VYROnSIPTransfer" ? 8195 : 8193; };
  std::string refer = PeerRequest("REFER", caller.Port(), port, "est1", 10, localTag, "",
                                  "Refer-To: <sip:carol@127.0.0.1:9>\r\n");
  EXPECT_EQ(StatusOf(Exchange(refer)), 202);
  // Both NOTIFYs (100 Trying, then the refusal) are answered without a Contact, as many phones do.
  for (int i = 0; i < 2; ++i) {
    std::string notify = caller.ReceiveStarting("NOTIFY");
    ASSERT_FALSE(notify.empty());
    caller.Send(ResponseTo(notify, "200 OK", ""), port);
  }
  ASSERT_EQ(SIPSendBye(call), 1);
  EXPECT_EQ(ByeTarget(caller), "BYE sip:bob@127.0.0.1:" + std::to_string(caller.Port()) + " SIP/2.0");
}

TEST_F(EstablishedCall, InDialogRequestsFromAStrangerAreRefused403AndLogged) {
  LoopbackPeer stranger;
  LogCapture log;
  // The stranger knows the Call-ID and both tags.
  std::string spoofed = PeerRequest("BYE", stranger.Port(), port, "est1", 7, localTag);
  stranger.Send(spoofed, port);
  std::string refused = stranger.Receive();
  EXPECT_EQ(StatusOf(refused), 403) << refused;
  EXPECT_TRUE(log.Contains("not the dialog's peer"));
  EXPECT_EQ(sink.Count("VYROnSIPInviteFinalized"), 0);
  EXPECT_TRUE(SIPIsTransactionAlive(call));
  // A re-INVITE from the stranger changes nothing either.
  stranger.Send(PeerRequest("INVITE", stranger.Port(), port, "est1", 8, localTag, Sdp(7100, "sendonly")), port);
  EXPECT_EQ(StatusOf(stranger.Receive()), 403);
  EXPECT_EQ(call->RemoteHoldActive.load(), 0);
  // The peer itself still ends the call.
  EXPECT_EQ(StatusOf(Exchange(PeerRequest("BYE", caller.Port(), port, "est1", 9, localTag))), 200);
  EXPECT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
}

TEST_F(CallsTest, TheAckOfAFailureAnswerStopsItsRetransmissions) {
  std::string invite = PeerRequest("INVITE", caller.Port(), port, "ack487", 1, "", Sdp(7000));
  Exchange(invite);
  caller.Receive();  // 180
  caller.Send(PeerRequest("CANCEL", caller.Port(), port, "ack487", 1, "", "", "", "SIP/2.0", "z9hG4bKack4871INVITE"),
              port);
  std::string terminated = caller.ReceiveStarting("SIP/2.0 487");
  ASSERT_FALSE(terminated.empty());
  // Unacknowledged, the 487 is repeated.
  timers.Advance(600);
  EXPECT_EQ(StatusOf(caller.ReceiveStarting("SIP/2.0 487")), 487);
  std::string to = Header(terminated, "To");
  caller.Send(PeerRequest("ACK", caller.Port(), port, "ack487", 1, to.substr(to.find(";tag=") + 5), "", "", "SIP/2.0",
                          "z9hG4bKack4871INVITE"),
              port);
  ASSERT_TRUE(caller.Nothing(300));  // the ACK is handled before the clock moves
  timers.Advance(20000);
  EXPECT_TRUE(caller.Nothing(300));
}

TEST_F(CallsTest, TheAckOfOur200ThatTakesAnotherPathIsMatchedByItsDialog) {
  LoopbackPeer proxy;
  // The INVITE comes through a proxy that adds its Via but does not record-route.
  std::string invite = PeerRequest("INVITE", caller.Port(), port, "path1", 1, "", Sdp(7000));
  std::string callerVia = Header(invite, "Via");
  invite.replace(invite.find("Via: "), 0,
                 "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(proxy.Port()) + ";branch=z9hG4bKproxy1\r\n");
  proxy.Send(invite, port);
  EXPECT_EQ(StatusOf(proxy.Receive()), 100);
  proxy.Receive();  // 180
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInvite"));
  auto call = IncomingCall();
  ASSERT_EQ(SIPAcceptInvite(call, nullptr), 0);
  std::string ok = proxy.ReceiveStarting("SIP/2.0 200");
  ASSERT_FALSE(ok.empty());
  std::string to = Header(ok, "To");
  // The caller acknowledges straight to our Contact, with a Via and branch of its own.
  caller.Send(PeerRequest("ACK", caller.Port(), port, "path1", 1, to.substr(to.find(";tag=") + 5), "", "", "SIP/2.0",
                          "z9hG4bKdirectack"),
              port);
  ASSERT_TRUE(proxy.Nothing(300));
  timers.Advance(40000);
  EXPECT_TRUE(proxy.Nothing(300)) << "the 200 is not repeated";
  EXPECT_TRUE(caller.Nothing(100)) << "no BYE: the call is confirmed";
  EXPECT_TRUE(SIPIsTransactionAlive(call));
  EXPECT_EQ(sink.Count("VYROnSIPError"), 0);
  SIPDestroyTransaction(call);
}

TEST_F(CallsTest, A200NeverAcknowledgedEndsTheCallWithABye) {
  Exchange(PeerRequest("INVITE", caller.Port(), port, "noack1", 1, "", Sdp(7000)));
  caller.Receive();  // 180
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInvite"));
  auto call = IncomingCall();
  ASSERT_EQ(SIPAcceptInvite(call, nullptr), 0);
  ASSERT_EQ(StatusOf(caller.ReceiveStarting("SIP/2.0 200")), 200);
  timers.Advance(33000);  // 64 x T1: the 2xx has been repeated for its whole time
  std::string bye = caller.ReceiveStarting("BYE");
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(StartLine(bye), "BYE sip:bob@127.0.0.1:" + std::to_string(caller.Port()) + " SIP/2.0");
  EXPECT_EQ(Header(bye, "Call-ID"), "noack1");
  SIPDestroyTransaction(call);
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

class SendingFollowsThePeer : public EstablishedCall {
 protected:
  void InstallMediaHooks(SIPMediaHooks& hooks) override {
    hooks.SetSending = [this](const SIPTransactionHandle&, bool send) {
      std::lock_guard<std::mutex> g(lock);
      sending.push_back(send);
      return 0;
    };
  }
  std::mutex lock;
  std::vector<bool> sending;
};

TEST_F(SendingFollowsThePeer, AnInactiveOfferIsAnsweredInactiveAndOurSendingFollowsThePeer) {
  struct Case {
    const char* Offer;
    const char* Answer;
    int PeerReceives;
  } cases[] = {{"inactive", "a=inactive", 0}, {"sendonly", "a=recvonly", 0}, {"sendrecv", "a=sendrecv", 1},
               {"recvonly", "a=sendonly", 1}};
  int cseq = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Offer);
    std::string r = Exchange(PeerRequest("INVITE", caller.Port(), port, "est1", cseq, localTag,
                                         Sdp(7000, c.Offer, "0 101", cseq)));
    EXPECT_EQ(StatusOf(r), 200) << r;
    EXPECT_NE(r.find(std::string(c.Answer) + "\r\n"), std::string::npos) << r;
    caller.Send(PeerRequest("ACK", caller.Port(), port, "est1", cseq, localTag), port);
    ++cseq;
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    ASSERT_TRUE(call->MediaChannel);
    EXPECT_EQ(call->MediaChannel->PeerReceives, c.PeerReceives);
  }
  std::lock_guard<std::mutex> g(lock);
  // Stopped for the first two offers, let go again for the third; nothing for the fourth.
  EXPECT_EQ(sending, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

// What our Allow header offers is taken inside a call; what it leaves out is refused 405.
TEST_F(EstablishedCall, InDialogInfoIsTakenAndMessageRefusedAsAllowSays) {
  std::string info = PeerRequest("INFO", caller.Port(), port, "est1", 30, localTag, "",
                                 "Content-Type: application/dtmf-relay\r\n");
  std::string ok = Exchange(info);
  EXPECT_EQ(StatusOf(ok), 200) << ok;
  EXPECT_EQ(Header(ok, "CSeq"), "30 INFO");
  EXPECT_EQ(Exchange(info), ok) << "a repeated INFO gets the same answer";
  std::string refused = Exchange(PeerRequest("MESSAGE", caller.Port(), port, "est1", 31, localTag));
  EXPECT_EQ(StatusOf(refused), 405) << refused;
  std::string allow = Header(refused, "Allow");
  EXPECT_NE(allow.find("INFO"), std::string::npos);
  EXPECT_EQ(allow.find("MESSAGE"), std::string::npos);
  EXPECT_TRUE(SIPIsTransactionAlive(call));
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

// Polls `holds` until it is true or a generous bound has passed.
bool WaitForCondition(const std::function<bool()>& holds, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The first answer the caller receives that is not 100 Trying; empty after a bounded wait.
std::string AnswerTo(LoopbackPeer& caller) {
  for (int i = 0; i < 8; ++i) {
    std::string r = caller.Receive();
    if (r.empty() || StatusOf(r) != 100) return r;
  }
  return {};
}

// A flood of calls nobody answers: beyond those already ringing they are refused at once, the
// ringing ones end when cancelled, and once every transaction's timers have run out the records
// they took are all freed (the script let go of every call it was told of).
TEST_F(CallsTest, AFloodOfCallsIsBoundedAndLeavesNothingBehind) {
  sink.ForgetArguments();
  const int32_t before = SIPLiveTransactionCount();
  constexpr int kCalls = 40;
  std::vector<std::string> ringing;
  int refused = 0;
  for (int i = 0; i < kCalls; ++i) {
    const std::string id = "flood" + std::to_string(i);
    caller.Send(PeerRequest("INVITE", caller.Port(), port, id, 1, "", Sdp(7000)), port);
    std::string answer = AnswerTo(caller);
    const int status = StatusOf(answer);
    ASSERT_TRUE(status == 180 || status == 480) << answer;
    std::string to = Header(answer, "To");
    std::string tag = to.substr(to.find(";tag=") + 5);
    if (status == 480) {
      ++refused;
      caller.Send(PeerRequest("ACK", caller.Port(), port, id, 1, tag, "", "", "SIP/2.0", "z9hG4bK" + id + "1INVITE"), port);
    } else {
      ringing.push_back(id);
    }
  }
  EXPECT_GT(refused, 0) << "every call rang: nothing bounds a flood";
  EXPECT_EQ(sink.Count("VYROnSIPInvite"), kCalls - refused);
  for (const std::string& id : ringing) {
    caller.Send(PeerRequest("CANCEL", caller.Port(), port, id, 1, "", "", "", "SIP/2.0", "z9hG4bK" + id + "1INVITE"),
                port);
    std::string ok = caller.ReceiveStarting("SIP/2.0 200");
    std::string terminated = caller.ReceiveStarting("SIP/2.0 487");
    ASSERT_FALSE(terminated.empty()) << id;
    std::string to = Header(terminated, "To");
    caller.Send(PeerRequest("ACK", caller.Port(), port, id, 1, to.substr(to.find(";tag=") + 5), "", "", "SIP/2.0",
                            "z9hG4bK" + id + "1INVITE"),
                port);
  }
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteCancelled", static_cast<int>(ringing.size())));
  // The ACKs are handled by the listener; then every linger time runs out (a minute is more
  // than any of them).
  ASSERT_TRUE(WaitForCondition([&] {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    for (const auto& t : SIPTableMembers())
      if (t->Kind == SIPKIND_INVITE_UAS && t->State != SIPSTATE_CONFIRMED) return false;
    return true;
  }));
  timers.Advance(60000);
  sink.ForgetArguments();
  // The listener may still be done with the last ACK's own record a moment later.
  EXPECT_TRUE(WaitForCondition([&] { return SIPLiveTransactionCount() <= before; }))
      << SIPLiveTransactionCount() << " records against " << before << " before: ended calls stay in memory";
}

// A call nobody answers rings for three minutes at most (the time a proxy gives an INVITE):
// then the caller gets 408 and the script the call's end.
TEST_F(CallsTest, ACallNobodyAnswersEndsAfterThreeMinutes) {
  caller.Send(PeerRequest("INVITE", caller.Port(), port, "unanswered", 1, "", Sdp(7000)), port);
  ASSERT_EQ(StatusOf(AnswerTo(caller)), 180);
  timers.Advance(179000);
  EXPECT_TRUE(caller.Nothing(100)) << "ended before three minutes";
  EXPECT_EQ(sink.Count("VYROnSIPInviteExpired"), 0);
  timers.Advance(11000);
  std::string ended = caller.ReceiveStarting("SIP/2.0 408");
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(Header(ended, "CSeq"), "1 INVITE");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteExpired"));
}

// Holds the thread that answers a call (the one that makes this gate) right after its 200 has
// left, until the listener has taken the caller's ACK: the ACK lands in the gap between the send
// and whatever the answering thread does next. Fed by the log, the only thing that thread does
// in between; the listener may still be logging the call's earlier answers.
class AckInTheGap {
 public:
  explicit AckInTheGap(const SIPTransactionHandle& call) {
    {
      std::lock_guard<std::mutex> lock(State().lock);
      State().held = State().taken = false;
      State().answering = std::thread::id();
      char text[64];
      std::snprintf(text, sizeof text, "Sending SIP: %08X Response", SIPRef(call));
      State().answerLeft = text;
      std::snprintf(text, sizeof text, "SIP: %08X - [TERMINATED]", SIPRef(call));
      State().ackTaken = text;
    }
    VYRSetLogSink(&Sink);  // hands the sink the lines kept so far (earlier answers among them)
    std::lock_guard<std::mutex> lock(State().lock);
    State().answering = std::this_thread::get_id();
  }
  ~AckInTheGap() { VYRSetLogSink(nullptr); }
  // Whether the answering thread was held and the ACK was taken while it was.
  bool Landed() {
    std::lock_guard<std::mutex> lock(State().lock);
    return State().held && State().taken;
  }

 private:
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    std::string answerLeft, ackTaken;
    std::thread::id answering;
    bool held = false, taken = false;
  };
  static Gate& State() {
    static Gate gate;
    return gate;
  }
  static void Sink(const char* text) {
    Gate& g = State();
    std::unique_lock<std::mutex> lock(g.lock);
    const std::string_view line(text);
    if (!g.held && std::this_thread::get_id() == g.answering && line.find(g.answerLeft) != std::string_view::npos) {
      g.held = true;
      // Bounded: a listener that never takes the ACK fails the test, it does not hang it.
      // The listener may have taken it already, between the send and this line.
      g.changed.wait_for(lock, std::chrono::seconds(20), [&] { return g.taken; });
    } else if (g.answering != std::thread::id() && line.find(g.ackTaken) != std::string_view::npos) {
      g.taken = true;
      g.changed.notify_all();
    }
  }
};

// The caller's ACK can overtake the answering thread: it arrives before that thread has gone on
// from sending the 200. The call is confirmed by it all the same, stays up, and ends with our
// BYE when the page hangs up (not with a 481 from a call that the ACK ended).
TEST_F(CallsTest, AnAckThatComesBeforeTheAnswerHasGoneOnConfirmsTheCall) {
  caller.Send(PeerRequest("INVITE", caller.Port(), port, "quickack", 1, "", Sdp(7000)), port);
  ASSERT_EQ(StatusOf(AnswerTo(caller)), 180);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInvite"));
  auto call = IncomingCall();
  ASSERT_TRUE(call);
  std::thread acker([&] {
    std::string ok = caller.ReceiveStarting("SIP/2.0 200", 20000);
    std::string to = Header(ok, "To");
    if (ok.empty() || to.find(";tag=") == std::string::npos) return;
    caller.Send(PeerRequest("ACK", caller.Port(), port, "quickack", 1, to.substr(to.find(";tag=") + 5)), port);
  });
  int accepted;
  bool landed;
  {
    AckInTheGap gap(call);
    accepted = SIPAcceptInvite(call, nullptr);
    landed = gap.Landed();
  }
  acker.join();
  ASSERT_EQ(accepted, 0);
  ASSERT_TRUE(landed) << "the ACK did not arrive while the 200 was leaving";
  EXPECT_TRUE(SIPIsTransactionAlive(call)) << "the ACK ended the call it confirmed";
  EXPECT_TRUE(SIPIsWaitingForAck(*call));
  ASSERT_EQ(SIPFinalizeINVITE(0, call), 1);
  std::string bye = caller.ReceiveStarting("BYE");
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(Header(bye, "Call-ID"), "quickack");
  caller.Send(ResponseTo(bye, "200 OK", ""), caller.LastPort());
  EXPECT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
  SIPDestroyTransaction(call);
}

}  // namespace
}  // namespace agenttest
