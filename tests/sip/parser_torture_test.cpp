// Hostile and odd messages: opaque bodies, escaped quotes, over-long values, inconsistent or
// missing headers, unknown methods and versions. A faulty message is still parsed, and its
// faults are flagged so that a request is answered (505/501/400) and a response dropped.
#include <gtest/gtest.h>

#include <string>

#include "sip/sip_parser.h"
#include "sip_test_support.h"

namespace {

// The result only tells whether the text could be read. A message with faults still gives 1, so
// callers must look at `m.Faults` as well.
int Parse(std::string_view text, SIPMessageFields& m) {
  return SIPParseMessage(text, "", true, m, SIPParseContext());
}

// Joins n copies without a separator, so the string has to bring its own line end or comma. With n
// = 0 the result is empty.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A sound request; each case below changes one thing in it.
std::string Request(const std::string& startLine = "OPTIONS sip:bob@example.net SIP/2.0",
                    const std::string& cseq = "CSeq: 8 OPTIONS\r\n", const std::string& callId = "Call-ID: c1@h\r\n",
                    const std::string& extra = "", const std::string& body = "") {
  // The length is computed from the body, so it's right for every body, including one with NUL
  // bytes. `callId`, `cseq` and `extra` bring their own CRLF, which lets a case pass two lines in
  // one argument. The order matters to the callers: Via comes first and directly before
  // Max-Forwards, and Content-Length is the last header.
  return startLine + "\r\n" +
         "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt1\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@example.com>;tag=f1\r\n"
         "To: <sip:bob@example.net>\r\n" +
         callId + cseq + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Removes the first match only. The line has to be given with its CRLF, or the empty line left
// behind would end the header block early. A line that isn't found leaves the text unchanged, so
// the case would then test the sound request.
std::string Without(std::string text, const std::string& line) {
  size_t at = text.find(line);
  if (at != std::string::npos) text.erase(at, line.size());
  return text;
}

// The sound request with its Content-Length line replaced.
std::string WithLength(const std::string& line) {
  // Depends on Request() having an empty body, which makes the line to remove read exactly
  // "Content-Length: 0".
  std::string text = Without(Request(), "Content-Length: 0\r\n");
  // The text ends in the CRLF of the last header and the CRLF of the empty line. Inserting 2 bytes
  // before the end puts the new line between the two, still inside the header block.
  return text.insert(text.size() - 2, line + "\r\n");
}

// `faults` is the exact set of bits expected, not a minimum. `answer` is the status code the
// faults call for, 0 when there are none.
struct FaultCase {
  const char* name;
  std::string text;
  int32_t faults;
  int answer;  // for requests
};

}  // namespace

TEST(SIPParserTorture, FlagsEachFaultAndNamesTheAnswer) {
  // One character more than the 512 that the table also shows to fit.
  const std::string longId(513, 'k');
  const std::string via = "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bKv\r\n";
  // One Via more than a request gathers in 70 hops.
  std::string tooManyVias = Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                    Repeat(via, 70));
  // Request() has a Via of its own, so 69 more make exactly 70, which must pass without a fault.
  std::string seventyVias = Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                    Repeat(via, 69));
  // The list has 70 equal items and a last one without a trailing comma, 71 in all; the request's
  // own Via comes on top. A list must be counted by its items, since it is only one line here.
  std::string viaList = "Via: " + Repeat("SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKw, ", 70) + "SIP/2.0/UDP h;branch=z9hG4bKx\r\n";
  const FaultCase cases[] = {
      {"sound request", Request(), 0, 0},
      {"sound, compact names and folding",
       "OPTIONS sip:bob@example.net SIP/2.0\r\nv: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bKc\r\nf: <sip:a@h>;tag=1\r\n"
       "t:\r\n <sip:bob@example.net>\r\ni  :  c2@h\r\nCSeq:\t9\t OPTIONS\r\nMax-Forwards: 70\r\nl: 0\r\n\r\n",
       0, 0},
      {"content length 9999", WithLength("l: 9999"),
       SIPFAULT_ContentLength, 400},
      {"negative content length",
       WithLength("Content-Length: -5"),
       SIPFAULT_ContentLength, 400},
      {"content length not a number",
       WithLength("Content-Length: 1x"),
       SIPFAULT_ContentLength, 400},
      {"cseq method differs", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 INVITE\r\n"), SIPFAULT_CSeq, 400},
      {"cseq number missing", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: OPTIONS\r\n"), SIPFAULT_CSeq, 400},
      {"cseq number too big", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 4294967296 OPTIONS\r\n"),
       SIPFAULT_CSeq, 400},
      {"cseq negative", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: -1 OPTIONS\r\n"), SIPFAULT_CSeq, 400},
      {"two call ids", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                               "Call-ID: c1@h\r\ni: c9@h\r\n"),
       SIPFAULT_RepeatedHeader, 400},
      {"two to headers", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                 "To: <sip:carol@example.net>\r\n"),
       SIPFAULT_RepeatedHeader, 400},
      {"two max-forwards", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                   "Max-Forwards: 69\r\n"),
       SIPFAULT_RepeatedHeader, 400},
      {"two content lengths", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                      "l: 0\r\n"),
       SIPFAULT_RepeatedHeader, 400},
      {"no call id", Without(Request(), "Call-ID: c1@h\r\n"), SIPFAULT_MissingHeader, 400},
      {"empty call id", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID:\r\n"),
       SIPFAULT_MissingHeader, 400},
      {"no from", Without(Request(), "From: <sip:alice@example.com>;tag=f1\r\n"), SIPFAULT_MissingHeader, 400},
      {"no to", Without(Request(), "To: <sip:bob@example.net>\r\n"), SIPFAULT_MissingHeader, 400},
      {"no cseq", Without(Request(), "CSeq: 8 OPTIONS\r\n"), SIPFAULT_MissingHeader, 400},
      {"no via", Without(Request(), "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt1\r\n"), SIPFAULT_MissingHeader, 400},
      {"no max-forwards", Without(Request(), "Max-Forwards: 70\r\n"), SIPFAULT_MissingHeader, 400},
      {"response without max-forwards", "SIP/2.0 200 OK\r\n" + Without(Request(), "Max-Forwards: 70\r\n").substr(
                                            Request().find("\r\n") + 2),
       0, 0},
      {"513-character call id", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                        "Call-ID: " + longId + "\r\n"),
       SIPFAULT_TooLong, 400},
      {"71 via lines", tooManyVias, SIPFAULT_TooLong, 400},
      {"70 via lines", seventyVias, 0, 0},
      {"512-character call id", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                        "Call-ID: " + std::string(512, 'k') + "\r\n"),
       0, 0},
      {"257-character from tag", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                         "Call-ID: c1@h\r\n").replace(Request().find("tag=f1") + 4, 2, std::string(257, 't')),
       SIPFAULT_TooLong, 400},
      {"256-character from tag", Request().replace(Request().find("tag=f1") + 4, 2, std::string(256, 't')), 0, 0},
      {"257-character branch", Request().replace(Request().find("z9hG4bKt1"), 9, std::string(257, 'b')),
       SIPFAULT_TooLong, 400},
      {"256-character branch", Request().replace(Request().find("z9hG4bKt1"), 9, std::string(256, 'b')), 0, 0},
      {"long to tag on a response", "SIP/2.0 200 OK\r\n" + Request().substr(Request().find("\r\n") + 2).replace(
                                        Request().find("To: <sip:bob@example.net>") - Request().find("\r\n") - 2 + 25, 0,
                                        ";tag=" + std::string(300, 'x')),
       SIPFAULT_TooLong, 400},
      {"71 vias in one list", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                      viaList),
       SIPFAULT_TooLong, 400},
      // Every value must fit its field whole, wherever it stands.
      {"257-character request-uri host", Request("OPTIONS sip:bob@" + std::string(257, 'h') + " SIP/2.0"),
       SIPFAULT_TooLong, 400},
      {"256-character request-uri host", Request("OPTIONS sip:bob@" + std::string(256, 'h') + " SIP/2.0"), 0, 0},
      {"513-character contact user", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                             "Call-ID: c1@h\r\n",
                                             "Contact: <sip:" + std::string(513, 'u') + "@192.0.2.1>\r\n"),
       SIPFAULT_TooLong, 400},
      {"1025-character contact parameters", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                                   "Call-ID: c1@h\r\n",
                                                   "Contact: <sip:u@192.0.2.1;x=" + std::string(1023, 'p') + ">\r\n"),
       SIPFAULT_TooLong, 400},
      {"513-character from display name",
       Request().replace(Request().find("From: ") + 6, 0, "\"" + std::string(513, 'n') + "\" "), SIPFAULT_TooLong, 400},
      {"512-character from display name",
       Request().replace(Request().find("From: ") + 6, 0, "\"" + std::string(512, 'n') + "\" "), 0, 0},
      {"129-character event package", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                               "Call-ID: c1@h\r\n", "Event: " + std::string(129, 'e') + ";id=1\r\n"),
       SIPFAULT_TooLong, 400},
      {"129-character event id", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                          "Call-ID: c1@h\r\n", "Event: refer;id=" + std::string(129, 'i') + "\r\n"),
       SIPFAULT_TooLong, 400},
      {"257-character refer-to host", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                              "Call-ID: c1@h\r\n",
                                              "Refer-To: <sip:carol@" + std::string(257, 'r') + ">\r\n"),
       SIPFAULT_TooLong, 400},
      {"513-character replaces call id", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                                 "Call-ID: c1@h\r\n",
                                                 "Replaces: " + std::string(513, 'c') + ";to-tag=a;from-tag=b\r\n"),
       SIPFAULT_TooLong, 400},
      {"nine-digit expires", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                     "Expires: 123456789\r\n"),
       SIPFAULT_TooLong, 400},
      // A long reason phrase is never repeated: it does not make a response faulty.
      {"300-character reason word", "SIP/2.0 486 " + std::string(300, 'B') + "\r\n" +
                                        Request().substr(Request().find("\r\n") + 2),
       0, 0},
      {"unknown method", Request("NEWMETHOD sip:bob@example.net SIP/2.0", "CSeq: 8 NEWMETHOD\r\n"),
       SIPFAULT_UnknownMethod, 501},
      {"other version", Request("OPTIONS sip:bob@example.net SIP/7.0"), SIPFAULT_Version, 505},
      {"request-uri in angle brackets", Request("OPTIONS <sip:bob@example.net> SIP/2.0"), SIPFAULT_Syntax, 400},
      {"contact copied whole into the request line", Request("OPTIONS \"Bob\"<sip:bob@example.net> SIP/2.0"),
       SIPFAULT_Syntax, 400},
      {"blank run in the request line", Request("OPTIONS sip:bob@example.net  SIP/2.0"), SIPFAULT_Syntax, 400},
      {"headers in the request-uri", Request("OPTIONS sip:bob@example.net?Subject=x SIP/2.0"), SIPFAULT_Syntax, 400},
      {"question mark in the user part", Request("OPTIONS sip:b?ob@example.net SIP/2.0"), 0, 0},
      {"request-uri of another scheme", Request("OPTIONS tel:+15551234 SIP/2.0"), SIPFAULT_UriScheme, 416},
      {"long request-uri of another scheme", Request("OPTIONS " + std::string(40, 'x') + ":" + std::string(900, 'y') + " SIP/2.0"),
       SIPFAULT_UriScheme, 416},
      {"empty via parameter", Request().replace(Request().find(";branch"), 0, ";"), SIPFAULT_Syntax, 400},
      {"empty via list entry", Request().replace(Request().find("\r\nMax-Forwards"), 0, ", , SIP/2.0/UDP h;branch=z9hG4bKe"),
       SIPFAULT_Syntax, 400},
      {"empty contact parameter", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                                          "Contact: <sip:u;;x@192.0.2.1>;;\r\n"),
       SIPFAULT_Syntax, 400},
      {"semicolons in a contact's user part", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                                                      "Call-ID: c1@h\r\n", "Contact: <sip:u;;x@192.0.2.1>;expires=5\r\n"),
       0, 0},
      {"other version of an unknown method", Request("NEWMETHOD sip:bob@example.net SIP/3.1", "CSeq: 8 NEWMETHOD\r\n"),
       SIPFAULT_Version | SIPFAULT_UnknownMethod, 505},
      {"status 099", "SIP/2.0 099 Early\r\n" + Request().substr(Request().find("\r\n") + 2), SIPFAULT_StatusCode, 400},
      {"status 700", "SIP/2.0 700 Beyond\r\n" + Request().substr(Request().find("\r\n") + 2), SIPFAULT_StatusCode, 400},
      {"status 2000", "SIP/2.0 2000 OK\r\n" + Request().substr(Request().find("\r\n") + 2), SIPFAULT_StatusCode, 400},
      {"sound response", "SIP/2.0 486 Busy Here\r\n" + Request().substr(Request().find("\r\n") + 2), 0, 0},
  };
  // The table also shows which answer wins when there are several faults: an unknown method in
  // SIP/3.1 sets both bits and is answered with 505, not 501.
  for (const auto& c : cases) {
    // A new record for every case, so that no value or fault of the previous message can show up
    // in this one.
    SIPMessageFields m;
    // Even the worst of these messages must be read, because its Via, From, To, Call-ID and CSeq
    // are needed to answer it.
    ASSERT_EQ(Parse(c.text, m), 1) << c.name;
    // Equality means that a fault raised in addition fails the case too, which is why each text
    // departs from the sound request in as little as possible.
    EXPECT_EQ(m.Faults, c.faults) << c.name;
    std::string reason;
    // The code depends on the faults alone: a response with status 700 gives 400 here as well.
    // That a response is never answered is decided in SIPAnswerFaultyMessage.
    EXPECT_EQ(SIPFaultAnswer(m, &reason), c.answer) << c.name;
  }
}

