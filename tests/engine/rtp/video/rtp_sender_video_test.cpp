// The video half of the RTP sender over a recording stand-in for the RTP sender: generic
// fragments, VP8 packets with their storage kinds, RED wrapping and the FEC producer's
// generation rules and packets, checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/rtp/rtp_sender.h"
#include "engine/rtp/rtp_sender_video.h"
#include "engine/rtp/rtp_utility.h"
#include "tests/engine/rtp/rtp_test_support.h"

namespace engine {
namespace {

constexpr uint8_t kVp8Type = 100;
constexpr uint8_t kGenericType = 96;
constexpr uint8_t kRedType = 116;
constexpr uint8_t kFecType = 117;
constexpr uint32_t kSsrc = 0x11223344;

// One recorded send. The bytes hold header and payload together; the two lengths are kept as
// passed, so a test can see on which side the RED block byte was counted.
struct SentPacket {
  std::vector<uint8_t> bytes;
  int payload_length;
  int header_length;
  StorageType storage;
};

// Stands in for the RTP sender: writes plain 12-byte headers and keeps what is sent.
class RecordingSender : public RTPSenderInterface {
 public:
  uint32_t SSRC() const override { return kSsrc; }
  uint32_t Timestamp() const override { return timestamp_; }
  // Writes the current sequence number first and steps it afterwards if asked, so the next packet
  // gets the new one. Returns the header length. The capture timestamp is also remembered, so
  // Timestamp() reports that of the last header built.
  int32_t BuildRTPheader(uint8_t* buffer, int8_t payload_type, bool marker, uint32_t capture_timestamp, bool,
                         bool inc_sequence_number) override {
    buffer[0] = 0x80;
    buffer[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type);
    timestamp_ = capture_timestamp;
    WriteBigEndian16(buffer + 2, sequence_number);
    WriteBigEndian32(buffer + 4, capture_timestamp);
    WriteBigEndian32(buffer + 8, kSsrc);
    if (inc_sequence_number) ++sequence_number;
    return 12;
  }
  uint16_t RTPHeaderLength() const override { return 12; }
  // Returns the number from before the step, so the caller may use the result as its own packet's
  // number.
  uint16_t IncreaseSequenceNumber() override { return sequence_number++; }
  uint16_t SequenceNumber() const override { return sequence_number; }
  uint16_t MaxPayloadLength() const override { return 1472; }
  // Leaves room for the RTP header and for whatever overhead the video half reports, so the limit
  // follows the FEC setting: 1460 bytes without FEC, 1472 - 12 - 19 = 1441 with it. The pointer
  // may be null, which counts as no overhead.
  uint16_t MaxDataPayloadLength() const override {
    return static_cast<uint16_t>(1472 - 12 - (video ? video->FecOverheadBytes() : 0));
  }
  uint16_t PacketOverHead() const override { return 28; }
  uint16_t ActualSendBitrateKbit() const override { return 0; }
  // Takes header and payload as one run of bytes and copies them. A send is recorded even when it
  // is set to fail, so tests can count attempts.
  int32_t SendToNetwork(uint8_t* data, int payload_length, int header_length, int64_t, StorageType storage) override {
    sent.push_back({std::vector<uint8_t>(data, data + payload_length + header_length), payload_length, header_length,
                    storage});
    return fail ? -1 : 0;
  }

  RTPSenderVideo* video = nullptr;
  uint16_t sequence_number = 65530;  // wraps inside the tests
  bool fail = false;
  std::vector<SentPacket> sent;

 private:
  uint32_t timestamp_ = 0;
};

class SenderVideoTest : public ::testing::Test {
 protected:
  // The video half gets pointers to the clock and the sender, so both are declared before it and
  // outlive it. The link back from the sender is set in the body and is what makes its payload
  // limit react to FEC.
  SenderVideoTest() : video_(1, &clock_, &sender_) { sender_.video = &video_; }

