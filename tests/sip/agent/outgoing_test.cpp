// Calls the account places to a callee written in the test: the script's veto, provisional
// and final answers, retransmissions on the manual clock, cancelling, and a transfer asked of
// us that the script does not take.
#include "agent_fixture.h"

namespace agenttest {
namespace {

class OutgoingTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    account = MakeAccount(registrar.Port());
    Register(account, registrar);
    call = SIPCreateTransaction(account, {}, {});
    call->ScriptOwned = 1;
  }
  void TearDown() override {
    SIPDestroyTransaction(call);
    AgentTest::TearDown();
  }
  std::string Target() { return "sip:bob@127.0.0.1:" + std::to_string(callee.Port()); }

  LoopbackPeer registrar;
  LoopbackPeer callee;
  SIPTransactionHandle account;
  SIPTransactionHandle call;
};

TEST_F(OutgoingTest, NoInviteLeavesWithoutTheScriptsConsent) {
  for (uint32_t answer : {8194u, 8195u}) {
    sink.answer = [answer](const Event&) { return answer; };
    EXPECT_EQ(SIPInviteTarget(call, Target(), nullptr), 2);
    EXPECT_TRUE(callee.Nothing(200));
    EXPECT_FALSE(SIPIsTransactionListed(call));
  }
  // The event of an INVITE of ours carries mode 2 (sent), the one of an arriving INVITE mode 1:
  // a script tells its own calls from the ones it must answer by it.
  auto asked = sink.Last("VYROnSIPInvite");
  ASSERT_TRUE(asked);
  EXPECT_EQ(std::get<uint32_t>(asked->Args[1]), 2u);
}

struct AnswerCase {
  std::vector<std::string> Responses;
  int Ringing;
  const char* Final;
};

TEST_F(OutgoingTest, ProvisionalAndFinalAnswersEndAsTheTableSays) {
  const AnswerCase cases[] = {
      {{"180 Ringing", "180 Ringing", "183 Session Progress", "200 OK"}, 1, "VYROnAcceptSIPInvite"},
      {{"486 Busy Here"}, 0, "VYROnSIPInviteRefused"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.Final);
    auto leg = SIPCreateTransaction(account, {}, {});
    leg->ScriptOwned = 1;
    int ringingBefore = sink.Count("VYROnSIPInviteRinging");
    ASSERT_EQ(SIPInviteTarget(leg, Target(), nullptr), 0);
    std::string invite = callee.ReceiveStarting("INVITE");
    ASSERT_FALSE(invite.empty());
    EXPECT_EQ(Header(invite, "Content-Type"), "application/sdp");
    for (const auto& status : c.Responses) {
      bool ok = status.rfind("200", 0) == 0;
      callee.Send(ResponseTo(invite, status, "callee", ok ? "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.Port()) + ">\r\n" : "",
                             ok ? Sdp(7000) : ""),
                  callee.LastPort());
    }
    std::string ack = callee.ReceiveStarting("ACK");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(Header(ack, "Call-ID"), Header(invite, "Call-ID"));
    EXPECT_NE(Header(ack, "To").find("tag=callee"), std::string::npos);
    ASSERT_TRUE(sink.WaitFor(c.Final));
    EXPECT_EQ(sink.Count("VYROnSIPInviteRinging") - ringingBefore, c.Ringing);
    if (std::string(c.Final) == "VYROnSIPInviteRefused") {
      EXPECT_EQ(std::get<int32_t>(sink.Last("VYROnSIPError")->Args[2]), 486);
      // A repeated final answer is acknowledged again, with nothing else.
      callee.Send(ResponseTo(invite, "486 Busy Here", "callee"), callee.LastPort());
      EXPECT_EQ(callee.ReceiveStarting("ACK"), ack);
    } else {
      // A repeated 200 gets the same ACK, never the INVITE again.
      callee.Send(ResponseTo(invite, "200 OK", "callee", "", Sdp(7000)), callee.LastPort());
      EXPECT_EQ(callee.Receive(), ack);
    }
    SIPDestroyTransaction(leg);
  }
}

