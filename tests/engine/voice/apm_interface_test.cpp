// The audio processing interface beyond the switches: mobile canceller modes, metrics and
// their agreement, typing detection state, delay offset, stereo swapping, the receive-side gain
// settings, the far end's voice decisions reported as they change, and the device told when it
// must carry the gain control's microphone level.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

TEST(AudioProcessingInterface, ModesMetricsAndTypingStateReadBack) {
  engine::test::FakeRtpClock clock;
  Endpoint e(&clock);
  ASSERT_EQ(e.apm->SetEcStatus(true, kEcAecm), 0);
  // The variables start out different from the expected answers, so a getter that returns 0
  // without writing anything is caught.
  bool enabled = false;
  EcModes ec = kEcUnchanged;
  ASSERT_EQ(e.apm->GetEcStatus(enabled, ec), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(ec, kEcAecm);
  ASSERT_EQ(e.apm->SetAECMMode(kAecmLoudSpeakerphone, false), 0);
  AecmModes mode = kAecmEarpiece;
  bool cng = true;
  ASSERT_EQ(e.apm->GetAECMMode(mode, cng), 0);
  EXPECT_EQ(mode, kAecmLoudSpeakerphone);
  EXPECT_FALSE(cng);

  // Delay metrics need the full canceller.
  int median = 0, deviation = 0;
  // The mobile canceller is still active from the steps above, so this request has to fail. The
  // order matters: the full canceller is switched on only afterwards.
  EXPECT_EQ(e.apm->GetEcDelayMetrics(median, deviation), -1);
  EXPECT_EQ(e.base->LastError(), VE_APM_ERROR);
  ASSERT_EQ(e.apm->SetEcStatus(true, kEcAec), 0);
  ASSERT_EQ(e.apm->SetEcMetricsStatus(true), 0);
  ASSERT_EQ(e.apm->GetEcMetricsStatus(enabled), 0);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(e.apm->SetEcMetricsStatus(false), 0);
  ASSERT_EQ(e.apm->GetEcMetricsStatus(enabled), 0);
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(e.apm->DriftCompensationEnabled());

  int seconds = 0;
  // This must run before detection is switched on below, as the same call then succeeds.
  EXPECT_EQ(e.apm->TimeSinceLastTyping(seconds), -1) << "typing detection is off";
  EXPECT_EQ(e.base->LastError(), VE_FUNC_NOT_SUPPORTED);
  ASSERT_EQ(e.apm->SetTypingDetectionStatus(true), 0);
  ASSERT_EQ(e.apm->GetTypingDetectionStatus(enabled), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(e.apm->TimeSinceLastTyping(seconds), 0);
  EXPECT_EQ(e.apm->SetTypingDetectionParameters(20, 0, 0, 0), 0);

  e.apm->SetDelayOffsetMs(35);
  EXPECT_EQ(e.apm->DelayOffsetMs(), 35);
  EXPECT_FALSE(e.apm->IsStereoChannelSwappingEnabled());
  e.apm->EnableStereoChannelSwapping(true);
  EXPECT_TRUE(e.apm->IsStereoChannelSwappingEnabled());

  // The three values are set and then read back into a second object, so the check cannot pass
  // merely by looking at what was sent.
  AgcConfig config;
  config.targetLeveldBOv = 6;
  config.digitalCompressionGaindB = 12;
  config.limiterEnable = false;
  ASSERT_EQ(e.apm->SetRxAgcConfig(e.channel, config), 0);
  AgcConfig read;
  ASSERT_EQ(e.apm->GetRxAgcConfig(e.channel, read), 0);
  EXPECT_EQ(read.targetLeveldBOv, 6);
  EXPECT_EQ(read.digitalCompressionGaindB, 12);
  EXPECT_FALSE(read.limiterEnable);
  // The same settings are refused for a channel number the engine does not have, which shows that
  // the error comes from the channel.
  EXPECT_EQ(e.apm->SetRxAgcConfig(9, config), -1);
  EXPECT_EQ(e.base->LastError(), VE_CHANNEL_NOT_VALID);
  EXPECT_EQ(e.apm->VoiceActivityIndicator(e.channel), -1) << "nothing heard yet";
}

// Collects the decisions under a lock, since the callback need not run on the thread of the test.
// Get returns a copy, so the caller can go through it without holding the lock.
struct VadDecisions : VoERxVadCallback {
  void OnRxVad(int, int decision) override {
    std::lock_guard<std::mutex> l(lock);
    decisions.push_back(decision);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> l(lock);
    return decisions;
  }
  std::mutex lock;
  std::vector<int> decisions;
};

TEST(AudioProcessingInterface, TheFarEndsVoiceDecisionsAreReportedWhenTheyChange) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  VadDecisions vad;
  ASSERT_EQ(b.apm->RegisterRxVadObserver(b.channel, vad), 0);
  // A channel takes one observer at a time: a second registration is refused, even for the same
  // object.
  EXPECT_EQ(b.apm->RegisterRxVadObserver(b.channel, vad), -1);
  EXPECT_EQ(b.base->LastError(), VE_INVALID_OPERATION);
  const std::vector<int16_t> speech = test::Speech16k();
  const std::vector<int16_t> silence(160, 0);
  // Each step is 10 ms, so the loop covers four seconds: 2.5 seconds of speech followed by 1.5
  // seconds of silence.
  for (int k = 0; k < 400; ++k) {
    // 160 samples are 10 ms at 16 kHz. The speech must hold at least 250 * 160 = 40000 samples.
    a.device.Capture(k < 250 ? speech.data() + 160 * k : silence.data(), 16000);
    // Packets need real time to arrive while the clock is driven by hand. Waiting here keeps both
    // ends in step, so playout does not run ahead of the packets already sent.
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); }));
    b.device.Playout(16000);
    clock.Advance(10);
  }
  const std::vector<int> decisions = vad.Get();
  ASSERT_FALSE(decisions.empty());
  // Two equal neighbours would mean that a decision was reported without a change.
  for (size_t i = 1; i < decisions.size(); ++i) EXPECT_NE(decisions[i], decisions[i - 1]) << "only changes";
  EXPECT_NE(std::find(decisions.begin(), decisions.end(), 1), decisions.end()) << "the speech was heard as voice";
  EXPECT_EQ(decisions.back(), 0) << "the silence at the end is not voice";
  EXPECT_EQ(b.apm->VoiceActivityIndicator(b.channel), 0);
  ASSERT_EQ(b.apm->DeRegisterRxVadObserver(b.channel), 0);
  EXPECT_EQ(b.apm->DeRegisterRxVadObserver(b.channel), 0) << "a warning only";
}

