// The per-frame call hooks: the microphone and speaker gates, the conference mix without
// self-echo, a sound played into a call, the speaker gain and the recording ring.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

constexpr int kRate = 8000;
constexpr int kFrame = kRate / 100;
using Frame = std::array<int16_t, kFrame>;

Frame Constant(int16_t v) {
  Frame f;
  f.fill(v);
  return f;
}

TEST(CallGates, MicrophoneTruthTable) {
  struct Case {
    bool muted, focus, conference;
    int32_t focusState;
    bool disabled, passes;
  };
  const Case cases[] = {
      {false, true, false, kFocusedOutsideConference, false, true},
      {true, true, false, kFocusedOutsideConference, false, false},   // container microphone off
      {false, true, false, kFocusedOutsideConference, true, false},   // call input disabled
      {false, false, false, kNoFocusedCall, false, false},            // put aside, not in conference
      {false, false, true, kNoFocusedCall, false, true},              // conference, nobody focused
      {false, false, true, kFocusedInConference, false, true},        // conference, focus inside it
      {false, false, true, kFocusedOutsideConference, false, false},  // focus on a private call
      {true, false, true, kNoFocusedCall, false, false},
  };
  for (const Case& c : cases) {
    CallGateInputs in{c.muted, c.focus, c.conference, c.focusState, c.disabled};
    EXPECT_EQ(MicrophonePasses(in), c.passes) << c.muted << c.focus << c.conference << c.focusState << c.disabled;
  }
}

TEST(CallGates, SpeakerTruthTable) {
  struct Case {
    bool muted, focus, conference;
    int32_t focusState;
    bool disabled, passes;
  };
  const Case cases[] = {
      {false, true, false, kFocusedOutsideConference, false, true},
      {true, true, false, kFocusedOutsideConference, false, false},
      {false, true, false, kFocusedOutsideConference, true, false},
      {false, false, false, kFocusedOutsideConference, false, false},
      {false, false, true, kNoFocusedCall, false, true},
      {false, true, true, kFocusedInConference, false, true},
      {false, false, true, kFocusedOutsideConference, false, false},
  };
  for (const Case& c : cases) {
    CallGateInputs in{c.muted, c.focus, c.conference, c.focusState, c.disabled};
    EXPECT_EQ(SpeakerPasses(in), c.passes) << c.muted << c.focus << c.conference << c.focusState << c.disabled;
  }
}

class Frames : public ::testing::Test {
 protected:
  Frames() { SetMediaContainerEventSink([](uint32_t, std::string_view) {}); }
  ~Frames() override {
    for (auto& call : calls) {
      VYRVERegister(false, call);
      if (auto m = FindCallMedia(call.get())) m->channel.holder = nullptr;
    }
    SetMediaContainerEventSink(nullptr);
  }
  SIPTransactionHandle Call(uint32_t box, uint32_t serial) {
    calls.push_back(test::MakeCall(box, serial));
    CallMediaFor(calls.back())->channel.holder = nullptr;
    return calls.back();
  }
  int In(const SIPTransactionHandle& call, Frame& f) {
    return SIPVEProcessInputFrame(call, *CallMediaFor(call), MediaContainerOfCall(*call), f.data(), kFrame, kRate);
  }
  int Out(const SIPTransactionHandle& call, Frame& f) {
    return SIPVEProcessOutputFrame(call, *CallMediaFor(call), MediaContainerOfCall(*call), f.data(), kFrame, kRate);
  }
  std::vector<SIPTransactionHandle> calls;
};

