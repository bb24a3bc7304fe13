// VP8 frames sent by a video RTP module, protected by FEC inside RED, carried between two
// UDP sockets on 127.0.0.1 with seeded random loss, and put back together by a second
// module's receive side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <utility>
#include <map>
#include <memory>
#include <vector>

#include "engine/rtp/rtp_rtcp.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/udp_transport.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/vp8_codec.h"
#include "tests/support/pcap.h"

namespace engine {
namespace {

// Measures how many VP8 frames survive random packet loss with and without FEC, and checks the
// packet format with tshark. EncodeFrames makes real encoded frames; RunLoopback sends each
// through one module into LossyLink, which counts its packets and drops them or forwards them to a
// UDP socket, then drains that socket into a second module whose output lands in MediaSink. Once
// all frames are sent, the link's counts per timestamp and the sink's packets per sequence number
// are joined to rebuild each frame. The generator starts from a fixed seed and the clock moves by
// hand, so losses repeat from run to run.
constexpr uint8_t kVp8PayloadType = 120;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kFecPayloadType = 117;
constexpr uint32_t kSsrc = 0x11223344;

class FrameCollector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
    // Copies the bytes, so a frame does not depend on the encoder's buffer after the callback;
    // without codec info the picture id is -1.
    frames.push_back({std::vector<uint8_t>(image._buffer, image._buffer + image._length), image._timeStamp,
                      info ? info->VP8.pictureId : int16_t{-1}});
    return 0;
  }
  struct Frame {
    std::vector<uint8_t> bytes;
    uint32_t timestamp;
    int16_t picture_id;
  };
  std::vector<Frame> frames;
};

std::vector<FrameCollector::Frame> EncodeFrames(int count) {
  VideoCodec settings;
  VideoCodingCodec(0, &settings);
  settings.width = 176;
  settings.height = 144;
  settings.startBitrate = 600;
  settings.VP8.frameDroppingOn = false;
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  FrameCollector collector;
  encoder->RegisterEncodeCompleteCallback(&collector);
  encoder->InitEncode(&settings, 1, 1440);
  I420VideoFrame frame;
  for (int i = 0; i < count; ++i) {
    frame.CreateEmptyFrame(176, 144, 176, 88, 88);
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 176; ++x) frame.Buffer(kYPlane)[y * 176 + x] = static_cast<uint8_t>(x * 3 + y + i * 5);
    for (int j = 0; j < 88 * 72; ++j) {
      frame.Buffer(kUPlane)[j] = static_cast<uint8_t>(j + i);
      frame.Buffer(kVPlane)[j] = static_cast<uint8_t>(j * 7 - i);
    }
    // 3000 ticks of the 90 kHz clock are 33.3 ms, about 30 frames per second. The value also
    // identifies the frame later in LossyLink.
    frame.set_timestamp(static_cast<uint32_t>(i * 3000));
    const VideoFrameType type = i == 0 ? kKeyFrame : kDeltaFrame;
    encoder->Encode(frame, nullptr, &type, 1);
  }
  return collector.frames;
}

struct UdpPair {
  UdpPair() {
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads it into to, which is where
    // the link sends.
    addr.sin_port = 0;
    bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof to;
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
    int size = 4 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~UdpPair() {
    close(rx);
    close(tx);
  }
  int rx, tx;
  sockaddr_in to{};
};

// Time moves only when RunLoopback adds to now_ms, and both modules share it. The NTP time stays
// at zero.
class FixedClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 1000000;
};

