// VP8 encoding and decoding speed at 640x480 (frames per second as items per second), and
// the cost of packetizing one coded frame and protecting it with FEC. The pass-through
// codec's packing of the same frame runs alongside as the baseline for ratios. The receive
// side's cost of putting one frame's packets into the jitter buffer and taking the frame out
// is measured over the same coded frames, and so is the video RTP module's whole send path.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <vector>

#include "engine/rtp/forward_error_correction.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/rtp/vp8_packetizer.h"
#include "engine/video/i420_codec.h"
#include "engine/video/jitter_buffer.h"
#include "engine/video/video_codec_defaults.h"
#include "engine/system/udp_transport.h"
#include "engine/video/vp8_codec.h"

namespace {

using namespace engine;

// Synthetic I420 frames go through a VP8 encoder, and the coded bytes collected by Keep become the
// input for decoding, packetizing, RTP sending and the jitter buffer. That preparation happens
// before the timed loops, so encoding is charged only to the encoder benchmarks. Frames after the
// first depend on earlier ones, so the consumers walk a sequence in order and start again at its
// key frame. Timestamps advance by 3000 a frame, which is 30 frames per second on a 90 kHz clock.
constexpr int kWidth = 640, kHeight = 480;

// Chroma planes have half the luma width and height. The index shifts all three patterns, so
// successive frames differ and the encoder has changes to code.
void MakeFrame(I420VideoFrame& frame, int index) {
  frame.CreateEmptyFrame(kWidth, kHeight, kWidth, kWidth / 2, kWidth / 2);
  // For x = 10, y = 20 and index 1 the sum is 54 and the product term is 200 >> 6 = 3, so the
  // pixel is 54 ^ 3 = 53. Larger values wrap to a byte.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      frame.Buffer(kYPlane)[y * kWidth + x] = static_cast<uint8_t>((x + 2 * y + 4 * index) ^ (x * y >> 6));
  // The bound evaluates to 76,800, one sample for each 2x2 block of pixels. U stays within 100 to
  // 139 and V within 140 to 169, so neither wraps.
  for (int i = 0; i < kWidth / 2 * kHeight / 2; ++i) {
    frame.Buffer(kUPlane)[i] = static_cast<uint8_t>(100 + (i + index) % 40);
    frame.Buffer(kVPlane)[i] = static_cast<uint8_t>(140 + (i / 7 + index) % 30);
  }
  frame.set_timestamp(static_cast<uint32_t>(index * 3000));
}

// The defaults are loaded first, as the assignments after them override single fields. Frame
// dropping is turned off so that the encoder does not skip input to hold its bitrate, which would
// shorten the sequences.
VideoCodec Settings() {
  VideoCodec codec;
  VideoCodingCodec(0, &codec);
  codec.width = kWidth;
  codec.height = kHeight;
  codec.startBitrate = 1000;
  codec.VP8.frameDroppingOn = false;
  return codec;
}

class Keep : public EncodedImageCallback {
 public:
  // Copies the bytes, so they stay valid whatever the encoder later does with its buffer. The list
  // grows with each frame, which is why the timed loops clear it.
  int32_t Encoded(EncodedImage& image, const CodecSpecificInfo*, const RTPFragmentationHeader*) override {
    frames.emplace_back(image._buffer, image._buffer + image._length);
    return 0;
  }
  std::vector<std::vector<uint8_t>> frames;
};

class Drop : public DecodedImageCallback {
 public:
  int32_t Decoded(I420VideoFrame&) override { return 0; }
};

// Returns the coded frames in input order, the key frame first. The list is read right after the
// last Encode call, so this depends on the callback having run by then.
std::vector<std::vector<uint8_t>> EncodeSequence(int count) {
  const VideoCodec codec = Settings();
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  Keep keep;
  encoder->RegisterEncodeCompleteCallback(&keep);
  encoder->InitEncode(&codec, 1, 1440);
  I420VideoFrame frame;
  for (int i = 0; i < count; ++i) {
    MakeFrame(frame, i);
    encoder->Encode(frame, nullptr, nullptr, 0);
  }
  return keep.frames;
}

void BM_I420PackBaseline(benchmark::State& state) {
  VideoCodec codec = Settings();
  I420Encoder encoder;
  Keep keep;
  encoder.RegisterEncodeCompleteCallback(&keep);
  encoder.InitEncode(&codec, 1, 1440);
  I420VideoFrame frame;
  MakeFrame(frame, 0);
  for (auto _ : state) {
    // The timing includes the copy made by Keep, here as in the VP8 encoder's loop, so both carry
    // the same kind of overhead.
    encoder.Encode(frame, nullptr, nullptr, 0);
    keep.frames.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_I420PackBaseline);

void BM_Vp8Encode640x480(benchmark::State& state) {
  const VideoCodec codec = Settings();
  auto encoder = std::unique_ptr<VP8Encoder>(VP8Encoder::Create());
  Keep keep;
  encoder->RegisterEncodeCompleteCallback(&keep);
  encoder->InitEncode(&codec, 1, 1440);
  std::vector<std::unique_ptr<I420VideoFrame>> frames;
  // Eight frames are painted in advance, so generating pixels is not timed.
  for (int i = 0; i < 8; ++i) {
    frames.push_back(std::make_unique<I420VideoFrame>());
    MakeFrame(*frames.back(), i);
  }
  int n = 0;
  for (auto _ : state) {
    I420VideoFrame& frame = *frames[static_cast<size_t>(n % 8)];
    // Pictures repeat but time moves on: the tenth pass, n = 9, reuses frame 1 with timestamp
    // 27000.
    frame.set_timestamp(static_cast<uint32_t>(n++ * 3000));
    encoder->Encode(frame, nullptr, nullptr, 0);
    keep.frames.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vp8Encode640x480)->Unit(benchmark::kMillisecond);

void BM_Vp8Decode640x480(benchmark::State& state) {
  const auto coded = EncodeSequence(30);
  const VideoCodec codec = Settings();
  Drop drop;
  auto decoder = std::unique_ptr<VP8Decoder>(VP8Decoder::Create());
  decoder->RegisterDecodeCompleteCallback(&drop);
  size_t i = 0;
  for (auto _ : state) {
    // After frame 29 the sequence returns to its key frame, so the decoder is initialised afresh,
    // off the clock. The sequence must not be empty, as its size is the divisor.
    if (i % coded.size() == 0) {
      state.PauseTiming();
      decoder->InitDecode(&codec, 1);
      state.ResumeTiming();
    }
    const auto& bytes = coded[i % coded.size()];
    EncodedImage image;
    // Points into the coded sequence without copying; the cast is needed only because the field is
    // not const.
    image._buffer = const_cast<uint8_t*>(bytes.data());
    image._length = image._size = static_cast<uint32_t>(bytes.size());
    // In VP8 the lowest bit of a frame's first byte is 0 for a key frame.
    image._frameType = (bytes[0] & 1) == 0 ? kKeyFrame : kDeltaFrame;
    image._completeFrame = true;
    decoder->Decode(image, false, nullptr, nullptr, 0);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Vp8Decode640x480)->Unit(benchmark::kMillisecond);

void BM_PacketizeAndFecPerFrame(benchmark::State& state) {
  const auto coded = EncodeSequence(10);
  ForwardErrorCorrection fec(0);
  size_t i = 0;
  for (auto _ : state) {
    const auto& bytes = coded[i++ % coded.size()];
    RTPVideoHeaderVP8 info;
    info.pictureId = 1234;
    Vp8Packetizer packetizer(bytes.data(), bytes.size(), info, 1200);
    std::list<FecPacketRef> media;
    bool last = false;
    // Numbering restarts for each frame, and only the low byte is written below, which tells up to
    // 256 packets apart.
    uint16_t seq = 0;
    while (!last) {
      auto p = std::make_shared<FecPacket>();
      int written = 0;
      // The payload is written behind the 12 bytes reserved for the fixed RTP header. A negative
      // result ends the loop with the packets gathered so far.
      if (packetizer.TakeNextPacket(p->data + 12, sizeof p->data - 12, &written, &last) < 0) break;
      // 0x80 is RTP version 2 with no padding, extension or contributing sources; the next byte is
      // payload type 120 with the marker bit clear.
      p->data[0] = 0x80;
      p->data[1] = 120;
      p->data[3] = static_cast<uint8_t>(seq++);
      p->length = static_cast<uint16_t>(12 + written);
      media.push_back(p);
    }
    std::list<FecPacketRef> out;
    fec.GenerateFEC(media, 85, 0, false, kFecMaskRandom, &out);
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketizeAndFecPerFrame);

// A transport that only counts what the module hands it.
class CountingTransport : public Transport {
 public:
  // Returning the full length reports the packet as sent.
  int SendPacket(int, const void*, int length) override {
    bytes += static_cast<uint64_t>(length);
    return length;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
  uint64_t bytes = 0;
};

// Time stands still for the module, so nothing it derives from this clock varies with the speed of
// the machine.
class FixedClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return 1000; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
};

// The whole send path of a video RTP module per coded frame: VP8 packets, RED wrapping, the
// FEC producer's groups and the packet history, at protection factor 0 (RED only) and 85.
void BM_RtpModuleSendFrameWithFec(benchmark::State& state) {
  const auto coded = EncodeSequence(10);
  FixedClock clock;
  CountingTransport transport;
  RtpRtcpSettings settings;
  settings.audio = false;
  settings.clock = &clock;
  settings.outgoing_transport = &transport;
  // The settings hold plain pointers to the clock and the transport, so both are declared earlier
  // and thus outlive the module.
  std::unique_ptr<RtpRtcp> rtp(RtpRtcp::CreateRtpRtcp(settings));
  // Payload type 120 must match the one passed to SendOutgoingData in the loop.
  rtp->RegisterSendPayload("VP8", 120, 90000, 0, 0);
  rtp->SetStorePacketsStatus(true, 600);
  rtp->SetGenericFECStatus(true, 116, 117);
  RtpFecParameters params;
  params.fec_rate = static_cast<uint8_t>(state.range(0));
  rtp->SetFecParameters(&params, &params);
  RTPVideoHeader video{};
  video.vp8 = RTPVideoHeaderVP8();
  size_t i = 0;
  for (auto _ : state) {
    const auto& bytes = coded[i % coded.size()];
    // The mask keeps the picture id to 15 bits and so never negative: frame 32768 starts again at
    // 0.
    video.vp8.pictureId = static_cast<int16_t>(i & 0x7FFF);
    rtp->SendOutgoingData(i % coded.size() == 0 ? kVideoFrameKey : kVideoFrameDelta, 120,
                          static_cast<uint32_t>(i * 3000), 0, bytes.data(), static_cast<uint32_t>(bytes.size()),
                          nullptr, &video);
    ++i;
  }
  benchmark::DoNotOptimize(transport.bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtpModuleSendFrameWithFec)->Arg(0)->Arg(85);

class BenchClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override { return now_ms; }
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override {
    secs = 0;
    frac = 0;
  }
  int64_t now_ms = 1000;
};

void BM_JitterBufferInsertAndTakeFrame(benchmark::State& state) {
  const auto coded = EncodeSequence(10);
  // Each frame cut into 1200-byte payloads, as the packetizer would.
  std::vector<std::vector<VideoPacket>> frames;
  for (size_t f = 0; f < coded.size(); ++f) {
    std::vector<VideoPacket> packets;
    // A 2500-byte frame gives payloads of 1200, 1200 and 100 bytes; the first is flagged as the
    // start and the last carries the marker. A size that divides evenly produces no empty trailing
    // packet.
    for (size_t off = 0; off < coded[f].size(); off += 1200) {
      ReceivedVideoRtpHeader header;
      header.video.codec = kRtpVideoVp8;
      header.video.isFirstPacket = off == 0;
      header.markerBit = off + 1200 >= coded[f].size();
      header.frameType = f == 0 ? kVideoFrameKey : kVideoFrameDelta;
      const uint32_t len = static_cast<uint32_t>(std::min<size_t>(1200, coded[f].size() - off));
      packets.emplace_back(coded[f].data() + off, len, header);
    }
    frames.push_back(std::move(packets));
  }
  BenchClock clock;
  JitterBuffer jb(&clock, 0, true);
  jb.Start();
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  size_t i = 0;
  for (auto _ : state) {
    auto& packets = frames[i++ % frames.size()];
    // The timestamp and the clock move together: 3000 ticks are about 33 ms.
    timestamp += 3000;
    clock.now_ms += 33;
    // The index was already incremented above, so with ten frames the remainder is 1 exactly when
    // frame 0 has been taken.
    if (i % frames.size() == 1) {
      jb.Flush();  // each pass over the sequence starts again at its key frame
    }
    for (auto& p : packets) {
      // The prepared packets are reused, so each pass renumbers them. The sequence number runs on
      // across flushes and wraps from 65535 to 0, as RTP's does.
      p.seqNum = seq++;
      p.timestamp = timestamp;
      FrameBuffer* frame = nullptr;
      if (jb.GetFrame(p, &frame) == 0) jb.InsertPacket(frame, p);
    }
    FrameBuffer* frame = jb.GetCompleteFrameForDecoding(0);
    benchmark::DoNotOptimize(frame);
    // The result may be null when no frame is complete. Otherwise the frame is handed back so the
    // jitter buffer can use it again.
    if (frame) jb.ReleaseFrame(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JitterBufferInsertAndTakeFrame);

}  // namespace
