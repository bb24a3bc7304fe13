// The e-mail sender against real servers on 127.0.0.1: a scripted Python server that records
// every line it receives (exact commands, dot-stuffing, STARTTLS, logins, refusals) and the
// aiosmtpd server (the message arrives as it was written).
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "peer_process.h"
#include "platform/time.h"
#include "services/net/smtp_sender.h"
#include "script_test_util.h"

namespace {

using vyr::package::script_test::TempDir;
using vyr::services::net::ComposeMailText;
using vyr::services::net::MailMessage;
using vyr::services::net::MailOutcome;
using vyr::services::net::MailTransport;
using vyr::services::net::SendMail;
using vyr::services::net_test::PeerProcess;

// Gives the name the tests expect after EHLO and HELO. The buffer starts zeroed and gethostname is
// told it is one byte shorter, so the text stays terminated even when a long name is cut.
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

// Rebuilds the expected Date header separately from the sender: month, day and year joined by dots
// without zero padding, so 5 March 2024 gives "Date: 3.5.2024".
std::string DateLine() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return "Date: " + std::to_string(now.wMonth) + "." + std::to_string(now.wDay) + "." + std::to_string(now.wYear);
}

// A started peer: its port and, once the session is over, what it printed.
class Peer {
 public:
  // Blocks until the child prints its first line, which is taken as the port. A child that ends
  // without printing leaves port_ empty, and Up() then reports false.
  explicit Peer(std::vector<std::string> argv) : process_(argv) { port_ = process_.ReadLine(); }
  std::string Server() const { return "127.0.0.1:" + port_; }
  // atoi gives 0 for empty or non-numeric text, so a peer that failed to start is caught here
  // instead of as a confusing mail failure.
  bool Up() const { return std::atoi(port_.c_str()) > 0; }
  // Reads on from where the constructor stopped and uses the lines up, so call it once, after
  // SendMail has returned. It blocks until the peer prints "END" or closes its output.
  std::vector<std::string> Transcript() {
    std::vector<std::string> lines;
    for (;;) {
      std::string line = process_.ReadLine();
      // ReadLine also returns an empty string at the end of output, so an empty line has to stop
      // the loop. Blank mail lines are not lost, because the peer prints them with a prefix, as
      // "C: " or "| ".
      if (line == "END" || line.empty()) break;
      lines.push_back(line);
    }
    return lines;
  }

 private:
  PeerProcess process_;
  std::string port_;
};

std::string Script() { return std::string(VYR_TEST_DATA_DIR) + "/smtp_peer.py"; }

MailMessage Message(const std::string& server) {
  MailMessage m;
  m.server = server;
  m.from = "alice@example.org";
  m.to = "bob@example.org";
  m.subject = "Hello";
  // The body mixes bare LF with CRLF and holds both a lone "." and a line that merely starts with
  // a dot, so one message exercises line-end conversion and dot doubling together.
  m.body = "first\n.\n.hidden\r\nlast\n";
  return m;
}

// The Date field is read from a clock that stands still.
class SmtpClock : public ::testing::Test {
 protected:
  // Declared before the override that holds its address, so it is built first and destroyed last.
  // A fixed time also keeps DateLine() and the composed header from falling on different days
  // around midnight.
  platform::ManualClock clock{0, 133500000000000000ull};
  platform::ScopedClockOverride use{&clock};
};

