// RTP receiver: payload registry, SSRC/CSRC changes, RFC 3550 statistics (sequence
// wrap, fraction lost, interarrival jitter), telephone events and liveness.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_receiver.h"
#include "rtp_test_support.h"

using namespace engine;
using namespace engine::test;

namespace {

// Drives one RTPReceiver with hand-built packets and a fake clock, and reads the outcome from the
// callbacks recorded in sink_ and from Statistics. A packet takes the same two steps throughout:
// the receiver parses the header with its registered extensions, then takes header and bytes
// together. Payload types must be registered before packets that use them, which SetUp does for
// PCMU, telephone events and comfort noise. Time moves only when a test moves clock_, so jitter,
// timeout and liveness results are repeatable.
class RtpReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = std::make_unique<RTPReceiver>(0, true, &clock_, nullptr);
    receiver_->RegisterIncomingDataCallback(&sink_);
    receiver_->RegisterIncomingRTPCallback(&sink_);
    receiver_->RegisterIncomingAudioCallback(&sink_);
    ASSERT_EQ(0, receiver_->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000));
    ASSERT_EQ(0, receiver_->RegisterReceivePayload("telephone-event", 101, 8000, 1, 0));
    ASSERT_EQ(0, receiver_->RegisterReceivePayload("CN", 13, 8000, 1, 0));
  }
  // Returns -2 when the header does not parse, which keeps that case apart from the -1 the
  // receiver gives for a packet it refuses.
  int32_t Receive(const std::vector<uint8_t>& p) {
    RTPHeader h;
    if (!receiver_->ParseRtpHeader(RTPHeaderParser(p.data(), p.size()), h)) return -2;
    return receiver_->IncomingRTPPacket(&h, p.data(), static_cast<uint16_t>(p.size()));
  }
  // 160 bytes are 20 ms of 8 kHz PCMU, so consecutive packets normally step the timestamp by 160.
  int32_t ReceivePcmu(uint16_t seq, uint32_t ts, uint32_t ssrc = 0x1111) {
    return Receive(RtpPacket(0, seq, ts, ssrc, std::vector<uint8_t>(160, 0xFF)));
  }
  // The clock and the sink are declared before the receiver that holds pointers to them, so they
  // are destroyed after it.
  FakeRtpClock clock_;
  RecordingReceiver sink_;
  std::unique_ptr<RTPReceiver> receiver_;
};

}  // namespace

TEST_F(RtpReceiverTest, HeadersAreParsedWithTheExtensionsRegisteredNow) {
  // Transmission time offset -2 under one-byte extension id 1.
  const std::vector<uint8_t> p = {0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1,
                                  0xBE, 0xDE, 0, 1, 0x12, 0xFF, 0xFF, 0xFE};
  // Parses the same bytes again on each call, so a change in the result can come only from the
  // extension registered in between. The header length stays 20 either way, because an unknown
  // element is still skipped.
  auto offset = [&] {
    RTPHeader h;
    EXPECT_TRUE(receiver_->ParseRtpHeader(RTPHeaderParser(p.data(), p.size()), h));
    EXPECT_EQ(20, h.header.headerLength);
    return h.extension.transmissionTimeOffset;
  };
  EXPECT_EQ(0, offset());
  ASSERT_EQ(0, receiver_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1));
  EXPECT_EQ(-2, offset());
  ASSERT_EQ(0, receiver_->DeregisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(0, offset());
}

TEST_F(RtpReceiverTest, PayloadTypesThatLookLikeRtcpAreRefused) {
  // With the marker bit set these types give a second byte of 192, 200, 203 and 207, which the
  // parser takes for RTCP. The neighbours 71 and 80 give 199 and 208 and are accepted below.
  for (int8_t pt : {64, 72, 75, 79}) EXPECT_EQ(-1, receiver_->RegisterReceivePayload("L16", pt, 8000, 1, 0)) << int(pt);
  EXPECT_EQ(0, receiver_->RegisterReceivePayload("L16", 71, 8000, 1, 0));
  EXPECT_EQ(0, receiver_->RegisterReceivePayload("G722", 80, 8000, 1, 0));
}

