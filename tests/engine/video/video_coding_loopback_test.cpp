// Two video coding modules joined by RTP over UDP on 127.0.0.1: the sender encodes moving
// pictures with VP8 and cuts each picture into RTP packets; seeded random loss drops some;
// the receiver assembles, decodes and renders. With NACK the receiver asks for every lost
// packet and all pictures are rendered; the delivery table is printed for 0, 5 and 20 %.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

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
class SenderTransport : public VCMPacketizationCallback, public VCMPacketRequestCallback {
 public:
  SenderTransport(const Loopback& link, int loss_percent) : link_(link), loss_percent_(loss_percent) {}
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t, const uint8_t* payload,
                   uint32_t size, const RTPFragmentationHeader&, const CodecSpecificInfo* info) override {
    RTPVideoHeaderVP8 vp8;
    if (info) vp8.pictureId = info->VP8.pictureId;
    Vp8Packetizer packetizer(payload, size, vp8, 300);
    bool last = false;
    while (!last) {
      std::vector<uint8_t> datagram(12 + 400);
      int bytes = 0;
      if (packetizer.TakeNextPacket(datagram.data() + 12, 400, &bytes, &last) < 0) return -1;
      datagram.resize(12 + static_cast<size_t>(bytes));
      datagram[0] = 0x80;
      datagram[1] = static_cast<uint8_t>((last ? 0x80 : 0) | payload_type);
      datagram[2] = static_cast<uint8_t>(seq_ >> 8);
      datagram[3] = static_cast<uint8_t>(seq_);
      for (int i = 0; i < 4; ++i) datagram[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
      for (int i = 0; i < 4; ++i) datagram[8 + i] = static_cast<uint8_t>(0x5EED0001u >> (24 - 8 * i));
      key_frame_[seq_] = frame_type == kVideoFrameKey;
      history_[seq_++] = datagram;
      ++packets_sent;
      if (Lose()) {
        ++packets_lost;
        continue;
      }
      link_.Send(datagram);
    }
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

 private:
  bool Lose() {
    rng_ = rng_ * 1103515245u + 12345u;
    return static_cast<int>((rng_ >> 8) % 100) < loss_percent_;
  }
  const Loopback& link_;
  int loss_percent_;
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

struct RunResult {
  int frames_sent = 0;
  int frames_rendered = 0;
  int packets_sent = 0;
  int packets_lost = 0;
  int packets_resent = 0;
  int key_requests = 0;
};

RunResult RunLoopback(int loss_percent, bool nack) {
  ManualRtpClock clock;
  Loopback link;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  SenderTransport transport(link, loss_percent);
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
      RTPHeader rtp;
      RTPHeaderParser parser(buffer, static_cast<size_t>(n));
      if (!parser.Parse(rtp)) continue;
      const size_t header_length = rtp.header.headerLength;
      RTPPayloadVP8Parsed parsed;
      if (!ParseVp8Payload(buffer + header_length, static_cast<size_t>(n) - header_length, &parsed)) continue;
      ReceivedVideoRtpHeader header;
      header.markerBit = rtp.header.markerBit;
      header.payloadType = rtp.header.payloadType;
      header.sequenceNumber = rtp.header.sequenceNumber;
      header.timestamp = rtp.header.timestamp;
      header.frameType = transport.IsKey(rtp.header.sequenceNumber) ? kVideoFrameKey : kVideoFrameDelta;
      header.video.codec = kRtpVideoVp8;
      header.video.isFirstPacket = parsed.vp8.beginningOfPartition && parsed.vp8.partitionID == 0;
      header.video.vp8.pictureId = static_cast<int16_t>(parsed.vp8.pictureID);
      header.video.vp8.partitionId = parsed.vp8.partitionID;
      header.video.vp8.beginningOfPartition = parsed.vp8.beginningOfPartition;
      receiver.IncomingPacket(parsed.vp8.data, static_cast<uint32_t>(parsed.vp8.dataLength), header);
    }
  };

  RunResult result;
  I420VideoFrame picture;
  for (int i = 0; i < 60; ++i) {
    test::MakeMovingFrame(picture, 176, 144, i);
    picture.set_timestamp(static_cast<uint32_t>(90000 + i * 3000));
    EXPECT_EQ(sender.AddVideoFrame(picture), VCM_OK);
    ++result.frames_sent;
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
