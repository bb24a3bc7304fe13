// Two video coding modules joined by two video RTP/RTCP modules over UDP on 127.0.0.1: the
// sender encodes moving pictures with VP8 and its RTP module cuts each picture into RTP
// packets; seeded random loss drops some; the receiver's RTP module hands the payloads on
// to be assembled, decoded and rendered. With NACK the receiver's lists go back as RTCP and
// the sender's module resends every lost packet, so all pictures are rendered. With FEC the
// sender's media optimisation picks the protection factor, FEC packets travel inside RED and
// the receiver rebuilds every single loss they cover. The delivery tables are printed for
// 0, 5 and 20 % loss.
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

#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/rtp/vp8_packetizer.h"
#include "engine/rtp/vp8_payload_descriptor.h"
#include "engine/system/udp_transport.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/video/video_coding_module.h"
#include "tests/engine/video/video_test_support.h"

namespace engine {
namespace {

// Time stands still unless a test moves now_ms. Sender, receiver and RTP modules share one
// instance, so timeouts and render times depend only on the steps taken, not on the speed of the
// machine.
class ManualRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 5000000;
};

// A one-way UDP link: what Send writes to tx arrives at rx. A run uses two of them, one for media
// and one for feedback. The sockets are closed by the destructor, so users that hold a reference
// must not outlive the link.
struct Loopback {
  Loopback() {
    rx = socket(AF_INET, SOCK_DGRAM, 0);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so parallel runs don't collide; getsockname then
    // reads the chosen port into the address that Send uses.
    addr.sin_port = 0;
    bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof to;
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
    // Asks for 4 MiB of receive buffer. Datagrams queue up in the socket until the next drain, and
    // an overflow there would add losses that the transport's counters know nothing about.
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

// Sender and receiver register the same three numbers, and LossyTransport uses the last two to
// tell FEC packets from media.
constexpr uint8_t kVp8PayloadType = 100;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kFecPayloadType = 117;
// Small packets, so that every picture spans several.
constexpr uint16_t kMaxTransferUnit = 340;

// What the sender's RTP module hands to the network: first sends pass a seeded loss
// generator, retransmissions (a sequence number seen before) always go through. Counts
// media and FEC packets per picture; RTCP goes back without loss.
class LossyTransport : public Transport {
 public:
  // Keeps a reference to the link, which must therefore outlive the transport.
  LossyTransport(const Loopback& media, int loss_percent) : media_(media), loss_percent_(loss_percent) {}

  // Counts first sends only. RunLoopback uses it to find pictures that lost exactly one media
  // packet while all their FEC packets arrived.
  struct FrameRecord {
    int media_packets = 0;
    int media_lost = 0;
    int fec_packets = 0;
    int fec_lost = 0;
  };
  std::map<uint32_t, FrameRecord> frames;  // by RTP timestamp
  // Counts media packets sent for the first time, including the ones then dropped; FEC packets and
  // retransmissions have their own counters.
  int packets_sent = 0;
  int packets_lost = 0;
  int packets_resent = 0;
  int fec_sent = 0;

  int SendPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> datagram(p, p + length);
    RTPHeader rtp;
    RTPHeaderParser parser(p, static_cast<size_t>(length));
    if (!parser.Parse(rtp)) return -1;
    const uint16_t seq = rtp.header.sequenceNumber;
    // insert reports false for a known sequence number, which marks a retransmission. This holds
    // as long as a run sends fewer than 65536 packets, since after a wrap new packets would look
    // like old ones. Retransmissions return before Lose is called and so don't shift the loss
    // pattern.
    if (!seen_.insert(seq).second) {
      ++packets_resent;
      media_.Send(datagram);
      return length;
    }
    // FEC packets travel inside RED, so the outer payload type alone doesn't identify them. The
    // low 7 bits of the first byte after the RTP header give the inner type; the length check
    // keeps that read inside the packet.
    const bool fec = rtp.header.payloadType == kRedPayloadType && length > rtp.header.headerLength &&
                     (p[rtp.header.headerLength] & 0x7F) == kFecPayloadType;
    FrameRecord& record = frames[rtp.header.timestamp];
    // Drawn once per first send, media and FEC alike. The bool then adds 0 or 1 to the loss
    // counters.
    const bool lose = Lose();
    if (fec) {
      ++fec_sent;
      ++record.fec_packets;
      record.fec_lost += lose;
    } else {
      ++packets_sent;
      ++record.media_packets;
      record.media_lost += lose;
      packets_lost += lose;
    }
    if (!lose) media_.Send(datagram);
    // A dropped packet is also reported as sent, as on a real network, where the sender learns of
    // a loss only through feedback.
    return length;
  }
  // The sender's own RTCP is reported as sent but not put on the link.
  int SendRTCPPacket(int, const void*, int length) override { return length; }

 private:
  // Maps the generator to 0..99 and drops values below the percentage: at 5 the values 0 to 4 are
  // lost, at 0 none is. The shift skips the low bits, which repeat after short periods. Each
  // transport starts from the same seed, so equal packet sequences meet equal losses.
  bool Lose() {
    rng_ = rng_ * 1103515245u + 12345u;
    return static_cast<int>((rng_ >> 8) % 100) < loss_percent_;
  }
  const Loopback& media_;
  int loss_percent_;
  uint32_t rng_ = 20261213;
  std::set<uint16_t> seen_;
};

// The receiver's RTCP (NACK lists, key-frame requests) back to the sender's socket.
class FeedbackTransport : public Transport {
 public:
  explicit FeedbackTransport(const Loopback& link) : link_(link) {}
  // The receiving module has no media to send, so an RTP packet here is an error.
  int SendPacket(int, const void*, int) override { return -1; }
  int SendRTCPPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    link_.Send(std::vector<uint8_t>(p, p + length));
    return length;
  }

