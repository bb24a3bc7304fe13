// Two real containers on one machine, each running a small call application on the file audio
// backend: both register with Kamailio, one calls the other directly, the other answers from its
// script, both talk for a few seconds and the caller hangs up. Each side's played-out audio and
// its call recording must hold the other side's speech, and both pages see the media events in
// their order, down to the end of the call.
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/interop/media/container_call.h"
#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"

namespace interop {
namespace {

class TwoContainerCall : public ContainerCallFixture {};

TEST_F(TwoContainerCall, EachSideHearsAndRecordsTheOtherAndHangUpEndsBothInOrder) {
  // Alice says the speech, Bob says it backwards: neither can be taken for the other.
  const std::vector<int16_t> aliceSays = MakeSpeech("alice", false);
  const std::vector<int16_t> bobSays = MakeSpeech("bob", true);
  ASSERT_EQ(aliceSays.size(), 20000u);

  Side callee, caller;
  callee.role = "callee", callee.user = "bob", callee.password = "builder";
  caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
  callee.localPort = FreeUdpPort();
  MakeApplication(callee, "0x5101", "");

  ASSERT_TRUE(StartSide(callee, dir_ + "/bob.wav"));
  ASSERT_TRUE(WaitUntil([&] { return callee.Notes().find("registered") != std::string::npos; }, 60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log") << registrar_.Output();
  ASSERT_TRUE(MakeAndStartCaller(caller, "0x5102", callee.localPort, dir_ + "/alice.wav"));
  EXPECT_EQ(caller.process.Wait(120000), 0) << caller.Notes() << ReadFile(caller.folder + "/console.txt");
  EXPECT_EQ(callee.process.Wait(60000), 0) << callee.Notes() << ReadFile(callee.folder + "/console.txt");

  // The caller's page: registered, called, was answered, streamed both ways, hung up; then the
  // session ends sending first, then receiving, then the media, and last the call itself.
  const std::vector<std::string> a = caller.NoteLines();
  const std::vector<std::string> aOrder{"registered", "invite:0", "ringing", "VYROnPlayRTPMedia:1",
                                        "VYROnRTPStartStreaming:2", "VYROnRTPStartStreaming:1", "recording:true",
                                        "hangup:0", "VYROnRTPStopStreaming:2", "VYROnRTPStopStreaming:1",
                                        "VYROnStopRTPMedia:1", "VYROnSIPInviteFinalized", "recording:false", "exit:0"};
  int last = -1;
  for (const std::string& step : aOrder) {
    const int at = IndexOf(a, step);
    EXPECT_GT(at, last) << step << "\n" << Joined(a);
    last = std::max(last, at);
  }
  EXPECT_NE(IndexOf(a, "answered"), -1) << Joined(a);
  // The callee answered from its script and its session ends in the same order, on the
  // caller's hang-up.
  const std::vector<std::string> b = callee.NoteLines();
  const std::vector<std::string> bOrder{"registered", "incoming", "accept:0", "VYROnPlayRTPMedia:2",
                                        "VYROnRTPStartStreaming:2", "VYROnRTPStartStreaming:1", "recording:true",
                                        "VYROnRTPStopStreaming:2", "VYROnRTPStopStreaming:1", "VYROnStopRTPMedia:2",
                                        "VYROnSIPInviteFinalized", "recording:false", "exit:0"};
  last = -1;
  for (const std::string& step : bOrder) {
    const int at = IndexOf(b, step);
    EXPECT_GT(at, last) << step << "\n" << Joined(b);
    last = std::max(last, at);
  }
  for (const auto* side : {&a, &b}) {
    for (const std::string& line : *side) {
      EXPECT_EQ(line.find("error"), std::string::npos) << Joined(*side);
    }
  }

  // What each speaker played is the other side's speech: each 250 ms of it is found again with
  // a median correlation of at least 0.6, and at least 0.15 above the side's own speech, which
  // it never heard (unrelated speech still reaches about 0.5 at its best lag, vowels being
  // alike). The margin is for a loaded machine, whose jitter buffer stretches and shortens more
  // of the stream.
  struct Heard {
    Side* side;
    const std::vector<int16_t>* other;
    const std::vector<int16_t>* own;
  };
  constexpr size_t kPiece = 2000;  // 250 ms: long enough that unrelated speech does not match
  for (const Heard& h : {Heard{&caller, &bobSays, &aliceSays}, Heard{&callee, &aliceSays, &bobSays}}) {
    WavContent playout;
    ASSERT_TRUE(ReadWavFile(h.side->folder + "/playout.wav", &playout)) << h.side->role;
    const std::vector<int16_t> heard = Channel0At8k(playout);
    ASSERT_GE(heard.size(), 16000u) << h.side->role;  // at least two seconds
    const std::vector<double> found = PieceCorrelations(*h.other, heard, kPiece);
    ASSERT_GE(found.size(), 4u);
    EXPECT_GE(Median(found), 0.6) << h.side->role;
    RecordProperty(h.side->role + "_playout_median_x1000", static_cast<int>(Median(found) * 1000));
    const double unrelated = Median(PieceCorrelations(*h.own, heard, kPiece));
    EXPECT_GE(Median(found) - unrelated, 0.15) << h.side->role;
    RecordProperty(h.side->role + "_playout_own_median_x1000", static_cast<int>(unrelated * 1000));

    // The call recording: a plain mono WAV of both sides mixed at the call's rate (opus, the
    // best codec both containers offer, is mixed at 32 kHz), with the container's trailer. The
    // side's own speech lies on top of the other's at the same level, so the other's is found
    // with a median of at least 0.4 (about 0.7 for a clean mix of two).
    WavContent recording;
    ASSERT_TRUE(ReadWavFile(h.side->folder + "/recording.wav", &recording, 4114)) << h.side->role;
    EXPECT_EQ(recording.rate, 32000);
    EXPECT_EQ(recording.channels, 1);
    const std::string bytes = ReadFile(h.side->folder + "/recording.wav");
    ASSERT_GT(bytes.size(), 44u + 4114u);
    EXPECT_EQ(bytes.substr(bytes.size() - 4114, 4), "xVYR");
    EXPECT_NE(bytes.find("media call of " + h.side->user, bytes.size() - 4106), std::string::npos);
    const std::vector<int16_t> recorded = Channel0At8k(recording);
    ASSERT_GE(recorded.size(), 16000u) << h.side->role;
    const std::vector<double> inRecording = PieceCorrelations(*h.other, recorded, kPiece);
    EXPECT_GE(Median(inRecording), 0.4) << h.side->role;
    RecordProperty(h.side->role + "_recording_median_x1000", static_cast<int>(Median(inRecording) * 1000));
  }

  // The container writes what the media did when the session ended, to its log and console.
  for (Side* side : {&caller, &callee}) {
    const std::string log = ReadFile(side->folder + "/vyrcc.log");
    EXPECT_NE(log.find("SIPSessionWaitThread: Statistics - SIP: "), std::string::npos) << side->role;
    EXPECT_NE(log.find("Codec: opus"), std::string::npos) << side->role;
    // An answer from script is not held up by the session's own events to the page.
    EXPECT_EQ(log.find("did not start in time"), std::string::npos) << side->role;
    const std::string console = ReadFile(side->folder + "/console.txt");
    EXPECT_NE(console.find("SIPSessionWaitThread: Statistics - SIP: "), std::string::npos) << console;
    EXPECT_NE(console.find("Lost: 0 (0%)"), std::string::npos) << console;
  }
}

// The bundled sample application as a softphone with an account from start-up definitions named
// on the command line: it registers, answers the call it gets, talks, and the container reports
// the call's media on its console; a second start of the container ends it with its exit code.
TEST_F(TwoContainerCall, SampleSoftphoneWithAnAccountAnswersACall) {
  const std::vector<int16_t> aliceSays = MakeSpeech("alice", false);
  MakeSpeech("bob", true);
  Side sample, caller;
  sample.role = "sample", sample.folder = dir_ + "/sample";
  caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
  sample.localPort = FreeUdpPort();
  std::filesystem::create_directories(sample.folder + "/run");
  WriteFile(sample.folder + "/account.def", "application\n\tmacros\n\t\tsampleaccount: bob:builder@127.0.0.1:" +
                                                std::to_string(registrar_.Port()) + "\n\t\tsampleport: " +
                                                std::to_string(sample.localPort) + "\n");
  const std::vector<std::string> env{"env", "XDG_RUNTIME_DIR=" + sample.folder + "/run", "VYR_AUDIO_BACKEND=file",
                                     "VYR_AUDIO_CAPTURE_WAV=" + dir_ + "/bob.wav",
                                     "VYR_AUDIO_PLAYOUT_WAV=" + sample.folder + "/playout.wav",
                                     "ASAN_OPTIONS=detect_leaks=0", Container(), "--verbose"};
  std::vector<std::string> args = env;
  args.insert(args.end(), {"log(" + sample.folder + "/vyrcc.log)", "def(" + sample.folder + "/account.def)"});
  ASSERT_TRUE(sample.process.Start(args, sample.folder + "/console.txt"));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(sample.folder + "/vyrcc.log").find("Label=\"VYROnSIPRegister\"") !=
                                     std::string::npos; },
                        60000))
      << ReadFile(sample.folder + "/vyrcc.log");
  ASSERT_TRUE(MakeAndStartCaller(caller, "0x5102", sample.localPort, dir_ + "/alice.wav"));
  EXPECT_EQ(caller.process.Wait(120000), 0) << caller.Notes();
  const std::vector<std::string> a = caller.NoteLines();
  EXPECT_LT(IndexOf(a, "answered"), IndexOf(a, "VYROnSIPInviteFinalized")) << Joined(a);
  EXPECT_NE(IndexOf(a, "answered"), -1) << Joined(a);

