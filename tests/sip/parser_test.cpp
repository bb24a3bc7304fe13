// The message parser: normalisation, compact names, list splitting, folding, caps and refusal
// of malformed or oversized datagrams.
#include <gtest/gtest.h>

#include "sip/sip_parser.h"

namespace {

// Tests whose result depends on the agent's own address, such as
// RoutesPointingAtThisAgentAreDropped, fill a context themselves and call SIPParseMessage directly
// instead of going through Parse.
SIPParseContext NoContext() { return SIPParseContext(); }

// Hands the parser head and body as one text: the separate body stays empty and the third argument
// is true. Returns the parser's own result, 1 for read and 0 for refused. Pass `rebuilt` to also
// get the normalised message text.
int Parse(std::string_view text, SIPMessageFields& m, std::string* rebuilt = nullptr) {
  return SIPParseMessage(text, "", true, m, NoContext(), rebuilt);
}

// Content-Length says 4, but the body "v=0\r\n" has 5 bytes, so its last LF lies past the declared
// end. Two tests depend on that mismatch; keep both values in step when editing either.
const char kInvite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 4\r\n"
    "\r\n"
    "v=0\r\n";

}  // namespace

// The Via sent-by keeps its port in the text, while quotes and angle brackets are stripped from
// display names and URIs.
TEST(SIPParser, ReadsTheStartLineAndKnownHeaders) {
  SIPMessageFields m;
  ASSERT_EQ(Parse(kInvite, m), 1);
  EXPECT_EQ(m.MessageType, 0);
  EXPECT_EQ(m.MethodText, "INVITE");
  EXPECT_EQ(m.RequestURI.User, "bob");
  EXPECT_EQ(m.Version, "SIP/2.0");
  EXPECT_EQ(m.Via.Entries[0].Protocol, "SIP/2.0/UDP");
  EXPECT_EQ(m.Via.Entries[0].SentBy, "pc33.atlanta.example.com:5060");
  EXPECT_EQ(m.Via.Entries[0].Branch, "z9hG4bK776asdhds");
  EXPECT_EQ(m.Via.Entries[0].Rport, 0);  // rport without a value
  EXPECT_EQ(m.From.Tag, "1928301774");
  EXPECT_EQ(m.From.URI.DisplayName, "Alice");
  EXPECT_EQ(m.To.URI.DisplayName, "Bob");
  EXPECT_EQ(m.CallID, "a84b4c76e66710@pc33.atlanta.example.com");
  EXPECT_EQ(m.CSeqNumber, 314159);
  EXPECT_EQ(m.CSeqMethod, "INVITE");
  EXPECT_EQ(m.Contact.URI.Host, "pc33.atlanta.example.com");
  EXPECT_EQ(m.Body, "v=0\r");  // the body ends at Content-Length
}

// Removing every CR also shortens the body from 5 bytes to 4, which then matches Content-Length
// exactly, so the expected body differs from the CRLF one.
TEST(SIPParser, BareLineFeedsParseAsCRLF) {
  std::string lf(kInvite);
  // Each pass drops the CR of one pair, so that pair can't be found again and the search from the
  // start comes to an end.
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  SIPMessageFields a, b;
  std::string ra, rb;
  ASSERT_EQ(Parse(kInvite, a, &ra), 1);
  ASSERT_EQ(Parse(lf, b, &rb), 1);
  // The header block is the same; the body is opaque and keeps its bare LF.
  ASSERT_EQ(ra.substr(ra.size() - 5), "v=0\r\n");
  // The rebuilt CRLF text still ends in all 5 body bytes although the Body field stops after 4.
  // Cutting those 5 off leaves the header block, which must be identical for both inputs.
  EXPECT_EQ(rb, ra.substr(0, ra.size() - 5) + "v=0\n");
  EXPECT_EQ(b.Body, "v=0\n");
  EXPECT_EQ(b.CSeqNumber, 314159);
}

