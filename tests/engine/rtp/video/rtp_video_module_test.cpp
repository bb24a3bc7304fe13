// Two video RTP/RTCP modules joined in memory: frames sent through one arrive through the
// other's receiver with the video part of the header filled in, RED-wrapped FEC rebuilds a
// lost packet, and the VP8 descriptor's edge cases reach (or are kept from) the data sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtp/rtp_rtcp.h"
#include "tests/engine/rtp/rtp_test_support.h"

namespace engine {
namespace {

// Drives real video RTP modules against a fake clock and a transport that keeps the sent packets
// in memory, so nothing moves until a test moves it. In the fixture tests a frame goes into the
// sender, the captured packets are handed by hand to the receiver's IncomingPacket, and what comes
// out is collected in a sink that also hears the receiver's messages. Between the two steps a test
// can drop a packet or inspect its bytes; some tests feed hand-built packets instead. The last
// test leaves the fixture aside and builds a default module with two children, whose packets it
// reads straight from their own transports.
constexpr int8_t kVp8Type = 100;
constexpr int8_t kI420Type = 96;
constexpr uint8_t kRedType = 116;
constexpr uint8_t kFecType = 117;

// One call to the data sink, kept by value: the bytes and header are copied so that a test can
// examine them after IncomingPacket has returned.
struct Delivered {
  std::vector<uint8_t> payload;
  RTPHeader header;
};

// Plays both receiver-side roles, so the fixture passes the same object as data sink and as
// message sink. Entries stay in the order of the calls, which Reassembled and the index-based
// checks rely on. The callbacks with empty bodies are not looked at by these tests.
class VideoSink : public RtpData, public RtpFeedback {
 public:
  // A size of 0 is normal here: FEC packets are reported with an empty payload, and the vector is
  // then simply empty.
  int32_t OnReceivedPayloadData(const uint8_t* data, uint16_t size, const RTPHeader* header) override {
    delivered.push_back({std::vector<uint8_t>(data, data + size), *header});
    return 0;
  }
  int32_t OnInitializeDecoder(int32_t, int8_t pt, const char name[kRtpPayloadNameSize], int frequency, uint8_t,
                              uint32_t) override {
    // std::to_string promotes the int8_t to int, so payload type 100 is written as the digits
    // "100" and not as a character, giving for example "VP8/100/90000".
    inits.push_back(std::string(name) + "/" + std::to_string(pt) + "/" + std::to_string(frequency));
    return 0;
  }
  void OnPacketTimeout(int32_t) override {}
  void OnReceivedPacket(int32_t, int) override {}
  void OnPeriodicDeadOrAlive(int32_t, RTPAliveType) override {}
  void OnIncomingSSRCChanged(int32_t, uint32_t) override {}
  void OnIncomingCSRCChanged(int32_t, uint32_t, bool) override {}
  std::vector<Delivered> delivered;
  std::vector<std::string> inits;
};

class VideoModules : public ::testing::Test {
 protected:
  VideoModules() {
    RtpRtcpSettings send_settings;
    send_settings.id = 1;
    send_settings.audio = false;
    send_settings.clock = &clock_;
    send_settings.outgoing_transport = &transport_;
    sender_.reset(RtpRtcp::CreateRtpRtcp(send_settings));
    RtpRtcpSettings receive_settings;
    receive_settings.id = 2;
    receive_settings.audio = false;
    receive_settings.clock = &clock_;
    receive_settings.incoming_data = &sink_;
    receive_settings.incoming_messages = &sink_;
    receiver_.reset(RtpRtcp::CreateRtpRtcp(receive_settings));
    // EXPECT and not ASSERT, because googletest's fatal assertions return from the function and
    // cannot be used in a constructor. Both modules must map the same payload numbers to the same
    // codecs, or the receiver could not interpret what the sender emits.
    EXPECT_EQ(sender_->RegisterSendPayload("VP8", kVp8Type, 90000, 0, 2000), 0);
    EXPECT_EQ(sender_->RegisterSendPayload("I420", kI420Type, 90000, 0, 0), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("VP8", kVp8Type, 90000, 0, 2000), 0);
    EXPECT_EQ(receiver_->RegisterReceivePayload("I420", kI420Type, 90000, 0, 0), 0);
    EXPECT_EQ(sender_->SetSendingStatus(true), 0);
  }