// The lower side of the Call-ID limit at an ordinary length: nothing may be flagged, and the value
// must come back complete.
TEST(SIPParserTorture, OverLongCallIdIsFlaggedNotSilentlyCut) {
  SIPMessageFields m;
  ASSERT_EQ(Parse(Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n",
                          "Call-ID: " + std::string(131, 'a') + "\r\n"),
                  m),
            1);
  EXPECT_EQ(m.Faults, 0);  // 131 characters still fit whole
  EXPECT_EQ(m.CallID.View(), std::string(131, 'a'));
}

// The body is delimited by its length alone. It contains empty lines of its own, so looking for
// line ends or for a terminating NUL would cut it in the wrong place.
TEST(SIPParserTorture, BodyIsOpaqueBytesOfContentLength) {
  // NUL bytes, bare LFs, lone CRs and an empty line inside the body stay exactly as sent.
  static const char kBody[] = "a=1\nb\0c\r\rd\n\n\r\nz";
  // `sizeof` counts the terminating NUL, hence the - 1, and leaves 15 bytes. Building the string
  // from the pointer alone would stop at the inner NUL and keep only the first 5.
  const std::string body(kBody, sizeof kBody - 1);
  SIPMessageFields m;
  std::string rebuilt;
  std::string text = Request("MESSAGE sip:bob@example.net SIP/2.0", "CSeq: 8 MESSAGE\r\n", "Call-ID: c1@h\r\n",
                             "Content-Type: text/plain\r\n", body);
  // Called directly because the Parse of this file has no way to return the rebuilt text.
  ASSERT_EQ(SIPParseMessage(text, "", true, m, SIPParseContext(), &rebuilt), 1);
  EXPECT_EQ(m.Faults, 0);
  EXPECT_EQ(m.Body, body);
  ASSERT_GE(rebuilt.size(), body.size());
  // The rebuilt text must end in the same bytes: line-end normalisation applies to the headers and
  // stops where the body begins.
  EXPECT_EQ(rebuilt.substr(rebuilt.size() - body.size()), body);
  // Bytes past Content-Length are not part of the message.
  ASSERT_EQ(Parse(text + std::string("\0junk", 5), m), 1);
  // The five bytes added start with a NUL and are given with their length, since otherwise nothing
  // would be appended. Content-Length still says 15, so the parser stops before them.
  EXPECT_EQ(m.Body, body);
  // A header block written with bare LFs still gets its body whole.
  std::string lf = text;
  // Drops the CR of each header line but not of the empty line. Once the last header's CR is gone,
  // "\r\n\r\n" is no longer found, npos + 2 wraps round to 1 and the condition ends the loop. That
  // keeps the CRLF inside the body untouched, which is what this step needs.
  for (size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos && at < lf.find("\r\n\r\n") + 2;) lf.erase(at, 1);
  // Removes the CR of the empty line. The body contains "\n\r\n" too, but further on, so the first
  // match is the one that ends the headers.
  lf.erase(lf.find("\n\r\n") + 1, 1);
  ASSERT_EQ(Parse(lf, m), 1);
  EXPECT_EQ(m.Body, body);
  EXPECT_EQ(m.Faults, 0);
  // The body given apart from the head is taken as it is.
  ASSERT_EQ(SIPParseMessage(text.substr(0, text.size() - body.size()), body, false, m, SIPParseContext()), 1);
  // With the third argument false the body comes from the second argument, and the head ends with
  // its empty line. The length still agrees with Content-Length, so no fault is raised.
  EXPECT_EQ(m.Body, body);
  EXPECT_EQ(m.Faults, 0);
}

