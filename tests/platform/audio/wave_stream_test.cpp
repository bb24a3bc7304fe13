// Wave output and input streams on the file backend with a hand-moved clock: buffers are
// done when played or filled, in order, with the event set, and the device plays exactly the
// bytes queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/audio/file_backend.h"
#include "platform/audio/paced_client.h"
#include "platform/audio/wave_api.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace platform::audio {
namespace {

// Plays and records through wave handles while the test moves the clock by hand, so every position
// and finished buffer can be worked out from the format. The usual path is open, prepare a header,
// queue it, advance the clock, ask for the position, and only then look at the header flags and
// the event. Three tests use the endpoints the file backend starts with; the last swaps in a
// speaker that can fail. Clock and backend are installed for each test and removed before the
// fixture's members go.
class WaveStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock_);
    SetBackend(&backend_);
  }
  void TearDown() override {
    SetBackend(nullptr);
    SetClock(nullptr);
  }
  // Queries the stream in bytes. The tests call it after moving the clock and before they read
  // header flags, sometimes for that step alone and not for its result.
  DWORD PositionBytes(HWAVEOUT h) {
    MMTIME t{};
    t.wType = TIME_BYTES;
    EXPECT_EQ(MMSYSERR_NOERROR, waveOutGetPosition(h, &t, sizeof t));
    return t.u.cb;
  }
  ManualClock clock_{1000};
  FileBackend backend_;
};

TEST_F(WaveStreamTest, OutputBuffersAreDoneWhenPlayed) {
  const WAVEFORMATEX f = MakePcm16Format(1, 8000);
  // A format query opens nothing, so it needs no place for a handle. It still tells a format the
  // device cannot play from a device that does not exist.
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY));
  const WAVEFORMATEX odd = MakePcm16Format(1, 12345);
  EXPECT_EQ(WAVERR_BADFORMAT, waveOutOpen(nullptr, 0, &odd, 0, 0, WAVE_FORMAT_QUERY));
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutOpen(nullptr, 5, &f, 0, 0, WAVE_FORMAT_QUERY));

  // Auto-reset and initially unset: each successful wait uses up the signal, so a later wait
  // succeeds only if the event was set again.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT h = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT));
  std::vector<std::vector<int16_t>> data(3, std::vector<int16_t>(400));
  WAVEHDR hdr[3] = {};
  for (int b = 0; b < 3; ++b) {
    // Each sample tells its buffer and place, so a lost, repeated or swapped buffer shows up in
    // the rendered audio.
    for (int i = 0; i < 400; ++i) data[b][i] = static_cast<int16_t>(b * 1000 + i);
    hdr[b].lpData = reinterpret_cast<LPSTR>(data[b].data());
    // 400 mono samples of 2 bytes at 8000 Hz.
    hdr[b].dwBufferLength = 800;  // 50 ms
    // Queueing needs a prepared header; the same write passes after the next line.
    EXPECT_EQ(WAVERR_UNPREPARED, waveOutWrite(h, &hdr[b], sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, &hdr[b], sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &hdr[b], sizeof(WAVEHDR)));
  }
  // With buffers queued, neither unpreparing nor closing is allowed, and both leave the stream as
  // it was: it plays on below.
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutUnprepareHeader(h, &hdr[0], sizeof(WAVEHDR)));
  EXPECT_EQ(WAVERR_STILLPLAYING, waveOutClose(h));
  EXPECT_EQ(0u, PositionBytes(h));
  // Opening and queueing do not set the event here; a finished buffer does.
  EXPECT_EQ(DWORD{WAIT_TIMEOUT}, WaitForSingleObject(event, 0));

  clock_.AdvanceMs(50);
  EXPECT_EQ(800u, PositionBytes(h));
  EXPECT_TRUE(hdr[0].dwFlags & WHDR_DONE);
  EXPECT_FALSE(hdr[1].dwFlags & WHDR_DONE);
  EXPECT_EQ(DWORD{WAIT_OBJECT_0}, WaitForSingleObject(event, 0));
  // Plays the other two buffers in ten small steps, 100 ms or 1600 bytes in all, so buffer ends
  // are reached through many updates and not one jump.
  for (int step = 0; step < 10; ++step) {
    clock_.AdvanceMs(10);
    PositionBytes(h);
  }
  EXPECT_EQ(2400u, PositionBytes(h));
  EXPECT_TRUE(hdr[2].dwFlags & WHDR_DONE);
  clock_.AdvanceMs(100);
  EXPECT_EQ(2400u, PositionBytes(h));  // nothing more was queued
  const auto rendered = backend_.Rendered("file:out");
  ASSERT_EQ(1200u, rendered.frames);
  // Spot checks across the joined buffers: for b = 2 and i = 57, frame 857 must hold 2057.
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 400; i += 57) EXPECT_EQ(data[b][i], rendered.kept[b * 400 + i]);
  // After idling, new audio plays from where the old ended: idle time is not position.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &hdr[0], sizeof(WAVEHDR)));
  // The header was queued again without a new prepare, as it stays prepared once done. 20 ms is
  // 160 frames or 320 bytes; the next 30 ms complete its 800 bytes, from 2400 to 3200.
  clock_.AdvanceMs(20);
  EXPECT_EQ(2400u + 320, PositionBytes(h));
  clock_.AdvanceMs(30);
  EXPECT_EQ(3200u, PositionBytes(h));
  EXPECT_TRUE(hdr[0].dwFlags & WHDR_DONE);
  for (auto& x : hdr) EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, &x, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, waveOutClose(h));
  CloseHandle(event);
}

