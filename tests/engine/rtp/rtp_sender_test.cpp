// RTP sender and its audio side: header writer, payload registry, marker rules, audio
// level, RED, RFC 4733 event timing, retransmission budget, history and pacing bucket.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/rtp/paced_sender.h"
#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_packet_history.h"
#include "engine/rtp/rtp_sender.h"
#include "rtp_test_support.h"

using namespace engine;
using namespace engine::test;

namespace {

// Checks what RTPSender puts on the wire by capturing its packets in transport_ and reading them
// back byte by byte or through the parser. Payload types are registered first, then frames enter
// through SendOutgoingData, which also drives queued telephone events; their packets go out as
// frames come in, not when the event is requested. Retransmission draws on stored packets, a
// bitrate budget and the fake clock. The packet history and the pacing bucket are also tested on
// their own at the end.
class RtpSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = std::make_unique<RTPSender>(0, true, &clock_);
    sender_->RegisterSendTransport(&transport_);
    ASSERT_EQ(0, sender_->RegisterPayload("PCMU", 0, 8000, 1, 64000));
    ASSERT_EQ(0, sender_->RegisterPayload("CN", 13, 8000, 1, 0));
    ASSERT_EQ(0, sender_->RegisterPayload("telephone-event", 101, 8000, 1, 0));
  }
  // Sends without a capture time (-1) and without fragments. Size 0 passes a null pointer, as an
  // empty frame has no data to point to.
  int32_t Send(FrameType type, int8_t pt, uint32_t ts, size_t size = 160) {
    std::vector<uint8_t> payload(size, 0x55);
    return sender_->SendOutgoingData(type, pt, ts, -1, size ? payload.data() : nullptr, static_cast<uint32_t>(size), nullptr);
  }
  RTPHeader Parse(const std::vector<uint8_t>& p) {
    RTPHeader h;
    EXPECT_TRUE(RTPHeaderParser(p.data(), p.size()).Parse(h));
    return h;
  }
  // The sender is declared last, so it is destroyed before the clock and the transport it uses.
  FakeRtpClock clock_;
  CapturingTransport transport_;
  std::unique_ptr<RTPSender> sender_;
};

}  // namespace

TEST_F(RtpSenderTest, HeaderCarriesCsrcsAndStartOffsetTimestamps) {
  const uint32_t csrcs[3] = {7, 8, 9};
  ASSERT_EQ(0, sender_->SetCSRCs(csrcs, 3));
  uint8_t buf[64];
  sender_->SetStartTimestamp(1000, true);
  sender_->SetSequenceNumber(500);
  // 12 bytes plus three CSRCs of 4 make 24. The frame timestamp is added to the start value, 1000
  // + 160 = 1160, and the third CSRC stands at 12 + 2 * 4 = 20.
  EXPECT_EQ(24, sender_->BuildRTPheader(buf, 0, false, 160));
  EXPECT_EQ(0x83, buf[0]);
  EXPECT_EQ(500, ReadBigEndian16(buf + 2));
  EXPECT_EQ(1160u, ReadBigEndian32(buf + 4));
  EXPECT_EQ(9u, ReadBigEndian32(buf + 20));
  sender_->BuildRTPheader(buf, 0, false, 0, false);
  EXPECT_EQ(1161u, ReadBigEndian32(buf + 4)) << "no capture timestamp: previous + 1";
  // Both headers took a number, 500 and 501, so the next one is 502.
  EXPECT_EQ(502, sender_->SequenceNumber());
  uint32_t sixteen[16] = {0};
  // The CSRC count has four bits in the header, so 15 is the most it can hold.
  EXPECT_EQ(-1, sender_->SetCSRCs(sixteen, 16));
}