 private:
  const Loopback& link_;
};

// Glue of the sending side: encoded pictures into the RTP module, media optimisation's
// protection into its FEC settings, RTCP key-frame requests into the encoder.
class SenderGlue : public PacketizationCallback, public ProtectionCallback, public RtcpIntraFrameObserver {
 public:
  SenderGlue(bool use_fec) : use_fec_(use_fec) {}
  // The glue and the RTP module need each other: the module's settings take the glue's address at
  // creation, and the glue gets the module afterwards. Must be called before the first picture or
  // RTCP packet, because both pointers are null until then.
  void Attach(RtpRtcp* rtp, VideoCodingModule* vcm) {
    rtp_ = rtp;
    vcm_ = vcm;
  }

  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                   const uint8_t* payload, uint32_t size, const RTPFragmentationHeader& fragmentation,
                   const CodecSpecificInfo* info) override {
    RTPVideoHeader video{};
    // Replaces the zeroed VP8 part with one made by its own constructor, so fields not set here
    // keep that constructor's defaults. Only the picture id is carried over from the encoder.
    video.vp8 = RTPVideoHeaderVP8();
    if (info) video.vp8.pictureId = info->VP8.pictureId;
    return rtp_->SendOutgoingData(frame_type, static_cast<int8_t>(payload_type), timestamp, capture_time_ms, payload,
                                  size, &fragmentation, &video);
  }

  // Copies both sets of protection parameters into the RTP module's own type and reports the rates
  // back: a fixed 400000 for video, 0 for retransmission, and the FEC share as a fraction of 255.
  // A delta rate of 51 with FEC on gives 400000 * 51 / 255 = 80000. If the RTP module refuses the
  // parameters, the outputs stay unset.
  int32_t ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key, uint32_t* video,
                            uint32_t* nack, uint32_t* fec) override {
    RtpFecParameters delta_params, key_params;
    delta_params.fec_rate = static_cast<uint8_t>(delta->fec_rate);
    delta_params.use_uep_protection = delta->use_uep_protection;
    delta_params.max_fec_frames = delta->max_fec_frames;
    delta_params.fec_mask_type = static_cast<FecMaskType>(delta->fec_mask_type);
    key_params.fec_rate = static_cast<uint8_t>(key->fec_rate);
    key_params.use_uep_protection = key->use_uep_protection;
    key_params.max_fec_frames = key->max_fec_frames;
    key_params.fec_mask_type = static_cast<FecMaskType>(key->fec_mask_type);
    if (rtp_->SetFecParameters(&delta_params, &key_params) != 0) return -1;
    *video = 400000;
    *nack = 0;
    *fec = use_fec_ ? 400000u * static_cast<uint32_t>(delta->fec_rate) / 255u : 0;
    return 0;
  }

  // Reached when the sender's RTP module reads a key-frame request from the feedback link; the
  // next picture added is then coded as a key frame.
  void OnIntraFrameRequest(uint32_t) override { vcm_->IntraFrameRequest(0); }
  void OnSliceLoss(uint32_t, uint8_t) override {}
  void OnReferencePicture(uint32_t, uint64_t) override {}
  void OnLocalSSRCChanged(uint32_t, uint32_t) override {}

 private:
  bool use_fec_;
  RtpRtcp* rtp_ = nullptr;
  VideoCodingModule* vcm_ = nullptr;
};

