// Transaction schedules under a fake clock, the state machine's transitions, matching of
// received messages, events and outcomes, the media hand-shake, and the ACK resend.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <thread>

#include "sip/sip_events.h"
#include "sip/sip_media_link.h"
#include "sip_test_support.h"

namespace {

// The base message for the received-message tests. Variants are cut from it by text replacement,
// so phrases such as "INVITE sip" and "10 INVITE" must stay unique in it. The branch begins with
// the z9hG4bK cookie of RFC 3261, which selects matching by branch.
const char kInvite[] =
    "INVITE sip:alice@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKabc\r\n"
    "From: <sip:bob@example.net>;tag=bobtag\r\n"
    "To: <sip:alice@example.com>\r\n"
    "Call-ID: call-1\r\n"
    "CSeq: 10 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.9>\r\n"
    "\r\n";

// Changes the first occurrence only and returns the text unaltered when the pattern is absent. A
// mistyped pattern therefore gives the original message, not an error, and edits to the base
// messages must keep the replaced phrases intact.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Builds on SIPStackTest, whose fake timers, transport and event sink let a test move time by hand
// and read back what was sent and fired. The account made in SetUp is the root the test calls are
// based on, so settings changed on it apply to them.
class SIPTransactionTest : public SIPStackTest {
 protected:
  void SetUp() override {
    SIPStackTest::SetUp();
    account = Account();
  }
  // Takes a client transaction to the point just after its first send. It is pushed before any
  // timer is needed, because timers are refused outside the table. The send at time 0 is made
  // here; entering CALLING starts the schedule for the later ones.
  SIPTransactionHandle ClientSent(int kind, const char* method) {
    auto t = Track(SIPCreateTransaction(account, {}, {}));
    SIPPushTransaction(kind, t, {}, {});
    SIPParseURI(t->Msg.To.URI, "sip:bob@example.net");
    EXPECT_TRUE(SIPBuildRequest(method, "", "", t));
    transport.SendMessage(t, 0);
    SIPSetTransactionState(t, SIPSTATE_CALLING);
    return t;
  }
  // Parses the text into a new transaction, then attaches it to the account and lists it under the
  // given kind. Listing is what lets later messages match it; a message that is merely parsed is a
  // candidate, not a target.
  SIPTransactionHandle Received(const std::string& text, int kind) {
    auto t = Track(SIPCreateParsed(text, "", true, {}));
    EXPECT_TRUE(t);
    t->Based = account;
    SIPPushTransaction(kind, t, {}, {});
    return t;
  }
  // Filters by sender, since the transport records sends of all transactions in one list. The
  // times are absolute on the fake clock, so callers subtract their own start.
  std::vector<uint64_t> SendTimes(const SIPTransaction* t) const {
    std::vector<uint64_t> times;
    for (const auto& d : transport.sent)
      if (d.From == t) times.push_back(d.At);
    return times;
  }
  SIPTransactionHandle account;
};

// INVITE gaps double from 500 ms without a ceiling: 500, 1000, 2000 and so on give sends at 500,
// 1500, 3500. OPTIONS gaps stop growing at 4000, so 7500 is followed by 11500. The limit scales
// with the base timeout: 64 gives 96000 for INVITE and 32000 for OPTIONS, 10 gives 15000 and 5000.
TEST_F(SIPTransactionTest, ClientSchedules) {
  struct Case {
    const char* name;
    int kind;
    const char* method;
    int baseTimeout;
    int64_t provisionalAt;  // -1: never
    // A provisional answer at 1000 ends the INVITE resends after the one at 500. For OPTIONS the
    // resend already due at 1500 still goes out, but the next gap is 4000 at once, giving 5500
    // instead of 3500. The final timeout does not move in either case.
    std::vector<uint64_t> sends;
    uint64_t timeoutAt;
  } cases[] = {
      {"INVITE", SIPKIND_INVITE_UAC, "INVITE", 64, -1, {0, 500, 1500, 3500, 7500, 15500, 31500, 63500}, 96000},
      {"INVITE base 10", SIPKIND_INVITE_UAC, "INVITE", 10, -1, {0, 500, 1500, 3500, 7500}, 15000},
      {"INVITE ringing", SIPKIND_INVITE_UAC, "INVITE", 64, 1000, {0, 500}, 96000},
      {"OPTIONS", SIPKIND_OPTIONS_UAC, "OPTIONS", 64, -1,
       {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, 32000},
      {"OPTIONS proceeding", SIPKIND_OPTIONS_UAC, "OPTIONS", 64, 1000,
       {0, 500, 1500, 5500, 9500, 13500, 17500, 21500, 25500, 29500}, 32000},
      {"OPTIONS base 10", SIPKIND_OPTIONS_UAC, "OPTIONS", 10, -1, {0, 500, 1500, 3500}, 5000},
  };
  for (const auto& c : cases) {
    // Set before the transaction is created and sent, so that its timers start with the value of
    // this case.
    account->Settings.BaseTimeout = c.baseTimeout;
    transport.sent.clear();
    events.events.clear();
    // The fake clock runs on from case to case, so expected times are compared relative to this
    // start.
    uint64_t start = timers.Now();
    auto t = ClientSent(c.kind, c.method);
    // Without a script object no event would reach the sink, and the transaction would be
    // destroyed on termination, before its outcome could be read.
    t->ScriptOwned = 1;
    if (c.provisionalAt >= 0) {
      timers.Advance(static_cast<uint64_t>(c.provisionalAt));
      ASSERT_EQ(SIPSetTransactionState(t, SIPSTATE_PROCEEDING), 1) << c.name;
    }
    // Brings each case to 120000 ms after its start, whatever was already spent on the provisional
    // answer: after 1000, another 119000 remain. That lies beyond the longest timeout of 96000, so
    // a late extra send would show up too.
    timers.Advance(120000 - (timers.Now() - start));
    std::vector<uint64_t> sends;
    for (uint64_t at : SendTimes(t.get())) sends.push_back(at - start);
    EXPECT_EQ(sends, c.sends) << c.name;
    // Exactly two events: the error with code 504 in its third argument, then the final event
    // named after the method. The order matters, because script hears the reason before it hears
    // that the transaction is over.
    ASSERT_EQ(events.events.size(), 2u) << c.name;
    EXPECT_EQ(events.events[0].Name, "VYROnSIPError") << c.name;
    EXPECT_EQ(std::get<int32_t>(events.events[0].Args[2]), 504) << c.name;
    EXPECT_EQ(events.events[0].At - start, c.timeoutAt) << c.name;
    EXPECT_EQ(events.events[1].Name, std::string(c.kind == SIPKIND_INVITE_UAC ? "VYROnSIPInvite" : "VYROnSIPOptions") +
                                         "Expired")
        << c.name;
    EXPECT_EQ(events.events[1].Mode, 2u);
    EXPECT_EQ(t->Outcome, SIPOUTCOME_FIRED);
    // Script ownership keeps the terminated transaction in memory, so it has to be destroyed by
    // hand before the next case.
    SIPDestroyTransaction(t);
  }
}

// Resends follow the capped doubling, 500, 1000, 2000, then 4000 each, for both 2xx and non-2xx
// answers. With no ACK the last one goes at 31500, as the next would fall at 35500, past the 32000
// limit. An ACK at 2000 leaves just the sends at 500 and 1500.
TEST_F(SIPTransactionTest, ServerResendsItsLastResponseUntilAck) {
  struct Case {
    const char* name;
    int finalState;  // ACCEPTED (2xx) or COMPLETED (non-2xx)
    int64_t ackAt;   // -1: no ACK
    std::vector<uint64_t> resends;
    bool timesOut;
  } cases[] = {
      {"2xx no ACK", SIPSTATE_ACCEPTED, -1, {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, true},
      {"2xx ACK", SIPSTATE_ACCEPTED, 2000, {500, 1500}, false},
      {"486 no ACK", SIPSTATE_COMPLETED, -1, {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}, true},
  };
  for (const auto& c : cases) {
    transport.sent.clear();
    events.events.clear();
    uint64_t start = timers.Now();
    // All cases use the same INVITE text and branch, which works because the previous transaction
    // is destroyed at the end of the loop body.
    auto t = Received(kInvite, SIPKIND_INVITE_UAS);
    t->ScriptOwned = 1;
    // Put in place before the response is built from this message, so that the answer carries a To
    // tag.
    t->Msg.To.Tag.Set("alicetag");
    ASSERT_EQ(SIPSetTransactionState(t, SIPSTATE_PROCEEDING), 1);
    ASSERT_TRUE(SIPBuildResponse(c.finalState == SIPSTATE_ACCEPTED ? 200 : 486, "", "", "", t));
    transport.SendMessage(t, 0);
    ASSERT_EQ(SIPSetTransactionState(t, c.finalState), 1) << c.name;
    if (c.ackAt >= 0) {
      timers.Advance(static_cast<uint64_t>(c.ackAt));
      ASSERT_EQ(SIPSetTransactionState(t, SIPSTATE_CONFIRMED), 1);
    }
    // Reaches 40000 ms from the start, past both the 32000 timeout and the 7000 at which a call
    // acknowledged at 2000 ends.
    timers.Advance(40000 - (timers.Now() - start));
    std::vector<uint64_t> sends;
    for (uint64_t at : SendTimes(t.get())) sends.push_back(at - start);
    sends.erase(sends.begin());  // the first send is the responder's own
    EXPECT_EQ(sends, c.resends) << c.name;
    // A resend must be the stored message byte for byte; a response rebuilt for each send could
    // differ from the first.
    for (const auto& d : transport.sent) EXPECT_EQ(d.Text, t->Message) << c.name;
    // At least one event is required, not exactly one, because the final event may follow the
    // error. The error comes first and is the one checked.
    if (c.timesOut) {
      ASSERT_GE(events.events.size(), 1u) << c.name;
      EXPECT_EQ(events.events[0].Name, "VYROnSIPError");
      EXPECT_EQ(events.events[0].At - start, 32000u);
    } else {
      // The ACK moved it to CONFIRMED; timer I then ends it after 5 s.
      EXPECT_TRUE(events.events.empty()) << c.name;
      EXPECT_EQ(SIPIsTransactionListed(t), 0);
      EXPECT_EQ(t->State, SIPSTATE_TERMINATED);
    }
    SIPDestroyTransaction(t);
  }
}

// The linger is 5000 ms counted from completion, not from the send: completion comes at 200, the
// transaction is still listed after 4999 more and gone one millisecond later. The timer count of
// zero shows that the unsent resends and the timeout were cancelled as well.
TEST_F(SIPTransactionTest, CompletedClientTerminatesAfterLinger) {
  auto options = ClientSent(SIPKIND_OPTIONS_UAC, "OPTIONS");
  timers.Advance(200);
  ASSERT_EQ(SIPCompleteTransaction(options), 1);
  timers.Advance(4999);
  EXPECT_TRUE(SIPIsTransactionListed(options));
  timers.Advance(1);
  EXPECT_FALSE(SIPIsTransactionListed(options));
  EXPECT_FALSE(SIPIsTransactionAlive(options));  // not held by script: destroyed
  EXPECT_EQ(timers.Count(), 0u);
}

// The cases share one transaction, so each starts from the state the previous one left and their
// order matters. It runs 1, 1, 1, 2, 2, 3, 6: a refused change returns 0 and leaves the number
// alone, while an allowed one returns 1. Going back from PROCEEDING to CALLING is among the
// refused.
TEST_F(SIPTransactionTest, InvalidTransitionsChangeNothing) {
  LogCapture log;
  auto t = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  struct Case {
    int to;
    int result;
    int after;
  } cases[] = {{SIPSTATE_CONFIRMED, 0, 1}, {SIPSTATE_ACCEPTED, 0, 1}, {SIPSTATE_PROCEEDING, 1, 2},
               {SIPSTATE_CALLING, 0, 2},   {SIPSTATE_COMPLETED, 1, 3}, {SIPSTATE_TERMINATED, 1, 6}};
  t->ScriptOwned = 1;  // stays in memory after TERMINATED
  for (const auto& c : cases) {
    EXPECT_EQ(SIPSetTransactionState(t, c.to), c.result) << c.to;
    EXPECT_EQ(t->State, c.after) << c.to;
  }
  // TERMINATED has no way out, not even to itself. The second request returns 0 and is logged with
  // both state numbers.
  EXPECT_EQ(SIPSetTransactionState(t, SIPSTATE_TERMINATED), 0);
  EXPECT_TRUE(log.Contains("Invalid State - Current: 6 to New: 6"));
  EXPECT_TRUE(log.Contains("Label=\"Invalid Status\""));
}

// The state that ClientSent sets as CALLING reads TRYING for a non-INVITE client, so the name
// depends on the kind as well as the number. A number without a name is printed as it is, after
// "STATUS:".
TEST_F(SIPTransactionTest, StateNames) {
  auto options = ClientSent(SIPKIND_OPTIONS_UAC, "OPTIONS");
  EXPECT_EQ(SIPGetStateName(*options), "TRYING, 14, UAC");
  auto invite = Received(kInvite, SIPKIND_INVITE_UAS);
  invite->State = 9;
  EXPECT_EQ(SIPGetStateName(*invite), "STATUS: 9, 3, UAS");
  // Leaves a known state behind for the clean-up after the test.
  invite->State = 0;
}

// SIPMatchTransaction hands back the message itself when nothing in the table matches, so "no
// match" is tested by comparing with the message and not with null. The messages tried are parsed
// but not pushed, and so cannot be found by each other.
TEST_F(SIPTransactionTest, MatchingReceivedMessages) {
  auto invite = Received(kInvite, SIPKIND_INVITE_UAS);
  std::string cancel = Replace(Replace(kInvite, "INVITE sip", "CANCEL sip"), "10 INVITE", "10 CANCEL");
  auto cancelServer = Received(cancel, SIPKIND_CANCEL_UAS);
  // An ACK for a 2xx is a transaction of its own under RFC 3261, with a new branch, so the branch
  // cannot lead to the INVITE. It is found by other fields, including the CSeq number: 10 matches,
  // 11 does not.
  std::string ackNew = Replace(Replace(Replace(kInvite, "INVITE sip", "ACK sip"), "10 INVITE", "10 ACK"),
                               "z9hG4bKabc", "z9hG4bKnew");
  ackNew = Replace(ackNew, "To: <sip:alice@example.com>", "To: <sip:alice@example.com>;tag=alicetag");
  struct Case {
    const char* name;
    std::string text;
    // The flag allows the search for the INVITE that a 2xx ACK belongs to. cancelTarget chooses
    // what a CANCEL looks for: 1 finds the INVITE it cancels, 0 finds the earlier copy of the same
    // CANCEL. Both share one branch, so the branch alone could not decide.
    int flag, cancelTarget;
    SIPTransaction* expected;  // null: no match
  } cases[] = {
      {"retransmitted INVITE", kInvite, 0, 0, invite.get()},
      {"CANCEL for the INVITE", cancel, 0, 1, invite.get()},
      {"CANCEL retransmitted", cancel, 0, 0, cancelServer.get()},
      {"ACK for 2xx, new branch", ackNew, 1, 0, invite.get()},
      {"ACK for 2xx without the flag", ackNew, 0, 0, nullptr},
      {"ACK for 2xx, other CSeq", Replace(ackNew, "10 ACK", "11 ACK"), 1, 0, nullptr},
      {"ACK for non-2xx", Replace(Replace(kInvite, "INVITE sip", "ACK sip"), "10 INVITE", "10 ACK"), 0, 0, invite.get()},
      {"other sent-by", Replace(kInvite, "192.0.2.9:5060", "192.0.2.10:5060"), 0, 0, nullptr},
      {"other branch", Replace(kInvite, "z9hG4bKabc", "z9hG4bKzzz"), 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    auto m = Track(SIPCreateParsed(c.text, "", true, {}));
    ASSERT_TRUE(m) << c.name;
    auto found = SIPMatchTransaction(c.flag, c.cancelTarget, m);
    EXPECT_EQ(found.get(), c.expected ? c.expected : m.get()) << c.name;
  }
}

// A CANCEL reuses the branch of its INVITE, so a 200 to the CANCEL carries the same branch as a
// 180 to the INVITE. The method in CSeq tells them apart; without that check the 200 would look
// like the call being answered. The Call-ID "x" shows that the Call-ID takes no part.
TEST_F(SIPTransactionTest, ResponsesMatchByBranchAndCSeqMethod) {
  auto invite = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  std::string branch(invite->Msg.Via.Entries[0].Branch.View());
  std::string response = "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=" + branch +
                         "\r\nCSeq: 1 INVITE\r\nCall-ID: x\r\n\r\n";
  auto ringing = Track(SIPCreateParsed(response, "", true, {}));
  EXPECT_EQ(SIPMatchTransaction(0, 0, ringing).get(), invite.get());
  auto cancelOk = Track(SIPCreateParsed(Replace(Replace(response, "180 Ringing", "200 OK"), "1 INVITE", "1 CANCEL"), "",
                                        true, {}));
  EXPECT_EQ(SIPMatchTransaction(0, 0, cancelOk).get(), cancelOk.get());
}

// With no branch to go by, the CSeq number and the To tag decide. An ACK without a To tag matches
// with the flag off, and one with a tag matches with the flag on; the crossed pairs find nothing.
// A CSeq of 11 against 10 is a different request.
TEST_F(SIPTransactionTest, RequestsWithoutMagicCookieFollowTheOlderRules) {
  std::string old = Replace(kInvite, ";branch=z9hG4bKabc", "");
  auto invite = Received(old, SIPKIND_INVITE_UAS);
  std::string ack = Replace(Replace(old, "INVITE sip", "ACK sip"), "10 INVITE", "10 ACK");
  std::string ackTagged = Replace(ack, "To: <sip:alice@example.com>", "To: <sip:alice@example.com>;tag=t");
  struct Case {
    std::string text;
    int flag;
    bool matches;
  } cases[] = {{old, 0, true},       {Replace(old, "10 INVITE", "11 INVITE"), 0, false}, {ack, 0, true},
               {ackTagged, 1, true}, {ackTagged, 0, false},                              {ack, 1, false}};
  for (const auto& c : cases) {
    auto m = Track(SIPCreateParsed(c.text, "", true, {}));
    EXPECT_EQ(SIPMatchTransaction(c.flag, 0, m).get() == invite.get(), c.matches) << c.text;
  }
}

// Once a 2xx has been acknowledged, a repeated 2xx means the ACK was lost, so SIPRetransmitLast
// must send the stored ACK text again. Sending the INVITE again would not stop the other side's
// resends.
TEST_F(SIPTransactionTest, RepeatedOkIsAnsweredWithTheAckNotTheInvite) {
  auto invite = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  std::string branch(invite->Msg.Via.Entries[0].Branch.View());
  std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=" + branch +
                   "\r\nFrom: \"Alice\"<sip:alice@example.com>;tag=" + std::string(invite->Msg.From.Tag.View()) +
                   "\r\nTo: <sip:bob@example.net>;tag=bobtag\r\nCall-ID: " + std::string(invite->Msg.CallID.View()) +
                   "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@192.0.2.9:5070>\r\n\r\n";
  // Passing the INVITE as the last argument parses the answer into that transaction rather than a
  // new one. The dialog and the ACK then take the remote tag and the Contact from it, which is why
  // the ACK is addressed to port 5070.
  ASSERT_TRUE(SIPCreateParsed(ok, "", true, invite));
  SIPSetTransactionState(invite, SIPSTATE_PROCEEDING);
  auto dialog = SIPCreateDialog(invite);
  ASSERT_TRUE(dialog);
  auto ack = Track(SIPSendACK(invite, dialog));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->Message.rfind("ACK sip:bob@192.0.2.9:5070 SIP/2.0\r\n", 0), 0u);
  EXPECT_EQ(ack->Message.find(branch), std::string::npos);  // a new branch
  size_t before = transport.sent.size();
  ASSERT_EQ(SIPRetransmitLast(invite), 1);
  ASSERT_EQ(transport.sent.size(), before + 1);
  EXPECT_EQ(transport.sent.back().Text, ack->Message);
  SIPRemoveDialog(invite);
}

// Destroys a transaction while another is being sent, as a hang-up that races the listener's
// ACK does.
class DestroyingTransport : public SIPTransport {
 public:
  // Runs inside SIPSendACK, at the moment the ACK goes out. The INVITE's own sends are let
  // through; any other send destroys it first. Returning 1 reports the send as done, so the caller
  // carries on with its work after the INVITE is gone.
  int SendMessage(const SIPTransactionHandle& t, int) override {
    if (victim && t.get() != victim.get()) SIPDestroyTransaction(victim);
    return 1;
  }
  SIPTransactionHandle victim;
};

TEST_F(SIPTransactionTest, InviteDestroyedWhileItsAckLeavesKeepsNoLinkToIt) {
  auto invite = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  std::string branch(invite->Msg.Via.Entries[0].Branch.View());
  std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=" + branch +
                   "\r\nFrom: \"Alice\"<sip:alice@example.com>;tag=" + std::string(invite->Msg.From.Tag.View()) +
                   "\r\nTo: <sip:bob@example.net>;tag=bobtag\r\nCall-ID: " + std::string(invite->Msg.CallID.View()) +
                   "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@192.0.2.9:5070>\r\n\r\n";
  ASSERT_TRUE(SIPCreateParsed(ok, "", true, invite));
  SIPSetTransactionState(invite, SIPSTATE_PROCEEDING);
  auto dialog = SIPCreateDialog(invite);
  ASSERT_TRUE(dialog);
  DestroyingTransport racing;
  racing.victim = invite;
  // Swapped in around the ACK alone, since the INVITE has to leave through the ordinary transport
  // first. The old one is put back at once because the racing transport is a local object.
  SIPServices().Transport = &racing;
  auto ack = Track(SIPSendACK(invite, dialog));
  SIPServices().Transport = &transport;
  // Drops the transport's own reference, leaving the test's handle to inspect the destroyed
  // INVITE.
  racing.victim.reset();
  ASSERT_TRUE(ack);
  EXPECT_FALSE(SIPIsTransactionAlive(invite));
  // The ACK is based on the INVITE: a link back from the destroyed INVITE would keep both.
  EXPECT_EQ(invite->AckTransaction, nullptr);
  SIPRemoveDialog(invite);
}

// An event must pass several gates in turn: a script object, a registered account and a live
// container. A leading "!" skips the registration gate and is removed from the name, but does not
// help when the container is gone.
TEST_F(SIPTransactionTest, EventGating) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  std::vector<SIPEventArgument> args;
  EXPECT_EQ(SIPInvokeEvent(call, "VYROnSIPInvite", 1, args, 0), VYRACTION_IGNORE);  // no script object
  call->ScriptOwned = 1;
  account->Connection.Status = 0;
  args.clear();
  EXPECT_EQ(SIPInvokeEvent(call, "VYROnSIPInvite", 1, args, 0), VYRACTION_IGNORE);  // not registered
  args.clear();
  EXPECT_EQ(SIPInvokeEvent(call, "!VYROnSIPLocalDisconnect", 0, args, 0), VYRACTION_CONTINUE);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].Name, "VYROnSIPLocalDisconnect");
  EXPECT_EQ(events.events[0].Flags, 0x300u);
  // The list was passed in empty, so SIPInvokeEvent itself puts the transaction in front of the
  // arguments. That is why the list is cleared before each reuse.
  EXPECT_EQ(std::get<SIPTransactionHandle>(events.events[0].Args[0]).get(), call.get());
  account->Settings.Container = 99;  // a container that is gone
  args.clear();
  EXPECT_EQ(SIPInvokeEvent(call, "!VYROnSIPLocalDisconnect", 0, args, 0), VYRACTION_IGNORE);
}

