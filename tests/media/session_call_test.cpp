// Two calls, each on its own engine, run their media sessions against each other over
// 127.0.0.1 through the bridge: the callee hears and records the caller's speech, hears it
// louder when its speaker is turned up, the script events come in their order, and hang-up
// tears both sessions down.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/voice/voice_engine.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/media_session.h"
#include "core/runtime/logging.h"
#include "platform/net/winsock.h"
#include "sip/sip_media_link.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

std::vector<std::string> EventsOf(const std::vector<std::string>& all, uint32_t call) {
  std::vector<std::string> out;
  const std::string prefix = std::to_string(call) + ":";
  for (const auto& e : all)
    if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
  return out;
}

// Repeated streaming reports collapse to one line each, which is what the order is about.
std::vector<std::string> Distinct(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  return out;
}

std::mutex g_logLock;
std::vector<std::string> g_log;
void KeepLine(const char* text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_log.push_back(text);
}
bool Logged(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_logLock);
  for (const auto& l : g_log)
    if (l.find(line) != std::string::npos) return true;
  return false;
}

class SessionCall : public ::testing::Test {
 protected:
  SessionCall() : ha(&clock), hb(&clock) {
    savedEvents = SIPServices().Events;
    SIPServices().Events = &sink;
    SetMediaContainerEventSink([this](uint32_t c, std::string_view name) {
      std::lock_guard<std::mutex> guard(sink.lock);
      sink.events.push_back("container" + std::to_string(c) + ":" + std::string(name));
    });
    test::UseSteppedSessionTiming(&ticks);
  }
  ~SessionCall() override {
    test::EndCallMedia({a, b});
    SetMediaContainerEventSink(nullptr);
    SIPServices().Events = savedEvents;
  }
  static bool WaitFor0Sessions() {
    return test::WaitFor([] { return SIPMediaSessionCount() == 0; });
  }
  SIPTransactionHandle Prepare(uint32_t box, uint32_t serial, test::DrivenHolder& h, int localPort, int remotePort,
                               int mode) {
    auto call = test::MakeCall(box, serial);
    call->Focus = 1;
    call->MediaChannel = std::make_shared<SIPMediaChannel>();
    engine::CodecInst pcmu;
    SIPVEChannel probe;
    probe.holder = &h.holder;
    EXPECT_EQ(probe.FindCodec("PCMU", 8000, &pcmu), 1);
    probe.holder = nullptr;
    call->MediaChannel->SendCodec = pcmu;
    call->MediaChannel->CodecChosen = 1;
    call->MediaAddress.Set("127.0.0.1");
    call->MediaPort = localPort;
    SDPSessionInfo& sdp = mode == 1 ? call->Msg.AnswerSDP : call->Msg.OfferSDP;
    sdp.AudioPresent = 1;
    sdp.ConnectionAddress.Set("127.0.0.1");
    sdp.MediaPort = remotePort;
    CallMediaFor(call)->channel.holder = &h.holder;
    return call;
  }
  static int PacketsReceived(test::DrivenHolder& h, int channel) {
    engine::voe::CallStatistics s;
    h.holder.rtpRtcp->GetRTCPStatistics(channel, s);
    return s.packetsReceived;
  }
  static int PacketsSent(test::DrivenHolder& h, int channel) {
    engine::voe::CallStatistics s;
    h.holder.rtpRtcp->GetRTCPStatistics(channel, s);
    return s.packetsSent;
  }

  test::TestClock clock;
  test::DrivenHolder ha, hb;
  test::RecordingSink sink;
  SIPEventSink* savedEvents = nullptr;
  std::atomic<uint32_t> ticks{5000};
  SIPTransactionHandle a, b;
};