// An engine starts with analog gain control on, so its device carries the microphone level
// from Init on. A gain control that is not purely digital switches the device's carrying with
// itself; the fixed digital one leaves the device as it is.
TEST(AudioProcessingInterface, TheDeviceCarriesTheMicrophoneLevelUnlessTheControlIsFixedDigital) {
  engine::test::FakeRtpClock clock;
  test::FakeDevice device;
  ManualModuleRunner runner;
  VoiceEngineConfig config;
  config.clock = &clock;
  config.runner = &runner;
  VoiceEngine* engine = VoiceEngine::Create(config);
  VoEBase* base = VoEBase::GetInterface(engine);
  VoEAudioProcessing* apm = VoEAudioProcessing::GetInterface(engine);
  ASSERT_EQ(base->Init(&device), 0);
  EXPECT_TRUE(device.agc) << "told at Init";
  // The steps build on each other. Turning analog control off clears the flag, fixed digital
  // leaves it clear, and adaptive digital sets it. Turning control off in fixed digital mode then
  // keeps it set, and so does the next step, because kAgcUnchanged still means fixed digital.
  // After kAgcDefault the mode is no longer fixed digital, so the last step clears the flag.
  // Reordering the rows changes the expected values.
  struct Step {
    bool enable;
    AgcModes mode;
    bool device_carries;
  } steps[] = {
      {false, kAgcAdaptiveAnalog, false}, {true, kAgcFixedDigital, false}, {true, kAgcAdaptiveDigital, true},
      {false, kAgcFixedDigital, true},    {false, kAgcUnchanged, true},    {true, kAgcDefault, true},
      {false, kAgcUnchanged, false},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(apm->SetAgcStatus(s.enable, s.mode), 0);
    EXPECT_EQ(device.agc, s.device_carries) << "after " << s.enable << "/" << s.mode;
  }
  // The interfaces are given back before the engine is deleted, and the base interface goes last
  // because Terminate is called through it. The clock, device and runner are locals that outlive
  // the engine.
  apm->Release();
  base->Terminate();
  base->Release();
  VoiceEngine::Delete(engine);
}

}  // namespace
}  // namespace engine::voe
