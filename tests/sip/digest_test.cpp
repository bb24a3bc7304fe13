// Digest authentication: the RFC 2617 example, our Authorization line, nonce counts, and
// the password never leaving the challenge record.
#include <gtest/gtest.h>

#include "sip/sip_digest.h"
#include "sip_test_support.h"

TEST(SIPDigest, RFC2617Example) {
  // The arguments are user, nonce, algorithm, realm, password and client nonce. Plain MD5 hashes
  // only user, realm and password; the two nonces matter for the -sess algorithms.
  std::string ha1 = DigestComputeHA1("Mufasa", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "MD5", "testrealm@host.com",
                                     "Circle Of Life", "0a4f113b");
  // With qop the hash covers HA1, nonce, count, client nonce, qop and HA2. The last argument is
  // the hash of the body, which qop=auth does not take in, so it can be empty.
  EXPECT_EQ(DigestComputeResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                                  "/dir/index.html", ""),
            "6629fae49393a05397450978507c4ef1");
}

// The worked example of the HTTP digest standard, answered in each of its two algorithms.
TEST(SIPDigest, SHA256AndMD5WorkedExamples) {
  const struct {
    const char* Algorithm;
    const char* Response;
  } cases[] = {{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
               {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}};
  const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  for (const auto& c : cases) {
    // The same algorithm has to go to both calls, since HA1, HA2 and the final hash must all use
    // one function. The tests that leave it out of DigestComputeResponse rely on MD5 being the
    // default.
    std::string ha1 = DigestComputeHA1("Mufasa", nonce, c.Algorithm, "http-auth@example.org", "Circle of Life", cnonce);
    EXPECT_EQ(DigestComputeResponse(ha1, nonce, "00000001", cnonce, "auth", "GET", "/dir/index.html", "", c.Algorithm),
              c.Response)
        << c.Algorithm;
  }
}

TEST(SIPDigest, WithoutQopTheResponseHashesHA1NonceAndHA2) {
  std::string ha1 = DigestComputeHA1("u", "n", "MD5", "r", "p", "");
  // An empty qop selects the older form, HA1:nonce:HA2, in which the count and the client nonce
  // have no place.
  EXPECT_EQ(DigestComputeResponse(ha1, "n", "", "", "", "REGISTER", "sip:h", ""),
            SIPMD5Hex(ha1 + ":n:" + SIPMD5Hex("REGISTER:sip:h")));
  // MD5-sess hashes the binary digest of the first round, not its text.
  EXPECT_NE(DigestComputeHA1("u", "n", "MD5-sess", "r", "p", "c"), ha1);
}

// The user and password come from the parse context, as the header holds neither. HeaderName is
// set by hand because it names the line SIPFormatAuthorization writes; while it is empty, no line
// is written.
static SIPChallenge Challenge(const std::string& header) {
  SIPParseContext ctx;
  ctx.AuthenticationUser = "alice";
  ctx.AuthenticationPassword = "s3cret!";
  SIPChallenge c;
  SIPParseDigestChallenge("WWW-Authenticate", header, c, ctx);
  c.HeaderName.Set("Authorization");
  return c;
}

TEST(SIPDigest, AuthorizationLineWithQopCountsNonces) {
  SIPChallenge c = Challenge("WWW-Authenticate: Digest realm=\"example.com\", nonce=\"abc123\", qop=\"auth\", "
                             "opaque=\"op\"\r\n");
  // The header names no algorithm, which the digest standard defines as MD5.
  EXPECT_EQ(c.Algorithm, "MD5");
  // A bare host gets the "sip:" scheme in front before it is hashed and written, so the URI in the
  // line is the same text the response covers.
  SIPComputeDigestResponse(c, "example.com", "REGISTER", "");
  EXPECT_EQ(c.URI, "sip:example.com");
  EXPECT_EQ(c.NC, "00000001");
  ASSERT_EQ(c.CNonce.View().size(), 16u);
  // The empty client nonce in HA1 is correct for plain MD5, which ignores it there. The one the
  // call generated enters only through the response.
  std::string expected = DigestComputeResponse(DigestComputeHA1("alice", "abc123", "MD5", "example.com", "s3cret!", ""),
                                               "abc123", "00000001", c.CNonce.View(), "auth", "REGISTER",
                                               "sip:example.com", SIPMD5Hex(""));
  EXPECT_EQ(c.Response, expected);
  // The line is compared in full because order and quoting count: algorithm, qop and nc are
  // written without quotes, the other values with them.
  EXPECT_EQ(SIPFormatAuthorization(c),
            "Authorization: Digest username=\"alice\",realm=\"example.com\",nonce=\"abc123\",response=\"" + expected +
                "\",uri=\"sip:example.com\",opaque=\"op\",algorithm=MD5,qop=auth,cnonce=\"" +
                std::string(c.CNonce.View()) + "\",nc=00000001");
  // The client nonce is copied into a string first, as a view would refer to the storage that the
  // next call overwrites.
  std::string firstCNonce(c.CNonce.View());
  SIPComputeDigestResponse(c, "sip:example.com", "REGISTER", "");
  // The server's nonce is the same, so the count goes from 1 to 2, written as eight digits. A
  // server may refuse a count it has already seen.
  EXPECT_EQ(c.NC, "00000002");
  EXPECT_NE(c.CNonce.View(), firstCNonce);
}

TEST(SIPDigest, LineWithoutQopHasNoCountOrClientNonce) {
  SIPChallenge c = Challenge("WWW-Authenticate: Digest realm=\"r\",nonce=\"n\"\r\n");
  SIPComputeDigestResponse(c, "sip:bob@r", "INVITE", "");
  std::string line = SIPFormatAuthorization(c);
  EXPECT_EQ(line.find("qop"), std::string::npos);
  EXPECT_EQ(line.find("cnonce"), std::string::npos);
  EXPECT_EQ(line.find(", "), std::string::npos);  // no blank after any comma
  // The algorithm is written even when the challenge left it out.
  EXPECT_NE(line.find(",algorithm=MD5"), std::string::npos);
}

// A challenge is answered in its own algorithm or not at all: of several offered, the first
// we know is taken; one we do not know gets no Authorization line (never MD5 under its name).
TEST(SIPDigest, AChallengeIsAnsweredInItsOwnAlgorithmOrNotAtAll) {
  // The digit counts follow from the hash size at four bits per hex digit: 256 bits give 64 digits
  // and the 128 bits of MD5 give 32.
  const struct {
    const char* Headers;
    const char* Chosen;
    size_t ResponseDigits;  // 0: no answer
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",algorithm=SHA-256\r\n", "SHA-256", 64},
      {"WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",algorithm=SHA-256-sess,qop=\"auth\"\r\n", "SHA-256-sess", 64},
      {"WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",algorithm=SHA-512-256\r\n"
       "WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",algorithm=MD5\r\n",
       "MD5", 32},
      {"WWW-Authenticate: Digest realm=\"r\",nonce=\"n\",algorithm=SHA-512-256\r\n", "SHA-512-256", 0},
  };
  for (const auto& k : cases) {
    SIPChallenge c = Challenge(k.Headers);
    // When no offered algorithm is known, the challenge still records the unknown name, as in the
    // last case. The refusal comes from the computation, which returns 0 and leaves Response
    // empty.
    EXPECT_EQ(c.Algorithm, k.Chosen) << k.Headers;
    const int computed = SIPComputeDigestResponse(c, "sip:r", "REGISTER", "");
    EXPECT_EQ(computed, k.ResponseDigits ? 1 : 0) << k.Headers;
    EXPECT_EQ(c.Response.View().size(), k.ResponseDigits) << k.Headers;
    EXPECT_EQ(SIPDigestAlgorithmSupported(c.Algorithm.View()), k.ResponseDigits != 0) << k.Headers;
  }
}