  // Call this before sending, since it sets up both ends: the sender wraps packets in RED and adds
  // FEC, and the receiver learns both payload types. Registering "red" alone is not enough to
  // unwrap it. A failed ASSERT in here ends just this helper; the calling test runs on.
  void UseFec(uint8_t factor) {
    ASSERT_EQ(sender_->SetGenericFECStatus(true, kRedType, kFecType), 0);
    RtpFecParameters params;
    params.fec_rate = factor;
    ASSERT_EQ(sender_->SetFecParameters(&params, &params), 0);
    ASSERT_EQ(receiver_->RegisterReceivePayload("red", static_cast<int8_t>(kRedType), 90000, 0, 0), 0);
    ASSERT_EQ(receiver_->RegisterReceivePayload("ULPFEC", static_cast<int8_t>(kFecType), 90000, 0, 0), 0);
  }

  // The size must be at least 10, as the ten header bytes are copied over the front of the buffer
  // without a check.
  static std::vector<uint8_t> Vp8KeyFrame(size_t size) {
    // A key frame's first bytes: frame tag with bit 0 clear, start code, 176x144 (upper bits are scaling).
    std::vector<uint8_t> frame(size);
    // 13 is odd, so the pattern runs through all 256 byte values before it repeats; a missing or
    // swapped stretch of payload therefore shows up in a comparison.
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 13 + 1);
    // Width and height are 14-bit little-endian values under two scaling bits: 0xC0B0 & 0x3FFF =
    // 0x00B0 = 176 and 0x4090 & 0x3FFF = 0x0090 = 144. The scaling bits are set on purpose, so a
    // parser that forgets the mask gets the wrong size.
    const uint8_t header[] = {0x50, 0x42, 0x00, 0x9D, 0x01, 0x2A, 0xB0, 0xC0, 0x90, 0x40};
    std::copy(std::begin(header), std::end(header), frame.begin());
    return frame;
  }

  // Joins the payloads of one frame in order of delivery, without sorting by sequence number, so
  // it suits tests without loss or reordering. The caller passes the timestamp it gave to
  // SendOutgoingData; the packets carry that value plus the sender's start timestamp, hence the
  // sum.
  std::vector<uint8_t> Reassembled(uint32_t timestamp) const {
    std::vector<uint8_t> out;
    for (const Delivered& d : sink_.delivered)
      if (d.header.header.timestamp == timestamp + sender_->StartTimestamp())
        out.insert(out.end(), d.payload.begin(), d.payload.end());
    return out;
  }

  // The modules hold pointers to the clock, transport and sink. Members are destroyed in reverse
  // order of declaration, so these three must stay above the modules to outlive them.
  test::FakeRtpClock clock_;
  test::CapturingTransport transport_;
  VideoSink sink_;
  std::unique_ptr<RtpRtcp> sender_;
  std::unique_ptr<RtpRtcp> receiver_;
};

TEST_F(VideoModules, Vp8FrameArrivesWithTheVideoHeaderFilledIn) {
  const std::vector<uint8_t> frame = Vp8KeyFrame(3000);
  RTPVideoHeader video{};
  video.vp8 = RTPVideoHeaderVP8();
  // 0x0102 is 258, too large for the 7-bit picture id, so this exercises the two-byte form. The
  // other two VP8 fields are not set and must come back as -1.
  video.vp8.pictureId = 0x0102;
  ASSERT_EQ(sender_->SendOutgoingData(kVideoFrameKey, kVp8Type, 3000, 0, frame.data(), 3000, nullptr, &video), 0);
  EXPECT_EQ(sender_->SendVideoCodec(), kRtpVp8Video);
  ASSERT_GE(transport_.rtp.size(), 3u);
  for (const auto& packet : transport_.rtp)
    ASSERT_EQ(receiver_->IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size())), 0);
  EXPECT_EQ(receiver_->ReceivedVideoCodec(), kRtpVp8Video);
  // One entry although several packets arrived: the decoder is announced when the payload type
  // first appears, not per packet.
  ASSERT_EQ(sink_.inits, std::vector<std::string>{"VP8/100/90000"});
  ASSERT_EQ(sink_.delivered.size(), transport_.rtp.size());
  EXPECT_EQ(Reassembled(3000), frame);
  for (size_t i = 0; i < sink_.delivered.size(); ++i) {
    const RTPHeader& h = sink_.delivered[i].header;
    EXPECT_EQ(h.type.Video.codec, kRtpVp8VideoCodec);
    EXPECT_EQ(h.type.Video.vp8.pictureId, 0x0102);
    EXPECT_EQ(h.type.Video.vp8.tl0PicIdx, -1);
    EXPECT_EQ(h.type.Video.vp8.temporalIdx, -1);
    EXPECT_EQ(h.type.Video.isFirstPacket, i == 0);
    // Only the packet with the frame's start is known as a key frame.
    EXPECT_EQ(h.frameType, i == 0 ? kVideoFrameKey : kVideoFrameDelta);
    // The dimensions are read from the key frame's opening bytes, which travel in the first
    // packet; later packets have nothing to take them from.
    if (i == 0) {
      EXPECT_EQ(h.type.Video.width, 176);
      EXPECT_EQ(h.type.Video.height, 144);
    }
  }
}