// The account's password answers the challenges of its own server only: a call that went
// through the server is sent again with credentials, one dialled straight to another address
// whose callee challenges it ends refused, and no digest of the password leaves for the callee.
TEST_F(OutgoingTest, OnlyTheAccountsServerGetsItsCredentials) {
  const std::string challenge = "Digest realm=\"elsewhere\", nonce=\"n1\", qop=\"auth\"";
  // Straight to the callee.
  ASSERT_EQ(SIPInviteTarget(call, Target(), nullptr), 0);
  std::string invite = callee.ReceiveStarting("INVITE");
  ASSERT_FALSE(invite.empty());
  callee.Send(ResponseTo(invite, "401 Unauthorized", "callee", "WWW-Authenticate: " + challenge + "\r\n"), callee.LastPort());
  EXPECT_FALSE(callee.ReceiveStarting("ACK").empty());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteRefused"));
  EXPECT_EQ(std::get<int32_t>(sink.Last("VYROnSIPError")->Args[2]), 401);
  EXPECT_TRUE(callee.Nothing(300)) << "the INVITE went again to the callee";
  // Through the server (the registrar is the account's proxy).
  auto leg = SIPCreateTransaction(account, {}, {});
  leg->ScriptOwned = 1;
  ASSERT_EQ(SIPInviteTarget(leg, "sip:bob@127.0.0.1:" + std::to_string(registrar.Port()), nullptr), 0);
  invite = registrar.ReceiveStarting("INVITE");
  ASSERT_FALSE(invite.empty());
  registrar.Send(ResponseTo(invite, "407 Proxy Authentication Required", "proxy", "Proxy-Authenticate: " + challenge + "\r\n"),
                 registrar.LastPort());
  EXPECT_FALSE(registrar.ReceiveStarting("ACK").empty());
  const std::string again = registrar.ReceiveStarting("INVITE");
  ASSERT_FALSE(again.empty());
  EXPECT_NE(Header(again, "Proxy-Authorization").find("Digest username=\"alice\""), std::string::npos) << again;
  SIPDestroyTransaction(leg);
}

TEST_F(OutgoingTest, AnUnansweredInviteIsResentOnTimerAScheduleAndCancelledAfterRinging) {
  ASSERT_EQ(SIPInviteTarget(call, Target(), nullptr), 0);
  std::string invite = callee.ReceiveStarting("INVITE");
  ASSERT_FALSE(invite.empty());
  // 500 ms, then 1 s, then 2 s later: the same bytes each time.
  for (uint64_t step : {500u, 1000u, 2000u}) {
    timers.Advance(step - 1);
    EXPECT_TRUE(callee.Nothing(100));
    timers.Advance(1);
    EXPECT_EQ(callee.Receive(), invite);
  }
  callee.Send(ResponseTo(invite, "180 Ringing", "callee"), callee.LastPort());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteRinging"));
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  std::string cancel = callee.ReceiveStarting("CANCEL");
  ASSERT_FALSE(cancel.empty());
  EXPECT_EQ(Param(Header(cancel, "Via"), "branch"), Param(Header(invite, "Via"), "branch"));
  EXPECT_EQ(Header(cancel, "Call-ID"), Header(invite, "Call-ID"));
  EXPECT_EQ(Header(cancel, "CSeq"), std::to_string(std::atoi(Header(invite, "CSeq").c_str())) + " CANCEL");
  EXPECT_EQ(Header(cancel, "Contact"), "");
}

