// The wave-audio object on the file audio backend with a hand-moved clock: its format and ring
// sizes, the ring distances, what the device plays from the ring (one-shot, looping, from a
// position, 8-bit), the cursors after each 10 ms, the sound heard since an update, muting,
// stopping, and capture into the ring read back in order.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/sound_buffer.h"
#include "platform/audio/file_backend.h"
#include "platform/time.h"

namespace media {
namespace {

using platform::audio::FileBackend;

std::vector<int16_t> Ramp(size_t n, int16_t start = 1) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(start + static_cast<int>(i) * 7);
  return v;
}

class SoundBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock_);
    platform::audio::SetBackend(&backend_);
  }
  void TearDown() override {
    platform::audio::SetBackend(nullptr);
    platform::SetClock(nullptr);
  }
  // Moves the clock by 10 ms steps, updating the play cursors after each.
  void Steps(VYRAUDIO& a, int n) {
    for (int i = 0; i < n; ++i) {
      clock_.AdvanceMs(10);
      a.UpdatePlayCursors();
    }
  }
  platform::ManualClock clock_{1000};
  FileBackend backend_;
};

TEST(SoundBufferFormat, SizesFollowTheFormat) {
  struct Case {
    int channels, rate, bits, size;
    int bytesPerSecond, blockAlign;
    uint32_t bufferSize;
    float seconds;
    size_t levelRing;
  };
  const Case cases[] = {
      {1, 8000, 16, -1, 16000, 2, 32000, 2.0f, 160},
      {2, 44100, 16, -1, 176400, 4, 352800, 2.0f, 1764},
      {1, 8000, 8, 1001, 8000, 1, 1001, 1001 / 8000.0f, 80},
      {2, 8000, 8, 1001, 16000, 2, 1000, 1000 / 16000.0f, 160},  // whole blocks only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytesPerSecond);
    auto a = VYRAUDIO::Init(c.channels, c.rate, c.bits, c.size, 1.0);
    ASSERT_TRUE(a);
    EXPECT_EQ(c.bytesPerSecond, a->bytesPerSecond);
    EXPECT_EQ(c.blockAlign, a->blockAlign);
    EXPECT_EQ(c.bufferSize, a->bufferSize);
    EXPECT_FLOAT_EQ(c.seconds, a->bufferSeconds);
    EXPECT_EQ(c.levelRing, a->levelRing.Capacity());
    EXPECT_EQ(0, a->open);
    EXPECT_EQ(-1, a->deviceId);
  }
  // Formats and sizes no device takes.
  EXPECT_FALSE(VYRAUDIO::Init(0, 8000, 16, -1, 1.0));
  EXPECT_FALSE(VYRAUDIO::Init(3, 8000, 16, -1, 1.0));
  EXPECT_FALSE(VYRAUDIO::Init(1, 8000, 24, -1, 1.0));
  EXPECT_FALSE(VYRAUDIO::Init(1, 0, 16, -1, 1.0));
  EXPECT_FALSE(VYRAUDIO::Init(2, 8000, 16, 3, 1.0));
  EXPECT_FALSE(VYRAUDIO::Init(1, 8000, 16, -5, 1.0));
}

TEST(SoundBufferFormat, RingDistanceWrapsOverTheBuffer) {
  auto a = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
  ASSERT_TRUE(a);
  const struct { uint32_t from, to, distance; } cases[] = {
      {31900, 100, 200}, {100, 100, 0}, {100, 31900, 31800}, {0, 31999, 31999}, {31999, 0, 1}};
  for (const auto& c : cases) EXPECT_EQ(c.distance, a->RingDistance(c.from, c.to)) << c.from << " -> " << c.to;
}