// Records the timestamp of each rendered picture. Their number gives the delivery rate, and
// RunLoopback looks up single pictures by value.
class Renderer : public ReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    EXPECT_EQ(frame.width(), 176);
    EXPECT_EQ(frame.height(), 144);
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  std::vector<uint32_t> timestamps;
};

// Glue of the receiving side: payloads from the RTP module into the video coding module,
// its NACK lists and key-frame requests out as RTCP.
class ReceiverGlue : public RtpData, public PacketRequestCallback, public FrameTypeCallback {
 public:
  void Attach(RtpRtcp* rtp, VideoCodingModule* vcm) {
    rtp_ = rtp;
    vcm_ = vcm;
  }
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const RTPHeader* header) override {
    // A set, so a packet delivered twice counts once. Empty frames carry no media and are left
    // out, because the size of this set is later compared with the media packets that arrived.
    if (header->frameType != kFrameEmpty) delivered.insert(header->header.sequenceNumber);
    return vcm_->IncomingPacket(payload, size, ToReceivedVideoRtpHeader(*header));
  }
  // The video coding module decides what is missing; the RTP module turns the list into an RTCP
  // NACK, which leaves through FeedbackTransport.
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    rtp_->SendNACK(sequence_numbers, length);
    return 0;
  }
  int32_t RequestKeyFrame() override {
    ++key_requests;
    return rtp_->RequestKeyFrame();
  }
  std::set<uint16_t> delivered;  // media sequence numbers the module handed on
  int key_requests = 0;

 private:
  RtpRtcp* rtp_ = nullptr;
  VideoCodingModule* vcm_ = nullptr;
};

// Totals of one run. The counters of lost and resent packets come from the transport, the rendered
// and recovered ones from the receiving side.
struct RunResult {
  int frames_sent = 0;
  int frames_rendered = 0;
  // Distinct media packets handed on minus those whose first send arrived: with 300 sent, 15 lost
  // and 290 handed on, 290 - 285 = 5. Without NACK these can only come from FEC; with NACK, resent
  // packets count too.
  int media_recovered = 0;
  int single_loss_frames = 0;
  int single_loss_frames_rendered = 0;
  int fec_packets = 0;
  int packets_sent = 0;
  int packets_lost = 0;
  int packets_resent = 0;
  int key_requests = 0;
  int dual_decoded = 0;
};