TEST_F(Frames, ConferenceMixesTheOthersReceivedAudioButNeverACallsOwn) {
  const uint32_t box = 8001;
  auto a = Call(box, 1), b = Call(box, 2), c = Call(box, 3);
  for (auto& call : {a, b, c}) {
    call->Conference = 1;
    ASSERT_EQ(VYRVERegister(true, call), 1);
  }
  Frame ra = Constant(100), rb = Constant(20), rc = Constant(3);
  Out(a, ra);
  Out(b, rb);
  Out(c, rc);
  EXPECT_EQ(ra, Constant(100));  // nobody focused: the conference is heard
  Frame ma = Constant(1000), mb = Constant(2000), mc = Constant(4000);
  In(a, ma);
  In(b, mb);
  In(c, mc);
  EXPECT_EQ(ma, Constant(1000 + 20 + 3));
  EXPECT_EQ(mb, Constant(2000 + 100 + 3));
  EXPECT_EQ(mc, Constant(4000 + 100 + 20));
  // The sources were consumed: the next frame carries only the microphone.
  Frame again = Constant(1);
  In(a, again);
  EXPECT_EQ(again, Constant(1));
}

TEST_F(Frames, MixSaturatesInsteadOfWrapping) {
  const uint32_t box = 8002;
  auto a = Call(box, 1), b = Call(box, 2);
  for (auto& call : {a, b}) {
    call->Conference = 1;
    VYRVERegister(true, call);
  }
  Frame loud = Constant(30000);
  Out(b, loud);
  Frame mic = Constant(30000);
  In(a, mic);
  EXPECT_EQ(mic, Constant(32767));
}

TEST_F(Frames, CallPutAsideSendsOnlyTheSoundPlayedIntoIt) {
  const uint32_t box = 8003;
  auto a = Call(box, 1);
  VYRVERegister(true, a);
  auto m = CallMediaFor(a);
  int finished = 0;
  m->play.buffer = std::make_shared<AudioRing>(4 * kFrame * 2);
  m->play.rate = kRate;
  const Frame tone = Constant(500);
  m->play.buffer->Write(tone.data(), sizeof tone);
  m->play.buffer->Write(tone.data(), sizeof tone / 2);  // half a frame more: never played
  m->play.finished = [&] { ++finished; };
  m->play.playing = true;

  Frame mic = Constant(7000);
  In(a, mic);  // no focus, no conference: the microphone is gated
  EXPECT_EQ(mic, Constant(500));
  // The local speaker hears the played sound through the echo ring, though the call's own
  // received audio is gated.
  Frame heard = Constant(9);
  Out(a, heard);
  EXPECT_EQ(heard, Constant(0));
  a->Focus = 1;
  VYRVEUpdateActivity(a);
  Frame next = Constant(7000);
  In(a, next);  // the partial block ends the sound: finished once, not mixed
  EXPECT_EQ(next, Constant(7000));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(m->play.playing.load());
  Frame later = Constant(1);
  In(a, later);
  EXPECT_EQ(finished, 1);
}

TEST_F(Frames, SpeakerVolumeReachesEveryCallChannelAtOnceAndTheGateStillHolds) {
  test::DrivenHolder h;
  const uint32_t box = 8004;
  auto a = Call(box, 1);
  auto b = Call(box, 2);
  VYRVERegister(true, a);
  VYRVERegister(true, b);
  auto ma = CallMediaFor(a), mb = CallMediaFor(b);
  ASSERT_EQ(ma->channel.Initialize(), 0);  // no holder yet
  ma->channel.holder = &h.holder;
  mb->channel.holder = &h.holder;
  h.holder.SetSpeakerVolume(169);  // made after this change, b's channel starts with its gain
  ASSERT_EQ(ma->channel.Initialize(), 1);
  ASSERT_EQ(mb->channel.Initialize(), 1);
  auto scalingOf = [&](const std::shared_ptr<CallMedia>& m) {
    float scaling = 0;
    EXPECT_EQ(h.holder.volumeControl->GetChannelOutputVolumeScaling(m->channel.channel, scaling), 0);
    return scaling;
  };
  EXPECT_FLOAT_EQ(scalingOf(ma), 1.0f + 6.0f / 255.0f);
  EXPECT_FLOAT_EQ(scalingOf(mb), 1.0f + 6.0f / 255.0f);
  // The change reaches both channels before either plays another frame.
  h.holder.SetSpeakerVolume(208);
  EXPECT_FLOAT_EQ(scalingOf(ma), 2.0f);
  EXPECT_FLOAT_EQ(scalingOf(mb), 2.0f);
  // The received frame is left to the gate: a muted speaker plays silence.
  MediaContainerFor(box).muteSpeaker = 1;
  Frame g = Constant(1234);
  Out(a, g);
  EXPECT_EQ(g, Constant(0));
  MediaContainerFor(box).muteSpeaker = 0;
  // A deleted channel is no longer asked for (the engine would record a channel it cannot
  // find as its last error), and the other still follows the volume.
  mb->channel.Finalize();
  h.holder.SetSpeakerVolume(100);
  EXPECT_FLOAT_EQ(scalingOf(ma), 1.0f);
  EXPECT_NE(h.holder.base->LastError(), 8002);  // VE_CHANNEL_NOT_VALID
  ma->channel.Finalize();
  // The holder goes with this test; the fixture's unregistering must not reach it after.
  ma->channel.holder = nullptr;
  mb->channel.holder = nullptr;
}