// Invite places a call only on a call object that has none under way: on the line itself it
// would turn the registration into a call, and on a call that rings or is up it would send a
// second INVITE of the same Call-ID. Both answer 2 and leave the line and the call as they were.
TEST_F(OutgoingTest, InviteIsRefusedOnTheLineAndOnACallUnderWay) {
  EXPECT_EQ(SIPInviteTarget(account, Target(), nullptr), 2) << "the line itself";
  EXPECT_EQ(account->Kind, SIPKIND_REGISTER_UAC);
  EXPECT_TRUE(account->Connection.Flags & 2) << "the line is still registered";

  ASSERT_EQ(SIPInviteTarget(call, Target(), nullptr), 0);
  const std::string invite = callee.ReceiveStarting("INVITE");
  ASSERT_FALSE(invite.empty());
  const std::string okContact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.Port()) + ">\r\n";
  struct Step {
    const char* name;
    std::string answer;  // what the callee answers before the second Invite
    const char* event;   // what the line hears of it
  };
  const Step steps[] = {
      {"ringing", ResponseTo(invite, "180 Ringing", "callee"), "VYROnSIPInviteRinging"},
      {"up", ResponseTo(invite, "200 OK", "callee", okContact, Sdp(7000)), "VYROnAcceptSIPInvite"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    callee.Send(step.answer, callee.LastPort());
    ASSERT_TRUE(sink.WaitFor(step.event));
    // Read under the table's lock: the listener thread writes the call's message as answers come.
    auto cseqNow = [&] {
      std::lock_guard<std::recursive_mutex> table(SIPTableLock());
      return call->Msg.CSeqNumber;
    };
    const int32_t cseq = cseqNow();
    EXPECT_EQ(SIPInviteTarget(call, Target(), nullptr), 2);
    EXPECT_EQ(cseqNow(), cseq) << "no second INVITE was built";
    std::lock_guard<std::recursive_mutex> table(SIPTableLock());
    EXPECT_TRUE(SIPIsOutcomePending(*call));
  }
  // The call is still the first one: its ACK answers the callee's 200, and it hangs up.
  const std::string ack = callee.ReceiveStarting("ACK");
  EXPECT_EQ(Header(ack, "Call-ID"), Header(invite, "Call-ID"));
  EXPECT_EQ(Header(ack, "CSeq"), "1 ACK");
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 1);
  EXPECT_FALSE(callee.ReceiveStarting("BYE").empty());
}

