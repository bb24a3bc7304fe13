// The real `vyrcc` with a small application that holds one SIP line, against SIPp callers, a
// Kamailio registrar and datagrams of the test's own: what a peer meets at the line (answers
// to many-stream offers, key presses by INFO both ways, a flood of calls bounded, an oversized
// request answered, a SHA-256 challenge answered).
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"

namespace interop {
namespace {

std::string LineData(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/" + name; }

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(line + "\n", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') ++n;
    at += line.size();
  }
  return n;
}

class VyrccLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vyr-sip-line-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(std::filesystem::exists(Container())) << "the container is not built: " << Container();
  }
  void TearDown() override {
    process_.Stop();
    if (!std::getenv("VYR_KEEP_INTEROP") && !dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }
  static std::string Container() { return std::string(VYR_BINARY_DIR) + "/app/vyrcc"; }

  // Starts the line: a direct line on `port` when `domain` is empty, else one that registers
  // there. `answer`: whether it answers the calls it gets.
  bool StartLine(int port, bool answer, const std::string& domain = "", const std::string& user = "alice",
                 const std::string& password = "", bool sendKey = false) {
    port_ = port;
    const std::map<std::string, std::string> values{
        {"@ROLE@", "line"},
        {"@ID@", "vyr.test.line." + std::to_string(port)},
        {"@USER@", user},
        {"@PASSWORD@", password},
        {"@DOMAIN@", domain},
        {"@LOCAL_PORT@", std::to_string(port)},
        {"@ANSWER@", answer ? "true" : "false"},
        {"@SEND_KEY@", sendKey ? "true" : "false"},
        {"@NOTES@", "C:" + dir_ + "/notes.txt"},
        {"@LIFETIME_MS@", "100000"},  // a bound for a stuck test, with room for a loaded machine
    };
    std::filesystem::create_directories(dir_ + "/run");
    for (const char* name : {"Loader.def", "Loader.html", "app.js"}) {
      std::string text = ReadFile(LineData(std::string("line_app/") + name));
      for (const auto& [key, value] : values)
        for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
      WriteFile(dir_ + "/" + name, text);
    }
    return process_.Start({"env", "XDG_RUNTIME_DIR=" + dir_ + "/run", "VYR_AUDIO_BACKEND=file",
                           "ASAN_OPTIONS=detect_leaks=0", Container(), "log(" + dir_ + "/vyrcc.log)",
                           dir_ + "/Loader.html"},
                          dir_ + "/console.txt");
  }
  std::string Notes() const { return ReadFile(dir_ + "/notes.txt"); }
  // Waits until the notes hold `line` `count` times; `seen_` keeps the text that did (the page
  // rewrites its notes file, so a read between two of its writes may find it cut short).
  bool WaitForNote(const std::string& line, int count = 1, int timeoutMs = 30000) {
    return WaitUntil(
        [&] {
          std::string notes = Notes();
          if (CountLines(notes, line) < count) return false;
          seen_ = std::move(notes);
          return true;
        },
        timeoutMs);
  }
  std::string Diagnostics() const {
    return "notes:\n" + Notes() + "console:\n" + ReadFile(dir_ + "/console.txt");
  }

  bool StartSipp(ChildProcess& p, const std::string& scenario, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"sipp", "-sf", LineData(scenario), "-i", "127.0.0.1", "-p",
                                  std::to_string(FreeUdpPort()), "-timeout", "60s", "-timeout_error", "-nostdin",
                                  "-mi", "127.0.0.1", "-mp", std::to_string(FreeUdpPort(true)), "-trace_err",
                                  "-error_file", dir_ + "/" + scenario + ".errors", "-s", "alice"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("127.0.0.1:" + std::to_string(port_));
    return p.Start(argv, dir_ + "/" + scenario + ".out");
  }
  std::string SippLog(const std::string& scenario) {
    return ReadFile(dir_ + "/" + scenario + ".out") + ReadFile(dir_ + "/" + scenario + ".errors");
  }

  std::string dir_;
  std::string seen_;
  int port_ = 0;
  ChildProcess process_;
};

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

}  // namespace
}  // namespace interop