// The name is put together from the method and the outcome, with two exceptions: a transfer says
// Transfer instead of Invite, and test option 0x8 reports a finalized INVITE as Cancelled. The
// mode is 2 for the client kinds here and 1 for the server kinds.
TEST_F(SIPTransactionTest, FinalEventFiresOnceWithTheOutcomeName) {
  LogCapture log;
  struct Case {
    int kind;
    uint32_t outcome;
    int testOptions;
    int isTransfer;
    const char* name;
    uint32_t mode;
  } cases[] = {
      {SIPKIND_INVITE_UAC, SIPOUTCOME_CANCELLED, 0, 0, "VYROnSIPInviteCancelled", 2},
      {SIPKIND_INVITE_UAC, SIPOUTCOME_FINALIZED, 0x8, 0, "VYROnSIPInviteCancelled", 2},
      {SIPKIND_INVITE_UAC, SIPOUTCOME_FINALIZED, 0, 1, "VYROnSIPTransferFinalized", 2},
      {SIPKIND_REGISTER_UAC, SIPOUTCOME_REFUSED, 0, 0, "VYROnSIPRegisterRefused", 2},
      {SIPKIND_SUBSCRIBE_UAS, SIPOUTCOME_EXPIRED, 0, 0, "VYROnSIPSubscribeExpired", 1},
      {SIPKIND_MESSAGE_UAS, SIPOUTCOME_REDIRECTED, 0, 0, "VYROnSIPMessageRedirected", 1},
  };
  for (const auto& c : cases) {
    events.events.clear();
    // Written in every case, zero included, so the 0x8 of one case does not carry over to the
    // next.
    account->Settings.TestOptions = c.testOptions;
    auto t = Track(SIPCreateTransaction(account, {}, {}));
    t->ScriptOwned = 1;
    t->IsTransfer = c.isTransfer;
    SIPPushTransaction(c.kind, t, {}, {});
    ASSERT_EQ(SIPSetOutcome(t, c.outcome, 0), 1);
    EXPECT_EQ(SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0), 0);  // set once unless forced
    // The first call fires the event and the second is ignored and logged, so paths that end the
    // same transaction twice do not tell script twice.
    VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0);
    EXPECT_EQ(VYRInvokeSIPDestroyTransactionEvent(t, "", 0, 0), VYRACTION_IGNORE);
    ASSERT_EQ(events.events.size(), 1u) << c.name;
    EXPECT_EQ(events.events[0].Name, c.name);
    EXPECT_EQ(events.events[0].Mode, c.mode);
  }
  EXPECT_TRUE(log.Contains("[IGNORE #2]"));
  auto bye = Track(SIPCreateTransaction(account, {}, {}));
  bye->ScriptOwned = 1;
  SIPPushTransaction(SIPKIND_BYE_UAC, bye, {}, {});
  SIPSetOutcome(bye, SIPOUTCOME_FINALIZED, 0);
  events.events.clear();
  EXPECT_EQ(VYRInvokeSIPDestroyTransactionEvent(bye, "", 0, 0), VYRACTION_IGNORE);  // BYE has no final event
  EXPECT_TRUE(events.events.empty());
}

