// A stream over a device with its own clock (a sound card) follows the device, not our clock:
// what may be written is what the card has room for, what may be read is what it has captured,
// and the position reported is the card's, so the delay the engine derives (and hands to the
// echo canceller) is the true one, the card's buffer included. The card here is a stand-in
// whose queue the test sets; the injected clock never moves.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/audio/paced_client.h"
#include "platform/time.h"

namespace platform::audio {
namespace {

class Card : public PacedAudioClient {
 public:
  explicit Card(EDataFlow flow) : PacedAudioClient(flow, MakePcm16Format(1, 8000)) {}
  int64_t queue = 0;  // what the card holds
  UINT32 rendered = 0, captured = 0;
  UINT32 granted = 0;       // the buffer the card grants (0: what was asked)
  bool gone = false;        // unplugged: the queue cannot be asked, writes and reads fail
  bool refuses = false;     // writes and reads fail, the queue still answers
  uint64_t overrun = 0;     // frames the card lost at its next read
  void Lose(uint64_t frames) { overrun = frames; }
  int64_t hardware = 0;     // of the queue, in the card's hardware: it cannot give them back

 protected:
  bool Supports(const WAVEFORMATEX& f) override { return f.nSamplesPerSec == 8000 && f.nChannels == 1; }
  HRESULT OpenDevice(const WAVEFORMATEX&, UINT32* bufferFrames) override {
    if (granted) *bufferFrames = granted;
    return S_OK;
  }
  bool Rendered(const int16_t*, UINT32 frames) override {
    if (gone || refuses) return false;
    rendered += frames;
    queue += frames;
    return true;
  }
  bool Capture(int16_t* samples, UINT32 frames) override {
    if (gone || refuses) return false;
    if (overrun) {
      CaptureOverrun(overrun, static_cast<uint64_t>(queue));
      overrun = 0;
    }
    std::fill_n(samples, frames, 1);
    captured += frames;
    queue -= frames;
    return true;
  }
  int64_t DeviceQueue() override { return gone ? kDeviceFailed : queue; }
  // What a card gives back of its queue: all but what its hardware already holds.
  UINT32 Unrendered(UINT32 frames) override {
    const UINT32 back = static_cast<UINT32>(std::min<int64_t>(frames, std::max<int64_t>(0, queue - hardware)));
    queue -= back;
    return back;
  }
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

// Frames taken back from a card are the card's to give: as many as it gives back leave its
// queue, the delay falls by as much, and the position (what it has played) stays.
TEST_F(CardPacedStream, PlayoutTakenBackLeavesTheCardsQueueAndKeepsItsPosition) {
  Card card(eRender);
  ASSERT_EQ(S_OK, card.Initialize(MakePcm16Format(1, 8000), 0));
  ASSERT_EQ(S_OK, card.Start());
  BYTE* data = nullptr;
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(S_OK, card.GetBuffer(80, &data));
    ASSERT_EQ(S_OK, card.ReleaseBuffer(80, 0));
  }
  card.queue -= 100;  // played
  card.hardware = 60;  // in the card's hardware: no longer to be had
  UINT64 before = 0, after = 0;
  ASSERT_EQ(S_OK, card.GetClockPosition(&before));
  EXPECT_EQ(100u, before);
  UINT32 dropped = 0, padding = 0;
  ASSERT_EQ(S_OK, card.DropQueued(200, &dropped));
  EXPECT_EQ(160u, dropped) << "220 queued, 60 of them in the hardware";
  ASSERT_EQ(S_OK, card.GetCurrentPadding(&padding));
  EXPECT_EQ(60u, padding);
  ASSERT_EQ(S_OK, card.GetClockPosition(&after));
  EXPECT_EQ(before, after);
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

// A card that is unplugged mid-stream: the stream stops answering as a stream of a working
// device, at once and for good, whichever call meets the failure first, so no writer spins on a
// card that takes nothing; the thread waiting for it is woken at once to find out.
TEST_F(CardPacedStream, AnUnpluggedCardInvalidatesTheStream) {
  for (const bool failsOnWrite : {true, false}) {
    SCOPED_TRACE(failsOnWrite ? "the write fails" : "the card cannot be asked");
    Card card(eRender);
    ASSERT_EQ(S_OK, card.Initialize(MakePcm16Format(1, 8000), 0));
    ASSERT_EQ(S_OK, card.Start());
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, card.GetBuffer(80, &data));
    ASSERT_EQ(S_OK, card.ReleaseBuffer(80, 0));
    (failsOnWrite ? card.refuses : card.gone) = true;
    UINT32 padding = 0;
    if (failsOnWrite) {
      card.queue = 0;
      ASSERT_EQ(S_OK, card.GetBuffer(80, &data));
      EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, card.ReleaseBuffer(80, 0));
    } else {
      EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, card.GetCurrentPadding(&padding));
    }
    EXPECT_EQ(WaitResult::kReady, card.WaitForBuffer(5000)) << "woken to meet the failure";
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, card.GetCurrentPadding(&padding));
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, card.GetBuffer(80, &data));
    UINT64 position = 0;
    EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, card.GetClockPosition(&position));
    EXPECT_EQ(80u, card.rendered);
  }
  Card mic(eCapture);
  ASSERT_EQ(S_OK, mic.Initialize(MakePcm16Format(1, 8000), 0));
  ASSERT_EQ(S_OK, mic.Start());
  mic.queue = 160;
  mic.refuses = true;
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, mic.GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr));
}