TEST_F(VideoModules, GenericFramesMarkTheirFirstPacket) {
  const std::vector<uint8_t> frame(3000, 0x5A);
  ASSERT_EQ(sender_->SendOutgoingData(kVideoFrameKey, kI420Type, 0, 0, frame.data(), 3000, nullptr), 0);
  // A second frame is needed to see a first-packet mark at all. Each frame fills three packets, so
  // index 3 is where the second one starts. Both carry identical bytes and are told apart by
  // timestamp alone.
  ASSERT_EQ(sender_->SendOutgoingData(kVideoFrameKey, kI420Type, 3000, 0, frame.data(), 3000, nullptr), 0);
  ASSERT_EQ(transport_.rtp.size(), 6u);
  for (const auto& packet : transport_.rtp)
    ASSERT_EQ(receiver_->IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size())), 0);
  ASSERT_EQ(sink_.delivered.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sink_.delivered[i].header.frameType, kVideoFrameKey);
    EXPECT_EQ(sink_.delivered[i].header.type.Video.codec, kRtpNoVideo);
    // The very first packet has no predecessor to compare with.
    EXPECT_EQ(sink_.delivered[i].header.type.Video.isFirstPacket, i == 3) << i;
  }
  EXPECT_EQ(Reassembled(3000), frame);
}

TEST_F(VideoModules, FecInsideRedRebuildsOneLostMediaPacket) {
  // At the highest factor there is one FEC packet for each media packet, which makes the 3 + 3
  // split below.
  UseFec(255);
  const std::vector<uint8_t> frame = Vp8KeyFrame(4000);
  ASSERT_EQ(sender_->SendOutgoingData(kVideoFrameKey, kVp8Type, 6000, 0, frame.data(), 4000, nullptr, nullptr), 0);
  ASSERT_EQ(transport_.rtp.size(), 6u);  // 3 media, 3 FEC, all RED
  for (size_t i = 0; i < transport_.rtp.size(); ++i) {
    if (i == 1) continue;  // lost
    const auto& packet = transport_.rtp[i];
    ASSERT_EQ(receiver_->IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size())), 0) << i;
  }
  std::vector<Delivered> media;
  int empty = 0;
  for (const Delivered& d : sink_.delivered) {
    if (d.header.frameType == kFrameEmpty) {
      ++empty;
      EXPECT_EQ(d.header.type.Video.codec, kRtpFecVideoCodec);
      EXPECT_TRUE(d.payload.empty());
    } else {
      media.push_back(d);
    }
  }
  EXPECT_EQ(empty, 3);
  ASSERT_EQ(media.size(), 3u);
  // The rebuilt packet can be delivered after its successors, so order is restored by sequence
  // number. The 16-bit difference survives wrap-around: for a = 65535 and b = 1 it is 65534, above
  // 0x8000, so a comes first. This holds while the numbers span less than half the range.
  std::sort(media.begin(), media.end(), [](const Delivered& a, const Delivered& b) {
    return static_cast<uint16_t>(a.header.header.sequenceNumber - b.header.header.sequenceNumber) > 0x8000;
  });
  std::vector<uint8_t> rebuilt;
  for (const Delivered& d : media) {
    // The sink sees the inner VP8 type, for the rebuilt packet too, and not the RED type that was
    // on the wire.
    EXPECT_EQ(d.header.header.payloadType, kVp8Type);
    rebuilt.insert(rebuilt.end(), d.payload.begin(), d.payload.end());
  }
  EXPECT_EQ(rebuilt, frame);
  // The outputs start at values that differ from the expected ones, so the checks below prove that
  // the call wrote them.
  bool on = false;
  uint8_t red = 0, fec_type = 0;
  ASSERT_EQ(sender_->GenericFECStatus(on, red, fec_type), 0);
  EXPECT_TRUE(on);
  EXPECT_EQ(red, kRedType);
  EXPECT_EQ(fec_type, kFecType);
}