// While a media session is in the call, the listener's final event is kept instead of fired, and
// the session is asked to stop. Two requests keep one event. The session's teardown fires it, and
// neither a second attempt nor leaving the session repeats it.
TEST_F(SIPTransactionTest, FinalEventWaitsForTheMediaSessionAndFiresOnce) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  call->ScriptOwned = 1;
  SIPPushTransaction(SIPKIND_INVITE_UAC, call, {}, {});
  ASSERT_EQ(SIPEnterMediaSession(call), 1);
  EXPECT_EQ(call->RTPListenerActive.load(), 1);
  SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
  VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0);
  VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(call->RTPListenerActive.load(), 0);  // the session was asked to stop
  EXPECT_EQ(SIPHasEnded(*call), 0);              // its end event is still to come
  EXPECT_EQ(SIPFirePendingEvent(call), VYRACTION_CONTINUE);  // the teardown fires it
  EXPECT_EQ(SIPFirePendingEvent(call), VYRACTION_IGNORE);
  ASSERT_EQ(SIPLeaveMediaSession(call), 1);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].Name, "VYROnSIPInviteFinalized");
  // A session that starts on a destroyed call ends at once with the lock released.
  SIPDestroyTransaction(call);
  // Entering returns 0 for a destroyed call and must give the lock back on that path, or the next
  // session would block for good. The successful try_lock shows it was released.
  EXPECT_EQ(SIPEnterMediaSession(call), 0);
  EXPECT_TRUE(call->RTPLock.try_lock());
  call->RTPLock.unlock();
}