TEST_F(OutgoingTest, CancellingBeforeAnyAnswerSendsNothingAndEndsTheCall) {
  ASSERT_EQ(SIPInviteTarget(call, Target(), nullptr), 0);
  ASSERT_FALSE(callee.ReceiveStarting("INVITE").empty());
  EXPECT_EQ(SIPFinalizeINVITE(0, call), 0);
  EXPECT_TRUE(callee.Nothing(200));
  EXPECT_TRUE(sink.WaitFor("VYROnSIPInviteCancelled"));
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

TEST_F(OutgoingTest, HoldWaitsForTheSessionAndAnOppositeRequestCancelsThePendingOne) {
  ASSERT_EQ(SIPInviteTarget(call, Target(), nullptr), 0);
  std::string invite = callee.ReceiveStarting("INVITE");
  callee.Send(ResponseTo(invite, "180 Ringing", "callee"), callee.LastPort());
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteRinging"));
  // An early dialog cannot carry a re-INVITE: the hold waits for a retry...
  EXPECT_EQ(SIPPutOnHold(call, 1, 0), 0);
  EXPECT_EQ(call->LocalHoldActive.load(), 0);
  // ...which the opposite request cancels: nothing changes and the retry does nothing.
  EXPECT_EQ(SIPPutOnHold(call, 0, 0), 1);
  timers.Advance(500);
  EXPECT_TRUE(callee.Nothing(200));
  EXPECT_EQ(call->LocalHoldActive.load(), 0);
  EXPECT_EQ(sink.Count("VYROnSIPHoldChange"), 0);
  std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.Port()) + ">\r\n";
  callee.Send(ResponseTo(invite, "200 OK", "callee", contact, Sdp(7000)), callee.LastPort());
  ASSERT_FALSE(callee.ReceiveStarting("ACK").empty());
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite"));  // the session is established from here
  uint32_t version = call->SDPVersion;
  EXPECT_EQ(SIPPutOnHold(call, 1, 0), 1);
  std::string hold = callee.ReceiveStarting("INVITE");
  ASSERT_FALSE(hold.empty());
  EXPECT_NE(hold.find("a=sendonly"), std::string::npos);
  EXPECT_NE(hold.find(" " + std::to_string(version + 1) + " IN IP4"), std::string::npos) << hold;
  EXPECT_EQ(Header(hold, "Call-ID"), Header(invite, "Call-ID"));
  ASSERT_TRUE(sink.WaitFor("VYROnSIPHoldChange"));
  auto change = sink.Last("VYROnSIPHoldChange");
  EXPECT_EQ(std::get<uint32_t>(change->Args[2]), 1u);
  EXPECT_EQ(std::get<uint32_t>(change->Args[3]), 0u);
  EXPECT_EQ(SIPPutOnHold(call, 1, 0), 1);  // already held: nothing more
  EXPECT_TRUE(callee.Nothing(200));
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

TEST(Transfer, AttendedReferToNamesTheOtherDialogEscaped) {
  SIPDialog d;
  d.CallID.Set("c@h");
  d.RemoteTag.Set("r");
  d.LocalTag.Set("l");
  EXPECT_EQ(SIPFormatReplacesHeader(d), "Replaces=c%40h%3Bto-tag%3Dr%3Bfrom-tag%3Dl");
}

TEST_F(OutgoingTest, ARedirectPlacesTheCallAgainUnlessTheScriptCancels) {
  for (uint32_t answer : {8193u, 8194u}) {
    SCOPED_TRACE(answer);
    LoopbackPeer moved;
    sink.answer = [answer](const Event& e) { return e.Name == "VYROnSIPInviteRedirect" ? answer : 8193u; };
    auto leg = SIPCreateTransaction(account, {}, {});
    leg->ScriptOwned = 1;
    ASSERT_EQ(SIPInviteTarget(leg, Target(), nullptr), 0);
    std::string invite = callee.ReceiveStarting("INVITE");
    callee.Send(ResponseTo(invite, "302 Moved Temporarily", "callee",
                           "Contact: <sip:bob@127.0.0.1:" + std::to_string(moved.Port()) + ">\r\n"),
                callee.LastPort());
    EXPECT_FALSE(callee.ReceiveStarting("ACK").empty());
    if (answer == 8193u) {
      std::string again = moved.ReceiveStarting("INVITE");
      ASSERT_FALSE(again.empty());
      EXPECT_NE(Header(again, "Call-ID"), Header(invite, "Call-ID"));
      EXPECT_TRUE(sink.WaitFor("VYROnSIPInviteRedirected"));
    } else {
      EXPECT_TRUE(moved.Nothing(200));
      EXPECT_TRUE(sink.WaitFor("VYROnSIPInviteCancelled"));
    }
    auto redirect = sink.Last("VYROnSIPInviteRedirect");
    ASSERT_TRUE(redirect.has_value());
    ASSERT_EQ(redirect->Args.size(), 5u);
    EXPECT_EQ(std::get<uint32_t>(redirect->Args[3]), 302u);
    EXPECT_EQ(std::get<std::string>(redirect->Args[4]), "sip:bob@127.0.0.1:" + std::to_string(moved.Port()));
    SIPDestroyTransaction(std::get<SIPTransactionHandle>(redirect->Args[2]));
    SIPDestroyTransaction(leg);
  }
}

}  // namespace
}  // namespace agenttest