// The card's own buffer bounds the stream when it is smaller than asked; a capture overrun the
// card reports is made up with silence of the lost length, but never with more than the buffer
// has room for; and the age of a packet counts what the card holds.
TEST_F(CardPacedStream, TheCardsGrantedBufferOverrunAndDelayCount) {
  Card speaker(eRender);
  speaker.granted = 400;
  ASSERT_EQ(S_OK, speaker.Initialize(MakePcm16Format(1, 8000), 0));
  UINT32 buffer = 0;
  ASSERT_EQ(S_OK, speaker.GetBufferSize(&buffer));
  EXPECT_EQ(400u, buffer) << "the card holds 50 ms, not the 80 ms asked";
  ASSERT_EQ(S_OK, speaker.Start());
  BYTE* data = nullptr;
  EXPECT_EQ(AUDCLNT_E_BUFFER_TOO_LARGE, speaker.GetBuffer(480, &data));
  EXPECT_EQ(S_OK, speaker.GetBuffer(400, &data));
  EXPECT_EQ(S_OK, speaker.ReleaseBuffer(400, 0));

  for (const uint64_t lost : {uint64_t{240}, uint64_t{100000}}) {
    SCOPED_TRACE(lost);
    Card mic(eCapture);
    ASSERT_EQ(S_OK, mic.Initialize(MakePcm16Format(1, 8000), 0));
    ASSERT_EQ(S_OK, mic.GetBufferSize(&buffer));
    ASSERT_EQ(S_OK, mic.Start());
    mic.queue = 160;
    mic.Lose(lost);
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 qpc = 0;
    uint64_t silent = 0, sound = 0;
    bool first = true;
    while (mic.GetCaptureBuffer(&data, &frames, &flags, nullptr, &qpc) == S_OK) {
      if (first) {
        // The card holds 20 ms, so the first 10 ms packet was complete 10 ms ago.
        EXPECT_EQ((clock.MonotonicUs() - 10000) * 10, qpc);
        first = false;
      }
      (flags & AUDCLNT_BUFFERFLAGS_SILENT ? silent : sound) += frames;
      ASSERT_EQ(S_OK, mic.ReleaseCaptureBuffer(frames));
    }
    EXPECT_EQ(160u, sound) << "what the card held after the overrun";
    EXPECT_EQ(std::min<uint64_t>(lost, buffer - 160), silent);
  }
}

}  // namespace
}  // namespace platform::audio
