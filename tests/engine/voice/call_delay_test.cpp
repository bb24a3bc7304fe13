// Mouth to ear of a call as the devices' own clocks tell it. Two engines call each other over
// 127.0.0.1, each on the platform's audio device module over the file backend, with a call's
// capture processing (echo canceller, noise suppressor, gain control). The devices run on a
// clock the test moves a millisecond at a time, and the test plays the devices' threads, so the
// figures are those of an unloaded machine however loaded this one is: a burst said into the
// caller's microphone at capture frame m is heard at playout frame k of the callee's speaker,
// and the delay is the difference of the two devices' times of those frames.
//
// Where the milliseconds go is read on the same clock, from what the engine's processing hooks
// see of each 10 ms block and when: the capture block after resampling, after the capture
// processing and at the coder's rate; the packet's leaving and coming; the jitter buffer's
// output at the speaker's request; and the speaker's own frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/voice/adm_voice_device.h"
#include "engine/voice/playout_phase.h"
#include "platform/audio/core_audio.h"
#include "platform/audio/file_backend.h"
#include "platform/time.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/platform_side.h"

namespace engine::voe {
namespace {

using test::WaitFor;

constexpr int kDeviceRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// A microphone is never digitally silent, and the noise suppressor needs some to learn from.
std::vector<int16_t> QuietNoise(size_t n, uint32_t seed) {
  std::vector<int16_t> x(n);
  for (auto& s : x) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 61 - 30);
  }
  return x;
}

// The caller's microphone: quiet noise with 40 ms bursts of 1 kHz at a third of full scale
// every 700 ms. 700 ms is 35 codec frames of 20 ms, so each burst meets the packet at another
// phase once the device's own 10 ms phase is added: over the call every phase is met.
struct Microphone {
  std::vector<int16_t> samples;
  std::vector<size_t> onsets;
};

Microphone BurstsEvery700Ms(double seconds) {
  Microphone m;
  m.samples = QuietNoise(static_cast<size_t>(seconds * kDeviceRate), 12345);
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

// Where bursts begin in a stream at `rate`: a sample above `level` after at least 300 ms below it.
std::vector<size_t> Onsets(const std::vector<int16_t>& x, int rate, int level) {
  std::vector<size_t> found;
  size_t last = 0;
  bool any = false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(static_cast<int>(x[i])) < level) continue;
    if (!any || i - last >= static_cast<size_t>(rate * 3 / 10)) found.push_back(i);
    last = i, any = true;
  }
  return found;
}

// Every 10 ms block a processing hook is handed, and the devices' time when it was.
struct Tap : VoEMediaProcess {
  explicit Tap(platform::ManualClock& c) : clock(c) {}
  void Process(int, ProcessingTypes, int16_t audio[], int length, int freq, bool) override {
    rate = freq;
    block = static_cast<size_t>(length);
    at_us.push_back(clock.MonotonicUs());
    samples.insert(samples.end(), audio, audio + length);
  }
  // The time of sample n: a captured block is handed over as its last sample is taken, a
  // block for the speaker as its first would play if nothing more held it.
  double CapturedMs(size_t n) const { return at_us[n / block] / 1000.0 - 10.0 + 1000.0 * (n % block) / rate; }
  double PlayedMs(size_t n) const { return at_us[n / block] / 1000.0 + 1000.0 * (n % block) / rate; }
  platform::ManualClock& clock;
  int rate = 0;
  size_t block = 1;
  std::vector<uint64_t> at_us;
  std::vector<int16_t> samples;
};

// Each burst's way, in ms on the devices' clock.
struct Burst {
  double said = 0, resampled = 0, processed = 0, coded = 0;  // in the caller
  double left = 0, asked = 0;  // its packet's leaving and the callee's first request after it came
  double sent = 0;             // when its onset would play were the packet played as it came
  double buffered = 0;         // the onset at the jitter buffer's output
  double heard = 0;
};

struct Call {
  std::vector<double> ms;  // mouth to ear of each burst heard, in the order said
  size_t said = 0;         // bursts said into the microphone
  uint64_t underrunFrames = 0;
  std::vector<Burst> bursts;          // the bursts every stage saw
  std::vector<double> packetWaitsMs;  // after the first second: each packet's wait for a request
};

