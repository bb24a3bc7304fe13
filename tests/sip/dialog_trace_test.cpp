// Dialog records and lookups, and the layout of trace records.
#include <gtest/gtest.h>

#include "sip/sip_trace.h"
#include "sip_test_support.h"

namespace {

// The Record-Route order (a, then b), CSeq 4 and the Contact port are the values the dialog tests
// read back. The tags go in unquoted, and an empty toTag still writes ";tag=" with nothing after
// it, which is how the test without a To tag gets its input.
std::string Response(const char* callId, const char* fromTag, const char* toTag) {
  return std::string("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bKq\r\n") +
         "Record-Route: <sip:a.example;lr>\r\nRecord-Route: <sip:b.example;lr>\r\n" +
         "From: \"Alice\" <sip:alice@example.com>;tag=" + fromTag + "\r\nTo: \"Bob\" <sip:bob@example.net>;tag=" + toTag +
         "\r\nCall-ID: " + callId + "\r\nCSeq: 4 INVITE\r\nContact: <sip:bob@192.0.2.9:5070>\r\n\r\n";
}

}  // namespace

class SIPDialogTest : public SIPStackTest {
 protected:
  // The transaction is made an INVITE client before the response is parsed into it, so a dialog
  // created from it takes the From tag as the local one. The check is an EXPECT because a gtest
  // ASSERT returns without a value and cannot stand in a function that returns a handle.
  SIPTransactionHandle ClientWith(const std::string& response) {
    auto t = Track(SIPCreateTransaction(Account(), {}, {}));
    SIPPushTransaction(SIPKIND_INVITE_UAC, t, {}, {});
    EXPECT_TRUE(SIPCreateParsed(response, "", true, t));
    return t;
  }
};

TEST_F(SIPDialogTest, ClientDialogReversesTheRouteSetAndLooksUpByOrientation) {
  auto t = ClientWith(Response("Call-A", "mine", "theirs"));
  auto d = SIPCreateDialog(t);
  ASSERT_TRUE(d);
  // A client must send through the proxy nearest to it first, and Record-Route lists the one
  // nearest the callee first. The response's a, b therefore becomes b, a.
  EXPECT_EQ(d->RouteSet.Entries[0].URI.Host, "b.example");
  EXPECT_EQ(d->RouteSet.Entries[1].URI.Host, "a.example");
  EXPECT_EQ(d->LocalTag, "mine");
  EXPECT_EQ(d->RemoteTag, "theirs");
  // The local count comes from the response's CSeq, which echoes our own INVITE. The peer has sent
  // no request yet, so its count stays at 0.
  EXPECT_EQ(d->LocalCSeq, 4);
  EXPECT_EQ(d->RemoteCSeq, 0);
  // 5070 comes from the Contact header, where later requests in the dialog are to go, not from the
  // Via.
  EXPECT_EQ(d->RemoteTarget.Port, "5070");
  EXPECT_EQ(SIPFindTransactionDialog(t).get(), d.get());
  // Case is ignored in Call-ID and tags; a request from the peer has the tags the other way round.
  EXPECT_EQ(SIPDialogListFind("call-a", "THEIRS", "Mine", 1).get(), d.get());
  // The last argument sets which side the tags are compared with. With 1 the first tag is matched
  // against the remote tag and the second against the local one; with 0 it is the reverse.
  EXPECT_EQ(SIPDialogListFind("call-a", "mine", "theirs", 0).get(), d.get());
  // The tags that matched with 0 must fail with 1: the lookup does not fall back to the other
  // orientation.
  EXPECT_FALSE(SIPDialogListFind("call-a", "mine", "theirs", 1));
  // The handle d keeps the record alive after its removal, so the list can still be asked about
  // it.
  SIPRemoveDialog(t);
  EXPECT_FALSE(SIPDialogListContains(d));
}

