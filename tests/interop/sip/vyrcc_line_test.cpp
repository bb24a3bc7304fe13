// The real `vyrcc` with a small application that holds one SIP line, against SIPp callers, a
// Kamailio registrar and datagrams of the test's own: what a peer meets at the line (answers
// to many-stream offers, key presses by INFO both ways, a flood of calls bounded, an oversized
// request answered, a SHA-256 challenge answered).
#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/vyrcc_line.h"

namespace interop {
namespace {

// A caller offering video, audio and audio gets an answer with the same three streams (the
// other two refused with port 0, checked by SIPp), and the two keys it presses by INFO reach
// the page with their durations.
TEST_F(VyrccLine, AnswersStreamForStreamAndHandsInfoKeysToThePage) {
  ASSERT_TRUE(StartLine(FreeUdpPort(), true));
  ASSERT_TRUE(WaitForNote("listening")) << Diagnostics();
  ChildProcess sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_streams_info.xml", {"-m", "1"}));
  EXPECT_EQ(sipp.Wait(60000), 0) << SippLog("uac_streams_info.xml") << Diagnostics();
  ASSERT_TRUE(WaitForNote("finalized")) << Diagnostics();
  EXPECT_EQ(CountLines(seen_, "info:5:160"), 1) << seen_;
  EXPECT_EQ(CountLines(seen_, "info:#:250"), 1) << seen_;
}

// Once the call streams the line presses 1 by INFO, as the line's DTMF type asks: the caller
// (SIPp) takes the application/dtmf-relay body with "Signal=1" and only then hangs up.
TEST_F(VyrccLine, AKeyGoesOutByInfo) {
  ASSERT_TRUE(StartLine(FreeUdpPort(), true, "", "alice", "", true));
  ASSERT_TRUE(WaitForNote("listening")) << Diagnostics();
  ChildProcess sipp;
  ASSERT_TRUE(StartSipp(sipp, "uac_key_by_info.xml", {"-m", "1"}));
  EXPECT_EQ(sipp.Wait(60000), 0) << SippLog("uac_key_by_info.xml") << Diagnostics();
  ASSERT_TRUE(WaitForNote("finalized")) << Diagnostics();
  EXPECT_EQ(CountLines(seen_, "sendkey:0"), 1) << seen_;
}

// More callers than a person can answer: beyond the calls already ringing the line answers
// 480 at once, every ringing call ends when its caller cancels, and the page hears of each.
TEST_F(VyrccLine, AFloodOfCallsIsRefusedBeyondTheRingingOnes) {
  ASSERT_TRUE(StartLine(FreeUdpPort(), false));
  ASSERT_TRUE(WaitForNote("listening")) << Diagnostics();
  constexpr int kCalls = 120;
  ChildProcess sipp;
  // All calls start within about a second and ring for 1.5 s each: far more at once than ring.
  ASSERT_TRUE(StartSipp(sipp, "uac_ringing_flood.xml",
                        {"-m", std::to_string(kCalls), "-r", "120", "-l", std::to_string(kCalls)}));
  EXPECT_EQ(sipp.Wait(90000), 0) << SippLog("uac_ringing_flood.xml");
  // Settled once every call that rang has been cancelled (each note is written as it happens).
  int incoming = 0, cancelled = 0;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string notes = Notes();
        incoming = CountLines(notes, "incoming");
        cancelled = CountLines(notes, "cancelled");
        return incoming > 0 && cancelled == incoming;
      },
      30000))
      << incoming << " rang, " << cancelled << " cancelled\n" << Diagnostics();
  EXPECT_LT(incoming, kCalls) << "every call rang: nothing bounds a flood";
}