TEST_F(SessionCall, CalleeHearsAndRecordsTheCallerAndEventsComeInOrder) {
  const int pa = test::FreeEvenPort();
  int pb = test::FreeEvenPort();
  while (pb == pa) pb = test::FreeEvenPort();
  a = Prepare(9101, 501, ha, pa, pb, 1);
  b = Prepare(9102, 502, hb, pb, pa, 2);
  VYRSetLogSink(KeepLine);
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(SIPStartMediaSession(1, a), 1);
  ASSERT_EQ(SIPMediaSessionCount(), 2);
  auto ma = CallMediaFor(a), mb = CallMediaFor(b);
  ASSERT_EQ(ma->channel.playing.load(), 1);
  ASSERT_EQ(mb->channel.playing.load(), 1);
  ASSERT_EQ(mb->channel.sending.load(), 1);

  // Both sides record: the caller's recording is what it sent (the callee sends silence),
  // after the capture processing the engine applies to the microphone.
  for (auto& call : {a, b}) {
    std::lock_guard<std::mutex> guard(call->RecordingLock);
    call->Recording = 1;
    call->RecordToMemory = 1;
  }
  const std::vector<int16_t> speech = test::Speech8k();
  ASSERT_GE(speech.size(), 8000u * 2);
  const int16_t silence[80] = {};
  std::vector<int16_t> heard;
  const int blocks = 200;
  for (int k = 0; k < blocks; ++k) {
    ha.device.Capture(speech.data() + 80 * k, 8000);
    hb.device.Capture(silence, 8000);
    ASSERT_TRUE(test::WaitFor([&] {
      return PacketsReceived(hb, mb->channel.channel) == PacketsSent(ha, ma->channel.channel);
    })) << "block " << k;
    auto out = hb.device.Playout(8000);
    ASSERT_EQ(out.size(), 80u);
    heard.insert(heard.end(), out.begin(), out.end());
    ha.device.Playout(8000);
    clock.Advance(10);
    ha.runner.RunDue();
    hb.runner.RunDue();
  }
  auto takeRecording = [](const SIPTransactionHandle& call) {
    std::vector<int16_t> recorded;
    std::lock_guard<std::mutex> guard(call->RecordingLock);
    for (const auto& block : call->RecordPending) {
      const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
      recorded.insert(recorded.end(), s, s + block.size() / 2);
    }
    call->Recording = 0;
    return recorded;
  };
  const std::vector<int16_t> sent = takeRecording(a);
  const std::vector<int16_t> received = takeRecording(b);
  ASSERT_GE(sent.size(), heard.size() - 160);
  ASSERT_GE(received.size(), heard.size() - 160);
  // What the callee played and recorded is the codec's copy of what the caller sent (the jitter
  // buffer may stretch a few frames, so one lag does not fit the whole call exactly).
  EXPECT_GE(test::BestCorrelation(sent, heard, 800), 0.95);
  EXPECT_GE(test::BestCorrelation(sent, received, 800), 0.95);
  // And that is the caller's speech, through noise suppression and gain control.
  std::vector<int16_t> reference(speech.begin(), speech.begin() + 80 * blocks);
  EXPECT_GE(test::BestCorrelation(reference, received, 800), 0.8);

  // Hang-up: the SIP side stops both sessions.
  SIPStopMediaSession(a);
  SIPStopMediaSession(b);
  ASSERT_TRUE(WaitFor0Sessions());
  VYRSetLogSink(nullptr);
  // Each side wrote what its media did: the callee received what the caller sent.
  EXPECT_TRUE(Logged("SIPSessionWaitThread: Statistics - SIP: 000001F6, Codec: PCMU, Sent: " + std::to_string(blocks / 2)))
      << "callee (its microphone sends silence, still one packet per 20 ms)";
  EXPECT_TRUE(Logged("SIPSessionWaitThread: Statistics - SIP: 000001F5, Codec: PCMU, Sent: "));
  EXPECT_TRUE(Logged(", Received: " + std::to_string(blocks / 2) + ", Lost: 0 (0%)"));
  EXPECT_EQ(ma->channel.channelCreated.load(), 0);
  EXPECT_EQ(mb->channel.sending.load(), 0);
  EXPECT_EQ(mb->channel.receiving.load(), 0);
  EXPECT_EQ(mb->channel.playing.load(), 0);
  EXPECT_EQ(mb->channel.input, nullptr);

  const auto all = sink.Events();
  const std::vector<std::string> expectB = {"VYROnPlayRTPMedia 2", "VYROnRTPStartStreaming 2",
                                            "VYROnRTPStartStreaming 1", "VYROnRTPStopStreaming 2",
                                            "VYROnRTPStopStreaming 1", "VYROnStopRTPMedia 2"};
  EXPECT_EQ(Distinct(EventsOf(all, 502)), expectB);
  const auto eventsA = Distinct(EventsOf(all, 501));
  ASSERT_FALSE(eventsA.empty());
  EXPECT_EQ(eventsA.front(), "VYROnPlayRTPMedia 1");
  EXPECT_EQ(eventsA.back(), "VYROnStopRTPMedia 1");
  // Each container saw its activity start and stop once.
  EXPECT_EQ(std::count(all.begin(), all.end(), "container9102:VYROnStartVEActivity"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "container9102:VYROnStopVEActivity"), 1);
}