  // Multiples of 7 repeat after 256 bytes; the i >> 8 term shifts each such run by one, so a
  // fragment taken from the wrong offset does not match. With seed 3, byte 0 is 3 and byte 256 is
  // 4.
  std::vector<uint8_t> Frame(size_t size, uint8_t seed) const {
    std::vector<uint8_t> frame(size);
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return frame;
  }
  // Resets the VP8 part to its defaults before setting the temporal index. The default of -1
  // stands for a frame without temporal layers, which the storage test below expects to be treated
  // like the base layer.
  int32_t SendVp8(const std::vector<uint8_t>& frame, uint32_t timestamp, int temporal_index = -1,
                  FrameType type = kVideoFrameDelta) {
    RTPVideoHeader header{};
    header.vp8 = RTPVideoHeaderVP8();
    header.vp8.temporalIdx = static_cast<int8_t>(temporal_index);
    return video_.SendVideo(kRtpVp8Video, type, kVp8Type, timestamp, 0, frame.data(),
                            static_cast<uint32_t>(frame.size()), nullptr, &header);
  }
  static uint8_t PayloadType(const SentPacket& p) { return p.bytes[1] & 0x7F; }
  static bool Marker(const SentPacket& p) { return (p.bytes[1] & 0x80) != 0; }
  static uint16_t Seq(const SentPacket& p) { return ReadBigEndian16(&p.bytes[2]); }
  static uint32_t Ts(const SentPacket& p) { return ReadBigEndian32(&p.bytes[4]); }

