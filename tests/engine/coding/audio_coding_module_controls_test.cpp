// The coding module's controls beyond sending and playing: encoder and decoder resets, the
// send codec's rate and bit rate, DTX replacement, the VAD callback, payloads without an RTP
// header, the playout timestamp, background-noise and receive-VAD modes, the post-decode
// voice activity of played frames and the waiting times of the jitter buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/g711.h"
#include "engine/system/clock_source.h"

namespace engine {
namespace {

CodecInst Row(int index) {
  CodecInst c;
  EXPECT_EQ(ACMCodecDB::Codec(index, c), 0);
  return c;
}

std::vector<int16_t> LoadSpeech() {
  std::ifstream file(std::string(VYR_SOURCE_DIR) + "/tests/engine/speech/ilbc/data/speech_8k.raw",
                     std::ios::binary);
  std::vector<int16_t> samples;
  uint8_t b[2];
  while (file.read(reinterpret_cast<char*>(b), 2))
    samples.push_back(static_cast<int16_t>(uint16_t(b[0]) | (uint16_t(b[1]) << 8)));
  return samples;
}

AudioFrame Block(const int16_t* samples, uint32_t ts) {
  AudioFrame f;
  f.sample_rate_hz = 8000;
  f.samples_per_channel = 80;
  f.num_channels = 1;
  f.timestamp = ts;
  std::copy(samples, samples + 80, f.data);
  return f;
}

struct Packets : AudioPacketizationCallback, ACMVADCallback {
  std::vector<uint8_t> pts;
  std::vector<int16_t> types;
  std::vector<uint32_t> timestamps;
  int32_t SendData(FrameType, uint8_t pt, uint32_t ts, const uint8_t*, uint16_t,
                   const RTPFragmentationHeader*) override {
    pts.push_back(pt);
    timestamps.push_back(ts);
    return 0;
  }
  int32_t InFrameType(int16_t type) override {
    types.push_back(type);
    return 0;
  }
};

TEST(AudioCodingModuleControls, SendQueriesNeedARegisteredCodec) {
  AudioCodingModuleImpl acm(1);
  bool replaced = true;
  EXPECT_EQ(acm.SendFrequency(), -1);
  EXPECT_EQ(acm.SendBitrate(), -1);
  EXPECT_EQ(acm.ResetEncoder(), -1);
  EXPECT_EQ(acm.SetReceivedEstimatedBandwidth(32000), -1);
  EXPECT_EQ(acm.ReplaceInternalDTXWithEngine(true), -1);
  EXPECT_EQ(acm.IsInternalDTXReplacedWithEngine(&replaced), -1);
  EXPECT_EQ(acm.SetISACMaxRate(32000), -1);
  CodecInst send;
  EXPECT_EQ(acm.SendCodec(&send), -1);

  struct Case { int row; int frequency; int bitrate; };
  const Case cases[] = {{ACMCodecDB::kPCMU, 8000, 64000}, {ACMCodecDB::kG722, 16000, 64000},
                        {ACMCodecDB::kILBC, 8000, 13300}};
  for (const Case& c : cases) {
    ASSERT_EQ(acm.RegisterSendCodec(Row(c.row)), 0) << c.row;
    EXPECT_EQ(acm.SendFrequency(), c.frequency) << c.row;
    EXPECT_EQ(acm.SendBitrate(), c.bitrate) << c.row;
    ASSERT_EQ(acm.SendCodec(&send), 0);
    EXPECT_EQ(send.pltype, Row(c.row).pltype);
    // Only codecs with a bandwidth estimator or an internal DTX answer these.
    EXPECT_EQ(acm.SetReceivedEstimatedBandwidth(32000), -1) << c.row;
    EXPECT_EQ(acm.ReplaceInternalDTXWithEngine(true), -1) << c.row;
    EXPECT_EQ(acm.IsInternalDTXReplacedWithEngine(&replaced), 0) << c.row;
    EXPECT_FALSE(replaced);
    EXPECT_EQ(acm.SetISACMaxPayloadSize(200), -1) << c.row;
    EXPECT_EQ(acm.ConfigISACBandwidthEstimator(30, 32000, false), -1) << c.row;
  }
}

TEST(AudioCodingModuleControls, ResetEncoderDropsBufferedAudioAndKeepsVadSettings) {
  AudioCodingModuleImpl acm(1);
  Packets out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU)), 0);
  ASSERT_EQ(acm.SetVAD(true, true, 2), 0);
  std::vector<int16_t> tone(80);
  for (int i = 0; i < 80; ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
  ASSERT_EQ(acm.Add10MsData(Block(tone.data(), 0)), 0);
  EXPECT_EQ(acm.TimeUntilNextProcess(), 10);  // half a 20 ms packet buffered
  ASSERT_EQ(acm.ResetEncoder(), 0);
  EXPECT_EQ(acm.TimeUntilNextProcess(), 20);  // the buffered half is gone
  ASSERT_EQ(acm.Add10MsData(Block(tone.data(), 80)), 0);
  EXPECT_EQ(acm.Process(), 0);  // one block is not a packet
  EXPECT_TRUE(out.pts.empty());
  bool dtx = false, vad = false;
  int mode = -1;
  ASSERT_EQ(acm.VAD(&dtx, &vad, &mode), 0);
  EXPECT_TRUE(dtx);
  EXPECT_TRUE(vad);
  EXPECT_EQ(mode, 2);
}