// Builds both ends, sends 60 pictures, lets the receiver finish and adds up the counters. dual
// works with nack left false, since it turns on NACK at the RTP level itself.
RunResult RunLoopback(int loss_percent, bool nack, bool fec = false, bool dual = false) {
  // The clock and the links come first so that they are destroyed last, after the modules and
  // transports that point to them.
  ManualRtpClock clock;
  Loopback media_link;
  Loopback feedback_link;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  LossyTransport transport(media_link, loss_percent);
  FeedbackTransport feedback(feedback_link);
  SenderGlue sender_glue(fec);
  ReceiverGlue receiver_glue;
  Renderer renderer;

  RtpRtcpSettings send_settings;
  send_settings.id = 1;
  send_settings.audio = false;
  send_settings.clock = &clock;
  send_settings.outgoing_transport = &transport;
  send_settings.intra_frame_callback = &sender_glue;
  std::unique_ptr<RtpRtcp> sender_rtp(RtpRtcp::CreateRtpRtcp(send_settings));
  RtpRtcpSettings receive_settings;
  receive_settings.id = 2;
  receive_settings.audio = false;
  receive_settings.clock = &clock;
  receive_settings.incoming_data = &receiver_glue;
  receive_settings.outgoing_transport = &feedback;
  std::unique_ptr<RtpRtcp> receiver_rtp(RtpRtcp::CreateRtpRtcp(receive_settings));
  // Closes the circle between glue and modules; nothing has been sent or received so far.
  sender_glue.Attach(sender_rtp.get(), &sender);
  receiver_glue.Attach(receiver_rtp.get(), &receiver);

  // Must come before RegisterSendCodec below, which passes on the payload length that results from
  // this limit.
  EXPECT_EQ(sender_rtp->SetMaxTransferUnit(kMaxTransferUnit), 0);
  EXPECT_EQ(sender_rtp->RegisterSendPayload("VP8", kVp8PayloadType, 90000, 0, 800), 0);
  EXPECT_EQ(sender_rtp->SetStartTimestamp(0), 0);
  EXPECT_EQ(sender_rtp->SetRTCPStatus(kRtcpCompound), 0);
  // Keeps up to 600 sent packets. Without this store the sender could not answer a NACK.
  EXPECT_EQ(sender_rtp->SetStorePacketsStatus(true, 600), 0);
  EXPECT_EQ(sender_rtp->SetSendingStatus(true), 0);
  if (fec) {
    EXPECT_EQ(sender_rtp->SetGenericFECStatus(true, kRedPayloadType, kFecPayloadType), 0);
  }
  EXPECT_EQ(receiver_rtp->RegisterReceivePayload("VP8", kVp8PayloadType, 90000, 0, 800), 0);
  EXPECT_EQ(receiver_rtp->RegisterReceivePayload("red", kRedPayloadType, 90000, 0, 0), 0);
  EXPECT_EQ(receiver_rtp->RegisterReceivePayload("ULPFEC", kFecPayloadType, 90000, 0, 0), 0);
  EXPECT_EQ(receiver_rtp->SetRTCPStatus(kRtcpCompound), 0);
  EXPECT_EQ(receiver_rtp->SetNACKStatus(nack ? kNackRtcp : kNackOff), 0);
  EXPECT_EQ(receiver_rtp->SetKeyFrameRequestMethod(kKeyFrameReqPliRtcp), 0);

  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.width = 176;
  codec.height = 144;
  codec.startBitrate = 400;
  codec.maxBitrate = 800;
  // Two mechanisms can skip pictures to hold the bitrate: the encoder's own, turned off here, and
  // the module's frame dropper, turned off further down. Either would break the expectation that
  // the rendered count equals the sent count.
  codec.VP8.frameDroppingOn = false;
  codec.plType = kVp8PayloadType;
  EXPECT_EQ(sender.InitializeSender(), VCM_OK);
  EXPECT_EQ(sender.RegisterSendCodec(&codec, 1, sender_rtp->MaxDataPayloadLength()), VCM_OK);
  sender.RegisterTransportCallback(&sender_glue);
  sender.EnableFrameDropper(false);
  if (fec) {
    sender.RegisterProtectionCallback(&sender_glue);
    sender.SetVideoProtection(kProtectionFEC, true);
  }

  EXPECT_EQ(receiver.InitializeReceiver(), VCM_OK);
  EXPECT_EQ(receiver.RegisterReceiveCodec(&codec, 1, true), VCM_OK);
  receiver.RegisterReceiveCallback(&renderer);
  receiver.RegisterFrameTypeCallback(&receiver_glue);
  receiver.RegisterPacketRequestCallback(&receiver_glue);
  // Set together with the RTP module's NACK status above: this side builds the list of missing
  // packets, the other sends it.
  receiver.SetVideoProtection(kProtectionNackReceiver, nack);
  if (dual) {
    // The main decoder goes on through losses; the dual one waits for retransmissions.
    EXPECT_EQ(receiver.SetReceiverRobustnessMode(kRobustnessDualDecoder, kAllowDecodeErrors), VCM_OK);
    // Dual runs are started with nack false, which left NACK off above; the dual decoder needs the
    // retransmissions, so it is turned on here.
    EXPECT_EQ(receiver_rtp->SetNACKStatus(kNackRtcp), 0);
  }

  // Feeds waiting datagrams to a module until the socket is empty. MSG_DONTWAIT makes recv return
  // -1 instead of blocking, which ends the loop. The buffer is far larger than the 340-byte
  // packets, so none is cut short.
  auto drain = [](int socket, RtpRtcp* module) {
    uint8_t buffer[2048];
    while (true) {
      const ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      module->IncomingPacket(buffer, static_cast<uint16_t>(n));
    }
  };
  // The order matters: the receiver reads media, the sender reads the feedback and may resend at
  // once, and the second media pass picks up those retransmissions within the same call.
  auto receive_all = [&]() {
    drain(media_link.rx, receiver_rtp.get());
    drain(feedback_link.rx, sender_rtp.get());
    drain(media_link.rx, receiver_rtp.get());
  };

  RunResult result;
  I420VideoFrame picture;
  for (int i = 0; i < 60; ++i) {
    test::MakeMovingFrame(picture, 176, 144, i);
    // Timestamps advance by 3000 ticks of the 90 kHz clock, or 33.3 ms, while the three steps
    // below move the clock by 3 * 11 = 33 ms, so media time and local time stay close.
    picture.set_timestamp(static_cast<uint32_t>(90000 + i * 3000));
    EXPECT_EQ(sender.AddVideoFrame(picture), VCM_OK);
    ++result.frames_sent;
    // True for pictures 5, 15 and so on up to 55. The loss is passed on a scale of 0 to 255: 5 %
    // becomes 12 and 20 % becomes 51, both rounded down.
    if (fec && i % 10 == 5) {
      // The channel reports the loss it sees; media optimisation turns it into FEC rates
      // (once frames have come in, so that the encoder gets a frame rate).
      EXPECT_EQ(sender.SetChannelParameters(600, static_cast<uint8_t>(loss_percent * 255 / 100), 50), VCM_OK);
    }
    // A frame interval in 10 ms steps: packets, retransmission requests, decoding.
    for (int step = 0; step < 3; ++step) {
      clock.now_ms += 11;
      receive_all();
      // Process may issue NACKs and key-frame requests. The receive_all after it carries them to
      // the sender and brings the answers back before decoding is tried.
      receiver.Process();
      receive_all();
      // Repeats on every other result, decode errors included, so one damaged picture doesn't keep
      // the ones behind it waiting.
      while (receiver.Decode(0) != VCM_FRAME_NOT_READY) {
      }
      while (receiver.DecodeDualFrame(0) == 1) ++result.dual_decoded;
    }
  }
  // One more second without new pictures, in 100 steps of 10 ms, so that late retransmissions
  // arrive and pictures held for their render time come out.
  for (int step = 0; step < 100; ++step) {
    clock.now_ms += 10;
    receive_all();
    receiver.Process();
    receive_all();
    while (receiver.Decode(0) != VCM_FRAME_NOT_READY) {
    }
    while (receiver.DecodeDualFrame(0) == 1) ++result.dual_decoded;
  }
  result.frames_rendered = static_cast<int>(renderer.timestamps.size());
  result.packets_sent = transport.packets_sent;
  result.packets_lost = transport.packets_lost;
  result.packets_resent = transport.packets_resent;
  result.key_requests = receiver_glue.key_requests;
  result.fec_packets = transport.fec_sent;
  // A set makes the lookup by timestamp below simple, and it works because the transport's records
  // are keyed by the same RTP timestamps.
  std::set<uint32_t> rendered(renderer.timestamps.begin(), renderer.timestamps.end());
  for (const auto& [timestamp, f] : transport.frames) {
    // The case that FEC must be able to repair: one media packet missing, at least one FEC packet
    // sent for the picture, and none of those lost.
    if (f.media_lost == 1 && f.fec_lost == 0 && f.fec_packets > 0) {
      ++result.single_loss_frames;
      if (rendered.count(timestamp)) ++result.single_loss_frames_rendered;
    }
  }
  // Media packets handed on by the receive side beyond those that arrived.
  result.media_recovered = static_cast<int>(receiver_glue.delivered.size()) - (result.packets_sent - result.packets_lost);
  return result;
}