TEST_F(RtpSenderTest, PcmuPacketIsByteExact) {
  // Fixes SSRC, sequence number and start timestamp so that the whole packet can be compared.
  sender_->SetSSRC(0x0A0B0C0D);
  sender_->SetSequenceNumber(0x1234);
  sender_->SetStartTimestamp(0x10000000, true);
  std::vector<uint8_t> payload(160);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(0, sender_->SendOutgoingData(kAudioFrameSpeech, 0, 320, -1, payload.data(), 160, nullptr));
  // The second byte is 0x80 because a first packet carries the marker and PCMU is type 0. The
  // timestamp is 0x10000000 + 320, that is 0x10000140.
  std::vector<uint8_t> expected = {0x80, 0x80, 0x12, 0x34, 0x10, 0x00, 0x01, 0x40, 0x0A, 0x0B, 0x0C, 0x0D};
  expected.insert(expected.end(), payload.begin(), payload.end());
  ASSERT_EQ(1u, transport_.rtp.size());
  EXPECT_EQ(expected, transport_.rtp[0]);
  EXPECT_EQ(1u, sender_->Packets());
  // Counts payload bytes only, without the 12 of the header.
  EXPECT_EQ(160u, sender_->Bytes());
}

TEST_F(RtpSenderTest, IdentityComesFromTheSecureSourceAndChangesWhenStopping) {
  RTPSender other(1, true, &clock_);
  EXPECT_NE(sender_->SSRC(), other.SSRC());
  EXPECT_NE(0u, sender_->SSRC());
  uint32_t ssrc = sender_->SSRC();
  sender_->SetSendingStatus(false);
  // Stopping draws a new SSRC as long as the application has not chosen one. After SetSSRC below,
  // another stop leaves both the SSRC and the sequence number alone.
  EXPECT_NE(ssrc, sender_->SSRC());
  sender_->SetSSRC(0x1234);
  uint16_t seq = sender_->SequenceNumber();
  sender_->SetSendingStatus(false);
  EXPECT_EQ(0x1234u, sender_->SSRC());
  EXPECT_EQ(seq, sender_->SequenceNumber());
}

TEST_F(RtpSenderTest, PayloadRegistryAndSizeLimits) {
  EXPECT_EQ(0, sender_->RegisterPayload("PCMU", 0, 8000, 1, 0)) << "rate 0 matches any rate";
  // A payload type that is in use accepts a repeated registration only if it agrees: another clock
  // rate or another name is refused.
  EXPECT_EQ(-1, sender_->RegisterPayload("PCMU", 0, 16000, 1, 0));
  EXPECT_EQ(-1, sender_->RegisterPayload("PCMA", 0, 8000, 1, 0));
  EXPECT_EQ(-1, sender_->RegisterPayload("CN", 14, 22050, 1, 0));
  EXPECT_EQ(-1, sender_->SetMaxPayloadLength(99, 28));
  EXPECT_EQ(-1, sender_->SetMaxPayloadLength(1501, 28));
  EXPECT_EQ(0, sender_->SetMaxPayloadLength(100, 28));
  // The 12-byte header brings the packet to 112 bytes, above the limit of 100.
  EXPECT_EQ(-1, Send(kAudioFrameSpeech, 0, 0, 100)) << "header + payload above the maximum";
  EXPECT_EQ(-1, Send(kAudioFrameSpeech, 8, 0)) << "unregistered payload type";
}

TEST_F(RtpSenderTest, MarkerOnFirstPacketTypeChangeAndTalkSpurt) {
  // Going from speech to comfort noise sets no marker, and neither does staying in one kind.
  // Returning from noise to speech does, since that starts a new talk spurt.
  struct Step {
    FrameType type;
    int8_t pt;
    bool marker;
  } steps[] = {
      {kAudioFrameSpeech, 0, true}, {kAudioFrameSpeech, 0, false}, {kAudioFrameCN, 13, false},
      {kAudioFrameCN, 13, false},   {kAudioFrameSpeech, 0, true},  {kAudioFrameSpeech, 0, false},
  };
  uint32_t ts = 0;
  for (const auto& s : steps) ASSERT_EQ(0, Send(s.type, s.pt, ts += 160, s.pt == 13 ? 1 : 160));
  ASSERT_EQ(6u, transport_.rtp.size());
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(steps[i].marker, Parse(transport_.rtp[i]).header.markerBit) << i;
}

