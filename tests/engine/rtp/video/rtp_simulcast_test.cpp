// A default module whose send codec has several simulcast streams: each frame goes to the
// child of its layer, the target rate is shared out by the streams' maxima; and a module's
// receive-side bit-rate estimator answers the receive bandwidth and, with TMMBR on, the rate
// asked of the peer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/rtp/rtp_rtcp.h"
#include "tests/engine/rtp/rtp_test_support.h"

namespace engine {
namespace {

constexpr int8_t kVp8Type = 100;

VideoCodec Vp8Codec(uint8_t streams, std::vector<uint32_t> max_kbit) {
  VideoCodec codec{};
  codec.codecType = kVideoCodecVP8;
  std::strcpy(codec.plName, "VP8");
  codec.plType = kVp8Type;
  codec.maxBitrate = 2000;
  codec.numberOfSimulcastStreams = streams;
  for (size_t i = 0; i < max_kbit.size(); ++i) codec.simulcastStream[i].maxBitrate = max_kbit[i];
  return codec;
}

// Padding bytes a child sent for an empty frame: what its target rate allows beyond the
// nothing measured yet.
size_t PaddingBytes(const test::CapturingTransport& transport) {
  size_t bytes = 0;
  for (const auto& p : transport.rtp) bytes += p.size() - 12;
  return bytes;
}

class Simulcast : public ::testing::Test {
 protected:
  Simulcast() {
    RtpRtcpSettings settings;
    settings.audio = false;
    settings.clock = &clock_;
    settings.outgoing_transport = &parent_transport_;
    parent_.reset(RtpRtcp::CreateRtpRtcp(settings));
    settings.default_module = parent_.get();
    for (int i = 0; i < 3; ++i) {
      settings.outgoing_transport = &child_transport_[i];
      children_[i].reset(RtpRtcp::CreateRtpRtcp(settings));
      EXPECT_EQ(children_[i]->RegisterSendPayload(Vp8Codec(0, {})), 0);
    }
  }

  void ClearTransports() {
    for (auto& t : child_transport_) t.rtp.clear();
  }

  int32_t SendLayer(const RTPVideoHeader* header) {
    std::vector<uint8_t> frame(300, 0x11);
    frame[0] = 0x90;
    return parent_->SendOutgoingData(kVideoFrameDelta, kVp8Type, 9000, 0, frame.data(), 300, nullptr, header);
  }

  test::FakeRtpClock clock_;
  test::CapturingTransport parent_transport_;
  test::CapturingTransport child_transport_[3];
  std::unique_ptr<RtpRtcp> parent_;
  std::unique_ptr<RtpRtcp> children_[3];
};

TEST_F(Simulcast, EachFrameGoesToTheChildOfItsLayerAmongThoseSendingMedia) {
  ASSERT_EQ(parent_->RegisterSendPayload(Vp8Codec(3, {100, 300, 900})), 0);
  RTPVideoHeader header{};
  header.vp8 = RTPVideoHeaderVP8();
  struct Case {
    uint8_t layer;
    int child;  // -1: refused
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, -1}}) {
    ClearTransports();
    header.simulcastIdx = c.layer;
    ASSERT_EQ(SendLayer(&header), c.child < 0 ? -1 : 0) << int{c.layer};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(child_transport_[i].rtp.size(), i == c.child ? 1u : 0u) << int{c.layer};
  }
  ClearTransports();
  EXPECT_EQ(SendLayer(nullptr), -1) << "a layer needs its video header";
  for (auto& t : child_transport_) EXPECT_TRUE(t.rtp.empty());

  // The first child stops sending media: layer 0 is now the second child.
  ASSERT_EQ(children_[0]->SetSendingMediaStatus(false), 0);
  header.simulcastIdx = 0;
  ASSERT_EQ(SendLayer(&header), 0);
  EXPECT_TRUE(child_transport_[0].rtp.empty());
  EXPECT_EQ(child_transport_[1].rtp.size(), 1u);
  EXPECT_TRUE(parent_transport_.rtp.empty());

  // A codec with one stream: every child gets every frame again.
  ASSERT_EQ(children_[0]->SetSendingMediaStatus(true), 0);
  ASSERT_EQ(parent_->RegisterSendPayload(Vp8Codec(1, {100})), 0);
  ClearTransports();
  ASSERT_EQ(SendLayer(nullptr), 0);
  for (auto& t : child_transport_) EXPECT_EQ(t.rtp.size(), 1u);
}

