// Odd and hostile requests sent to a listening line over loopback UDP, each answered as a
// standard user agent answers it: malformed start lines and header separators get 400, a
// Request-URI of another scheme 416, an extension we lack 420 naming it; long but valid values
// and deep Via stacks are taken whole and repeated exactly.
#include "agent_fixture.h"

#include <mutex>

#include "sip/sip_table.h"

namespace agenttest {
namespace {

// Every test here gets its own listening line. It sends raw text from a LoopbackPeer to port_ and
// picks the reply out by Call-ID, so each request sent from one peer needs a Call-ID of its own.
class TortureTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    line_ = MakeAccount(0, "carol");
    line_->Settings.Domain.Set("");
    line_->Settings.RegisterExpiration = 0;
    ASSERT_EQ(SIPStartListener(line_), 0);
    // get_if gives null when the event's first argument is of another kind, and comparing the
    // handle with line_ keeps another transaction's connect event from ending the wait.
    ASSERT_TRUE(sink.WaitForMatch("VYROnSIPLocalConnect", [&](const Event& e) {
      const auto* h = std::get_if<SIPTransactionHandle>(&e.Args[0]);
      return h && *h == line_;
    }));
    // The listener's port is read only after the connect event. Host() and the sends depend on it,
    // so none of them may run before this point.
    port_ = line_->Connection.ListenerPort;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  // The usual header block of a request from `peer`, for the method and Call-ID given.
  std::string Headers(const LoopbackPeer& peer, const std::string& method, const std::string& callId) const {
    // The Via names the peer's own port, so answers come back to its socket. The branch is built
    // from the Call-ID (torture3 gives z9hG4bKtorture3), which makes it as distinct as the
    // Call-ID. The Via must stay the first line, because the malformed cases replace everything up
    // to the first line end. The caller adds the start line, Content-Length and the closing blank
    // line.
    return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) + ";branch=z9hG4bK" + callId +
           "\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:torturer@example.org>;tag=t1\r\n"
           "To: <sip:carol@" +
           Host() + ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\n";
  }
  static int Code(const std::string& response) {
    // The prefix is 8 characters long, so the code starts at index 8 and atoi stops at the blank
    // after it: "SIP/2.0 486 Busy Here" gives 486. Text that is not a response gives 0, which
    // FinalAnswer skips as it does a provisional code.
    if (response.rfind("SIP/2.0 ", 0) != 0) return 0;
    return std::atoi(response.c_str() + 8);
  }
  // The first final answer to the request with this Call-ID (provisional answers skipped).
  static std::string FinalAnswer(LoopbackPeer& peer, const std::string& callId) {
    // At most ten datagrams are read, and an empty receive ends the search at once; both ways out
    // return an empty string. Datagrams that don't match are dropped rather than kept, so answers
    // have to be awaited in the order the requests were sent.
    for (int i = 0; i < 10; ++i) {
      std::string d = peer.Receive();
      if (d.empty()) return d;
      if (Header(d, "Call-ID") == callId && Code(d) >= 200) return d;
    }
    return {};
  }

  SIPTransactionHandle line_;
  int port_ = 0;
};

// This is an array and not a pointer, so that sizeof kSdp - 1 is the length of the body without
// its terminating zero.
const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";

// One refused request and the code it must get. ViaOverride and Extra have to bring their own line
// ends, since the next header is appended directly behind them.
struct Refused {
  const char* Name;
  std::string StartLine;        // %H is the line's host and port
  std::string ViaOverride;      // replaces the Via line when set (%P is the peer's port)
  std::string Extra;            // more header lines
  int Code;
};

// Each search starts again from the front of the text, so a replacement must not contain its own
// marker or the loop would not end. Only the capital-letter markers %H and %P are touched; SIP
// escapes such as %3C or %40 pass through as written.
std::string Fill(std::string text, const std::string& host, int peerPort) {
  for (size_t at; (at = text.find("%H")) != std::string::npos;) text.replace(at, 2, host);
  for (size_t at; (at = text.find("%P")) != std::string::npos;) text.replace(at, 2, std::to_string(peerPort));
  return text;
}