// The listener may keep the end event after the session's teardown fired what was kept and
// before the session has left: the session fires it as it leaves. Once it has left, the
// listener finds no session and fires the event itself. Either way the page hears it once.
TEST_F(SIPTransactionTest, FinalEventKeptDuringTheTeardownIsFiredAsTheSessionLeaves) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  call->ScriptOwned = 1;
  SIPPushTransaction(SIPKIND_INVITE_UAC, call, {}, {});
  ASSERT_EQ(SIPEnterMediaSession(call), 1);
  // Returns IGNORE because nothing has been kept yet. This marks the start of the window: the
  // teardown has looked, but the session still counts as present.
  EXPECT_EQ(SIPFirePendingEvent(call), VYRACTION_IGNORE);  // the teardown: nothing kept yet
  SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
  VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0);  // the listener, in the window
  EXPECT_TRUE(events.events.empty());
  // Leaving looks for a kept event once more. Without that second look, an event kept after the
  // teardown would stay there unheard.
  ASSERT_EQ(SIPLeaveMediaSession(call), 1);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].Name, "VYROnSIPInviteFinalized");
  EXPECT_EQ(SIPHasMediaSession(call), 0);
  EXPECT_EQ(VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0), VYRACTION_IGNORE);
  EXPECT_EQ(events.events.size(), 1u);

  // After the session has left, the listener fires the event without keeping it.
  auto later = Track(SIPCreateTransaction(account, {}, {}));
  later->ScriptOwned = 1;
  SIPPushTransaction(SIPKIND_INVITE_UAC, later, {}, {});
  ASSERT_EQ(SIPEnterMediaSession(later), 1);
  ASSERT_EQ(SIPLeaveMediaSession(later), 1);
  SIPSetOutcome(later, SIPOUTCOME_FINALIZED, 0);
  VYRInvokeSIPDestroyTransactionEvent(later, "", 0, 0);
  // Two in total: one from the first call and one from this call, fired directly.
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[1].Name, "VYROnSIPInviteFinalized");
  // The pending name is guarded by this lock. Its being empty shows that the event went out
  // directly and was not also stored, where it could fire again.
  std::lock_guard<std::mutex> lock(later->PendingEventLock);
  EXPECT_TRUE(later->PendingEventName.empty());
}