// The page turns the speaker up while the caller talks: from then on the callee hears the
// caller 6 dB louder (208 is the full device volume with the software gain 2.0 above it).
TEST_F(SessionCall, SpeakerVolumeTurnedUpDuringTheCallIsHeardSixDecibelsLouder) {
  const int pa = test::FreeEvenPort();
  int pb = test::FreeEvenPort();
  while (pb == pa) pb = test::FreeEvenPort();
  a = Prepare(9121, 521, ha, pa, pb, 1);
  b = Prepare(9122, 522, hb, pb, pa, 2);
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(SIPStartMediaSession(1, a), 1);
  auto ma = CallMediaFor(a), mb = CallMediaFor(b);
  ASSERT_EQ(mb->channel.playing.load(), 1);
  // The caller sends its microphone as it is: its adaptive gain and noise suppression would
  // level the two halves of the call differently.
  ASSERT_EQ(ha.holder.audioProcessing->SetAgcStatus(false), 0);
  ASSERT_EQ(ha.holder.audioProcessing->SetNsStatus(false), 0);
  ASSERT_EQ(ha.holder.audioProcessing->SetEcStatus(false), 0);
  ASSERT_EQ(hb.holder.SetSpeakerVolume(100), 0);  // device 200, no software gain

  // A quarter of the speech fixture's level, so that twice it still never clips.
  std::vector<int16_t> speech = test::Speech8k();
  ASSERT_GE(speech.size(), 80u * 150);
  speech.resize(80 * 150);
  for (int16_t& x : speech) x = static_cast<int16_t>(x / 4);
  speech.resize(speech.size() + 80 * 40, 0);  // the jitter buffer's tail is played out too
  auto energyHeard = [&] {
    double energy = 0;
    for (size_t k = 0; k * 80 < speech.size(); ++k) {
      ha.device.Capture(speech.data() + 80 * k, 8000);
      hb.device.Capture(speech.data() + speech.size() - 80, 8000);  // silence
      if (!test::WaitFor([&] {
            return PacketsReceived(hb, mb->channel.channel) == PacketsSent(ha, ma->channel.channel);
          }))
        return -1.0;
      for (int16_t x : hb.device.Playout(8000)) energy += double(x) * x;
      ha.device.Playout(8000);
      clock.Advance(10);
      ha.runner.RunDue();
      hb.runner.RunDue();
    }
    return energy;
  };
  const double before = energyHeard();
  ASSERT_GT(before, 0.0);
  ASSERT_EQ(hb.holder.SetSpeakerVolume(208), 0);
  const double after = energyHeard();
  ASSERT_GT(after, 0.0);
  EXPECT_NEAR(10.0 * std::log10(after / before), 20.0 * std::log10(2.0), 0.5);
  unsigned int device = 0;
  ASSERT_EQ(hb.holder.volumeControl->GetSpeakerVolume(device), 0);
  EXPECT_EQ(device, 255u);
  SIPStopMediaSession(a);
  SIPStopMediaSession(b);
  ASSERT_TRUE(WaitFor0Sessions());
}