TEST_F(VideoModules, RedWithoutFecReceiverAndBadDescriptorsAreRefused) {
  // RED known but no ULPFEC registered: no FEC receiver to unwrap it.
  ASSERT_EQ(receiver_->RegisterReceivePayload("red", static_cast<int8_t>(kRedType), 90000, 0, 0), 0);
  const uint32_t ssrc = 0x01020304;
  // The first payload byte is the RED block header: its top bit is clear, marking the last block,
  // and the other seven bits hold the type, 100. A VP8 descriptor and one byte of data follow.
  const auto red = test::RtpPacket(kRedType, 10, 0, ssrc, {kVp8Type, 0x90, 0x00, 0x01});
  EXPECT_EQ(receiver_->IncomingPacket(red.data(), static_cast<uint16_t>(red.size())), -1);
  // In the first case 0x90 announces an extension and a partition start, 0x80 a picture id, and
  // 0x81 0x02 is its two-byte form: (0x81 & 0x7F) << 8 | 0x02 = 0x0102. The data byte 0x01 has bit
  // 0 set, hence a delta frame. The two key frame cases differ by one byte: the height ends in the
  // tenth, so nine are refused.
  struct Case {
    std::vector<uint8_t> payload;
    int32_t result;
  } cases[] = {
      {{0x90, 0x80, 0x81, 0x02, 0x01, 0xAA}, 0},  // picture id 0x0102, delta
      {{0x19, 0x00}, -1},                          // partition index 9
      {{0x10}, -1},                                // descriptor only
      {{0x10, 0x50, 0x42, 0x00, 0x9D, 0x01, 0x2A, 0xB0, 0xC0, 0x90}, -1},  // key frame, 9 bytes
      {{0x10, 0x50, 0x42, 0x00, 0x9D, 0x01, 0x2A, 0xB0, 0xC0, 0x90, 0x40}, 0},
  };
  uint16_t seq = 20;
  for (const Case& c : cases) {
    const size_t before = sink_.delivered.size();
    const auto packet = test::RtpPacket(kVp8Type, seq++, 90, ssrc, c.payload);
    EXPECT_EQ(receiver_->IncomingPacket(packet.data(), static_cast<uint16_t>(packet.size())), c.result);
    // A refused packet must leave no trace in the sink, not merely return -1.
    EXPECT_EQ(sink_.delivered.size(), before + (c.result == 0 ? 1 : 0));
  }
  ASSERT_EQ(sink_.delivered.size(), 2u);
  EXPECT_EQ(sink_.delivered[0].header.type.Video.vp8.pictureId, 0x0102);
  EXPECT_EQ(sink_.delivered[0].header.frameType, kVideoFrameDelta);
  // Unlike the generic codec, VP8 needs no earlier packet to know this: the descriptor has a start
  // bit, 0x10, and names partition 0.
  EXPECT_TRUE(sink_.delivered[0].header.type.Video.isFirstPacket);
  EXPECT_EQ(sink_.delivered[0].payload, (std::vector<uint8_t>{0x01, 0xAA}));
  EXPECT_EQ(sink_.delivered[1].header.frameType, kVideoFrameKey);
  EXPECT_EQ(sink_.delivered[1].header.type.Video.width, 176);
  EXPECT_EQ(sink_.delivered[1].header.type.Video.height, 144);
}