class Smtp : public SmtpClock {
 protected:
  // A certificate for 127.0.0.1 made with openssl that no known authority signed.
  void MakeCertificate() {
    PeerProcess make({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", dir.host() + "/key.pem", "-out", dir.host() + "/cert.pem", "-days", "2",
                      "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(make.Wait(), 0);
  }
  std::string Cert() const { return dir.host() + "/cert.pem"; }
  std::string Key() const { return dir.host() + "/key.pem"; }
  TempDir dir;
};

// Dots stay single in the composed text; doubling belongs to the sending step. The text ends with
// one extra CRLF after the last body line, hence "last\r\n\r\n".
TEST_F(SmtpClock, HeadersThenBodyLinesEachEndedByCrLf) {
  MailMessage m = Message("x");
  EXPECT_EQ(ComposeMailText(m), "From: alice@example.org\r\nTo: bob@example.org\r\n" + DateLine() +
                                    "\r\nSubject: Hello\r\n\r\nfirst\r\n.\r\n.hidden\r\nlast\r\n\r\n");
  m.body = "";
  const std::string empty = ComposeMailText(m);
  // The last 20 characters are the 14 of "Subject: Hello" and three CRLF pairs: the end of that
  // header, the blank line after the headers, and the extra one that closes the text even without
  // a body.
  EXPECT_EQ(empty.substr(empty.size() - 20), "Subject: Hello\r\n\r\n\r\n");
}

// Line breaks in a header field or an address would add headers or commands: nothing is sent.
TEST(SmtpCompose, LineBreaksInFieldsAndMalformedServersAreRefusedBeforeConnecting) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*change)(MailMessage&);
  };
  const Case cases[] = {
      {"subject LF", [](MailMessage& m) { m.subject = "Hi\nBcc: eve@example.org"; }},
      {"subject CR", [](MailMessage& m) { m.subject = "Hi\rBcc: eve@example.org"; }},
      {"from CRLF", [](MailMessage& m) { m.from = "a@example.org\r\nRCPT TO:<eve@example.org>"; }},
      {"to LF", [](MailMessage& m) { m.to = "b@example.org\nData"; }},
      {"user CRLF", [](MailMessage& m) { m.user = "u\r\nQUIT"; }},
      {"password LF", [](MailMessage& m) { m.password = "p\n"; }},
      {"empty from", [](MailMessage& m) { m.from = ""; }},
      {"empty to", [](MailMessage& m) { m.to = ""; }},
      {"empty server", [](MailMessage& m) { m.server = ""; }},
      {"server with user part", [](MailMessage& m) { m.server = "eve@127.0.0.1"; }},
      {"server with path", [](MailMessage& m) { m.server = "127.0.0.1/x"; }},
      {"server port 0", [](MailMessage& m) { m.server = "127.0.0.1:0"; }},
      {"server port too big", [](MailMessage& m) { m.server = "127.0.0.1:65536"; }},
      {"server port not a number", [](MailMessage& m) { m.server = "127.0.0.1:25x"; }},
      {"server empty port", [](MailMessage& m) { m.server = "127.0.0.1:"; }},
      {"server with blank", [](MailMessage& m) { m.server = "mail example"; }},
  };
  for (const Case& c : cases) {
    // Each case starts from a valid message and spoils one field. The outcome must be
    // kRefusedInput; a failed connection is reported as kFailed, so the two cannot be confused.
    MailMessage m = Message("127.0.0.1:1");
    c.change(m);
    EXPECT_EQ(SendMail(m), MailOutcome::kRefusedInput) << c.what;
  }
  MailMessage m = Message("x");
  m.subject = "a\nb";
  // Composing applies the line-break rule by itself and returns an empty text, without SendMail
  // being involved.
  EXPECT_EQ(ComposeMailText(m), "");
}

TEST(SmtpCompose, UnreachableServerFails) {
  // A port that was just free: nobody listens there.
  PeerProcess probe({"/usr/bin/python3", "-c",
                     "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1]); s.close()"});
  // Python normally holds piped output back until it exits, so by the time this line arrives the
  // probe has already closed its socket.
  const std::string port = probe.ReadLine();
  EXPECT_EQ(SendMail(Message("127.0.0.1:" + port)), MailOutcome::kFailed);
}

// Addresses in angle brackets, SIZE counting the message, a body line "." doubled so it cannot
// end the data early.
TEST_F(Smtp, PlainSessionSendsExactCommandsAndDoublesLeadingDots) {
  Peer peer({"/usr/bin/python3", Script()});
  ASSERT_TRUE(peer.Up());
  const MailMessage m = Message(peer.Server());
  ASSERT_EQ(SendMail(m), MailOutcome::kSent);
  // SIZE is the length of the composed text, so the two added dots and the closing "." are not
  // counted. The empty "C: " after "last" is the extra CRLF from composing, and the "C: ." after
  // it ends the data.
  const std::vector<std::string> expected = {
      "C: EHLO " + HostName(),
      "C: MAIL FROM:<alice@example.org> SIZE=" + std::to_string(ComposeMailText(m).size()),
      "C: RCPT TO:<bob@example.org>",
      "C: DATA",
      "C: From: alice@example.org",
      "C: To: bob@example.org",
      "C: " + DateLine(),
      "C: Subject: Hello",
      "C: ",
      "C: first",
      "C: ..",
      "C: ..hidden",
      "C: last",
      "C: ",
      "C: .",
      "C: QUIT",
  };
  EXPECT_EQ(peer.Transcript(), expected);
}

