// The engine on the platform's own audio device, the send rate the transmit mixer picks for
// the sending codecs, and warnings from the capture side reaching only the current observer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/coding/acm_codec_database.h"
#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine_impl.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;

struct Recorder : VoiceEngineObserver {
  void CallbackOnError(int channel, int code) override {
    std::lock_guard<std::mutex> l(lock);
    calls.emplace_back(channel, code);
  }
  std::vector<std::pair<int, int>> Calls() {
    std::lock_guard<std::mutex> l(lock);
    return calls;
  }
  std::mutex lock;
  std::vector<std::pair<int, int>> calls;
};

TEST(EngineWiring, InitWithoutADeviceRunsOnThePlatformAudioDevice) {
  setenv("VYR_AUDIO_BACKEND", "file", 1);
  VoiceEngine* engine = VoiceEngine::Create();
  VoEBase* base = VoEBase::GetInterface(engine);
  ASSERT_EQ(base->Init(), 0) << base->LastError();
  const int ch = base->CreateChannel();
  ASSERT_GE(ch, 0);
  ASSERT_EQ(base->SetSendDestination(ch, test::FreeEvenPort(), "127.0.0.1"), 0);
  EXPECT_EQ(base->StartPlayout(ch), 0) << base->LastError();
  EXPECT_EQ(base->StartSend(ch), 0) << base->LastError();
  EXPECT_EQ(base->StopSend(ch), 0);
  EXPECT_EQ(base->StopPlayout(ch), 0);
  EXPECT_EQ(base->DeleteChannel(ch), 0);
  EXPECT_EQ(base->Terminate(), 0);
  EXPECT_EQ(base->Release(), 1);
  EXPECT_TRUE(VoiceEngine::Delete(engine));
  EXPECT_EQ(engine, nullptr);
}

// ... and never under 16 kHz while the echo canceller runs, which holds narrowband audio back
// by more than a 10 ms block.
TEST(EngineWiring, SendRateIsTheHighestSendingCodecsCappedAt32kHz) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock);
  auto& impl = static_cast<VoiceEngineImpl&>(*a.engine);
  const int second = a.base->CreateChannel();
  std::vector<int16_t> block(160, 0);
  struct Case {
    const char* first;
    int first_rate;
    const char* other;
    int other_rate;
    bool other_sends;
    int expected;
    bool echo_canceller = false;
  } cases[] = {
      {"PCMU", 8000, "PCMA", 8000, true, 8000},
      {"G722", 16000, "PCMU", 8000, true, 16000},
      {"G722", 16000, "opus", 48000, true, 32000},
      {"PCMU", 8000, "opus", 48000, false, 8000},  // only sending channels count
      {"PCMU", 8000, "PCMA", 8000, true, 16000, true},
      {"G722", 16000, "opus", 48000, true, 32000, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(a.apm->SetEcStatus(c.echo_canceller, kEcAec), 0);
    CodecInst one, two;
    ASSERT_GE(AudioCodingModule::CodecByName(c.first, one, c.first_rate, 1), 0);
    ASSERT_GE(AudioCodingModule::CodecByName(c.other, two, c.other_rate, 1), 0);
    ASSERT_EQ(a.codec->SetSendCodec(a.channel, one), 0);
    ASSERT_EQ(a.codec->SetSendCodec(second, two), 0);
    ASSERT_EQ(a.base->SetSendDestination(a.channel, 40100, "127.0.0.1"), 0);
    ASSERT_EQ(a.base->SetSendDestination(second, 40102, "127.0.0.1"), 0);
    ASSERT_EQ(a.base->StartSend(a.channel), 0);
    if (c.other_sends) {
      ASSERT_EQ(a.base->StartSend(second), 0);
    }
    a.device.Capture(block.data(), 16000);
    EXPECT_EQ(impl.transmit_mixer().MixingFrequency(), c.expected)
        << c.first << " + " << c.other << (c.echo_canceller ? ", echo canceller on" : "");
    a.base->StopSend(a.channel);
    a.base->StopSend(second);
  }
}

TEST(EngineWiring, DeviceRatesAndChannelCountsAreConvertedBothWays) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  CodecInst g722;
  ASSERT_GE(AudioCodingModule::CodecByName("G722", g722, 16000, 1), 0);
  ASSERT_EQ(a.codec->SetSendCodec(a.channel, g722), 0);
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  // A 48 kHz stereo device on both ends: a 600 Hz tone on the left only.
  std::vector<int16_t> in(960), out;
  double energy = 0;
  int n = 0;
  for (int k = 0; k < 100; ++k) {
    for (int i = 0; i < 480; ++i, ++n) {
      in[2 * i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 600 * n / 48000.0));
      in[2 * i + 1] = 0;
    }
    a.device.CaptureStereo(in.data(), 48000);
    ASSERT_TRUE(test::WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); }));
    out = b.device.Playout(48000, 2);
    ASSERT_EQ(out.size(), 960u) << "480 frames of two channels";
    for (int i = 0; i < 480; ++i) {
      ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "a mono call plays the same on both sides";
      if (k >= 50) energy += static_cast<double>(out[2 * i]) * out[2 * i];
    }
    clock.Advance(10);
  }
  // The sender folded the stereo input to mono (left + right) / 2: a 6000-amplitude tone.
  const double rms = std::sqrt(energy / (50 * 480));
  EXPECT_GT(rms, 6000 / std::sqrt(2.0) * 0.8);
  EXPECT_LT(rms, 6000 / std::sqrt(2.0) * 1.2);
}

TEST(EngineWiring, DeregisteringTheObserverAlsoClearsItFromTheTransmitMixer) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock);
  auto& impl = static_cast<VoiceEngineImpl&>(*a.engine);
  Recorder first, second;
  ASSERT_EQ(a.base->RegisterVoiceEngineObserver(first), 0);
  EXPECT_EQ(impl.transmit_mixer().RegisterVoiceEngineObserver(second), -1) << "the mixer holds the first";
  ASSERT_EQ(a.base->DeRegisterVoiceEngineObserver(), 0);
  // The mixer must have let go of it: it reports warnings from the process thread, and the
  // client may destroy a deregistered observer at once.
  EXPECT_EQ(impl.transmit_mixer().RegisterVoiceEngineObserver(second), 0);
}

}  // namespace
}  // namespace engine::voe
