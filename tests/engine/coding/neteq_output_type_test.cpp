// What the jitter buffer reports about its output: the waiting times of extracted packets
// (the last 100, read out once) and the output type the voice detector and the last
// operation give.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/audio_processing/voice_detection.h"
#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/neteq.h"

namespace engine {
namespace {

struct PcmuBuffer {
  NetEq neteq;
  PcmuBuffer() {
    EXPECT_EQ(neteq.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23), 0);
    EXPECT_EQ(neteq.Init(8000), 0);
    CodecFuncInst pcmu;
    pcmu.codec = kDecoderPCMu;
    pcmu.payload_type = 0;
    pcmu.sample_rate = 8000;
    pcmu.decode = G711_DecodeU;
    EXPECT_EQ(neteq.CodecDbAdd(pcmu), 0);
    CodecFuncInst cn;
    cn.codec = kDecoderCNG;
    cn.payload_type = 13;
    cn.sample_rate = 8000;
    EXPECT_EQ(neteq.CodecDbAdd(cn), 0);
  }
  void Insert(uint16_t seq, const std::vector<uint8_t>& payload, uint8_t pt = 0) {
    NetEqRtpInfo rtp;
    rtp.payload_type = pt;
    rtp.sequence_number = seq;
    rtp.timestamp = 160u * seq;
    rtp.ssrc = 5;
    ASSERT_EQ(neteq.RecIn(rtp, payload.data(), static_cast<int>(payload.size()), 0), 0);
  }
  void Pull() {
    int16_t out[320], len = 0;
    ASSERT_EQ(neteq.RecOut(out, &len), 0);
  }
};

std::vector<uint8_t> Tone(int k, double amplitude) {
  std::vector<int16_t> s(160);
  for (int i = 0; i < 160; ++i) {
    const double t = (160.0 * k + i) / 8000.0;
    // A voiced sound: harmonics of 140 Hz with a syllable-rate envelope.
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 140 * h * t) / h;
    s[i] = static_cast<int16_t>(amplitude * v * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)));
  }
  std::vector<uint8_t> p(160);
  G711_EncodeU(nullptr, s.data(), 160, p.data());
  return p;
}

TEST(NetEqWaitingTimes, KeepsTheLastHundredAndEmptiesOnRead) {
  PcmuBuffer b;
  int32_t times[NetEq::kMaxWaitingTimes + 10];
  EXPECT_EQ(b.neteq.GetRawFrameWaitingTimes(NetEq::kMaxWaitingTimes, times), 0);
  for (int k = 0; k < 150; ++k) {
    b.Insert(static_cast<uint16_t>(k), Tone(k, 3000));
    b.Pull();
    b.Pull();
  }
  EXPECT_EQ(b.neteq.GetRawFrameWaitingTimes(5, times), 5);  // no more than asked for
  EXPECT_EQ(b.neteq.GetRawFrameWaitingTimes(NetEq::kMaxWaitingTimes, times), 0);  // and emptied
  for (int k = 150; k < 300; ++k) {
    b.Insert(static_cast<uint16_t>(k), Tone(k, 3000));
    b.Pull();
    b.Pull();
  }
  const int n = b.neteq.GetRawFrameWaitingTimes(NetEq::kMaxWaitingTimes + 10, times);
  EXPECT_EQ(n, NetEq::kMaxWaitingTimes);  // 150 extracted, the oldest 50 overwritten
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(times[i] % 10, 0) << "whole 10 ms output calls";
    EXPECT_GE(times[i], 0);
    EXPECT_LE(times[i], 200);
  }
}

TEST(NetEqOutputType, FollowsTheDetectorAndTheLastOperation) {
  auto vad = VoiceDetection::Create();
  ASSERT_NE(vad, nullptr);
  PcmuBuffer b;
  ASSERT_EQ(b.neteq.SetVADMode(4), -1);
  ASSERT_EQ(b.neteq.SetVADMode(1), 0);
  ASSERT_EQ(b.neteq.SetVADInstance(vad.get()), 0);
  std::vector<int> types;
  const std::vector<uint8_t> silence(160, G711_LinearToMuLaw(0));
  for (int k = 0; k < 120; ++k) {
    if (k < 40) b.Insert(static_cast<uint16_t>(k), Tone(k, 6000));
    else if (k < 80) b.Insert(static_cast<uint16_t>(k), silence);
    else if (k == 80) b.Insert(static_cast<uint16_t>(k), {40}, 13);  // SID: comfort noise from here
    for (int c = 0; c < 2; ++c) {
      b.Pull();
      types.push_back(b.neteq.OutputType());
    }
  }
  auto count = [&](int from, int to, int type) { return std::count(types.begin() + from, types.begin() + to, type); };
  EXPECT_GE(count(30, 80, 0), 45) << "voiced audio is normal speech";
  EXPECT_GE(count(110, 160, 4), 45) << "decoded silence is normal output without speech";
  EXPECT_GE(count(180, 240, 2), 55) << "comfort noise";
  // Without a detector every normal output counts as speech.
  PcmuBuffer plain;
  for (int k = 0; k < 20; ++k) {
    plain.Insert(static_cast<uint16_t>(k), silence);
    plain.Pull();
    plain.Pull();
  }
  EXPECT_EQ(plain.neteq.OutputType(), 0);
  // Init detaches the detector.
  ASSERT_EQ(b.neteq.Init(8000), 0);
  b.Pull();
  EXPECT_NE(b.neteq.OutputType(), 4);
}

TEST(NetEqPlayoutTimestamp, FollowsStreamsThatStartAnywhereOnTheClock) {
  // Starts below and above half the 32-bit range, and one that wraps during the call.
  for (uint32_t start : {0x00001000u, 0x90000000u, 0xFFFFF000u}) {
    PcmuBuffer b;
    int steady = 0;
    uint32_t previous = 0;
    for (int k = 0; k < 60; ++k) {
      NetEqRtpInfo rtp;
      rtp.payload_type = 0;
      rtp.sequence_number = static_cast<uint16_t>(k);
      rtp.timestamp = start + 160u * k;
      rtp.ssrc = 9;
      const std::vector<uint8_t> p = Tone(k, 3000);
      ASSERT_EQ(b.neteq.RecIn(rtp, p.data(), 160, 0), 0);
      for (int c = 0; c < 2; ++c) {
        b.Pull();
        const uint32_t ts = b.neteq.SpeechTimestamp();
        if (k > 20 && b.neteq.last_mode() == kModeNormal) {
          steady += ts - previous == 80u;
          // The played position lies within the stream's received span.
          EXPECT_LT(ts - start, 160u * 60) << std::hex << start;
        }
        previous = ts;
      }
    }
    EXPECT_GE(steady, 70) << std::hex << start;
  }
}

}  // namespace
}  // namespace engine