// Runs every loss rate with and without NACK. Without NACK under loss the number of rendered
// pictures is only printed, because it depends on which packets the generator drops.
TEST(VideoCodingLoopback, FramesRenderedUnderRandomLossWithAndWithoutNack) {
  std::printf("loss  nack  frames rendered  packets lost  resent  key requests\n");
  for (int loss : {0, 5, 20}) {
    for (bool nack : {false, true}) {
      const RunResult r = RunLoopback(loss, nack);
      std::printf("%3d%%  %-4s  %3d/%-3d (%5.1f%%)  %5d/%-5d  %6d  %12d\n", loss, nack ? "on" : "off",
                  r.frames_rendered, r.frames_sent, 100.0 * r.frames_rendered / r.frames_sent, r.packets_lost,
                  r.packets_sent, r.packets_resent, r.key_requests);
      // The loss handling is only put to the test if a picture can arrive in part, so more than
      // two packets per picture are required on average.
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
        // More resends than losses are allowed, since a packet may be requested again before its
        // retransmission has been read.
        EXPECT_GE(r.packets_resent, r.packets_lost);
      } else {
        // Without NACK nothing is requested, so a sequence number seen twice would mean that the
        // sender repeats packets by itself.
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
      // NACK stays off in both runs, so any recovered packet is the work of FEC.
      const RunResult r = RunLoopback(loss, false, fec);
      std::printf("%3d%%  %-3s  %3d/%-3d (%5.1f%%)  %4d/%-5d  %7d  %11d  %d/%d\n", loss, fec ? "on" : "off",
                  r.frames_rendered, r.frames_sent, 100.0 * r.frames_rendered / r.frames_sent, r.packets_lost,
                  r.packets_sent, r.media_recovered, r.fec_packets, r.single_loss_frames_rendered,
                  r.single_loss_frames);
      if (fec) {
        with_fec = r;
      } else {
        without_fec = r;
        // With neither NACK nor FEC, the packets handed on are exactly those that arrived; this
        // confirms the baseline of the recovery count.
        EXPECT_EQ(r.media_recovered, 0);
      }
    }
    EXPECT_GT(with_fec.fec_packets, 0) << loss << "% loss";
    EXPECT_GT(with_fec.media_recovered, 0) << loss << "% loss";
    // Guards the next check, which would hold trivially at 0 of 0.
    EXPECT_GT(with_fec.single_loss_frames, 0) << loss << "% loss";
    EXPECT_EQ(with_fec.single_loss_frames_rendered, with_fec.single_loss_frames) << loss << "% loss";
    // Compared only after both runs have finished, and strictly: FEC has to deliver more pictures,
    // not merely as many.
    EXPECT_GT(with_fec.frames_rendered, without_fec.frames_rendered) << loss << "% loss";
  }
}