TEST_F(Simulcast, TargetRateIsSharedOutByTheStreamMaxima) {
  // Streams of at most 100 and 500 kbit/s, two of the three children: padding of an empty
  // frame shows each child's target (rate / 240 bytes, the last block rounded to 32).
  ASSERT_EQ(parent_->RegisterSendPayload(Vp8Codec(2, {100, 500})), 0);
  struct Case {
    uint32_t target;
    size_t padding[3];
  };
  const Case cases[] = {
      {300000, {416, 832, 0}},   // 100 k and the 200 k left
      {900000, {416, 2080, 0}},  // 100 k and 500 k: the rest finds no stream
      {50000, {224, 0, 0}},      // all to the first layer (208 bytes)
  };
  for (const Case& c : cases) {
    parent_->SetTargetSendBitrate(c.target);
    ClearTransports();
    for (auto& child : children_)
      ASSERT_EQ(child->SendOutgoingData(kFrameEmpty, kVp8Type, 4000, 0, nullptr, 0, nullptr, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PaddingBytes(child_transport_[i]), c.padding[i]) << c.target << " " << i;
  }
  // Without simulcast every child takes the whole target.
  ASSERT_EQ(parent_->RegisterSendPayload(Vp8Codec(0, {})), 0);
  parent_->SetTargetSendBitrate(100000);
  ClearTransports();
  ASSERT_EQ(parent_->SendOutgoingData(kFrameEmpty, kVp8Type, 7000, 0, nullptr, 0, nullptr, nullptr), 0);
  for (auto& t : child_transport_) EXPECT_EQ(PaddingBytes(t), 416u);
}

TEST_F(Simulcast, CameraDelayReachesEveryChild) {
  EXPECT_EQ(parent_->SetCameraDelay(40), 0);
  EXPECT_EQ(parent_->SetCameraDelay(1001), -1);
  children_[2].reset();
  EXPECT_EQ(parent_->SetCameraDelay(-1000), 0);
}

class NullSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint16_t, const RTPHeader*) override { return 0; }
};

class FakeEstimator : public RemoteBitrateObserver {
 public:
  void SetRtt(uint32_t rtt_ms) override { rtts.push_back(rtt_ms); }
  void UpdateEstimate(uint32_t ssrc, int64_t now_ms) override { updates.push_back({ssrc, now_ms}); }
  bool LatestEstimate(uint32_t ssrc, uint32_t* bitrate_bps) const override {
    if (estimate == 0 || ssrc != known_ssrc) return false;
    *bitrate_bps = estimate;
    return true;
  }
  std::vector<uint32_t> rtts;
  std::vector<std::pair<uint32_t, int64_t>> updates;
  uint32_t estimate = 0;
  uint32_t known_ssrc = 0;
};

// TMMBR bit rate in a compound packet, 0 when it has none.
uint32_t TmmbrBitrate(const std::vector<uint8_t>& packet) {
  for (size_t pos = 0; pos + 4 <= packet.size();) {
    const size_t length = (static_cast<size_t>(packet[pos + 2]) << 8 | packet[pos + 3]) * 4 + 4;
    if (packet[pos + 1] == 205 && (packet[pos] & 0x1F) == 3 && pos + 20 <= packet.size()) {
      const uint8_t* fci = &packet[pos + 12];
      const uint32_t exp = fci[4] >> 2;
      const uint32_t mantissa = (fci[4] & 0x03u) << 15 | fci[5] << 7 | fci[6] >> 1;
      return mantissa << exp;
    }
    pos += length;
  }
  return 0;
}