namespace agenttest {
namespace {

// The call placed at the new target of a redirect is a call like any other, whether or not the
// page still holds the redirected one: it rings, and an answer brings it up (acknowledged in its
// own dialog) or a refusal ends it with its error.
TEST_F(OutgoingTest, TheCallPlacedAfterARedirectRingsAndIsAnsweredOrRefused) {
  struct Case {
    const char* final;   // the new target's final answer
    const char* event;   // what the page hears of the new call
  } cases[] = {{"200 OK", "VYROnAcceptSIPInvite"}, {"486 Busy Here", "VYROnSIPInviteRefused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.final);
    LoopbackPeer moved;
    auto leg = SIPCreateTransaction(account, {}, {});
    leg->ScriptOwned = 1;  // the page keeps the redirected call
    ASSERT_EQ(SIPInviteTarget(leg, Target(), nullptr), 0);
    const std::string invite = callee.ReceiveStarting("INVITE");
    const int rangBefore = sink.Count("VYROnSIPInviteRinging");  // counted before the ringing can come
    callee.Send(ResponseTo(invite, "180 Ringing", "callee"), callee.LastPort());
    ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteRinging", rangBefore + 1));
    callee.Send(ResponseTo(invite, "302 Moved Temporarily", "callee",
                           "Contact: <sip:bob@127.0.0.1:" + std::to_string(moved.Port()) + ">\r\n"),
                callee.LastPort());
    const std::string again = moved.ReceiveStarting("INVITE");
    ASSERT_FALSE(again.empty());
    auto redirect = sink.Last("VYROnSIPInviteRedirect");
    ASSERT_TRUE(redirect.has_value());
    const SIPTransactionHandle newCall = std::get<SIPTransactionHandle>(redirect->Args[2]);
    const int ringingBefore = sink.Count("VYROnSIPInviteRinging");
    const int endsBefore = sink.Count(c.event);
    moved.Send(ResponseTo(again, "180 Ringing", "moved"), moved.LastPort());
    const bool ok = std::string(c.final).rfind("200", 0) == 0;
    moved.Send(ResponseTo(again, c.final, "moved",
                          ok ? "Contact: <sip:bob@127.0.0.1:" + std::to_string(moved.Port()) + ">\r\n" : "",
                          ok ? Sdp(7000) : ""),
               moved.LastPort());
    const std::string ack = moved.ReceiveStarting("ACK");
    ASSERT_FALSE(ack.empty());
    EXPECT_EQ(Header(ack, "Call-ID"), Header(again, "Call-ID"));
    EXPECT_NE(Header(ack, "To").find("tag=moved"), std::string::npos) << ack;
    EXPECT_EQ(ack.find('%'), std::string::npos) << ack;
    ASSERT_TRUE(sink.WaitFor(c.event, endsBefore + 1)) << "the new call never came up or ended";
    EXPECT_EQ(std::get<SIPTransactionHandle>(sink.Last(c.event)->Args[0]), newCall);
    EXPECT_EQ(sink.Count("VYROnSIPInviteRinging") - ringingBefore, 1) << "the new call rang";
    if (ok) {
      EXPECT_EQ(SIPFinalizeINVITE(0, newCall), 1);
      EXPECT_EQ(Header(moved.ReceiveStarting("BYE"), "Call-ID"), Header(again, "Call-ID"));
    } else {
      EXPECT_EQ(std::get<int32_t>(sink.Last("VYROnSIPError")->Args[2]), 486);
    }
    SIPDestroyTransaction(newCall);
    SIPDestroyTransaction(leg);
  }
}

// A 200 that carries the right branch but comes from elsewhere than where the INVITE went is
// not the callee's: it neither answers the call nor stops the real answer from counting.
TEST_F(OutgoingTest, AnAnswerFromAnotherSourceIsNotTaken) {
  ASSERT_EQ(SIPInviteTarget(call, Target(), nullptr), 0);
  std::string invite = callee.ReceiveStarting("INVITE");
  ASSERT_FALSE(invite.empty());
  const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(callee.Port()) + ">\r\n";
  LoopbackPeer forger;
  forger.Send(ResponseTo(invite, "200 OK", "forged", contact, Sdp(7100)), ListenerPort(account));
  // The real answer follows; the ACK (to the Contact both name) says which one made the dialog.
  callee.Send(ResponseTo(invite, "200 OK", "callee", contact, Sdp(7000)), callee.LastPort());
  std::string ack = callee.ReceiveStarting("ACK");
  ASSERT_FALSE(ack.empty());
  EXPECT_NE(Header(ack, "To").find("tag=callee"), std::string::npos) << ack;
  ASSERT_TRUE(sink.WaitFor("VYROnAcceptSIPInvite"));
  EXPECT_EQ(sink.Count("VYROnAcceptSIPInvite"), 1);
}

}  // namespace
}  // namespace agenttest