TEST_F(Smtp, ServerWithoutExtensionsIsGreetedWithHelo) {
  Peer peer({"/usr/bin/python3", Script(), "--no-ehlo"});
  ASSERT_TRUE(peer.Up());
  ASSERT_EQ(SendMail(Message(peer.Server())), MailOutcome::kSent);
  const std::vector<std::string> lines = peer.Transcript();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "C: EHLO " + HostName());
  EXPECT_EQ(lines[1], "C: HELO " + HostName());
  // A full match, not a prefix: without an EHLO reply listing extensions, MAIL FROM must carry no
  // SIZE.
  EXPECT_EQ(lines[2], "C: MAIL FROM:<alice@example.org>");
}

// RFC 4616: one Base64 text of "\0user\0password".
TEST_F(Smtp, PlainLoginIsOneBase64MessageOfAuthorisationUserAndPassword) {
  Peer peer({"/usr/bin/python3", Script(), "--auth", "PLAIN"});
  ASSERT_TRUE(peer.Up());
  MailMessage m = Message(peer.Server());
  m.user = "alice";
  m.password = "secret";
  ASSERT_EQ(SendMail(m), MailOutcome::kSent);
  const std::vector<std::string> lines = peer.Transcript();
  ASSERT_GE(lines.size(), 4u);
  // The command goes out without credentials; they follow as a line of their own. The 13 bytes of
  // "\0alice\0secret" encode to 20 characters ending in "==".
  EXPECT_EQ(lines[1], "C: AUTH PLAIN");
  EXPECT_EQ(lines[2], "C: AGFsaWNlAHNlY3JldA==");
  EXPECT_EQ(lines[3].rfind("C: MAIL FROM:<alice@example.org>", 0), 0u);
}

// A refused login ends the session: no mail, and a refused mechanism gets no credentials.
TEST_F(Smtp, RefusedLoginSendsNothingFurther) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  // The first case refuses after the credentials were sent, the second as soon as a mechanism is
  // named, while another one is still on offer.
  const Case cases[] = {
      {"credentials refused", {"--auth", "PLAIN", "--auth-reply", "535 5.7.8 bad credentials"}},
      {"mechanism refused", {"--auth", "LOGIN PLAIN", "--auth-refuse", "504 5.5.4 not now"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/python3", Script()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    Peer peer(argv);
    ASSERT_TRUE(peer.Up()) << c.what;
    MailMessage m = Message(peer.Server());
    m.user = "alice";
    m.password = "secret";
    EXPECT_EQ(SendMail(m), MailOutcome::kFailed) << c.what;
    int auths = 0;
    for (const std::string& line : peer.Transcript()) {
      EXPECT_EQ(line.find("MAIL"), std::string::npos) << c.what << ": " << line;
      // This is "secret" encoded on its own. Within the PLAIN message the password starts at byte
      // 7, not a multiple of three, so it encodes differently and the first case's legitimate
      // login line does not match.
      EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos) << c.what << ": " << line;  // "secret"
      if (line.rfind("C: AUTH", 0) == 0) ++auths;
    }
    // Exactly one attempt: after a refusal the sender must not go on to the other offered
    // mechanism.
    EXPECT_EQ(auths, 1) << c.what;
  }
}

// Once RCPT is refused, the session must fail without reaching DATA, so no message text leaves the
// sender.
TEST_F(Smtp, RefusedRecipientFails) {
  Peer peer({"/usr/bin/python3", Script(), "--rcpt-reply", "550 5.1.1 no such user"});
  ASSERT_TRUE(peer.Up());
  EXPECT_EQ(SendMail(Message(peer.Server())), MailOutcome::kFailed);
  for (const std::string& line : peer.Transcript()) EXPECT_NE(line, "C: DATA");
}