// The sending module's network: each datagram passes a seeded loss generator and goes to
// the socket pair; media and FEC packets are counted per frame (by timestamp).
class LossyLink : public Transport {
 public:
  LossyLink(const UdpPair& udp, int loss_percent, std::vector<std::vector<uint8_t>>* datagrams)
      : udp_(udp), loss_percent_(loss_percent), datagrams_(datagrams) {}
  // media counts the media packets handed over, including those then dropped, so first_seq and
  // media give the full range of sequence numbers a frame needs.
  struct FrameCount {
    uint16_t first_seq = 0;
    int media = 0;
    int lost = 0;
    int fec_lost = 0;
  };
  int SendPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    // Recorded before the loss draw, so the capture also holds packets that never reach the
    // socket.
    if (datagrams_ != nullptr) datagrams_->emplace_back(p, p + length);
    const uint32_t ts = ReadBigEndian32(p + 4);
    // Byte 12 follows the fixed header and is the RED block header. Its top bit is clear for the
    // last block, so a single-block packet shows the plain payload type there: 120 for media,
    // otherwise FEC.
    const bool media = length > 12 && p[12] == kVp8PayloadType;
    FrameCount& count = frames[ts];
    if (media && count.media++ == 0) count.first_seq = ReadBigEndian16(p + 2);
    // The state advances for every packet, dropped or not, even at 0% loss. Bits from 8 up are
    // used because the lowest bits of such a generator repeat quickly. With FEC on there are more
    // packets, so the same draws fall on different ones than with FEC off.
    rng_ = rng_ * 1664525u + 1013904223u;
    if (static_cast<int>((rng_ >> 8) % 100) < loss_percent_) {
      ++(media ? count.lost : count.fec_lost);
      // A drop reports success, as a real network gives the sender no sign of it.
      return length;
    }
    sendto(udp_.tx, p, static_cast<size_t>(length), 0, reinterpret_cast<const sockaddr*>(&udp_.to), sizeof udp_.to);
    return length;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  std::map<uint32_t, FrameCount> frames;

 private:
  const UdpPair& udp_;
  int loss_percent_;
  std::vector<std::vector<uint8_t>>* datagrams_;
  uint32_t rng_ = 0xC0FFEE;
};

// What the receiving module hands on: VP8 data by sequence number.
class MediaSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t length, const RTPHeader* header) override {
    if (header->frameType == kFrameEmpty) return 0;  // an FEC packet going by
    if (header->header.payloadType != kVp8PayloadType) return -1;
    // Keyed by sequence number, so a packet restored by FEC fills the gap the lost one left, and a
    // repeat overwrites instead of counting twice.
    packets[header->header.sequenceNumber] = {std::vector<uint8_t>(payload, payload + length),
                                              header->header.markerBit};
    return 0;
  }
  struct Media {
    std::vector<uint8_t> payload;
    bool marker;
  };
  std::map<uint16_t, Media> packets;
};

// Totals of one run. media_recovered counts lost packets only in frames that were completed, so a
// packet restored in a frame still missing another is not included.
struct RunResult {
  int frames_sent = 0;
  int frames_delivered = 0;
  int media_lost = 0;
  int media_recovered = 0;
  int single_loss_frames = 0;
  int single_loss_frames_recovered = 0;
};

