// Byte-exact requests, responses, ACK and CANCEL built from transactions, the inclusion
// rules of the header block, routing, and parse(build(x)).
#include <gtest/gtest.h>

#include "sip/sip_headers.h"
#include "sip_test_support.h"

namespace {

// The To has no tag, so tests that need a dialog set one first. CSeq 10 is the number a later
// request is measured against, and one test edits the CSeq and To by searching for their exact
// text, so changes here must be carried over there.
const char kReceivedInvite[] =
    "INVITE sip:alice@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKremote1;rport\r\n"
    "Record-Route: <sip:p1.example.net;lr>\r\n"
    "Record-Route: <sip:p2.example.net;lr>\r\n"
    "From: \"Bob\" <sip:bob@example.net>;tag=bobtag\r\n"
    "To: <sip:alice@example.com>\r\n"
    "Call-ID: call-77@192.0.2.9\r\n"
    "CSeq: 10 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.9:5060>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

}  // namespace

// Client() and Received() prepare the two sides of a transaction, and the tests then compare the
// text the builder leaves in Message. The built text still holds markers such as %listener_ip%, so
// the expected strings don't depend on a real address.
class SIPBuilder : public SIPStackTest {
 protected:
  // A client transaction of the account with fixed identifiers.
  SIPTransactionHandle Client(int kind) {
    auto t = Track(SIPCreateTransaction(account, {}, {}));
    // The push comes first, and the identifiers are written after it, so these fixed values are
    // the ones the build sees and whole messages can be compared byte by byte.
    SIPPushTransaction(kind, t, {}, {});
    t->Msg.Via.Entries[0].Branch.Set("z9hG4bKbranch1");
    t->Msg.From.Tag.Set("fromtag1");
    t->Msg.CallID.Set("callid1");
    t->Msg.CSeqNumber = 1;
    return t;
  }
  // The text is parsed without an owner, so the transaction is tied to the account by hand before
  // it is pushed. The Contact of the 200 built below shows the account at work: it carries the
  // name "Alice", which the received text does not hold.
  SIPTransactionHandle Received(const char* text, int kind) {
    auto t = Track(SIPCreateParsed(text, "", true, {}));
    EXPECT_TRUE(t);
    t->Based = account;
    SIPPushTransaction(kind, t, {}, {});
    return t;
  }
  // The initializer runs when the fixture is constructed, before SetUp, and once for each test, so
  // no test sees another's account.
  SIPTransactionHandle account = Account();
};