TEST_F(RtpSenderTest, AudioLevelExtensionBytes) {
  ASSERT_EQ(-1, sender_->SetAudioLevelIndicationStatus(true, 15));
  ASSERT_EQ(0, sender_->SetAudioLevelIndicationStatus(true, 3));
  // The level has seven bits, 0 to 127; the eighth bit of the byte is the voice flag.
  ASSERT_EQ(-1, sender_->SetAudioLevel(128));
  ASSERT_EQ(0, sender_->SetAudioLevel(30));
  Send(kAudioFrameSpeech, 0, 160);
  sender_->SetAudioLevel(127);
  Send(kAudioFrameCN, 13, 320, 1);
  // 0x30 is id 3 with length nibble 0, meaning one data byte. The level 30 becomes 0x9E because
  // speech sets the voice flag, 0x80 | 30, while comfort noise leaves it clear and gives 0x7F. Two
  // zero bytes fill the word.
  const std::vector<uint8_t> speech_ext = {0xBE, 0xDE, 0x00, 0x01, 0x30, 0x9E, 0x00, 0x00};
  const std::vector<uint8_t> cn_ext = {0xBE, 0xDE, 0x00, 0x01, 0x30, 0x7F, 0x00, 0x00};
  ASSERT_EQ(2u, transport_.rtp.size());
  EXPECT_EQ(0x90, transport_.rtp[0][0]);
  EXPECT_EQ(speech_ext, std::vector<uint8_t>(transport_.rtp[0].begin() + 12, transport_.rtp[0].begin() + 20));
  EXPECT_EQ(cn_ext, std::vector<uint8_t>(transport_.rtp[1].begin() + 12, transport_.rtp[1].begin() + 20));
  EXPECT_EQ(12u + 8 + 160, transport_.rtp[0].size());
}

TEST_F(RtpSenderTest, RedundantBlockLayout) {
  ASSERT_EQ(0, sender_->RegisterPayload("red", 127, 8000, 1, 0));
  ASSERT_EQ(0, sender_->SetRED(127));
  // The encoder keeps the redundant copy further up its buffer; the offsets say where.
  const uint32_t kRedOffset = 7680;
  // The zeros between the two blocks would show up in the packet if the sender copied straight on
  // from the primary block instead of following the offsets.
  std::vector<uint8_t> data(kRedOffset + 160, 0);
  for (size_t i = 0; i < 160; ++i) data[i] = 0xAA;  // primary
  for (size_t i = kRedOffset; i < kRedOffset + 160; ++i) data[i] = 0xBB;  // redundant
  RTPFragmentationHeader frag;
  frag.fragmentationVectorSize = 2;
  frag.fragmentationOffset[0] = 0;
  frag.fragmentationLength[0] = 160;
  frag.fragmentationPlType[0] = 0;
  frag.fragmentationOffset[1] = kRedOffset;
  frag.fragmentationLength[1] = 160;
  frag.fragmentationPlType[1] = 0;
  // The first packet carries the marker, so it goes with the primary block only.
  ASSERT_EQ(0, sender_->SendOutgoingData(kAudioFrameSpeech, 127, 0, -1, data.data(), 320, &frag));
  const std::vector<uint8_t>& first = transport_.rtp.back();
  // The RED type 127 with the marker bit. The single 0 at offset 12 is the one-byte header of the
  // final block, payload type 0.
  EXPECT_EQ(0x80 | 127, first[1]);
  EXPECT_EQ(0, first[12]);
  EXPECT_EQ(12u + 1 + 160, first.size());
  ASSERT_EQ(0, sender_->SendOutgoingData(kAudioFrameSpeech, 127, 160, -1, data.data(), 320, &frag));
  const std::vector<uint8_t>& p = transport_.rtp.back();
  EXPECT_EQ(127, p[1]);
  const std::vector<uint8_t> blocks = {0x80, 0x02, 0x80, 0xA0, 0x00};  // offset 160 << 10 | 160, then primary pt 0
  EXPECT_EQ(blocks, std::vector<uint8_t>(p.begin() + 12, p.begin() + 17));
  // The redundant block precedes the primary one, in the order of their headers. The five header
  // bytes are four for the redundant block and one for the primary, so data starts at 12 + 5 = 17.
  EXPECT_EQ(0xBB, p[17]);
  EXPECT_EQ(0xAA, p[17 + 160]);
  EXPECT_EQ(12u + 5 + 320, p.size());

  std::vector<uint8_t> big(kRedOffset + 1024, 0);
  // A RED block length has ten bits, at most 1023, so 1024 does not fit. The reported size 1184
  // equals 160 + 1024, so the sum is not what causes the refusal.
  frag.fragmentationLength[1] = 1024;
  EXPECT_EQ(-1, sender_->SendOutgoingData(kAudioFrameSpeech, 127, 320, -1, big.data(), 1184, &frag));
  frag.fragmentationLength[1] = 300;
  EXPECT_EQ(-1, sender_->SendOutgoingData(kAudioFrameSpeech, 127, 480, -1, big.data(), 320, &frag))
      << "fragments longer than the reported size are refused";
}

