// Mouth to ear of a call as the devices' own clocks tell it. Two engines call each other over
// 127.0.0.1, each on the platform's audio device module over the file backend, with a call's
// capture processing (echo canceller, noise suppressor, gain control). The devices run on a
// clock the test moves a millisecond at a time, and the test plays the devices' threads, so the
// figures are those of an unloaded machine however loaded this one is: a burst said into the
// caller's microphone at capture frame m is heard at playout frame k of the callee's speaker,
// and the delay is the difference of the two devices' times of those frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/voice/adm_voice_device.h"
#include "platform/audio/core_audio.h"
#include "platform/audio/file_backend.h"
#include "platform/time.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/platform_module.h"

namespace engine::voe {
namespace {

using test::WaitFor;

constexpr int kDeviceRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// The caller's microphone: quiet noise (a microphone is never digitally silent, and the noise
// suppressor needs some to learn from), with 40 ms bursts of 1 kHz at a third of full scale
// every 700 ms. 700 ms is 35 codec frames of 20 ms, so each burst meets the packet at another
// phase once the device's own 10 ms phase is added: over the call every phase is met.
struct Microphone {
  std::vector<int16_t> samples;
  std::vector<size_t> onsets;
};

Microphone BurstsEvery700Ms(double seconds) {
  Microphone m;
  m.samples.resize(static_cast<size_t>(seconds * kDeviceRate));
  uint32_t seed = 12345;
  for (auto& s : m.samples) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 61 - 30);
  }
  const size_t burst = kDeviceRate * 40 / 1000;
  for (size_t k = 1;; ++k) {
    // Every burst 3 ms later than the 700 ms grid, so the phases within a frame differ.
    const size_t at = k * (kDeviceRate * 700 / 1000) + (k % 7) * (kDeviceRate * 3 / 1000);
    if (at + burst >= m.samples.size()) break;
    m.onsets.push_back(at);
    for (size_t i = 0; i < burst; ++i)
      m.samples[at + i] = static_cast<int16_t>(11000 * std::sin(2 * kPi * 1000.0 * static_cast<double>(i) / kDeviceRate));
  }
  return m;
}

// Frames where a burst begins in what the speaker played: a sample above a quarter of the
// bursts' level after at least 300 ms below it.
std::vector<size_t> Onsets(const std::vector<int16_t>& x) {
  std::vector<size_t> found;
  size_t last = 0;
  bool any = false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(static_cast<int>(x[i])) < 2750) continue;
    if (!any || i - last >= static_cast<size_t>(kDeviceRate * 3 / 10)) found.push_back(i);
    last = i, any = true;
  }
  return found;
}

// One side of the call: an engine on that module, with what a call runs on its capture.
struct DeviceSide {
  DeviceSide(RtpClock* clock, int id) : module(id), device(*module.adm), call(clock, &device) {
    call.apm->EnableHighPassFilter(true);
    call.apm->SetNsStatus(true, kNsModerateSuppression);
    call.apm->SetEcStatus(true, kEcAec);
    call.apm->SetAgcStatus(true, kAgcAdaptiveAnalog);
  }
  test::PlatformModule module;
  AdmVoiceDevice device;
  test::Endpoint call;  // let go first: the engine before its device
};

struct Delays {
  std::vector<double> ms;  // mouth to ear of each burst heard, in the order said
  size_t said = 0;         // bursts said into the microphone
  uint64_t underrunFrames = 0;
};

