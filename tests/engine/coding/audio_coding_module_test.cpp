/*
 * Runs the coding module from both ends. On the send side, 10 ms frames enter through Add10MsData,
 * Process encodes once a packet's worth is buffered, and packets leave through the registered
 * transport callback. On the receive side, IncomingPacket feeds the jitter buffer and
 * PlayoutData10Ms pulls 10 ms of audio at a time. Send tests keep copies of the packets in a
 * Collector, while the call tests join two modules with a Forward, which delivers each packet to
 * the receiver from within the sender's callback. A codec must be registered on a side before that
 * side is used.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/g711.h"

namespace engine {
namespace {

// One packet as the callback saw it, with its own copy of the bytes. frag holds real values only
// when fragmented is true.
struct Sent {
  FrameType type;
  uint8_t pt;
  uint32_t ts;
  std::vector<uint8_t> payload;
  bool fragmented;
  RTPFragmentationHeader frag;
};

struct Collector : AudioPacketizationCallback {
  std::vector<Sent> packets;
  int32_t SendData(FrameType type, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader* frag) override {
    // Without a fragmentation header the payload is all len bytes; with one, this copy is replaced
    // below.
    Sent s{type, pt, ts, std::vector<uint8_t>(payload, payload + len), frag != nullptr, {}};
    if (frag) {
      s.frag = *frag;
      // With redundancy the redundant block sits at its own offset.
      s.payload.assign(payload, payload + frag->fragmentationLength[0]);
      // The two blocks end up back to back, so the redundant one starts at fragmentationLength[0],
      // byte 160 for 20 ms of PCMU. Blocks 0 and 1 are both read, so a header passed here must
      // describe at least two.
      s.payload.insert(s.payload.end(), payload + frag->fragmentationOffset[1],
                       payload + frag->fragmentationOffset[1] + frag->fragmentationLength[1]);
    }
    packets.push_back(s);
    return 0;
  }
};

// 9.6 s of synthetic speech, raw signed 16-bit little-endian at 8 kHz (the iLBC fixture).
std::vector<int16_t> LoadSpeech() {
  std::ifstream file(std::string(VYR_SOURCE_DIR) + "/tests/engine/speech/ilbc/data/speech_8k.raw",
                     std::ios::binary);
  std::vector<int16_t> samples;
  uint8_t b[2];
  // Bytes are joined low byte first whatever the host's order, and an odd last byte is dropped. A
  // missing file yields an empty vector, which is why callers check the size before indexing.
  while (file.read(reinterpret_cast<char*>(b), 2))
    samples.push_back(static_cast<int16_t>(uint16_t(b[0]) | (uint16_t(b[1]) << 8)));
  return samples;
}

// Returns a copy of the codec table's entry, so a test can change the packet size, rate or
// channels without touching the table.
CodecInst Row(int index) {
  CodecInst c;
  EXPECT_EQ(ACMCodecDB::Codec(index, c), 0);
  return c;
}

// Builds 10 ms of a 300 Hz tone, interleaved, with the second channel weaker and inverted so the
// two can be told apart. phase is the index of the first sample: passing the running sample count,
// such as 80 * k at 8 kHz, keeps the tone continuous from frame to frame.
AudioFrame Frame(int rate, int channels, uint32_t ts, int phase) {
  AudioFrame f;
  f.sample_rate_hz = rate;
  f.samples_per_channel = static_cast<uint16_t>(rate / 100);
  f.num_channels = static_cast<uint8_t>(channels);
  f.timestamp = ts;
  for (int i = 0; i < f.samples_per_channel; ++i)
    for (int c = 0; c < channels; ++c)
      f.data[i * channels + c] = static_cast<int16_t>(
          (c == 0 ? 5000 : -3000) * std::sin(2 * M_PI * 300 * (phase + i) / rate));
  return f;
}

TEST(AudioCodingModuleSend, TwentyMsPcmuPackets) {
  AudioCodingModuleImpl acm(1);
  Collector out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU)), 0);
  AudioFrame f1 = Frame(8000, 1, 1000, 0), f2 = Frame(8000, 1, 1080, 80);
  ASSERT_EQ(acm.Add10MsData(f1), 0);
  // A packet is 20 ms and one 10 ms frame is buffered, so 10 ms remain.
  EXPECT_EQ(acm.TimeUntilNextProcess(), 10);
  EXPECT_EQ(acm.Process(), 0);  // half a packet: nothing sent
  ASSERT_EQ(acm.Add10MsData(f2), 0);
  ASSERT_EQ(acm.Process(), 160);
  ASSERT_EQ(out.packets.size(), 1u);
  EXPECT_EQ(out.packets[0].pt, 0);
  // The packet carries the timestamp of its first frame, not of the one that completed it.
  EXPECT_EQ(out.packets[0].ts, 1000u);
  EXPECT_EQ(out.packets[0].type, kAudioFrameSpeech);
  uint8_t expected[160];
  // Mu-law codes each sample on its own, so encoding the halves separately gives the same bytes as
  // encoding the packet whole.
  G711_EncodeU(nullptr, f1.data, 80, expected);
  G711_EncodeU(nullptr, f2.data, 80, expected + 80);
  EXPECT_EQ(0, std::memcmp(out.packets[0].payload.data(), expected, 160));
}

TEST(AudioCodingModuleSend, ResampledInputAdvancesTheCodecClock) {
  AudioCodingModuleImpl acm(1);
  Collector out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU)), 0);
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(acm.Add10MsData(Frame(16000, 1, 5000 + 160 * k, 160 * k)), 0);
    acm.Process();
  }
  ASSERT_GE(out.packets.size(), 3u);
  for (size_t i = 1; i < out.packets.size(); ++i) {
    // Input timestamps advance by 160 per 10 ms at 16 kHz, or 320 per packet. The packet must
    // count 8 kHz codec samples instead: 20 ms is 160.
    EXPECT_EQ(out.packets[i].ts - out.packets[i - 1].ts, 160u);
    EXPECT_EQ(out.packets[i].payload.size(), 160u);
  }
}

TEST(AudioCodingModuleSend, RefusesMalformedInputAndRegistrations) {
  AudioCodingModuleImpl acm(1);
  AudioFrame f = Frame(48000, 1, 0, 0);
  EXPECT_EQ(acm.Add10MsData(f), -1);  // no send codec yet
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMA)), 0);
  // One sample more than the 480 that make 10 ms at 48 kHz.
  f.samples_per_channel = 481;
  EXPECT_EQ(acm.Add10MsData(f), -1);
  f.samples_per_channel = 0;
  EXPECT_EQ(acm.Add10MsData(f), -1);
  AudioFrame odd = Frame(8000, 1, 0, 0);
  odd.sample_rate_hz = 44100;
  // 441 samples are exactly 10 ms at 44.1 kHz, so the length fits and it is the rate that is
  // refused.
  odd.samples_per_channel = 441;
  EXPECT_EQ(acm.Add10MsData(odd), -1);

  CodecInst c = Row(ACMCodecDB::kPCMU);
  c.channels = 3;
  EXPECT_EQ(acm.RegisterSendCodec(c), -1);
  EXPECT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kAVT)), -1);
  CodecInst cn = Row(ACMCodecDB::kCNWB);
  cn.plfreq = 44100;
  EXPECT_EQ(acm.RegisterSendCodec(cn), -1);
  CodecInst bad_size = Row(ACMCodecDB::kPCMU);
  // 560 samples would be a 70 ms packet at 8 kHz.
  bad_size.pacsize = 560;
  EXPECT_EQ(acm.RegisterSendCodec(bad_size), -1);
  CodecInst send;
  ASSERT_EQ(acm.SendCodec(&send), 0);
  EXPECT_STREQ(send.plname, "PCMA");  // the earlier codec stays in force
  EXPECT_EQ(acm.SetVAD(false, false, 4), -1);
}

TEST(AudioCodingModuleSend, SilenceIsSentAsComfortNoiseEveryHundredMilliseconds) {
  AudioCodingModuleImpl acm(1);
  Collector out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU)), 0);
  ASSERT_EQ(acm.SetVAD(true, false, 3), 0);  // DTX switches the detector on
  // 0.5 s of speech (a stretch of the fixture without pauses), then 1 s of silence.
  const std::vector<int16_t> voice = LoadSpeech();
  // The last speech block, k = 49, ends at index 5600, and taking the address of that element
  // needs it to exist, hence strictly more than 5600.
  ASSERT_GT(voice.size(), 5600u) << "speech fixture missing";
  for (int k = 0; k < 150; ++k) {
    // Only the frame's format and timestamp are kept; the tone is overwritten with speech or
    // zeros.
    AudioFrame f = Frame(8000, 1, 80u * k, 80 * k);
    if (k < 50) std::copy(&voice[1600 + 80 * k], &voice[1600 + 80 * (k + 1)], f.data);
    else std::fill(f.data, f.data + 80, 0);
    ASSERT_EQ(acm.Add10MsData(f), 0);
    ASSERT_GE(acm.Process(), 0);
  }
  std::vector<uint32_t> sid_ts;
  int speech = 0;
  for (const Sent& p : out.packets) {
    // Empty payloads are skipped, as they carry neither speech nor a noise description.
    if (p.pt == 13 && !p.payload.empty()) {
      EXPECT_EQ(p.type, kAudioFrameCN);
      EXPECT_EQ(p.payload.size(), 9u);  // energy index and 8 coefficients
      sid_ts.push_back(p.ts);
    } else if (p.pt == 0 && !p.payload.empty()) {
      ++speech;
    }
  }
  // 50 blocks make 25 packets, so one may be judged differently.
  EXPECT_GE(speech, 24);
  // One second at one description per 100 ms gives about 10, with one either way for where the
  // silence starts within a packet.
  ASSERT_GE(sid_ts.size(), 9u);
  ASSERT_LE(sid_ts.size(), 11u);
  // 800 timestamp units are 100 ms at 8 kHz.
  for (size_t i = 1; i < sid_ts.size(); ++i) EXPECT_EQ(sid_ts[i] - sid_ts[i - 1], 800u);
}

TEST(AudioCodingModuleSend, StereoSendingSwitchesVadOff) {
  AudioCodingModuleImpl acm(1);
  ASSERT_EQ(acm.SetVAD(true, true, 1), 0);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU_2ch)), 0);
  // With a stereo send codec, asking for DTX is refused, but switching everything off still
  // succeeds.
  EXPECT_EQ(acm.SetVAD(true, false, 1), -1);
  EXPECT_EQ(acm.SetVAD(false, false, 1), 0);
}

TEST(AudioCodingModuleSend, RedundancyCarriesThePreviousPacket) {
  AudioCodingModuleImpl acm(1);
  Collector out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU)), 0);
  ASSERT_EQ(acm.SetFECStatus(true), 0);
  std::vector<std::vector<uint8_t>> primaries;
  for (int k = 0; k < 6; ++k) {
    acm.Add10MsData(Frame(8000, 1, 80u * k, 80 * k));
    acm.Process();
  }
  // Three packets encoded; the first only primes the redundancy.
  ASSERT_EQ(out.packets.size(), 2u);
  // Six blocks give packets stamped 0, 160 and 320. The first one sent has the packet at 160 as
  // its primary and the one at 0 as its redundancy, hence a time difference of 160.
  const Sent& p = out.packets[0];
  EXPECT_EQ(p.pt, 127);
  ASSERT_TRUE(p.fragmented);
  EXPECT_EQ(p.frag.fragmentationLength[0], 160u);
  EXPECT_EQ(p.frag.fragmentationLength[1], 160u);
  EXPECT_EQ(p.frag.fragmentationTimeDiff[1], 160);
  EXPECT_EQ(p.frag.fragmentationPlType[1], 0);
  EXPECT_EQ(p.ts, 160u);
  // The redundant block is exactly the first packet's payload.
  AudioFrame a = Frame(8000, 1, 0, 0), b = Frame(8000, 1, 80, 80);
  uint8_t first[160];
  G711_EncodeU(nullptr, a.data, 80, first);
  G711_EncodeU(nullptr, b.data, 80, first + 80);
  EXPECT_EQ(0, std::memcmp(p.payload.data() + 160, first, 160));
}

// The fixed source identifier makes successive packets belong to one stream.
RTPHeader Header(uint8_t pt, uint16_t seq, uint32_t ts) {
  RTPHeader h;
  h.header.payloadType = pt;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  h.header.ssrc = 42;
  return h;
}

// Each channel holds one constant level, so the samples can be compared exactly whatever the
// playout delay. Every packet brings 20 ms, 160 samples per channel interleaved as 320 bytes, and
// two 10 ms pulls use up as much.
TEST(AudioCodingModuleReceive, StereoKeepsLeftAndRightApartAndRefusesOversizePayloads) {
  AudioCodingModuleImpl acm(1);
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU_2ch)), 0);
  EXPECT_TRUE(acm.stereo_receive_registered());
  std::vector<int16_t> left_seen, right_seen;
  for (int k = 0; k < 30; ++k) {
    std::vector<uint8_t> p(320);
    for (int i = 0; i < 160; ++i) {
      p[2 * i] = G711_LinearToMuLaw(4000);
      p[2 * i + 1] = G711_LinearToMuLaw(-2000);
    }
    ASSERT_EQ(acm.IncomingPacket(p.data(), 320, Header(110, static_cast<uint16_t>(k), 160u * k)), 0);
    for (int c = 0; c < 2; ++c) {
      AudioFrame f;
      ASSERT_EQ(acm.PlayoutData10Ms(-1, &f), 0);
      // The first 11 packets are left out so that start-up output does not count.
      if (k > 10) {
        ASSERT_EQ(f.num_channels, 2);
        for (int i = 0; i < f.samples_per_channel; ++i) {
          left_seen.push_back(f.data[2 * i]);
          right_seen.push_back(f.data[2 * i + 1]);
        }
      }
    }
  }
  ASSERT_FALSE(left_seen.empty());
  // Mu-law is lossy, so the expected value is the level after one encode and decode, not 4000
  // itself.
  for (int16_t v : left_seen) EXPECT_EQ(v, G711_MuLawToLinear(G711_LinearToMuLaw(4000)));
  for (int16_t v : right_seen) EXPECT_EQ(v, G711_MuLawToLinear(G711_LinearToMuLaw(-2000)));
  std::vector<uint8_t> huge(kMaxStereoPayloadBytes + 2, 0xFF);
  EXPECT_EQ(acm.IncomingPacket(huge.data(), static_cast<int32_t>(huge.size()), Header(110, 99, 99999)), -1);
  EXPECT_EQ(acm.IncomingPacket(huge.data(), -1, Header(110, 99, 99999)), -1);
}

TEST(AudioCodingModuleReceive, PlayoutAtTheRequestedRate) {
  AudioCodingModuleImpl acm(1);
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU)), 0);
  AudioFrame f;
  ASSERT_EQ(acm.PlayoutData10Ms(48000, &f), 0);
  EXPECT_EQ(f.samples_per_channel, 480);
  EXPECT_EQ(f.sample_rate_hz, 48000);
  // A rate of -1 leaves the choice to the module, which gives 80 samples, 10 ms at PCMU's 8 kHz.
  ASSERT_EQ(acm.PlayoutData10Ms(-1, &f), 0);
  EXPECT_EQ(f.samples_per_channel, 80);
  // 1000 is the largest delay accepted.
  EXPECT_EQ(acm.SetMinimumPlayoutDelay(1000), 0);
  EXPECT_EQ(acm.SetMinimumPlayoutDelay(1001), -1);
  EXPECT_EQ(acm.SetPlayoutMode(3), -1);
}

TEST(AudioCodingModuleReceive, ComfortNoiseFromStaticTypeAndUnregisterDropsEveryRate) {
  AudioCodingModuleImpl acm(1);
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU)), 0);
  // A single byte gives the noise energy with no spectral coefficients.
  const uint8_t sid[1] = {50};
  RTPHeader h = Header(13, 1, 0);
  h.type.Audio.isCNG = true;
  EXPECT_EQ(acm.IncomingPacket(sid, 1, h), 0);
  // Type 98 was not registered here, yet removing it succeeds and also ends the acceptance of type
  // 13.
  ASSERT_EQ(acm.UnregisterReceiveCodec(98), 0);
  // The header moves on as a next packet's would, so the second packet is not a repeat of the
  // first.
  h.header.sequenceNumber = 2;
  h.header.timestamp = 160;
  EXPECT_EQ(acm.IncomingPacket(sid, 1, h), -1);  // no comfort-noise rate is known any more
}

// Stands in for a network without loss or reordering. receiver is not owned and must be set before
// the sender's first packet; seq numbers packets in the order they are sent.
struct Forward : AudioPacketizationCallback {
  AudioCodingModuleImpl* receiver = nullptr;
  uint16_t seq = 0;
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t* payload, uint16_t len,
                   const RTPFragmentationHeader*) override {
    return receiver->IncomingPacket(payload, len, Header(pt, seq++, ts));
  }
};

TEST(AudioCodingModuleReceive, WidebandG722CallPlaysAtSixteenKilohertz) {
  AudioCodingModuleImpl tx(1), rx(2);
  Forward fwd;
  fwd.receiver = &rx;
  tx.RegisterTransportCallback(&fwd);
  ASSERT_EQ(tx.RegisterSendCodec(Row(ACMCodecDB::kG722)), 0);
  ASSERT_EQ(rx.RegisterReceiveCodec(Row(ACMCodecDB::kG722)), 0);
  double energy = 0;
  int expands = 0;
  for (int k = 0; k < 60; ++k) {
    ASSERT_EQ(tx.Add10MsData(Frame(16000, 1, 160u * k, 160 * k)), 0);
    ASSERT_GE(tx.Process(), 0);
    AudioFrame out;
    ASSERT_EQ(rx.PlayoutData10Ms(-1, &out), 0);
    // Frames 21 to 59 are measured, which is the 39 in the average below; earlier ones may be
    // start-up output.
    if (k > 20) {
      EXPECT_EQ(out.sample_rate_hz, 16000);
      ASSERT_EQ(out.samples_per_channel, 160);
      for (int i = 0; i < 160; ++i) energy += double(out.data[i]) * out.data[i];
      expands += out.speech_type == AudioFrame::kPLC;
    }
  }
  EXPECT_EQ(rx.PlayoutFrequency(), 16000);
  EXPECT_EQ(expands, 0);
  // A sine of amplitude 5000 has a mean square of 12.5 million, so the limit allows about 11 dB of
  // loss but not silence.
  EXPECT_GT(energy / (39 * 160), 1e6);
}

TEST(AudioCodingModuleReceive, IlbcCallsInBothFrameSizes) {
  // Bytes follow from rate and duration: 38 bytes in 20 ms are 15200 bit/s, and 50 bytes in 30 ms
  // are about 13333, listed as 13300.
  struct Mode {
    int pacsize, rate, bytes;
  } modes[] = {{160, 15200, 38}, {240, 13300, 50}};
  for (const Mode& m : modes) {
    AudioCodingModuleImpl tx(1), rx(2);
    // Notes each payload length, then passes the packet on; without that second step the receiver
    // would get nothing to play.
    struct Sizes : Forward {
      std::vector<int> lengths;
      int32_t SendData(FrameType t, uint8_t pt, uint32_t ts, const uint8_t* p, uint16_t len,
                       const RTPFragmentationHeader* f) override {
        lengths.push_back(len);
        return Forward::SendData(t, pt, ts, p, len, f);
      }
    } fwd;
    fwd.receiver = &rx;
    tx.RegisterTransportCallback(&fwd);
    CodecInst ilbc = Row(ACMCodecDB::kILBC);
    ilbc.pacsize = m.pacsize;
    ilbc.rate = m.rate;
    ASSERT_EQ(tx.RegisterSendCodec(ilbc), 0);
    ASSERT_EQ(rx.RegisterReceiveCodec(ilbc), 0);
    double energy = 0;
    for (int k = 0; k < 90; ++k) {
      ASSERT_EQ(tx.Add10MsData(Frame(8000, 1, 80u * k, 80 * k)), 0);
      ASSERT_GE(tx.Process(), 0);
      AudioFrame out;
      ASSERT_EQ(rx.PlayoutData10Ms(-1, &out), 0);
      if (k > 40)
        for (int i = 0; i < 80; ++i) energy += double(out.data[i]) * out.data[i];
    }
    ASSERT_FALSE(fwd.lengths.empty());
    for (int len : fwd.lengths) EXPECT_EQ(len, m.bytes);
    // Frames 41 to 89 are summed, 49 blocks of 80 samples.
    EXPECT_GT(energy / (49 * 80), 1e6) << m.pacsize;  // speech-band tone comes through
  }
}

}  // namespace
}  // namespace engine