// A description may name its host instead of an address: the session resolves it (here from
// the hosts file, never the network) and the media reaches the peer.
TEST_F(SessionCall, AHostNameInTheDescriptionIsResolvedAndTheMediaFlows) {
  EXPECT_EQ(EngineAddressOf("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(EngineAddressOf("::1"), "::1");
  EXPECT_EQ(EngineAddressOf("localhost"), "127.0.0.1");
  const int pa = test::FreeEvenPort();
  int pb = test::FreeEvenPort();
  while (pb == pa) pb = test::FreeEvenPort();
  a = Prepare(9111, 511, ha, pa, pb, 1);
  b = Prepare(9112, 512, hb, pb, pa, 2);
  a->Msg.AnswerSDP.ConnectionAddress.Set("localhost");
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(SIPStartMediaSession(1, a), 1);
  auto ma = CallMediaFor(a), mb = CallMediaFor(b);
  int port = 0, source = 0, rtcp = 0;
  char address[64] = {};
  ASSERT_EQ(ma->channel.GetSendDestination(port, address, source, rtcp), 0);
  EXPECT_STREQ(address, "127.0.0.1");
  const int16_t tone[80] = {1000, -1000};
  for (int k = 0; k < 10; ++k) {
    ha.device.Capture(tone, 8000);
    hb.device.Capture(tone, 8000);
    clock.Advance(10);
  }
  EXPECT_TRUE(test::WaitFor([&] { return PacketsReceived(hb, mb->channel.channel) >= 5; }));
  SIPStopMediaSession(a);
  SIPStopMediaSession(b);
  ASSERT_TRUE(WaitFor0Sessions());
}

TEST_F(SessionCall, UnchangedOrHoldDestinationLeavesTheRunningSessionAlone) {
  const int pa = test::FreeEvenPort();
  int pb = test::FreeEvenPort();
  while (pb == pa) pb = test::FreeEvenPort();
  b = Prepare(9103, 503, hb, pb, pa, 2);
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(SIPMediaSessionCount(), 1);
  const int channel = CallMediaFor(b)->channel.channel;
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);  // same address and port
  b->Msg.OfferSDP.ConnectionAddress.Set("0.0.0.0");
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);  // the peer holds
  EXPECT_EQ(SIPMediaSessionCount(), 1);
  EXPECT_EQ(CallMediaFor(b)->channel.channel, channel);
  EXPECT_EQ(CallMediaFor(b)->channel.playing.load(), 1);

  // A new port takes the media over: the first session ends, the second builds a channel.
  b->Msg.OfferSDP.ConnectionAddress.Set("127.0.0.1");
  b->Msg.OfferSDP.MediaPort = pa + 2;
  CallMediaFor(b)->sendingStarted = 1;  // as if frames had flowed in the first session
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  EXPECT_EQ(SIPMediaSessionCount(), 1);
  EXPECT_EQ(CallMediaFor(b)->channel.playing.load(), 1);
  EXPECT_EQ(CallMediaFor(b)->sendingStarted.load(), 0);  // the new session reports afresh
  int port = 0, source = 0, rtcp = 0;
  char address[64] = {0};
  ASSERT_EQ(CallMediaFor(b)->channel.GetSendDestination(port, address, source, rtcp), 0);
  EXPECT_EQ(port, pa + 2);
  const auto events = EventsOf(sink.Events(), 503);
  EXPECT_EQ(std::count(events.begin(), events.end(), "VYROnStopRTPMedia 2"), 1);
}

TEST_F(SessionCall, FailingStepLogsItsLineRaisesError900AndTearsDown) {
  VYRSetLogSink(KeepLine);
  // The local port is taken by another socket: the receiver cannot be set.
  namespace pn = platform::net;
  pn::SOCKET blocker = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
  pn::SOCKADDR_IN addr{};
  addr.sin_family = pn::kAfInet;
  pn::inet_pton(pn::kAfInet, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(pn::bind(blocker, reinterpret_cast<pn::SOCKADDR*>(&addr), sizeof addr), 0);
  int len = sizeof addr;
  pn::getsockname(blocker, reinterpret_cast<pn::SOCKADDR*>(&addr), &len);
  const int taken = pn::NetworkToHost16(addr.sin_port);
  b = Prepare(9105, 505, hb, taken, test::FreeEvenPort(), 2);
  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  ASSERT_TRUE(WaitFor0Sessions());
  pn::closesocket(blocker);
  VYRSetLogSink(nullptr);
  auto m = CallMediaFor(b);
  EXPECT_TRUE(Logged("SIPSessionWaitThread: [ERROR] SetLocalReceiver - Channel: " + std::to_string(m->channel.channel) +
                     ", Port: " + std::to_string(taken) + ", Error: "));
  EXPECT_EQ(m->channel.channelCreated.load(), 0);
  EXPECT_EQ(m->channel.input, nullptr);
  const auto events = EventsOf(sink.Events(), 505);
  // The error, and no streaming or stop events for a session that never ran.
  EXPECT_EQ(events, (std::vector<std::string>{"VYROnSIPError 0"}));
  EXPECT_EQ(b->ErrorCode, 900);
  MediaContainer& c = MediaContainerFor(9105);
  std::lock_guard<std::mutex> guard(c.veListLock);
  EXPECT_TRUE(c.veList.empty());
}

TEST_F(SessionCall, CallWithoutSendCodecStartsNothing) {
  b = Prepare(9104, 504, hb, test::FreeEvenPort(), test::FreeEvenPort(), 2);
  b->MediaChannel->CodecChosen = 0;
  EXPECT_EQ(SIPStartMediaSession(2, b), 0);
  EXPECT_EQ(SIPMediaSessionCount(), 0);
}

}  // namespace
}  // namespace media