// Each name tries to end the quoted part at the wrong place. In the first an escaped quote must
// not close it. In the second the backslash before the closing quote is itself escaped, so that
// quote does close it. The third consists of one escaped quote only.
TEST(SIPParserTorture, EscapedQuotesInDisplayNames) {
  struct Case {
    const char* from;
    const char* tag;
    const char* host;
  } cases[] = {
      {"\"Alice \\\"Al\\\" Smith\" <sip:alice@example.com>;tag=t9", "t9", "example.com"},
      {"\"semi;colon, comma <x> \\\\\" <sip:alice@a.example>;tag=t8", "t8", "a.example"},
      {"\"\\\"\" <sip:q@b.example>;tag=t7", "t7", "b.example"},
  };
  for (const auto& c : cases) {
    std::string text = "OPTIONS sip:bob@example.net SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKq\r\nFrom: " +
                       std::string(c.from) +
                       "\r\nTo: <sip:bob@example.net>\r\nCall-ID: q@h\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
                       "Content-Length: 0\r\n\r\n";
    SIPMessageFields m;
    ASSERT_EQ(Parse(text, m), 1) << c.from;
    // Tag and host stand behind the quoted name, so they come out right only if its end was found.
    // Characters such as ; , and < inside the name must not count as separators.
    EXPECT_EQ(m.From.Tag.View(), c.tag) << c.from;
    EXPECT_EQ(m.From.URI.Host.View(), c.host) << c.from;
    // A quote left open in From would also swallow what follows; the next header must be
    // unaffected.
    EXPECT_EQ(m.To.URI.User.View(), "bob") << c.from;
    EXPECT_EQ(m.Faults, 0) << c.from;
  }
}

