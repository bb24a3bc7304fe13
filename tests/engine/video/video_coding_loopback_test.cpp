// Two video coding modules joined by RTP over UDP on 127.0.0.1: the sender encodes moving
// pictures with VP8 and cuts each picture into RTP packets; seeded random loss drops some;
// the receiver assembles, decodes and renders. With NACK the receiver asks for every lost
// packet and all pictures are rendered. With FEC the sender's media optimisation picks the
// protection factor, FEC packets travel inside RED and the receiver rebuilds every single
// loss they cover. The delivery tables are printed for 0, 5 and 20 % loss.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/rtp/forward_error_correction.h"
#include "engine/rtp/receiver_fec.h"
#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/vp8_packetizer.h"
#include "engine/rtp/vp8_payload_descriptor.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/video_coding_module.h"
#include "tests/engine/video/video_test_support.h"

namespace engine {
namespace {

class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 5000000;
};

struct Loopback {
  Loopback() {
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof to;
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
    int size = 4 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Loopback() {
    close(rx);
    close(tx);
  }
  void Send(const std::vector<uint8_t>& datagram) const {
    sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int rx = -1;
  int tx = -1;
  sockaddr_in to{};
};

// The sender's RTP side: packetizes, keeps every packet for retransmission, drops by a
// seeded generator, and resends on request.
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kFecPayloadType = 117;

void PutRtpHeader(uint8_t* p, bool marker, uint8_t payload_type, uint16_t seq, uint32_t timestamp) {
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type);
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(0x5EED0001u >> (24 - 8 * i));
}

class SenderTransport : public VCMPacketizationCallback, public VCMPacketRequestCallback, public ProtectionCallback {
 public:
  SenderTransport(const Loopback& link, int loss_percent, bool use_fec)
      : link_(link), loss_percent_(loss_percent), use_fec_(use_fec) {}

  // Media optimisation's choice of protection, applied to the following frames.
  int32_t ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key, uint32_t* video,
                            uint32_t* nack, uint32_t* fec) override {
    delta_fec_rate = delta->fec_rate;
    key_fec_rate = key->fec_rate;
    *video = 400000;
    *nack = 0;
    *fec = use_fec_ ? 400000u * static_cast<uint32_t>(delta->fec_rate) / 255u : 0;
    return 0;
  }