// A call of `seconds` from A's microphone to B's speaker; the speaker starts `renderPhaseUs`
// after the microphone, as two devices' periods never line up.
Delays MouthToEar(const char* codecName, int codecRate, double seconds, uint64_t renderPhaseUs) {
  Delays d;
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride useClock(&clock);
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  const Microphone mic = BurstsEvery700Ms(seconds);
  d.said = mic.onsets.size();
  test::UseMonoHeadset(backend, kDeviceRate);
  backend.SetCaptureSamples("in", mic.samples);
  backend.SetKeepFrames(static_cast<uint64_t>((seconds + 1) * kDeviceRate));

  engine::test::FakeRtpClock rtpClock;
  {
    DeviceSide a(&rtpClock, 1), b(&rtpClock, 2);
    const uint16_t portA = test::FreeEvenPort(), portB = test::FreeEvenPort();
    EXPECT_TRUE(test::Connect(a.call, portA, b.call, portB));
    CodecInst codec;
    EXPECT_GE(AudioCodingModule::CodecByName(codecName, codec, codecRate, 1), 0);
    EXPECT_EQ(0, a.call.codec->SetSendCodec(a.call.channel, codec));
    EXPECT_EQ(0, b.call.base->StartReceive(b.call.channel));
    // The microphone's frame 0 is taken as its device starts, here.
    const uint64_t micStartUs = clock.MonotonicUs();
    EXPECT_EQ(0, a.call.base->StartSend(a.call.channel));
    uint64_t speakerStartUs = 0;
    const uint64_t endUs = micStartUs + static_cast<uint64_t>(seconds * 1e6);
    int sent = 0;
    for (uint64_t now = micStartUs; now < endUs; now = clock.MonotonicUs()) {
      if (speakerStartUs == 0 && now >= micStartUs + renderPhaseUs) {
        speakerStartUs = now;
        EXPECT_EQ(0, b.call.base->StartPlayout(b.call.channel));
      }
      EXPECT_EQ(0, a.module.core->CaptureEvent());
      // What left is in B's jitter buffer before B's speaker asks for more: loopback is instant
      // next to a millisecond.
      const int nowSent = a.call.PacketsSent();
      if (nowSent != sent) {
        EXPECT_TRUE(WaitFor([&] { return b.call.PacketsReceived() == nowSent; })) << "packet " << nowSent;
        sent = nowSent;
      }
      if (speakerStartUs != 0) EXPECT_EQ(0, b.module.core->RenderEvent());
      clock.AdvanceUs(1000);
      rtpClock.Advance(1);
    }
    EXPECT_GT(sent, 0);
    b.call.base->StopPlayout(b.call.channel);
    a.call.base->StopSend(a.call.channel);
    const platform::audio::RenderedAudio heard = backend.Rendered("out");
    d.underrunFrames = heard.silentFrames;
    // The speaker's frame k sounds k frames after its device started (it never ran dry, or the
    // kept frames would have lost the gap), and each burst heard is the last one said before it.
    for (size_t k : Onsets(heard.kept)) {
      const double heardUs = static_cast<double>(speakerStartUs) + 1e6 * static_cast<double>(k) / kDeviceRate;
      double saidUs = -1;
      for (size_t m : mic.onsets) {
        const double at = static_cast<double>(micStartUs) + 1e6 * static_cast<double>(m) / kDeviceRate;
        if (at < heardUs) saidUs = at;
      }
      if (saidUs >= 0) d.ms.push_back((heardUs - saidUs) / 1000.0);
    }
  }
  platform::audio::SetBackend(nullptr);
  return d;
}

// A quiet call on PCMU, the speaker's period starting at each millisecond of the microphone's:
// half the calls or more heard within 60 ms of being said, none later than a speaker period
// more, every burst heard once, and the speaker never runs dry.
TEST(CallDelay, APcmuCallOnAQuietLoopbackIsHeardWithinSixtyMilliseconds) {
  std::vector<double> worst;
  for (uint64_t phaseUs = 0; phaseUs < 10000; phaseUs += 1000) {
    SCOPED_TRACE(phaseUs);
    const Delays d = MouthToEar("PCMU", 8000, 8.0, phaseUs);
    ASSERT_EQ(d.ms.size(), d.said) << "every burst is heard, once";
    EXPECT_EQ(d.underrunFrames, 0u);
    worst.push_back(*std::max_element(d.ms.begin(), d.ms.end()));
  }
  std::sort(worst.begin(), worst.end());
  for (double ms : worst) std::printf("%.1f ", ms);
  std::printf("ms mouth to ear over the speaker's phases\n");
  EXPECT_LE(worst[worst.size() / 2 - 1], 60.0);
  EXPECT_LE(worst.back(), 70.0);
}

}  // namespace
}  // namespace engine::voe