TEST(RemoteBitrate, EstimatorAnswersBandwidthAndFeedsTmmbr) {
  test::FakeRtpClock clock;
  test::CapturingTransport sender_transport, receiver_transport;
  RtpRtcpSettings settings;
  settings.audio = false;
  settings.clock = &clock;
  settings.outgoing_transport = &sender_transport;
  std::unique_ptr<RtpRtcp> sender(RtpRtcp::CreateRtpRtcp(settings));
  ASSERT_EQ(sender->RegisterSendPayload(Vp8Codec(0, {})), 0);
  uint32_t bandwidth = 0;
  EXPECT_EQ(sender->EstimatedReceiveBandwidth(&bandwidth), -1) << "no estimator";

  FakeEstimator estimator;
  NullSink sink;
  settings.incoming_data = &sink;
  settings.outgoing_transport = &receiver_transport;
  settings.remote_bitrate_observer = &estimator;
  std::unique_ptr<RtpRtcp> receiver(RtpRtcp::CreateRtpRtcp(settings));
  ASSERT_EQ(receiver->RegisterReceivePayload(Vp8Codec(0, {})), 0);
  int8_t pt = 0;
  ASSERT_EQ(receiver->ReceivePayloadType(Vp8Codec(0, {}), &pt), 0);
  EXPECT_EQ(pt, kVp8Type);
  std::vector<uint8_t> frame(200, 0x22);
  frame[0] = 0x90;
  ASSERT_EQ(sender->SendOutgoingData(kVideoFrameDelta, kVp8Type, 0, 0, frame.data(), 200, nullptr, nullptr), 0);
  ASSERT_EQ(sender_transport.rtp.size(), 1u);
  ASSERT_EQ(receiver->IncomingPacket(sender_transport.rtp[0].data(),
                                     static_cast<uint16_t>(sender_transport.rtp[0].size())), 0);
  EXPECT_EQ(receiver->EstimatedReceiveBandwidth(&bandwidth), -1) << "no estimate yet";
  estimator.known_ssrc = sender->SSRC();
  estimator.estimate = 512000;
  ASSERT_EQ(receiver->EstimatedReceiveBandwidth(&bandwidth), 0);
  EXPECT_EQ(bandwidth, 512000u);

  // Regular reports: the estimator hears the round-trip (200 ms while none is known) and is
  // brought up to date for the remote source; with TMMBR on its estimate is asked for.
  ASSERT_EQ(receiver->SetRTCPStatus(kRtcpCompound), 0);
  ASSERT_EQ(receiver->SetTMMBRStatus(true), 0);
  for (int i = 0; i < 40 && receiver_transport.rtcp.empty(); ++i) {
    clock.Advance(500);
    receiver->Process();
  }
  ASSERT_FALSE(receiver_transport.rtcp.empty());
  ASSERT_FALSE(estimator.updates.empty());
  EXPECT_EQ(estimator.updates.back().first, sender->SSRC());
  EXPECT_EQ(estimator.updates.back().second, clock.now_ms.load());
  EXPECT_EQ(estimator.rtts.back(), 200u);
  EXPECT_EQ(TmmbrBitrate(receiver_transport.rtcp.back()), 512000u);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// While sending, the round-trip the estimator hears is the one measured from the peer's
// report blocks.
TEST(RemoteBitrate, SendingModuleGivesTheEstimatorTheMeasuredRoundTrip) {
  test::FakeRtpClock clock;
  test::CapturingTransport a_out, b_out;
  FakeEstimator estimator;
  NullSink sink;
  RtpRtcpSettings settings;
  settings.audio = false;
  settings.clock = &clock;
  settings.incoming_data = &sink;
  settings.outgoing_transport = &a_out;
  settings.remote_bitrate_observer = &estimator;
  std::unique_ptr<RtpRtcp> a(RtpRtcp::CreateRtpRtcp(settings));
  settings.outgoing_transport = &b_out;
  settings.remote_bitrate_observer = nullptr;
  std::unique_ptr<RtpRtcp> b(RtpRtcp::CreateRtpRtcp(settings));
  for (RtpRtcp* m : {a.get(), b.get()}) {
    ASSERT_EQ(m->RegisterSendPayload(Vp8Codec(0, {})), 0);
    ASSERT_EQ(m->RegisterReceivePayload(Vp8Codec(0, {})), 0);
    ASSERT_EQ(m->SetRTCPStatus(kRtcpCompound), 0);
    ASSERT_EQ(m->SetSendingStatus(true), 0);
  }
  std::vector<uint8_t> frame(200, 0x22);
  frame[0] = 0x90;
  ASSERT_EQ(a->SendOutgoingData(kVideoFrameDelta, kVp8Type, 0, 0, frame.data(), 200, nullptr, nullptr), 0);
  ASSERT_EQ(a_out.rtp.size(), 1u);
  ASSERT_EQ(b->IncomingPacket(a_out.rtp[0].data(), static_cast<uint16_t>(a_out.rtp[0].size())), 0);

  auto next_report = [&] {
    const size_t before = a_out.rtcp.size();
    for (int ms = 0; ms < 8000 && a_out.rtcp.size() == before; ms += 10) {
      clock.Advance(10);
      a->Process();
    }
    return a_out.rtcp.size() > before;
  };
  ASSERT_TRUE(next_report());
  EXPECT_EQ(estimator.rtts.back(), 200u) << "no round trip measured yet";
  clock.Advance(30);  // A's sender report reaches B
  ASSERT_EQ(b->IncomingPacket(a_out.rtcp.back().data(), static_cast<uint16_t>(a_out.rtcp.back().size())), 0);
  clock.Advance(20);
  ASSERT_EQ(b->SendRTCP(kRtcpReport), 0);
  clock.Advance(30);
  ASSERT_EQ(a->IncomingPacket(b_out.rtcp.back().data(), static_cast<uint16_t>(b_out.rtcp.back().size())), 0);
  ASSERT_TRUE(next_report());
  EXPECT_NEAR(estimator.rtts.back(), 60, 2);
}

}  // namespace
}  // namespace engine
