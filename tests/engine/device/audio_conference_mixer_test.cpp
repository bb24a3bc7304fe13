// The conference mixer: which voices are heard, fades, the single-voice shortcut, silence,
// status reports, frame pool reuse and failure, and the level meter.
#include "engine/device/audio_conference_mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine/device/audio_frame_operations.h"
#include "engine/system/clock_source.h"
#include "engine/system/tick_time.h"
#include "engine/system/trace.h"
#include "platform/time.h"

namespace engine {
namespace {

class Participant : public MixerParticipant {
 public:
  Participant(int32_t id, int16_t amplitude, AudioFrame::VADActivity vad = AudioFrame::kVadActive, int rate = 8000,
              int channels = 1)
      : id_(id), amplitude(amplitude), vad(vad), rate(rate), channels(channels) {}
  int32_t GetAudioFrame(int32_t, AudioFrame& frame) override {
    ++calls;
    if (fail) return -1;
    const uint32_t n = static_cast<uint32_t>(frame.sample_rate_hz / 100);
    UpdateFrame(frame, id_, 0, nullptr, n, frame.sample_rate_hz, AudioFrame::kNormalSpeech, vad, channels);
    for (uint32_t i = 0; i < n * channels; ++i) frame.data[i] = amplitude;
    return 0;
  }
  int32_t NeededFrequency(int32_t) override { return rate; }
  int32_t id_;
  int16_t amplitude;
  AudioFrame::VADActivity vad;
  int rate;
  int channels;
  bool fail = false;
  int calls = 0;
};

class Receiver : public AudioMixerOutputReceiver, public AudioMixerStatusReceiver {
 public:
  void NewMixedAudio(int32_t, const AudioFrame& frame, const AudioFrame**, uint32_t) override {
    CopyFrom(last, frame);
    ++frames;
  }
  void MixedParticipants(int32_t, const ParticipantStatistics* stats, uint32_t size) override {
    mixed.assign(stats, stats + size);
    statusPasses.push_back(frames);  // the mixed frame of this pass came just before
  }
  void VADPositiveParticipants(int32_t, const ParticipantStatistics* stats, uint32_t size) override {
    vadPositive.assign(stats, stats + size);
  }
  void MixedAudioLevel(int32_t, uint32_t l) override { level = l; }
  std::vector<int32_t> MixedIds() const {
    std::vector<int32_t> ids;
    for (const auto& s : mixed) ids.push_back(s.participant);
    return ids;
  }
  AudioFrame last;
  int frames = 0;
  std::vector<int> statusPasses;
  std::vector<ParticipantStatistics> mixed, vadPositive;
  uint32_t level = 0;
};

class MixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mixer_.reset(AudioConferenceMixer::Create(5));
    ASSERT_NE(nullptr, mixer_);
    mixer_->RegisterMixedStreamCallback(receiver_);
    mixer_->RegisterMixerStatusCallback(receiver_, 1);
  }
  std::unique_ptr<AudioConferenceMixer> mixer_;
  Receiver receiver_;
};

TEST_F(MixerTest, NoParticipantsGiveSilenceAtEightKilohertz) {
  EXPECT_EQ(16000, mixer_->OutputFrequency());
  for (uint32_t pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(0, mixer_->Process());
    EXPECT_EQ(8000, receiver_.last.sample_rate_hz);
    EXPECT_EQ(80, receiver_.last.samples_per_channel);
    EXPECT_EQ(1, receiver_.last.num_channels);
    EXPECT_EQ(AudioFrame::kVadPassive, receiver_.last.vad_activity);
    EXPECT_EQ(pass * 80, receiver_.last.timestamp);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(0, receiver_.last.data[i]);
  }
}

TEST_F(MixerTest, OneVoiceIsCopiedAtFullLevel) {
  Participant p(11, 30000, AudioFrame::kVadActive, 16000);
  ASSERT_EQ(0, mixer_->SetMixabilityStatus(p, true));
  ASSERT_EQ(0, mixer_->Process());
  EXPECT_EQ(160, receiver_.last.samples_per_channel);
  EXPECT_EQ(11, receiver_.last.id);
  EXPECT_EQ(0, receiver_.last.data[0]);  // fades in: factor 0
  EXPECT_EQ(30000, receiver_.last.data[100]);
  ASSERT_EQ(0, mixer_->Process());
  for (int i = 0; i < 160; ++i) ASSERT_EQ(30000, receiver_.last.data[i]);  // no halving, no limiter
}