TEST_F(RtpReceiverTest, SameCodecMovesToItsNewPayloadType) {
  ASSERT_EQ(0, receiver_->RegisterReceivePayload("PCMU", 110, 8000, 1, 64000));
  int8_t pt = -1;
  // The lookup passes rate 0 although the codec was registered with 64000, and still finds it.
  ASSERT_EQ(0, receiver_->ReceivePayloadType("PCMU", 8000, 1, 0, &pt));
  EXPECT_EQ(110, pt);
  // Type 0 was released when PCMU moved to 110, so there is nothing left to deregister.
  EXPECT_EQ(-1, receiver_->DeRegisterReceivePayload(0));
  EXPECT_EQ(-1, receiver_->RegisterReceivePayload("PCMA", 110, 8000, 1, 0)) << "taken by another name";
}

TEST_F(RtpReceiverTest, KeepaliveAndInvalidPayloads) {
  EXPECT_EQ(0, Receive(RtpPacket(96, 1, 0, 0x1111, {}))) << "empty unregistered packet is a keepalive";
  EXPECT_TRUE(sink_.payloads.empty());
  // The same unregistered type with three payload bytes is an error, since there is content but no
  // codec for it.
  EXPECT_EQ(-1, Receive(RtpPacket(96, 2, 0, 0x1111, {1, 2, 3})));
  auto padded = RtpPacket(0, 3, 0, 0x1111, {1, 2, 3});
  // Sets the padding bit, which makes the last byte the padding count: 200 against a payload of
  // three bytes.
  padded[0] |= 0x20;
  padded.back() = 200;  // claims more padding than the packet holds
  EXPECT_EQ(-1, Receive(padded));
  EXPECT_TRUE(sink_.payloads.empty());
}

TEST_F(RtpReceiverTest, SsrcChangeResetsAndReinitialisesTheDecoder) {
  ASSERT_EQ(0, ReceivePcmu(1, 0, 0xA));
  ASSERT_EQ(0, ReceivePcmu(2, 160, 0xB));
  // The first packet counts as a change too, from no source to 0xA, so two sources give two
  // entries.
  ASSERT_EQ(2u, sink_.ssrc_changes.size());
  EXPECT_EQ(0xBu, sink_.ssrc_changes[1]);
  ASSERT_EQ(2u, sink_.decoder_inits.size()) << "same payload type after the change";
  EXPECT_EQ("PCMU/0", sink_.decoder_inits[1]);
  // The switch to 0xB is not reported as reception starting again; the single entry comes from the
  // first packet.
  EXPECT_EQ(std::vector<int>{0}, sink_.received_kinds);
  EXPECT_EQ(2u, sink_.payloads.size());
}

TEST_F(RtpReceiverTest, CsrcChangesAreReportedOnce) {
  // Starts from a packet without payload so that the CSRCs can be appended straight after the
  // fixed header, then adds the audio. Two CSRCs make the first byte 0x82.
  auto with_csrcs = [](uint16_t seq, std::vector<uint32_t> csrcs) {
    std::vector<uint8_t> p = RtpPacket(0, seq, seq * 160u, 0x1111, {});
    p[0] = static_cast<uint8_t>(0x80 | csrcs.size());
    for (uint32_t c : csrcs) {
      uint8_t b[4];
      WriteBigEndian32(b, c);
      p.insert(p.end(), b, b + 4);
    }
    p.insert(p.end(), 160, 0xFF);
    return p;
  };
  Receive(with_csrcs(1, {5, 6}));
  Receive(with_csrcs(2, {5, 6}));
  Receive(with_csrcs(3, {6, 7}));
  // The second packet repeats the list and adds nothing. The third keeps 6, so only 7 is new and 5
  // is gone, with the addition reported before the removal.
  EXPECT_EQ((std::vector<std::string>{"+5", "+6", "+7", "-5"}), sink_.csrc_changes);
}

TEST_F(RtpReceiverTest, SequenceWrapExtendsTheHighestNumber) {
  for (uint16_t seq : {65530, 65535, 2}) ASSERT_EQ(0, ReceivePcmu(seq, seq * 160u));
  uint32_t ext_max = 0;
  ASSERT_EQ(0, receiver_->Statistics(nullptr, nullptr, &ext_max, nullptr, nullptr, nullptr, true));
  // The step from 65535 to 2 counts one wrap: 65536 + 2 = 65538.
  EXPECT_EQ(65538u, ext_max);
}