// Sends every frame through a video RTP module (small packets, FEC factor 85 per frame) to a
// second module over the socket pair; frames are checked byte for byte after reassembly.
RunResult RunLoopback(const std::vector<FrameCollector::Frame>& frames, int loss_percent, bool use_fec,
                      std::vector<std::vector<uint8_t>>* datagrams = nullptr) {
  RunResult result;
  // The socket pair, clock, link and sink are declared before the modules that are given pointers
  // to them, so they are destroyed after those modules.
  UdpPair udp;
  FixedClock clock;
  LossyLink link(udp, loss_percent, datagrams);
  MediaSink sink;
  RtpRtcpSettings send_settings;
  send_settings.audio = false;
  send_settings.clock = &clock;
  send_settings.outgoing_transport = &link;
  std::unique_ptr<RtpRtcp> sender(RtpRtcp::CreateRtpRtcp(send_settings));
  RtpRtcpSettings receive_settings;
  receive_settings.audio = false;
  receive_settings.clock = &clock;
  receive_settings.incoming_data = &sink;
  std::unique_ptr<RtpRtcp> receiver(RtpRtcp::CreateRtpRtcp(receive_settings));
  EXPECT_EQ(sender->SetMaxTransferUnit(360), 0);  // about 300-byte payloads
  EXPECT_EQ(sender->RegisterSendPayload("VP8", kVp8PayloadType, 90000, 0, 0), 0);
  EXPECT_EQ(sender->SetSSRC(kSsrc), 0);
  EXPECT_EQ(sender->SetSequenceNumber(40000), 0);
  // With a zero offset the timestamp on the wire equals frame.timestamp, the key used to look up
  // the link's counts below.
  EXPECT_EQ(sender->SetStartTimestamp(0), 0);
  // Every packet travels in RED; without FEC the protection factor is 0.
  EXPECT_EQ(sender->SetGenericFECStatus(true, kRedPayloadType, kFecPayloadType), 0);
  RtpFecParameters params;
  params.fec_rate = use_fec ? 85 : 0;
  EXPECT_EQ(sender->SetFecParameters(&params, &params), 0);
  EXPECT_EQ(receiver->RegisterReceivePayload("VP8", kVp8PayloadType, 90000, 0, 0), 0);
  EXPECT_EQ(receiver->RegisterReceivePayload("red", kRedPayloadType, 90000, 0, 0), 0);
  EXPECT_EQ(receiver->RegisterReceivePayload("ULPFEC", kFecPayloadType, 90000, 0, 0), 0);

  // Loopback delivery is synchronous: after a frame is sent its datagrams are all queued,
  // so draining without blocking takes them all and the receive buffer never overflows.
  auto drain = [&]() {
    uint8_t buffer[2048];
    while (true) {
      const ssize_t n = recv(udp.rx, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      receiver->IncomingPacket(buffer, static_cast<uint16_t>(n));
    }
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = frames[i];
    RTPVideoHeader video{};
    video.vp8 = RTPVideoHeaderVP8();
    video.vp8.pictureId = frame.picture_id;
    // Frame number modulo 256, since the index is one byte in the VP8 descriptor: timestamp 6000
    // gives 2.
    video.vp8.tl0PicIdx = static_cast<int16_t>(frame.timestamp / 3000 % 256);
    EXPECT_EQ(sender->SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, kVp8PayloadType, frame.timestamp,
                                       0, frame.bytes.data(), static_cast<uint32_t>(frame.bytes.size()), nullptr,
                                       &video),
              0);
    clock.now_ms += 33;
    drain();
  }
  for (const auto& frame : frames) {
    ++result.frames_sent;
    // A timestamp the link never saw gets a zeroed entry here, and media == 0 then marks the frame
    // incomplete.
    const LossyLink::FrameCount& span = link.frames[frame.timestamp];
    result.media_lost += span.lost;
    std::vector<uint8_t> assembled;
    bool complete = span.media > 0;
    for (int j = 0; j < span.media && complete; ++j) {
      auto it = sink.packets.find(static_cast<uint16_t>(span.first_seq + j));
      if (it == sink.packets.end()) {
        complete = false;
        break;
      }
      assembled.insert(assembled.end(), it->second.payload.begin(), it->second.payload.end());
      EXPECT_EQ(it->second.marker, j == span.media - 1);
    }
    // Counted before the completeness check, so the failures stay in the total the recovered count
    // is compared with.
    const bool single_loss = span.lost == 1 && span.fec_lost == 0;
    if (single_loss) ++result.single_loss_frames;
    if (!complete) continue;
    EXPECT_EQ(assembled, frame.bytes) << "frame at " << frame.timestamp;
    ++result.frames_delivered;
    // A complete frame has every packet, so all its losses must have been restored.
    result.media_recovered += span.lost;
    if (single_loss) ++result.single_loss_frames_recovered;
  }
  return result;
}

TEST(VideoFecLoopback, FrameDeliveryUnderRandomLoss) {
  const auto frames = EncodeFrames(60);
  ASSERT_EQ(frames.size(), 60u);
  std::printf("loss  fec  frames delivered  media lost  recovered  frames with one loss, no FEC lost: recovered\n");
  std::map<std::pair<int, bool>, RunResult> results;
  for (int loss : {0, 5, 20})
    for (bool use_fec : {false, true}) {
      const RunResult r = RunLoopback(frames, loss, use_fec);
      results[std::make_pair(loss, use_fec)] = r;
      std::printf("%3d%%  %-3s  %3d/%-3d (%5.1f%%)   %10d  %9d  %d/%d\n", loss, use_fec ? "on" : "off",
                  r.frames_delivered, r.frames_sent, 100.0 * r.frames_delivered / r.frames_sent, r.media_lost,
                  r.media_recovered, r.single_loss_frames_recovered, r.single_loss_frames);
    }
  EXPECT_EQ(results[std::make_pair(0, false)].frames_delivered, 60);
  EXPECT_EQ(results[std::make_pair(0, true)].frames_delivered, 60);
  for (int loss : {5, 20}) {
    const RunResult& on = results[std::make_pair(loss, true)];
    const RunResult& off = results[std::make_pair(loss, false)];
    EXPECT_GT(off.media_lost, 0);
    EXPECT_EQ(off.media_recovered, 0);
    EXPECT_GT(on.media_recovered, 0) << loss << "% loss";
    EXPECT_GT(on.frames_delivered, off.frames_delivered) << loss << "% loss";
    // One lost media packet with all of the frame's FEC packets received is always restored.
    EXPECT_GT(on.single_loss_frames, 0);
    // The check above keeps this from passing as 0 == 0.
    EXPECT_EQ(on.single_loss_frames_recovered, on.single_loss_frames) << loss << "% loss";
  }
}