TEST_F(MixerTest, TwoVoicesAreSummedThroughTheLimiter) {
  Participant a(1, 1000), b(2, 2000);
  mixer_->SetMixabilityStatus(a, true);
  mixer_->SetMixabilityStatus(b, true);
  mixer_->Process();
  ASSERT_EQ(0, mixer_->Process());
  // The limiter's fixed digital gain shapes the level; the sum is at least both voices.
  EXPECT_GE(receiver_.last.data[40], 2900);
  EXPECT_EQ(receiver_.last.data[40], receiver_.last.data[79]);
  // Two loud voices do not wrap: the sum is limited near full scale.
  a.amplitude = 30000;
  b.amplitude = 30000;
  for (int i = 0; i < 20; ++i) mixer_->Process();
  EXPECT_GT(receiver_.last.data[40], 20000);
}

// Every mixing rate the voices can need is mixed and limited, 48 kHz included.
TEST_F(MixerTest, EachRateIsMixedThroughTheLimiter) {
  for (int rate : {8000, 16000, 32000, 48000}) {
    std::unique_ptr<AudioConferenceMixer> mixer(AudioConferenceMixer::Create(1));
    Receiver r;
    mixer->RegisterMixedStreamCallback(r);
    Participant a(1, 3000, AudioFrame::kVadActive, rate), b(2, 3000, AudioFrame::kVadActive, rate, 2);
    mixer->SetMixabilityStatus(a, true);
    mixer->SetMixabilityStatus(b, true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, mixer->Process()) << rate;
    EXPECT_EQ(rate, r.last.sample_rate_hz);
    EXPECT_EQ(rate / 100, r.last.samples_per_channel);
    EXPECT_EQ(2, r.last.num_channels);  // a stereo voice makes the mix stereo
    EXPECT_GT(r.last.data[2 * (rate / 200)], 3000) << rate;
  }
}

// Four active voices of rising loudness in list order.
TEST_F(MixerTest, LoudestThreeActiveVoicesAreHeard) {
  const struct {
    int16_t fourth;
    std::vector<int32_t> heard;
  } cases[] = {
      {4000, {4, 3, 2}},  // louder than the quietest: replaces it
      {1000, {3, 2, 1}},  // exactly as loud as the quietest: does not
      {500, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<AudioConferenceMixer> mixer(AudioConferenceMixer::Create(1));
    Receiver r;
    mixer->RegisterMixedStreamCallback(r);
    mixer->RegisterMixerStatusCallback(r, 1);
    Participant p1(1, 1000), p2(2, 2000), p3(3, 3000), p4(4, c.fourth);
    for (Participant* p : {&p1, &p2, &p3, &p4}) mixer->SetMixabilityStatus(*p, true);
    ASSERT_EQ(0, mixer->Process());
    EXPECT_EQ(c.heard, r.MixedIds()) << c.fourth;
    EXPECT_EQ(3u, r.vadPositive.size());
  }
}

TEST_F(MixerTest, DisplacedVoiceFadesOutOncePassiveOneStopsAtOnce) {
  Participant p1(1, 1000), p2(2, 2000), p3(3, 3000), p4(4, 8000, AudioFrame::kVadPassive);
  for (Participant* p : {&p1, &p2, &p3, &p4}) mixer_->SetMixabilityStatus(*p, true);
  mixer_->Process();
  EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), receiver_.MixedIds());
  mixer_->Process();
  const AudioFrame steady = receiver_.last;

  p4.vad = AudioFrame::kVadActive;  // a louder voice starts talking
  ASSERT_EQ(0, mixer_->Process());
  EXPECT_EQ((std::vector<int32_t>{4, 3, 2}), receiver_.MixedIds());
  const AudioFrame displaced = receiver_.last;
  ASSERT_EQ(0, mixer_->Process());
  const AudioFrame after = receiver_.last;
  // In the displacing pass voice 1 is still heard, fading; after it, not at all. Compare the
  // pass without it: the last sample of the ramp region differs by (about) voice 1 alone.
  EXPECT_FALSE(p1.IsMixed());
  EXPECT_TRUE(p4.IsMixed());
  EXPECT_NE(displaced.data[0], after.data[0]);
  EXPECT_NE(steady.data[79], after.data[79]);

  // A passive voice that was heard but no longer fits is dropped at once.
  Participant p5(5, 100, AudioFrame::kVadActive);
  mixer_->SetMixabilityStatus(p5, true);
  p2.vad = AudioFrame::kVadPassive;
  mixer_->Process();
  // Voice 1 is back (active), the quiet newcomer 5 is left out, passive voice 2 is gone.
  EXPECT_EQ((std::vector<int32_t>{4, 3, 1}), receiver_.MixedIds());
  EXPECT_FALSE(p2.IsMixed());
  EXPECT_FALSE(p5.IsMixed());
}

