// The voice-engine holder's volume split and life, and the per-call channel operations on a
// real engine (with a device the test drives).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/sip_ve_channel.h"
#include "media/voice_engine_holder.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

TEST(SpeakerVolumeSplit, DeviceValueAndGainAcrossTheScale) {
  struct Case {
    uint32_t volume;
    uint32_t device;
    float gain;
  };
  const Case cases[] = {
      {0, 0, 1.0f},     {100, 200, 1.0f},  {127, 254, 1.0f},          {128, 255, 1.0f + 1.0f / 255.0f},
      {129, 255, 1.0f}, {168, 255, 1.0f},  {169, 255, 1.0f + 6.0f / 255.0f}, {208, 255, 2.0f},
      {528, 255, 10.0f}, {5000, 255, 10.0f},
      // A value that was negative on the script side is a huge unsigned volume: full device,
      // gain at its ceiling, never a wrapped device value.
      {0xFFFFFFFFu, 255, 10.0f},
  };
  for (const Case& c : cases) {
    const SpeakerVolumeSplit s = SplitSpeakerVolume(c.volume);
    EXPECT_EQ(s.device, c.device) << c.volume;
    EXPECT_FLOAT_EQ(s.gain, c.gain) << c.volume;
  }
}

TEST(VoiceEngineHolder, SecondInitializeResetsVolumeAndKeepsTheEngine) {
  test::DrivenHolder h;
  ASSERT_NE(h.holder.engine, nullptr);
  ASSERT_NE(h.holder.base, nullptr);
  engine::voe::VoiceEngine* first = h.holder.engine;
  EXPECT_EQ(h.holder.SetSpeakerVolume(300), 0);
  EXPECT_EQ(h.holder.GetSpeakerVolume(), 300);  // the holder's own scale, not the engine's 255
  EXPECT_FLOAT_EQ(h.holder.speakerGain.load(), 1.0f + 841.0f / 255.0f);  // 300 -> 4.3 x 255 = 1096
  h.holder.Initialize();
  EXPECT_EQ(h.holder.engine, first);
  EXPECT_FLOAT_EQ(h.holder.speakerGain.load(), 1.0f);
  EXPECT_EQ(h.holder.speakerVolume, -1);
}

TEST(VoiceEngineHolder, EngineTracesNothingAndItsSinkWritesVELines) {
  uint32_t filter = 0xFFFF;
  engine::Trace::SetLevelFilter(0xFFFF);
  test::DrivenHolder h;
  ASSERT_NE(h.holder.engine, nullptr);
  ASSERT_EQ(engine::Trace::LevelFilter(filter), 0);
  EXPECT_EQ(filter, 0u);

  // Without a main window the line is written at once to the default log.
  const std::string path = ::testing::TempDir() + "vyr_ve_trace_" + std::to_string(::getpid()) + ".log";
  ASSERT_EQ(VYRCCDefaultLogTarget().Open(("C:" + path).c_str(), 1), 1);
  const char line[] = "Init() trace line, and what lies past its length";
  VoiceEngineTraceCallback().Print(engine::kTraceApiCall, line, 17);
  VYRCCDefaultLogTarget().Close();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("VE - Init() trace line\r\n"), std::string::npos) << text;
  std::remove(path.c_str());
}

TEST(VoiceEngineHolder, SpeakerVolumeReachesTheDevice) {
  test::DrivenHolder h;
  ASSERT_EQ(h.holder.SetSpeakerVolume(100), 0);
  unsigned int engineVolume = 0;
  ASSERT_EQ(h.holder.volumeControl->GetSpeakerVolume(engineVolume), 0);
  EXPECT_EQ(engineVolume, 200u);
  h.holder.speakerVolume = -1;  // nothing set through the holder: the engine's value is reported
  EXPECT_EQ(h.holder.GetSpeakerVolume(), 200);
}