// A call of `seconds` from A's microphone to B's speaker; the speaker starts `renderPhaseUs`
// after the microphone, as two devices' periods never line up. Two-way, B's quiet line plays
// on A's own speaker, as in a call: A's echo canceller has a far end to hear.
Call MouthToEar(const char* codecName, int codecRate, double seconds, uint64_t renderPhaseUs, bool twoWay = false) {
  Call d;
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride useClock(&clock);
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  const Microphone mic = BurstsEvery700Ms(seconds);
  d.said = mic.onsets.size();
  // Mono devices at 48 kHz, as a headset is; two-way, A's speaker "out2" and B's microphone "in2".
  test::UseMonoHeadset(backend, mic.samples, seconds);
  if (twoWay) {
    platform::audio::FileEndpointConfig out;
    out.id = "out2";
    out.rates = {kDeviceRate};
    out.channels = {1};
    out.mixFormat = platform::audio::MakePcm16Format(1, kDeviceRate);
    backend.AddEndpoint(out);
    platform::audio::FileEndpointConfig in = out;
    in.id = "in2";
    in.flow = platform::audio::eCapture;
    backend.AddEndpoint(in);
    backend.SetCaptureSamples("in2", QuietNoise(mic.samples.size(), 777));
  }
  Tap resampled(clock), processed(clock), coded(clock), buffered(clock);
  std::vector<uint64_t> leftUs, askedUs;
  uint64_t micStartUs = 0, speakerStartUs = 0;
  engine::test::FakeRtpClock rtpClock;
  {
    test::PlatformSide a(&rtpClock, 1), b(&rtpClock, 2);
    const uint16_t portA = test::FreeEvenPort(), portB = test::FreeEvenPort();
    EXPECT_TRUE(test::Connect(a.call, portA, b.call, portB));
    CodecInst codec;
    EXPECT_GE(AudioCodingModule::CodecByName(codecName, codec, codecRate, 1), 0);
    EXPECT_EQ(0, a.call.codec->SetSendCodec(a.call.channel, codec));
    if (twoWay) {
      VoEHardware* ha = VoEHardware::GetInterface(a.call.engine);
      VoEHardware* hb = VoEHardware::GetInterface(b.call.engine);
      EXPECT_EQ(0, ha->SetPlayoutDevice(1));
      EXPECT_EQ(0, hb->SetRecordingDevice(1));
      ha->Release();
      hb->Release();
      EXPECT_EQ(0, b.call.codec->SetSendCodec(b.call.channel, codec));
      EXPECT_EQ(0, a.call.base->StartReceive(a.call.channel));
      EXPECT_EQ(0, a.call.base->StartPlayout(a.call.channel));
      EXPECT_EQ(0, b.call.base->StartSend(b.call.channel));
    }
    VoEExternalMedia* xa = VoEExternalMedia::GetInterface(a.call.engine);
    VoEExternalMedia* xb = VoEExternalMedia::GetInterface(b.call.engine);
    EXPECT_EQ(0, xa->RegisterExternalMediaProcessing(-1, kRecordingPreprocessing, resampled));
    EXPECT_EQ(0, xa->RegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed, processed));
    EXPECT_EQ(0, xa->RegisterExternalMediaProcessing(a.call.channel, kRecordingPerChannel, coded));
    EXPECT_EQ(0, xb->RegisterExternalMediaProcessing(b.call.channel, kPlaybackPerChannel, buffered));
    EXPECT_EQ(0, b.call.base->StartReceive(b.call.channel));
    // The microphone's frame 0 is taken as its device starts, here.
    micStartUs = clock.MonotonicUs();
    EXPECT_EQ(0, a.call.base->StartSend(a.call.channel));
    const uint64_t endUs = micStartUs + static_cast<uint64_t>(seconds * 1e6);
    int sent = 0;
    for (uint64_t now = micStartUs; now < endUs; now = clock.MonotonicUs()) {
      if (speakerStartUs == 0 && now >= micStartUs + renderPhaseUs) {
        speakerStartUs = now;
        EXPECT_EQ(0, b.call.base->StartPlayout(b.call.channel));
      }
      EXPECT_EQ(0, a.module.core->CaptureEvent());
      if (twoWay) {
        EXPECT_EQ(0, b.module.core->CaptureEvent());
        EXPECT_EQ(0, a.module.core->RenderEvent());
      }
      // What left is in B's jitter buffer before B's speaker asks for more: loopback is instant
      // next to a millisecond.
      const int nowSent = a.call.PacketsSent();
      if (nowSent != sent) {
        EXPECT_TRUE(WaitFor([&] { return b.call.PacketsReceived() == nowSent; })) << "packet " << nowSent;
        for (int k = sent; k < nowSent; ++k) leftUs.push_back(now);
        sent = nowSent;
      }
      if (speakerStartUs != 0) {
        const size_t before = buffered.at_us.size();
        EXPECT_EQ(0, b.module.core->RenderEvent());
        if (buffered.at_us.size() != before) askedUs.push_back(now);
      }
      clock.AdvanceUs(1000);
      rtpClock.Advance(1);
    }
    EXPECT_GT(sent, 0);
    b.call.base->StopPlayout(b.call.channel);
    a.call.base->StopSend(a.call.channel);
    xa->DeRegisterExternalMediaProcessing(-1, kRecordingPreprocessing);
    xa->DeRegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed);
    xa->DeRegisterExternalMediaProcessing(a.call.channel, kRecordingPerChannel);
    xb->DeRegisterExternalMediaProcessing(b.call.channel, kPlaybackPerChannel);
    xa->Release();
    xb->Release();
    if (twoWay) {
      b.call.base->StopSend(b.call.channel);
      a.call.base->StopPlayout(a.call.channel);
    }
  }
  const platform::audio::RenderedAudio heard = backend.Rendered("out");
  platform::audio::SetBackend(nullptr);
  d.underrunFrames = heard.silentFrames;
  // The speaker's frame k sounds k frames after its device started: it never ran dry (or the
  // kept frames would have lost the gap), and frames it took back were never played, nor kept.
  // Each burst heard is the last one said before it.
  const std::vector<size_t> heardAt = Onsets(heard.kept, kDeviceRate, 2750);
  const auto micMs = [&](size_t m) { return micStartUs / 1000.0 + 1000.0 * static_cast<double>(m) / kDeviceRate; };
  const auto speakerMs = [&](size_t k) { return speakerStartUs / 1000.0 + 1000.0 * static_cast<double>(k) / kDeviceRate; };
  for (size_t k : heardAt) {
    double saidMs = -1;
    for (size_t m : mic.onsets)
      if (micMs(m) < speakerMs(k)) saidMs = micMs(m);
    if (saidMs >= 0) d.ms.push_back(speakerMs(k) - saidMs);
  }
  // Each packet's wait for the speaker's first request after it came, once the call is going.
  for (uint64_t left : leftUs) {
    if (left < micStartUs + 1000000) continue;
    const auto asked = std::lower_bound(askedUs.begin(), askedUs.end(), left);
    if (asked != askedUs.end()) d.packetWaitsMs.push_back((*asked - left) / 1000.0);
  }
  // The stages, where every one of them saw every burst.
  const auto r = Onsets(resampled.samples, resampled.rate, 2000), p = Onsets(processed.samples, processed.rate, 2000),
             c = Onsets(coded.samples, coded.rate, 2000), j = Onsets(buffered.samples, buffered.rate, 2000);
  if (r.size() == d.said && p.size() == d.said && c.size() == d.said && j.size() == d.said && heardAt.size() == d.said) {
    for (size_t i = 0; i < d.said; ++i) {
      Burst s;
      s.said = micMs(mic.onsets[i]);
      s.resampled = resampled.CapturedMs(r[i]);
      s.processed = processed.CapturedMs(p[i]);
      s.coded = coded.CapturedMs(c[i]);
      // A packet is two blocks of the coder's stream, and leaves with the second.
      const size_t packet = c[i] / coded.block / 2, inPacket = c[i] - 2 * packet * coded.block;
      if (packet >= leftUs.size()) continue;
      s.left = leftUs[packet] / 1000.0;
      s.sent = s.left + 1000.0 * static_cast<double>(inPacket) / coded.rate;
      const auto asked = std::lower_bound(askedUs.begin(), askedUs.end(), leftUs[packet]);
      s.asked = asked != askedUs.end() ? *asked / 1000.0 : s.left;
      s.buffered = buffered.PlayedMs(j[i]);
      s.heard = speakerMs(heardAt[i]);
      d.bursts.push_back(s);
    }
  }
  return d;
}