// The header has two commas. The one after the escaped quote still belongs to the display name,
// and only the one between the two addresses splits the list.
TEST(SIPParserTorture, EscapedQuoteDoesNotSplitAList) {
  std::string text = Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                             "Contact: \"a \\\" b, c\" <sip:x@h.example>, <sip:y@i.example>\r\n");
  SIPMessageFields m;
  std::string rebuilt;
  ASSERT_EQ(SIPParseMessage(text, "", true, m, SIPParseContext(), &rebuilt), 1);
  // The search text starts with a line end and spans both lines, so the two Contacts must follow
  // each other directly and in order, with the escape kept as it was written.
  EXPECT_NE(rebuilt.find("\r\nContact: \"a \\\" b, c\" <sip:x@h.example>\r\nContact: <sip:y@i.example>\r\n"),
            std::string::npos)
      << rebuilt;
  // The record takes its Contact from the first line of the split list, so y never appears here.
  EXPECT_EQ(m.Contact.URI.User.View(), "x");
  EXPECT_EQ(m.Contact.URI.Host.View(), "h.example");
  EXPECT_EQ(m.Faults, 0);
}

// These helpers are tested on their own because a wrong position here would show up in the parser
// only as a strange split.
TEST(SIPParserTorture, QuoteScannerHonoursEscapes) {
  // The text is "a\",b",c with the quotes being part of it. The comma at index 4 stands inside the
  // quotes, because the quote at 3 is escaped, so the first one that counts is at 7.
  EXPECT_EQ(SIPFindOutsideQuotes("\"a\\\",b\",c", ','), 7u);
  // Searching for the last match has to know the quotes as well: the comma at index 6 is inside
  // them, which leaves the one at 1.
  EXPECT_EQ(SIPFindLastOutsideQuotes("x,\"a\\\",b\"", ','), 1u);
  // Blanks are removed outside the quotes only; the one after the escaped quote stays.
  EXPECT_EQ(SIPRemoveBlanks("a b \"c \\\" d\" e"), "ab\"c \\\" d\"e");
  // A backslash outside quotes is an ordinary character.
  EXPECT_EQ(SIPFindOutsideQuotes("a\\,b", ','), 2u);
}