TEST_F(Frames, RecordingMixesSentAndReceivedOnceTheRingHoldsAFrame) {
  const uint32_t box = 8005;
  auto a = Call(box, 1);
  a->Focus = 1;
  VYRVERegister(true, a);
  a->Recording = 1;
  a->RecordToMemory = 1;
  Frame mic = Constant(100);
  In(a, mic);  // the remote ring does not exist yet: nothing recorded
  EXPECT_TRUE(a->RecordPending.empty());
  Frame received = Constant(40);
  Out(a, received);
  Frame mic2 = Constant(100);
  In(a, mic2);
  ASSERT_EQ(a->RecordPending.size(), 1u);
  const auto& block = a->RecordPending[0];
  ASSERT_EQ(block.size(), sizeof(Frame));
  const int16_t* s = reinterpret_cast<const int16_t*>(block.data());
  for (int i = 0; i < kFrame; ++i) ASSERT_EQ(s[i], 140) << i;
  // A busy recording lock loses the frame instead of waiting for it.
  Out(a, received);
  {
    std::lock_guard<std::mutex> busy(a->RecordingLock);
    Frame mic3 = Constant(100);
    In(a, mic3);
    EXPECT_EQ(mic3, Constant(100));
  }
  EXPECT_EQ(a->RecordPending.size(), 1u);
  a->Recording = 0;
}

TEST_F(Frames, RecordingWithAPasswordIsEncipheredAndRekeyedAtEachStart) {
  const uint32_t box = 8006;
  auto a = Call(box, 1);
  a->Focus = 1;
  VYRVERegister(true, a);
  a->RecordPassword = "secret";
  auto record = [&] {
    a->Recording = 1;
    a->RecordToMemory = 1;
    a->RecordPending.clear();
    Frame r = Constant(40);
    Out(a, r);
    Frame mic = Constant(100);
    In(a, mic);
    a->Recording = 0;
    Frame idle = Constant(0);
    In(a, idle);  // the hook sees the recording ended
    EXPECT_EQ(a->RecordPending.size(), 1u);
    return a->RecordPending.empty() ? std::vector<uint8_t>() : a->RecordPending[0];
  };
  const std::vector<uint8_t> first = record();
  const std::vector<uint8_t> second = record();
  ASSERT_EQ(first.size(), sizeof(Frame));
  std::vector<uint8_t> plain(sizeof(Frame));
  const Frame expected = Constant(140);
  std::memcpy(plain.data(), expected.data(), sizeof expected);
  EXPECT_NE(first, plain);
  EXPECT_EQ(first, second);  // a fresh chain from the zero vector at each start
  std::vector<uint8_t> back(first.size());
  ASSERT_EQ(BlowfishDecryptWithKey(6, first.size(), "secret", first.data(), back.data(), BLOWFISH_MODE_CBC), 1);
  EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace media