// NACK is passed as false, but the dual mode turns it on, which is why resent packets are
// expected. The pictures rendered by the main decoder are only printed, as it goes on through
// losses.
TEST(VideoCodingLoopback, DualDecoderDecodesRetransmittedFramesBesideTheMainDecoder) {
  std::printf("loss  frames rendered  packets lost  resent  dual decoded\n");
  for (int loss : {5, 20}) {
    const RunResult r = RunLoopback(loss, false, false, true);
    std::printf("%3d%%  %3d/%-3d (%5.1f%%)  %5d/%-5d  %6d  %12d\n", loss, r.frames_rendered, r.frames_sent,
                100.0 * r.frames_rendered / r.frames_sent, r.packets_lost, r.packets_sent, r.packets_resent,
                r.dual_decoded);
    EXPECT_GT(r.packets_lost, 0);
    EXPECT_GT(r.packets_resent, 0) << loss << "% loss";
    EXPECT_GT(r.dual_decoded, 0) << loss << "% loss";
  }
}

// Raw I420 pictures through two video RTP modules (generic packetisation, many packets per
// picture) into a receiving coding module: every picture comes out byte for byte.
class ModuleLink : public Transport {
 public:
  // Stores a copy of the packet instead of delivering it; the test hands all packets to the
  // receiver later, in the order they were sent.
  int SendPacket(int, const void* data, int length) override {
    const auto* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return length;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  std::vector<std::vector<uint8_t>> packets;
};

// Passes no video header, as raw I420 has no codec-specific fields to send along.
class PacketsToModule : public PacketizationCallback {
 public:
  explicit PacketsToModule(RtpRtcp* rtp) : rtp_(rtp) {}
  int32_t SendData(FrameType type, uint8_t payload_type, uint32_t timestamp, int64_t capture_time_ms,
                   const uint8_t* payload, uint32_t size, const RTPFragmentationHeader& fragmentation,
                   const CodecSpecificInfo*) override {
    return rtp_->SendOutgoingData(type, static_cast<int8_t>(payload_type), timestamp, capture_time_ms, payload, size,
                                  &fragmentation, nullptr);
  }

 private:
  RtpRtcp* rtp_;
};

class PayloadsToModule : public RtpData {
 public:
  explicit PayloadsToModule(VideoCodingModule* vcm) : vcm_(vcm) {}
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint16_t size, const RTPHeader* header) override {
    return vcm_->IncomingPacket(payload, size, ToReceivedVideoRtpHeader(*header));
  }

 private:
  VideoCodingModule* vcm_;
};

// Keeps whole pictures in packed form, so that one vector comparison at the end covers their
// number, order and content.
class KeepPictures : public ReceiveCallback {
 public:
  int32_t FrameToRender(I420VideoFrame& frame) override {
    pictures.push_back(test::Packed(frame));
    return 0;
  }
  std::vector<std::vector<uint8_t>> pictures;
};