TEST(AudioCodingModuleControls, VadCallbackHearsEveryPacketsEncodingType) {
  const std::vector<int16_t> voice = LoadSpeech();
  ASSERT_GT(voice.size(), 5600u) << "speech fixture missing";
  AudioCodingModuleImpl acm(1);
  Packets out;
  acm.RegisterTransportCallback(&out);
  ASSERT_EQ(acm.RegisterVADCallback(&out), 0);
  ASSERT_EQ(acm.RegisterSendCodec(Row(ACMCodecDB::kPCMU)), 0);
  ASSERT_EQ(acm.SetVAD(true, true, 3), 0);
  const std::vector<int16_t> silence(80, 0);
  for (int k = 0; k < 100; ++k) {
    const int16_t* block = k < 50 ? &voice[1600 + 80 * k] : silence.data();
    ASSERT_EQ(acm.Add10MsData(Block(block, 80u * k)), 0);
    ASSERT_GE(acm.Process(), 0);
  }
  ASSERT_EQ(out.types.size(), out.pts.size());
  int speech = 0, noise = 0;
  for (size_t i = 0; i < out.types.size(); ++i) {
    // Speech packets carry PCMU's type, comfort noise the 8 kHz CN type.
    if (out.types[i] == kActiveNormalEncoded || out.types[i] == kPassiveNormalEncoded) {
      EXPECT_EQ(out.pts[i], 0);
      ++speech;
    } else if (out.types[i] != kNoEncoding) {  // empty frames between SIDs carry no audio
      EXPECT_EQ(out.types[i], kPassiveDTXNB);
      EXPECT_EQ(out.pts[i], 13);
      ++noise;
    }
  }
  EXPECT_GE(speech, 24);
  EXPECT_GE(noise, 4);
  ASSERT_EQ(acm.RegisterVADCallback(nullptr), 0);
  const size_t before = out.types.size();
  for (int k = 100; k < 104; ++k) {
    ASSERT_EQ(acm.Add10MsData(Block(&voice[1600 + 80 * (k - 100)], 80u * k)), 0);
    ASSERT_GE(acm.Process(), 0);
  }
  EXPECT_EQ(out.types.size(), before);
}

// 20 ms PCMU payloads of the speech fixture, without RTP headers.
std::vector<uint8_t> PcmuPayload(const std::vector<int16_t>& voice, int k) {
  std::vector<uint8_t> p(160);
  G711_EncodeU(nullptr, &voice[160 * static_cast<size_t>(k)], 160, p.data());
  return p;
}

// The module numbers headerless payloads from the engine clock: a fixed clock makes the
// stream start above half the timestamp range.
struct FixedClock : ClockSource {
  uint32_t TimeGetTime() override { return 0xC123; }
  uint64_t SystemTimeAsFileTime() override { return kFileTimeTo1970; }
};