// Three rewrites are checked in one message: one-letter names become full names, a comma list
// becomes one line per item, and a folded line is joined to the line before it with a single
// blank. The comma in "Two, Too" must not split, because it stands inside quotes.
TEST(SIPParser, CompactListsAreSplitIntoLinesInOrder) {
  const char text[] =
      "SIP/2.0 200 OK\r\n"
      "v: SIP/2.0/UDP a.example:5060;branch=z9hG4bK1, SIP/2.0/UDP b.example;branch=z9hG4bK2;received=1.2.3.4\r\n"
      "m: <sip:x@one.example>, \"Two, Too\" <sip:y@two.example>\r\n"
      "f: <sip:f@h>;tag=1\r\n"
      "t: <sip:t@h>\r\n"
      "i: abc\r\n"
      "Subject: lunch\r\n"
      "  at noon\r\n"
      "l: 0\r\n"
      "\r\n";
  SIPMessageFields m;
  std::string rebuilt;
  ASSERT_EQ(Parse(text, m, &rebuilt), 1);
  // Comparing the whole text pins the order as well: items of a list stay where their list stood,
  // so the Via order, along which responses travel back, survives the split.
  EXPECT_EQ(rebuilt,
            "SIP/2.0 200 OK\r\n"
            "Via: SIP/2.0/UDP a.example:5060;branch=z9hG4bK1\r\n"
            "Via: SIP/2.0/UDP b.example;branch=z9hG4bK2;received=1.2.3.4\r\n"
            "Contact: <sip:x@one.example>\r\n"
            "Contact: \"Two, Too\" <sip:y@two.example>\r\n"
            "From: <sip:f@h>;tag=1\r\n"
            "To: <sip:t@h>\r\n"
            "Call-ID: abc\r\n"
            "Subject: lunch at noon\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  // Entry 1 comes from the second item of the one "v:" line, so splitting has to happen before the
  // entries are filled.
  EXPECT_EQ(m.Via.Entries[1].SentBy, "b.example");
  EXPECT_EQ(m.Via.Entries[1].Received, "1.2.3.4");
  EXPECT_EQ(m.Contact.URI.Host, "one.example");  // only the first line fills the record
  EXPECT_EQ(m.CallID, "abc");
  EXPECT_EQ(m.StatusCode, 200);
}

// Too many entries don't make the parser refuse the message: it returns 1 and keeps the first
// ones.
TEST(SIPParser, ViaAndRouteListsAreCapped) {
  std::string text = "SIP/2.0 180 Ringing\r\n";
  // The `<=` is deliberate: it writes kSIPMaxVia + 1 lines, one more than fits. The last one kept
  // is therefore the host numbered kSIPMaxVia - 1.
  for (int i = 0; i <= kSIPMaxVia; ++i) text += "Via: SIP/2.0/UDP h" + std::to_string(i) + ";branch=z9hG4bK" + std::to_string(i) + "\r\n";
  for (int i = 0; i < 12; ++i) text += "Record-Route: <sip:p" + std::to_string(i) + ".example;lr>\r\n";
  text += "Route: <sip:ignored.example;lr>\r\nCSeq: 1 INVITE\r\n\r\n";
  SIPMessageFields m;
  ASSERT_EQ(Parse(text, m), 1);
  EXPECT_EQ(SIPCountViaEntries(m.Via), kSIPMaxVia);
  EXPECT_EQ(m.Via.Entries[kSIPMaxVia - 1].SentBy, "h" + std::to_string(kSIPMaxVia - 1));
  // Twelve Record-Route lines, p0 to p11, go in and ten stay, so entry 9 is p9 and the last two
  // are gone.
  EXPECT_EQ(SIPCountListEntries(m.Routes), 10);
  EXPECT_EQ(m.Routes.Entries[9].URI.Host, "p9.example");  // Record-Route wins over Route
}

// A record is sized by what its message carries, not by the widest message possible.
static_assert(sizeof(SIPMessageFields) < 8192, "a parsed message record stays under 8 KB");

// The same record is parsed twice, from 15 Via entries down to 3. If the list weren't shortened,
// entries 3 to 14 of the first message would still be counted in the second.
TEST(SIPParser, ARecordHoldsTheListsOfItsLastMessageOnly) {
  std::string many = "SIP/2.0 180 Ringing\r\n";
  for (int i = 0; i < 15; ++i) many += "Via: SIP/2.0/UDP h" + std::to_string(i) + ";branch=z9hG4bK" + std::to_string(i) + "\r\n";
  many += "CSeq: 1 INVITE\r\n\r\n";
  // Via lines apart from each other, one of them a list, are all read and in order.
  const char apart[] =
      "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP a;branch=z9hG4bKa\r\nCSeq: 1 INVITE\r\n"
      "v: SIP/2.0/UDP b;branch=z9hG4bKb, SIP/2.0/UDP c;branch=z9hG4bKc\r\nCall-ID: x\r\n\r\n";
  SIPMessageFields m;
  ASSERT_EQ(Parse(many, m), 1);
  EXPECT_EQ(SIPCountViaEntries(m.Via), 15);
  ASSERT_EQ(Parse(apart, m), 1);
  ASSERT_EQ(SIPCountViaEntries(m.Via), 3);
  // The container itself must have shrunk, not just the count of used entries checked above.
  EXPECT_EQ(m.Via.Entries.size(), 3u);
  EXPECT_EQ(m.Via.Entries[0].SentBy, "a");
  EXPECT_EQ(m.Via.Entries[1].SentBy, "b");
  EXPECT_EQ(m.Via.Entries[2].Branch, "z9hG4bKc");
  // Reading past the entries gives an empty one and adds nothing.
  const SIPMessageFields& read = m;
  // Reading through the const reference selects the const index operator, which is the one that
  // has to cope with index 7 in a list of 3.
  EXPECT_EQ(read.Via.Entries[7].Used, 0);
  EXPECT_TRUE(read.Via.Entries[7].SentBy.Empty());
  EXPECT_EQ(m.Via.Entries.size(), 3u);
}

// A shared record parsed again keeps its memory: a reader on another thread may see old or
// new text, never freed memory.
TEST(SIPParser, ParsingAgainKeepsTheMemoryOfTheRecord) {
  // Both calls pass an id of 26 characters and a branch of 18, so the second message needs no more
  // room than the first and the storage can stay in place.
  auto text = [](const std::string& id, const std::string& branch) {
    return "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP a.example;branch=" + branch +
           "\r\nVia: SIP/2.0/UDP b.example;branch=z9hG4bKsecond\r\nCall-ID: " + id +
           "\r\nFrom: \"A long display name\" <sip:alice@atlanta.example.com>;tag=1928301774\r\nCSeq: 1 INVITE\r\n\r\n";
  };
  SIPMessageFields m;
  ASSERT_EQ(Parse(text("first-call-id@host.example", "z9hG4bKfirstbranch"), m), 1);
  // These pointers are taken between the two parses. They stay usable only as long as the second
  // parse writes into the same buffers.
  const char* id = m.CallID.c_str();
  const char* display = m.From.URI.DisplayName.c_str();
  const SIPViaEntry* top = &m.Via.Entries[0];
  const char* branch = top->Branch.c_str();
  ASSERT_EQ(Parse(text("other-call-id@host.example", "z9hG4bKotherbranch"), m), 1);
  EXPECT_EQ(m.CallID, "other-call-id@host.example");
  // Both sides are `const char*`, so EXPECT_EQ compares addresses and not text. The line above has
  // already shown that the text changed.
  EXPECT_EQ(m.CallID.c_str(), id);
  EXPECT_EQ(m.From.URI.DisplayName.c_str(), display);
  EXPECT_EQ(&m.Via.Entries[0], top);
  EXPECT_EQ(top->Branch, "z9hG4bKotherbranch");
  EXPECT_EQ(top->Branch.c_str(), branch);
}

// Address and port of the first Route both equal the context's listener, so it is removed and the
// proxy's route moves up to entry 0.
TEST(SIPParser, RoutesPointingAtThisAgentAreDropped) {
  const char text[] =
      "BYE sip:x@h SIP/2.0\r\nRoute: <sip:10.0.0.2:5062;lr>\r\nRoute: <sip:proxy.example;lr>\r\nCSeq: 2 BYE\r\n\r\n";
  SIPParseContext ctx;
  ctx.ListenerAddress = "10.0.0.2";
  ctx.ListenerPort = 5062;
  SIPMessageFields m;
  ASSERT_EQ(SIPParseMessage(text, "", true, m, ctx), 1);
  EXPECT_EQ(SIPCountListEntries(m.Routes), 1);
  EXPECT_EQ(m.Routes.Entries[0].URI.Host, "proxy.example");
}

// The reason is cut at its first blank, so code that needs the whole phrase can't take it from
// this field.
TEST(SIPParser, StatusLineKeepsTheFirstWordOfTheReason) {
  SIPMessageFields m;
  ASSERT_EQ(Parse("SIP/2.0 486 Busy Here\r\nCSeq: 1 INVITE\r\n\r\n", m), 1);
  EXPECT_EQ(m.StatusCode, 486);
  EXPECT_EQ(m.Reason, "Busy");
}

// A refusal must leave the record as it was. None of the texts carries a Call-ID, so the marker
// set beforehand shows whether the parser cleared the record before it knew the text was good.
TEST(SIPParser, MalformedTextsAreRefusedAndEarlierFieldsKept) {
  const char* bad[] = {
      "INVITE sip:x@h SIP/2.0\r\nNoColonHere\r\n\r\n",  // header line without ":"
      "HELLO world\r\n\r\n",                              // neither request nor status line
      "SIP/2.0 abc OK\r\n\r\n",                           // status code not a number
      "",
      "\r\n\r\n",
  };
  for (const char* text : bad) {
    SIPMessageFields m;
    m.CallID.Set("kept");
    EXPECT_EQ(Parse(text, m), 0) << text;
    EXPECT_EQ(m.CallID, "kept");
  }
  // A request of another version is read, so that it can be answered, and flagged.
  SIPMessageFields m;
  ASSERT_EQ(Parse("INVITE sip:x@h SIP/3.0\r\n\r\n", m), 1);
  // Only the version bit is tested, because this request has no headers at all and so collects
  // missing-header faults too.
  EXPECT_TRUE(m.Faults & SIPFAULT_Version);
}

// Size is checked on the result, not only on the input. The list below holds 1988 items, and each
// would become an 11-byte line "Accept: a\r\n", about 22 KB from a 4 KB datagram.
TEST(SIPParser, OversizedDatagramsAreRefusedNotOverflowed) {
  // A 4 KB datagram of commas would grow past the message buffer when split into lines.
  std::string text = "SIP/2.0 200 OK\r\nAccept: ";
  while (text.size() < 4000) text += "a,";
  text += "\r\n\r\n";
  SIPMessageFields m;
  EXPECT_EQ(Parse(text, m), 0);
  // Here the value alone already has kSIPMaxMessage characters, so the text is too long before
  // anything is split.
  std::string huge = "SIP/2.0 200 OK\r\nX: " + std::string(kSIPMaxMessage, 'x') + "\r\n\r\n";
  EXPECT_EQ(Parse(huge, m), 0);
  // Long values that do fit are cut to their field widths.
  std::string longValue = "SIP/2.0 200 OK\r\nCall-ID: " + std::string(3000, 'c') + "\r\nCSeq: 1 " +
                          std::string(100, 'M') + "\r\n\r\n";
  // In contrast to the two texts above, an over-long value doesn't lead to refusal: the message
  // parses and the field holds the beginning of the value.
  ASSERT_EQ(Parse(longValue, m), 1);
  EXPECT_EQ(m.CallID.View().size(), decltype(m.CallID)::Width);
  EXPECT_EQ(m.CSeqMethod.View().size(), 35u);
}

// The one-letter names o, r and b stand for Event, Refer-To and Referred-By. Parameters with a
// field of their own are taken out, and the rest stays together in OtherParams.
TEST(SIPParser, EventSubscriptionReferAndReplacesValues) {
  const char text[] =
      "NOTIFY sip:a@h SIP/2.0\r\n"
      "o: refer;id=93\r\n"
      "Subscription-State: terminated;reason=noresource;expires=0\r\n"
      "r: <sip:carol@h?Replaces=abc>;method=INVITE\r\n"
      "b: <sip:bob@h>;cid=77;x=1\r\n"
      "Replaces: call-1;to-tag=t1;from-tag=f1;early-only\r\n"
      "Expires: 300;refresher=uac\r\n"
      "CSeq: 5 NOTIFY\r\n\r\n";
  SIPMessageFields m;
  ASSERT_EQ(Parse(text, m), 1);
  EXPECT_EQ(m.Event.Package, "refer");
  EXPECT_EQ(m.Event.Id, "93");
  EXPECT_EQ(m.SubscriptionState.State, "terminated");
  EXPECT_EQ(m.SubscriptionState.Reason, "noresource");
  EXPECT_EQ(m.SubscriptionState.Expires, "0");
  // The "?Replaces=abc" stands inside the angle brackets and belongs to the URI, while
  // ";method=INVITE" comes after them and belongs to the header.
  EXPECT_EQ(m.ReferTo.URI.Headers, "Replaces=abc");
  EXPECT_EQ(m.ReferTo.OtherParams, "method=INVITE");
  EXPECT_EQ(m.ReferredBy.Cid, "77");
  EXPECT_EQ(m.ReferredBy.OtherParams, "x=1");
  EXPECT_EQ(m.Replaces.CallID, "call-1");
  EXPECT_EQ(m.Replaces.ToTag, "t1");
  EXPECT_EQ(m.Replaces.FromTag, "f1");
  EXPECT_EQ(m.Replaces.EarlyOnly, 1);
  // The value is kept as text, without the parameter that follows it.
  EXPECT_EQ(m.Expires, "300");
}

// A registrar may list bindings of other devices too, so the expiry has to come from the Contact
// that is ours.
TEST(SIPParser, RegisterResponseExpiryForOurBinding) {
  const char text[] =
      "SIP/2.0 200 OK\r\n"
      "Contact: <sip:other@1.1.1.1:5060>;expires=600\r\n"
      "Contact: <sip:alice@10.0.0.2:5062;x-TNih=1a2b>;expires=1800\r\n"
      "Expires: 3600\r\nCSeq: 2 REGISTER\r\n\r\n";
  SIPMessageFields m;
  ASSERT_EQ(Parse(text, m), 1);
  EXPECT_EQ(SIPParseRegisterContact(text, 0x1a2b, "alice", "9.9.9.9", 1, "", 0, m), 1800);
  // Neither Contact matches this id and user, so the Expires header's 3600 is used and not the
  // value of some other binding.
  EXPECT_EQ(SIPParseRegisterContact(text, 0x9999, "nobody", "9.9.9.9", 1, "", 0, m), 3600);
  const char one[] = "SIP/2.0 200 OK\r\nContact: <sip:a@h>;expires=120\r\n\r\n";
  // The record still holds the earlier response with its Expires of 3600, yet the answer is 120:
  // the Contact in the text passed in decides.
  EXPECT_EQ(SIPParseRegisterContact(one, 1, "a", "", 0, "", 0, m), 120);
}

// A valid port is 1 to 65535: rport 65535 is taken, 65536 falls back to the sent-by port 5070.
// 4294967296 would become 0 if squeezed into 32 bits, and is likewise passed over. The form
// "0005070" isn't read as 5070.
TEST(SIPParser, ViaReturnAddressPrefersReceivedAndRport) {
  // A port no datagram can reach is never handed back: the sent-by port stands in for a bad
  // rport, and with neither the caller's own port stays (here 1234).
  struct Case {
    const char* Via;
    const char* Address;
    int32_t Port;
  } cases[] = {
      {"10.0.0.9:5070;branch=z9hG4bKx;received=8.8.4.4;rport=6000", "8.8.4.4", 6000},
      {"10.0.0.9:5070;branch=z9hG4bKx", "10.0.0.9", 5070},
      {"10.0.0.9:5070;branch=z9hG4bKx;received=8.8.4.4;rport=70000", "8.8.4.4", 5070},
      {"10.0.0.9:5070;branch=z9hG4bKx;received=8.8.4.4;rport=65536", "8.8.4.4", 5070},
      {"10.0.0.9:5070;branch=z9hG4bKx;received=8.8.4.4;rport=4294967296", "8.8.4.4", 5070},
      {"10.0.0.9:5070;branch=z9hG4bKx;received=8.8.4.4;rport=65535", "8.8.4.4", 65535},
      {"10.0.0.9:99999;branch=z9hG4bKx", "10.0.0.9", 1234},
      {"10.0.0.9:65536;branch=z9hG4bKx", "10.0.0.9", 1234},
      {"10.0.0.9:0;branch=z9hG4bKx", "10.0.0.9", 1234},
      {"10.0.0.9:;branch=z9hG4bKx", "10.0.0.9", 1234},
      {"10.0.0.9:-5;branch=z9hG4bKx", "10.0.0.9", 1234},
      {"10.0.0.9:0005070;branch=z9hG4bKx", "10.0.0.9", 1234},
      {"10.0.0.9;branch=z9hG4bKx;received=8.8.4.4;rport=-1", "8.8.4.4", 1234},
  };
  for (const Case& c : cases) {
    SIPMessageFields m;
    ASSERT_EQ(Parse(std::string("BYE sip:a@h SIP/2.0\r\nVia: SIP/2.0/UDP ") + c.Via + "\r\n\r\n", m), 1) << c.Via;
    std::string address;
    // The port goes in as the caller's fallback and is overwritten only when the Via offers a
    // usable one, so callers must set it first.
    int32_t port = 1234;
    ASSERT_EQ(SIPGetViaReturnAddress(m, &address, &port), 1) << c.Via;
    EXPECT_EQ(address, c.Address) << c.Via;
    EXPECT_EQ(port, c.Port) << c.Via;
  }
}

// Letter case doesn't matter, as "invite" gives 2, but the whole word must match: INVITEX gives 0,
// the same result as for a status line. The line end may be missing.
TEST(SIPParser, MethodNumbers) {
  struct Case {
    const char* line;
    int method;
  } cases[] = {{"REGISTER sip:h SIP/2.0\r\n", 1}, {"invite sip:h SIP/2.0\r\n", 2}, {"ACK sip:h SIP/2.0", 3},
               {"MESSAGE sip:h SIP/2.0\r\n", 12}, {"INVITEX sip:h SIP/2.0\r\n", 0}, {"SIP/2.0 200 OK\r\n", 0}};
  for (const auto& c : cases) EXPECT_EQ(SIPGetRequestMethod(c.line), c.method) << c.line;
  EXPECT_EQ(SIPParseStatusCode("SIP/2.0 183 Session Progress"), 183);
  EXPECT_EQ(SIPParseStatusCode("SIP/2.1 183 x"), -1);
}

// Blanks around colons, slashes, semicolons and equals signs, and folds between any of them, must
// not change the values read. A "branch=" whose value stands on the next line still gets it.
TEST(SIPParser, TortureWhitespaceFoldingAndQuoting) {
  const char text[] =
      "INVITE sip:vivekg@chair-dnrc.example.com;unknownparam SIP/2.0\r\n"
      "TO :\r\n"
      " sip:vivekg@chair-dnrc.example.com ;   tag    = 1918181833n\r\n"
      "from   : \"J Rosenberg \\\\\\\"\"       <sip:jdrosen@example.com>\r\n"
      "  ;\r\n"
      "  tag = 98asjd8\r\n"
      "MaX-fOrWaRdS: 0068\r\n"
      "Call-ID: wsinv.ndaksdj@192.0.2.1\r\n"
      "cseq: 0009\r\n"
      "  INVITE\r\n"
      "Via  : SIP  /   2.0\r\n"
      " /UDP\r\n"
      "    192.0.2.2;rport;branch=390skdjuw\r\n"
      "s :\r\n"
      "NewFangledHeader:   newfangled value\r\n"
      " continued newfangled value\r\n"
      "UnknownHeaderWithUnusualValue: ;;,,;;,;\r\n"
      "Content-Type: application/sdp\r\n"
      "v:  SIP  / 2.0  / TCP     spindle.example.com   ;\r\n"
      "  branch  =   z9hG4bK9ikj8  ,\r\n"
      " SIP  /    2.0   / UDP  192.168.255.111   ; branch=\r\n"
      " z9hG4bK30239\r\n"
      "m:\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com> ; newparam =\r\n"
      "      newvalue ;\r\n"
      "  secondparam ; q = 0.33\r\n"
      "\r\n";
  SIPMessageFields m;
  ASSERT_EQ(Parse(text, m), 1);
  EXPECT_EQ(m.RequestURI.OtherParams, "unknownparam");
  EXPECT_EQ(m.To.Tag, "1918181833n");
  EXPECT_EQ(m.From.Tag, "98asjd8");
  EXPECT_EQ(m.From.URI.User, "jdrosen");
  // Leading zeros are dropped, so 0009 is 9, and the method is found although it stands on a
  // folded line.
  EXPECT_EQ(m.CSeqNumber, 9);
  EXPECT_EQ(m.CSeqMethod, "INVITE");
  // One entry comes from the "Via  :" line and two from the later "v:" list, with unrelated
  // headers between them.
  ASSERT_EQ(SIPCountViaEntries(m.Via), 3);
  EXPECT_EQ(m.Via.Entries[0].Protocol, "SIP/2.0/UDP");
  EXPECT_EQ(m.Via.Entries[0].SentBy, "192.0.2.2");
  EXPECT_EQ(m.Via.Entries[0].Branch, "390skdjuw");
  EXPECT_EQ(m.Via.Entries[1].Protocol, "SIP/2.0/TCP");
  EXPECT_EQ(m.Via.Entries[1].SentBy, "spindle.example.com");
  EXPECT_EQ(m.Via.Entries[1].Branch, "z9hG4bK9ikj8");
  EXPECT_EQ(m.Via.Entries[2].SentBy, "192.168.255.111");
  EXPECT_EQ(m.Via.Entries[2].Branch, "z9hG4bK30239");
  EXPECT_EQ(m.Contact.URI.Host, "example.com");
  EXPECT_DOUBLE_EQ(m.Contact.Q, 0.33);
  // The q value is taken out of the parameters around it, and the fold after "newparam =" leaves
  // no blank behind.
  EXPECT_EQ(m.Contact.OtherParams, "newparam=newvalue;secondparam");
}