TEST(VoiceEngineHolder, TerminateReleasesEverything) {
  test::DrivenHolder h;
  h.holder.Terminate();
  EXPECT_EQ(h.holder.engine, nullptr);
  EXPECT_EQ(h.holder.base, nullptr);
  EXPECT_EQ(h.holder.codec, nullptr);
  h.holder.Terminate();  // a second terminate does nothing
}

TEST(VoiceEngineHolder, DefaultHolderIsNeverDestroyed) {
  VoiceEngineHolder* d = CreateDefaultVoiceEngineHolder();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CreateDefaultVoiceEngineHolder(), d);
  DestroyVoiceEngineHolder(d);
  EXPECT_EQ(DefaultVoiceEngineHolder(), d);
  // Its engine's threads read the process's clock; later tests here put clocks of their own in
  // and take them away, so the threads stop with this test.
  d->Terminate();
}

class ChannelOnEngine : public ::testing::Test {
 protected:
  ChannelOnEngine() {
    channel.holder = &h.holder;
  }
  ~ChannelOnEngine() override {
    channel.EnableExternalMediaProcessing(false);
    channel.StopNetwork();
    channel.Finalize();
    channel.holder = nullptr;
  }
  test::DrivenHolder h;
  SIPVEChannel channel;
};

TEST_F(ChannelOnEngine, FindCodecMatchesNameWithoutCaseAndExactFrequency) {
  engine::CodecInst c;
  EXPECT_EQ(channel.FindCodec("pcmu", 8000, &c), 1);
  EXPECT_EQ(std::string(c.plname), "PCMU");
  EXPECT_EQ(c.pltype, 0);
  EXPECT_EQ(channel.FindCodec("pcmu", 16000, &c), 0);
  EXPECT_EQ(channel.FindCodec("no-such-codec", 8000, &c), 0);
}

TEST_F(ChannelOnEngine, OperationsBeforeInitializeCallNothing) {
  // No channel yet: every operation answers -1.
  int port = 0, rtcp = 0, source = 0;
  char address[64] = {0};
  EXPECT_EQ(channel.SetLocalReceiver(40000, "127.0.0.1"), -1);
  EXPECT_EQ(channel.GetSendDestination(port, address, source, rtcp), -1);
  EXPECT_EQ(channel.StartNetwork(), -1);
  EXPECT_EQ(channel.StartPlayout(), -1);
  EXPECT_EQ(channel.SendDTMF(1), -1);
  EXPECT_EQ(channel.EnableExternalMediaProcessing(true), -1);
}

TEST_F(ChannelOnEngine, StopNetworkThatNeverStartedReportsFailure) {
  ASSERT_EQ(channel.Initialize(), 1);
  ASSERT_GE(channel.channel, 0);
  EXPECT_EQ(channel.StopNetwork(), -1);
  EXPECT_EQ(channel.sending.load(), 0);
  EXPECT_EQ(channel.receiving.load(), 0);
}

TEST_F(ChannelOnEngine, StartNetworkWithARefusedCodecLeavesBothSidesStopped) {
  ASSERT_EQ(channel.Initialize(), 1);
  ASSERT_EQ(channel.SetLocalReceiver(test::FreeEvenPort(), "127.0.0.1"), 0);
  ASSERT_EQ(channel.SetSendDestination("127.0.0.1", test::FreeEvenPort()), 0);
  engine::CodecInst bogus;
  std::snprintf(bogus.plname, sizeof bogus.plname, "%s", "NOPE");
  bogus.plfreq = 8000;
  bogus.pltype = 99;
  channel.SetSendCodec(bogus);
  EXPECT_NE(channel.StartNetwork(), 0);
  EXPECT_EQ(channel.sending.load(), 0);
  EXPECT_EQ(channel.receiving.load(), 0);

  engine::CodecInst pcmu;
  ASSERT_EQ(channel.FindCodec("PCMU", 8000, &pcmu), 1);
  channel.SetSendCodec(pcmu);
  EXPECT_EQ(channel.StartNetwork(), 0);
  EXPECT_EQ(channel.sending.load(), 1);
  EXPECT_EQ(channel.receiving.load(), 1);
  EXPECT_EQ(channel.StopNetwork(), 0);
  EXPECT_EQ(channel.sending.load(), 0);
  EXPECT_EQ(channel.receiving.load(), 0);
}