TEST_F(SoundBufferTest, OneShotPlaysTheRingOnceAndCursorsFollowEachTenMs) {
  auto a = VYRAUDIO::Init(1, 8000, 16, 1600, 1.0);  // 100 ms
  ASSERT_TRUE(a);
  EXPECT_EQ(0, a->Play(0, false));  // no device yet
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  EXPECT_FALSE(a->OpenPlaybackDevice(-1));  // open once
  const auto ramp = Ramp(800);
  ASSERT_EQ(1, a->WritePlayback(1600, ramp.data()));
  EXPECT_EQ(0u, a->fillPosition);  // wrapped round
  ASSERT_EQ(1, a->Play(0, false));
  EXPECT_EQ(1, a->playing);
  EXPECT_EQ(0u, a->playCursor);
  for (int step = 1; step <= 9; ++step) {
    SCOPED_TRACE(step);
    clock_.AdvanceMs(10);
    ASSERT_EQ(1, a->UpdatePlayCursors());
    EXPECT_EQ(160u, a->playedSinceUpdate);
    EXPECT_EQ(static_cast<uint32_t>(step) * 160, a->playCursor);
    EXPECT_EQ(uint64_t{static_cast<uint32_t>(step) * 160u}, a->playedInAll);
    EXPECT_EQ(a->RingDistance(a->playCursor, a->writeCursor), a->deviceLead);
    EXPECT_GT(a->deviceLead, 0u);
    // What was heard in the last 10 ms, not what was queued.
    std::vector<int16_t> heard(80);
    ASSERT_EQ(160u, a->ReadPlayed(160, heard.data()));
    EXPECT_EQ(0, std::memcmp(heard.data(), ramp.data() + (step - 1) * 80, 160));
    EXPECT_EQ(0u, a->ReadPlayed(320, heard.data()));  // more than was heard
  }
  Steps(*a, 1);
  EXPECT_EQ(0, a->playing);  // the end of the ring ends a one-shot
  Steps(*a, 3);
  EXPECT_EQ(0u, a->playedSinceUpdate);
  const auto rendered = backend_.Rendered("file:out");
  EXPECT_EQ(800u, rendered.frames);
  ASSERT_GE(rendered.kept.size(), ramp.size());
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), rendered.kept.begin()));
}

TEST_F(SoundBufferTest, LoopingAndStartPositionsPlayTheRightBytes) {
  struct Case {
    const char* name;
    uint32_t position;
    bool loop;
    int steps;
    std::vector<size_t> samples;  // ring samples in the order the device plays them
    uint32_t cursor;
  };
  std::vector<size_t> looped;
  for (size_t i = 0; i < 960; ++i) looped.push_back(i % 400);
  std::vector<size_t> tail;
  for (size_t i = 200; i < 400; ++i) tail.push_back(i);
  const Case cases[] = {
      {"loop", 0, true, 12, looped, 1920 % 800},
      {"from the middle", 400, false, 5, tail, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = VYRAUDIO::Init(1, 8000, 16, 800, 1.0);  // 50 ms
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->OpenPlaybackDevice(0));
    const auto ramp = Ramp(400);
    a->WritePlayback(800, ramp.data());
    ASSERT_EQ(1, a->Play(c.position, c.loop));
    EXPECT_EQ(uint64_t{c.position}, a->playedInAll);
    Steps(*a, c.steps);
    EXPECT_EQ(c.cursor, a->playCursor);
    EXPECT_EQ(c.loop ? 1 : 0, a->playing);
    EXPECT_EQ(uint64_t{c.position} + c.samples.size() * 2, a->playedInAll);
    a.reset();  // the device is let go with the object
    // The device took its lead past what was heard when it was let go.
    const auto rendered = backend_.Rendered("file:out");
    ASSERT_GE(rendered.frames, c.samples.size());
    if (!c.loop) EXPECT_EQ(c.samples.size(), rendered.frames);
    for (size_t i = 0; i < c.samples.size(); ++i) ASSERT_EQ(ramp[c.samples[i]], rendered.kept[i]) << i;
  }
}

TEST_F(SoundBufferTest, EightBitSoundsAreWidenedForTheDeviceAndCountInTheirOwnBytes) {
  auto a = VYRAUDIO::Init(1, 8000, 8, 400, 1.0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  std::vector<uint8_t> bytes(400);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  a->WritePlayback(400, bytes.data());
  ASSERT_EQ(1, a->Play(0, false));
  Steps(*a, 1);
  EXPECT_EQ(80u, a->playCursor);
  std::vector<uint8_t> heard(80);
  ASSERT_EQ(80u, a->ReadPlayed(80, heard.data()));
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), bytes.begin()));
  Steps(*a, 5);
  const auto rendered = backend_.Rendered("file:out");
  ASSERT_EQ(400u, rendered.frames);
  for (size_t i = 0; i < 400; ++i) ASSERT_EQ((static_cast<int>(i % 256) - 128) * 256, rendered.kept[i]) << i;
}

