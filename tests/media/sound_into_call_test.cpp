// Sounds played into a call from sox-made wave files: stereo arrives as its mono average,
// 8-bit audio is refused, seeking past the end ends the sound at the next frame, pausing
// holds it, and a sound at another rate is resampled per frame.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "media/sound_into_call.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

std::array<int16_t, 80> Silence() { return {}; }

// The fixture registers a call whose only audio is the sound under test, and Sent() stands in for
// the clock: each call takes the next 80 samples, 10 ms at 8 kHz. A test therefore moves a sound
// on simply by asking for frames, and end callbacks are counted between those requests.
class SoundIntoCall : public ::testing::Test {
 protected:
  SoundIntoCall() {
    SetMediaContainerEventSink([](uint32_t, std::string_view) {});
    base = ::testing::TempDir() + "media_sound_" + std::to_string(::getpid());
    call = test::MakeCall(9401, 1);  // no focus, no conference: only the sound is sent
    CallMediaFor(call)->channel.holder = nullptr;
    VYRVERegister(true, call);
  }
  ~SoundIntoCall() override {
    VYRVERegister(false, call);
    SetMediaContainerEventSink(nullptr);
    std::string cmd = "rm -f '" + base + "'*";
    std::system(cmd.c_str());
  }
  std::array<int16_t, 80> Sent() {
    std::array<int16_t, 80> f;
    // The filler is neither silence nor an expected value, so a frame that was never written can't
    // pass for a silent one.
    f.fill(12345);
    SIPVEProcessInputFrame(call, *CallMediaFor(call), MediaContainerOfCall(*call), f.data(), 80, 8000);
    return f;
  }
  std::string base;
  SIPTransactionHandle call;
};

TEST_F(SoundIntoCall, StereoFileIsSentAsItsMonoAverageThenEndsOnce) {
  const std::string wav = base + "lr.wav";
  std::string cmd = "sox -n -r 8000 -c 2 -b 16 '" + wav + "' synth 0.05 sine 300 sine 700 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  SoundData sound;
  ASSERT_TRUE(LoadSoundFile(wav.c_str(), &sound));
  ASSERT_EQ(sound.channels, 2);
  // 0.05 s at 8 kHz is 400 frames of two 16-bit samples, exactly five sent frames with no
  // remainder.
  ASSERT_EQ(sound.pcm.size(), 400u * 4);
  std::vector<int16_t> expected(400);
  const int16_t* s = reinterpret_cast<const int16_t*>(sound.pcm.data());
  // The sum is formed in 32 bits, so two loud samples can't overflow. The shift rounds down: -3
  // becomes -2, where a division would give -1, and the comparison below is exact.
  for (int i = 0; i < 400; ++i) expected[i] = static_cast<int16_t>((int32_t{s[2 * i]} + s[2 * i + 1]) >> 1);
  int finished = 0, status = -1;
  ASSERT_EQ(PlaySoundIntoCall(call, sound, [&] { ++finished; }, &status), 1);
  EXPECT_EQ(status, kSoundDone);
  for (int k = 0; k < 5; ++k) {
    auto f = Sent();
    for (int i = 0; i < 80; ++i) ASSERT_EQ(f[i], expected[k * 80 + i]) << k << ":" << i;
  }
  // Sending the last full frame doesn't end the sound. The end is reported by the next request,
  // which finds nothing left, and later requests don't repeat it.
  EXPECT_EQ(finished, 0);
  auto after = Sent();
  EXPECT_EQ(after, Silence());
  EXPECT_EQ(finished, 1);
  Sent();
  EXPECT_EQ(finished, 1);
}

TEST_F(SoundIntoCall, EightBitAudioIsRefused) {
  const std::string wav = base + "u8.wav";
  std::string cmd = "sox -n -r 8000 -c 1 -b 8 -e unsigned-integer '" + wav + "' synth 0.05 sine 300 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  SoundData sound;
  // The loader accepts the 8-bit file; the refusal comes from PlaySoundIntoCall, which gives a
  // status and leaves nothing playing.
  ASSERT_TRUE(LoadSoundFile(wav.c_str(), &sound));
  int status = -1;
  EXPECT_EQ(PlaySoundIntoCall(call, sound, nullptr, &status), 0);
  EXPECT_EQ(status, kSoundNot16Bit);
  EXPECT_FALSE(CallMediaFor(call)->play.playing.load());
}