TEST(SIPDigest, QuotedQopListChoosesAuth) {
  // The list has to be split into whole names, because "auth" is also the start of "auth-int". The
  // comma inside the quoted nonce must not end that value.
  SIPChallenge c = Challenge("WWW-Authenticate: Digest realm=\"r\", qop=\"auth-int,auth\", nonce=\"n,1\"\r\n");
  EXPECT_EQ(c.Qop, "auth");
  EXPECT_EQ(c.Nonce, "n,1");
}

TEST(SIPDigest, NoHeaderNameWritesNoLine) {
  SIPChallenge c = Challenge("WWW-Authenticate: Digest realm=\"r\",nonce=\"n\"\r\n");
  c.HeaderName.Clear();
  EXPECT_EQ(SIPFormatAuthorization(c), "");
}

// gtest does not allow TEST and TEST_F in one suite, so the test that needs the account and the
// transport has a suite name of its own.
class SIPDigestStack : public SIPStackTest {};

TEST_F(SIPDigestStack, PasswordNeverReachesTheLogOrATrace) {
  // The capture starts before the account gets its password, so the lines logged by every later
  // step are covered.
  LogCapture log;
  auto account = Account();
  account->Settings.AuthenticationUser.Set("alice");
  account->Settings.AuthenticationPassword = "Pa55-w0rd-XYZ";
  auto reg = Track(SIPCreateTransaction(account, {}, {}));
  SIPPushTransaction(SIPKIND_REGISTER_UAC, reg, {}, {});
  ASSERT_TRUE(SIPBuildRequest("REGISTER", "", "", reg));
  transport.SendMessage(reg, 0);
  const char challenge[] =
      "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bKx\r\nCSeq: 1 REGISTER\r\n"
      "WWW-Authenticate: Digest realm=\"example.com\",nonce=\"n1\",qop=auth\r\n\r\n";
  // Parsing the 401 copies the account's password into the transaction's challenge. From here on
  // the secret sits beside the data that is formatted, sent and traced.
  ASSERT_TRUE(SIPCreateParsed(challenge, "", true, reg));
  EXPECT_EQ(reg->Msg.Challenge.Password, "Pa55-w0rd-XYZ");
  // With the header name set, the second build of the same request adds the Authorization line.
  reg->Msg.Challenge.HeaderName.Set("Authorization");
  ASSERT_TRUE(SIPBuildRequest("REGISTER", "", "", reg));
  transport.SendMessage(reg, 0);
  SIPWriteTraceRecord("SIP:Message", reg->Message, "", 0, "", "Direction=\"OUT\"", "1.2.3.4", 5060, 0, reg);
  // This shows that the credentials were really used; without it the searches below could pass on
  // a request that was never authenticated.
  EXPECT_NE(reg->Message.find("Authorization: Digest username=\"alice\""), std::string::npos);
  for (const auto& line : LogCapture::Lines()) EXPECT_EQ(line.find("Pa55-w0rd-XYZ"), std::string::npos) << line;
  for (const auto& d : transport.sent) EXPECT_EQ(d.Text.find("Pa55-w0rd-XYZ"), std::string::npos);
  // The loop over the log would also pass on an empty capture, so at least one line must have been
  // logged.
  EXPECT_GT(LogCapture::Lines().size(), 0u);
}
