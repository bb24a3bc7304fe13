// URI and name-addr splitting, formatting and escaping.
#include <gtest/gtest.h>

#include "sip/sip_uri.h"

// Feeds literal text to the SIP parsing, formatting and escaping functions and compares the fields
// or strings that come back. The parsing tests fill a fresh SIPURI or SIPNameAddr from text, while
// the format test parses one full URI and prints it again under several flag sets. Tables pass the
// input or the flags along as the failure message, so a failing row can be told from the others.
// The tests share no state and can run in any order.
TEST(SIPURI, ContactWithEveryPartLandsInItsField) {
  SIPNameAddr c;
  SIPParseNameAddrValue(c, "\"Bob Smith\" <sip:bob%40home@pbx.example.org:5070;transport=udp;lr;x-foo=1?Subject=hi>"
                           ";tag=abc123;expires=60");
  EXPECT_EQ(c.URI.DisplayName, "Bob Smith");
  EXPECT_EQ(c.URI.Scheme, "sip");
  // The escape stays as written: "%40" is not turned into "@" by parsing.
  EXPECT_EQ(c.URI.User, "bob%40home");
  EXPECT_EQ(c.URI.Host, "pbx.example.org");
  EXPECT_EQ(c.URI.Port, "5070");
  EXPECT_EQ(c.URI.Transport, "udp");
  EXPECT_EQ(c.URI.Lr, 1);
  EXPECT_EQ(c.URI.OtherParams, "x-foo=1");
  EXPECT_EQ(c.URI.Headers, "Subject=hi");
  EXPECT_EQ(c.Tag, "abc123");
  EXPECT_EQ(c.Expires, 60);
  // Tag and expires have fields of their own, so nothing is left over here. The unknown x-foo
  // stood inside the brackets and so belongs to the URI.
  EXPECT_TRUE(c.OtherParams.Empty());
}

TEST(SIPURI, WithoutAngleBracketsTheUriEndsAtTheFirstSemicolon) {
  SIPNameAddr c;
  SIPParseNameAddrValue(c, "sip:carol@10.0.0.5;tag=xyz;q=0.5");
  EXPECT_EQ(c.URI.Host, "10.0.0.5");
  EXPECT_TRUE(c.URI.OtherParams.Empty());
  EXPECT_EQ(c.Tag, "xyz");
  EXPECT_DOUBLE_EQ(c.Q, 0.5);
}

TEST(SIPURI, SplitTable) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* host;
    const char* port;
    const char* maddr;
    // An empty string or a ttl of 0 stands for a part the text does not have. A password stays in
    // the user part ("u:secret"), and an "@" inside a quoted display name does not split user from
    // host.
    int ttl;
  } cases[] = {
      {"sip:192.168.1.10", "sip", "", "192.168.1.10", "", "", 0},
      {"sips:u:secret@h.example:5061", "sips", "u:secret", "h.example", "5061", "", 0},
      {"sip:u@h;maddr=239.1.1.1;ttl=15", "sip", "u", "h", "", "239.1.1.1", 15},
      {"\"a@b\" <sip:x@y>", "sip", "x", "y", "", "", 0},
      // No scheme: what precedes the first ":" is taken as the scheme.
      {"10.0.0.1:5060", "10.0.0.1", "", "5060", "", "", 0},
      {"", "", "", "", "", "", 0},
  };
  for (const auto& c : cases) {
    // A new object for each row keeps parts of an earlier row from showing up in the next.
    SIPURI u;
    SIPParseURI(u, c.text);
    EXPECT_EQ(u.Scheme, c.scheme) << c.text;
    EXPECT_EQ(u.User, c.user) << c.text;
    EXPECT_EQ(u.Host, c.host) << c.text;
    EXPECT_EQ(u.Port, c.port) << c.text;
    EXPECT_EQ(u.Maddr, c.maddr) << c.text;
    EXPECT_EQ(u.Ttl, c.ttl) << c.text;
  }
}

