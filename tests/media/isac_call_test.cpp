// Calls that agree on iSAC through SDP offer and answer, then run their media sessions on two
// engines over 127.0.0.1: the offer and the answer carry the iSAC rtpmap lines of the codec
// table's payload types, both ends send the negotiated row, and the callee plays out the
// caller's speech.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/voice/voice_engine.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/media_session.h"
#include "sip/sip_media_link.h"
#include "sip/sip_sdp.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

std::vector<int16_t> Speech16k() {
  std::ifstream in(std::string(VYR_SOURCE_DIR) + "/tests/engine/voice/data/speech16k.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return s;
}

// The engine's entry for a codec, as the script's codec list takes it (telephone events
// always under 101).
engine::CodecInst EngineCodec(test::DrivenHolder& h, const char* name, int frequency) {
  SIPVEChannel probe;
  probe.holder = &h.holder;
  engine::CodecInst c;
  EXPECT_EQ(probe.FindCodec(name, frequency, &c), 1) << name << "/" << frequency;
  probe.holder = nullptr;
  if (std::string(name) == "telephone-event") c.pltype = 101;
  return c;
}

struct IsacCase {
  const char* label;
  bool callee_has_32k;
  int payload_type;
  int frequency;
};

class IsacCall : public ::testing::TestWithParam<IsacCase> {
 protected:
  IsacCall() : ha(&clock), hb(&clock) {
    savedEvents = SIPServices().Events;
    SIPServices().Events = &sink;
    test::UseSteppedSessionTiming(&ticks);
  }
  ~IsacCall() override {
    test::EndCallMedia({a, b});
    SIPServices().Events = savedEvents;
  }
  SIPTransactionHandle MakeCall(uint32_t box, uint32_t serial, test::DrivenHolder& h, int localPort,
                                std::vector<engine::CodecInst> codecs) {
    auto call = test::MakeCall(box, serial);
    call->Focus = 1;
    call->SDPSessionId = serial;
    call->SDPVersion = 1;
    call->UserAgent.Set("VYRCC");
    call->MediaAddress.Set("127.0.0.1");
    call->MediaPort = localPort;
    call->CodecList = std::move(codecs);
    CallMediaFor(call)->channel.holder = &h.holder;
    return call;
  }
  static int Packets(test::DrivenHolder& h, int channel, bool sent) {
    engine::voe::CallStatistics s;
    h.holder.rtpRtcp->GetRTCPStatistics(channel, s);
    return sent ? s.packetsSent : s.packetsReceived;
  }

  test::TestClock clock;
  test::DrivenHolder ha, hb;
  test::RecordingSink sink;
  SIPEventSink* savedEvents = nullptr;
  std::atomic<uint32_t> ticks{5000};
  SIPTransactionHandle a, b;
};

TEST_P(IsacCall, OfferAndAnswerAgreeOnIsacAndTheCalleeHearsTheCaller) {
  const IsacCase& c = GetParam();
  const int pa = test::FreeEvenPort();
  int pb = test::FreeEvenPort();
  while (pb == pa) pb = test::FreeEvenPort();
  // The caller prefers super-wideband, then wideband, then PCMU.
  a = MakeCall(9301, 701, ha, pa,
               {EngineCodec(ha, "ISAC", 32000), EngineCodec(ha, "ISAC", 16000), EngineCodec(ha, "PCMU", 8000),
                EngineCodec(ha, "telephone-event", 8000)});
  std::vector<engine::CodecInst> calleeCodecs;
  if (c.callee_has_32k) calleeCodecs.push_back(EngineCodec(hb, "ISAC", 32000));
  calleeCodecs.push_back(EngineCodec(hb, "ISAC", 16000));
  calleeCodecs.push_back(EngineCodec(hb, "PCMU", 8000));
  calleeCodecs.push_back(EngineCodec(hb, "telephone-event", 8000));
  b = MakeCall(9302, 702, hb, pb, calleeCodecs);

  // The offer lists the codec table's iSAC payload types with their clock rates.
  std::string offer;
  ASSERT_EQ(SIPBuildSDPOffer(offer, *a), 1);
  EXPECT_EQ(offer, "v=0\r\no=- 701 1 IN IP4 127.0.0.1\r\ns=VYRCC\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                   "m=audio " + std::to_string(pa) + " RTP/AVP 104 103 0 101\r\n"
                   "a=rtpmap:104 ISAC/32000/1\r\na=rtpmap:103 ISAC/16000/1\r\na=rtpmap:0 PCMU/8000/1\r\n"
                   "a=rtpmap:101 telephone-event/8000/1\r\na=silenceSupp:off - - - -\r\na=sendrecv\r\n");

  // The callee takes the first of the offer's formats it has, and answers with it alone.
  ASSERT_EQ(SDPParseAudioMedia(b->Msg.OfferSDP, offer), 1);
  ASSERT_EQ(SIPNegotiateCodecs(b->Msg.OfferSDP, -1, 0, *b), 1);
  std::string answer;
  ASSERT_EQ(SIPBuildSDPAnswer(*b, answer), 1);
  const std::string pt = std::to_string(c.payload_type);
  EXPECT_EQ(answer, "v=0\r\no=- 702 1 IN IP4 127.0.0.1\r\ns=VYRCC\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio " + std::to_string(pb) + " RTP/AVP " + pt + " 101\r\n"
                    "a=rtpmap:" + pt + " ISAC/" + std::to_string(c.frequency) + "/1\r\n"
                    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
                    "a=silenceSupp:off - - - -\r\na=sendrecv\r\n");
  ASSERT_EQ(SDPParseAudioMedia(a->Msg.AnswerSDP, answer), 1);
  ASSERT_EQ(SIPNegotiateCodecs(a->Msg.AnswerSDP, -1, 0, *a), 1);
  for (const auto& call : {a, b}) {
    const engine::CodecInst& send = call->MediaChannel->SendCodec;
    EXPECT_EQ(std::string(send.plname), "ISAC");
    EXPECT_EQ(send.pltype, c.payload_type);
    EXPECT_EQ(send.plfreq, c.frequency);
  }

  ASSERT_EQ(SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(SIPStartMediaSession(1, a), 1);
  ASSERT_EQ(SIPMediaSessionCount(), 2);
  auto ma = CallMediaFor(a), mb = CallMediaFor(b);
  ASSERT_EQ(ma->channel.sending.load(), 1);
  ASSERT_EQ(mb->channel.playing.load(), 1);

  const std::vector<int16_t> speech = Speech16k();
  const int blocks = 300;  // three seconds
  ASSERT_GE(speech.size(), 160u * blocks);
  const int16_t silence[160] = {};
  std::vector<int16_t> heard;
  for (int k = 0; k < blocks; ++k) {
    ha.device.Capture(speech.data() + 160 * k, 16000);
    hb.device.Capture(silence, 16000);
    ASSERT_TRUE(test::WaitFor([&] {
      return Packets(hb, mb->channel.channel, false) == Packets(ha, ma->channel.channel, true);
    })) << "block " << k;
    auto out = hb.device.Playout(16000);
    ASSERT_EQ(out.size(), 160u);
    heard.insert(heard.end(), out.begin(), out.end());
    ha.device.Playout(16000);
    clock.Advance(10);
    ha.runner.RunDue();
    hb.runner.RunDue();
  }
  // 30 ms packets of the negotiated row went out and came in.
  EXPECT_EQ(Packets(ha, ma->channel.channel, true), blocks / 3);
  EXPECT_EQ(Packets(hb, mb->channel.channel, false), blocks / 3);
  engine::CodecInst received;
  ASSERT_EQ(hb.holder.codec->GetRecCodec(mb->channel.channel, received), 0);
  EXPECT_EQ(std::string(received.plname), "ISAC");
  EXPECT_EQ(received.plfreq, c.frequency);
  EXPECT_EQ(received.pltype, c.payload_type);
  // What the callee played is the caller's speech, through the capture processing and the
  // codec (the last two seconds, allowing the jitter buffer's delay).
  const std::vector<int16_t> sent(speech.begin() + 16000, speech.begin() + 160 * blocks);
  const std::vector<int16_t> late(heard.begin() + 16000, heard.end());
  const double corr = test::BestCorrelation(sent, late, 3200);
  EXPECT_GE(corr, 0.75);
  RecordProperty("correlation_x1000", static_cast<int>(corr * 1000));
}

INSTANTIATE_TEST_SUITE_P(Rows, IsacCall,
                         ::testing::Values(IsacCase{"Wideband", false, 103, 16000},
                                           IsacCase{"SuperWideband", true, 104, 32000}),
                         [](const auto& info) { return std::string(info.param.label); });

// A peer that numbers iSAC with a dynamic payload type of its own is understood by the name
// and clock rate of its rtpmap line, and answered under its number.
TEST(IsacOffer, PeersOwnPayloadTypeForIsacIsAnsweredUnderThatNumber) {
  test::DrivenHolder h;
  auto call = test::MakeCall(9303, 703);
  call->SDPSessionId = 703;
  call->SDPVersion = 1;
  call->UserAgent.Set("VYRCC");
  call->MediaAddress.Set("127.0.0.1");
  call->MediaPort = 40000;
  call->CodecList = {EngineCodec(h, "ISAC", 32000), EngineCodec(h, "ISAC", 16000), EngineCodec(h, "PCMU", 8000)};
  const std::string offer =
      "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 40002 RTP/AVP 97 96 0\r\na=rtpmap:97 opus/48000/2\r\na=rtpmap:96 iSAC/16000\r\n";
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, offer), 1);
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
  EXPECT_EQ(std::string(call->MediaChannel->SendCodec.plname), "ISAC");
  EXPECT_EQ(call->MediaChannel->SendCodec.plfreq, 16000);
  EXPECT_EQ(call->MediaChannel->SendCodec.pltype, 96);
  std::string answer;
  ASSERT_EQ(SIPBuildSDPAnswer(*call, answer), 1);
  EXPECT_EQ(answer, "v=0\r\no=- 703 1 IN IP4 127.0.0.1\r\ns=VYRCC\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio 40000 RTP/AVP 96\r\na=rtpmap:96 ISAC/16000/1\r\n"
                    "a=silenceSupp:off - - - -\r\na=sendrecv\r\n");
}

}  // namespace
}  // namespace media