TEST_F(VideoModules, KeyFrameRequestsAndPictureIndicationsLeaveInTheirFormats) {
  ASSERT_EQ(sender_->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp), 0);
  ASSERT_EQ(sender_->RequestKeyFrame(), 0);
  ASSERT_EQ(transport_.rtp.size(), 1u);
  const uint32_t ssrc = sender_->SSRC();
  // Although 192 is an RTCP packet type, this request leaves through the RTP side of the
  // transport. The length field counts 32-bit words minus one, so 1 stands for these 8 bytes; the
  // SSRC is in network byte order.
  const std::vector<uint8_t> fir = {0x80, 192, 0, 1, static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                                    static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  EXPECT_EQ(transport_.rtp[0], fir);

  ASSERT_EQ(sender_->SetRTCPStatus(kRtcpCompound), 0);
  ASSERT_EQ(sender_->SendRTCPSliceLossIndication(5), 0);
  ASSERT_EQ(sender_->SendRTCPReferencePictureSelection(0x1234), 0);
  ASSERT_EQ(transport_.rtcp.size(), 2u);
  // Payload-specific feedback (206) with format 2 (slice loss) and 3 (reference picture).
  auto has_feedback = [](const std::vector<uint8_t>& packet, uint8_t format) {
    for (size_t i = 0; i + 4 <= packet.size();) {
      if (packet[i + 1] == 206 && (packet[i] & 0x1F) == format) return true;
      // Steps over one packet of the compound: the length field is in words minus one, so even a
      // length of 0 advances by 4 bytes and the loop ends.
      i += 4u * ((static_cast<size_t>(packet[i + 2]) << 8 | packet[i + 3]) + 1);
    }
    return false;
  };
  EXPECT_TRUE(has_feedback(transport_.rtcp[0], 2));
  EXPECT_TRUE(has_feedback(transport_.rtcp[1], 3));

  // The audio flag keeps its default here. Choosing the request method is accepted, but the video
  // operations themselves return -1; SendVideoCodec has no error value and answers with the
  // generic codec.
  RtpRtcpSettings audio_settings;
  audio_settings.clock = &clock_;
  audio_settings.outgoing_transport = &transport_;
  std::unique_ptr<RtpRtcp> audio(RtpRtcp::CreateRtpRtcp(audio_settings));
  ASSERT_EQ(audio->SetKeyFrameRequestMethod(kKeyFrameReqFirRtp), 0);
  EXPECT_EQ(audio->RequestKeyFrame(), -1);
  EXPECT_EQ(audio->SetGenericFECStatus(true, kRedType, kFecType), -1);
  EXPECT_EQ(audio->SelectiveRetransmissions(), -1);
  EXPECT_EQ(audio->SendVideoCodec(), kRtpGenericVideo);
}

