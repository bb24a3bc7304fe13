// Hold and resume on a call whose media runs: two calls, each on its own engine, stream to
// each other over 127.0.0.1. Holding one of them stops what its channel sends and plays
// while the call keeps its focus; resuming brings both back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "media/call_media.h"
#include "media/media_session.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_media_link.h"
#include "tests/media/media_test_support.h"

namespace {

using namespace media;

class HoldMedia : public ::testing::Test {
 protected:
  HoldMedia() : ha(&clock), hb(&clock) {
    savedEvents = SIPServices().Events;
    SIPServices().Events = &sink;
    savedHooks = SIPMedia();
    InstallCallHoldHook();
    test::UseSteppedSessionTiming(&ticks);
  }
  ~HoldMedia() override {
    test::EndCallMedia({a, b});
    SIPMedia() = savedHooks;
    SIPServices().Events = savedEvents;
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
  // Two calls on their own engines, each the other's peer on 127.0.0.1: `a` (box, serial) took
  // the answer, `b` (box + 1, serial + 1) the offer.
  void PreparePair(uint32_t box, uint32_t serial) {
    const int pa = test::FreeEvenPort();
    int pb = test::FreeEvenPort();
    while (pb == pa) pb = test::FreeEvenPort();
    a = Prepare(box, serial, ha, pa, pb, 1);
    b = Prepare(box + 1, serial + 1, hb, pb, pa, 2);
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
  // Both sides speak for `blocks` x 10 ms; answers the peak of what `a` played. Each packet
  // `b` sends is awaited at `a` before the next block.
  int Talk(int blocks) {
    int peak = 0;
    for (int k = 0; k < blocks; ++k, ++at) {
      const int16_t* s = speech.data() + 80 * (at % (speech.size() / 80));
      ha.device.Capture(s, 8000);
      hb.device.Capture(s, 8000);
      EXPECT_TRUE(test::WaitFor([&] { return Received(ha, a) == Sent(hb, b) && Received(hb, b) == Sent(ha, a); }));
      for (int16_t v : ha.device.Playout(8000)) peak = std::max(peak, std::abs(static_cast<int>(v)));
      hb.device.Playout(8000);
      clock.Advance(10);
      ha.runner.RunDue();
      hb.runner.RunDue();
    }
    return peak;
  }

  test::TestClock clock;
  test::DrivenHolder ha, hb;
  test::RecordingSink sink;
  SIPEventSink* savedEvents = nullptr;
  SIPMediaHooks savedHooks;
  std::atomic<uint32_t> ticks{5000};
  SIPTransactionHandle a, b;
  std::vector<int16_t> speech = test::Speech8k();
  size_t at = 0;
};

TEST_F(HoldMedia, AHeldCallNeitherSendsNorPlaysUntilItIsResumed) {
  ASSERT_GE(speech.size(), 8000u);
  PreparePair(9201, 601);
  ASSERT_EQ(media::SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(media::SIPStartMediaSession(1, a), 1);

  EXPECT_GT(Talk(100), 1000) << "the call plays its peer before the hold";
  const int sentBefore = Sent(ha, a);
  EXPECT_GT(sentBefore, 40);

  // The call has no dialog: the hold changes the call and its channel only. It keeps its focus.
  ASSERT_EQ(SIPPutOnHold(a, 1, 0), 1);
  EXPECT_EQ(a->LocalHoldActive.load(), 1);
  EXPECT_EQ(a->Focus, 1);
  EXPECT_EQ(Talk(100), 0) << "a held call plays nothing of what its peer still sends";
  EXPECT_EQ(Sent(ha, a), sentBefore) << "a held call sends nothing";
  EXPECT_GT(Sent(hb, b), sentBefore + 40) << "the peer goes on sending";

  ASSERT_EQ(SIPPutOnHold(a, 0, 0), 1);
  EXPECT_EQ(a->LocalHoldActive.load(), 0);
  EXPECT_GT(Talk(100), 1000) << "the resumed call plays its peer again";
  EXPECT_GT(Sent(ha, a), sentBefore + 40) << "and sends again";
}

TEST_F(HoldMedia, ACallHeldBeforeItsMediaStartsStartsHeld) {
  ASSERT_GE(speech.size(), 8000u);
  PreparePair(9204, 604);
  ASSERT_EQ(SIPPutOnHold(a, 1, 0), 1);
  ASSERT_EQ(media::SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(media::SIPStartMediaSession(1, a), 1);

  EXPECT_EQ(Talk(100), 0) << "a call held from the start plays nothing";
  EXPECT_EQ(Sent(ha, a), 0) << "and sends nothing";
  ASSERT_EQ(SIPPutOnHold(a, 0, 0), 1);
  EXPECT_GT(Talk(100), 1000) << "once resumed it plays its peer";
  EXPECT_GT(Sent(ha, a), 40) << "and sends";
}

// The peer's SDP said inactive (it receives nothing): the call plays what arrives but sends
// nothing, also after a hold of its own ends, until the peer receives again.
TEST_F(HoldMedia, APeerThatReceivesNothingGetsNothingEvenAfterAHoldEnds) {
  ASSERT_GE(speech.size(), 8000u);
  PreparePair(9206, 606);
  SIPApplyPeerDirection(a, 3);  // inactive, before the media starts
  ASSERT_EQ(media::SIPStartMediaSession(2, b), 1);
  ASSERT_EQ(media::SIPStartMediaSession(1, a), 1);

  EXPECT_GT(Talk(100), 1000) << "the call plays what arrives";
  EXPECT_EQ(Sent(ha, a), 0) << "and sends nothing to a peer that receives nothing";
  ASSERT_EQ(SIPPutOnHold(a, 1, 0), 1);
  EXPECT_EQ(Talk(20), 0);
  ASSERT_EQ(SIPPutOnHold(a, 0, 0), 1);
  EXPECT_GT(Talk(100), 1000) << "resumed, it plays again";
  EXPECT_EQ(Sent(ha, a), 0) << "but still sends nothing";
  SIPApplyPeerDirection(a, 0);  // sendrecv again
  Talk(100);
  EXPECT_GT(Sent(ha, a), 40) << "once the peer receives, it is sent to";
}

TEST_F(HoldMedia, HoldOnACallWithoutChannelChangesTheCallOnly) {
  a = test::MakeCall(9203, 603);
  EXPECT_EQ(SetCallOnHold(a, true), -1);
  ASSERT_EQ(SIPPutOnHold(a, 1, 0), 1);
  EXPECT_EQ(a->LocalHoldActive.load(), 1);
  a.reset();
}

}  // namespace