TEST_F(TortureTest, MalformedRequestsGetTheirStandardAnswerAndNeverBecomeCalls) {
  // The 420 rows must start Extra with the Require line, because the expected Unsupported value is
  // cut out of it by position.
  const Refused cases[] = {
      {"empty Via and Contact parameters", "INVITE sip:carol@%H SIP/2.0",
       "Via: SIP/2.0/UDP 127.0.0.1:%P;;,;,,\r\n", "Contact: \"Joe\" <sip:joe@example.org>;;;;\r\n", 400},
      {"Request-URI in angle brackets", "INVITE <sip:carol@%H> SIP/2.0", "", "", 400},
      {"two blanks between the request line's parts", "INVITE  sip:carol@%H  SIP/2.0", "", "", 400},
      {"blanks after the version", "OPTIONS sip:carol@%H SIP/2.0   ", "", "", 400},
      {"a tab between the request line's parts", "OPTIONS\tsip:carol@%H SIP/2.0", "", "", 400},
      {"escaped headers in the Request-URI", "INVITE sip:carol@%H?Route=%3Csip:example.com%3E SIP/2.0", "", "", 400},
      {"a scheme nobody knows", "OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0", "", "", 416},
      {"an unusual scheme", "OPTIONS soap.beep://127.0.0.1:3002 SIP/2.0", "", "", 416},
      {"an extension we lack", "OPTIONS sip:carol@%H SIP/2.0", "",
       "Require: nothingSupportedHere, nothingSuppportedHereeither\r\nProxy-Require: norProxyHere\r\n", 420},
      {"an extension we lack, on an INVITE", "INVITE sip:carol@%H SIP/2.0", "", "Require: 100rel\r\n", 420},
  };
  LoopbackPeer peer;
  int n = 0;
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string callId = "torture" + std::to_string(++n);
    std::string startLine = Fill(c.StartLine, Host(), peer.Port());
    // One row separates its parts with a tab. Cutting at blanks alone would make the method
    // "OPTIONS", the tab and the whole URI, and that would end up in the CSeq header.
    std::string method = startLine.substr(0, startLine.find_first_of(" \t"));
    std::string headers = Headers(peer, method, callId);
    // The first line of the block is the Via. The 2 takes in its line end, which the override
    // supplies again.
    if (!c.ViaOverride.empty()) headers.replace(0, headers.find("\r\n") + 2, Fill(c.ViaOverride, Host(), peer.Port()));
    bool invite = method == "INVITE";
    std::string body = invite ? kSdp : "";
    std::string text = startLine + "\r\n" + headers + Fill(c.Extra, Host(), peer.Port()) +
                       (invite ? "Content-Type: application/sdp\r\n" : "") +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The sink keeps counting through the whole loop, so the check is on the difference: the count
    // must be the same once the final answer has arrived.
    int invitesBefore = sink.Count("VYROnSIPInvite");
    peer.Send(text, port_);
    std::string answer = FinalAnswer(peer, callId);
    ASSERT_FALSE(answer.empty()) << "no answer";
    EXPECT_EQ(Code(answer), c.Code) << answer;
    if (c.Code == 420) {
      std::string unsupported = Header(answer, "Unsupported");
      // "Require: " is 9 characters long. For "Require: 100rel" the line end is at 15, so 15 - 9 =
      // 6 characters remain, "100rel". Cutting at the first line end also leaves out the
      // Proxy-Require line of the other row.
      std::string require = c.Extra.substr(9, c.Extra.find("\r\n") - 9);
      EXPECT_EQ(unsupported, require) << answer;
      EXPECT_EQ(unsupported.find("norProxyHere"), std::string::npos);
    }
    EXPECT_EQ(sink.Count("VYROnSIPInvite"), invitesBefore);
  }
  // The line still answers an ordinary request.
  peer.Send("OPTIONS sip:carol@" + Host() + " SIP/2.0\r\n" + Headers(peer, "OPTIONS", "after") + "Content-Length: 0\r\n\r\n",
            port_);
  EXPECT_EQ(Code(FinalAnswer(peer, "after")), 200);
}

TEST_F(TortureTest, OddButValidRequestsAreTaken) {
  // The row with the odd method expects 501 and not 400: the start line has to be accepted as well
  // formed before its method can be turned down as unknown.
  struct Valid {
    const char* Name;
    std::string StartLine;
    std::string Extra;
    int Code;
  } cases[] = {
      {"escaped characters in the user part", "OPTIONS sip:sips%3Auser%40example.com@%H SIP/2.0", "", 200},
      {"a parameter in the user part", "OPTIONS sip:user;par=u%40example.net@%H SIP/2.0", "", 200},
      {"an odd user part of a method we lack",
       "!interesting-Method0123456789_*+`.%indeed'~ sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,"
       "weird!*pas$wo~d_too.(doesn't-it)@%H SIP/2.0",
       "", 501},
      {"an extension we have", "OPTIONS sip:carol@%H SIP/2.0", "Require: replaces\r\n", 200},
      {"a Proxy-Require, which is not ours to check", "OPTIONS sip:carol@%H SIP/2.0", "Proxy-Require: foo\r\n", 200},
  };
  LoopbackPeer peer;
  int n = 0;
  for (const Valid& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string callId = "valid" + std::to_string(++n);
    std::string startLine = Fill(c.StartLine, Host(), peer.Port());
    std::string method = startLine.substr(0, startLine.find(' '));
    peer.Send(startLine + "\r\n" + Headers(peer, method, callId) + c.Extra + "Content-Length: 0\r\n\r\n", port_);
    std::string answer = FinalAnswer(peer, callId);
    ASSERT_FALSE(answer.empty()) << "no answer";
    EXPECT_EQ(Code(answer), c.Code) << answer;
  }
}