TEST_F(WaveStreamTest, ResetReturnsEveryBufferAndRestartsThePosition) {
  const WAVEFORMATEX f = MakePcm16Format(2, 48000);
  HWAVEOUT h = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, 0, &f, 0, 0, CALLBACK_NULL));
  // One second of stereo, so the reset 30 ms in finds the buffer far from finished.
  std::vector<int16_t> data(48000 * 2);
  WAVEHDR hdr = {};
  hdr.lpData = reinterpret_cast<LPSTR>(data.data());
  hdr.dwBufferLength = static_cast<DWORD>(data.size() * 2);
  waveOutPrepareHeader(h, &hdr, sizeof hdr);
  waveOutWrite(h, &hdr, sizeof hdr);
  clock_.AdvanceMs(30);
  // 30 ms of 48 frames each, at 4 bytes a frame: 5760 bytes.
  EXPECT_EQ(30u * 48 * 4, PositionBytes(h));
  // Reset hands back the partly played buffer as done and counts the position from zero again.
  // With nothing left in the queue, the close at the end succeeds.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutReset(h));
  EXPECT_TRUE(hdr.dwFlags & WHDR_DONE);
  EXPECT_FALSE(hdr.dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(0u, PositionBytes(h));
  DWORD volume = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutSetVolume(h, 0x80008000));  // an open handle names its device
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetVolume(0, &volume));
  EXPECT_EQ(0x80008000u, volume);
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
}

TEST_F(WaveStreamTest, InputBuffersFillInOrder) {
  std::vector<int16_t> table(800);
  // Each sample is three times its index, so a recorded value gives its place in the source: 237
  // is sample 79, the last of the first buffer, and 240 is sample 80, the first of the second.
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<int16_t>(i * 3);
  backend_.SetCaptureSamples("file:in", table);
  const WAVEFORMATEX f = MakePcm16Format(1, 8000);
  HWAVEIN h = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&h, 0, &f, 0, 0, CALLBACK_NULL));
  std::vector<int16_t> a(80), b(120);
  WAVEHDR ha = {}, hb = {};
  ha.lpData = reinterpret_cast<LPSTR>(a.data());
  // 80 samples, or 10 ms; the second buffer holds 120, or 15 ms.
  ha.dwBufferLength = 160;
  hb.lpData = reinterpret_cast<LPSTR>(b.data());
  hb.dwBufferLength = 240;
  for (WAVEHDR* x : {&ha, &hb}) {
    ASSERT_EQ(MMSYSERR_NOERROR, waveInPrepareHeader(h, x, sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveInAddBuffer(h, x, sizeof(WAVEHDR)));
  }
  // Both buffers are queued before recording starts, so the first captured frame has somewhere to
  // go.
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStart(h));
  MMTIME t{};
  t.wType = TIME_SAMPLES;
  clock_.AdvanceMs(10);
  ASSERT_EQ(MMSYSERR_NOERROR, waveInGetPosition(h, &t, sizeof t));
  EXPECT_EQ(80u, t.u.sample);
  EXPECT_TRUE(ha.dwFlags & WHDR_DONE);
  EXPECT_EQ(160u, ha.dwBytesRecorded);
  EXPECT_EQ(0, a[0]);
  EXPECT_EQ(237, a[79]);
  EXPECT_FALSE(hb.dwFlags & WHDR_DONE);
  // Brings 80 more frames, which leaves the second buffer 40 short of full and still with the
  // device.
  clock_.AdvanceMs(10);
  waveInGetPosition(h, &t, sizeof t);
  EXPECT_EQ(0u, hb.dwBytesRecorded) << "the count is published when the buffer comes back";
  ASSERT_EQ(MMSYSERR_NOERROR, waveInStop(h));  // a partly filled buffer comes back
  EXPECT_TRUE(hb.dwFlags & WHDR_DONE);
  EXPECT_EQ(160u, hb.dwBytesRecorded);  // 80 of its 120 frames
  EXPECT_EQ(240, b[0]);
  EXPECT_EQ(MMSYSERR_NOERROR, waveInClose(h));
}