TEST_F(RtpSenderTest, TelephoneEventTimingFollowsRfc4733) {
  // Event 5 for 100 ms at level 10. At 8 kHz that is 800 samples, five steps of 160.
  ASSERT_EQ(0, sender_->SendTelephoneEvent(5, 100, 10));
  // Empty frames stand in for the audio clock: each moves time by 20 ms and gives the sender a
  // chance to emit an event packet.
  for (uint32_t ts = 0; ts <= 1600; ts += 160) {
    clock_.Advance(20);
    ASSERT_EQ(0, Send(kFrameEmpty, 0, ts, 0));
  }
  // Frame at the event's start sends nothing; then 160..640, then 800 three times with E.
  ASSERT_GE(transport_.rtp.size(), 7u);
  const uint16_t durations[] = {160, 320, 480, 640, 800, 800, 800};
  RTPHeader first = Parse(transport_.rtp[0]);
  for (size_t i = 0; i < 7; ++i) {
    const auto& p = transport_.rtp[i];
    RTPHeader h = Parse(p);
    EXPECT_EQ(101, h.header.payloadType);
    EXPECT_EQ(i == 0, h.header.markerBit) << "only an event's first packet is marked (" << i << ")";
    // The timestamp marks the start of the event and stays the same while the duration field
    // grows; the sequence number still rises with each packet, the repeated end included.
    EXPECT_EQ(first.header.timestamp, h.header.timestamp);
    // The cast lets the comparison hold across a wrap, since the first sequence number was not set
    // here.
    EXPECT_EQ(static_cast<uint16_t>(first.header.sequenceNumber + i), h.header.sequenceNumber);
    ASSERT_EQ(16u, p.size());
    EXPECT_EQ(5, p[12]);
    EXPECT_EQ(i >= 4 ? 0x8A : 0x0A, p[13]) << i;
    EXPECT_EQ(durations[i], ReadBigEndian16(&p[14])) << i;
  }
  EXPECT_EQ(7u, transport_.rtp.size()) << "nothing after the end";
}

TEST_F(RtpSenderTest, EventQueueLimitAndVolumeClamp) {
  // No frame is sent in between, so nothing leaves the queue: 20 events fit and the next is
  // refused.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, sender_->SendTelephoneEvent(1, 40, 10));
  EXPECT_EQ(-1, sender_->SendTelephoneEvent(1, 40, 10));

  // Uses a new sender because the fixture's queue is full.
  RTPSender fresh(2, true, &clock_);
  fresh.RegisterSendTransport(&transport_);
  fresh.RegisterPayload("telephone-event", 101, 8000, 1, 0);
  fresh.RegisterPayload("PCMU", 0, 8000, 1, 0);
  EXPECT_EQ(-1, RTPSender(3, true, &clock_).SendTelephoneEvent(1, 40, 10)) << "no event payload type";
  fresh.SendTelephoneEvent(9, 40, 200);
  transport_.rtp.clear();
  // The first frame starts the event and the second produces its first packet.
  fresh.SendOutgoingData(kFrameEmpty, 0, 0, -1, nullptr, 0, nullptr);
  fresh.SendOutgoingData(kFrameEmpty, 0, 160, -1, nullptr, 0, nullptr);
  ASSERT_FALSE(transport_.rtp.empty());
  // The volume field has six bits. Level 200 is 0xC8, whose top two bits would land on the end and
  // reserved bits if it were not limited to 63.
  EXPECT_EQ(0x3F, transport_.rtp[0][13] & 0x7F) << "a level above 63 is clamped, not spilled into E/R";
  EXPECT_EQ(0, transport_.rtp[0][13] & 0x40);
}

