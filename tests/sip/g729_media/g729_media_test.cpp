// G.729 calls whose SDP is built and negotiated as calls do it, each side on its own engine,
// streaming over 127.0.0.1. One side's datagrams pass through a tap the test reads and forwards:
// when both sides accept Annex B, a silent speaker sends 2-byte noise descriptions and mostly
// nothing; when the offer refuses it ("annexb=no"), both sides send three speech frames in
// every packet. Between noise descriptions the receiver plays comfort noise. The tapped
// datagrams are also dissected by tshark as G.729.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/call_media.h"
#include "media/media_session.h"
#include "sip/sip_media_link.h"
#include "sip/sip_sdp.h"
#include "tests/media/media_test_support.h"
#include "tests/support/pcap.h"

namespace {

using namespace media;
namespace pn = platform::net;

pn::SOCKADDR_IN Loopback(uint16_t port) {
  pn::SOCKADDR_IN a{};
  a.sin_family = pn::kAfInet;
  a.sin_port = pn::HostToNetwork16(port);
  pn::inet_pton(pn::kAfInet, "127.0.0.1", &a.sin_addr);
  return a;
}

class G729Media : public ::testing::Test {
 protected:
  G729Media() : ha(&clock), hb(&clock) {
    savedEvents = SIPServices().Events;
    SIPServices().Events = &sink;
    test::UseSteppedSessionTiming(&ticks);
  }
  ~G729Media() override {
    test::EndCallMedia({a, b});
    SIPServices().Events = savedEvents;
    if (tap != pn::INVALID_SOCKET) pn::closesocket(tap);
  }

  SIPTransactionHandle Prepare(uint32_t box, uint32_t serial, test::DrivenHolder& h, int localPort) {
    auto call = test::MakeCall(box, serial);
    call->Focus = 1;
    engine::CodecInst g729;
    SIPVEChannel probe;
    probe.holder = &h.holder;
    EXPECT_EQ(probe.FindCodec("G729", 8000, &g729), 1);
    probe.holder = nullptr;
    call->CodecList = {g729};
    call->MediaAddress.Set("127.0.0.1");
    call->MediaPort = localPort;
    CallMediaFor(call)->channel.holder = &h.holder;
    return call;
  }

  // b offers (with `offerFmtp` after its G.729 rtpmap, as a peer that refuses Annex B would
  // write it), a answers, b takes the answer. Both send to the tap, which forwards to the other.
  void Connect(const std::string& offerFmtp) {
    const int pa = test::FreeEvenPort();
    int pb = test::FreeEvenPort();
    while (pb == pa) pb = test::FreeEvenPort();
    tapPort = test::FreeEvenPort();
    while (tapPort == pa || tapPort == pb) tapPort = test::FreeEvenPort();
    aPort = static_cast<uint16_t>(pa);
    bPort = static_cast<uint16_t>(pb);
    tap = pn::socket(pn::kAfInet, pn::kSockDgram, pn::kIpProtoUdp);
    pn::SOCKADDR_IN at = Loopback(tapPort);
    ASSERT_EQ(pn::bind(tap, reinterpret_cast<pn::SOCKADDR*>(&at), sizeof at), 0);
    ASSERT_EQ(pn::SetNonBlocking(tap, true), 0);

    a = Prepare(9301, 701, ha, pa);
    b = Prepare(9302, 702, hb, pb);
    std::string offer, answer;
    ASSERT_EQ(SIPBuildSDPOffer(offer, *b), 1);
    const std::string rtpmap = "a=rtpmap:18 G729/8000/1\r\n";
    ASSERT_NE(offer.find(rtpmap), std::string::npos) << offer;
    offer.insert(offer.find(rtpmap) + rtpmap.size(), offerFmtp);
    ASSERT_EQ(SDPParseAudioMedia(a->Msg.OfferSDP, offer), 1);
    ASSERT_EQ(SIPNegotiateCodecs(a->Msg.OfferSDP, -1, 0, *a), 1);
    ASSERT_EQ(SIPBuildSDPAnswer(*a, answer), 1);
    ASSERT_EQ(SDPParseAudioMedia(b->Msg.AnswerSDP, answer), 1);
    ASSERT_EQ(SIPNegotiateCodecs(b->Msg.AnswerSDP, -1, 0, *b), 1);
    answerBody = answer;
    // Both streams go through the tap: each side answers the source it hears, so a stream that
    // went around it would take the other with it.
    a->Msg.OfferSDP.MediaPort = tapPort;
    b->Msg.AnswerSDP.MediaPort = tapPort;
    ASSERT_EQ(media::SIPStartMediaSession(1, b), 1);
    ASSERT_EQ(media::SIPStartMediaSession(2, a), 1);
  }