// The server offers STARTTLS: the session turns to TLS before the login, and greets again.
TEST_F(Smtp, StartTlsBeforeCredentials) {
  // The files must exist before the peer starts, since their paths are passed on its command line.
  MakeCertificate();
  Peer peer({"/usr/bin/python3", Script(), "--starttls", Cert(), Key(), "--auth", "PLAIN"});
  ASSERT_TRUE(peer.Up());
  MailMessage m = Message(peer.Server());
  m.user = "alice";
  m.password = "secret";
  MailTransport transport;
  // The certificate is self-signed, so naming it as trusted makes it its own authority and lets
  // verification succeed.
  transport.trustedCertificates = Cert();
  ASSERT_EQ(SendMail(m, transport), MailOutcome::kSent);
  const std::vector<std::string> lines = peer.Transcript();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "C: EHLO " + HostName());
  EXPECT_EQ(lines[1], "C: STARTTLS");
  EXPECT_EQ(lines[2], "TLS");
  // The second EHLO is needed because what the server announced before TLS no longer counts; the
  // login relies on the list received after it.
  EXPECT_EQ(lines[3], "C: EHLO " + HostName());
  EXPECT_EQ(lines[4], "C: AUTH PLAIN");
  EXPECT_EQ(lines[5], "C: AGFsaWNlAHNlY3JldA==");
}

// A certificate nobody trusts ends the session before anything else is said.
TEST_F(Smtp, UntrustedCertificateIsRefused) {
  MakeCertificate();
  Peer peer({"/usr/bin/python3", Script(), "--starttls", Cert(), Key(), "--auth", "PLAIN"});
  ASSERT_TRUE(peer.Up());
  MailMessage m = Message(peer.Server());
  m.user = "alice";
  m.password = "secret";
  // No transport is passed, so the test certificate is unknown to the sender. The peer must never
  // report "TLS", and the sender must not fall back to logging in or mailing unencrypted.
  EXPECT_EQ(SendMail(m), MailOutcome::kFailed);
  for (const std::string& line : peer.Transcript()) {
    EXPECT_NE(line, "TLS");
    EXPECT_EQ(line.find("AUTH"), std::string::npos) << line;
    EXPECT_EQ(line.find("MAIL"), std::string::npos) << line;
  }
}

// aiosmtpd takes the message back to the text that was written, lines starting with "." included.
TEST_F(Smtp, AiosmtpdReceivesTheMessageAsWritten) {
  Peer peer({"/usr/bin/python3", std::string(VYR_TEST_DATA_DIR) + "/aiosmtpd_peer.py"});
  ASSERT_TRUE(peer.Up());
  const MailMessage m = Message(peer.Server());
  ASSERT_EQ(SendMail(m), MailOutcome::kSent);
  const std::string text = ComposeMailText(m);
  // "USER -" stands for a session without a login. The DATA size equals the composed length, which
  // holds only if the doubled dots were removed again on arrival.
  std::vector<std::string> expected = {"FROM alice@example.org", "TO bob@example.org", "USER -",
                                       "DATA " + std::to_string(text.size())};
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    expected.push_back("| " + text.substr(start, end - start));
  // The text ends in CRLF, so splitting it leaves one empty piece after the last separator, which
  // the loop does not add.
  expected.push_back("| ");
  EXPECT_EQ(peer.Transcript(), expected);
}

// aiosmtpd asking for STARTTLS and a login over TLS only.
TEST_F(Smtp, AiosmtpdTakesTheLoginOverStartTls) {
  MakeCertificate();
  // The arguments reach the child as a list without a shell, so the blanks and the colon in the
  // password need no quoting.
  Peer peer({"/usr/bin/python3", std::string(VYR_TEST_DATA_DIR) + "/aiosmtpd_peer.py", Cert(), Key(), "alice",
             "s3cret:with spaces"});
  ASSERT_TRUE(peer.Up());
  MailMessage m = Message(peer.Server());
  m.user = "alice";
  m.password = "s3cret:with spaces";
  MailTransport transport;
  transport.trustedCertificates = Cert();
  ASSERT_EQ(SendMail(m, transport), MailOutcome::kSent);
  const std::vector<std::string> lines = peer.Transcript();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "USER alice");

  // This peer expects another password while certificate, user and trust stay the same, so the
  // failure comes from the login. It has its own port, so m.server must be updated before sending.
  Peer refusing({"/usr/bin/python3", std::string(VYR_TEST_DATA_DIR) + "/aiosmtpd_peer.py", Cert(), Key(), "alice",
                 "other"});
  ASSERT_TRUE(refusing.Up());
  m.server = refusing.Server();
  EXPECT_EQ(SendMail(m, transport), MailOutcome::kFailed);
}

}  // namespace