TEST_F(VideoModules, EmptyFramesFillTheTargetRateWithPadding) {
  // 300 kbit/s and nothing measured yet: 300000 / 240 = 1250 bytes, in blocks of 224 and a
  // last one rounded down to 32 bytes.
  sender_->SetTargetSendBitrate(300000);
  ASSERT_EQ(sender_->SendOutgoingData(kFrameEmpty, kVp8Type, 4000, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(transport_.rtp.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::vector<uint8_t>& p = transport_.rtp[i];
    // Five blocks take 1120 of the 1250 bytes, and the 130 left round down to 128. 224 is the
    // largest multiple of 32 that still fits the one-byte padding count.
    const size_t padding = i < 5 ? 224 : 128;
    ASSERT_EQ(p.size(), 12 + padding) << i;
    EXPECT_EQ(p[0] & 0x20, 0x20);           // padding bit
    EXPECT_EQ(p[1], kVp8Type);              // no marker
    EXPECT_EQ(p.back(), padding & 0xFF);    // the padding length in its last byte
  }
  // At the target already: nothing more.
  transport_.rtp.clear();
  sender_->SetTargetSendBitrate(0);
  ASSERT_EQ(sender_->SendOutgoingData(kFrameEmpty, kVp8Type, 7000, 0, nullptr, 0, nullptr), 0);
  EXPECT_TRUE(transport_.rtp.empty());
}

TEST_F(VideoModules, ReceivePayloadNamesOtherThanTheVideoCodecsFail) {
  EXPECT_EQ(receiver_->RegisterReceivePayload("H263", 34, 90000, 0, 0), -1);
  EXPECT_EQ(receiver_->RegisterReceivePayload("ULPFEC", 118, 90000, 0, 0), 0);
  // Codec names match regardless of case, so "vp8" is accepted on a further payload type.
  EXPECT_EQ(receiver_->RegisterReceivePayload("vp8", 101, 90000, 0, 0), 0);
  uint32_t bandwidth = 0;
  EXPECT_EQ(receiver_->EstimatedReceiveBandwidth(&bandwidth), -1);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A default module with two child modules: frames and settings given to the default module
// reach every child; queries combine the children's answers; a child that goes is forgotten.
TEST(VideoChildModules, DefaultModuleForwardsToEveryChild) {
  test::FakeRtpClock clock;
  test::CapturingTransport parent_transport, first_transport, second_transport;
  RtpRtcpSettings settings;
  settings.audio = false;
  settings.clock = &clock;
  settings.outgoing_transport = &parent_transport;
  std::unique_ptr<RtpRtcp> parent(RtpRtcp::CreateRtpRtcp(settings));
  // Set after the parent was created, so the parent has no default module itself; the same
  // settings object then serves both children, with the transport changed in between.
  settings.default_module = parent.get();
  settings.outgoing_transport = &first_transport;
  std::unique_ptr<RtpRtcp> first(RtpRtcp::CreateRtpRtcp(settings));
  settings.outgoing_transport = &second_transport;
  auto second = std::unique_ptr<RtpRtcp>(RtpRtcp::CreateRtpRtcp(settings));
  for (RtpRtcp* child : {first.get(), second.get()}) {
    ASSERT_EQ(child->RegisterSendPayload("VP8", kVp8Type, 90000, 0, 0), 0);
    // FEC is on in the first child alone, which lets the test tell combined answers from forwarded
    // settings.
    ASSERT_EQ(child->SetGenericFECStatus(child == first.get(), kRedType, kFecType), 0);
  }
  ASSERT_EQ(second->SetMaxTransferUnit(600), 0);
  // The parent answers with the smallest payload limit among its children, since a packet sized by
  // it has to fit them all.
  EXPECT_EQ(parent->MaxDataPayloadLength(), second->MaxDataPayloadLength());
  bool fec_on = false;
  uint8_t red = 0, fec = 0;
  ASSERT_EQ(parent->GenericFECStatus(fec_on, red, fec), 0);
  EXPECT_TRUE(fec_on);  // one child protects
  RtpFecParameters params;
  params.fec_rate = 255;
  ASSERT_EQ(parent->SetFecParameters(&params, &params), 0);
  ASSERT_EQ(second->SetNACKStatus(kNackRtcp), 0);
  EXPECT_EQ(parent->NACK(), kNackRtcp);

  std::vector<uint8_t> frame(2000, 0x33);
  frame[0] = 0x90;
  ASSERT_EQ(parent->SendOutgoingData(kVideoFrameKey, kVp8Type, 0, 0, frame.data(), 2000, nullptr, nullptr), 0);
  EXPECT_TRUE(parent_transport.rtp.empty());
  ASSERT_FALSE(first_transport.rtp.empty());
  ASSERT_FALSE(second_transport.rtp.empty());
  int first_fec = 0;
  // Byte 12 is the first after the fixed RTP header, where a RED packet names the type of its
  // block.
  for (const auto& p : first_transport.rtp) first_fec += p[12] == kFecType;
  EXPECT_GT(first_fec, 0);  // the parameters reached the protecting child
  for (const auto& p : second_transport.rtp) EXPECT_EQ(p[1] & 0x7F, kVp8Type);
  // 2000 bytes at no more than 600 per packet need at least four.
  EXPECT_GT(second_transport.rtp.size(), 3u);  // the smaller packets of the second child
  EXPECT_TRUE(parent->SendingMedia());

  // The second child goes: only the first one gets frames.
  second.reset();
  first_transport.rtp.clear();
  ASSERT_EQ(parent->SendOutgoingData(kVideoFrameDelta, kVp8Type, 3000, 0, frame.data(), 2000, nullptr, nullptr), 0);
  EXPECT_FALSE(first_transport.rtp.empty());
  // NACK was on in the departed child alone; the answer follows the children still present and is
  // not remembered.
  EXPECT_EQ(parent->NACK(), kNackOff);
  // The default module goes before its child: the child carries on alone.
  parent.reset();
  first_transport.rtp.clear();
  ASSERT_EQ(first->SendOutgoingData(kVideoFrameDelta, kVp8Type, 6000, 0, frame.data(), 2000, nullptr, nullptr), 0);
  EXPECT_FALSE(first_transport.rtp.empty());
}

}  // namespace
}  // namespace engine