  // The sample heard the caller, and its console tells what the call's media did.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(sample.folder + "/console.txt").find("Statistics") != std::string::npos; },
                        60000));
  const std::string console = ReadFile(sample.folder + "/console.txt");
  EXPECT_NE(console.find("Codec: opus"), std::string::npos) << console;
  EXPECT_NE(console.find("RTT: "), std::string::npos) << console;
  WavContent playout;
  ASSERT_TRUE(ReadWavFile(sample.folder + "/playout.wav", &playout));
  EXPECT_GE(Median(PieceCorrelations(aliceSays, Channel0At8k(playout), 2000)), 0.6);

  // Closed from outside: the running copy takes over the second start's "/exit=5".
  ChildProcess second;
  args = env;
  args.insert(args.end(), {"opt(noloader)", "/exit=5"});
  ASSERT_TRUE(second.Start(args, sample.folder + "/second.txt"));
  EXPECT_EQ(second.Wait(60000), 0) << ReadFile(sample.folder + "/second.txt");
  EXPECT_EQ(sample.process.Wait(60000), 5) << console;
}

// Without an account the sample calls from one of its lines to the other through the SIP stack
// (no registrar), talks on the file backend, hangs up and ends by itself with 0, after writing
// each call's media to its console.
TEST_F(TwoContainerCall, SampleWithoutAnAccountCallsBetweenItsOwnLinesAndEndsWithZero) {
  MakeSpeech("line", false);
  Side sample;
  sample.role = "sample", sample.folder = dir_ + "/sample";
  std::filesystem::create_directories(sample.folder + "/run");
  std::vector<std::string> args{"env",
                                "XDG_RUNTIME_DIR=" + sample.folder + "/run",
                                "VYR_AUDIO_BACKEND=file",
                                "VYR_AUDIO_CAPTURE_WAV=" + dir_ + "/line.wav",
                                "VYR_AUDIO_PLAYOUT_WAV=" + sample.folder + "/playout.wav",
                                "ASAN_OPTIONS=detect_leaks=0",
                                Container(),
                                "--verbose",
                                "log(" + sample.folder + "/vyrcc.log)"};
  ASSERT_TRUE(sample.process.Start(args, sample.folder + "/console.txt"));
  EXPECT_EQ(sample.process.Wait(120000), 0) << ReadFile(sample.folder + "/console.txt");
  const std::string console = ReadFile(sample.folder + "/console.txt");
  const std::string log = ReadFile(sample.folder + "/vyrcc.log");
  // No line registered anywhere; both ends of the one call wrote their media.
  EXPECT_EQ(log.find("REGISTER sip:"), std::string::npos);
  size_t first = console.find("Statistics");
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_NE(console.find("Statistics", first + 1), std::string::npos) << console;
  EXPECT_NE(console.find("Codec: opus"), std::string::npos) << console;
  for (const char* field : {"Sent: ", "Received: ", "Lost: ", "Jitter: ", "RTT: "})
    EXPECT_NE(console.find(field, first), std::string::npos) << field << console;
  // Each line heard the other: the shared playout is not silence.
  WavContent playout;
  ASSERT_TRUE(ReadWavFile(sample.folder + "/playout.wav", &playout));
  const std::vector<int16_t> heard = Channel0At8k(playout);
  double energy = 0;
  for (int16_t v : heard) energy += static_cast<double>(v) * v;
  ASSERT_FALSE(heard.empty());
  EXPECT_GT(std::sqrt(energy / heard.size()), 100.0);
}