TEST_F(RtpReceiverTest, OrderTestTakesLongJumpBackAsRestart) {
  // A step back from 1000 to 990 is a late packet and leaves the maximum at 1000, while a step
  // back of 300 to 700 is taken as the sender starting over, so 700 becomes the new maximum.
  struct Case {
    uint16_t second;
    uint32_t expected_packets;  // in-order and old together
    uint16_t expected_max;
  } cases[] = {{700, 2, 700}, {990, 2, 1000}};
  for (const auto& c : cases) {
    // Clears the state left by the previous row, so that 1000 is again the starting point.
    receiver_->ResetStatistics();
    ReceivePcmu(1000, 1000 * 160);
    ReceivePcmu(c.second, c.second * 160u);
    uint32_t ext_max = 0;
    receiver_->Statistics(nullptr, nullptr, &ext_max, nullptr, nullptr, nullptr, true);
    // Compares the low 16 bits only, leaving out any wrap count held above them.
    EXPECT_EQ(c.expected_max, ext_max & 0xFFFF) << c.second;
  }
}

TEST_F(RtpReceiverTest, FractionLostAndCumulativeLoss) {
  // 100 expected since the last report, 90 received: 10 missing.
  ASSERT_EQ(0, ReceivePcmu(1, 160));
  // The final true closes the report interval at packet 1, so the next fraction covers packets 2
  // to 101 alone.
  receiver_->Statistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true);
  for (uint16_t seq = 2; seq <= 101; ++seq) {
    // Drops 10, 20 and so on up to 100, ten of the hundred numbers.
    if (seq % 10 == 0) continue;
    clock_.Advance(20);
    ReceivePcmu(seq, seq * 160u);
  }
  uint8_t fraction = 0;
  uint32_t cumulative = 0;
  int32_t missing = 0;
  ASSERT_EQ(0, receiver_->Statistics(&fraction, &cumulative, nullptr, nullptr, nullptr, nullptr, &missing, true));
  EXPECT_EQ(10, missing);
  // The fraction is in 256ths as RFC 3550 defines it: 10 * 256 / 100 = 25.6, cut to 25.
  EXPECT_EQ(25, fraction);
  EXPECT_EQ(10u, cumulative);
  uint8_t again = 0;
  ASSERT_EQ(0, receiver_->Statistics(&again, nullptr, nullptr, nullptr, nullptr, nullptr, false));
  EXPECT_EQ(25, again) << "without reset the last report is repeated";
}

TEST_F(RtpReceiverTest, InterarrivalJitterMatchesRfc3550Estimator) {
  // Packets every 20 ms of media with arrival offsets; the reference is RFC 3550's
  // J += (|D| - J) / 16 over the same arrival times in the 8 kHz clock.
  const int offsets_ms[] = {0, 5, -3, 12, 0, 7, -6, 2, 15, 0, 3, -4, 9, 1, 0, 6};
  double reference = 0;
  uint32_t prev_arrival = 0, prev_ts = 0;
  for (int i = 0; i < 16; ++i) {
    // Sets the arrival time absolutely instead of advancing it, so one packet's offset does not
    // shift the later ones. The offsets are small enough that arrivals stay in order.
    clock_.now_ms = 2000000 + 20 * i + offsets_ms[i];
    uint32_t ts = 160u * static_cast<uint32_t>(i);
    ASSERT_EQ(0, ReceivePcmu(static_cast<uint16_t>(100 + i), ts));
    uint32_t arrival = CurrentRtpTime(&clock_, 8000);
    if (i > 0) {
      // The subtraction is done unsigned and then read as signed, so a timestamp wrap is harmless
      // and early packets give a negative difference. For the second packet, 25 ms of arrival is
      // about 200 ticks against 160 of media: |D| is 40 and the reference becomes 2.5.
      double d = std::fabs(static_cast<double>(static_cast<int32_t>((arrival - prev_arrival) - (ts - prev_ts))));
      reference += (d - reference) / 16.0;
    }
    prev_arrival = arrival;
    prev_ts = ts;
  }
  uint32_t jitter = 0;
  ASSERT_EQ(0, receiver_->Statistics(nullptr, nullptr, nullptr, &jitter, nullptr, nullptr, true));
  EXPECT_NEAR(reference, jitter, 1.0);
  // Keeps the comparison from passing with an estimate near zero.
  EXPECT_GT(jitter, 10u);
}