// A request too long for the line's receive buffer is answered 513, not dropped unanswered.
TEST_F(VyrccLine, AnOversizedRequestIsAnswered513) {
  ASSERT_TRUE(StartLine(FreeUdpPort(), false));
  ASSERT_TRUE(WaitForNote("listening")) << Diagnostics();
  agenttest::LoopbackPeer peer;
  const std::string port = std::to_string(port_), mine = std::to_string(peer.Port());
  std::string body = "v=0\r\no=big 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     "m=audio 40000 RTP/AVP 0\r\n";
  while (body.size() < 5000) body += "a=x-padding:" + std::string(60, 'p') + "\r\n";
  const std::string invite = "INVITE sip:alice@127.0.0.1:" + port + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + mine +
                             ";branch=z9hG4bKbig1\r\nFrom: <sip:big@127.0.0.1:" + mine +
                             ">;tag=big\r\nTo: <sip:alice@127.0.0.1:" + port +
                             ">\r\nCall-ID: oversized1\r\nCSeq: 1 INVITE\r\nContact: <sip:big@127.0.0.1:" + mine +
                             ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_GT(invite.size(), 4096u);
  peer.Send(invite, port_);
  const std::string answer = peer.Receive(20000);
  EXPECT_EQ(agenttest::StatusOf(answer), 513) << answer << Diagnostics();
  EXPECT_NE(agenttest::Header(answer, "Call-ID").find("oversized1"), std::string::npos) << answer;
  ASSERT_TRUE(WaitForNote("listening"));
  EXPECT_EQ(CountLines(seen_, "incoming"), 0) << "the page never hears of a request it cannot have whole";
}

// A registrar that challenges with SHA-256 digest gets a SHA-256 answer and registers the line.
TEST_F(VyrccLine, RegistersWhereTheRegistrarAsksForSHA256) {
  Registrar registrar;
  ASSERT_TRUE(registrar.Start(dir_, {}, "SHA-256")) << registrar.Output();
  ASSERT_TRUE(StartLine(FreeUdpPort(), false, "127.0.0.1:" + std::to_string(registrar.Port()), "alice", "wonderland"));
  ASSERT_TRUE(WaitForNote("registered")) << Diagnostics() << registrar.Output();
  EXPECT_EQ(registrar.StatusForUser("alice"), 200) << "the registrar holds the line's binding";
}

// An application that quits in the middle of a call leaves no peer in a call with nobody: the
// call ends as FinalizeSession would end it, and the peer (SIPp) takes that end and finishes.
struct QuitCase {
  const char* name;
  const char* scenario;  // the peer's side
  bool lineCalls;        // the line places the call (else SIPp calls the line)
  bool answer;           // the line answers the call that comes in
  const char* quitWhen;  // "ringing" or "answered"
};
const QuitCase kQuitCases[] = {
    {"OursAnswered", "uas_answer.xml", true, false, "answered"},     // hung up: BYE
    {"OursRinging", "uas_cancel.xml", true, false, "ringing"},       // cancelled: CANCEL
    {"TheirsAnswered", "uac_hung_up.xml", false, true, "answered"},  // hung up: BYE
    {"TheirsRinging", "uac_refused_480.xml", false, false, "ringing"},  // refused: 480
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class QuitInACall : public VyrccLine, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitInACall, ThePeerHearsTheCallEnd) {
  const QuitCase& c = GetParam();
  const int sippPort = FreeUdpPort();
  port_ = FreeUdpPort();
  ChildProcess sipp;
  std::vector<std::string> argv{"sipp", "-sf", LineData(c.scenario), "-i", "127.0.0.1", "-p", std::to_string(sippPort),
                                "-timeout", "60s", "-timeout_error", "-nostdin", "-mi", "127.0.0.1", "-mp",
                                std::to_string(FreeUdpPort(true)), "-trace_err", "-error_file",
                                dir_ + "/" + c.scenario + ".errors", "-m", "1", "-s", "alice"};
  if (c.lineCalls) ASSERT_TRUE(sipp.Start(argv, dir_ + "/" + c.scenario + ".out"));
  ASSERT_TRUE(StartApp("quit_app", {{"@ID@", "vyr.test.quit." + std::to_string(port_)},
                                    {"@USER@", "alice"},
                                    {"@LOCAL_PORT@", std::to_string(port_)},
                                    {"@PEER@", c.lineCalls ? "sip:bob@127.0.0.1:" + std::to_string(sippPort) : ""},
                                    {"@ANSWER@", c.answer ? "true" : "false"},
                                    {"@QUIT_WHEN@", c.quitWhen}}));
  if (!c.lineCalls) {
    ASSERT_TRUE(WaitForNote("listening")) << Diagnostics();
    argv.push_back("127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(sipp.Start(argv, dir_ + "/" + c.scenario + ".out"));
  }
  EXPECT_EQ(process_.Wait(60000), 0) << Diagnostics();
  EXPECT_EQ(CountLines(Notes(), "quit"), 1) << Diagnostics();
  EXPECT_EQ(sipp.Wait(60000), 0) << "the peer never heard the call end\n" << SippLog(c.scenario) << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Calls, QuitInACall, ::testing::ValuesIn(kQuitCases),
                         [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace interop