TEST_F(SoundBufferTest, WritesWrapAndSilenceFillsWhereNoSamplesAreGiven) {
  auto a = VYRAUDIO::Init(1, 8000, 16, 800, 1.0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  const auto ramp = Ramp(400, 100);
  a->WritePlayback(800, ramp.data());
  a->WritePlayback(600, nullptr);  // silence over bytes 0..599
  EXPECT_EQ(600u, a->fillPosition);
  a->WritePlayback(400, ramp.data());  // bytes 600..799 and 0..199: wraps
  EXPECT_EQ(200u, a->fillPosition);
  EXPECT_EQ(0, a->WritePlayback(801, nullptr));  // more than the ring
  ASSERT_EQ(1, a->Play(0, false));
  Steps(*a, 6);
  const auto rendered = backend_.Rendered("file:out");
  ASSERT_EQ(400u, rendered.frames);
  for (size_t i = 0; i < 400; ++i) {
    const int16_t expected = i < 100 ? ramp[100 + i] : i < 300 ? 0 : ramp[i - 300];
    ASSERT_EQ(expected, rendered.kept[i]) << i;
  }
}

TEST_F(SoundBufferTest, MuteKeepsPlayingAndStopGoesBackToTheStart) {
  auto a = VYRAUDIO::Init(1, 8000, 16, 1600, 1.0);
  ASSERT_TRUE(a);
  EXPECT_EQ(0, a->Stop());  // neither playing nor capturing: nothing to do
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  EXPECT_EQ(0, a->Stop());
  a->WritePlayback(1600, Ramp(800).data());
  ASSERT_EQ(1, a->Play(0, true));
  a->SetMute(true);
  a->SetMute(true);
  EXPECT_EQ(1, a->muted);
  Steps(*a, 3);
  EXPECT_EQ(480u, a->playCursor);  // a muted object moves on
  // The device got the four segments queued at the start, then silence.
  auto rendered = backend_.Rendered("file:out");
  ASSERT_GT(rendered.frames, 320u);
  ASSERT_EQ(rendered.frames, rendered.kept.size());
  const auto ramp = Ramp(800);
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + 320, rendered.kept.begin()));
  for (size_t i = 320; i < rendered.kept.size(); ++i) ASSERT_EQ(0, rendered.kept[i]) << i;
  a->SetMute(false);
  EXPECT_EQ(0, a->muted);
  const size_t mutedFrames = rendered.kept.size();
  Steps(*a, 1);
  rendered = backend_.Rendered("file:out");
  ASSERT_GT(rendered.kept.size(), mutedFrames);
  EXPECT_NE(0, rendered.kept.back());  // sound again
  EXPECT_EQ(0, a->Stop());
  EXPECT_EQ(0, a->playing);
  EXPECT_EQ(0u, a->playCursor);
  const uint64_t taken = backend_.Rendered("file:out").frames;
  Steps(*a, 2);
  EXPECT_EQ(0u, a->playedSinceUpdate);
  EXPECT_EQ(taken, backend_.Rendered("file:out").frames);  // nothing goes to the device after the stop
}

TEST_F(SoundBufferTest, PauseHoldsThePlaceAndPlayingOnFromItLeavesNoGapOrRepeat) {
  auto a = VYRAUDIO::Init(1, 8000, 16, 1600, 1.0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  const auto ramp = Ramp(800);
  a->WritePlayback(1600, ramp.data());
  EXPECT_EQ(0, a->Pause());  // not playing: nothing to do
  ASSERT_EQ(1, a->Play(0, false));
  Steps(*a, 3);
  EXPECT_EQ(480u, a->PlayPosition());
  EXPECT_EQ(0, a->Pause());
  EXPECT_EQ(0, a->playing);
  EXPECT_FALSE(a->PlayedToEnd());
  Steps(*a, 5);  // paused: the place stays
  EXPECT_EQ(480u, a->PlayPosition());
  EXPECT_EQ(0u, a->playedSinceUpdate);
  ASSERT_EQ(1, a->Play(a->PlayPosition(), false));
  Steps(*a, 12);
  // Played to the end, it stands at the ring's size. The device took the segments queued
  // ahead before the pause (dropped unheard, as a reset drops them), then the sound again from
  // the 240th sample, where it was heard up to, to its end.
  EXPECT_TRUE(a->PlayedToEnd());
  EXPECT_EQ(1600u, a->PlayPosition());
  const auto rendered = backend_.Rendered("file:out");
  ASSERT_GE(rendered.frames, 800u);
  ASSERT_EQ(rendered.frames, rendered.kept.size());
  const size_t before = rendered.kept.size() - 560;
  ASSERT_GE(before, 240u);
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.begin() + before, rendered.kept.begin()));
  EXPECT_TRUE(std::equal(ramp.begin() + 240, ramp.end(), rendered.kept.begin() + before));
  // A looping object stands within the ring however often it went round.
  ASSERT_EQ(1, a->Play(1500, true));
  Steps(*a, 3);
  EXPECT_EQ((1500u + 480u) % 1600u, a->PlayPosition());
  EXPECT_FALSE(a->PlayedToEnd());
  a->Stop();
}