  test::FakeRtpClock clock_;
  RecordingSender sender_;
  RTPSenderVideo video_;
};

// Codec names match without regard to case, but the payload keeps the spelling it was given. On
// success the caller owns the new payload and deletes it; on refusal the pointer is left null.
TEST_F(SenderVideoTest, RegistersOnlyVp8AndI420Payloads) {
  struct Case {
    const char* name;
    int32_t result;
    RtpVideoCodecType type;
  } cases[] = {{"VP8", 0, kRtpVp8Video}, {"vp8", 0, kRtpVp8Video}, {"I420", 0, kRtpGenericVideo},
               {"H263", -1, kRtpGenericVideo}, {"ULPFEC", -1, kRtpGenericVideo}, {"red", -1, kRtpGenericVideo}};
  for (const Case& c : cases) {
    RtpPayload* payload = nullptr;
    EXPECT_EQ(video_.RegisterVideoPayload(c.name, 100, 900, &payload), c.result) << c.name;
    if (c.result == 0) {
      ASSERT_NE(payload, nullptr);
      EXPECT_FALSE(payload->audio);
      EXPECT_STREQ(payload->name, c.name);
      EXPECT_EQ(payload->videoSpec.videoCodecType, c.type) << c.name;
      EXPECT_EQ(payload->videoSpec.maxRate, 900u);
      delete payload;
    } else {
      EXPECT_EQ(payload, nullptr) << c.name;
    }
  }
}

// With FEC off the limit is 1472 - 12 = 1460 and generic fragments add no header of their own, so
// 3000 splits into 1460 + 1460 + 80.
TEST_F(SenderVideoTest, GenericFrameOf3000BytesGoesAsThreeFragmentsMarkedOnTheLast) {
  const std::vector<uint8_t> frame = Frame(3000, 3);
  ASSERT_EQ(video_.SendVideo(kRtpGenericVideo, kVideoFrameKey, kGenericType, 9000, 0, frame.data(), 3000, nullptr,
                             nullptr),
            0);
  ASSERT_EQ(sender_.sent.size(), 3u);
  const int sizes[] = {1460, 1460, 80};
  size_t offset = 0;
  for (int i = 0; i < 3; ++i) {
    const SentPacket& p = sender_.sent[static_cast<size_t>(i)];
    EXPECT_EQ(p.payload_length, sizes[i]);
    EXPECT_EQ(p.header_length, 12);
    EXPECT_EQ(p.storage, kAllowRetransmission);
    EXPECT_EQ(PayloadType(p), kGenericType);
    EXPECT_EQ(Marker(p), i == 2);
    EXPECT_EQ(Seq(p), static_cast<uint16_t>(65530 + i));
    EXPECT_EQ(Ts(p), 9000u);
    EXPECT_TRUE(std::equal(p.bytes.begin() + 12, p.bytes.end(), frame.begin() + static_cast<long>(offset)));
    offset += static_cast<size_t>(sizes[i]);
  }
}

TEST_F(SenderVideoTest, RefusesEmptyFramesUnknownCodecsAndStopsGenericFramesOnSendFailure) {
  const std::vector<uint8_t> frame = Frame(3000, 1);
  EXPECT_EQ(video_.SendVideo(kRtpVp8Video, kVideoFrameKey, kVp8Type, 0, 0, frame.data(), 0, nullptr, nullptr), -1);
  EXPECT_EQ(video_.SendVideo(kRtpFecVideo, kVideoFrameKey, kVp8Type, 0, 0, frame.data(), 10, nullptr, nullptr), -1);
  EXPECT_TRUE(sender_.sent.empty());
  sender_.fail = true;
  EXPECT_EQ(video_.SendVideo(kRtpGenericVideo, kVideoFrameKey, kGenericType, 0, 0, frame.data(), 3000, nullptr,
                             nullptr),
            -1);
  EXPECT_EQ(sender_.sent.size(), 1u);  // the frame stops at its first failed packet
  // A VP8 frame goes on past failed packets.
  sender_.sent.clear();
  // The return value stays 0 although each send fails. Two packets of 1460 bytes hold 2920, so a
  // 3000-byte frame needs at least three attempts.
  EXPECT_EQ(SendVp8(frame, 0), 0);
  EXPECT_GE(sender_.sent.size(), 3u);
}

// Turning FEC on comes before setting the parameters because it resets them. Index -1 and 0 count
// as the base layer, which is protected; higher layers get no FEC whatever the retransmission
// setting. That setting alone picks the storage kind, with separate bits for base and higher
// layers.
TEST_F(SenderVideoTest, StorageKindAndProtectionFollowTheTemporalLayer) {
  ASSERT_EQ(video_.SetGenericFECStatus(true, kRedType, kFecType), 0);
  RtpFecParameters strong;
  strong.fec_rate = 255;
  ASSERT_EQ(video_.SetFecParameters(&strong, &strong), 0);
  struct Case {
    int temporal_index;
    uint8_t settings;
    StorageType storage;
    bool protected_by_fec;
  } cases[] = {
      {-1, kRetransmitBaseLayer, kAllowRetransmission, true},
      {0, kRetransmitBaseLayer, kAllowRetransmission, true},
      {0, kRetransmitOff, kDontRetransmit, true},
      {1, kRetransmitBaseLayer, kDontRetransmit, false},
      {1, kRetransmitBaseLayer | kRetransmitHigherLayers, kAllowRetransmission, false},
      {2, kRetransmitAllPackets, kAllowRetransmission, false},
  };
  for (const Case& c : cases) {
    sender_.sent.clear();
    video_.SetSelectiveRetransmissions(c.settings);
    ASSERT_EQ(SendVp8(Frame(2500, 9), 3000, c.temporal_index), 0);
    int media = 0, fec = 0;
    for (const SentPacket& p : sender_.sent) {
      ASSERT_EQ(PayloadType(p), kRedType);
      // Byte 12 is the RED block header, right after the 12-byte RTP header. Its high bit is clear
      // in a single block, so it can be compared with a plain payload type.
      if (p.bytes[12] == kFecType) {
        ++fec;
        // FEC packets are resent only when the FEC-packet setting is on.
        EXPECT_EQ(p.storage, (c.settings & kRetransmitFECPackets) ? kAllowRetransmission : kDontRetransmit);
      } else {
        ++media;
        EXPECT_EQ(p.bytes[12], kVp8Type);
        EXPECT_EQ(p.storage, c.storage) << "temporal index " << c.temporal_index;
      }
    }
    EXPECT_EQ(media, 2);
    EXPECT_EQ(fec > 0, c.protected_by_fec) << "temporal index " << c.temporal_index;
  }
}

// No FEC parameters are set here, so the factor stays at 0 while RED wrapping is on. Frame sizes
// run from 700 to 5200 bytes and so cover one and several packets.
TEST_F(SenderVideoTest, ProtectionFactorZeroSendsEveryPacketInRedAndNoFec) {
  ASSERT_EQ(video_.SetGenericFECStatus(true, kRedType, kFecType), 0);
  EXPECT_EQ(video_.FecOverheadBytes(), 19);
  EXPECT_EQ(sender_.MaxDataPayloadLength(), 1472 - 12 - 19);
  for (int frame = 0; frame < 6; ++frame) {
    const std::vector<uint8_t> bytes = Frame(static_cast<size_t>(700 + 900 * frame), static_cast<uint8_t>(frame));
    ASSERT_EQ(SendVp8(bytes, static_cast<uint32_t>(3000 * frame), -1, frame == 0 ? kVideoFrameKey : kVideoFrameDelta),
              0);
  }
  ASSERT_FALSE(sender_.sent.empty());
  for (const SentPacket& p : sender_.sent) {
    EXPECT_EQ(PayloadType(p), kRedType);
    EXPECT_EQ(p.bytes[12], kVp8Type);  // one block, F bit clear, the media type
    EXPECT_EQ(p.header_length, 12);
    EXPECT_EQ(p.payload_length, static_cast<int>(p.bytes.size()) - 12);
    // The largest packet is 12 header bytes, one RED byte and 1441 of payload, 1454 in total,
    // which is exactly 1472 - 18.
    EXPECT_LE(p.bytes.size(), 1472u - 18u);  // room left for the FEC headers
  }
}

// The media payload type moves into the new byte 12 without the marker bit, and the RED type takes
// its old place beside the marker. The added byte counts as header here, hence 13, whereas the
// sent packets above report 12 and count it as payload.
TEST_F(SenderVideoTest, RedWrappingKeepsTheHeaderAndMarkerAndAddsOneBlockByte) {
  const uint8_t media[] = {0x80, 0x80 | kVp8Type, 0x12, 0x34, 0, 0, 0x0B, 0xB8, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB};
  const auto red = FecProducer::WrapInRed(media, 2, 12, kRedType);
  const std::vector<uint8_t> expected = {0x80, 0x80 | kRedType, 0x12, 0x34, 0,    0,    0x0B, 0xB8,
                                         0x11, 0x22,           0x33, 0x44, kVp8Type, 0xAA, 0xBB};
  EXPECT_EQ(std::vector<uint8_t>(red->data(), red->data() + red->length()), expected);
  EXPECT_EQ(red->header_length(), 13);
}

// At 1441 bytes per packet, 3500 bytes need three packets, and (3 x 255 + 128) / 256 gives three
// FEC packets. They draw on the same sequence counter, so media takes 65530 to 65532 and FEC 65533
// to 65535.
TEST_F(SenderVideoTest, FecPacketsFollowTheFrameWithTheLastTimestampOwnSequenceAndNoMarker) {
  ASSERT_EQ(video_.SetGenericFECStatus(true, kRedType, kFecType), 0);
  RtpFecParameters params;
  params.fec_rate = 255;
  ASSERT_EQ(video_.SetFecParameters(&params, &params), 0);
  ASSERT_EQ(SendVp8(Frame(3500, 5), 45000, -1, kVideoFrameKey), 0);
  // 3 media packets and, at full protection, as many FEC packets, all after the frame.
  ASSERT_EQ(sender_.sent.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const SentPacket& p = sender_.sent[i];
    EXPECT_EQ(Seq(p), static_cast<uint16_t>(65530 + i));
    EXPECT_EQ(Ts(p), 45000u);
    EXPECT_EQ(ReadBigEndian32(&p.bytes[8]), kSsrc);
    EXPECT_EQ(p.bytes[12], i < 3 ? kVp8Type : kFecType);
    // The marker ends the frame on its last media packet; FEC packets share the timestamp but must
    // not signal a second frame end.
    EXPECT_EQ(Marker(p), i == 2) << i;
  }
  // The FEC header names the group's first media packet as its base.
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(ReadBigEndian16(&sender_.sent[i].bytes[13 + 2]), 65530);
}

// Each 300-byte frame fits in one packet, so the minimum of four is not reached in three frames.
// The third frame hits the frame limit instead and FEC is made from the three packets at hand.
TEST_F(SenderVideoTest, ProducerWaitsForEnoughPacketsAcrossFramesUpToMaxFrames) {
  ASSERT_EQ(video_.SetGenericFECStatus(true, kRedType, kFecType), 0);
  RtpFecParameters params;
  params.fec_rate = 100;  // above 80: at least 4 media packets
  params.max_fec_frames = 3;
  ASSERT_EQ(video_.SetFecParameters(&params, &params), 0);
  auto fec_count = [&]() {
    int n = 0;
    for (const SentPacket& p : sender_.sent) n += p.bytes[12] == kFecType;
    return n;
  };
  // One-packet frames: the group waits until max frames are reached.
  ASSERT_EQ(SendVp8(Frame(300, 1), 0), 0);
  EXPECT_EQ(fec_count(), 0);
  ASSERT_EQ(SendVp8(Frame(300, 2), 3000), 0);
  EXPECT_EQ(fec_count(), 0);
  ASSERT_EQ(SendVp8(Frame(300, 3), 6000), 0);
  EXPECT_EQ(fec_count(), 1);  // (3 x 100 + 128) / 256 = 1
  // FEC packets go out after the media, so the last one sent is the FEC packet. The reference
  // points into the list and is read before the clear below.
  const SentPacket& fec = sender_.sent.back();
  EXPECT_EQ(Ts(fec), 6000u);  // the last protected packet's timestamp
  // A new group starts empty.
  sender_.sent.clear();
  ASSERT_EQ(SendVp8(Frame(300, 4), 9000), 0);
  EXPECT_EQ(fec_count(), 0);
}

// Parameters set before FEC is switched on are lost: the factor of 255 falls back to 0, and the
// 3500-byte frame goes out with no FEC packet.
TEST_F(SenderVideoTest, FecStatusResetsTheParametersAndBitratesAreMetered) {
  RtpFecParameters params;
  params.fec_rate = 255;
  ASSERT_EQ(video_.SetFecParameters(&params, &params), 0);
  ASSERT_EQ(video_.SetGenericFECStatus(true, kRedType, kFecType), 0);  // back to factor 0
  bool on = false;
  uint8_t red = 0, fec = 0;
  ASSERT_EQ(video_.GenericFECStatus(on, red, fec), 0);
  EXPECT_TRUE(on);
  EXPECT_EQ(red, kRedType);
  EXPECT_EQ(fec, kFecType);
  ASSERT_EQ(SendVp8(Frame(3500, 5), 0), 0);
  for (const SentPacket& p : sender_.sent) EXPECT_NE(p.bytes[12], kFecType);
  EXPECT_EQ(video_.SetFecParameters(nullptr, &params), -1);
  ASSERT_EQ(video_.SetGenericFECStatus(false, 0, 0), 0);
  EXPECT_EQ(video_.FecOverheadBytes(), 0);
}

// The RTP sender of a video module creates the video half and forwards its settings; an
// audio sender refuses them.
TEST(RtpSenderVideoForwarding, VideoSettingsReachTheVideoSenderOnlyInVideoModules) {
  // The clock comes first because both senders keep using it. The second constructor argument is
  // what separates an audio sender from a video one.
  test::FakeRtpClock clock;
  RTPSender video(1, false, &clock);
  RTPSender audio(2, true, &clock);
  // Repeating a registration with the same name and number succeeds; another name on a taken
  // number is refused, and so is a codec the video half does not know.
  EXPECT_EQ(video.RegisterPayload("VP8", 100, 90000, 0, 1500), 0);
  EXPECT_EQ(video.RegisterPayload("VP8", 100, 90000, 0, 1500), 0);  // same name again
  EXPECT_EQ(video.RegisterPayload("I420", 100, 90000, 0, 0), -1);   // taken by another name
  EXPECT_EQ(video.RegisterPayload("H264", 101, 90000, 0, 0), -1);
  // Starts as the generic type so that reading VP8 afterwards proves the lookup wrote it.
  RtpVideoCodecType type = kRtpGenericVideo;
  EXPECT_EQ(video.CheckPayloadType(100, &type), 0);
  EXPECT_EQ(type, kRtpVp8Video);
  EXPECT_EQ(video.MaxConfiguredBitrateVideo(), 1500u);
  EXPECT_EQ(video.SetGenericFECStatus(true, kRedType, kFecType), 0);
  EXPECT_EQ(video.MaxDataPayloadLength(), 1472 - 12 - 19);
  EXPECT_EQ(video.SetSelectiveRetransmissions(kRetransmitAllPackets), 0);
  EXPECT_EQ(video.SelectiveRetransmissions(), kRetransmitAllPackets);

  uint8_t red = 0, fec = 0;
  bool on = false;
  EXPECT_EQ(audio.SetGenericFECStatus(true, kRedType, kFecType), -1);
  EXPECT_EQ(audio.GenericFECStatus(on, red, fec), -1);
  EXPECT_EQ(audio.SetSelectiveRetransmissions(1), -1);
  EXPECT_EQ(audio.SelectiveRetransmissions(), -1);
  // The return type is unsigned, so an audio sender answers 0 here instead of the -1 used by the
  // calls above.
  EXPECT_EQ(audio.MaxConfiguredBitrateVideo(), 0u);
  EXPECT_EQ(audio.MaxDataPayloadLength(), 1472 - 12);
}

}  // namespace
}  // namespace engine