// A session that finds its call destroyed when it gets the session lock (it waited behind
// another) leaves at once, and fires what the listener kept while it waited.
TEST_F(SIPTransactionTest, FinalEventKeptWhileASessionWaitsIsFiredWhenItFindsTheCallGone) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  call->ScriptOwned = 1;
  SIPPushTransaction(SIPKIND_INVITE_UAC, call, {}, {});
  SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
  std::promise<void> waiting;
  call->RTPLock.lock();  // a session runs
  std::thread second([&] {
    waiting.set_value();
    EXPECT_EQ(SIPEnterMediaSession(call), 0);
  });
  // The promise shows just that the thread has started, not that it has reached the lock, so the
  // listener count is polled next. The ten-second deadline turns a missing count into a failed
  // check instead of an endless loop.
  waiting.get_future().wait();
  // The waiting session counts itself before it blocks on the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (call->RTPListenerCount.load() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(call->RTPListenerCount.load(), 1);
  VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0);  // kept: a session is there
  // Destroyed before the lock is released, so the waiter is certain to find the call gone when it
  // gets in.
  SIPDestroyTransaction(call);
  EXPECT_TRUE(events.events.empty());
  call->RTPLock.unlock();
  // Joined before the events are read, since the waiting thread is the one that fires.
  second.join();
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].Name, "VYROnSIPInviteFinalized");
  EXPECT_EQ(SIPHasMediaSession(call), 0);
}