  static int Sent(test::DrivenHolder& h, const SIPTransactionHandle& call) {
    engine::voe::CallStatistics s;
    h.holder.rtpRtcp->GetRTCPStatistics(CallMediaFor(call)->channel.channel, s);
    return s.packetsSent;
  }
  static int Received(test::DrivenHolder& h, const SIPTransactionHandle& call) {
    engine::voe::CallStatistics s;
    h.holder.rtpRtcp->GetRTCPStatistics(CallMediaFor(call)->channel.channel, s);
    return s.packetsReceived;
  }
  // Reads what reached the tap and forwards it: a's packets to b, and b's to a (b answers the
  // source it hears, the tap, as symmetric RTP does); true once every packet a sent is read.
  bool Drain() {
    uint8_t buf[2048];
    for (;;) {
      pn::SOCKADDR_IN from{};
      int len = sizeof from;
      const int n = pn::recvfrom(tap, buf, sizeof buf, 0, reinterpret_cast<pn::SOCKADDR*>(&from), &len);
      if (n <= 0) break;
      const bool fromB = pn::NetworkToHost16(from.sin_port) != aPort;
      if (!fromB) wire.emplace_back(buf, buf + n);
      pn::SOCKADDR_IN to = Loopback(fromB ? aPort : bPort);
      pn::sendto(tap, buf, n, 0, reinterpret_cast<pn::SOCKADDR*>(&to), sizeof to);
    }
    return static_cast<int>(wire.size()) == Sent(ha, a);
  }
  // Both sides capture `blocks` x 10 ms of `source` (speech, or quiet noise when null).
  void Talk(int blocks, const std::vector<int16_t>* source) {
    for (int k = 0; k < blocks; ++k, ++at) {
      int16_t block[80];
      for (int i = 0; i < 80; ++i) {
        if (source) {
          block[i] = (*source)[(80 * at + i) % source->size()];
        } else {
          seed = seed * 1103515245u + 12345u;
          block[i] = static_cast<int16_t>(static_cast<int>((seed >> 16) % 61) - 30);
        }
      }
      ha.device.Capture(block, 8000);
      hb.device.Capture(block, 8000);
      ASSERT_TRUE(test::WaitFor([&] { return Drain(); }));
      ASSERT_TRUE(test::WaitFor([&] {
        Drain();  // b's packets reach a through the tap
        return Received(hb, b) == static_cast<int>(wire.size()) && Received(ha, a) == Sent(hb, b);
      }));
      for (int16_t v : ha.device.Playout(8000)) peakA = std::max(peakA, std::abs(static_cast<int>(v)));
      for (int16_t v : hb.device.Playout(8000)) peakB = std::max(peakB, std::abs(static_cast<int>(v)));
      clock.Advance(10);
      ha.runner.RunDue();
      hb.runner.RunDue();
    }
  }
  // The payload sizes of a's datagrams from index `from` on (all must be RTP of type 18).
  std::vector<size_t> PayloadSizes(size_t from) {
    std::vector<size_t> sizes;
    for (size_t i = from; i < wire.size(); ++i) {
      EXPECT_GE(wire[i].size(), 12u);
      EXPECT_EQ(wire[i][1] & 0x7F, 18) << "datagram " << i;
      sizes.push_back(wire[i].size() - 12);
    }
    return sizes;
  }
  void DissectAsG729() {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = std::string(VYR_BINARY_DIR) + "/g729_annexb_call_" + std::to_string(tapPort) + ".pcap";
    ASSERT_TRUE(WriteUdpPcap(pcap, wire, 40000, tapPort, 30));
    const std::string out = pcap + ".txt";
    const std::string cmd =
        "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(tapPort) + ",rtp -V > '" + out + "' 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << text.substr(0, 2000);
    EXPECT_EQ(text.find("Malformed"), std::string::npos);
    size_t g729 = 0;
    for (size_t p = text.find("Payload type: ITU-T G.729 (18)"); p != std::string::npos;
         p = text.find("Payload type: ITU-T G.729 (18)", p + 1))
      ++g729;
    EXPECT_EQ(g729, wire.size()) << text.substr(0, 2000);
    if (!HasFailure()) {
      std::remove(pcap.c_str());
      std::remove(out.c_str());
    }
  }

