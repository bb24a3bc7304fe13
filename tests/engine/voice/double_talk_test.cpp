// Double talk from the first word of a call: both ends talk at once and nothing of the far end
// reaches the near end's microphone (a headset, no echo path at all). The near end runs a
// call's capture processing (high-pass, echo canceller, noise suppressor, gain control) on the
// platform's audio device module over the file backend, its device clock moved a millisecond at
// a time; the far end is a plain engine in which another talker speaks, or a tone sounds. What
// leaves the near end, decoded at the far end, must keep the near end's speech: no frame run
// falls far below what was said (one short one is let pass), and it matches the speech within
// 0.05 of correlation as closely as the codec alone leaves it.
//
// The correlation is taken against the speech as the high-pass filter that every call runs on
// its capture leaves it (the audio-processing library's filter, called directly), for the call
// and for the codec alone. That filter is linear and fixed, and turns the phase of this voice's
// low harmonics: against the unfiltered speech its phase turn alone costs about 0.06 of
// correlation while what it takes away (0.1 % of the speech's energy, below 80 Hz) costs 0.001,
// so a measure against the unfiltered speech would spend the whole margin on a turn of phase
// that removes nothing, and could not tell whether the rest of the processing keeps the speech.
// Both figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio_processing/library.h"
#include "engine/coding/audio_coding_module.h"
#include "engine/dsp_audio/push_resampler.h"
#include "platform/time.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/platform_side.h"
#include "tests/support/spoken_speech.h"