TEST_F(SIPDialogTest, RemovingOneTransactionsDialogsLeavesAnothers) {
  // Both responses carry the same Call-ID and tags, so the two dialogs cannot be told apart by
  // those keys. Removal has to go by the owning transaction, or d2 would disappear together with
  // d1.
  auto first = ClientWith(Response("Call-B", "l", "r"));
  auto second = ClientWith(Response("Call-B", "l", "r"));
  auto d1 = SIPCreateDialog(first);
  auto d2 = SIPCreateDialog(second);
  // The count is compared with an earlier reading, not with a fixed number, so dialogs already in
  // the list do not matter.
  int before = SIPDialogListCount();
  SIPRemoveDialog(first);
  EXPECT_EQ(SIPDialogListCount(), before - 1);
  EXPECT_FALSE(SIPDialogListContains(d1));
  EXPECT_TRUE(SIPDialogListContains(d2));
  SIPRemoveDialog(second);
}

TEST_F(SIPDialogTest, NoToTagNoDialog) {
  auto t = ClientWith(Response("Call-C", "l", ""));
  EXPECT_FALSE(SIPCreateDialog(t));
  // Removing from a transaction that owns no dialog is allowed and returns 0.
  EXPECT_EQ(SIPRemoveDialog(t), 0);
}

TEST_F(SIPDialogTest, TraceRecordLayouts) {
  auto account = Account();
  // The account's listener text and port are what the records show as our own end, joined as
  // host:port.
  account->Connection.ListenerAddressText.Set("10.0.0.2");
  account->Connection.ListenerPort = 5062;
  auto t = Track(SIPCreateTransaction(account, {}, {}));
  SIPPushTransaction(SIPKIND_OPTIONS_UAC, t, {}, {});
  SIPParseURI(t->Msg.To.URI, "sip:bob%40x@example.net");
  ASSERT_TRUE(SIPBuildRequest("OPTIONS", "", "", t));
  transport.SendMessage(t, 0);
  // The ids are read from the objects, so the expected text fits whatever references and Call-ID
  // this run has. The fixed part takes 63 characters, which leaves 96 for the Call-ID in the
  // 160-byte buffer; a longer one would be cut and the exact comparisons would fail.
  char ids[160];
  std::snprintf(ids, sizeof(ids), "Id=\"%08X\", BaseId=\"%08X\", RootId=\"%08X\", GroupId=\"%s\"", SIPRef(t),
                SIPRef(account), account->InstanceId, t->Msg.CallID.c_str());
  // Thread, date, time and counter are compared as fixed text, so the exact matches below hold
  // only while the test environment supplies these values.
  const std::string trailer =
      "Thread=\"00001234\", Date=\"12/12/2026\", Time=\"13:14:15:678\", HRCounter=\"123456\"/>>";
  std::string out = SIPFormatTraceRecord("SIP:Message", "OPTIONS sip:bob%40x@example.net SIP/2.0", "", 0, "Sent",
                                         "Direction=\"OUT\"", "192.0.2.1", 5060, t);
  // An empty body adds no line: the trailer follows the start line directly. The line break after
  // the start line is added by the formatter, as the text passed in has none.
  EXPECT_EQ(out, std::string("<<\\Type=\"SIP:Message\", Category=\"OPTIONS\", ") + ids +
                     ", Source=\"10.0.0.2:5062\", Target=\"192.0.2.1:5060\", ResultCode=\"00000000\", "
                     "ResultMessage=\"Sent\", Direction=\"OUT\"\r\n> OPTIONS sip:bob%40x@example.net SIP/2.0\r\n" +
                     trailer);
  std::string in = SIPFormatTraceRecord("SIP:Message", "SIP/2.0 200 OK", "body", 1, "", "Direction=\"IN\"",
                                        "192.0.2.1", 5060, t);
  // Our own address comes first in both directions and only the labels swap: Source then Target
  // when sending, Target then Source when receiving.
  EXPECT_NE(in.find("Target=\"10.0.0.2:5062\", Source=\"192.0.2.1:5060\""), std::string::npos);
  EXPECT_NE(in.find("\r\n< SIP/2.0 200 OK\r\nbody\r\nThread="), std::string::npos);
  std::string next = SIPFormatTraceRecord("SIP:GetDestination", "", "", 0, "", "Direction=\"OUT\"", "proxy.example",
                                          5060, t);
  // Without message text there is no Category field, rather than an empty one.
  EXPECT_EQ(next.find("Category"), std::string::npos);
  EXPECT_NE(next.find("Target=\"proxy.example:5060\", ResultCode"), std::string::npos);
  std::string event = SIPFormatTraceRecord("SIP:Event", "", "", 0, "Code: 0", "Label=\"VYROnSIPError\", Direction=\"IN\"",
                                           "", 0, t);
  // An empty host drops both Source and Target, and with no message the trailer comes straight
  // after the header line. The extra fields, here Label and Direction, are copied in the order
  // given.
  EXPECT_EQ(event, std::string("<<\\Type=\"SIP:Event\", ") + ids +
                       ", ResultCode=\"00000000\", ResultMessage=\"Code: 0\", Label=\"VYROnSIPError\", "
                       "Direction=\"IN\"\r\n" + trailer);
  // The REGISTER probe (a transaction of kind 0) is marked.
  auto probe = Track(SIPCreateTransaction(account, {}, {}));
  probe->Kind = 0;
  // The line break in the searched text shows that Mode is the last field of the header line,
  // after the caller's own fields.
  EXPECT_NE(SIPFormatTraceRecord("SIP:Message", "x", "", 0, "", "Direction=\"OUT\"", "h", 1, probe)
                .find("Direction=\"OUT\", Mode=\"Probe\"\r\n"),
            std::string::npos);
}