TEST_F(TortureTest, ALongRequestWithADeepViaStackIsTakenAndRepeatedWhole) {
  LoopbackPeer peer;
  // The repeated words give a display name part of 20 * 7 = 140 characters, a Call-ID of 11 + 240
  // + 10 = 261 and a branch of 7 + 8 * 16 = 135.
  std::string extreme;
  for (int i = 0; i < 20; ++i) extreme += "extreme";
  std::string really;
  for (int i = 0; i < 40; ++i) really += "really";
  std::string caller;
  for (int i = 0; i < 3; ++i) caller += "amazinglylongcallername";
  std::string branch = "z9hG4bK";
  for (int i = 0; i < 8; ++i) branch += "verylonglonglong";
  const std::string callId = "longreq.one" + really + "longcallid";
  // 34 Vias: the topmost is the peer's own, so the answers come back to it.
  std::string vias = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) + ";branch=" + branch + "\r\n";
  // These are 32 Vias, from sip33 down to sip2, odd ones under the compact name "v" and even ones
  // as "Via". With the peer's above and host1's below they make 34.
  for (int i = 33; i >= 2; --i)
    vias += std::string(i % 2 ? "v" : "Via") + ": SIP/2.0/TCP sip" + std::to_string(i) + ".example.com;branch=z9hG4bK" +
            std::to_string(i) + "\r\n";
  vias += "Via: SIP/2.0/TCP host1.example.com;received=192.0.2.5;branch=" + branch + "\r\n";
  // The compact names F and l are mixed with full ones, and the From URI stands without angle
  // brackets, so its tag and the long parameters belong to the header and not to the URI.
  std::string text =
      "INVITE sip:carol@" + Host() + " SIP/2.0\r\n" +
      "To: \"I have a user name of " + extreme + " proportion\"<sip:carol@" + Host() +
      ";unknownparam1=verylonngvalue" + std::string(60, 'l') + ";longparamname" + std::string(100, 'n') +
      "=shortvalue;verylonngparameternamethatisnottoolongatallbutjustlongenoughtobeinteresting>\r\n"
      "F: sip:" + caller + "@example.net;tag=12982982982982982982982424;unknownheaderparamname" + std::string(100, 'e') +
      "=unknownheaderparamvalue" + std::string(100, 'v') + ";unknownValuelessparamname" + std::string(120, 'p') + "\r\n" +
      "Call-ID: " + callId + "\r\nCSeq: 3882340 INVITE\r\n" +
      "Unknown-Long" + std::string(60, 'L') + "-Name: unknown-long" + std::string(60, 'l') + "-value; unknown-long" +
      std::string(60, 'l') + "-parameter-name = unknown-long" + std::string(60, 'l') + "-parameter-value\r\n" + vias +
      "Max-Forwards: 68\r\nContact: <sip:" + caller + "@127.0.0.1:" + std::to_string(peer.Port()) +
      ">\r\nContent-Type: application/sdp\r\nl: " + std::to_string(sizeof kSdp - 1) + "\r\n\r\n" + kSdp;
  // Long, but one datagram of the size peers send over UDP.
  ASSERT_GT(text.size(), 3500u);
  ASSERT_LT(text.size(), 4096u);
  peer.Send(text, port_);
  // The Call-ID is read from the live transaction, so the predicate holds the table lock while it
  // looks. The lock is recursive and is released each time the predicate returns.
  auto incoming = sink.WaitForMatch("VYROnSIPInvite", [&](const Event& e) {
    const auto* h = std::get_if<SIPTransactionHandle>(&e.Args[0]);
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    return h && *h && (*h)->Msg.CallID.View() == callId;
  });
  ASSERT_TRUE(incoming) << "the long request never became a call";
  // The refusal that follows repeats the whole Call-ID, every Via in order and the From tag.
  auto call = std::get<SIPTransactionHandle>(incoming->Args[0]);
  ASSERT_EQ(SIPFinalizeINVITE(0, call), 1);
  std::string answer = FinalAnswer(peer, callId);
  ASSERT_FALSE(answer.empty());
  EXPECT_GE(Code(answer), 400) << answer;
  // The search includes the line end before the name, so only header lines count, and it moves on
  // by one character to get past the last hit. The 16 Vias sent as "v" must come back under the
  // full name, or the count falls short of 34.
  size_t viaLines = 0;
  for (size_t at = answer.find("\r\nVia:"); at != std::string::npos; at = answer.find("\r\nVia:", at + 1)) ++viaLines;
  EXPECT_EQ(viaLines, 34u) << answer;
  EXPECT_NE(answer.find(branch), std::string::npos);
  // sip2 is the last but one of the stack, so finding it shows that the answer was not cut off
  // part of the way down.
  EXPECT_NE(answer.find("sip2.example.com;branch=z9hG4bK2"), std::string::npos);
  EXPECT_NE(Header(answer, "From").find("tag=12982982982982982982982424"), std::string::npos);
  SIPDestroyTransaction(call);
}

}  // namespace
}  // namespace agenttest