namespace engine::voe {
namespace {

using test::WaitFor;

constexpr int kDeviceRate = 48000;  // the near end's headset (UseMonoHeadset)
constexpr int kRate = 16000;        // the far end's device, and where the speech is compared
constexpr int kFrame = kRate / 100;
constexpr double kSeconds = 5.0;
constexpr double kPi = 3.14159265358979323846;

// A microphone is never digitally silent: quiet noise under the speech.
std::vector<int16_t> WithMicNoise(std::vector<int16_t> x) {
  uint32_t seed = 777;
  for (auto& s : x) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(std::clamp(s + static_cast<int32_t>(seed >> 16) % 61 - 30, -32768, 32767));
  }
  return x;
}

// The speech through PCMU alone: encoded at 8 kHz and decoded at 16 kHz by the coding module,
// with no processing and no network, the yardstick the call is held to.
std::vector<int16_t> CodecAlone(const std::vector<int16_t>& speech16k) {
  CodecInst codec;
  EXPECT_GE(AudioCodingModule::CodecByName("PCMU", codec, 8000, 1), 0);
  test::LocalCodec local(codec);
  PushResampler down;
  std::vector<int16_t> out;
  for (size_t k = 0; (k + 1) * kFrame <= speech16k.size(); ++k) {
    AudioFrame f;
    f.sample_rate_hz = 8000;
    f.samples_per_channel = static_cast<uint16_t>(down.Resample10Msec(speech16k.data() + k * kFrame, kRate, f.data, 8000, 1));
    f.timestamp = static_cast<uint32_t>(k * 80);
    local.tx.Add10MsData(f);
    local.tx.Process();
    AudioFrame r;
    local.rx.PlayoutData10Ms(kRate, &r);
    out.insert(out.end(), r.data, r.data + r.samples_per_channel);
  }
  return out;
}

// The speech as the high-pass filter of a call's capture leaves it: the audio-processing
// library's filter alone, called directly, at the rate the speech is compared.
std::vector<int16_t> HighPassed(const std::vector<int16_t>& speech16k) {
  std::unique_ptr<apm_library::AudioProcessing> apm(apm_library::AudioProcessing::Create());
  const auto mono = apm_library::AudioProcessing::kMono;
  EXPECT_EQ(apm_library::AudioProcessing::kNoError, apm->Initialize(kRate, kRate, kRate, mono, mono, mono));
  EXPECT_EQ(apm_library::AudioProcessing::kNoError, apm->high_pass_filter()->Enable(true));
  EXPECT_FALSE(apm->gain_control()->is_enabled() || apm->noise_suppression()->is_enabled() ||
               apm->echo_cancellation()->is_enabled())
      << "the filter alone";
  std::vector<int16_t> out;
  apm_library::AudioFrame f;
  for (size_t k = 0; (k + 1) * kFrame <= speech16k.size(); ++k) {
    f.UpdateFrame(0, 0, speech16k.data() + k * kFrame, kFrame, kRate, apm_library::AudioFrame::kNormalSpeech,
                  apm_library::AudioFrame::kVadUnknown, 1);
    EXPECT_EQ(apm_library::AudioProcessing::kNoError, apm->ProcessStream(&f));
    out.insert(out.end(), f.data_, f.data_ + kFrame);
  }
  return out;
}

// How `heard` keeps `said`: the lag (heard later) of the best normalised cross-correlation,
// that correlation, and the runs of 10 ms frames where the speaker spoke (a frame no more than
// 20 dB under the speech's average frame) but what was heard at that lag is more than 20 dB
// under what was said.
struct Kept {
  int lag = 0;
  double ncc = 0;
  std::vector<int> drop_ms;  // length of each run
  std::vector<int> drop_at_ms;
};

Kept Compare(const std::vector<int16_t>& said, const std::vector<int16_t>& heard, int max_lag) {
  Kept k;
  const size_t n = std::min(said.size(), heard.size() > static_cast<size_t>(max_lag) ? heard.size() - max_lag : 0);
  if (n < static_cast<size_t>(kRate)) return k;
  double aa = 0;
  for (size_t i = 0; i < n; ++i) aa += static_cast<double>(said[i]) * said[i];
  for (int lag = 0; lag <= max_lag; ++lag) {
    double ab = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      ab += static_cast<double>(said[i]) * heard[i + lag];
      bb += static_cast<double>(heard[i + lag]) * heard[i + lag];
    }
    const double ncc = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
    if (ncc > k.ncc) k.ncc = ncc, k.lag = lag;
  }
  auto energy = [](const std::vector<int16_t>& x, size_t at) {
    double e = 0;
    for (size_t i = at; i < at + kFrame; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
  };
  const size_t frames = n / kFrame;
  double mean = 0;
  for (size_t f = 0; f < frames; ++f) mean += energy(said, f * kFrame);
  mean /= static_cast<double>(frames);
  int run = 0;
  for (size_t f = 0; f <= frames; ++f) {
    bool dropped = false;
    if (f < frames) {
      const double s = energy(said, f * kFrame);
      dropped = s >= mean / 100 && energy(heard, f * kFrame + k.lag) < s / 100;
    }
    if (dropped) {
      ++run;
    } else if (run > 0) {
      k.drop_ms.push_back(run * 10);
      k.drop_at_ms.push_back(static_cast<int>(f - run) * 10);
      run = 0;
    }
  }
  return k;
}

// The far end's voice, at 16 kHz, `n` samples.
struct FarTalk {
  const char* name;
  std::function<std::vector<int16_t>(size_t n)> make;
  friend void PrintTo(const FarTalk& t, std::ostream* os) { *os << t.name; }
};

// A call of kSeconds in which the near end says `near48k` and the far end says `far16k` at the
// same time; returns what the far end heard, at 16 kHz.
std::vector<int16_t> DoubleTalkCall(const std::vector<int16_t>& near48k, const std::vector<int16_t>& far16k,
                                    uint64_t render_phase_us) {
  std::vector<int16_t> heard;
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use_clock(&clock);
  platform::audio::FileBackend backend;
  platform::audio::SetBackend(&backend);
  test::UseMonoHeadset(backend, near48k, kSeconds);
  engine::test::FakeRtpClock rtp_clock;
  {
    test::PlatformSide near_end(&rtp_clock, 1);
    test::Endpoint far_end(&rtp_clock);
    const uint16_t port_near = test::FreeEvenPort(), port_far = test::FreeEvenPort();
    EXPECT_TRUE(test::Connect(near_end.call, port_near, far_end, port_far));
    CodecInst codec;
    EXPECT_GE(AudioCodingModule::CodecByName("PCMU", codec, 8000, 1), 0);
    for (test::Endpoint* e : {&near_end.call, &far_end}) {
      EXPECT_EQ(0, e->codec->SetSendCodec(e->channel, codec));
      EXPECT_EQ(0, e->base->StartReceive(e->channel));
      EXPECT_EQ(0, e->base->StartPlayout(e->channel));
    }
    const uint64_t start_us = clock.MonotonicUs();
    EXPECT_EQ(0, near_end.call.base->StartSend(near_end.call.channel));
    EXPECT_EQ(0, far_end.base->StartSend(far_end.channel));
    int near_sent = 0, far_sent = 0;
    bool near_speaker = false;
    size_t far_at = 0;
    bool ok = true;
    for (uint64_t now = start_us; ok && now < start_us + static_cast<uint64_t>(kSeconds * 1e6); now = clock.MonotonicUs()) {
      ok = near_end.module.core->CaptureEvent() == 0;
      EXPECT_TRUE(ok) << "the near end's microphone gave a frame";
      // Its volume thread: a level the gain control asked for is set at once.
      near_end.module.core->VolumeEvent();
      if (const int n = near_end.call.PacketsSent(); ok && n != near_sent) {
        ok = WaitFor([&] { return far_end.PacketsReceived() == n; });
        EXPECT_TRUE(ok) << "near packet " << n;
        near_sent = n;
      }
      if ((now - start_us) % 10000 == 0) {
        // The far end's device: its microphone says its part, its speaker plays the near end.
        if (far_at + kFrame <= far16k.size()) far_end.device.Capture(far16k.data() + far_at, kRate);
        far_at += kFrame;
        if (const int n = far_end.PacketsSent(); ok && n != far_sent) {
          ok = WaitFor([&] { return near_end.call.PacketsReceived() == n; });
          EXPECT_TRUE(ok) << "far packet " << n;
          far_sent = n;
        }
        const std::vector<int16_t> block = far_end.device.Playout(kRate);
        heard.insert(heard.end(), block.begin(), block.end());
      }
      // The near end's headset plays the far end; none of it comes back into its microphone.
      near_speaker = near_speaker || now >= start_us + render_phase_us;
      if (near_speaker && ok) {
        ok = near_end.module.core->RenderEvent() == 0;
        EXPECT_TRUE(ok) << "the near end's headset took a frame";
      }
      clock.AdvanceUs(1000);
      rtp_clock.Advance(1);
    }
    EXPECT_GT(near_sent, 0);
    EXPECT_GT(far_sent, 0);
    // The far end was heard at the near end: the test is one of double talk.
    const platform::audio::RenderedAudio played = backend.Rendered("out");
    double loud = 0;
    for (int16_t s : played.kept) loud = std::max(loud, std::abs(static_cast<double>(s)));
    EXPECT_GT(loud, 3000) << "the near end's headset played the far end";
    for (test::Endpoint* e : {&near_end.call, &far_end}) {
      e->base->StopSend(e->channel);
      e->base->StopPlayout(e->channel);
    }
  }
  platform::audio::SetBackend(nullptr);
  return heard;
}

// The near end says its sentences while the far end says its part: what the codec alone keeps
// of them, and what the far end heard of the near end, against the speech itself and against
// the speech as the high-pass filter leaves it.
struct Outcome {
  Kept alone, call;
  Kept alone_filtered, call_filtered;
  std::string drops;
};

void TalkAtOnce(const FarTalk& far, Outcome* out) {
  const std::vector<int16_t> near16k = vyr::test::SpokenSpeech(kRate, kSeconds);
  const std::vector<int16_t> near48k = vyr::test::SpokenSpeech(kDeviceRate, kSeconds);
  ASSERT_EQ(near16k.size(), static_cast<size_t>(kSeconds * kRate)) << "espeak-ng and sox make the speech";
  ASSERT_EQ(near48k.size(), static_cast<size_t>(kSeconds * kDeviceRate));
  const std::vector<int16_t> far16k = far.make(static_cast<size_t>(kSeconds * kRate));

  // The yardstick: the same speech through the codec alone keeps every frame.
  out->alone = Compare(near16k, CodecAlone(near16k), kRate / 10);
  ASSERT_TRUE(out->alone.drop_ms.empty()) << "the codec alone drops nothing";
  ASSERT_GT(out->alone.ncc, 0.9);
  const std::vector<int16_t> filtered16k = HighPassed(near16k);
  ASSERT_EQ(filtered16k.size(), near16k.size());
  out->alone_filtered = Compare(filtered16k, CodecAlone(filtered16k), kRate / 10);
  ASSERT_GT(out->alone_filtered.ncc, 0.9);

  // The near end's headset starts 3 ms after its microphone, as two devices' periods never
  // line up.
  const std::vector<int16_t> heard = DoubleTalkCall(WithMicNoise(near48k), far16k, 3000);
  ASSERT_EQ(heard.size(), near16k.size());
  // The call may lag the speech by up to 300 ms.
  out->call = Compare(near16k, heard, 3 * kRate / 10);
  out->call_filtered = Compare(filtered16k, heard, 3 * kRate / 10);
  for (size_t i = 0; i < out->call.drop_ms.size(); ++i)
    out->drops += std::to_string(out->call.drop_ms[i]) + " ms at " + std::to_string(out->call.drop_at_ms[i]) + " ms; ";
  std::printf(
      "far end %s: pNCC %.3f (codec alone %.3f) against the speech as the high-pass filter leaves it, %.3f (codec "
      "alone %.3f) against the speech itself; lag %d ms; drops: %s\n",
      far.name, out->call_filtered.ncc, out->alone_filtered.ncc, out->call.ncc, out->alone.ncc,
      out->call.lag * 1000 / kRate, out->drops.empty() ? "none" : out->drops.c_str());
}

class DoubleTalk : public ::testing::TestWithParam<FarTalk> {};

TEST_P(DoubleTalk, TheNearEndsSpeechLeavesWholeWhileTheFarEndTalks) {
  Outcome o;
  ASSERT_NO_FATAL_FAILURE(TalkAtOnce(GetParam(), &o));
  EXPECT_LE(o.call.drop_ms.size(), 1u) << o.drops;
  for (int ms : o.call.drop_ms) EXPECT_LE(ms, 40) << o.drops;
  RecordProperty("drops", static_cast<int>(o.call.drop_ms.size()));
  RecordProperty("pncc_x1000", static_cast<int>(o.call.ncc * 1000));
}

TEST_P(DoubleTalk, WhatLeavesCorrelatesWithTheSpeechAsTheCodecAloneDoes) {
  Outcome o;
  ASSERT_NO_FATAL_FAILURE(TalkAtOnce(GetParam(), &o));
  EXPECT_GE(o.call_filtered.ncc, o.alone_filtered.ncc - 0.05) << "the codec alone keeps " << o.alone_filtered.ncc;
  RecordProperty("pncc_x1000", static_cast<int>(o.call_filtered.ncc * 1000));
  RecordProperty("codec_alone_pncc_x1000", static_cast<int>(o.alone_filtered.ncc * 1000));
  RecordProperty("unfiltered_pncc_x1000", static_cast<int>(o.call.ncc * 1000));
  RecordProperty("unfiltered_codec_alone_pncc_x1000", static_cast<int>(o.alone.ncc * 1000));
}

INSTANTIATE_TEST_SUITE_P(
    FarEnd, DoubleTalk,
    ::testing::Values(FarTalk{"Speech",
                              [](size_t n) {
                                // Another talker, saying other words. (The near end's own
                                // sentences would reach its headset as a copy of its
                                // microphone a few tens of milliseconds late: a canceller
                                // rightly takes such a copy for an echo.)
                                std::vector<int16_t> x = vyr::test::OtherTalkersSpeech(kRate, kSeconds);
                                EXPECT_EQ(x.size(), n) << "espeak-ng and sox make the speech";
                                x.resize(n);
                                return x;
                              }},
                      FarTalk{"Tone",
                              [](size_t n) {
                                // A steady 440 Hz at -12 dBFS.
                                std::vector<int16_t> x(n);
                                for (size_t i = 0; i < n; ++i)
                                  x[i] = static_cast<int16_t>(8192 * std::sin(2 * kPi * 440.0 * static_cast<double>(i) / kRate));
                                return x;
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::voe
