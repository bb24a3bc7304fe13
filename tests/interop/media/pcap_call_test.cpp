// A caller (SIPp) plays a PCMU stream from a capture file into a call that our agent answers
// from its script event; the bridge records the call, and the recording must be the stream's
// audio. The capture is written by the test from speech that sox encodes; Kamailio is the
// registrar. Every peer runs on a loopback port the test picks and is stopped by it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "media/call_media.h"
#include "media/media_bridge.h"
#include "media/media_session.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_transport.h"
#include "sip/sip_table.h"
#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"
#include "tests/sip/agent/agent_fixture.h"

namespace interop {
namespace {

using agenttest::WaitingSink;

// A capture of one RTP stream (PCMU, 20 ms packets) from 127.0.0.1:6000 to 127.0.0.1:6002, as
// a network capture tool would write it: Ethernet, IPv4, UDP, RTP.
std::string PcmuCapture(const std::string& ulaw) {
  std::string out;
  auto put16 = [&](uint32_t v) { out.push_back(char(v & 0xFF)), out.push_back(char(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  auto be16 = [](std::string& s, uint32_t v) { s.push_back(char(v >> 8)), s.push_back(char(v & 0xFF)); };
  put32(0xA1B2C3D4);
  put16(2);
  put16(4);
  put32(0);
  put32(0);
  put32(65535);
  put32(1);
  const size_t frames = ulaw.size() / 160;
  for (size_t k = 0; k < frames; ++k) {
    std::string rtp;
    rtp.push_back(char(0x80));
    rtp.push_back(char(k == 0 ? 0x80 : 0x00));  // marker on the first packet, payload type 0
    be16(rtp, 1000 + k);
    const uint32_t ts = static_cast<uint32_t>(k * 160);
    be16(rtp, ts >> 16);
    be16(rtp, ts & 0xFFFF);
    be16(rtp, 0x1234);
    be16(rtp, 0x5678);
    rtp += ulaw.substr(k * 160, 160);
    std::string udp;
    be16(udp, 6000);
    be16(udp, 6002);
    be16(udp, 8 + rtp.size());
    be16(udp, 0);
    udp += rtp;
    std::string ip;
    ip.push_back(0x45);
    ip.push_back(0);
    be16(ip, 20 + udp.size());
    be16(ip, k);
    be16(ip, 0);
    ip.push_back(64);
    ip.push_back(17);
    be16(ip, 0);
    ip += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += (uint8_t(ip[i]) << 8) | uint8_t(ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = char((~sum >> 8) & 0xFF);
    ip[11] = char(~sum & 0xFF);
    std::string eth(12, '\0');
    eth[5] = 1;
    eth[11] = 2;
    eth += std::string("\x08\x00", 2);
    const std::string frame = eth + ip + udp;
    const uint64_t usec = static_cast<uint64_t>(k) * 20000;
    put32(static_cast<uint32_t>(usec / 1000000));
    put32(static_cast<uint32_t>(usec % 1000000));
    put32(frame.size());
    put32(frame.size());
    out += frame;
  }
  return out;
}

class MediaInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vyr-media-interop-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(dir_.empty());
    registrar_ = new Registrar();
    ASSERT_TRUE(registrar_->Start(dir_)) << registrar_->Output();
    registrarPort_ = registrar_->Port();
  }
  static void TearDownTestSuite() {
    delete registrar_;
    registrar_ = nullptr;
    if (!std::getenv("VYR_KEEP_INTEROP") && !dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    SIPInstallAgent();
    media::InstallMediaBridge();
    auto& s = SIPServices();
    s.Timers = &timers;
    s.Clock = &clock;
    s.Events = &sink;
    s.GlobalState = [] { return 1; };
  }
  void TearDown() override {
    for (auto& a : accounts) {
      SIPSignalToClose(a);
      a->Connection.Socket = -1;
    }
    EXPECT_TRUE(SIPWaitAgentThreads(5000));
    EXPECT_TRUE(WaitUntil([] { return media::SIPMediaSessionCount() == 0; }, 5000));
    for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
    for (auto& a : accounts) SIPDestroyTransaction(a);
    auto& s = SIPServices();
    s.Timers = nullptr;
    s.Clock = nullptr;
    s.Events = nullptr;
    s.GlobalState = nullptr;
  }

  SIPTransactionHandle Registered() {
    auto a = SIPCreateTransaction({}, {}, {});
    a->ScriptOwned = 1;
    SIPSettings& s = a->Settings;
    s.Container = 7;
    s.User.Set("alice");
    s.DisplayName.Set("Alice");
    s.Domain.Set("127.0.0.1:" + std::to_string(registrarPort_));
    s.AuthenticationUser.Set("alice");
    s.AuthenticationPassword = "wonderland";
    SIPSetAccountIdentity(*a);
    accounts.push_back(a);
    EXPECT_EQ(SIPStartListener(a), 0);
    EXPECT_TRUE(sink.WaitFor("VYROnSIPRegister")) << ReadFile(dir_ + "/registrar.out");
    return a;
  }

  static std::string dir_;
  static int registrarPort_;
  static Registrar* registrar_;

  RealTimers timers;
  OffsetClock clock;
  WaitingSink sink;
  std::vector<SIPTransactionHandle> accounts;
};

std::string MediaInterop::dir_;
int MediaInterop::registrarPort_ = 0;
Registrar* MediaInterop::registrar_ = nullptr;

TEST_F(MediaInterop, RecordingOfACallIsTheStreamTheCallerPlayed) {
  // Two seconds of speech as PCMU, its capture, and the exact decode sox makes of it.
  const std::string ulaw = dir_ + "/speech.ul", decoded = dir_ + "/speech.raw", pcap = dir_ + "/speech.pcap";
  ChildProcess sox;
  ASSERT_TRUE(sox.Start({"sox", "-t", "raw", "-r", "8000", "-e", "signed-integer", "-b", "16", "-c", "1",
                         std::string(VYR_SOURCE_DIR) + "/tests/media/data/speech8k.raw", "-t", "ul", ulaw, "trim", "0", "2"},
                        dir_ + "/sox.out"));
  ASSERT_EQ(sox.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
  ChildProcess back;
  ASSERT_TRUE(back.Start({"sox", "-t", "ul", "-r", "8000", "-c", "1", ulaw, "-t", "raw", "-e", "signed-integer", "-b",
                          "16", decoded},
                         dir_ + "/sox2.out"));
  ASSERT_EQ(back.Wait(10000), 0) << ReadFile(dir_ + "/sox2.out");
  WriteFile(pcap, PcmuCapture(ReadFile(ulaw)));
  std::string scenario = ReadFile(MediaData("uac_pcap_call.xml"));
  scenario.replace(scenario.find("@PCAP@"), 6, pcap);
  scenario.replace(scenario.find("@PAUSE@"), 7, "2600");
  WriteFile(dir_ + "/uac_pcap_call.xml", scenario);

  auto account = Registered();
  SIPTransactionHandle call;
  std::mutex callLock;
  sink.answer = [&](const agenttest::Event& e) -> uint32_t {
    if (e.Name == "VYROnSIPInvite") {
      auto c = std::get<SIPTransactionHandle>(e.Args[0]);
      {
        std::lock_guard<std::mutex> guard(callLock);
        call = c;
      }
      c->Focus = 1;
      {
        std::lock_guard<std::mutex> guard(c->RecordingLock);
        c->Recording = 1;
        c->RecordToMemory = 1;
      }
      EXPECT_EQ(SIPAcceptInvite(c, nullptr), 0);
    }
    return 8193;
  };
  ChildProcess sipp;
  const int port = FreeUdpPort();
  ASSERT_TRUE(sipp.Start({"sipp", "-sf", dir_ + "/uac_pcap_call.xml", "-i", "127.0.0.1", "-p", std::to_string(port),
                          "-m", "1", "-timeout", "20s", "-timeout_error", "-nostdin", "-mi", "127.0.0.1", "-mp",
                          std::to_string(FreeUdpPort(true)), "-trace_err", "-error_file", dir_ + "/sipp.errors", "-s",
                          "alice", "127.0.0.1:" + std::to_string(account->Connection.ListenerPort)},
                         dir_ + "/sipp.out"));
  EXPECT_EQ(sipp.Wait(20000), 0) << ReadFile(dir_ + "/sipp.out") << ReadFile(dir_ + "/sipp.errors");
  ASSERT_TRUE(sink.WaitFor("VYROnSIPInviteFinalized"));
  ASSERT_TRUE(WaitUntil([] { return media::SIPMediaSessionCount() == 0; }, 5000));
  EXPECT_TRUE(sink.WaitFor("VYROnStopRTPMedia"));

  std::vector<int16_t> recorded;
  int recordedRate = 0;
  {
    std::lock_guard<std::mutex> guard(callLock);
    ASSERT_TRUE(call);
    std::lock_guard<std::mutex> rec(call->RecordingLock);
    for (const auto& block : call->RecordPending) {
      const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
      recorded.insert(recorded.end(), s, s + block.size() / 2);
    }
    call->Recording = 0;
    call->RecordPending.clear();
    recordedRate = call->RecordSampleRate;
  }
  const std::vector<int16_t> reference = ReadPcm(decoded);
  ASSERT_EQ(reference.size(), 16000u);
  // The recording is the call's sent silence plus the received stream, starting at most a
  // second before the stream did.
  ASSERT_GE(recorded.size(), 12000u);
  EXPECT_EQ(recordedRate, 8000);
  // The jitter buffer may stretch or shorten the stream a little where the caller's pacing and
  // the audio device's clock drift apart, and the recording joins two device threads that run
  // on their own clocks, so each 100 ms of speech is found on its own.
  const std::vector<double> found = PieceCorrelations(reference, recorded);
  ASSERT_GE(found.size(), 8u);
  const double median = Median(found);
  EXPECT_GE(median, 0.85);
  RecordProperty("median_correlation_x1000", static_cast<int>(median * 1000));
}

}  // namespace
}  // namespace interop
