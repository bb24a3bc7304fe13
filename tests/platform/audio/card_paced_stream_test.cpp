// A stream over a device with its own clock (a sound card) follows the device, not our clock:
// what may be written is what the card has room for, what may be read is what it has captured,
// and the position reported is the card's, so the delay the engine derives (and hands to the
// echo canceller) is the true one, the card's buffer included. The card here is a stand-in
// whose queue the test sets; the injected clock never moves.
#include <gtest/gtest.h>

#include "platform/audio/paced_client.h"
#include "platform/time.h"

namespace platform::audio {
namespace {

class Card : public PacedAudioClient {
 public:
  explicit Card(EDataFlow flow) : PacedAudioClient(flow, MakePcm16Format(1, 8000)) {}
  int64_t queue = 0;  // what the card holds
  UINT32 rendered = 0, captured = 0;

 protected:
  bool Supports(const WAVEFORMATEX& f) override { return f.nSamplesPerSec == 8000 && f.nChannels == 1; }
  HRESULT OpenDevice(const WAVEFORMATEX&, UINT32) override { return S_OK; }
  void Rendered(const int16_t*, UINT32 frames) override {
    rendered += frames;
    queue += frames;
  }
  void Capture(int16_t* samples, UINT32 frames) override {
    std::fill_n(samples, frames, 1);
    captured += frames;
    queue -= frames;
  }
  int64_t DeviceQueue() override { return queue; }
};

struct CardPacedStream : ::testing::Test {
  void SetUp() override { SetClock(&clock); }
  void TearDown() override { SetClock(nullptr); }
  ManualClock clock{1000};
};

TEST_F(CardPacedStream, PlayoutFollowsTheCardsRoomAndReportsItsTrueDelay) {
  Card card(eRender);
  ASSERT_EQ(S_OK, card.Initialize(MakePcm16Format(1, 8000), 0));
  ASSERT_EQ(S_OK, card.Start());
  UINT32 buffer = 0, padding = 0;
  ASSERT_EQ(S_OK, card.GetBufferSize(&buffer));
  ASSERT_EQ(640u, buffer);
  // Empty card: the whole buffer may be written, though our clock stands still.
  EXPECT_EQ(WaitResult::kReady, card.WaitForBuffer(0));
  BYTE* data = nullptr;
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(S_OK, card.GetBuffer(80, &data));
    ASSERT_EQ(S_OK, card.ReleaseBuffer(80, 0));
  }
  ASSERT_EQ(S_OK, card.GetCurrentPadding(&padding));
  EXPECT_EQ(640u, padding);
  EXPECT_EQ(AUDCLNT_E_BUFFER_TOO_LARGE, card.GetBuffer(80, &data)) << "the card is full";
  // The card played 100 ms worth: room again, and the delay is what it still holds.
  card.queue -= 320;
  ASSERT_EQ(S_OK, card.GetCurrentPadding(&padding));
  EXPECT_EQ(320u, padding);
  UINT64 position = 0;
  ASSERT_EQ(S_OK, card.GetClockPosition(&position));
  EXPECT_EQ(320u, position) << "640 written, 320 still in the card";
  EXPECT_EQ(S_OK, card.GetBuffer(320, &data));
  EXPECT_EQ(S_OK, card.ReleaseBuffer(320, 0));
  EXPECT_EQ(960u, card.rendered) << "nothing dropped";
}

TEST_F(CardPacedStream, CaptureReadsWhatTheCardHasCaptured) {
  Card card(eCapture);
  ASSERT_EQ(S_OK, card.Initialize(MakePcm16Format(1, 8000), 0));
  ASSERT_EQ(S_OK, card.Start());
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  EXPECT_EQ(AUDCLNT_S_BUFFER_EMPTY, card.GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr));
  // The card has 30 ms ready although our clock has not moved: three whole periods are read.
  card.queue = 240;
  EXPECT_EQ(WaitResult::kReady, card.WaitForBuffer(0));
  int periods = 0;
  while (card.GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr) == S_OK) {
    EXPECT_EQ(80u, frames);
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(1, reinterpret_cast<int16_t*>(data)[79]) << "the card's samples, no filling";
    ASSERT_EQ(S_OK, card.ReleaseCaptureBuffer(frames));
    ++periods;
  }
  EXPECT_EQ(3, periods);
  UINT64 position = 0;
  ASSERT_EQ(S_OK, card.GetClockPosition(&position));
  EXPECT_EQ(240u, position);
}

}  // namespace
}  // namespace platform::audio