TEST(AudioCodingModuleControls, HeaderlessPayloadsPlayAndTheReceiveCodecIsKnown) {
  FixedClock clock;
  SetClockSourceForTesting(&clock);
  struct Restore { ~Restore() { SetClockSourceForTesting(nullptr); } } restore;
  const std::vector<int16_t> voice = LoadSpeech();
  ASSERT_GT(voice.size(), 160u * 60) << "speech fixture missing";
  AudioCodingModuleImpl acm(1);
  CodecInst codec;
  EXPECT_EQ(acm.ReceiveCodec(&codec), -1);
  EXPECT_EQ(codec.pltype, -1);
  const uint8_t unknown[10] = {};
  EXPECT_EQ(acm.IncomingPayload(unknown, 10, 96, 0), -1);  // nothing registered for it
  EXPECT_EQ(acm.IncomingPayload(unknown, -1, 0, 0), -1);
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU)), 0);
  std::vector<int16_t> played;
  uint32_t previous_ts = 0;
  int steady = 0;
  for (int k = 0; k < 60; ++k) {
    const std::vector<uint8_t> p = PcmuPayload(voice, k);
    ASSERT_EQ(acm.IncomingPayload(p.data(), 160, 0, 0), 0);
    for (int c = 0; c < 2; ++c) {
      AudioFrame f;
      ASSERT_EQ(acm.PlayoutData10Ms(-1, &f), 0);
      played.insert(played.end(), f.data, f.data + f.samples_per_channel);
      uint32_t ts = 0;
      ASSERT_EQ(acm.PlayoutTimestamp(&ts), 0);
      if (k > 20 && f.speech_type == AudioFrame::kNormalSpeech && ts - previous_ts == 80u) ++steady;
      previous_ts = ts;
    }
  }
  ASSERT_EQ(acm.ReceiveCodec(&codec), 0);
  EXPECT_STREQ(codec.plname, "PCMU");
  EXPECT_EQ(codec.pltype, 0);
  // The playout timestamp moves by one 10 ms block per call in steady playout.
  EXPECT_GE(steady, 70);
  // The played audio is the decode of the payloads, behind by a constant delay: the module's
  // own header numbered them in order, one packet duration apart.
  std::vector<int16_t> decoded(160 * 60);
  int16_t type;
  std::vector<uint8_t> all(160 * 60);
  G711_EncodeU(nullptr, voice.data(), static_cast<int16_t>(all.size()), all.data());
  G711_DecodeU(nullptr, all.data(), static_cast<int16_t>(all.size()), decoded.data(), &type);
  bool found = false;
  for (size_t d = 0; d < 1200 && !found; ++d) {
    bool same = true;
    for (size_t i = 4000; i < played.size() && same; ++i) same = played[i] == decoded[i - d];
    found = same;
  }
  EXPECT_TRUE(found);
}

TEST(AudioCodingModuleControls, ReceiveSettingsKeepTheirValuesAndRefuseOutOfRange) {
  AudioCodingModuleImpl acm(1);
  int mode = -1;
  EXPECT_EQ(acm.SetBackgroundNoiseMode(3), -1);
  EXPECT_EQ(acm.SetBackgroundNoiseMode(-1), -1);
  ASSERT_EQ(acm.SetBackgroundNoiseMode(2), 0);
  ASSERT_EQ(acm.BackgroundNoiseMode(&mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(acm.SetReceiveVADMode(4), -1);
  ASSERT_EQ(acm.SetReceiveVADMode(3), 0);
  EXPECT_EQ(acm.ReceiveVADMode(), 3);
  ASSERT_EQ(acm.SetDtmfPlayoutStatus(false), 0);
  EXPECT_FALSE(acm.DtmfPlayoutStatus());
  // The module's voice, fax and streaming modes map onto the jitter buffer's own numbers.
  struct Mode { int module, neteq; };
  for (const Mode m : {Mode{1, 2}, Mode{0, 0}, Mode{2, 3}}) {
    ASSERT_EQ(acm.SetPlayoutMode(m.module), 0);
    EXPECT_EQ(acm.PlayoutMode(), m.module);
    EXPECT_EQ(acm.neteq_playout_mode(false), m.neteq) << m.module;
  }
  EXPECT_EQ(acm.DecoderEstimatedBandwidth(), -1);  // no iSAC received
  // A stereo codec brings the slave buffer, which takes the same settings.
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU_2ch)), 0);
  ASSERT_EQ(acm.BackgroundNoiseMode(&mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(acm.neteq_playout_mode(true), 3);
  EXPECT_EQ(acm.ResetDecoder(), 0);
}

TEST(AudioCodingModuleControls, PlayedFramesCarryTheDetectorsActivity) {
  const std::vector<int16_t> voice = LoadSpeech();
  ASSERT_GT(voice.size(), 160u * 40) << "speech fixture missing";
  AudioCodingModuleImpl acm(1);
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU)), 0);
  RTPHeader h;
  h.header.ssrc = 7;
  std::vector<AudioFrame::VADActivity> activity;
  std::vector<AudioFrame::SpeechType> types;
  const std::vector<uint8_t> silence(160, G711_LinearToMuLaw(0));
  for (int k = 0; k < 90; ++k) {
    h.header.sequenceNumber = static_cast<uint16_t>(k);
    h.header.timestamp = 160u * k;
    // 0.6 s of speech (stretches without pauses), 0.6 s of digital silence, 0.6 s of speech
    // again with one packet lost.
    const bool speech = k < 30 || k >= 60;
    if (k != 75) {
      const std::vector<uint8_t> p = speech ? PcmuPayload(voice, 10 + (k < 30 ? k : k - 60) % 25) : silence;
      ASSERT_EQ(acm.IncomingPacket(p.data(), 160, h), 0);
    }
    for (int c = 0; c < 2; ++c) {
      AudioFrame f;
      ASSERT_EQ(acm.PlayoutData10Ms(-1, &f), 0);
      activity.push_back(f.vad_activity);
      types.push_back(f.speech_type);
    }
  }
  auto count = [&](size_t from, size_t to, AudioFrame::VADActivity a) {
    return std::count(activity.begin() + static_cast<long>(from), activity.begin() + static_cast<long>(to), a);
  };
  // Speech is active and digital silence passive, whatever the playout delay; every played
  // frame of the call is judged (never unknown once the receiver runs).
  EXPECT_GE(count(20, 60, AudioFrame::kVadActive), 36);
  EXPECT_GE(count(80, 120, AudioFrame::kVadPassive), 36);
  EXPECT_GE(count(125, 145, AudioFrame::kVadActive), 18);
  EXPECT_EQ(count(0, activity.size(), AudioFrame::kVadUnknown), 0);
  // Silence decodes normally: a normal speech type with passive activity.
  for (size_t i = 80; i < 120; ++i) {
    if (activity[i] == AudioFrame::kVadPassive) {
      EXPECT_EQ(types[i], AudioFrame::kNormalSpeech) << i;
    }
  }
  // The lost packet is concealed, and concealment keeps the activity of the frame before.
  bool concealed = false;
  for (size_t i = 150; i < 170; ++i) {
    if (types[i] != AudioFrame::kPLC) continue;
    concealed = true;
    EXPECT_EQ(activity[i], activity[i - 1]) << i;
  }
  EXPECT_TRUE(concealed);
}