  test::TestClock clock;
  test::DrivenHolder ha, hb;
  test::RecordingSink sink;
  SIPEventSink* savedEvents = nullptr;
  std::atomic<uint32_t> ticks{5000};
  SIPTransactionHandle a, b;
  std::vector<int16_t> speech = test::Speech8k();
  size_t at = 0;
  uint32_t seed = 1;
  pn::SOCKET tap = pn::INVALID_SOCKET;
  uint16_t tapPort = 0, aPort = 0, bPort = 0;
  std::vector<std::vector<uint8_t>> wire;
  std::string answerBody;
  int peakA = 0, peakB = 0;  // loudest sample either side played
};

TEST_F(G729Media, NegotiatedAnnexBSendsNoiseDescriptionsInSilence) {
  ASSERT_GE(speech.size(), 8000u);
  ASSERT_NO_FATAL_FAILURE(Connect(""));
  EXPECT_EQ(answerBody.find("fmtp:18"), std::string::npos) << answerBody;
  EXPECT_EQ(a->MediaChannel->FormatParameters, "");
  EXPECT_EQ(b->MediaChannel->FormatParameters, "");

  ASSERT_NO_FATAL_FAILURE(Talk(150, &speech));
  const size_t speechPackets = wire.size();
  EXPECT_GE(speechPackets, 40u);
  // The voice detector's hangover ends within the first 1.5 s of quiet; the next 1.5 s is
  // stationary noise.
  ASSERT_NO_FATAL_FAILURE(Talk(150, nullptr));
  const size_t settled = wire.size();
  const int bSettled = Sent(hb, b);
  peakA = peakB = 0;
  ASSERT_NO_FATAL_FAILURE(Talk(150, nullptr));
  // Between noise descriptions both sides play comfort noise at about the quiet's level
  // (samples within +-30): neither silence nor a burst.
  for (int peak : {peakA, peakB}) {
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 300);
  }
  const std::vector<size_t> quiet = PayloadSizes(speechPackets);
  size_t sid = 0;
  for (size_t n : quiet) {
    EXPECT_TRUE(n % 10 == 0 || n % 10 == 2) << n;
    EXPECT_LE(n, 30u);
    if (n % 10 == 2) ++sid;
  }
  EXPECT_GT(sid, 0u) << "the quiet is described by 2-byte noise frames";
  EXPECT_LT(quiet.size(), 67u) << "much of 100 quiet packet times sends nothing";
  EXPECT_LT(wire.size() - settled, 25u) << "stationary noise sends little of 50 packet times";
  EXPECT_LT(Sent(hb, b) - bSettled, 25) << "the other side compresses its quiet as well";
  DissectAsG729();
}

TEST_F(G729Media, AnOfferRefusingAnnexBKeepsBothSidesToSpeechFrames) {
  ASSERT_GE(speech.size(), 8000u);
  ASSERT_NO_FATAL_FAILURE(Connect("a=fmtp:18 annexb=no\r\n"));
  EXPECT_NE(answerBody.find("a=rtpmap:18 G729/8000/1\r\na=fmtp:18 annexb=no\r\n"), std::string::npos) << answerBody;
  EXPECT_EQ(a->MediaChannel->FormatParameters, "annexb=no");
  EXPECT_EQ(b->MediaChannel->FormatParameters, "annexb=no");

  ASSERT_NO_FATAL_FAILURE(Talk(150, &speech));
  const size_t speechPackets = wire.size();
  const int bBefore = Sent(hb, b);
  ASSERT_NO_FATAL_FAILURE(Talk(300, nullptr));
  const std::vector<size_t> quiet = PayloadSizes(speechPackets);
  EXPECT_EQ(quiet.size(), 100u);
  for (size_t n : quiet) EXPECT_EQ(n, 30u);
  EXPECT_EQ(Sent(hb, b) - bBefore, 100);
  DissectAsG729();
}

// A re-offer at the same address that refuses Annex B reaches the running call: from then on
// it sends speech frames only, and a later re-offer that leaves annexb out compresses again.
TEST_F(G729Media, AReOfferChangesAnnexBOnTheRunningCall) {
  ASSERT_GE(speech.size(), 8000u);
  ASSERT_NO_FATAL_FAILURE(Connect(""));
  ASSERT_NO_FATAL_FAILURE(Talk(150, &speech));
  ASSERT_NO_FATAL_FAILURE(Talk(150, nullptr));
  auto reoffer = [&](const std::string& fmtp) {
    std::string offer;
    ASSERT_EQ(SIPBuildSDPOffer(offer, *b), 1);
    const std::string rtpmap = "a=rtpmap:18 G729/8000/1\r\n";
    offer.insert(offer.find(rtpmap) + rtpmap.size(), fmtp);
    ASSERT_EQ(SDPParseAudioMedia(a->Msg.OfferSDP, offer), 1);
    a->Msg.OfferSDP.MediaPort = tapPort;
    ASSERT_EQ(SIPNegotiateCodecs(a->Msg.OfferSDP, -1, 0, *a), 1);
    ASSERT_EQ(media::SIPStartMediaSession(2, a), 1);
  };
  ASSERT_NO_FATAL_FAILURE(reoffer("a=fmtp:18 annexb=no\r\n"));
  EXPECT_EQ(a->MediaChannel->FormatParameters, "annexb=no");
  size_t from = wire.size();
  ASSERT_NO_FATAL_FAILURE(Talk(150, nullptr));
  const std::vector<size_t> refused = PayloadSizes(from);
  EXPECT_EQ(refused.size(), 50u);
  for (size_t n : refused) EXPECT_EQ(n, 30u);

  ASSERT_NO_FATAL_FAILURE(reoffer(""));
  from = wire.size();
  ASSERT_NO_FATAL_FAILURE(Talk(450, nullptr));
  const std::vector<size_t> accepted = PayloadSizes(from);
  size_t sid = 0;
  for (size_t n : accepted) sid += n % 10 == 2 ? 1 : 0;
  EXPECT_GT(sid, 0u);
  EXPECT_LT(accepted.size(), 150u) << "fewer packets than the 150 packet times";
}

}  // namespace