TEST(VideoCodingLoopback, RawI420PicturesCrossTwoRtpModulesByteForByte) {
  ManualRtpClock clock;
  VideoCodingModule sender(1, &clock);
  VideoCodingModule receiver(2, &clock);
  ModuleLink link;
  RtpRtcpSettings send_settings;
  send_settings.audio = false;
  send_settings.clock = &clock;
  send_settings.outgoing_transport = &link;
  std::unique_ptr<RtpRtcp> sender_rtp(RtpRtcp::CreateRtpRtcp(send_settings));
  PayloadsToModule to_receiver(&receiver);
  RtpRtcpSettings receive_settings;
  receive_settings.audio = false;
  receive_settings.clock = &clock;
  receive_settings.incoming_data = &to_receiver;
  std::unique_ptr<RtpRtcp> receiver_rtp(RtpRtcp::CreateRtpRtcp(receive_settings));
  PacketsToModule to_rtp(sender_rtp.get());
  KeepPictures kept;

  VideoCodec codec;
  VideoCodingCodec(1, &codec);  // I420, payload type 124
  codec.width = 64;
  codec.height = 48;
  ASSERT_EQ(sender_rtp->RegisterSendPayload("I420", static_cast<int8_t>(codec.plType), 90000, 0, 0), 0);
  ASSERT_EQ(receiver_rtp->RegisterReceivePayload("I420", static_cast<int8_t>(codec.plType), 90000, 0, 0), 0);
  ASSERT_EQ(sender.InitializeSender(), VCM_OK);
  ASSERT_EQ(sender.RegisterSendCodec(&codec, 1, sender_rtp->MaxDataPayloadLength()), VCM_OK);
  sender.RegisterTransportCallback(&to_rtp);
  sender.EnableFrameDropper(false);
  ASSERT_EQ(receiver.InitializeReceiver(), VCM_OK);
  ASSERT_EQ(receiver.RegisterReceiveCodec(&codec, 1), VCM_OK);
  receiver.RegisterReceiveCallback(&kept);

  std::vector<std::vector<uint8_t>> sent;
  I420VideoFrame picture;
  // All five pictures are coded and packetised before the receiver sees any packet. The clock
  // moves 33 ms per picture, in step with timestamps 3000 ticks apart.
  for (int i = 0; i < 5; ++i) {
    test::MakeMovingFrame(picture, 64, 48, i);
    picture.set_timestamp(static_cast<uint32_t>(3000 * (i + 1)));
    sent.push_back(test::Packed(picture));
    ASSERT_EQ(sender.AddVideoFrame(picture), VCM_OK);
    clock.now_ms += 33;
  }
  // 64 * 48 * 1.5 = 4608 bytes. More than 15 packets for five pictures means over three each on
  // average, so reassembly is really exercised.
  EXPECT_GT(link.packets.size(), 5u * 3);  // 4608 bytes a picture: several packets each
  for (const auto& p : link.packets)
    ASSERT_EQ(receiver_rtp->IncomingPacket(p.data(), static_cast<uint16_t>(p.size())), 0);
  // Gives the receiver up to 200 * 10 ms = 2 s of clock time and stops early once all pictures are
  // out. If one never arrives, the loop still ends and the comparison below fails.
  for (int step = 0; step < 200 && kept.pictures.size() < sent.size(); ++step) {
    clock.now_ms += 10;
    while (receiver.Decode(0) != VCM_FRAME_NOT_READY) {
    }
  }
  EXPECT_EQ(kept.pictures, sent);
}

// Keeps every packet of the sender in memory instead of sending it.
class CapturingTransport : public PacketizationCallback {
 public:
  // Cuts the picture into VP8 packets until the packetizer reports the last one. Each buffer
  // starts at 400 bytes and is shrunk to what was written. If packetising fails, the picture isn't
  // stored at all.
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
      // Only the last packet of a picture carries the marker, which tells the receiver where the
      // picture ends.
      p.header.markerBit = last;
      p.header.payloadType = payload_type;
      // Numbers run on across pictures, so a packet the test leaves out shows up as a gap at the
      // receiver.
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
  // Packets grouped by picture, which lets a test drop one chosen packet of one chosen picture.
  std::vector<std::vector<Packet>> frames;

 private:
  uint16_t seq_ = 1000;
};

// Counts key-frame requests and fails them until fail is cleared, so the test controls when a
// request succeeds.
class FailingKeyRequests : public FrameTypeCallback {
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
  // Picture 2 needs a second packet to lose; dropping that one leaves a damaged picture whose
  // start has arrived, instead of a wholly missing one.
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
      // Strips the VP8 descriptor that the packetizer added, since the module expects the bare
      // payload plus the header fields set here. The parsed data is read from p.bytes, which stays
      // alive in the transport.
      ASSERT_TRUE(ParseVp8Payload(p.bytes.data(), p.bytes.size(), &parsed));
      p.header.video.codec = kRtpVideoVp8;
      // A picture starts at the beginning of partition 0. The beginning of a later partition
      // doesn't count, or the receiver would see several first packets in one picture.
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
  // Each 500 ms step must cause exactly one more request, because the failed one stays scheduled.
  for (int tick = 0; tick < 3; ++tick) {
    clock.now_ms += 500;
    receiver.Process();
    EXPECT_EQ(requests.count, ++last) << "tick " << tick;
  }
  // The next attempt succeeds and is still counted, giving last + 1; the step after it must add
  // nothing.
  requests.fail = false;
  clock.now_ms += 500;
  receiver.Process();
  EXPECT_EQ(requests.count, last + 1);
  clock.now_ms += 500;
  receiver.Process();
  EXPECT_EQ(requests.count, last + 1);  // the request went through: nothing more is scheduled
}

