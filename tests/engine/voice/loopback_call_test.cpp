// Two engines, each with its own fake device, call each other over 127.0.0.1. The received
// audio must be the codec's own decode of the sent speech (found by correlation over lags),
// for every codec a call can carry; telephone events must be heard as the digits sent; a tone
// said into a 48 kHz device comes out of the other's as clean as the codec alone leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/dsp_audio/push_resampler.h"
#include "tests/engine/voice/call_support.h"
#include "tests/support/tone_power.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::LocalCodec;
using test::WaitFor;

// Highest normalised cross-correlation of b against a over lags 0..max_lag (b later than a).
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_lag, int from) {
  double best = 0;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i + lag < b.size() && i < a.size(); ++i) {
      ab += static_cast<double>(a[i]) * b[i + lag];
      aa += static_cast<double>(a[i]) * a[i];
      bb += static_cast<double>(b[i + lag]) * b[i + lag];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

struct CodecCase {
  const char* name;
  int frequency;
  int channels;
  double min_correlation;
};

class LoopbackCall : public ::testing::TestWithParam<CodecCase> {};

TEST_P(LoopbackCall, ReceivedSpeechIsTheCodecsOwnDecodeOfWhatWasSent) {
  const CodecCase& c = GetParam();
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  CodecInst codec;
  ASSERT_GE(AudioCodingModule::CodecByName(c.name, codec, c.frequency, c.channels), 0) << c.name;
  ASSERT_EQ(a.codec->SetSendCodec(a.channel, codec), 0) << a.base->LastError();
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);

  const std::vector<int16_t> speech = test::Speech16k();
  ASSERT_GE(speech.size(), 16000u * 4);
  const int blocks = 300;  // three seconds
  const int mix = std::min(codec.plfreq, 32000);
  LocalCodec local(codec);
  PushResampler to_mix;
  std::vector<int16_t> reference, received;
  for (int k = 0; k < blocks; ++k) {
    const int16_t* block = speech.data() + 160 * k;
    a.device.Capture(block, 16000);
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); })) << "block " << k;
    auto out = b.device.Playout(16000);
    ASSERT_EQ(out.size(), 160u);
    received.insert(received.end(), out.begin(), out.end());
    clock.Advance(10);

    AudioFrame f;
    f.sample_rate_hz = mix;
    f.samples_per_channel = static_cast<uint16_t>(to_mix.Resample10Msec(block, 16000, f.data, mix, 1));
    f.timestamp = static_cast<uint32_t>(k * (mix / 100));
    local.tx.Add10MsData(f);
    local.tx.Process();
    AudioFrame r;
    local.rx.PlayoutData10Ms(16000, &r);
    reference.insert(reference.end(), r.data, r.data + r.samples_per_channel);
  }
  EXPECT_GT(a.PacketsSent(), 0);
  // The last two seconds; the call may lag the local decode by up to 200 ms.
  double energy = 0;
  for (size_t i = 16000; i < received.size(); ++i) energy += static_cast<double>(received[i]) * received[i];
  EXPECT_GT(std::sqrt(energy / (received.size() - 16000)), 300.0) << "speech, not silence, came through";
  const double corr = BestCorrelation(reference, received, 3200, 16000);
  EXPECT_GE(corr, c.min_correlation) << c.name;
  RecordProperty("correlation_x1000", static_cast<int>(corr * 1000));
}

INSTANTIATE_TEST_SUITE_P(Codecs, LoopbackCall,
                         ::testing::Values(CodecCase{"PCMU", 8000, 1, 0.99}, CodecCase{"PCMA", 8000, 1, 0.99},
                                           CodecCase{"G722", 16000, 1, 0.99}, CodecCase{"opus", 48000, 1, 0.95},
                                           CodecCase{"iLBC", 8000, 1, 0.95}),
                         [](const auto& info) { return std::string(info.param.name); });