TEST_F(SoundIntoCall, SeekPastTheEndEndsAtTheNextFrameAndPauseHolds) {
  SoundData sound;
  sound.pcm.assign(1600, 0);
  // Each of the 800 samples holds its own index, so the first value of a sent frame tells the
  // position it was read from.
  for (size_t i = 0; i < 800; ++i) reinterpret_cast<int16_t*>(sound.pcm.data())[i] = static_cast<int16_t>(i);
  int finished = 0;
  ASSERT_EQ(SeekSoundIntoCall(call, sound, 50, [&] { ++finished; }), 1);  // from sample 400
  auto f = Sent();
  EXPECT_EQ(f[0], 400);
  ASSERT_EQ(PauseSoundIntoCall(call), 1);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Sent(), Silence());
  EXPECT_EQ(finished, 0);
  ASSERT_EQ(ResumeSoundIntoCall(call), 1);
  // 400 plus the 80 sent before the pause: the ten silent frames used up none of the sound.
  EXPECT_EQ(Sent()[0], 480);  // continues where it stood
  // 5000 ms is far beyond this 100 ms sound, yet the seek is accepted and the end comes with the
  // next frame. Both sounds share the counter, so exactly one end is reported between the replaced
  // sound and the new one.
  ASSERT_EQ(SeekSoundIntoCall(call, sound, 5000, [&] { ++finished; }), 1);
  Sent();
  EXPECT_EQ(finished, 1);
}

TEST_F(SoundIntoCall, SoundAtAnotherRateIsResampledPerFrame) {
  const std::string wav = base + "16k.wav";
  std::string cmd = "sox -n -r 16000 -c 1 -b 16 '" + wav + "' synth 0.2 sine 500 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  SoundData sound;
  ASSERT_TRUE(LoadSoundFile(wav.c_str(), &sound));
  ASSERT_EQ(sound.samplesPerSecond, 16000);
  int status = -1;
  ASSERT_EQ(PlaySoundIntoCall(call, sound, nullptr, &status), 1);
  std::vector<int16_t> sent;
  // Each 80-sample frame uses 160 source samples, so the 3200 samples of the file last 20 frames.
  for (int k = 0; k < 20; ++k) {
    auto f = Sent();
    sent.insert(sent.end(), f.begin(), f.end());
  }
  ASSERT_EQ(sent.size(), 1600u);  // 200 ms at the call's 8 kHz
  // A 500 Hz tone at 8 kHz: 16 samples a period, so 100 periods, about 200 sign changes.
  int crossings = 0;
  // Starting at 80 leaves out the first frame. The remaining 1520 samples hold 95 periods, which
  // is why 190 changes are expected and not 200.
  for (size_t i = 80; i + 1 < sent.size(); ++i) crossings += (sent[i] < 0) != (sent[i + 1] < 0);
  EXPECT_NEAR(crossings, 190, 6);
}

// The end callback starts another sound from inside the frame request that ended the first, so
// finishing the old sound must not clear the new one.
TEST_F(SoundIntoCall, TheEndMayStartTheNextSoundAtOnce) {
  SoundData first, second;
  // 160 bytes are 80 samples, one frame, so each sound runs dry on its second request.
  first.pcm.assign(160, 0);
  second.pcm.assign(160, 0);
  reinterpret_cast<int16_t*>(second.pcm.data())[0] = 777;
  int ends = 0;
  std::function<void()> startSecond = [&] {
    ++ends;
    if (ends == 1) SeekSoundIntoCall(call, second, 0, [&] { ++ends; });
  };
  ASSERT_EQ(SeekSoundIntoCall(call, first, 0, startSecond), 1);
  Sent();          // the first sound's only frame
  Sent();          // runs dry: its end starts the second sound
  EXPECT_EQ(ends, 1);
  // The marker is the second sound's first sample: the frame that ended the first sound took
  // nothing from it.
  EXPECT_EQ(Sent()[0], 777);
  Sent();
  EXPECT_EQ(ends, 2);
}

}  // namespace
}  // namespace media