TEST_F(ChannelOnEngine, ProcessorsAreRegisteredOnceAndRemovedOnDisable) {
  ASSERT_EQ(channel.Initialize(), 1);
  EXPECT_EQ(channel.EnableExternalMediaProcessing(true), 0);
  ASSERT_NE(channel.input, nullptr);
  ASSERT_NE(channel.output, nullptr);
  auto* input = channel.input.get();
  EXPECT_EQ(channel.EnableExternalMediaProcessing(true), -1);
  EXPECT_EQ(channel.input.get(), input);  // left in place
  EXPECT_EQ(channel.EnableExternalMediaProcessing(false), 0);
  EXPECT_EQ(channel.input, nullptr);
  EXPECT_EQ(channel.output, nullptr);
}

TEST_F(ChannelOnEngine, FinalizeDeletesTheChannelAndAllowsANewOne) {
  ASSERT_EQ(channel.Initialize(), 1);
  EXPECT_EQ(channel.Initialize(), 1);  // already created: nothing new
  const int first = channel.channel;
  EXPECT_EQ(channel.Finalize(), 1);
  EXPECT_EQ(channel.channelCreated.load(), 0);
  EXPECT_EQ(channel.StartPlayout(), -1);  // the engine no longer knows the number
  ASSERT_EQ(channel.Initialize(), 1);
  EXPECT_GE(channel.channel, 0);
  (void)first;
}

TEST_F(ChannelOnEngine, ConferenceSettingsFollowTheConferenceAndSurviveANewCall) {
  SetMediaContainerEventSink([](uint32_t, std::string_view) {});
  // The engine reads its noise suppression back by level: the conference setting is its high
  // suppression, the single-call setting its moderate one.
  auto modes = [&] {
    bool enabled = false;
    engine::voe::NsModes n{};
    EXPECT_EQ(h.holder.audioProcessing->GetNsStatus(enabled, n), 0);
    EXPECT_TRUE(enabled);
    return static_cast<int>(n);
  };
  const int single = engine::voe::kNsModerateSuppression;
  const int conference = engine::voe::kNsHighSuppression;
  SIPTransactionHandle a = test::MakeCall(7301, 1);
  CallMediaFor(a)->channel.holder = &h.holder;
  ASSERT_EQ(channel.Initialize(), 1);
  EXPECT_EQ(modes(), single);
  a->Conference = 1;
  ASSERT_EQ(VYRVERegister(true, a), 1);
  EXPECT_EQ(modes(), conference);
  // A call set up while the conference runs keeps the engine in its conference settings.
  channel.Finalize();
  ASSERT_EQ(channel.Initialize(), 1);
  EXPECT_EQ(modes(), conference);
  a->Conference = 0;
  VYRVEUpdateActivity(a);
  EXPECT_EQ(modes(), single);
  a->Conference = 1;
  VYRVEUpdateAllActivity();
  EXPECT_EQ(modes(), conference);
  EXPECT_EQ(VYRVERegister(false, a), 1);
  EXPECT_FALSE(AnyConferenceCall());
  CallMediaFor(a)->channel.holder = nullptr;
  SetMediaContainerEventSink(nullptr);
}

TEST(SIPVEChannelWithoutEngine, EveryOperationAnswersMinusOne) {
  SIPVEChannel channel;
  channel.holder = nullptr;
  EXPECT_EQ(channel.Initialize(), 0);
  EXPECT_EQ(channel.Finalize(), -1);
  EXPECT_EQ(channel.LastError(), -1);
  EXPECT_EQ(channel.FindCodec("PCMU", 8000, nullptr), -1);
  EXPECT_EQ(channel.StopNetwork(), -1);
  EXPECT_EQ(channel.GetMicVolume(), -1);
}

}  // namespace
}  // namespace media
