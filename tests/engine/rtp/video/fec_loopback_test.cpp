// VP8 frames packetized into RTP, protected by FEC inside RED, sent between two UDP sockets
// on 127.0.0.1 with seeded random loss, and put back together by the FEC receiver.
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

#include "engine/rtp/forward_error_correction.h"
#include "engine/rtp/receiver_fec.h"
#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/vp8_packetizer.h"
#include "engine/rtp/vp8_payload_descriptor.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/vp8_codec.h"

namespace engine {
namespace {

constexpr uint8_t kVp8PayloadType = 120;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kFecPayloadType = 117;
constexpr uint32_t kSsrc = 0x11223344;

class FrameCollector : public EncodedImageCallback {
 public:
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo* info, const RTPFragmentationHeader*) override {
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
    frame.set_timestamp(static_cast<uint32_t>(i * 3000));
    const VideoFrameType type = i == 0 ? kKeyFrame : kDeltaFrame;
    encoder->Encode(frame, nullptr, &type, 1);
  }
  return collector.frames;
}

void PutHeader(uint8_t* p, bool marker, uint8_t pt, uint16_t seq, uint32_t ts) {
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  p[2] = static_cast<uint8_t>(seq >> 8), p[3] = static_cast<uint8_t>(seq);
  p[4] = static_cast<uint8_t>(ts >> 24), p[5] = static_cast<uint8_t>(ts >> 16);
  p[6] = static_cast<uint8_t>(ts >> 8), p[7] = static_cast<uint8_t>(ts);
  p[8] = static_cast<uint8_t>(kSsrc >> 24), p[9] = static_cast<uint8_t>(kSsrc >> 16);
  p[10] = static_cast<uint8_t>(kSsrc >> 8), p[11] = static_cast<uint8_t>(kSsrc);
}

struct UdpPair {
  UdpPair() {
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
  ~UdpPair() {
    close(rx);
    close(tx);
  }
  int rx, tx;
  sockaddr_in to{};
};

// Collects media packets by sequence number as the receive side gets them.
class MediaSink : public RecoveredPacketReceiver {
 public:
  int32_t ReceiveRecoveredPacket(const RTPHeader& header, const uint8_t* payload, uint16_t length) override {
    if (header.header.payloadType != kVp8PayloadType) return -1;
    packets[header.header.sequenceNumber] = {std::vector<uint8_t>(payload, payload + length), header.header.markerBit};
    return 0;
  }
  struct Media {
    std::vector<uint8_t> payload;
    bool marker;
  };
  std::map<uint16_t, Media> packets;
};

struct RunResult {
  int frames_sent = 0;
  int frames_delivered = 0;
  int media_lost = 0;
  int media_recovered = 0;
  int single_loss_frames = 0;
  int single_loss_frames_recovered = 0;
};

// Sends every frame over the socket pair; a packet is dropped when the seeded generator
// says so. Frames are checked byte for byte after reassembly.
RunResult RunLoopback(const std::vector<FrameCollector::Frame>& frames, int loss_percent, bool use_fec,
                      std::vector<std::vector<uint8_t>>* datagrams = nullptr) {
  RunResult result;
  UdpPair udp;
  MediaSink sink;
  ReceiverFEC receiver(0, &sink);
  receiver.SetFecPayloadType(kFecPayloadType);
  ForwardErrorCorrection fec(0);
  uint32_t rng = 0xC0FFEE;
  auto drop = [&]() {
    rng = rng * 1664525u + 1013904223u;
    return static_cast<int>((rng >> 8) % 100) < loss_percent;
  };
  // Loopback delivery is synchronous: after a frame is sent its datagrams are all queued,
  // so draining without blocking takes them all and the receive buffer never overflows.
  auto drain = [&]() {
    uint8_t buffer[2048];
    while (true) {
      const ssize_t n = recv(udp.rx, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      RTPHeader header;
      RTPHeaderParser parser(buffer, static_cast<size_t>(n));
      if (!parser.Parse(header)) continue;
      bool is_fec = false;
      if (receiver.AddReceivedFECPacket(header, buffer, static_cast<uint16_t>(n - header.header.headerLength),
                                        is_fec) == 0)
        receiver.ProcessReceivedFEC();
    }
  };
  uint16_t seq = 40000;
  struct Span {
    uint16_t first;
    int count;
    int lost;
    int fec_lost;
  };
  std::vector<Span> spans;
  for (const auto& frame : frames) {
    RTPVideoHeaderVP8 info;
    info.pictureId = frame.picture_id;
    info.tl0PicIdx = static_cast<int16_t>(frame.timestamp / 3000 % 256);
    Vp8Packetizer packetizer(frame.bytes.data(), frame.bytes.size(), info, 300);
    std::list<FecPacketRef> media;
    bool last = false;
    const uint16_t first_seq = seq;
    while (!last) {
      auto p = std::make_shared<FecPacket>();
      int bytes = 0;
      if (packetizer.TakeNextPacket(p->data + 12, sizeof p->data - 12, &bytes, &last) < 0) break;
      PutHeader(p->data, last, kVp8PayloadType, seq++, frame.timestamp);
      p->length = static_cast<uint16_t>(12 + bytes);
      media.push_back(p);
    }
    std::list<FecPacketRef> fec_packets;
    if (use_fec) fec.GenerateFEC(media, 85, 0, false, kFecMaskRandom, &fec_packets);
    int lost_in_frame = 0;
    int fec_lost_in_frame = 0;
    auto send = [&](const uint8_t* rtp_header_src, uint8_t block_pt, const uint8_t* block, size_t length, bool media_packet,
                    uint16_t packet_seq, bool marker) {
      uint8_t datagram[1600];
      PutHeader(datagram, marker, kRedPayloadType, packet_seq, frame.timestamp);
      (void)rtp_header_src;
      datagram[12] = block_pt;
      std::memcpy(datagram + 13, block, length);
      if (datagrams != nullptr) datagrams->emplace_back(datagram, datagram + 13 + length);
      if (drop()) {
        ++(media_packet ? lost_in_frame : fec_lost_in_frame);
        return;
      }
      sendto(udp.tx, datagram, 13 + length, 0, reinterpret_cast<const sockaddr*>(&udp.to), sizeof udp.to);
    };
    for (const auto& m : media)
      send(m->data, kVp8PayloadType, m->data + 12, m->length - 12u, true,
           static_cast<uint16_t>((m->data[2] << 8) | m->data[3]), (m->data[1] & 0x80) != 0);
    for (const auto& f : fec_packets) send(nullptr, kFecPayloadType, f->data, f->length, false, seq++, false);
    spans.push_back({first_seq, static_cast<int>(media.size()), lost_in_frame, fec_lost_in_frame});
    drain();
    result.media_lost += lost_in_frame;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    ++result.frames_sent;
    std::vector<uint8_t> assembled;
    bool complete = true;
    for (int j = 0; j < spans[i].count; ++j) {
      auto it = sink.packets.find(static_cast<uint16_t>(spans[i].first + j));
      if (it == sink.packets.end()) {
        complete = false;
        break;
      }
      RTPPayloadVP8Parsed parsed;
      EXPECT_TRUE(ParseVp8Payload(it->second.payload.data(), it->second.payload.size(), &parsed));
      assembled.insert(assembled.end(), parsed.vp8.data, parsed.vp8.data + parsed.vp8.dataLength);
      EXPECT_EQ(it->second.marker, j == spans[i].count - 1);
    }
    const bool single_loss = spans[i].lost == 1 && spans[i].fec_lost == 0;
    if (single_loss) ++result.single_loss_frames;
    if (!complete) continue;
    EXPECT_EQ(assembled, frames[i].bytes) << "frame " << i;
    ++result.frames_delivered;
    if (spans[i].lost > 0) result.media_recovered += spans[i].lost;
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
  for (size_t i = 1; i < frames.size(); ++i) frames[i].picture_id = static_cast<int16_t>(frames[i - 1].picture_id + 3);
  std::vector<std::vector<uint8_t>> datagrams;
  const RunResult r = RunLoopback(frames, 0, true, &datagrams);
  ASSERT_EQ(r.frames_delivered, 6);

  const auto dir = std::filesystem::temp_directory_path() / ("vyrcc-video-pcap-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{dir};
  const auto pcap = dir / "video.pcap";
  {
    std::ofstream out(pcap, std::ios::binary);
    auto le32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    le32(0xa1b2c3d4), le16(2), le16(4), le32(0), le32(0), le32(65535), le32(101);  // raw IPv4 link type
    uint32_t usec = 0;
    for (const auto& d : datagrams) {
      std::vector<uint8_t> ip = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1,
                                 0x13, 0x88, 0x13, 0x8C, 0, 0, 0, 0};
      const size_t total = ip.size() + d.size();
      ip[2] = static_cast<uint8_t>(total >> 8), ip[3] = static_cast<uint8_t>(total);
      const size_t udp_length = 8 + d.size();
      ip[24] = static_cast<uint8_t>(udp_length >> 8), ip[25] = static_cast<uint8_t>(udp_length);
      le32(0), le32(usec += 1000), le32(static_cast<uint32_t>(total)), le32(static_cast<uint32_t>(total));
      out.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
      out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    }
  }
  const auto text = dir / "tshark.txt";
  const std::string base = "tshark -r '" + pcap.string() +
                           "' -o rtp.heuristic_rtp:FALSE -d udp.port==5004,rtp -d rtp.pt==116,rtp_rfc2198 "
                           "-d rtp.pt==120,vp8 ";
  ASSERT_EQ(std::system((base + "-V > '" + text.string() + "' 2>&1").c_str()), 0);
  std::ifstream in(text);
  const std::string verbose((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(verbose.find("Malformed"), std::string::npos);
  EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);

  const auto fields = dir / "fields.txt";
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
  for (const auto& line : lines) starts += line.rfind("1\t", 0) == 0;
  EXPECT_EQ(starts, frames.size());
}

}  // namespace
}  // namespace engine