TEST_F(RtpSenderTest, NackResendStopsAtOneRoundTripOfTheTarget) {
  sender_->SetStorePacketsStatus(true, 50);
  sender_->SetTargetSendBitrate(64000);
  sender_->SetSequenceNumber(1000);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, Send(kAudioFrameSpeech, 0, 160 * i, 188));  // 200-byte packets
  transport_.rtp.clear();
  uint16_t list[10];
  for (int i = 0; i < 10; ++i) list[i] = static_cast<uint16_t>(1000 + i);
  // Moves past the 100 ms round trip, so the original sends do not count as recent.
  clock_.Advance(1000);
  sender_->OnReceivedNACK(10, list, 100);
  // 64 kbit/s over 100 ms is 800 bytes. After four packets the sum is exactly 800 and not yet
  // above it, so a fifth goes out before the loop stops.
  EXPECT_EQ(5u, transport_.rtp.size()) << "1000 > 800 bytes reached after the fifth";
  // Packets just resent are not resent again within the round trip.
  transport_.rtp.clear();
  sender_->OnReceivedNACK(1, list, 100);
  EXPECT_TRUE(transport_.rtp.empty());
}

TEST_F(RtpSenderTest, NackBudgetRefusesAfterAFullSecondOfResends) {
  sender_->SetStorePacketsStatus(true, 100);
  sender_->SetTargetSendBitrate(64000);
  sender_->SetSequenceNumber(0);
  for (int i = 0; i < 20; ++i) Send(kAudioFrameSpeech, 0, 160 * i, 988);  // 1000-byte packets
  transport_.rtp.clear();
  // Asks for a different packet every 50 ms, so no request is turned down for being repeated. The
  // ten requests fall within half a second, inside the window of the budget.
  for (uint16_t i = 0; i < 10; ++i) {
    clock_.Advance(50);
    sender_->OnReceivedNACK(1, &i, 0);
  }
  EXPECT_EQ(8u, transport_.rtp.size()) << "8000 bytes in a second use up 64 kbit/s";
  // Number 15 is stored and has not been resent, so it is the used-up budget that stops it.
  uint16_t next = 15;
  clock_.Advance(10);
  sender_->OnReceivedNACK(1, &next, 0);
  EXPECT_EQ(8u, transport_.rtp.size());
}

TEST(RtpPacketHistory, RingOverwritesAndFindsWrappedSequenceNumbers) {
  FakeRtpClock clock;
  RTPPacketHistory history(&clock);
  // The ring has three places, so storing 13 overwrites 10, and 11 is then the oldest that can be
  // found.
  history.SetStorePacketsStatus(true, 3);
  auto packet = [](uint16_t seq, size_t size) {
    std::vector<uint8_t> p(size, 0);
    p[0] = 0x80;
    WriteBigEndian16(&p[2], seq);
    return p;
  };
  for (uint16_t seq : {10, 11, 12, 13}) {
    auto p = packet(seq, 172);
    ASSERT_EQ(0, history.PutRTPPacket(p.data(), 172, 200, 0, kAllowRetransmission));
  }
  uint8_t buf[200];
  // The length works both ways: going in it is the room in buf, coming out the packet's size. It
  // must therefore be set again before each call.
  uint16_t len = sizeof buf;
  int64_t t;
  StorageType type;
  EXPECT_FALSE(history.GetRTPPacket(10, 0, buf, &len, &t, &type));
  len = sizeof buf;
  EXPECT_TRUE(history.GetRTPPacket(11, 0, buf, &len, &t, &type));
  EXPECT_EQ(172, len);
  len = 100;
  EXPECT_FALSE(history.GetRTPPacket(12, 0, buf, &len, &t, &type)) << "buffer too short";

  history.UpdateResendTime(12);
  len = sizeof buf;
  // A packet that was resent less than 100 ms ago is still found, so the call returns true with
  // length 0. False means that it is not stored or does not fit.
  EXPECT_TRUE(history.GetRTPPacket(12, 100, buf, &len, &t, &type));
  EXPECT_EQ(0, len) << "recently resent";
  clock.Advance(100);
  len = sizeof buf;
  EXPECT_TRUE(history.GetRTPPacket(12, 100, buf, &len, &t, &type));
  EXPECT_EQ(172, len);

  auto big = packet(14, 1300);
  // 1300 bytes exceed the maximum of 1200 passed with the packet. A packet marked kDontStore below
  // is no error, so storing it returns 0, but it cannot be found later.
  EXPECT_EQ(-1, history.PutRTPPacket(big.data(), 1300, 1200, 0, kAllowRetransmission));
  auto skipped = packet(15, 50);
  EXPECT_EQ(0, history.PutRTPPacket(skipped.data(), 50, 200, 0, kDontStore));
  len = sizeof buf;
  EXPECT_FALSE(history.GetRTPPacket(15, 0, buf, &len, &t, &type));

  // These numbers wrap from 65535 to 0, so a search that relies on rising numbers would miss some
  // of them.
  for (uint16_t seq : {65535, 0, 1}) {
    auto p = packet(seq, 60);
    history.PutRTPPacket(p.data(), 60, 200, 0, kAllowRetransmission);
  }
  for (uint16_t seq : {65535, 0, 1}) {
    len = sizeof buf;
    EXPECT_TRUE(history.GetRTPPacket(seq, 0, buf, &len, &t, &type)) << seq;
  }
}