// The same transaction is built twice, and only the outcome set in between changes the result. A
// finalized registration becomes a removal: the Contact gets expires=0 and the Expires header goes
// away.
TEST_F(SIPBuilder, RegisterBeforeAndAfterAnOutcome) {
  auto t = Client(SIPKIND_REGISTER_UAC);
  SIPSetLocalURI(*t, nullptr);
  ASSERT_TRUE(SIPBuildRequest("REGISTER", "", "", t));
  EXPECT_EQ(t->Message,
            "REGISTER sip:example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %listener_ip%:%listener_port%;branch=z9hG4bKbranch1;rport\r\n"
            "From: \"Alice\"<sip:alice@example.com>;tag=fromtag1\r\n"
            "To: \"\"<sip:alice@example.com>\r\n"
            "Contact: \"Alice\"<sip:alice@%contact_ip%:%contact_port%>\r\n"
            "Call-ID: callid1\r\n"
            "CSeq: 1 REGISTER\r\n"
            "Max-Forwards: 70\r\n"
            "Expires: 3600\r\n"
            "User-Agent: VYRCC 3.1\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  SIPSetOutcome(t, SIPOUTCOME_FINALIZED, 0);
  ASSERT_TRUE(SIPBuildRequest("REGISTER", "", "", t));
  EXPECT_NE(t->Message.find("Contact: \"Alice\"<sip:alice@%contact_ip%:%contact_port%>;expires=0\r\n"), std::string::npos);
  // The search is case-sensitive and includes the colon, so the ";expires=0" parameter of the
  // Contact does not match.
  EXPECT_EQ(t->Message.find("Expires:"), std::string::npos);
}

TEST_F(SIPBuilder, InviteWithBodyAndCustomHeadersRoundTrips) {
  auto t = Client(SIPKIND_INVITE_UAC);
  SIPParseURI(t->Msg.To.URI, "\"Bob\" <sip:bob@example.net>");
  t->CustomRequestHeaders.push_back({"X-Account", "42"});
  // The tab before "s=x" must not reach the message. Content-Length counts the body after it is
  // dropped: "v=0" and "s=x" with their line ends are 5 + 5 = 10 bytes, where the text passed in
  // has 11.
  ASSERT_TRUE(SIPBuildRequest("INVITE", "application/sdp", "v=0\r\n\ts=x\r\n", t));
  const std::string expected =
      "INVITE sip:bob@example.net SIP/2.0\r\n"
      "Via: SIP/2.0/UDP %listener_ip%:%listener_port%;branch=z9hG4bKbranch1;rport\r\n"
      "From: \"Alice\"<sip:alice@example.com>;tag=fromtag1\r\n"
      "To: \"Bob\"<sip:bob@example.net>\r\n"
      "Contact: \"Alice\"<sip:alice@%contact_ip%:%contact_port%>\r\n"
      "Call-ID: callid1\r\n"
      "CSeq: 1 INVITE\r\n"
      "Max-Forwards: 70\r\n"
      "User-Agent: VYRCC 3.1\r\n"
      "Allow: INVITE, ACK, OPTIONS, CANCEL, BYE, INFO, SUBSCRIBE, NOTIFY, REFER\r\n"
      "X-Account: 42\r\n"
      "Content-Type: application/sdp\r\n"
      "Content-Length: 10\r\n"
      "\r\n"
      "v=0\r\ns=x\r\n";
  EXPECT_EQ(t->Message, expected);
  // The parser leaves a message we built unchanged, and reads back what we wrote.
  std::string rebuilt;
  SIPHeaderSet set;
  ASSERT_TRUE(SIPParseHeaders(t->Message, rebuilt, set));
  EXPECT_EQ(rebuilt, expected);
  SIPMessageFields back;
  ASSERT_EQ(SIPParseMessage(t->Message, "", true, back, SIPParseContext()), 1);
  EXPECT_EQ(back.MethodText, "INVITE");
  EXPECT_EQ(back.From.Tag, "fromtag1");
  // The header is written with quotes around the name and no blank before the bracket; the parsed
  // name comes back without the quotes.
  EXPECT_EQ(back.To.URI.DisplayName, "Bob");
  EXPECT_EQ(back.CallID, "callid1");
  EXPECT_EQ(back.CSeqNumber, 1);
  EXPECT_EQ(back.Via.Entries[0].Branch, "z9hG4bKbranch1");
  EXPECT_EQ(back.Body, "v=0\r\ns=x\r\n");
}

// With lr on the first route the request line keeps the target, and both routes are listed in
// order. Without lr the first route moves into the request line, and the target becomes the last
// Route so that it isn't lost: p1 is addressed, then p2 and bob follow.
TEST_F(SIPBuilder, RouteSetsLooseAndStrict) {
  struct Case {
    const char* firstRoute;
    const char* requestLine;
    const char* routeLines;
  } cases[] = {
      {"<sip:p1.example.net;lr>", "INVITE sip:bob@example.net SIP/2.0\r\n",
       "Route: <sip:p1.example.net;lr>\r\nRoute: <sip:p2.example.net;lr>\r\n"},
      {"<sip:p1.example.net>", "INVITE sip:p1.example.net SIP/2.0\r\n",
       "Route: <sip:p2.example.net;lr>\r\nRoute: <sip:bob@example.net>\r\n"},
  };
  for (const auto& c : cases) {
    auto t = Client(SIPKIND_INVITE_UAC);
    SIPParseURI(t->Msg.To.URI, "sip:bob@example.net");
    SIPParseURI(t->Msg.Routes.Entries[0].URI, c.firstRoute);
    t->Msg.Routes.Entries[0].Used = 1;
    SIPParseURI(t->Msg.Routes.Entries[1].URI, "<sip:p2.example.net;lr>");
    t->Msg.Routes.Entries[1].Used = 1;
    // The list is copied before the INVITE is built, so that the CANCEL below starts from the
    // routes as they were set here and not from what the build may have left.
    SIPRouteList routes = t->Msg.Routes;
    ASSERT_TRUE(SIPBuildRequest("INVITE", "", "", t));
    EXPECT_EQ(t->Message.rfind(c.requestLine, 0), 0u) << t->Message;
    // The neighbours on both sides are part of the search, so the Route lines must stand directly
    // between Via and From with no other line among them.
    EXPECT_NE(t->Message.find(std::string(";rport\r\n") + c.routeLines + "From: "), std::string::npos) << t->Message;
    // The CANCEL repeats the INVITE's request URI, lists every route as it stands, and has
    // no Contact.
    auto cancel = Client(SIPKIND_CANCEL_UAC);
    SIPCopyTransactionHeaders(cancel, t);
    cancel->Msg.Routes = routes;
    ASSERT_TRUE(SIPBuildRequest("CANCEL", "", "", cancel));
    // "INVITE" is 6 characters long, so the pointer moves past the method and the rest of the line
    // is reused: the strict row gives "CANCEL sip:p1.example.net SIP/2.0".
    std::string cancelLine = std::string("CANCEL") + (c.requestLine + 6);
    EXPECT_EQ(cancel->Message.rfind(cancelLine, 0), 0u) << cancel->Message;
    // p2 has to be the last route in both rows. In the strict row this differs from the INVITE,
    // whose last Route was bob.
    EXPECT_NE(cancel->Message.find("Route: <sip:p2.example.net;lr>\r\nFrom: "), std::string::npos);
    EXPECT_EQ(cancel->Message.find("Contact:"), std::string::npos);
    // A CANCEL has the CSeq number of the request it cancels and changes only the method.
    EXPECT_NE(cancel->Message.find("CSeq: 1 CANCEL\r\n"), std::string::npos);
  }
}

TEST_F(SIPBuilder, AckToRejectionRepeatsTheInviteIdentity) {
  auto invite = Client(SIPKIND_INVITE_UAC);
  SIPParseURI(invite->Msg.To.URI, "sip:bob@example.net");
  ASSERT_TRUE(SIPBuildRequest("INVITE", "", "", invite));
  // The INVITE is sent and put in the calling state before the 486 is parsed against it, so the
  // answer meets a request that is waiting for one.
  transport.SendMessage(invite, 0);
  SIPSetTransactionState(invite, SIPSTATE_CALLING);
  ASSERT_TRUE(SIPCreateParsed("SIP/2.0 486 Busy Here\r\n"
                              "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKbranch1;rport=5062\r\n"
                              "From: \"Alice\"<sip:alice@example.com>;tag=fromtag1\r\n"
                              "To: <sip:bob@example.net>;tag=bobtag\r\nCall-ID: callid1\r\nCSeq: 1 INVITE\r\n\r\n",
                              "", true, invite));
  // The ACK to a refusal belongs to the INVITE's own transaction: it repeats the branch, Call-ID,
  // From tag and CSeq number 1. Only the To differs, as its tag "bobtag" comes from the 486.
  auto ack = SIPSendACK(invite, {});
  ASSERT_TRUE(ack);
  Track(ack);
  EXPECT_EQ(ack->Message,
            "ACK sip:bob@example.net SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %listener_ip%:%listener_port%;branch=z9hG4bKbranch1;rport\r\n"
            "From: \"Alice\"<sip:alice@example.com>;tag=fromtag1\r\n"
            "To: \"\"<sip:bob@example.net>;tag=bobtag\r\n"
            "Contact: \"Alice\"<sip:alice@%contact_ip%:%contact_port%>\r\n"
            "Call-ID: callid1\r\n"
            "CSeq: 1 ACK\r\n"
            "Max-Forwards: 70\r\n"
            "User-Agent: VYRCC 3.1\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  ASSERT_FALSE(transport.sent.empty());
  // The INVITE went out through the same transport, so the last entry is the one to compare.
  EXPECT_EQ(transport.sent.back().Text, ack->Message);
}

TEST_F(SIPBuilder, OkWithSdpToAReceivedInvite) {
  auto t = Received(kReceivedInvite, SIPKIND_INVITE_UAS);
  // The request came from a string and not from a socket, so the source address and port are
  // filled in by hand. The response then shows them as received and as the value of the rport
  // parameter that the request left empty.
  t->Msg.Via.Entries[0].Received.Set("192.0.2.9");
  t->Msg.Via.Entries[0].Rport = 5060;
  t->Msg.To.Tag.Set("alicetag");
  t->CustomResponseHeaders.push_back({"X-Answer", "yes"});
  ASSERT_TRUE(SIPBuildResponse(200, "", "application/sdp", "v=0\r\n", t));
  EXPECT_EQ(t->Message,
            "SIP/2.0 200 OK\r\n"
            "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKremote1;received=192.0.2.9;rport=5060\r\n"
            "Record-Route: <sip:p1.example.net;lr>\r\n"
            "Record-Route: <sip:p2.example.net;lr>\r\n"
            "From: \"Bob\"<sip:bob@example.net>;tag=bobtag\r\n"
            "To: \"\"<sip:alice@example.com>;tag=alicetag\r\n"
            "Contact: \"Alice\"<sip:alice@%contact_ip%:%contact_port%>\r\n"
            "Call-ID: call-77@192.0.2.9\r\n"
            "CSeq: 10 INVITE\r\n"
            "X-Answer: yes\r\n"
            "Content-Type: application/sdp\r\n"
            "Content-Length: 5\r\n"
            "\r\n"
            "v=0\r\n");
}

TEST_F(SIPBuilder, ResponseInclusionRules) {
  // An empty reason selects the standard phrase for the code, or "Undefined" where there is none,
  // as for 499. A reason that is given replaces the phrase, as "Not Today" does for 603. Of these
  // codes only 180 repeats the Record-Route lines.
  struct Case {
    int code;
    const char* reason;
    bool recordRoute;
    const char* statusLine;
  } cases[] = {
      {180, "", true, "SIP/2.0 180 Ringing\r\n"},
      {486, "", false, "SIP/2.0 486 Busy Here\r\n"},
      {499, "", false, "SIP/2.0 499 Undefined\r\n"},
      {100, "", false, "SIP/2.0 100 Trying\r\n"},
      {603, "Not Today", false, "SIP/2.0 603 Not Today\r\n"},
  };
  for (const auto& c : cases) {
    auto t = Received(kReceivedInvite, SIPKIND_INVITE_UAS);
    ASSERT_TRUE(SIPBuildResponse(c.code, c.reason, "", "", t));
    EXPECT_EQ(t->Message.rfind(c.statusLine, 0), 0u) << t->Message;
    EXPECT_EQ(t->Message.find("Record-Route:") != std::string::npos, c.recordRoute) << c.code;
    EXPECT_EQ(t->Message.find("User-Agent:"), std::string::npos);
    EXPECT_EQ(t->Message.find("Max-Forwards:"), std::string::npos);
  }
}

// Both halves use the same text, with a tag in the To, so the tag alone does not decide whether
// Allow is listed. What differs is that the second response is built through a dialog.
TEST_F(SIPBuilder, MethodNotAllowedListsAllowOnlyOutsideADialog) {
  const char message[] =
      "MESSAGE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKm\r\n"
      "From: <sip:bob@example.net>;tag=b\r\nTo: <sip:alice@example.com>;tag=a\r\nCall-ID: c\r\nCSeq: 3 MESSAGE\r\n\r\n";
  auto out = Received(message, SIPKIND_MESSAGE_UAS);
  ASSERT_TRUE(SIPBuildResponse(405, "", "", "", out));
  EXPECT_NE(out->Message.find("\r\nAllow: INVITE, ACK, OPTIONS, CANCEL, BYE, INFO, SUBSCRIBE, NOTIFY, REFER\r\n"),
            std::string::npos);
  auto in = Received(message, SIPKIND_MESSAGE_UAS);
  auto dialog = SIPCreateDialog(in);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(SIPBuildDialogResponse(405, "", "", "", dialog, in));
  EXPECT_EQ(in->Message.find("Allow:"), std::string::npos);
  SIPRemoveDialog(in);
}

TEST_F(SIPBuilder, InDialogRequestsAdvanceTheLocalCSeq) {
  auto invite = Received(kReceivedInvite, SIPKIND_INVITE_UAS);
  // The dialog takes its local tag from the To of the received INVITE, so the tag has to be set
  // before the dialog is created. It returns as the From tag of the BYE.
  invite->Msg.To.Tag.Set("alicetag");
  auto dialog = SIPCreateDialog(invite);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->RouteSet.Entries[0].URI.Host, "p1.example.net");  // received: in order
  EXPECT_EQ(dialog->RemoteTarget.Host, "192.0.2.9");
  // The dialog exists already, so the seed is taken when the first request is built and not at
  // creation. 0x34 is 52, so the first BYE gets 53 and the second 54.
  clock.base_ = 0x1234;  // low byte 0x34 seeds the first local CSeq
  auto bye = Track(SIPCreateTransaction(account, {}, {}));
  SIPPushTransaction(SIPKIND_BYE_UAC, bye, invite, {});
  // The transaction's own number is cleared, so the value checked below can only have come from
  // the build.
  bye->Msg.CSeqNumber = 0;
  ASSERT_TRUE(SIPBuildDialogRequest("BYE", "", "", dialog, bye));
  EXPECT_EQ(bye->Msg.CSeqNumber, 0x34 + 1);
  // The BYE goes to the address in the INVITE's Contact, not to the one in its From. The two
  // parties also change places: the INVITE's To becomes the From, and its From becomes the To.
  EXPECT_EQ(bye->Message.rfind("BYE sip:bob@192.0.2.9:5060 SIP/2.0\r\n", 0), 0u);
  EXPECT_NE(bye->Message.find("From: \"\"<sip:alice@example.com>;tag=alicetag\r\n"
                              "To: \"Bob\"<sip:bob@example.net>;tag=bobtag\r\n"),
            std::string::npos)
      << bye->Message;
  EXPECT_NE(bye->Message.find("Route: <sip:p1.example.net;lr>\r\nRoute: <sip:p2.example.net;lr>\r\n"),
            std::string::npos);
  // Building again on the same transaction still takes a new number, so a caller that rebuilds a
  // request uses up one CSeq each time.
  ASSERT_TRUE(SIPBuildDialogRequest("BYE", "", "", dialog, bye));
  EXPECT_EQ(bye->Msg.CSeqNumber, 0x34 + 2);
  SIPRemoveDialog(invite);
}

TEST_F(SIPBuilder, OutOfOrderInDialogRequestGets500AndNo2xx) {
  auto first = Received(kReceivedInvite, SIPKIND_INVITE_UAS);
  first->Msg.To.Tag.Set("alicetag");
  auto dialog = SIPCreateDialog(first);
  std::string reinvite(kReceivedInvite);
  // The replacement is padded to the 8 characters it overwrites, which leaves two blanks before
  // INVITE. 9 is below the 10 that the dialog has already seen, which makes this request late.
  reinvite.replace(reinvite.find("CSeq: 10"), 8, "CSeq: 9 ");
  // 27 is the length of the To line without its line end, so the tag lands directly behind the
  // closing bracket.
  reinvite.replace(reinvite.find("To: <sip:alice@example.com>"), 27, "To: <sip:alice@example.com>;tag=alicetag");
  auto late = Received(reinvite.c_str(), SIPKIND_INVITE_UAS);
  // False means that the 200 was not built and that the 500 has already gone out from inside the
  // call, so a caller must not answer the request a second time.
  EXPECT_FALSE(SIPBuildDialogResponse(200, "", "", "", dialog, late));
  ASSERT_FALSE(transport.sent.empty());
  EXPECT_EQ(transport.sent.back().Text.rfind("SIP/2.0 500 Server Internal Error\r\n", 0), 0u);
  SIPRemoveDialog(first);
}

TEST_F(SIPBuilder, OverlongBuildIsRefusedNotOverflowed) {
  auto t = Client(SIPKIND_MESSAGE_UAC);
  SIPParseURI(t->Msg.To.URI, "sip:bob@example.net");
  // The body alone fills the whole limit, so any header at all takes the message over it.
  std::string body(kSIPMaxMessage, 'x');
  t->Message = "previous";
  EXPECT_FALSE(SIPBuildRequest("MESSAGE", "text/plain", body, t));
  // A refused build leaves the earlier text untouched, so a caller has to check the result:
  // Message still holds something, but not the new request.
  EXPECT_EQ(t->Message, "previous");
  EXPECT_EQ(SIPInsertHeader(*t, "X: ", "1"), 0);  // no header block in the kept text
}

TEST_F(SIPBuilder, InsertHeaderEndsTheHeaderBlock) {
  auto t = Client(SIPKIND_OPTIONS_UAC);
  SIPParseURI(t->Msg.To.URI, "sip:bob@example.net");
  ASSERT_TRUE(SIPBuildRequest("OPTIONS", "", "", t));
  EXPECT_NE(t->Message.find("Allow: INVITE, ACK, OPTIONS, CANCEL, BYE, INFO, SUBSCRIBE, NOTIFY, REFER\r\n"
                            "Accept: application/sdp\r\nAccept-Language: en\r\n"),
            std::string::npos);
  // The name is passed with its colon and blank. The new line goes in after the last header and
  // before the blank line that closes the block, so it can only be added once a message has been
  // built.
  ASSERT_EQ(SIPInsertHeader(*t, "Subject: ", "hi"), 1);
  EXPECT_NE(t->Message.find("Content-Length: 0\r\nSubject: hi\r\n\r\n"), std::string::npos);
}