TEST_F(RtpReceiverTest, TelephoneEventsReportedOnceAtStartAndEnd) {
  receiver_->SetTelephoneEventStatus(true, false, true);
  // Builds the four-byte event payload: code, then the end bit 0x80 with volume 10, then the
  // duration in samples, high byte first.
  auto ev = [](uint8_t code, bool end, uint16_t duration) {
    return std::vector<uint8_t>{code, static_cast<uint8_t>(end ? 0x8A : 0x0A), static_cast<uint8_t>(duration >> 8),
                                static_cast<uint8_t>(duration)};
  };
  // All four packets share timestamp 800, which marks them as one event. The longer duration in
  // the second and the repeated end in the fourth bring no further report.
  EXPECT_EQ(0, Receive(RtpPacket(101, 1, 800, 0x1111, ev(5, false, 160))));
  EXPECT_EQ(0, Receive(RtpPacket(101, 2, 800, 0x1111, ev(5, false, 320))));
  EXPECT_EQ(0, Receive(RtpPacket(101, 3, 800, 0x1111, ev(5, true, 480))));
  EXPECT_EQ(0, Receive(RtpPacket(101, 4, 800, 0x1111, ev(5, true, 480))));
  EXPECT_EQ((std::vector<std::string>{"start 5", "end 5"}), sink_.events);
  EXPECT_TRUE(sink_.payloads.empty()) << "events are not forwarded to the decoder";

  // Six bytes are not a whole number of four-byte events, so the packet is refused.
  EXPECT_EQ(-1, Receive(RtpPacket(101, 5, 960, 0x1111, {1, 2, 3, 4, 5, 6})));
  std::vector<uint8_t> twelve;
  for (uint8_t code = 0; code < 12; ++code) {
    auto e = ev(code, false, 160);
    twelve.insert(twelve.end(), e.begin(), e.end());
  }
  sink_.events.clear();
  EXPECT_EQ(0, Receive(RtpPacket(101, 6, 1120, 0x1111, twelve)));
  EXPECT_EQ(10u, sink_.events.size()) << "at most ten events per packet are read";
}

TEST_F(RtpReceiverTest, ComfortNoiseIsMarkedAndRedUnwrapped) {
  ASSERT_EQ(0, receiver_->RegisterReceivePayload("red", 127, 8000, 1, 0));
  ASSERT_EQ(0, Receive(RtpPacket(13, 1, 0, 0x1111, {40})));
  // The leading 0x00 is a RED header for a final block of payload type 0. The sink gets the inner
  // type and the two bytes after it, not 127.
  ASSERT_EQ(0, Receive(RtpPacket(127, 2, 160, 0x1111, {0x00, 0xAA, 0xBB})));
  ASSERT_EQ(2u, sink_.payloads.size());
  EXPECT_EQ(13, sink_.payload_types[0]);
  EXPECT_EQ(0, sink_.payload_types[1]);
  EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB}), sink_.payloads[1]);
}

TEST_F(RtpReceiverTest, TimeoutAndDeadOrAlive) {
  // The limit is 1000 ms, so the 1200 ms advance below exceeds it.
  receiver_->SetPacketTimeout(1000);
  ReceivePcmu(1, 0);
  clock_.Advance(1200);
  receiver_->ProcessDeadOrAlive(true, clock_.now_ms);
  EXPECT_EQ(kRtpDead, sink_.alive_states.back()) << "last payload of 160 bytes is no comfort noise";
  receiver_->PacketTimeout();
  receiver_->PacketTimeout();
  EXPECT_EQ(1, sink_.timeouts) << "one timeout per silence";
  // Nine bytes of comfort noise end the silence and also become the last payload seen, which turns
  // the verdict after the next 1200 ms from dead into no RTP.
  Receive(RtpPacket(13, 2, 160, 0x1111, std::vector<uint8_t>(9, 1)));
  EXPECT_EQ(2u, sink_.received_kinds.size()) << "first packet after a timeout is reported";
  receiver_->ProcessDeadOrAlive(true, clock_.now_ms);
  EXPECT_EQ(kRtpAlive, sink_.alive_states.back());
  clock_.Advance(1200);
  receiver_->ProcessDeadOrAlive(true, clock_.now_ms);
  EXPECT_EQ(kRtpNoRtp, sink_.alive_states.back()) << "9-byte comfort noise with RTCP alive";
}

TEST_F(RtpReceiverTest, SsrcFilterDropsOtherSources) {
  receiver_->SetSSRCFilter(true, 0x2222);
  // The filter refuses the packet although its payload type is registered.
  EXPECT_EQ(-1, ReceivePcmu(1, 0, 0x1111));
  EXPECT_EQ(0, ReceivePcmu(2, 160, 0x2222));
  uint32_t allowed = 0;
  EXPECT_EQ(0, receiver_->SSRCFilter(allowed));
  EXPECT_EQ(0x2222u, allowed);
}