TEST(PacedSendBucket, BudgetMarginDebtAndFrameTrickle) {
  FakeRtpClock clock;
  PacedSendBucket bucket(&clock);
  bucket.AddPacket(1, 100, 1200);
  EXPECT_EQ(-1, bucket.NextPacketToSend()) << "no budget and nothing released yet";
  bucket.UpdateBudget(10, 500);
  // 500 kbit/s for 10 ms is 625 bytes, and with a margin of one half 937.5, cut to 937.
  EXPECT_EQ(937, bucket.budget());
  EXPECT_EQ(1, bucket.NextPacketToSend());
  // A packet may go as soon as the budget is above zero, even if it is larger: 937 - 1200 = -263.
  // The next 937 pay that back first and leave 674.
  EXPECT_EQ(-263, bucket.budget());
  bucket.UpdateBudget(10, 500);
  EXPECT_EQ(674, bucket.budget()) << "the debt is carried";
  // Zero elapsed time grants nothing, and the unused 674 bytes are dropped. Were they kept, packet
  // 2 would go at once instead of waiting.
  bucket.UpdateBudget(0, 500);
  // Both packets have capture time 100, the same as packet 1, so they belong to the frame already
  // being sent and may trickle out without budget.
  bucket.AddPacket(2, 100, 1000);
  bucket.AddPacket(3, 100, 1000);
  EXPECT_EQ(-1, bucket.NextPacketToSend());
  clock.Advance(5);
  EXPECT_EQ(2, bucket.NextPacketToSend()) << "same frame after more than 4 ms";
  // The release of packet 2 starts the wait again, so packet 3 needs another 5 ms.
  EXPECT_EQ(-1, bucket.NextPacketToSend());
  clock.Advance(5);
  EXPECT_EQ(3, bucket.NextPacketToSend());
  EXPECT_EQ(-1, bucket.NextPacketToSend());
  EXPECT_TRUE(bucket.IsEmpty());
}

TEST_F(RtpSenderTest, LongEventRestartsItsTimestampAfter65535Samples) {
  ASSERT_EQ(0, sender_->SendTelephoneEvent(3, 10000, 10));  // 80,000 samples
  // Starts at 0 so that RTP timestamps equal the frame timestamps used below.
  sender_->SetStartTimestamp(0, true);
  for (uint32_t ts = 0; ts <= 65600 + 160; ts += 160) ASSERT_EQ(0, Send(kFrameEmpty, 0, ts, 0));
  const size_t n = transport_.rtp.size();
  ASSERT_GE(n, 3u);
  // The duration field has 16 bits, and the frame at 65600 is the first to pass 65535. It yields
  // two packets: one closing the old timestamp 0 at the full 65535, and one with the remaining 65
  // samples under the new timestamp 65600. The last frame then counts from there, 65760 - 65600 =
  // 160.
  const auto& full = transport_.rtp[n - 3];
  const auto& rest = transport_.rtp[n - 2];
  const auto& next = transport_.rtp[n - 1];
  EXPECT_EQ(0xFFFF, ReadBigEndian16(&full[14]));
  EXPECT_EQ(0u, ReadBigEndian32(&full[4]));
  EXPECT_EQ(65600u - 65535u, ReadBigEndian16(&rest[14]));
  EXPECT_EQ(65600u, ReadBigEndian32(&rest[4]));
  EXPECT_EQ(160, ReadBigEndian16(&next[14]));
  EXPECT_EQ(65600u, ReadBigEndian32(&next[4]));
  EXPECT_EQ(0, next[13] & 0x80) << "the event is still running";
}