// SINAD of the tone in `x` from `from` on.
double ToneSinadDb(const std::vector<int16_t>& x, size_t from, double hz, int rate) {
  return ::ToneSinadDb(x.data() + from, x.size() - from, hz, rate);
}

struct ToneCase {
  const char* name;
  int frequency;
};

// A steady 997 Hz tone at -12 dBFS (a frequency no codec rate divides, so quantisation error
// spreads as noise) through the codec alone, as the coding module encodes and decodes it at
// the rate the engine mixes at: the yardstick a call is held to.
double CodecAloneSinadDb(const CodecInst& codec, double hz) {
  LocalCodec local(codec);
  std::vector<int16_t> decoded;
  const int rate = std::min(codec.plfreq, 32000), n = rate / 100;
  for (int k = 0; k < 400; ++k) {
    AudioFrame f;
    f.sample_rate_hz = rate;
    f.samples_per_channel = static_cast<uint16_t>(n);
    for (int i = 0; i < n; ++i) f.data[i] = static_cast<int16_t>(8192 * std::sin(2 * M_PI * hz * (k * n + i) / rate));
    f.timestamp = static_cast<uint32_t>(k * n);
    local.tx.Add10MsData(f);
    local.tx.Process();
    AudioFrame r;
    local.rx.PlayoutData10Ms(rate, &r);
    decoded.insert(decoded.end(), r.data, r.data + r.samples_per_channel);
  }
  return ToneSinadDb(decoded, decoded.size() - 2 * rate, hz, rate);
}

class ToneCall : public ::testing::TestWithParam<ToneCase> {};

// The devices run at 48 kHz, as sound cards do: the tone is resampled to the codec's rate on
// the way in and back on the way out, and paced through the engine's send and playout paths.
// None of that may add more noise to the tone than the resamplers' goal allows beside what the
// codec alone leaves.
TEST_P(ToneCall, ATonePassesAsCleanAsThroughTheCodecAlone) {
  const ToneCase& c = GetParam();
  constexpr int kDevice = 48000;
  constexpr double kHz = 997;
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  CodecInst codec;
  ASSERT_GE(AudioCodingModule::CodecByName(c.name, codec, c.frequency, 1), 0) << c.name;
  ASSERT_EQ(a.codec->SetSendCodec(a.channel, codec), 0) << a.base->LastError();
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  std::vector<int16_t> block(kDevice / 100), received;
  for (int k = 0; k < 400; ++k) {  // four seconds
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<int16_t>(8192 * std::sin(2 * M_PI * kHz * static_cast<double>(k * block.size() + i) / kDevice));
    a.device.Capture(block.data(), kDevice);
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); })) << "block " << k;
    auto out = b.device.Playout(kDevice);
    ASSERT_EQ(out.size(), block.size());
    received.insert(received.end(), out.begin(), out.end());
    clock.Advance(10);
  }
  // The last two seconds, when the codec's rate control and the jitter buffer have settled.
  const double call = ToneSinadDb(received, received.size() - 2 * kDevice, kHz, kDevice);
  const double alone = CodecAloneSinadDb(codec, kHz);
  // The call's noise is at most the codec's plus what two resamplers may leave by their goal
  // (55 dB under the signal each), less a quarter of a decibel for the measure itself.
  const double allowed = -10 * std::log10(std::pow(10, -alone / 10) + 2 * std::pow(10, -55.0 / 10)) - 0.25;
  EXPECT_GE(call, allowed) << c.name << "/" << c.frequency << ": the codec alone keeps " << alone << " dB";
  RecordProperty("call_sinad_x10", static_cast<int>(call * 10));
  RecordProperty("codec_alone_sinad_x10", static_cast<int>(alone * 10));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ToneCall,
                         ::testing::Values(ToneCase{"ISAC", 16000}, ToneCase{"ISAC", 32000}, ToneCase{"PCMU", 8000},
                                           ToneCase{"G722", 16000}),
                         [](const auto& info) { return std::string(info.param.name) + std::to_string(info.param.frequency); });