TEST(SIPURI, FormatTable) {
  SIPURI full;
  SIPParseURI(full, "sip:a;b@h:5062;maddr=m;transport=tcp;user=phone;method=INVITE;ttl=3;lr;x=y?h=v");
  struct Case {
    unsigned flags;
    // The user is stored as "a;b" and escaped only on output. HostOnly drops the port, parameters
    // and headers but keeps scheme and user; with NameAddr the unescaped user serves as display
    // name, as the URI had none.
    const char* expected;
  } cases[] = {
      {0, "sip:a%3Bb@h:5062;maddr=m;transport=tcp;user=phone;method=INVITE;ttl=3;lr;x=y?h=v"},
      {SIPURI_NoScheme, "a%3Bb@h:5062;maddr=m;transport=tcp;user=phone;method=INVITE;ttl=3;lr;x=y?h=v"},
      {SIPURI_NoMethod | SIPURI_NoHeaders, "sip:a%3Bb@h:5062;maddr=m;transport=tcp;user=phone;ttl=3;lr;x=y"},
      {SIPURI_HostOnly, "sip:a%3Bb@h"},
      {SIPURI_NameAddr | SIPURI_HostOnly, "\"a;b\" <sip:a%3Bb@h>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SIPFormatURI(full, c.flags), c.expected) << c.flags;

  SIPURI plain;
  SIPParseURI(plain, "sip:10.1.2.3");
  EXPECT_EQ(SIPFormatURI(plain, 0), "sip:10.1.2.3");
  SIPURI noScheme;
  // Only the host is set, so "sip:" in the result comes from the flag.
  noScheme.Host.Set("h");
  EXPECT_EQ(SIPFormatURI(noScheme, SIPURI_DefaultScheme), "sip:h");
}

TEST(SIPURI, EscapingRules) {
  EXPECT_EQ(SIPEscapeUser("a;b"), "a%3Bb");
  EXPECT_EQ(SIPEscapeUser("already%3Bdone;"), "already%3Bdone;");  // first "%" has two hex digits
  EXPECT_EQ(SIPEscapeUser("100%"), "100%");
  // With false even ":" and "@" are escaped; with true, on the next line, ":" stays.
  EXPECT_EQ(SIPEscapeURIText(";/?:@&=+$,", false), "%3B%2F%3F%3A%40%26%3D%2B%24%2C");
  EXPECT_EQ(SIPEscapeURIText("u:p", true), "u:p");
  EXPECT_EQ(SIPEnsureSipScheme("\"bob@h\""), "sip:bob@h");
  EXPECT_EQ(SIPEnsureSipScheme("sips:x@y"), "sips:x@y");
  EXPECT_EQ(SIPURIHostPart("\"x\" sip:u@host.example"), "host.example");
}

TEST(SIPURI, OverlongPartsAreCutToTheirFieldWidth) {
  std::string longHost(5000, 'h');
  SIPURI u;
  SIPParseURI(u, "sip:user@" + longHost + ":5060;" + std::string(3000, 'p'));
  // These checks hold only while the fields are no wider than the input, 5000 characters for the
  // host and 3000 for the parameters.
  EXPECT_EQ(u.Host.View().size(), decltype(u.Host)::Width);
  // Cutting the host must not lose what follows it.
  EXPECT_EQ(u.Port, "5060");
  EXPECT_EQ(u.OtherParams.View().size(), decltype(u.OtherParams)::Width);
}

TEST(SIPURI, ParameterExtractionLeavesTheUnknownOnes) {
  // The blanks around names, "=" and ";" are part of the test: a name must be found in spite of
  // them.
  std::string params = "foo=1; lr ;transport = udp;bar";
  std::string v;
  EXPECT_TRUE(SIPExtractParameter(params, "transport", &v));
  EXPECT_EQ(v, "udp");
  EXPECT_TRUE(SIPExtractParameter(params, "lr", &v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(SIPExtractParameter(params, "oo", &v));  // whole words only
  // Both parameters found above are gone from the text, and the failed search for "oo" took
  // nothing out of "foo".
  EXPECT_EQ(SIPRemoveBlanks(params), "foo=1;bar");
}