// With no script object to hear the error, raising it ends the transaction by itself. The test's
// handle keeps the memory, so the error code can still be read, and a second destroy returns 0
// instead of repeating the work.
TEST_F(SIPTransactionTest, ErrorOnATransactionWithoutScriptTerminatesIt) {
  auto t = ClientSent(SIPKIND_OPTIONS_UAC, "OPTIONS");
  EXPECT_EQ(SIPRaiseError(t, 486, 0), VYRACTION_CONTINUE);
  EXPECT_EQ(t->ErrorCode, 486);
  EXPECT_FALSE(SIPIsTransactionAlive(t));
  EXPECT_EQ(SIPDestroyTransaction(t), 0);  // already destroyed
}

// After a CANCEL the other side may never send its final answer, and this timer ends the wait. The
// single event is Expired: there is no error event, and the timeout replaces the CANCELLED outcome
// set earlier.
TEST_F(SIPTransactionTest, CancelTimerEndsTheInviteWithoutAnError) {
  auto invite = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  invite->ScriptOwned = 1;
  SIPSetTransactionState(invite, SIPSTATE_PROCEEDING);
  SIPSetOutcome(invite, SIPOUTCOME_CANCELLED, 0);
  // The returned id is stored in the transaction's slot for this timer, as the timer is started by
  // hand here.
  invite->Timers[SIPTIMER_CANCEL] = SIPTransactionCreateTimer(SIPTIMER_CANCEL, kSIPCancelTimeout, SIPTIMERCB_TIMEOUT, invite);
  timers.Advance(kSIPCancelTimeout);
  ASSERT_EQ(events.Names(), std::vector<std::string>{"VYROnSIPInviteExpired"});
}

// Destroying the account changes the two lookups differently. The root transaction falls back to
// the call itself, while the root settings still come from the account object, which the remaining
// references keep in memory. Code that needs settings can therefore go on after the account is
// gone.
TEST_F(SIPTransactionTest, RootLookupsSurviveADestroyedAccount) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  EXPECT_EQ(call->Msg.From.URI.User, "alice");
  EXPECT_EQ(SIPGetRootTransaction(call).get(), account.get());
  SIPDestroyTransaction(account);
  EXPECT_EQ(SIPGetRootTransaction(call).get(), call.get());
  EXPECT_EQ(&SIPGetRootSettings(*call), &account->Settings);
  auto lone = Track(SIPCreateTransaction({}, {}, {}));
  EXPECT_EQ(&SIPGetRootSettings(*lone), &lone->Settings);
  EXPECT_TRUE(lone->Msg.From.URI.Host.Empty());
  EXPECT_EQ(lone->Msg.From.Tag.View().size(), 16u);
  auto other = Track(SIPCreateTransaction({}, {}, {}));
  EXPECT_NE(lone->InstanceId, other->InstanceId);
  EXPECT_EQ(lone->Msg.Via.Entries[0].Branch.View().substr(0, 7), "z9hG4bK");
  // 39 is the seven-character cookie plus 32 generated characters.
  EXPECT_EQ(lone->Msg.Via.Entries[0].Branch.View().size(), 39u);
  EXPECT_EQ(lone->Msg.CallID.View().size(), 32u);
}

// A call leg made on behalf of a REFER reports its failure to the transferor before script hears
// of it. The status line becomes the body of the notification, the subscription is ended with a
// reason, and its expiry is scheduled once.
TEST_F(SIPTransactionTest, FailedTransferLegReportsToTheTransferor) {
  auto refer = Track(SIPCreateTransaction(account, {}, {}));
  auto subscription = std::make_shared<SIPSubscription>();
  subscription->Transaction = refer;
  std::vector<std::string> notified;
  int expiries = 0;
  auto& hooks = SIPServices().Subscriptions;
  // Answers for the REFER alone, so the notification happens only if the error code looks up the
  // leg's transferor and not the leg itself.
  hooks.FindSubscription = [&](const SIPTransactionHandle& t) {
    return t.get() == refer.get() ? subscription : SIPSubscriptionHandle();
  };
  hooks.NotifyReferProgress = [&](const SIPSubscriptionHandle& s, const std::string& body) {
    EXPECT_EQ(s.get(), subscription.get());
    EXPECT_TRUE(events.events.empty());  // before the error event
    notified.push_back(body);
  };
  hooks.ScheduleExpiry = [&](const SIPSubscriptionHandle&) { ++expiries; };
  auto leg = Track(SIPCreateTransaction(account, {}, refer));
  leg->ScriptOwned = 1;
  SIPRaiseError(leg, 486, 0);
  // The hooks capture local variables by reference, so they are cleared before those go out of
  // scope.
  hooks = SIPSubscriptionHooks();
  EXPECT_EQ(notified, std::vector<std::string>{"SIP/2.0 486 Busy Here"});
  EXPECT_EQ(subscription->State, 4);
  EXPECT_EQ(subscription->Reason, "noresource");
  EXPECT_EQ(expiries, 1);
  EXPECT_EQ(events.Names(), std::vector<std::string>{"VYROnSIPError"});
}