// A call recorded to a disk that fills up during the call: the page hears it through the
// recording's error event with the system's "disk full" (112) while the call goes on, instead
// of the recording stopping without a word. The disk is a small file system the test mounts.
TEST_F(TwoContainerCall, ARecordingThatFillsItsDiskTellsThePage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  MakeSpeech("alice", false);
  MakeSpeech("bob", true);
  Side callee, caller;
  callee.role = "callee", callee.user = "bob", callee.password = "builder";
  caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
  callee.localPort = FreeUdpPort();
  MakeApplication(callee, "0x5105", "");
  // The callee records onto 32 kB: a second of the call's audio or less.
  const std::string small = callee.folder + "/small";
  std::filesystem::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k") != 0) GTEST_SKIP() << "no small file system here";
  std::string app = ReadFile(callee.folder + "/app.js");
  const std::string before = callee.folder + "/recording.wav";
  app.replace(app.find(before), before.size(), small + "/recording.wav");
  WriteFile(callee.folder + "/app.js", app);
  ASSERT_TRUE(StartSide(callee, dir_ + "/bob.wav"));
  ASSERT_TRUE(WaitUntil([&] { return callee.Notes().find("registered") != std::string::npos; }, 60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log") << registrar_.Output();
  ASSERT_TRUE(MakeAndStartCaller(caller, "0x5106", callee.localPort, dir_ + "/alice.wav"));
  EXPECT_EQ(caller.process.Wait(120000), 0) << caller.Notes();
  EXPECT_EQ(callee.process.Wait(60000), 0) << callee.Notes();
  umount2(small.c_str(), MNT_DETACH);
  const std::vector<std::string> b = callee.NoteLines();
  const int recording = IndexOf(b, "recording:true");
  int full = -1;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] == "recorderror:112" && full < 0) full = static_cast<int>(i);
  EXPECT_GT(recording, -1) << Joined(b);
  EXPECT_GT(full, recording) << Joined(b);
  // The call itself went on to its end.
  EXPECT_GT(IndexOf(b, "VYROnSIPInviteFinalized"), full) << Joined(b);
  EXPECT_NE(ReadFile(callee.folder + "/vyrcc.log").find("Recording stopped (112)"), std::string::npos);
}

// Ended from outside (SIGTERM) while registered, a container ends as its own exit does: it
// withdraws its binding, so the registrar knows the user no more, and the process ends.
TEST_F(TwoContainerCall, ATerminatedContainerWithdrawsItsRegistration) {
  MakeSpeech("bob", true);
  Side callee;
  callee.role = "callee", callee.user = "bob", callee.password = "builder";
  callee.localPort = FreeUdpPort();
  MakeApplication(callee, "0x5104", "");
  ASSERT_TRUE(StartSide(callee, dir_ + "/bob.wav"));
  ASSERT_TRUE(WaitUntil([&] { return callee.Notes().find("registered") != std::string::npos; }, 60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log") << registrar_.Output();
  ASSERT_EQ(kill(callee.process.Pid(), SIGTERM), 0);
  EXPECT_NE(callee.process.Wait(60000), -1) << "the container did not end";
  const std::string log = ReadFile(callee.folder + "/vyrcc.log");
  EXPECT_NE(log.find("withdrawing the binding"), std::string::npos) << log;
  EXPECT_EQ(registrar_.StatusForUser("bob"), 404) << log;
}

}  // namespace
}  // namespace interop