  struct FrameRecord {
    uint32_t timestamp;
    int media_packets;
    int media_lost;
    int fec_packets;
    int fec_lost;
  };
  std::vector<FrameRecord> frames;
  int delta_fec_rate = 0;
  int key_fec_rate = 0;
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t, const uint8_t* payload,
                   uint32_t size, const RTPFragmentationHeader&, const CodecSpecificInfo* info) override {
    RTPVideoHeaderVP8 vp8;
    if (info) vp8.pictureId = info->VP8.pictureId;
    Vp8Packetizer packetizer(payload, size, vp8, 300);
    FrameRecord record{timestamp, 0, 0, 0, 0};
    std::list<FecPacketRef> media;
    bool last = false;
    while (!last) {
      auto packet = std::make_shared<FecPacket>();
      int bytes = 0;
      if (packetizer.TakeNextPacket(packet->data + 12, 400, &bytes, &last) < 0) return -1;
      PutRtpHeader(packet->data, last, payload_type, seq_, timestamp);
      packet->length = static_cast<uint16_t>(12 + bytes);
      key_frame_[seq_] = frame_type == kVideoFrameKey;
      ++seq_;
      media.push_back(packet);
    }
    std::list<FecPacketRef> fec_packets;
    const int rate = frame_type == kVideoFrameKey ? key_fec_rate : delta_fec_rate;
    if (use_fec_ && rate > 0) fec_.GenerateFEC(media, static_cast<uint8_t>(rate), 0, false, kFecMaskRandom, &fec_packets);
    for (const auto& m : media) {
      std::vector<uint8_t> datagram;
      if (use_fec_) {
        // RED: the media packet's header with the RED type, one block header byte, the payload.
        datagram.assign(m->data, m->data + 12);
        datagram[1] = static_cast<uint8_t>((m->data[1] & 0x80) | kRedPayloadType);
        datagram.push_back(m->data[1] & 0x7F);
        datagram.insert(datagram.end(), m->data + 12, m->data + m->length);
      } else {
        datagram.assign(m->data, m->data + m->length);
      }
      const uint16_t media_seq = static_cast<uint16_t>((m->data[2] << 8) | m->data[3]);
      history_[media_seq] = datagram;
      ++packets_sent;
      ++record.media_packets;
      if (Lose()) {
        ++packets_lost;
        ++record.media_lost;
        continue;
      }
      link_.Send(datagram);
    }
    for (const auto& f : fec_packets) {
      std::vector<uint8_t> datagram(12);
      PutRtpHeader(datagram.data(), false, kRedPayloadType, seq_++, timestamp);
      datagram.push_back(kFecPayloadType);
      datagram.insert(datagram.end(), f->data, f->data + f->length);
      ++record.fec_packets;
      ++fec_sent;
      if (Lose()) {
        ++record.fec_lost;
        continue;
      }
      link_.Send(datagram);
    }
    frames.push_back(record);
    return 0;
  }
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    for (uint16_t i = 0; i < length; ++i) {
      auto it = history_.find(sequence_numbers[i]);
      if (it == history_.end()) continue;
      ++packets_resent;
      link_.Send(it->second);
    }
    return 0;
  }
  bool IsKey(uint16_t seq) const {
    auto it = key_frame_.find(seq);
    return it != key_frame_.end() && it->second;
  }
  int packets_sent = 0;
  int packets_lost = 0;
  int packets_resent = 0;
  int fec_sent = 0;

 private:
  bool Lose() {
    rng_ = rng_ * 1103515245u + 12345u;
    return static_cast<int>((rng_ >> 8) % 100) < loss_percent_;
  }
  const Loopback& link_;
  int loss_percent_;
  bool use_fec_;
  ForwardErrorCorrection fec_{0};
  uint16_t seq_ = 65000;
  uint32_t rng_ = 20261213;
  std::map<uint16_t, std::vector<uint8_t>> history_;
  std::map<uint16_t, bool> key_frame_;
};

class Renderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    EXPECT_EQ(frame.width(), 176);
    EXPECT_EQ(frame.height(), 144);
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  std::vector<uint32_t> timestamps;
};

class KeyRequests : public VCMFrameTypeCallback {
 public:
  explicit KeyRequests(VideoCodingModule& sender) : sender_(sender) {}
  int32_t RequestKeyFrame() override {
    ++count;
    return sender_.IntraFrameRequest(0);
  }
  int count = 0;

 private:
  VideoCodingModule& sender_;
};

// The receiver's RTP side: RED is unwrapped and FEC recovery run before packets reach the
// module; plain packets go straight on.
class ReceiverRtp : public RecoveredPacketReceiver {
 public:
  ReceiverRtp(VideoCodingModule& vcm, const SenderTransport& transport) : vcm_(vcm), transport_(transport) {
    fec_.SetFecPayloadType(kFecPayloadType);
  }
  void OnDatagram(const uint8_t* buffer, size_t n) {
    RTPHeader rtp;
    RTPHeaderParser parser(buffer, n);
    if (!parser.Parse(rtp)) return;
    if (rtp.header.payloadType == kRedPayloadType) {
      bool is_fec = false;
      if (fec_.AddReceivedFECPacket(rtp, buffer, static_cast<uint16_t>(n - rtp.header.headerLength), is_fec) == 0) {
        fec_.ProcessReceivedFEC();
      }
      return;
    }
    ReceiveRecoveredPacket(rtp, buffer + rtp.header.headerLength, static_cast<uint16_t>(n - rtp.header.headerLength));
  }
  int32_t ReceiveRecoveredPacket(const RTPHeader& rtp, const uint8_t* payload, uint16_t length) override {
    delivered.insert(rtp.header.sequenceNumber);
    RTPPayloadVP8Parsed parsed;
    if (!ParseVp8Payload(payload, length, &parsed)) return -1;
    ReceivedVideoRtpHeader header;
    header.markerBit = rtp.header.markerBit;
    header.payloadType = rtp.header.payloadType;
    header.sequenceNumber = rtp.header.sequenceNumber;
    header.timestamp = rtp.header.timestamp;
    header.frameType = transport_.IsKey(rtp.header.sequenceNumber) ? kVideoFrameKey : kVideoFrameDelta;
    header.video.codec = kRtpVideoVp8;
    header.video.isFirstPacket = parsed.vp8.beginningOfPartition && parsed.vp8.partitionID == 0;
    header.video.vp8.pictureId = static_cast<int16_t>(parsed.vp8.pictureID);
    header.video.vp8.partitionId = parsed.vp8.partitionID;
    header.video.vp8.beginningOfPartition = parsed.vp8.beginningOfPartition;
    return vcm_.IncomingPacket(parsed.vp8.data, static_cast<uint32_t>(parsed.vp8.dataLength), header);
  }
  std::set<uint16_t> delivered;