// An ACK for a non-2xx belongs to the INVITE's own transaction: it keeps the branch and the
// original request address, unlike the ACK for a 2xx. One call sends it, moves the state to
// COMPLETED, sets the REFUSED outcome and raises the error with the received code.
TEST_F(SIPTransactionTest, RejectedInviteIsAcknowledgedAndReported) {
  auto invite = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  invite->ScriptOwned = 1;
  std::string branch(invite->Msg.Via.Entries[0].Branch.View());
  ASSERT_TRUE(SIPCreateParsed("SIP/2.0 603 Decline\r\nVia: SIP/2.0/UDP h;branch=" + branch +
                                  "\r\nTo: <sip:bob@example.net>;tag=x\r\nCSeq: 1 INVITE\r\n\r\n",
                              "", true, invite));
  ASSERT_EQ(SIPCompleteRejectedInvite(603, invite), 1);
  EXPECT_EQ(invite->State, SIPSTATE_COMPLETED);
  EXPECT_EQ(invite->Outcome, SIPOUTCOME_REFUSED);
  EXPECT_EQ(transport.sent.back().Text.rfind("ACK sip:bob@example.net SIP/2.0\r\n", 0), 0u);
  EXPECT_NE(transport.sent.back().Text.find(";branch=" + branch + ";rport\r\n"), std::string::npos);
  ASSERT_EQ(events.Names(), std::vector<std::string>{"VYROnSIPError"});
  EXPECT_EQ(std::get<int32_t>(events.events[0].Args[2]), 603);
  // A repeated 603 gets the same ACK again, and timer D ends the transaction.
  size_t sent = transport.sent.size();
  SIPRetransmitLast(invite);
  EXPECT_EQ(transport.sent.size(), sent + 1);
  EXPECT_EQ(transport.sent.back().Text, transport.sent[sent - 1].Text);
  // The transaction stays listed for 32000 ms after the refusal so that repeated answers still
  // find it and are acknowledged.
  timers.Advance(32000);
  EXPECT_FALSE(SIPIsTransactionListed(invite));
}

// Writes each call as one line of text, so that a single comparison checks the order, the contents
// and the absence of extra calls. The result of Open can be set to a negative number to play a
// file that cannot be opened.
class FakeRecorder : public SIPRecordingWriter {
 public:
  int Open(const std::string& name, const std::vector<uint8_t>& header) override {
    log.push_back("open " + name + " " + std::string(header.begin(), header.end()));
    return openResult;
  }
  int Write(int, const std::vector<uint8_t>& block) override {
    log.push_back("write " + std::string(block.begin(), block.end()));
    return 1;
  }
  int Finish(int, const std::vector<uint8_t>& header, const std::string& password, int channels, int rate,
             int bits) override {
    log.push_back("finish " + std::string(header.begin(), header.end()) + "/" + password + "/" +
                  std::to_string(channels) + "/" + std::to_string(rate) + "/" + std::to_string(bits));
    return 1;
  }
  void Close(int) override { log.push_back("close"); }
  std::vector<std::string> log;
  int openResult = 5;
};

// Blocks held in memory reach the file at the end of the recording: open with the header, the
// blocks in order, the finish with header and password, then close. The extra bytes are dropped
// without being written, and the buffers are empty afterwards.
TEST_F(SIPTransactionTest, RecordingKeptInMemoryIsWrittenInOrderThenCompleted) {
  FakeRecorder recorder;
  SIPServices().Recorder = &recorder;
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  call->Recording = 1;
  call->RecordToMemory = 1;
  call->RecordFileName.Set("C:\\rec\\call.wav");
  call->RecordPending = {{'a'}, {'b'}, {'c'}};
  call->RecordHeader = {'H'};
  call->RecordPassword = "pw";
  call->RecordExtra = {'e'};
  EXPECT_EQ(SIPFinishRecording(*call), 1);
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"open C:\\rec\\call.wav H", "write a", "write b", "write c",
                                                    "finish H/pw/1/8000/16", "close"}));
  EXPECT_EQ(call->Recording, 0);
  EXPECT_TRUE(call->RecordPending.empty());
  EXPECT_TRUE(call->RecordExtra.empty());
  recorder.log.clear();
  EXPECT_EQ(SIPFinishRecording(*call), 0);  // nothing running
  EXPECT_TRUE(recorder.log.empty());
  // A file that cannot be opened drops the blocks and completes nothing.
  recorder.openResult = -1;
  call->Recording = 1;
  call->RecordToMemory = 1;
  call->RecordPending = {{'x'}};
  SIPFinishRecording(*call);
  // Just the open appears: with no file there is nothing to write, finish or close.
  EXPECT_EQ(recorder.log, std::vector<std::string>{"open C:\\rec\\call.wav H"});
  // The recorder is a local object, so the shared pointer to it is cleared before it goes away.
  SIPServices().Recorder = nullptr;
}

// The two promises fix the order: the session is inside, then the call is destroyed, then the
// session leaves. If SIPDestroyTransaction waited for the session lock, neither side could go on,
// because the session leaves only after the destroy has returned.
TEST_F(SIPTransactionTest, DestroyingACallWhileItsMediaSessionRunsDoesNotDeadlock) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  SIPPushTransaction(SIPKIND_INVITE_UAC, call, {}, {});
  std::promise<void> entered, destroyed;
  std::thread session([&] {
    ASSERT_EQ(SIPEnterMediaSession(call), 1);
    entered.set_value();
    destroyed.get_future().wait();
    // The session holds "SIPRTP" and takes the table lock inside it.
    EXPECT_EQ(call->RTPListenerActive.load(), 0);
    EXPECT_EQ(SIPIsFinalState(*call), 0);
    SIPLeaveMediaSession(call);
  });
  entered.get_future().wait();
  EXPECT_EQ(SIPDestroyTransaction(call), 1);  // asks the session to stop, never waits for "SIPRTP"
  destroyed.set_value();
  session.join();
  EXPECT_EQ(SIPHasMediaSession(call), 0);
}