// The same session written to a classic pcap (IPv4/UDP on 127.0.0.1) and dissected by
// tshark: every VP8 payload descriptor inside the RED packets is read without complaint.
TEST(VideoFecLoopback, TsharkDissectsVp8DescriptorsInsideRed) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  auto frames = EncodeFrames(6);
  ASSERT_EQ(frames.size(), 6u);
  frames[0].picture_id = 120;  // one-byte ids for the first frames, two-byte ids after 127
  // Steps of 3 give 120, 123, 126, 129, 132, 135: three ids of one byte, then three of two.
  for (size_t i = 1; i < frames.size(); ++i) frames[i].picture_id = static_cast<int16_t>(frames[i - 1].picture_id + 3);
  std::vector<std::vector<uint8_t>> datagrams;
  const RunResult r = RunLoopback(frames, 0, true, &datagrams);
  ASSERT_EQ(r.frames_delivered, 6);

  const auto dir = std::filesystem::temp_directory_path() / ("vyrcc-video-pcap-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A failed ASSERT returns from the test at once, so the directory is removed by a destructor.
  // The error_code form keeps a failed removal from throwing there.
  struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{dir};
  const auto pcap = dir / "video.pcap";
  ASSERT_TRUE(WriteUdpPcap(pcap.string(), datagrams, 5000, 5004, 1));
  const auto text = dir / "tshark.txt";
  // Port 5004 is forced to RTP, and types 116 and 120 to RED and VP8, so these numbers must follow
  // the payload type constants above and the port given to WriteUdpPcap.
  const std::string base = "tshark -r '" + pcap.string() +
                           "' -o rtp.heuristic_rtp:FALSE -d udp.port==5004,rtp -d rtp.pt==116,rtp_rfc2198 "
                           "-d rtp.pt==120,vp8 ";
  ASSERT_EQ(std::system((base + "-V > '" + text.string() + "' 2>&1").c_str()), 0);
  std::ifstream in(text);
  const std::string verbose((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
  EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);

  const auto fields = dir / "fields.txt";
  // The display filter keeps only packets with VP8, so FEC packets give no row; error output is
  // discarded so it cannot be counted as rows.
  ASSERT_EQ(std::system((base + "-T fields -e vp8.pld.s -e vp8.pld.pictureid -e vp8.pld.tl0picidx "
                                "-e vp8.keyframe.width -e vp8.keyframe.height -Y vp8 > '" +
                         fields.string() + "' 2>/dev/null").c_str()),
            0);
  std::ifstream rows(fields);
  std::vector<std::string> lines;
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  size_t media = 0, fec_packets = 0;
  for (const auto& d : datagrams) (d[12] == 120 ? media : fec_packets)++;
  EXPECT_GT(fec_packets, 0u);
  ASSERT_EQ(lines.size(), media);
  // The first packet starts the key frame: S set, picture id 120, TL0 index 0, 176x144.
  EXPECT_EQ(lines[0], "1\t120\t0\t176\t144");
  size_t starts = 0;
  // rfind from position 0 is a prefix test: a row counts if its first column, the S bit, is 1.
  // Each frame must have exactly one such packet.
  for (const auto& line : lines) starts += line.rfind("1\t", 0) == 0;
  EXPECT_EQ(starts, frames.size());
}

}  // namespace
}  // namespace engine