TEST_F(SoundBufferTest, ASoundPlayedWholeBetweenTwoPollsHasEnded) {
  // 30 ms, all queued at the start and played before the next poll: the play cursor is back
  // where it started, so no bytes count as played, yet the sound is over.
  auto a = VYRAUDIO::Init(1, 8000, 16, 480, 1.0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  a->WritePlayback(480, Ramp(240).data());
  ASSERT_EQ(1, a->Play(0, false));
  clock_.AdvanceMs(100);
  ASSERT_EQ(1, a->UpdatePlayCursors());
  EXPECT_EQ(0u, a->playedSinceUpdate);
  EXPECT_EQ(0, a->playing);
  EXPECT_TRUE(a->PlayedToEnd());
  EXPECT_EQ(480u, a->PlayPosition());
  EXPECT_EQ(240u, backend_.Rendered("file:out").frames);
}

TEST_F(SoundBufferTest, ClosedPlaybackKeepsItsMeterAndRefusesTheRing) {
  auto a = VYRAUDIO::Init(1, 8000, 16, 1600, 1.0);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->OpenPlaybackDevice(-1));
  a->WritePlayback(1600, Ramp(800).data());
  ASSERT_EQ(1, a->Play(0, false));
  Steps(*a, 2);
  a->levelRing.Write(Ramp(80).data(), 160);
  a->ClosePlayback();
  EXPECT_EQ(0, a->open);
  EXPECT_EQ(0, a->playing);
  EXPECT_EQ(0, a->Play(0, false));
  EXPECT_EQ(0, a->WritePlayback(160, nullptr));
  std::vector<int16_t> out(80);
  EXPECT_EQ(0u, a->ReadPlayed(160, out.data()));
  EXPECT_EQ(160u, a->levelRing.Size());
  // The device may be opened again for a new sound.
  EXPECT_TRUE(a->OpenPlaybackDevice(-1));
}

TEST_F(SoundBufferTest, CaptureFillsTheRingInOrderAndReadsOnlyWhatIsReady) {
  const auto source = Ramp(4000, 5);
  ASSERT_TRUE(backend_.SetCaptureSamples("file:in", source));
  auto a = VYRAUDIO::Init(1, 8000, 16, 800, 1.0);  // 50 ms ring
  ASSERT_TRUE(a);
  EXPECT_EQ(0, a->StartCapture());  // no device yet
  ASSERT_TRUE(a->OpenCaptureDevice(-1));
  EXPECT_FALSE(a->OpenPlaybackDevice(-1));  // one device per object
  ASSERT_EQ(1, a->StartCapture());
  ASSERT_EQ(1, a->UpdateCaptureCursors());
  EXPECT_EQ(0u, a->readyToRead);  // the read position has caught up with the read cursor
  std::vector<int16_t> block(80);
  EXPECT_EQ(0, a->ReadCapture(160, block.data()));
  size_t next = 0;
  // 12 steps of 10 ms go round the 50 ms ring more than twice.
  for (int step = 1; step <= 12; ++step) {
    SCOPED_TRACE(step);
    clock_.AdvanceMs(10);
    ASSERT_EQ(1, a->UpdateCaptureCursors());
    EXPECT_EQ(160u, a->capturedSinceUpdate);
    EXPECT_EQ(160u, a->readyToRead);
    EXPECT_EQ((step * 160u) % 800u, a->readCursor);
    ASSERT_EQ(1, a->ReadCapture(160, block.data()));
    EXPECT_EQ(0, std::memcmp(block.data(), source.data() + next, 160));
    next += 80;
    EXPECT_EQ(0, a->ReadCapture(160, block.data()));  // nothing more before the next update
  }
  EXPECT_EQ(0, a->Stop());
  EXPECT_EQ(0, a->capturing);
  clock_.AdvanceMs(30);
  a->UpdateCaptureCursors();
  EXPECT_EQ(0u, a->capturedSinceUpdate);
  // Capture starts again after a stop.
  ASSERT_EQ(1, a->StartCapture());
  clock_.AdvanceMs(10);
  a->UpdateCaptureCursors();
  EXPECT_EQ(160u, a->readyToRead);
}

}  // namespace
}  // namespace media