// Walks one module through its set-up and checks the return code at each stage, so the order of
// the calls matters: later checks rely on the codec registered and the protection switched on
// before them.
TEST(VideoCodingModule, RefusesWorkBeforeSetUp) {
  ManualRtpClock clock;
  VideoCodingModule vcm(1, &clock);
  I420VideoFrame picture;
  test::MakeMovingFrame(picture, 176, 144, 0);
  EXPECT_EQ(vcm.AddVideoFrame(picture), VCM_UNINITIALIZED);
  EXPECT_EQ(vcm.Decode(0), VCM_UNINITIALIZED);
  vcm.InitializeReceiver();
  // Same call, different answer: with the receiver initialised, the missing piece is now the
  // codec.
  EXPECT_EQ(vcm.Decode(0), VCM_NO_CODEC_REGISTERED);
  // Stream 0 is the one in use, as in the other tests; the indexes on either side of it are
  // refused.
  EXPECT_EQ(vcm.IntraFrameRequest(1), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.IntraFrameRequest(-1), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.RegisterSendCodec(nullptr, 1, 1200), VCM_PARAMETER_ERROR);
  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.plType = 0;
  EXPECT_EQ(vcm.RegisterSendCodec(&codec, 1, 1200), VCM_GENERAL_ERROR);
  // Restores the defaults, because the payload type was just set to 0; otherwise the core count of
  // 33 would not be the only thing wrong.
  VideoCodingCodec(0, &codec);
  EXPECT_EQ(vcm.RegisterSendCodec(&codec, 33, 1200), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.RegisterSendCodec(&codec, 1, 1200), VCM_OK);
  VideoCodec stored;
  ASSERT_EQ(vcm.SendCodec(&stored), VCM_OK);
  // 288 * 30 * 352 / 1000 = 3041 with integer division. The default VP8 settings have a maximum of
  // 0, and the stored codec shows the value put in its place.
  EXPECT_EQ(stored.maxBitrate, 288u * 30 * 352 / 1000);  // one bit per pixel when none is given
  EXPECT_EQ(vcm.SetSenderNackMode(kSenderNackSelective), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(vcm.SetSenderReferenceSelection(true), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(vcm.SetSenderKeyFramePeriod(1000), VCM_NOT_IMPLEMENTED);
  EXPECT_EQ(vcm.SetSenderNackMode(kSenderNackAll), VCM_OK);
  // Hard NACK means waiting for every packet, which contradicts decoding with errors; the
  // combination is refused, while the one without decode errors is accepted.
  EXPECT_EQ(vcm.SetReceiverRobustnessMode(kRobustnessHardNack, kAllowDecodeErrors), VCM_PARAMETER_ERROR);
  EXPECT_EQ(vcm.SetReceiverRobustnessMode(kRobustnessHardNack, kNoDecodeErrors), VCM_OK);
  EXPECT_EQ(vcm.ReceiveCodec(), kVideoCodecUnknown);
  VideoCodec none;
  EXPECT_EQ(vcm.ReceiveCodec(&none), VCM_GENERAL_ERROR);
  EXPECT_EQ(vcm.ReceiveCodec(nullptr), VCM_PARAMETER_ERROR);
  // Switching this protection off is an error while it isn't on. The same call succeeds after it
  // has been switched on.
  EXPECT_EQ(vcm.SetVideoProtection(kProtectionKeyOnLoss, false), VCM_PARAMETER_ERROR);
  EXPECT_EQ(vcm.SetVideoProtection(kProtectionKeyOnLoss, true), VCM_OK);
  EXPECT_EQ(vcm.SetVideoProtection(kProtectionKeyOnLoss, false), VCM_OK);
}

// Records only the frame type of each coded picture, in sending order.
class TypeRecorder : public PacketizationCallback {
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
    // Requested between the second and third picture, so the change must show at index 2.
    if (i == 2) {
      EXPECT_EQ(vcm.IntraFrameRequest(0), VCM_OK);
    }
    clock.now_ms += 33;
    test::MakeMovingFrame(picture, 176, 144, i);
    ASSERT_EQ(vcm.AddVideoFrame(picture), VCM_OK);
  }
  // The request works once: picture 2 is a key frame and picture 3 is a delta frame again. The
  // first picture is a key frame without being asked for.
  const std::vector<FrameType> expected = {kVideoFrameKey, kVideoFrameDelta, kVideoFrameKey, kVideoFrameDelta};
  EXPECT_EQ(recorder.types, expected);
  uint32_t key = 0, delta = 0;
  // The module's own counters must agree with the two key and two delta frames that the callback
  // saw.
  vcm.SentFrameCount(&key, &delta);
  EXPECT_EQ(key, 2u);
  EXPECT_EQ(delta, 2u);
}

}  // namespace
}  // namespace engine