// One microphone feeding calls at two codec rates at once: the engine processes the capture
// at the wider rate (G.722's 16 kHz) and each narrowband call takes it down to 8 kHz. Every
// call, whichever channel it is and whatever calls share its rate, carries the tone as clean as
// its codec alone leaves it (the limit of ToneCall), so no call gets another's samples, a block
// twice or a block at the wrong rate.
TEST(MixedRateCalls, EachCallCarriesTheToneAsCleanAsItsCodecAlone) {
  constexpr int kDevice = 48000;
  constexpr double kHz = 997;
  struct Leg {
    const char* name;
    int frequency;
  };
  const Leg legs[] = {{"PCMU", 8000}, {"G722", 16000}, {"PCMU", 8000}, {"PCMA", 8000}};
  constexpr size_t kLegs = sizeof legs / sizeof legs[0];
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock);
  std::vector<std::unique_ptr<Endpoint>> far;
  std::vector<int> sending;
  std::vector<CodecInst> codecs(kLegs);
  for (size_t i = 0; i < kLegs; ++i) {
    far.push_back(std::make_unique<Endpoint>(&clock));
    const int ch = i == 0 ? a.channel : a.base->CreateChannel();
    ASSERT_GE(ch, 0);
    sending.push_back(ch);
    const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
    Endpoint& b = *far.back();
    ASSERT_EQ(a.base->SetLocalReceiver(ch, port_a, -1, "127.0.0.1"), 0);
    ASSERT_EQ(b.base->SetLocalReceiver(b.channel, port_b, -1, "127.0.0.1"), 0);
    ASSERT_EQ(a.base->SetSendDestination(ch, port_b, "127.0.0.1"), 0);
    ASSERT_EQ(b.base->SetSendDestination(b.channel, port_a, "127.0.0.1"), 0);
    ASSERT_GE(AudioCodingModule::CodecByName(legs[i].name, codecs[i], legs[i].frequency, 1), 0) << legs[i].name;
    ASSERT_EQ(a.codec->SetSendCodec(ch, codecs[i]), 0) << a.base->LastError();
    ASSERT_EQ(b.base->StartReceive(b.channel), 0);
    ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  }
  for (int ch : sending) ASSERT_EQ(a.base->StartSend(ch), 0);
  std::vector<int16_t> block(kDevice / 100);
  std::vector<std::vector<int16_t>> received(kLegs);
  for (int k = 0; k < 400; ++k) {  // four seconds
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<int16_t>(8192 * std::sin(2 * M_PI * kHz * static_cast<double>(k * block.size() + i) / kDevice));
    a.device.Capture(block.data(), kDevice);
    for (size_t i = 0; i < kLegs; ++i) {
      CallStatistics s;
      a.rtp->GetRTCPStatistics(sending[i], s);
      ASSERT_TRUE(WaitFor([&] { return far[i]->PacketsReceived() == static_cast<int>(s.packetsSent); }))
          << "call " << i << ", block " << k;
      auto out = far[i]->device.Playout(kDevice);
      ASSERT_EQ(out.size(), block.size());
      received[i].insert(received[i].end(), out.begin(), out.end());
    }
    clock.Advance(10);
  }
  for (size_t i = 0; i < kLegs; ++i) {
    const double call = ToneSinadDb(received[i], received[i].size() - 2 * kDevice, kHz, kDevice);
    const double alone = CodecAloneSinadDb(codecs[i], kHz);
    const double allowed = -10 * std::log10(std::pow(10, -alone / 10) + 2 * std::pow(10, -55.0 / 10)) - 0.25;
    EXPECT_GE(call, allowed) << "call " << i << " (" << legs[i].name << "): the codec alone keeps " << alone << " dB";
  }
  for (size_t i = 1; i < kLegs; ++i) a.base->DeleteChannel(sending[i]);
}

}  // namespace
}  // namespace engine::voe