 private:
  VideoCodingModule& vcm_;
  const SenderTransport& transport_;
  ReceiverFEC fec_{0, this};
};

struct RunResult {
  int frames_sent = 0;
  int frames_rendered = 0;
  int media_recovered = 0;
  int single_loss_frames = 0;
  int single_loss_frames_rendered = 0;
  int fec_packets = 0;
  int packets_sent = 0;
  int packets_lost = 0;
  int packets_resent = 0;
  int key_requests = 0;
};

RunResult RunLoopback(int loss_percent, bool nack, bool fec = false) {
  ManualRtpClock clock;
  Loopback link;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  SenderTransport transport(link, loss_percent, fec);
  ReceiverRtp receiver_rtp(receiver, transport);
  Renderer renderer;
  KeyRequests key_requests(sender);

  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.width = 176;
  codec.height = 144;
  codec.startBitrate = 400;
  codec.maxBitrate = 800;
  codec.VP8.frameDroppingOn = false;
  EXPECT_EQ(sender.InitializeSender(), VCM_OK);
  EXPECT_EQ(sender.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  sender.RegisterTransportCallback(&transport);
  sender.EnableFrameDropper(false);
  if (fec) {
    sender.RegisterProtectionCallback(&transport);
    sender.SetVideoProtection(kProtectionFEC, true);
  }

  EXPECT_EQ(receiver.InitializeReceiver(), VCM_OK);
  EXPECT_EQ(receiver.RegisterReceiveCodec(&codec, 1, true), VCM_OK);
  receiver.RegisterReceiveCallback(&renderer);
  receiver.RegisterFrameTypeCallback(&key_requests);
  receiver.RegisterPacketRequestCallback(&transport);
  receiver.SetVideoProtection(kProtectionNackReceiver, nack);

  auto receive_all = [&]() {
    uint8_t buffer[2048];
    while (true) {
      const ssize_t n = recv(link.rx, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      receiver_rtp.OnDatagram(buffer, static_cast<size_t>(n));
    }
  };

  RunResult result;
  I420VideoFrame picture;
  for (int i = 0; i < 60; ++i) {
    test::MakeMovingFrame(picture, 176, 144, i);
    picture.set_timestamp(static_cast<uint32_t>(90000 + i * 3000));
    EXPECT_EQ(sender.AddVideoFrame(picture), VCM_OK);
    ++result.frames_sent;
    if (fec && i % 10 == 5) {
      // The channel reports the loss it sees; media optimisation turns it into FEC rates
      // (once frames have come in, so that the encoder gets a frame rate).
      EXPECT_EQ(sender.SetChannelParameters(600, static_cast<uint8_t>(loss_percent * 255 / 100), 50), VCM_OK);
    }
    // A frame interval in 10 ms steps: packets, retransmission requests, decoding.
    for (int step = 0; step < 3; ++step) {
      clock.now_ms += 11;
      receive_all();
      receiver.Process();
      receive_all();
      while (receiver.Decode(0) != VCM_FRAME_NOT_READY) {
      }
    }
  }
  for (int step = 0; step < 100; ++step) {
    clock.now_ms += 10;
    receive_all();
    receiver.Process();
    receive_all();
    while (receiver.Decode(0) != VCM_FRAME_NOT_READY) {
    }
  }
  result.frames_rendered = static_cast<int>(renderer.timestamps.size());
  result.packets_sent = transport.packets_sent;
  result.packets_lost = transport.packets_lost;
  result.packets_resent = transport.packets_resent;
  result.key_requests = key_requests.count;
  result.fec_packets = transport.fec_sent;
  std::set<uint32_t> rendered(renderer.timestamps.begin(), renderer.timestamps.end());
  for (const auto& f : transport.frames) {
    if (f.media_lost == 1 && f.fec_lost == 0 && f.fec_packets > 0) {
      ++result.single_loss_frames;
      if (rendered.count(f.timestamp)) ++result.single_loss_frames_rendered;
    }
  }
  result.media_recovered = static_cast<int>(receiver_rtp.delivered.size()) - (result.packets_sent - result.packets_lost);
  return result;
}

TEST(VideoCodingLoopback, FramesRenderedUnderRandomLossWithAndWithoutNack) {
  std::printf("loss  nack  frames rendered  packets lost  resent  key requests\n");
  for (int loss : {0, 5, 20}) {
    for (bool nack : {false, true}) {
      const RunResult r = RunLoopback(loss, nack);
      std::printf("%3d%%  %-4s  %3d/%-3d (%5.1f%%)  %5d/%-5d  %6d  %12d\n", loss, nack ? "on" : "off",
                  r.frames_rendered, r.frames_sent, 100.0 * r.frames_rendered / r.frames_sent, r.packets_lost,
                  r.packets_sent, r.packets_resent, r.key_requests);
      EXPECT_GT(r.packets_sent, 2 * r.frames_sent);  // pictures span several packets
      if (loss == 0) {
        EXPECT_EQ(r.frames_rendered, r.frames_sent);
        // With NACK the first retransmission check finds packets but nothing decoded yet
        // and asks for a key frame once; without NACK nothing is asked for.
        EXPECT_EQ(r.key_requests, nack ? 1 : 0);
      } else {
        EXPECT_GT(r.packets_lost, 0);
      }
      if (nack) {
        // Every lost packet is asked for and resent, so every picture is rendered.
        EXPECT_EQ(r.frames_rendered, r.frames_sent) << loss << "% loss";
        EXPECT_GE(r.packets_resent, r.packets_lost);
      } else {
        EXPECT_EQ(r.packets_resent, 0);
      }
    }
  }
}

TEST(VideoCodingLoopback, FecRebuildsSingleLossesAndRaisesTheDeliveryRate) {
  std::printf("loss  fec  frames rendered  media lost  rebuilt  fec packets  one-loss frames rendered\n");
  for (int loss : {5, 20}) {
    RunResult with_fec, without_fec;
    for (bool fec : {false, true}) {
      const RunResult r = RunLoopback(loss, false, fec);
      std::printf("%3d%%  %-3s  %3d/%-3d (%5.1f%%)  %4d/%-5d  %7d  %11d  %d/%d\n", loss, fec ? "on" : "off",
                  r.frames_rendered, r.frames_sent, 100.0 * r.frames_rendered / r.frames_sent, r.packets_lost,
                  r.packets_sent, r.media_recovered, r.fec_packets, r.single_loss_frames_rendered,
                  r.single_loss_frames);
      if (fec) {
        with_fec = r;
      } else {
        without_fec = r;
        EXPECT_EQ(r.media_recovered, 0);
      }
    }
    EXPECT_GT(with_fec.fec_packets, 0) << loss << "% loss";
    EXPECT_GT(with_fec.media_recovered, 0) << loss << "% loss";
    EXPECT_GT(with_fec.single_loss_frames, 0) << loss << "% loss";
    EXPECT_EQ(with_fec.single_loss_frames_rendered, with_fec.single_loss_frames) << loss << "% loss";
    EXPECT_GT(with_fec.frames_rendered, without_fec.frames_rendered) << loss << "% loss";
  }
}

// Keeps every packet of the sender in memory instead of sending it.
class CapturingTransport : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t, const uint8_t* payload,
                   uint32_t size, const RTPFragmentationHeader&, const CodecSpecificInfo* info) override {
    RTPVideoHeaderVP8 vp8;
    if (info) vp8.pictureId = info->VP8.pictureId;
    Vp8Packetizer packetizer(payload, size, vp8, 60);
    std::vector<Packet> frame;
    bool last = false;
    while (!last) {
      Packet p;
      p.bytes.resize(400);
      int written = 0;
      if (packetizer.TakeNextPacket(p.bytes.data(), p.bytes.size(), &written, &last) < 0) return -1;
      p.bytes.resize(static_cast<size_t>(written));
      p.header.markerBit = last;
      p.header.payloadType = payload_type;
      p.header.sequenceNumber = seq_++;
      p.header.timestamp = timestamp;
      p.header.frameType = frame_type;
      frame.push_back(std::move(p));
    }
    frames.push_back(std::move(frame));
    return 0;
  }
  struct Packet {
    std::vector<uint8_t> bytes;
    ReceivedVideoRtpHeader header;
  };
  std::vector<std::vector<Packet>> frames;

 private:
  uint16_t seq_ = 1000;
};