// A quiet call on PCMU, the speaker's period starting at each millisecond of the microphone's:
// every burst heard within 60 ms of being said, whatever the phase, every burst heard once,
// and the speaker never runs dry.
TEST(CallDelay, APcmuCallOnAQuietLoopbackIsHeardWithinSixtyMilliseconds) {
  std::vector<double> worst;
  for (uint64_t phaseUs = 0; phaseUs < 10000; phaseUs += 1000) {
    SCOPED_TRACE(phaseUs);
    const Call d = MouthToEar("PCMU", 8000, 8.0, phaseUs);
    ASSERT_EQ(d.ms.size(), d.said) << "every burst is heard, once";
    EXPECT_EQ(d.underrunFrames, 0u);
    worst.push_back(*std::max_element(d.ms.begin(), d.ms.end()));
  }
  for (double ms : worst) std::printf("%.1f ", ms);
  std::printf("ms mouth to ear at the speaker's phases 0..9 ms\n");
  EXPECT_LE(*std::max_element(worst.begin(), worst.end()), 60.0);
}

double Median(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  return x.empty() ? 0 : x[x.size() / 2];
}

// Whatever the phase of the speaker's requests against the packets' coming, once the call is
// going no packet waits for a request longer than the margin the playout keeps and the least
// move it makes; one way, and two-way with the caller's canceller hearing its far end. The
// stages each burst passed, as medians over the call's bursts, are printed for every phase.
TEST(CallDelay, NoPacketWaitsForTheSpeakerLongerThanTheMarginWhateverThePhase) {
  const double mostWaitMs = (PlayoutPhase::kMarginUs + PlayoutPhase::kLeastMoveUs) / 1000.0;
  for (bool twoWay : {false, true}) {
    std::printf("%s: phase  in>16k  process  16k>8k  packet  wait  jitter-buffer  out  total (ms)\n",
                twoWay ? "two-way" : "one-way");
    for (uint64_t phaseUs = 0; phaseUs < 10000; phaseUs += 1000) {
      SCOPED_TRACE(testing::Message() << (twoWay ? "two-way, " : "one-way, ") << phaseUs << " us");
      const Call d = MouthToEar("PCMU", 8000, 8.0, phaseUs, twoWay);
      EXPECT_EQ(d.underrunFrames, 0u);
      ASSERT_FALSE(d.packetWaitsMs.empty());
      EXPECT_LE(*std::max_element(d.packetWaitsMs.begin(), d.packetWaitsMs.end()), mostWaitMs);
      ASSERT_EQ(d.bursts.size(), d.said) << "every stage saw every burst";
      const auto stage = [&](double Burst::*from, double Burst::*to) {
        std::vector<double> x;
        for (const Burst& s : d.bursts) x.push_back(s.*to - s.*from);
        return Median(x);
      };
      std::printf("%12.0f  %6.2f  %7.2f  %6.2f  %6.2f  %4.1f  %13.2f  %5.2f  %5.2f\n", phaseUs / 1000.0,
                  stage(&Burst::said, &Burst::resampled), stage(&Burst::resampled, &Burst::processed),
                  stage(&Burst::processed, &Burst::coded), stage(&Burst::coded, &Burst::sent),
                  stage(&Burst::left, &Burst::asked), stage(&Burst::sent, &Burst::buffered) - stage(&Burst::left, &Burst::asked),
                  stage(&Burst::buffered, &Burst::heard), stage(&Burst::said, &Burst::heard));
    }
  }
}

}  // namespace
}  // namespace engine::voe