// A timer on an unlisted transaction could fire for something no longer in use, so creation
// returns 0, leaves the slot at 0 and logs the refusal. The HOLD timer is the exception, and even
// a destroy request with all bits set leaves it running.
TEST_F(SIPTransactionTest, TimersAreRefusedForTransactionsOutsideTheTable) {
  LogCapture log;
  auto t = Track(SIPCreateTransaction(account, {}, {}));
  EXPECT_EQ(SIPTransactionCreateTimer(SIPTIMER_A, 500, SIPTIMERCB_RETRANSMIT, t), 0u);
  EXPECT_EQ(t->Timers[SIPTIMER_A], 0u);
  EXPECT_TRUE(log.Contains("Invalid state"));
  // The HOLD timer belongs to the hold routine and survives leaving the table.
  uint32_t hold = SIPTransactionCreateTimer(SIPTIMER_HOLD, kSIPHoldRetry, SIPTIMERCB_HOLD, t);
  ASSERT_NE(hold, 0u);
  SIPTransactionDestroyTimer(0xFFFFFFFFu, t);
  EXPECT_TRUE(timers.IsTimer(hold));
  // Stopped by its id, because the destroy routine leaves this one alone.
  timers.KillTimer(hold);
}

// The status code and the Call-ID of each response are tied together, so a mixed snapshot can be
// recognised: round 37 sends 187 with "call-37", and 180 + 37 % 10 is 187. A snapshot holding 187
// with "call-38" would come from two messages.
TEST_F(SIPTransactionTest, ParsingAndSnapshotsOfOneTransactionAreSerialised) {
  auto call = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  std::string branch(call->Msg.Via.Entries[0].Branch.View());
  std::thread listener([&] {
    for (int i = 0; i < 200; ++i) {
      std::string response = "SIP/2.0 18" + std::to_string(i % 10) + " Ringing\r\nVia: SIP/2.0/UDP h;branch=" + branch +
                             "\r\nCall-ID: call-" + std::to_string(i) + "\r\nCSeq: 1 INVITE\r\n\r\n";
      SIPCreateParsed(response, "", true, call);
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto snapshot = SIPCreateIncomingTransaction(call);
    // A snapshot is one message, never half of two.
    std::string_view id = snapshot->Msg.CallID.View();
    // Snapshots taken before the first response is parsed still carry the generated Call-ID, so
    // they are passed over.
    if (id.rfind("call-", 0) == 0) EXPECT_EQ(snapshot->Msg.StatusCode, 180 + SIPAtoi(id.substr(5)) % 10);
  }
  listener.join();
}

// One thread keeps replacing the stored original request while the other matches against the same
// transaction. Each of the 300 matches must still find the call, so a lookup may not see the
// request half replaced.
TEST_F(SIPTransactionTest, AResponseMatchesWhileTheSnapshotIsReplacedOnAnotherThread) {
  auto call = ClientSent(SIPKIND_INVITE_UAC, "INVITE");
  std::string branch(call->Msg.Via.Entries[0].Branch.View());
  // Branches compare without letter case.
  std::string upper = branch;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto response = Track(SIPCreateParsed("SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP h;branch=" + upper +
                                            "\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n\r\n",
                                        "", true, {}));
  ASSERT_TRUE(response);
  std::thread sender([&] {
    for (int i = 0; i < 300; ++i) SIPSetOriginalRequest(call, SIPCreateIncomingTransaction(call));
  });
  for (int i = 0; i < 300; ++i) EXPECT_EQ(SIPMatchTransaction(0, 0, response).get(), call.get());
  sender.join();
}

// READY and the unknown number 9 are neither final nor active, so "not final" must not be read as
// "active". The first two predicates are compared as zero or non-zero, while the others must
// return exactly 0 or 1.
TEST_F(SIPTransactionTest, StatePredicates) {
  auto t = Track(SIPCreateTransaction(account, {}, {}));
  struct Case {
    int state;
    int final, active, completed, accepted, proceeding;
  } cases[] = {{SIPSTATE_READY, 0, 0, 0, 0, 0},      {SIPSTATE_TRYING, 0, 1, 0, 0, 0},
               {SIPSTATE_PROCEEDING, 0, 1, 0, 0, 1}, {SIPSTATE_COMPLETED, 1, 0, 1, 0, 0},
               {SIPSTATE_CONFIRMED, 1, 0, 0, 0, 0},  {SIPSTATE_ACCEPTED, 1, 0, 0, 1, 0},
               {SIPSTATE_TERMINATED, 1, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    t->State = c.state;
    EXPECT_EQ(SIPIsFinalState(*t) != 0, c.final != 0) << c.state;
    EXPECT_EQ(SIPIsActiveState(*t) != 0, c.active != 0) << c.state;
    EXPECT_EQ(SIPIsCompleted(*t), c.completed) << c.state;
    EXPECT_EQ(SIPIsAccepted(*t), c.accepted) << c.state;
    EXPECT_EQ(SIPIsProceeding(*t), c.proceeding) << c.state;
    // The plain opposite of proceeding, so it is also 1 for READY and for unknown states.
    EXPECT_EQ(SIPIsNotProceeding(*t), 1 - c.proceeding) << c.state;
  }
  t->State = SIPSTATE_READY;
}

// The check looks one step up, at the transaction this one is based on, and either side's hold is
// enough. Once that transaction is destroyed the answer is 0, even though its hold flag is still
// set.
TEST_F(SIPTransactionTest, BasedOnHoldOnlyWhileTheBasedTransactionLives) {
  auto call = Track(SIPCreateTransaction(account, {}, {}));
  auto request = Track(SIPCreateTransaction(call, {}, {}));
  EXPECT_EQ(SIPIsBasedOnHold(*request), 0);
  call->RemoteHoldActive = 1;
  EXPECT_EQ(SIPIsBasedOnHold(*request), 1);
  call->RemoteHoldActive = 0;
  call->LocalHoldActive = 1;
  EXPECT_EQ(SIPIsBasedOnHold(*request), 1);
  EXPECT_EQ(SIPIsBasedOnHold(*call), 0);  // the account is not on hold; its own hold does not count
  SIPDestroyTransaction(call);
  EXPECT_EQ(SIPIsBasedOnHold(*request), 0);
}