TEST_F(SIPDialogTest, TraceWritesPercentSignsUnchanged) {
  LogCapture log;
  auto t = Track(SIPCreateTransaction(Account(), {}, {}));
  // If the finished record were used as a printf format, %s and %n would fetch arguments that do
  // not exist. The text must come through as plain data.
  SIPWriteTraceRecord("SIP:Message", "INVITE sip:a%20b@h%s%n SIP/2.0", "", 0, "", "Direction=\"OUT\"", "h", 1, 0, t);
  EXPECT_TRUE(log.Contains("> INVITE sip:a%20b@h%s%n SIP/2.0\r\n"));
}

TEST(SIPTraceMask, DigestSecretsAreMaskedAndEverythingElseKept) {
  // Each mask is three stars whatever the length of the value, so the length is hidden too. Quotes
  // around a value stay, and an unquoted value gets bare stars. The second case needs real quote
  // tracking: the comma in "a,b" does not end the nonce, and the response= inside the username is
  // not a field.
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {
      {"Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"n1\", uri=\"sip:x\", response=\"0123abcd\", "
       "cnonce=\"c9\", nc=00000001, qop=auth\r\n",
       "Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"***\", uri=\"sip:x\", response=\"***\", "
       "cnonce=\"***\", nc=00000001, qop=auth\r\n"},
      // Any letter case, blanks around '=', unquoted values, continuation lines.
      {"proxy-authorization :Digest RESPONSE = 77ff,\r\n  NONCE=\"a,b\" ,username=\"response=x\"\r\n",
       "proxy-authorization :Digest RESPONSE = ***,\r\n  NONCE=\"***\" ,username=\"response=x\"\r\n"},
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"\r\n",
       "WWW-Authenticate: Digest realm=\"r\", nonce=\"***\", qop=\"auth\"\r\n"},
      {"Authentication-Info: nextnonce=\"n2\", rspauth=\"ee\"\r\n",
       "Authentication-Info: nextnonce=\"***\", rspauth=\"***\"\r\n"},
      // Other headers, and look-alike names, are left alone.
      {"Subject: response=\"1\"\r\nX-Authorization: nonce=1\r\n", "Subject: response=\"1\"\r\nX-Authorization: nonce=1\r\n"},
      // A value cut short by the end of the text.
      {"Authorization: Digest response=\"abc", "Authorization: Digest response=\"***\""},
  };
  for (const auto& c : cases) EXPECT_EQ(SIPMaskCredentials(c.In), c.Out) << c.In;
}