TEST(AudioCodingModuleControls, WaitingTimesAreSummarisedAndStartAgainAfterEachRead) {
  AudioCodingModuleImpl acm(1);
  ASSERT_EQ(acm.RegisterReceiveCodec(Row(ACMCodecDB::kPCMU)), 0);
  NetworkStatistics stats;
  ASSERT_EQ(acm.GetNetworkStatistics(&stats), 0);
  EXPECT_EQ(stats.meanWaitingTimeMs, -1);
  EXPECT_EQ(stats.medianWaitingTimeMs, -1);
  EXPECT_EQ(stats.minWaitingTimeMs, -1);
  EXPECT_EQ(stats.maxWaitingTimeMs, -1);
  RTPHeader h;
  const std::vector<uint8_t> p(160, 0xFF);
  // Two packets arrive together every 40 ms: the second of each pair waits 20 ms longer.
  for (int k = 0; k < 40; ++k) {
    h.header.sequenceNumber = static_cast<uint16_t>(k);
    h.header.timestamp = 160u * k;
    ASSERT_EQ(acm.IncomingPacket(p.data(), 160, h), 0);
    if (k % 2 == 0) continue;
    for (int c = 0; c < 4; ++c) {
      AudioFrame f;
      ASSERT_EQ(acm.PlayoutData10Ms(-1, &f), 0);
    }
  }
  ASSERT_EQ(acm.GetNetworkStatistics(&stats), 0);
  EXPECT_GE(stats.minWaitingTimeMs, 0);
  EXPECT_GE(stats.maxWaitingTimeMs - stats.minWaitingTimeMs, 20);
  EXPECT_LE(stats.minWaitingTimeMs, stats.medianWaitingTimeMs);
  EXPECT_LE(stats.medianWaitingTimeMs, stats.maxWaitingTimeMs);
  EXPECT_LE(stats.minWaitingTimeMs, stats.meanWaitingTimeMs);
  EXPECT_LE(stats.meanWaitingTimeMs, stats.maxWaitingTimeMs);
  EXPECT_EQ(stats.maxWaitingTimeMs % 10, 0);  // whole output calls of 10 ms
  ASSERT_EQ(acm.GetNetworkStatistics(&stats), 0);
  EXPECT_EQ(stats.meanWaitingTimeMs, -1);  // the list was read out
}

}  // namespace
}  // namespace engine