// One speaker on the injected clock that can be pulled out: from then on every frame handed to
// it fails, as writes to an unplugged card do.
class PullableSpeaker : public AudioDeviceEnumerator {
 public:
  const char* BackendName() const override { return "pullable"; }
  HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD, EndpointList* endpoints) override {
    endpoints->clear();
    // Asking for capture endpoints gives an empty list and success; only the default lookup
    // reports that there is none.
    if (flow == eRender || flow == eAll) endpoints->push_back(endpoint_);
    return S_OK;
  }
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, std::shared_ptr<AudioEndpoint>* endpoint) override {
    if (flow != eRender) return E_NOTFOUND;
    *endpoint = endpoint_;
    return S_OK;
  }
  void Pull() { pulled_ = true; }

 private:
  class Client : public PacedAudioClient {
   public:
    explicit Client(const std::atomic<bool>& pulled) : PacedAudioClient(eRender, MakePcm16Format(1, 8000)), pulled_(pulled) {}

   protected:
    bool Supports(const WAVEFORMATEX& f) override { return f.nChannels == 1 && f.nSamplesPerSec == 8000; }
    HRESULT OpenDevice(const WAVEFORMATEX&, UINT32*) override { return S_OK; }
    // Returning false is how the pulled state reaches the stream: the frames handed over count as
    // failed.
    bool Rendered(const int16_t*, UINT32) override { return !pulled_; }
    bool Capture(int16_t*, UINT32) override { return false; }

   private:
    const std::atomic<bool>& pulled_;
  };
  class Endpoint : public AudioEndpoint {
   public:
    explicit Endpoint(const std::atomic<bool>& pulled) : pulled_(pulled) {}
    HRESULT GetId(std::u16string* id) override { return *id = u"speaker", S_OK; }
    HRESULT GetFriendlyName(std::u16string* name) override { return *name = u"Speaker", S_OK; }
    HRESULT GetState(DWORD* state) override { return *state = DEVICE_STATE_ACTIVE, S_OK; }
    EDataFlow Flow() const override { return eRender; }
    HRESULT ActivateClient(std::unique_ptr<AudioClient>* client) override {
      *client = std::make_unique<Client>(pulled_);
      return S_OK;
    }
    // No volume interface, so this speaker serves for streaming alone.
    HRESULT ActivateVolume(std::shared_ptr<AudioEndpointVolume>*) override { return E_NOINTERFACE; }

   private:
    const std::atomic<bool>& pulled_;
  };
  // Declared before the endpoint, which keeps a reference to it and passes that on to its clients;
  // members are destroyed in reverse, so the flag outlives the endpoint held here.
  std::atomic<bool> pulled_{false};
  std::shared_ptr<AudioEndpoint> endpoint_ = std::make_shared<Endpoint>(pulled_);
};

// A speaker pulled out while it plays: it plays nothing more, so every buffer it was given comes
// back done at once (the event is set) with the position at the end of all of them, and it
// refuses new buffers, so a writer that queues as the device plays meets the failure at once.
TEST_F(WaveStreamTest, OutputOfADeviceThatGoesAwayComesBackDoneAndMoreIsRefused) {
  PullableSpeaker speaker;
  SetBackend(&speaker);
  const WAVEFORMATEX f = MakePcm16Format(1, 8000);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT h = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&h, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT));
  // All three headers share this data, since the test checks counts and flags and not the sound.
  std::vector<int16_t> data(400);
  WAVEHDR hdr[3] = {};
  for (WAVEHDR& x : hdr) {
    x.lpData = reinterpret_cast<LPSTR>(data.data());
    x.dwBufferLength = 800;  // 50 ms
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutPrepareHeader(h, &x, sizeof(WAVEHDR)));
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &x, sizeof(WAVEHDR)));
  }
  clock_.AdvanceMs(50);
  EXPECT_EQ(800u, PositionBytes(h));
  ASSERT_TRUE(hdr[0].dwFlags & WHDR_DONE);
  // The finished first buffer goes in again, so four buffers or 3200 bytes have been given in
  // total, with three still queued.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutWrite(h, &hdr[0], sizeof(WAVEHDR)));
  // Uses up the signal from the first buffer, so the wait after the speaker is pulled proves a new
  // one.
  EXPECT_EQ(DWORD{WAIT_OBJECT_0}, WaitForSingleObject(event, 0));

  // Pulled with 150 ms queued, 20 ms into the second buffer.
  speaker.Pull();
  clock_.AdvanceMs(20);
  // A working device would stand at 800 + 320 = 1120 bytes here.
  EXPECT_EQ(3200u, PositionBytes(h)) << "all four buffers given count as played";
  for (const WAVEHDR& x : hdr) {
    EXPECT_TRUE(x.dwFlags & WHDR_DONE);
    EXPECT_FALSE(x.dwFlags & WHDR_INQUEUE);
  }
  EXPECT_EQ(DWORD{WAIT_OBJECT_0}, WaitForSingleObject(event, 0));
  // The header is prepared and not queued, so the refusal comes from the lost device.
  EXPECT_EQ(MMSYSERR_NODRIVER, waveOutWrite(h, &hdr[0], sizeof(WAVEHDR)));
  clock_.AdvanceMs(100);
  EXPECT_EQ(3200u, PositionBytes(h)) << "a device that is gone plays nothing more";
  // The refused write must not leave its header marked as queued, or unpreparing it would fail.
  for (WAVEHDR& x : hdr) EXPECT_EQ(MMSYSERR_NOERROR, waveOutUnprepareHeader(h, &x, sizeof(WAVEHDR)));
  EXPECT_EQ(MMSYSERR_NOERROR, waveOutClose(h));
  CloseHandle(event);
}

}  // namespace
}  // namespace platform::audio
