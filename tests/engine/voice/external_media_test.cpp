// The client as the sound device: captured blocks handed in by the client are sent, played
// blocks are fetched by it, and the device is left alone. Also the per-place processing hooks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// Keeps a call count and the arguments of the latest call, then hands the block back as zeros, so
// a test can tell both that a hook ran at its place and that later stages work on what it left
// behind. last_channel starts at -2 because -1 is a value the engine really passes, for the hook
// on the mixed channels.
struct CountingHook : VoEMediaProcess {
  void Process(int channel, ProcessingTypes type, int16_t audio[], int length, int freq, bool stereo) override {
    ++calls;
    last_channel = channel;
    last_length = length;
    last_freq = freq;
    for (int i = 0; i < length; ++i) audio[i] = 0;  // hooks may rewrite the block: silence it
  }
  int calls = 0, last_channel = -2, last_length = 0, last_freq = 0;
};

TEST(ExternalMedia, ClientCapturedAudioIsSentAndClientPlayoutIsFetched) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  VoEExternalMedia* ext_a = VoEExternalMedia::GetInterface(a.engine);
  VoEExternalMedia* ext_b = VoEExternalMedia::GetInterface(b.engine);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));

  // 480 samples are 10 ms at 48 kHz, and 500 Hz fits exactly five periods into them, so the same
  // block sent again and again joins up without a jump.
  std::vector<int16_t> block(480);
  for (int i = 0; i < 480; ++i) block[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * i / 48000.0));
  EXPECT_EQ(ext_a->ExternalRecordingInsertData(block.data(), 480, 48000, 0), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_OPERATION) << "external recording is off";
  // Both external switches are set before playout and sending start, so the zero start counts
  // below show that those starts passed the device by.
  ASSERT_EQ(ext_a->SetExternalRecordingStatus(true), 0);
  EXPECT_EQ(ext_a->ExternalRecordingInsertData(block.data(), 480, 48000, 0), -1);
  EXPECT_EQ(a.base->LastError(), VE_ALREADY_SENDING) << "no channel sends yet";
  ASSERT_EQ(ext_b->SetExternalPlayoutStatus(true), 0);
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  EXPECT_EQ(a.device.recording_starts, 0) << "the device is left to the client";
  EXPECT_EQ(b.device.playout_starts, 0);

  struct Bad {
    int length, rate, delay;
  } bad[] = {{441, 44100, 0}, {479, 48000, 0}, {0, 48000, 0}, {480, 48000, -1}, {80, 8000, 0}};
  // The first and last entries are exact 10 ms blocks (44100 / 100 = 441 and 8000 / 100 = 80), so
  // there it is the rate that is refused; the others have a wrong length or a negative delay at an
  // accepted rate.
  for (const Bad& c : bad) {
    EXPECT_EQ(ext_a->ExternalRecordingInsertData(block.data(), c.length, c.rate, c.delay), -1) << c.length;
    EXPECT_EQ(a.base->LastError(), VE_INVALID_ARGUMENT);
  }
  double energy = 0;
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(ext_a->ExternalRecordingInsertData(block.data(), 480, 48000, 20), 0);
    // Packets reach B outside this loop, so the fetch waits until B has counted what A sent;
    // otherwise the measured energy would depend on timing.
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); }));
    int16_t out[480];
    int n = 0;
    ASSERT_EQ(ext_b->ExternalPlayoutGetData(out, 16000, 20, n), 0);
    ASSERT_EQ(n, 160);
    // The first 50 blocks are left out so that the silence at the start of the call does not lower
    // the average.
    if (k >= 50)
      for (int i = 0; i < n; ++i) energy += static_cast<double>(out[i]) * out[i];
    clock.Advance(10);
  }
  EXPECT_EQ(a.PacketsSent(), 50) << "one PCMU packet per 20 ms";
  EXPECT_GT(std::sqrt(energy / (50 * 160)), 1000.0);
  int n = 0;
  int16_t out[480];
  EXPECT_EQ(ext_b->ExternalPlayoutGetData(out, 44100, 0, n), -1);
  EXPECT_EQ(b.base->LastError(), VE_INVALID_ARGUMENT);
  ext_a->Release();
  ext_b->Release();
}

TEST(ExternalMedia, HooksSeeTheirPlaceAndMayRewriteTheBlock) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock);
  VoEExternalMedia* ext = VoEExternalMedia::GetInterface(a.engine);
  CountingHook per_channel, all_mixed, pre, playback;
  // The refused value leaves nothing registered: the same hook object is accepted for the channel
  // on the next line.
  EXPECT_EQ(ext->RegisterExternalMediaProcessing(a.channel, static_cast<ProcessingTypes>(5), per_channel), -1);
  ASSERT_EQ(ext->RegisterExternalMediaProcessing(a.channel, kRecordingPerChannel, per_channel), 0);
  ASSERT_EQ(ext->RegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed, all_mixed), 0);
  ASSERT_EQ(ext->RegisterExternalMediaProcessing(-1, kRecordingPreprocessing, pre), 0);
  ASSERT_EQ(ext->RegisterExternalMediaProcessing(a.channel, kPlaybackPerChannel, playback), 0);
  // An occupied place is not replaced, not even by the hook that already holds it.
  EXPECT_EQ(ext->RegisterExternalMediaProcessing(a.channel, kRecordingPerChannel, per_channel), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_OPERATION);
  ASSERT_EQ(a.base->SetSendDestination(a.channel, test::FreeEvenPort(), "127.0.0.1"), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  ASSERT_EQ(a.base->StartPlayout(a.channel), 0);
  std::vector<int16_t> loud(160, 20000);
  for (int k = 0; k < 11; ++k) {
    a.device.Capture(loud.data(), 16000);
    a.device.Playout(16000);
  }
  EXPECT_EQ(pre.calls, 11);
  EXPECT_EQ(all_mixed.calls, 11);
  EXPECT_EQ(per_channel.calls, 11);
  EXPECT_EQ(playback.calls, 11);
  EXPECT_EQ(per_channel.last_channel, a.channel);
  EXPECT_EQ(all_mixed.last_channel, -1);
  // The device delivered 160 samples at 16 kHz, while this hook gets 8000 / 100 = 80, so it runs
  // after the conversion to the codec's rate.
  EXPECT_EQ(per_channel.last_length, 80) << "PCMU sends at 8 kHz";
  EXPECT_EQ(per_channel.last_freq, 8000);
  // Starts at a value the test does not expect, so the 0 below must have been written by the call.
  unsigned level = 99;
  ASSERT_EQ(a.volume->GetSpeechInputLevelFullRange(level), 0);
  EXPECT_EQ(level, 0u) << "the pre-processing hook silenced the block before the level meter";
  ASSERT_EQ(ext->DeRegisterExternalMediaProcessing(a.channel, kRecordingPerChannel), 0);
  a.device.Capture(loud.data(), 16000);
  EXPECT_EQ(per_channel.calls, 11) << "never called after deregistration";
  ext->Release();
}

}  // namespace
}  // namespace engine::voe