class FailingKeyRequests : public VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame() override {
    ++count;
    return fail ? -1 : 0;
  }
  int count = 0;
  bool fail = true;
};

TEST(VideoCodingModule, KeyOnLossSchedulesKeyRequestsEveryHalfSecondUntilOneSucceeds) {
  ManualRtpClock clock;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.width = 176;
  codec.height = 144;
  codec.VP8.frameDroppingOn = false;
  sender.InitializeSender();
  ASSERT_EQ(sender.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  sender.EnableFrameDropper(false);
  CapturingTransport transport;
  sender.RegisterTransportCallback(&transport);
  I420VideoFrame picture;
  for (int i = 0; i < 4; ++i) {
    clock.now_ms += 33;
    test::MakeMovingFrame(picture, 176, 144, i);
    picture.set_timestamp(static_cast<uint32_t>(3000 + 3000 * i));
    ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
  }
  ASSERT_EQ(transport.frames.size(), 4u);
  ASSERT_GE(transport.frames[2].size(), 2u);

  receiver.InitializeReceiver();
  ASSERT_EQ(receiver.RegisterReceiveCodec(&codec, 1), VCM_OK);
  Renderer renderer;
  receiver.RegisterReceiveCallback(&renderer);
  FailingKeyRequests requests;
  receiver.RegisterFrameTypeCallback(&requests);
  ASSERT_EQ(receiver.SetVideoProtection(kProtectionKeyOnLoss, true), VCM_OK);
  for (size_t f = 0; f < transport.frames.size(); ++f) {
    for (size_t j = 0; j < transport.frames[f].size(); ++j) {
      if (f == 2 && j == 1) continue;  // lost
      auto& p = transport.frames[f][j];
      RTPPayloadVP8Parsed parsed;
      ASSERT_TRUE(ParseVp8Payload(p.bytes.data(), p.bytes.size(), &parsed));
      p.header.video.codec = kRtpVideoVp8;
      p.header.video.isFirstPacket = parsed.vp8.beginningOfPartition && parsed.vp8.partitionID == 0;
      p.header.video.vp8.pictureId = static_cast<int16_t>(parsed.vp8.pictureID);
      ASSERT_EQ(receiver.IncomingPacket(parsed.vp8.data, static_cast<uint32_t>(parsed.vp8.dataLength), p.header),
                VCM_OK);
    }
  }
  clock.now_ms += 1000;  // everything is due
  while (receiver.Decode(0) != VCM_FRAME_NOT_READY) {
  }
  // A decode error may have asked at once already; the damaged frame also scheduled a
  // request that the half-second job repeats while the callback fails.
  int last = requests.count;
  for (int tick = 0; tick < 3; ++tick) {
    clock.now_ms += 500;
    receiver.Process();
    EXPECT_EQ(requests.count, ++last) << "tick " << tick;
  }
  requests.fail = false;
  clock.now_ms += 500;
  receiver.Process();
  EXPECT_EQ(requests.count, last + 1);
  clock.now_ms += 500;
  receiver.Process();
  EXPECT_EQ(requests.count, last + 1);  // the request went through: nothing more is scheduled
}

TEST(VideoCodingModule, RefusesWorkBeforeSetUp) {
  ManualRtpClock clock;
  VideoCodingModule vcm(1, &clock);
  I420VideoFrame picture;
  test::MakeMovingFrame(picture, 176, 144, 0);
  EXPECT_EQ(vcm.AddVideoFrame(picture), VCM_UNINITIALIZED);
  EXPECT_EQ(vcm.Decode(0), VCM_UNINITIALIZED);
  vcm.InitializeReceiver();
  EXPECT_EQ(vcm.Decode(0), VCM_NO_CODEC_REGISTERED);
  EXPECT_EQ(vcm.IntraFrameRequest(1), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.IntraFrameRequest(-1), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.RegisterSendCodec(nullptr, 1, 1200), VCM_PARAMETER_ERROR);
  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.plType = 0;
  EXPECT_EQ(vcm.RegisterSendCodec(&codec, 1, 1200), VCM_GENERAL_ERROR);
  VideoCodingCodec(0, &codec);
  EXPECT_EQ(vcm.RegisterSendCodec(&codec, 33, 1200), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  VideoCodec stored;
  ASSERT_EQ(vcm.SendCodec(&stored), VCM_OK);
  EXPECT_EQ(stored.maxBitrate, 288u * 30 * 352 / 1000);  // one bit per pixel when none is given
  EXPECT_EQ(vcm.SetSenderNackMode(kSenderNackSelective), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(vcm.SetSenderReferenceSelection(true), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(vcm.SetSenderKeyFramePeriod(1000), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(vcm.SetSenderNackMode(kSenderNackAll), VCM_OK);
  EXPECT_EQ(vcm.SetReceiverRobustnessMode(kRobustnessHardNack, kAllowDecodeErrors), VCM_PARAMETER_ERROR);
  EXPECT_EQ(vcm.SetReceiverRobustnessMode(kRobustnessHardNack, kNoDecodeErrors), VCM_OK);
  EXPECT_EQ(vcm.ReceiveCodec(), kVideoCodecUnknown);
  VideoCodec none;
  EXPECT_EQ(vcm.ReceiveCodec(&none), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.ReceiveCodec(nullptr), VCM_PARAMETER_ERROR);
  EXPECT_EQ(vcm.SetVideoProtection(kProtectionKeyOnLoss, false), VCM_PARAMETER_ERROR);
  EXPECT_EQ(vcm.SetVideoProtection(kProtectionKeyOnLoss, true), VCM_OK);
  EXPECT_EQ(vcm.SetVideoProtection(kProtectionKeyOnLoss, false), VCM_OK);
}

class TypeRecorder : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType frame_type, uint8_t, uint32_t, int64_t, const uint8_t*, uint32_t,
                   const RTPFragmentationHeader&, const CodecSpecificInfo*) override {
    types.push_back(frame_type);
    return 0;
  }
  std::vector<FrameType> types;
};

TEST(VideoCodingModule, IntraRequestMakesTheNextFrameAKeyFrame) {
  ManualRtpClock clock;
  VideoCodingModule vcm(1, &clock);
  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.width = 176;
  codec.height = 144;
  codec.VP8.frameDroppingOn = false;
  vcm.InitializeSender();
  ASSERT_EQ(vcm.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  vcm.EnableFrameDropper(false);
  TypeRecorder recorder;
  vcm.RegisterTransportCallback(&recorder);
  I420VideoFrame picture;
  for (int i = 0; i < 4; ++i) {
    if (i == 2) {
      EXPECT_EQ(vcm.IntraFrameRequest(0), VCM_OK);
    }
    clock.now_ms += 33;
    test::MakeMovingFrame(picture, 176, 144, i);
    ASSERT_EQ(vcm.AddVideoFrame(picture), VCM_OK);
  }
  const std::vector<FrameType> expected = {kVideoFrameKey, kVideoFrameDelta, kVideoFrameKey, kVideoFrameDelta};
  EXPECT_EQ(recorder.types, expected);
  uint32_t key = 0, delta = 0;
  vcm.SentFrameCount(&key, &delta);
  EXPECT_EQ(key, 2u);
  EXPECT_EQ(delta, 2u);
}

}  // namespace
}  // namespace engine
