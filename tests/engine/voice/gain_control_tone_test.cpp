// Gain control on the sending side, as a call has it by default (adaptive analog control with
// the digital stage's default compression gain and limiter): a steady tone at an ordinary
// speaking level settles within its first second and then stays at one level: the control
// does not pump it up and down. The settled level is the compression curve's lift for that
// input, a few dB and well under the full compression gain. On the platform's device the level
// the control asks for becomes the microphone's volume, and the volume, moved by someone else,
// is where the control goes on from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "platform/time.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/platform_side.h"
#include "tests/support/spoken_speech.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

double RmsDb(const std::vector<int16_t>& x, size_t from, size_t n) {
  double e = 0;
  for (size_t i = from; i < from + n; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(e / n / (32768.0 * 32768.0));
}

TEST(GainControl, ASteadyToneThroughACallSettlesAndDoesNotPump) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  ASSERT_EQ(a.apm->SetAgcStatus(true, kAgcAdaptiveAnalog), 0);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);

  // 1 kHz at -20 dBFS peak for six seconds; the microphone level goes back to the device as a
  // device with its own volume control would take it.
  const int rate = 16000, seconds = 6;
  std::vector<int16_t> sent, received;
  uint32_t mic = 128;
  for (int k = 0; k < seconds * 100; ++k) {
    int16_t block[160];
    for (int i = 0; i < 160; ++i)
      block[i] = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 1000 * (160 * k + i) / rate));
    sent.insert(sent.end(), block, block + 160);
    const uint32_t asked = a.device.Capture(block, rate, mic);
    if (asked != 0) mic = asked;
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); })) << "block " << k;
    auto out = b.device.Playout(rate);
    received.insert(received.end(), out.begin(), out.end());
    clock.Advance(10);
  }
  const double level = RmsDb(sent, 0, sent.size());
  // From the second second on, every 200 ms of what arrives is within 0.5 dB of the level of
  // the last second, and that level is lifted by less than the 9 dB compression gain.
  const double settled = RmsDb(received, received.size() - rate, rate);
  double low = 0, high = -200;
  for (size_t from = 2 * rate; from + rate / 5 <= received.size(); from += rate / 5) {
    const double got = RmsDb(received, from, rate / 5);
    low = std::min(low, got);
    high = std::max(high, got);
    EXPECT_NEAR(got, settled, 0.5) << "at " << from / 16 << " ms";
  }
  EXPECT_GT(settled, level - 1.0);
  EXPECT_LT(settled, level + 6.0);
  EXPECT_EQ(mic, 128u) << "a steady tone at a good level leaves the microphone's level alone";
  RecordProperty("level_db_x10", static_cast<int>(level * 10));
  RecordProperty("received_low_db_x10", static_cast<int>(low * 10));
  RecordProperty("received_high_db_x10", static_cast<int>(high * 10));
  RecordProperty("settled_db_x10", static_cast<int>(settled * 10));
}

// Loud speech into a microphone at full volume, through a call's capture processing on the
// platform's device module over the file backend. The test plays the device's capture thread
// and its volume thread (which sets a level the control asked for at once, and reads the
// volume back). The control turns the microphone down; when the user then sets the volume
// lower still, the control goes on from the user's volume, not from what it last asked for.
TEST(GainControl, TheLevelItAsksForBecomesTheMicrophonesVolume) {
  constexpr int kRate = 48000;
  constexpr double kSeconds = 6;
  std::vector<int16_t> loud = vyr::test::SpokenSpeech(kRate, kSeconds);
  ASSERT_EQ(loud.size(), static_cast<size_t>(kSeconds * kRate)) << "espeak-ng and sox make the speech";
  for (int16_t& x : loud) x = static_cast<int16_t>(std::clamp(2 * static_cast<int32_t>(x), -32768, 32767));
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use_clock(&clock);
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  test::UseMonoHeadset(backend, loud, kSeconds);
  engine::test::FakeRtpClock rtp_clock;
  {
    test::PlatformSide side(&rtp_clock, 1);
    CodecInst codec;
    ASSERT_GE(AudioCodingModule::CodecByName("PCMU", codec, 8000, 1), 0);
    ASSERT_EQ(0, side.call.codec->SetSendCodec(side.call.channel, codec));
    ASSERT_EQ(0, side.call.base->SetSendDestination(side.call.channel, test::FreeEvenPort(), "127.0.0.1"));
    uint32_t volume = 0;
    ASSERT_EQ(0, side.module.adm->MicrophoneVolume(&volume));
    ASSERT_EQ(volume, 255u) << "the microphone starts at full volume";
    ASSERT_EQ(0, side.call.base->StartSend(side.call.channel));
    auto run = [&](double seconds) {
      for (int ms = 0; ms < seconds * 1000; ++ms) {
        ASSERT_EQ(side.module.core->CaptureEvent(), 0);
        side.module.core->VolumeEvent();
        clock.AdvanceUs(1000);
        rtp_clock.Advance(1);
      }
    };
    ASSERT_NO_FATAL_FAILURE(run(3));
    ASSERT_EQ(0, side.module.adm->MicrophoneVolume(&volume));
    EXPECT_LT(volume, 255u) << "the control turned the loud microphone down";
    RecordProperty("turned_down_to", static_cast<int>(volume));
    const uint32_t users = std::min<uint32_t>(volume, 200) / 2;
    ASSERT_EQ(0, side.module.adm->SetMicrophoneVolume(users));
    ASSERT_NO_FATAL_FAILURE(run(3));
    ASSERT_EQ(0, side.module.adm->MicrophoneVolume(&volume));
    EXPECT_LE(volume, users) << "the control went on from the user's volume";
    EXPECT_GT(volume, 0u);
    RecordProperty("from_users_to", static_cast<int>(volume));
    side.call.base->StopSend(side.call.channel);
  }
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace engine::voe