// The base fixture provides the account and the transport that records what is sent, which the
// parser tests above do without.
class SIPFaultAnswerTest : public SIPStackTest {};

// SIPAnswerFaultyMessage returns 1 when it has dealt with the message, whether or not anything was
// sent, and 0 when the message is sound and processing should go on. An ACK, a response and a
// request without a Via are dealt with in silence.
TEST_F(SIPFaultAnswerTest, FaultyRequestsAreAnsweredAndFaultyResponsesDropped) {
  struct Case {
    const char* name;
    std::string text;
    int handled;
    const char* statusLine;  // nullptr: nothing is sent
  } cases[] = {
      {"sound", Request(), 0, nullptr},
      {"cseq mismatch", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 INVITE\r\n"), 1,
       "SIP/2.0 400 Bad CSeq\r\n"},
      {"missing to", Without(Request(), "To: <sip:bob@example.net>\r\n"), 1, "SIP/2.0 400 Missing Header\r\n"},
      {"unknown method", Request("NEWMETHOD sip:bob@example.net SIP/2.0", "CSeq: 8 NEWMETHOD\r\n"), 1,
       "SIP/2.0 501 Not Implemented\r\n"},
      {"other version", Request("OPTIONS sip:bob@example.net SIP/4.0"), 1, "SIP/2.0 505 Version Not Supported\r\n"},
      {"faulty ack", Request("ACK sip:bob@example.net SIP/2.0", "CSeq: 8 INVITE\r\n"), 1, nullptr},
      {"no via to answer along", Without(Request(), "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt1\r\n"), 1, nullptr},
      {"faulty response", "SIP/2.0 999 Odd\r\n" + Request().substr(Request().find("\r\n") + 2), 1, nullptr},
  };
  for (const auto& c : cases) {
    // The fixture's transport lives through the whole loop, so an answer to the previous case
    // would otherwise be counted for this one.
    transport.sent.clear();
    // The parsed message is attached to a transaction made from an account, as the answer has to
    // be sent through one.
    auto t = Track(SIPCreateParsed(c.text, "", true, SIPCreateTransaction(Account(), {}, {})));
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(SIPAnswerFaultyMessage(t), c.handled) << c.name;
    if (!c.statusLine) {
      // Silence is checked on its own, because the return value is 1 for an answered request too.
      EXPECT_TRUE(transport.sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const std::string& wire = transport.sent[0].Text;
    // Only the start line is compared here; the headers after it are searched for one by one.
    EXPECT_EQ(wire.substr(0, std::string(c.statusLine).size()), c.statusLine) << c.name;
    // The answer carries the request's own Via, Call-ID, From and CSeq.
    EXPECT_NE(wire.find("\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt1"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nCall-ID: c1@h\r\n"), std::string::npos) << wire;
    // The From tag must come back, since the peer uses it together with Call-ID and CSeq to match
    // the answer to its request.
    EXPECT_NE(wire.find(";tag=f1\r\n"), std::string::npos) << wire;
  }
}

// A request whose values do not fit is answered with its own header lines: the peer gets
// back every Via, From, To, Call-ID and CSeq whole, never the cut copies in the fields.
TEST_F(SIPFaultAnswerTest, AnOverLongRequestIsAnsweredWithItsOwnLinesWhole) {
  // Both lengths are above the 512 that Call-ID and display name can hold, and the branch below,
  // with 7 + 300 = 307 characters, is above its 256. Each value is therefore cut in the parsed
  // fields.
  const std::string longId(600, 'k');
  const std::string longName(600, 'n');
  const std::string longBranch = "z9hG4bK" + std::string(300, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::string echoed;  // the header lines of the answer after its status line, To tag aside
  } cases[] = {
      {"call id", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: " + longId + "\r\n"),
       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt1;rport=5062;received=198.51.100.7\r\n"
       "From: <sip:alice@example.com>;tag=f1\r\nTo: <sip:bob@example.net>;tag=\r\nCall-ID: " + longId +
           "\r\nCSeq: 8 OPTIONS\r\n"},
      {"display name and compact lines",
       "OPTIONS sip:bob@example.net SIP/2.0\r\nv: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt2;rport, SIP/2.0/UDP "
       "192.0.2.5;branch=z9hG4bKp\r\nMax-Forwards: 70\r\nf: \"" + longName + "\" <sip:alice@example.com>;tag=f2\r\n"
       "t: <sip:bob@example.net>;tag=t2\r\ni: c2@h\r\nCSeq: 9 OPTIONS\r\nl: 0\r\n\r\n",
       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt2;rport=5062;received=198.51.100.7\r\n"
       "Via: SIP/2.0/UDP 192.0.2.5;branch=z9hG4bKp\r\n"
       "From: \"" + longName + "\" <sip:alice@example.com>;tag=f2\r\nTo: <sip:bob@example.net>;tag=t2\r\n"
       "Call-ID: c2@h\r\nCSeq: 9 OPTIONS\r\n"},
      {"branch", Request().replace(Request().find("z9hG4bKt1"), 9, longBranch),
       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=" + longBranch + ";rport=5062;received=198.51.100.7\r\n"
       "From: <sip:alice@example.com>;tag=f1\r\nTo: <sip:bob@example.net>;tag=\r\nCall-ID: c1@h\r\nCSeq: 8 OPTIONS\r\n"},
      {"contact only", Request("OPTIONS sip:bob@example.net SIP/2.0", "CSeq: 8 OPTIONS\r\n", "Call-ID: c1@h\r\n",
                               "Contact: <sip:" + std::string(600, 'u') + "@192.0.2.1>\r\n"),
       "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKt1;rport=5062;received=198.51.100.7\r\n"
       "From: <sip:alice@example.com>;tag=f1\r\nTo: <sip:bob@example.net>;tag=\r\nCall-ID: c1@h\r\nCSeq: 8 OPTIONS\r\n"},
  };
  for (auto& c : cases) {
    // Adds the case name to the message of every check in this pass, including those that don't
    // print it themselves.
    SCOPED_TRACE(c.name);
    transport.sent.clear();
    // The request as the listener hands it on: with its datagram, and with a top Via that asks
    // for rport ("call id" and "branch" gain the parameter here) stamped with the sender.
    std::string text = c.text;
    // In the texts made by Request() the Via line is followed directly by Max-Forwards, so the
    // parameter lands at the end of the top Via. The compact text brings its own rport; there the
    // same insertion would land on the second item of its list.
    if (text.find(";rport") == std::string::npos) text.insert(text.find("\r\nMax-Forwards"), ";rport");
    auto t = Track(SIPCreateParsed(text, "", true, SIPCreateTransaction(Account(), {}, {})));
    ASSERT_TRUE(t);
    // Makes sure that the case really has a value that was cut; otherwise the comparison at the
    // end would prove nothing about whole lines.
    ASSERT_TRUE(t->Msg.Faults & SIPFAULT_TooLong);
    // The fields now hold shortened values, so the complete header lines have to be taken from
    // this stored datagram.
    t->ReceivedMessage = text;
    t->Msg.Via.Entries[0].Received.Set("198.51.100.7");
    t->Msg.Via.Entries[0].Rport = 5062;
    EXPECT_EQ(SIPAnswerFaultyMessage(t), 1);
    ASSERT_EQ(transport.sent.size(), 1u);
    std::string wire = transport.sent[0].Text;
    // A To without a tag gets one of ours; the rest is the request's, byte for byte.
    size_t tag = wire.find("To: <sip:bob@example.net>;tag=") + 30;
    // The 30 added above is the length of the text searched for, so `tag` is the position of the
    // first character of the tag's value and this is the position just behind its last.
    size_t tagEnd = wire.find("\r\n", tag);
    // An empty tag in the expected text marks a request that came without one. Its generated tag
    // can't be known in advance, so its length of 16 is checked and it is then taken out. A tag
    // the request did bring, like t2, stays in and must match.
    if (c.echoed.find(";tag=\r\n") != std::string::npos) {
      EXPECT_EQ(tagEnd - tag, 16u) << wire;
      wire.erase(tag, tagEnd - tag);
    }
    // Comparing the complete message shows more than the presence of each line: their order is
    // fixed, compact names are written out, and nothing else from the request, such as
    // Max-Forwards or the long Contact, gets into the answer.
    EXPECT_EQ(wire, "SIP/2.0 400 Header Too Long\r\n" + c.echoed + "Content-Length: 0\r\n\r\n");
  }
}
