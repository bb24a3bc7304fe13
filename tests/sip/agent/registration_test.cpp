// Registration against a registrar written in the test: the digest answer to a challenge, the
// rules for a second challenge, the granted expiry, the events and the keep-alive schedule.
#include <atomic>
#include <thread>

#include "agent_fixture.h"

namespace agenttest {
namespace {

std::string Challenge(const std::string& nonce, bool stale) {
  return "WWW-Authenticate: Digest realm=\"test\", nonce=\"" + nonce + "\", qop=\"auth,auth-int\"" +
         (stale ? ", stale=TRUE" : "") + "\r\n";
}

TEST_F(AgentTest, RegisterAnswersAChallengeWithAValidDigestAndTakesTheGrantedExpiry) {
  LoopbackPeer peer;
  LogCapture log;
  auto account = MakeAccount(peer.Port());
  ASSERT_EQ(SIPStartListener(account), 0);
  std::string first = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(StartLine(first), "REGISTER sip:127.0.0.1:" + std::to_string(peer.Port()) + " SIP/2.0");
  EXPECT_EQ(Header(first, "Authorization"), "");
  EXPECT_EQ(Header(first, "Expires"), "3600");
  peer.Send(ResponseTo(first, "401 Unauthorized", "r1", Challenge("abc123", false)), peer.LastPort());
  std::string second = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(second.empty());
  std::string auth = Header(second, "Authorization");
  ASSERT_FALSE(auth.empty());
  // The digest the registrar computes for the password it knows (RFC 2617, qop=auth).
  std::string uri = Param(auth, "uri"), cnonce = Param(auth, "cnonce"), nc = Param(auth, "nc");
  EXPECT_EQ(Param(auth, "qop"), "auth");
  EXPECT_EQ(nc, "00000001");
  std::string ha1 = SIPMD5Hex("alice:test:secret");
  std::string ha2 = SIPMD5Hex("REGISTER:" + uri);
  EXPECT_EQ(Param(auth, "response"), SIPMD5Hex(ha1 + ":abc123:" + nc + ":" + cnonce + ":auth:" + ha2));
  // A new request: new branch, next CSeq, same Call-ID.
  EXPECT_NE(Param(Header(first, "Via"), "branch"), Param(Header(second, "Via"), "branch"));
  EXPECT_EQ(Header(first, "Call-ID"), Header(second, "Call-ID"));
  EXPECT_EQ(std::atoi(Header(second, "CSeq").c_str()), std::atoi(Header(first, "CSeq").c_str()) + 1);
  peer.Send(ResponseTo(second, "200 OK", "r1",
                       "Contact: <sip:other@10.9.9.9:5060>;expires=30, " + Header(second, "Contact") + ";expires=600\r\n"),
            peer.LastPort());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPRegister"));
  EXPECT_EQ(account->Connection.RegisterExpires, 600);
  EXPECT_EQ(account->Connection.Status, 1);
  EXPECT_EQ(account->Connection.Flags, 3);
  std::vector<std::string> expected{"VYROnSIPLocalConnect", "VYROnSIPRemoteConnect", "VYROnSIPRegister"};
  EXPECT_EQ(sink.Names(), expected);
  // The log has the messages, but not what a password could be tried against offline.
  EXPECT_TRUE(log.Contains("response=\"***\""));
  EXPECT_FALSE(log.Contains(Param(auth, "response")));
  EXPECT_FALSE(log.Contains(cnonce));
  EXPECT_FALSE(log.Contains("abc123"));
}

struct SecondChallengeCase {
  bool Stale;
  bool ThirdRegister;
};

class SecondChallenge : public AgentTest, public ::testing::WithParamInterface<SecondChallengeCase> {};

TEST_P(SecondChallenge, ResendsOnlyForAStaleNonceAndOtherwiseEndsInTheErrorEvent) {
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  ASSERT_EQ(SIPStartListener(account), 0);
  std::string r1 = peer.ReceiveStarting("REGISTER");
  peer.Send(ResponseTo(r1, "401 Unauthorized", "r1", Challenge("n1", false)), peer.LastPort());
  std::string r2 = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(r2.empty());
  peer.Send(ResponseTo(r2, "401 Unauthorized", "r1", Challenge("n2", GetParam().Stale)), peer.LastPort());
  if (GetParam().ThirdRegister) {
    std::string r3 = peer.ReceiveStarting("REGISTER");
    ASSERT_FALSE(r3.empty());
    EXPECT_EQ(Param(Header(r3, "Authorization"), "nonce"), "n2");
    peer.Send(ResponseTo(r3, "200 OK", "r1", "Contact: " + Header(r3, "Contact") + ";expires=60\r\n"), peer.LastPort());
    EXPECT_TRUE(sink.WaitFor("VYROnSIPRegister"));
  } else {
    // The wrong password ends the attempt: the script hears the error once, nothing loops.
    ASSERT_TRUE(sink.WaitFor("VYROnSIPError"));
    EXPECT_TRUE(peer.Nothing(300));
    auto error = sink.Last("VYROnSIPError");
    ASSERT_TRUE(error.has_value());
    ASSERT_GE(error->Args.size(), 3u);
    EXPECT_EQ(std::get<int32_t>(error->Args[2]), 401);
    EXPECT_EQ(sink.Count("VYROnSIPRegister"), 0);
    EXPECT_TRUE(SIPWaitAgentThreads(5000));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondChallenge,
                         ::testing::Values(SecondChallengeCase{false, false}, SecondChallengeCase{true, true}));

TEST_F(AgentTest, ReRegistersBeforeExpiryAndRetriesSoonWhenARegisterIsUnderWay) {
  struct Case {
    int32_t Expires;
    uint32_t RenewAfterMs;
  };
  for (const Case& c : {Case{3600, 3240000}, Case{60, 54000}, Case{15, 14000}}) {
    SCOPED_TRACE(c.Expires);
    EXPECT_EQ(static_cast<uint32_t>(c.Expires - SIPReRegisterMargin(c.Expires)) * 1000u, c.RenewAfterMs);
  }
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  Register(account, peer, 60);
  ASSERT_EQ(account->Connection.RegisterExpires, 60);
  SIPKeepAliveMarks marks{5000, 5000};
  EXPECT_TRUE(SIPKeepAlivePass(account, 5000 + 54000, marks));
  EXPECT_TRUE(peer.Nothing(200)) << "not before (expires - margin) has passed";
  // Just past the due time the REGISTER goes; the mark moves with it.
  EXPECT_TRUE(SIPKeepAlivePass(account, 5000 + 54001, marks));
  std::string again = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(marks.LastRegister, 5000u + 54001u);
  // While that REGISTER is unanswered a renewal cannot go; the mark stays, so the next pass
  // tries again instead of a whole interval later.
  SIPKeepAliveMarks late{0, 0};
  EXPECT_TRUE(SIPKeepAlivePass(account, 60000, late));
  EXPECT_EQ(late.LastRegister, 0u);
  peer.Send(ResponseTo(again, "200 OK", "reg1", "Contact: " + Header(again, "Contact") + ";expires=60\r\n"), peer.LastPort());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPReRegister"));
  EXPECT_EQ(sink.Count("VYROnSIPRegister"), 1);
  EXPECT_TRUE(SIPKeepAlivePass(account, 60250, late));
  EXPECT_FALSE(peer.ReceiveStarting("REGISTER").empty());
  EXPECT_EQ(late.LastRegister, 60250u);
}

class LongGrant : public AgentTest, public ::testing::WithParamInterface<int> {};

// 4772186 s less its tenth, and 9544372 s less its tenth, are multiples of 2^32 ms plus 704 ms
// and 408 ms: a renewal reckoned in 32-bit milliseconds would come at once, and again on every
// pass. Every grant of months is renewed once 2^31 - 1 ms (some 24.9 days) have passed.
TEST_P(LongGrant, IsRenewedAfterTheLongestWaitNotWithinASecond) {
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  Register(account, peer, GetParam());
  ASSERT_EQ(account->Connection.RegisterExpires, GetParam());
  SIPKeepAliveMarks marks{1000, 1000};
  EXPECT_TRUE(SIPKeepAlivePass(account, 1000 + 60000, marks));
  EXPECT_TRUE(SIPKeepAlivePass(account, 1000 + 86400000u, marks));
  EXPECT_TRUE(peer.Nothing(200)) << "no renewal a minute or a day after a grant of months";
  EXPECT_TRUE(SIPKeepAlivePass(account, 1000u + 2147483648u, marks));
  EXPECT_FALSE(peer.ReceiveStarting("REGISTER").empty());
  EXPECT_EQ(marks.LastRegister, 1000u + 2147483648u);
}

INSTANTIATE_TEST_SUITE_P(Grants, LongGrant, ::testing::Values(4772186, 9544372, 2147483647));

TEST_F(AgentTest, NatKeepAliveSendsCrLfOnItsPeriodAndZeroMeansOff) {
  // The period is a setting of the line, given before it starts: the line's own keep-alive
  // thread reads it from then on. Registrations are not renewed here.
  LoopbackPeer silentPeer;
  auto silent = MakeAccount(silentPeer.Port(), "carol");
  silent->Settings.NATKeepAlive = 0;
  Register(silent, silentPeer, 0);
  silent->Connection.RegisterExpires = 0;
  SIPKeepAliveMarks quiet{0, 0};
  EXPECT_TRUE(SIPKeepAlivePass(silent, 100000, quiet));
  EXPECT_TRUE(silentPeer.Nothing(200));

  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  account->Settings.NATKeepAlive = 30;
  Register(account, peer, 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPRegister", 2));
  account->Connection.RegisterExpires = 0;
  SIPKeepAliveMarks marks{0, 0};
  EXPECT_TRUE(SIPKeepAlivePass(account, 30000, marks));
  EXPECT_TRUE(peer.Nothing(200));
  EXPECT_TRUE(SIPKeepAlivePass(account, 30001, marks));
  EXPECT_EQ(peer.Receive(), "\r\n");
  // Tick differences wrap with the 32-bit tick count.
  SIPKeepAliveMarks wrap{0, 0xFFFFF000u};
  EXPECT_TRUE(SIPKeepAlivePass(account, 0x00001000u, wrap));
  EXPECT_TRUE(peer.Nothing(200));
  EXPECT_TRUE(SIPKeepAlivePass(account, 0xFFFFF000u + 30001u, wrap));
  EXPECT_EQ(peer.Receive(), "\r\n");
}

TEST_F(AgentTest, UnRegisterRemovesTheBindingAndClosesTheConnection) {
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  Register(account, peer);
  EXPECT_EQ(SIPStopListener(account), 0);
  std::string unreg = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(unreg.empty());
  EXPECT_NE(Header(unreg, "Contact").find(";expires=0"), std::string::npos);
  EXPECT_EQ(Header(unreg, "Expires"), "");
  peer.Send(ResponseTo(unreg, "200 OK", "reg1"), peer.LastPort());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPLocalDisconnect"));
  EXPECT_TRUE(SIPWaitAgentThreads(5000));
  std::vector<std::string> expected{"VYROnSIPLocalConnect", "VYROnSIPRemoteConnect", "VYROnSIPRegister",
                                    "VYROnSIPUnRegister",   "VYROnSIPRemoteDisconnect", "VYROnSIPLocalDisconnect"};
  auto names = sink.Names();
  names.resize(std::min(names.size(), expected.size()));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(account->Connection.Flags, 0);
}

// When the application ends, every registered account withdraws its binding and waits for
// the registrar's answer; an account no longer registered is not asked again.
TEST_F(AgentTest, EndingTheApplicationWithdrawsEveryRegisteredBinding) {
  LoopbackPeer peer;
  auto account = MakeAccount(peer.Port());
  Register(account, peer);
  std::atomic<int> asked{-1};
  std::thread ending([&] { asked = SIPUnregisterAccounts(60000, [] { std::this_thread::yield(); }); });
  const std::string unreg = peer.ReceiveStarting("REGISTER");
  ASSERT_FALSE(unreg.empty());
  EXPECT_NE(Header(unreg, "Contact").find(";expires=0"), std::string::npos);
  peer.Send(ResponseTo(unreg, "200 OK", "reg1"), peer.LastPort());
  ending.join();
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(account->Connection.Flags & 2, 0);
  ASSERT_TRUE(sink.WaitFor("VYROnSIPUnRegister"));
  EXPECT_EQ(SIPUnregisterAccounts(0), 0) << "nothing is registered any more";
  EXPECT_TRUE(SIPWaitAgentThreads(5000));
}

}  // namespace
}  // namespace agenttest