// Energies are summed in 64 bits: a loud voice whose energy would wrap in 32 bits still
// counts as loud.
TEST_F(MixerTest, LoudVoiceIsNotMistakenForAQuietOne) {
  Participant p1(1, 1000, AudioFrame::kVadActive, 16000), p2(2, 1000, AudioFrame::kVadActive, 16000),
      p3(3, 1000, AudioFrame::kVadActive, 16000);
  for (Participant* p : {&p1, &p2, &p3}) mixer_->SetMixabilityStatus(*p, true);
  mixer_->Process();
  mixer_->Process();
  AudioFrame quiet;
  UpdateFrame(quiet, 0, 0, nullptr, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  for (int i = 0; i < 160; ++i) quiet.data[i] = 1000;
  const uint64_t quietEnergy = CalculateFrameEnergy(quiet);
  // Find an amplitude whose faded-in frame has a 32-bit energy below a quiet frame's.
  int16_t loud = 0;
  for (int a = 5000; a <= 32767 && loud == 0; ++a) {
    AudioFrame f = quiet;
    for (int i = 0; i < 160; ++i) f.data[i] = static_cast<int16_t>(a);
    RampIn(f);
    if ((CalculateFrameEnergy(f) & 0xFFFFFFFFu) < quietEnergy) loud = static_cast<int16_t>(a);
  }
  ASSERT_NE(0, loud);
  Participant p4(4, loud, AudioFrame::kVadActive, 16000);
  mixer_->SetMixabilityStatus(p4, true);
  mixer_->Process();
  EXPECT_TRUE(p4.IsMixed()) << loud;
}

TEST_F(MixerTest, StatusIsReportedOnTheFirstPassThenEveryPeriodPlusOne) {
  std::unique_ptr<AudioConferenceMixer> mixer(AudioConferenceMixer::Create(1));
  Receiver r;
  mixer->RegisterMixedStreamCallback(r);
  EXPECT_EQ(-1, mixer->RegisterMixerStatusCallback(r, 0));
  ASSERT_EQ(0, mixer->RegisterMixerStatusCallback(r, 100));
  EXPECT_EQ(-1, mixer->RegisterMixerStatusCallback(r, 100));
  for (int i = 0; i < 250; ++i) mixer->Process();
  EXPECT_EQ((std::vector<int>{1, 102, 203}), r.statusPasses);
  EXPECT_EQ(0, mixer->UnRegisterMixerStatusCallback());
  EXPECT_EQ(-1, mixer->UnRegisterMixerStatusCallback());
  EXPECT_EQ(0, mixer->UnRegisterMixedStreamCallback());
  EXPECT_EQ(-1, mixer->UnRegisterMixedStreamCallback());
}

TEST_F(MixerTest, MixabilityAnonymityAndFrequencyRules) {
  Participant p(1, 100), q(2, 100);
  ASSERT_EQ(0, mixer_->SetMixabilityStatus(p, true));
  EXPECT_EQ(-1, mixer_->SetMixabilityStatus(p, true));
  EXPECT_EQ(-1, mixer_->SetAnonymousMixabilityStatus(q, true));  // not registered
  ASSERT_EQ(0, mixer_->SetAnonymousMixabilityStatus(p, true));
  bool flag = false;
  mixer_->AnonymousMixabilityStatus(p, flag);
  EXPECT_TRUE(flag);
  mixer_->MixabilityStatus(p, flag);
  EXPECT_FALSE(flag);
  // Not mixable any more: the anonymous voice leaves both lists.
  ASSERT_EQ(0, mixer_->SetMixabilityStatus(p, false));
  mixer_->AnonymousMixabilityStatus(p, flag);
  EXPECT_FALSE(flag);
  mixer_->MixabilityStatus(p, flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(-1, mixer_->SetMixabilityStatus(p, false));

  const struct {
    int32_t asked;
    int32_t result;
    int32_t output;
  } freqs[] = {{24000, 0, 32000}, {12000, 0, 16000}, {8000, 0, 8000}, {44100, -1, 8000}, {-1, 0, 8000}};
  for (const auto& f : freqs) {
    std::unique_ptr<AudioConferenceMixer> m(AudioConferenceMixer::Create(1));
    EXPECT_EQ(f.result, m->SetMinimumMixingFrequency(f.asked)) << f.asked;
    m->Process();
    EXPECT_EQ(f.output, m->OutputFrequency()) << f.asked;
  }
}

TEST_F(MixerTest, AnonymousVoicesAreAlwaysAdded) {
  Participant a(1, 1000), b(2, 1000), c(3, 1000), d(4, 1000), anon(9, 4000, AudioFrame::kVadPassive);
  for (Participant* p : {&a, &b, &c, &d, &anon}) mixer_->SetMixabilityStatus(*p, true);
  ASSERT_EQ(0, mixer_->SetAnonymousMixabilityStatus(anon, true));
  mixer_->Process();
  mixer_->Process();
  EXPECT_EQ(3u, receiver_.mixed.size());
  EXPECT_EQ(2, anon.calls);
  // Three heard voices and the anonymous one, above what the three alone give.
  const int16_t withAnonymous = receiver_.last.data[40];
  mixer_->SetMixabilityStatus(anon, false);
  mixer_->Process();
  EXPECT_GT(withAnonymous, receiver_.last.data[40]);
}

TEST_F(MixerTest, PassesReuseFramesAndReturnThemOnFailure) {
  Participant p1(1, 1000), p2(2, 2000, AudioFrame::kVadPassive), p3(3, 3000), anon(4, 10);
  for (Participant* p : {&p1, &p2, &p3, &anon}) mixer_->SetMixabilityStatus(*p, true);
  mixer_->SetAnonymousMixabilityStatus(anon, true);
  mixer_->Process();
  const int32_t created = mixer_->frame_pool().created();
  for (int i = 0; i < 100; ++i) mixer_->Process();
  EXPECT_EQ(created, mixer_->frame_pool().created());  // no frame made after the first pass
  EXPECT_EQ(0, mixer_->frame_pool().out());

  mixer_->frame_pool().FailNextPops(2);  // two frames taken for voices 1 and 2, then none
  EXPECT_EQ(0, mixer_->Process());
  mixer_->frame_pool().FailNextPops(0);
  EXPECT_EQ(0, mixer_->frame_pool().out());
  mixer_->frame_pool().FailNextPops(4);  // no frame for the result either
  EXPECT_EQ(-1, mixer_->Process());
  mixer_->frame_pool().FailNextPops(0);
  EXPECT_EQ(0, mixer_->frame_pool().out());
}

// Channels start and stop on the application's thread while the mixer thread mixes:
// the working lists are never resized under a pass (ThreadSanitizer watches this one).
TEST_F(MixerTest, ChannelsStartingAndStoppingWhileAnotherPlaysDoNotDisturbThePasses) {
  Participant steady(1, 1000);
  ASSERT_EQ(0, mixer_->SetMixabilityStatus(steady, true));
  std::vector<std::unique_ptr<Participant>> others;
  for (int k = 0; k < 12; ++k) others.push_back(std::make_unique<Participant>(10 + k, 500));
  std::atomic<bool> done{false};
  std::thread mixing([&] {
    while (!done.load()) ASSERT_EQ(0, mixer_->Process());
  });
  for (int round = 0; round < 200; ++round) {
    for (auto& p : others) ASSERT_EQ(0, mixer_->SetMixabilityStatus(*p, true));
    for (auto& p : others) ASSERT_EQ(0, mixer_->SetMixabilityStatus(*p, false));
  }
  done = true;
  mixing.join();
  // Alone again, the steady voice is copied through untouched.
  ASSERT_EQ(0, mixer_->Process());
  ASSERT_EQ(0, mixer_->Process());
  EXPECT_EQ(1000, receiver_.last.data[40]);
}

TEST(FramePool, ReturnedFramesAreKeptForReuse) {
  MemoryPool pool;
  AudioFrame* f[4];
  for (auto& p : f) p = pool.PopMemory();
  EXPECT_EQ(4, pool.created());
  for (auto* p : f) pool.PushMemory(p);
  EXPECT_EQ(4, pool.idle());
  for (auto& p : f) p = pool.PopMemory();
  EXPECT_EQ(4, pool.created());
  EXPECT_EQ(-1, f[0]->id);  // handed out clean
  for (auto* p : f) pool.PushMemory(p);
}

TEST(Ramps, CoverBothChannelsOfStereoFrames) {
  AudioFrame f;
  UpdateFrame(f, 0, 0, nullptr, 160, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  for (int i = 0; i < 320; ++i) f.data[i] = 10000;
  AudioFrame in = f;
  RampIn(in);
  EXPECT_EQ(0, in.data[0]);
  EXPECT_EQ(0, in.data[1]);
  EXPECT_EQ(127, in.data[2]);  // 0.0127
  EXPECT_EQ(127, in.data[3]);
  EXPECT_EQ(10000, in.data[158]);
  EXPECT_EQ(10000, in.data[159]);
  EXPECT_EQ(10000, in.data[160]);
  AudioFrame out = f;
  RampOut(out);
  EXPECT_EQ(10000, out.data[0]);
  EXPECT_EQ(10000, out.data[1]);
  EXPECT_EQ(0, out.data[158]);
  EXPECT_EQ(0, out.data[159]);
  EXPECT_EQ(0, out.data[160]);
  EXPECT_EQ(0, out.data[319]);
}

TEST(LevelIndicator, PeakMapsToNineStepsEveryEleventhCall) {
  const struct {
    int16_t peak;
    int32_t level;
  } cases[] = {{30000, 9}, {-32768, 9}, {251, 1}, {250, 0}, {999, 1}, {1000, 1}, {5000, 4}, {21999, 8}, {0, 0}};
  for (const auto& c : cases) {
    LevelIndicator l;
    const int16_t s[2] = {c.peak, 0};
    for (int call = 1; call <= 10; ++call) {
      l.ComputeLevel(s, 2);
      ASSERT_EQ(0, l.GetLevel());
    }
    l.ComputeLevel(s, 2);
    EXPECT_EQ(c.level, l.GetLevel()) << c.peak;
  }
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The 10 ms rhythm on an injected clock: a late pass is followed by passes due at once until
// the missed periods are made up, never by a double pass.
TEST(MixerSchedule, LatePassesAreMadeUpOneAtATime) {
  platform::ManualClock clock(100000);
  platform::ScopedClockOverride use(&clock);
  TickTime::ResetForTesting();
  std::unique_ptr<AudioConferenceMixer> mixer(AudioConferenceMixer::Create(1));
  mixer->Process();
  EXPECT_EQ(10, mixer->TimeUntilNextProcess());
  clock.AdvanceMs(4);
  EXPECT_EQ(6, mixer->TimeUntilNextProcess());
  clock.AdvanceMs(31);  // 35 ms after the mark: three periods, two of them missed
  EXPECT_EQ(0, mixer->TimeUntilNextProcess());
  mixer->Process();
  EXPECT_EQ(0, mixer->TimeUntilNextProcess());
  mixer->Process();
  EXPECT_EQ(0, mixer->TimeUntilNextProcess());
  mixer->Process();
  EXPECT_EQ(5, mixer->TimeUntilNextProcess());  // back on the 10 ms grid
  TickTime::ResetForTesting();
}

}  // namespace
}  // namespace engine
