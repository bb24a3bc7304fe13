// The file backend: clock pacing of its streams, what playout endpoints keep and write, and
// capture from sound files made by sox. Files are checked with Python's wave module and soxi.
#include "platform/audio/file_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/audio/stream_pacer.h"
#include "platform/time.h"
#include "tests/support/run_tool.h"

namespace platform::audio {
namespace {

class FileBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  void TearDown() override { SetClock(nullptr); }
  ManualClock clock_{1000};
};

TEST(StreamPacer, CountsFramesFromElapsedTimeWithoutDrift) {
  StreamPacer p;
  p.Configure(44100, 882);
  p.Start(0);
  // 3 us steps never add a whole frame each, yet the total is exact.
  uint64_t now = 0;
  for (int i = 0; i < 100000; ++i) now += 3;
  EXPECT_EQ(300000ull * 44100 / 1000000, p.DeviceFrames(now));
  p.Stop(now);
  EXPECT_EQ(13230u, p.DeviceFrames(now + 5000000));  // stopped: no time passes
  p.Start(now + 5000000);
  EXPECT_EQ(13230u + 441, p.DeviceFrames(now + 5010000));
  EXPECT_EQ(10000u, p.MicrosUntilFrames(now + 5000000, 441));
}

TEST(StreamPacer, RenderUnderrunAndCaptureOverrunAreCounted) {
  StreamPacer p;
  p.Configure(8000, 160);
  p.Start(0);
  p.RenderWritten(160);
  EXPECT_EQ(80u, p.RenderPadding(10000));   // 80 played
  EXPECT_EQ(0u, p.RenderPadding(30000));    // ran dry 80 frames ago
  EXPECT_EQ(80u, p.underrun_frames());
  EXPECT_EQ(160u, p.CaptureAvailable(30000));  // 240 produced, the oldest 80 dropped
  EXPECT_EQ(80u, p.overrun_frames());
  EXPECT_EQ(0u, p.silence_owed()) << "what the buffer could not hold is gone";
  // A device with its own clock that reports an overrun is owed its lost frames as silence,
  // but never more than the buffer holds beside what the device still has.
  p.CaptureRead(160);
  p.CaptureLost(50, 20);
  EXPECT_EQ(50u, p.silence_owed());
  p.CaptureLost(500, 20);
  EXPECT_EQ(140u, p.silence_owed());
  EXPECT_EQ(630u, p.overrun_frames());
  p.SilenceDelivered(160);
  EXPECT_EQ(0u, p.silence_owed());
}

TEST_F(FileBackendTest, EndpointsDefaultsAndFailures) {
  FileBackend b;
  EndpointList list;
  ASSERT_EQ(S_OK, b.EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, &list));
  EXPECT_EQ(2u, list.size());
  FileEndpointConfig gone;
  gone.id = "gone";
  gone.state = DEVICE_STATE_UNPLUGGED;
  b.AddEndpoint(gone);
  ASSERT_EQ(S_OK, b.EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &list));
  EXPECT_EQ(1u, list.size());
  ASSERT_EQ(S_OK, b.EnumAudioEndpoints(eRender, DEVICE_STATEMASK_ALL, &list));
  ASSERT_EQ(2u, list.size());
  std::unique_ptr<AudioClient> client;
  EXPECT_EQ(AUDCLNT_E_DEVICE_INVALIDATED, list[1]->ActivateClient(&client));
  b.ClearEndpoints();
  std::shared_ptr<AudioEndpoint> e;
  EXPECT_EQ(E_NOTFOUND, b.GetDefaultAudioEndpoint(eRender, eConsole, &e));
}

TEST_F(FileBackendTest, FormatsAreAcceptedOnlyExactly) {
  FileBackend b;
  std::shared_ptr<AudioEndpoint> e;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eRender, eConsole, &e));
  std::unique_ptr<AudioClient> c;
  ASSERT_EQ(S_OK, e->ActivateClient(&c));
  WAVEFORMATEX closest;
  EXPECT_EQ(S_OK, c->IsFormatSupported(MakePcm16Format(2, 48000), &closest));
  EXPECT_EQ(S_FALSE, c->IsFormatSupported(MakePcm16Format(2, 22050), &closest));
  EXPECT_EQ(48000u, closest.nSamplesPerSec);
  WAVEFORMATEX bad = MakePcm16Format(2, 48000);
  bad.nBlockAlign = 3;
  EXPECT_EQ(AUDCLNT_E_UNSUPPORTED_FORMAT, c->IsFormatSupported(bad, &closest));
  EXPECT_EQ(AUDCLNT_E_UNSUPPORTED_FORMAT, c->Initialize(MakePcm16Format(1, 22050), 0));
  EXPECT_EQ(AUDCLNT_E_NOT_INITIALIZED, c->Start());
  ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(1, 16000), 0));
  EXPECT_EQ(AUDCLNT_E_ALREADY_INITIALIZED, c->Initialize(MakePcm16Format(1, 16000), 0));
  UINT32 frames = 0;
  ASSERT_EQ(S_OK, c->GetBufferSize(&frames));
  EXPECT_EQ(1280u, frames);  // 80 ms queued for a loaded machine
  BYTE* data = nullptr;
  EXPECT_EQ(AUDCLNT_E_BUFFER_TOO_LARGE, c->GetBuffer(1281, &data));
}

// What the playout endpoint writes is a WAV file that independent readers take as written.
TEST_F(FileBackendTest, PlayoutWavFileIsReadByPythonAndSoxi) {
  ScratchDir dir;
  FileBackend b;
  b.ClearEndpoints();
  FileEndpointConfig out;
  out.id = "out";
  out.wavPath = dir.File("out.wav");
  b.AddEndpoint(out);
  std::shared_ptr<AudioEndpoint> e;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eRender, eConsole, &e));
  {
    std::unique_ptr<AudioClient> c;
    ASSERT_EQ(S_OK, e->ActivateClient(&c));
    ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(2, 32000), 0));
    ASSERT_EQ(S_OK, c->Start());
    for (int block = 0; block < 50; ++block) {
      UINT32 padding = 0;
      ASSERT_EQ(S_OK, c->GetCurrentPadding(&padding));
      BYTE* data = nullptr;
      ASSERT_EQ(S_OK, c->GetBuffer(320, &data));
      int16_t* s = reinterpret_cast<int16_t*>(data);
      for (int i = 0; i < 640; ++i) s[i] = static_cast<int16_t>(block * 640 + i);
      ASSERT_EQ(S_OK, c->ReleaseBuffer(320, 0));
      clock_.AdvanceMs(10);
    }
    ASSERT_EQ(S_OK, c->Stop());
  }
  const auto rendered = b.Rendered("out");
  EXPECT_EQ(16000u, rendered.frames);
  ASSERT_EQ(32000u, rendered.kept.size());
  EXPECT_EQ(31999, rendered.kept.back());

  const auto py = RunTool({"/usr/bin/python3", "-c",
                           "import wave,sys,struct\n"
                           "w=wave.open(sys.argv[1]);d=w.readframes(w.getnframes())\n"
                           "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes(),"
                           "struct.unpack('<h',d[-2:])[0])",
                           out.wavPath});
  ASSERT_EQ(0, py.status);
  EXPECT_EQ("2 2 32000 16000 31999\n", py.out);
  const auto soxi = RunTool({"/usr/bin/soxi", "-s", out.wavPath});
  ASSERT_EQ(0, soxi.status);
  EXPECT_EQ("16000\n", soxi.out);
}

// Capture endpoints record from files sox made, converted to the stream's channel count.
TEST_F(FileBackendTest, CaptureReadsSoxFilesAndLoops) {
  ScratchDir dir;
  const std::string mono = dir.File("tone.wav");
  ASSERT_EQ(0, RunTool({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-b", "16", mono, "synth", "0.015", "sine",
                        "1000", "vol", "0.5"})
                   .status);
  FileBackend b;
  b.ClearEndpoints();
  FileEndpointConfig in;
  in.id = "in";
  in.flow = eCapture;
  in.wavPath = mono;
  b.AddEndpoint(in);
  std::shared_ptr<AudioEndpoint> e;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eCapture, eCommunications, &e));
  std::unique_ptr<AudioClient> c;
  ASSERT_EQ(S_OK, e->ActivateClient(&c));
  ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(2, 8000), 0));
  ASSERT_EQ(S_OK, c->Start());
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  EXPECT_EQ(AUDCLNT_S_BUFFER_EMPTY, c->GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr));
  std::vector<int16_t> got;
  for (int i = 0; i < 3; ++i) {
    clock_.AdvanceMs(10);
    UINT64 position = 0;
    ASSERT_EQ(S_OK, c->GetCaptureBuffer(&data, &frames, &flags, &position, nullptr));
    ASSERT_EQ(80u, frames);
    EXPECT_EQ(80u * i, position);
    const int16_t* s = reinterpret_cast<const int16_t*>(data);
    got.insert(got.end(), s, s + 160);
    ASSERT_EQ(S_OK, c->ReleaseCaptureBuffer(frames));
  }
  // 1 kHz at 8 kHz: a period of 8 samples; both channels carry the mono file; the 120-sample
  // file loops after 1.5 blocks.
  for (size_t i = 0; i < got.size(); i += 2) EXPECT_EQ(got[i], got[i + 1]);
  EXPECT_EQ(got[0], got[2 * 120]);
  EXPECT_EQ(got[2 * 5], got[2 * 125]);
  int peak = 0;
  for (int16_t v : got) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_NEAR(16384, peak, 200);

  FileEndpointConfig missing = in;
  missing.id = "missing";
  missing.wavPath = dir.File("nope.wav");
  b.AddEndpoint(missing);
  EndpointList list;
  b.EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &list);
  std::unique_ptr<AudioClient> c2;
  ASSERT_EQ(S_OK, list[1]->ActivateClient(&c2));
  EXPECT_EQ(E_FAIL, c2->Initialize(MakePcm16Format(1, 8000), 0));
}

TEST_F(FileBackendTest, SettingsNameThePlayoutAndCaptureFiles) {
  ScratchDir dir;
  const std::string in = dir.File("in.wav"), out = dir.File("out.wav");
  ASSERT_EQ(0, RunTool({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", in, "synth", "0.1", "sine", "500"})
                   .status);
  setenv("VYR_AUDIO_PLAYOUT_WAV", out.c_str(), 1);
  setenv("VYR_AUDIO_CAPTURE_WAV", in.c_str(), 1);
  FileBackend b;
  b.ConfigureFromEnvironment();
  unsetenv("VYR_AUDIO_PLAYOUT_WAV");
  unsetenv("VYR_AUDIO_CAPTURE_WAV");
  std::shared_ptr<AudioEndpoint> speaker, mic;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eRender, eConsole, &speaker));
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eCapture, eConsole, &mic));
  std::unique_ptr<AudioClient> play, rec;
  ASSERT_EQ(S_OK, speaker->ActivateClient(&play));
  ASSERT_EQ(S_OK, mic->ActivateClient(&rec));
  ASSERT_EQ(S_OK, play->Initialize(MakePcm16Format(1, 16000), 0));
  ASSERT_EQ(S_OK, rec->Initialize(MakePcm16Format(1, 16000), 0));
  ASSERT_EQ(S_OK, rec->Start());
  clock_.AdvanceMs(10);
  // Playout starts when its first block is ready: no silence comes before it.
  ASSERT_EQ(S_OK, play->Start());
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  ASSERT_EQ(S_OK, rec->GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr));
  BYTE* out16 = nullptr;
  ASSERT_EQ(S_OK, play->GetBuffer(frames, &out16));
  std::memcpy(out16, data, frames * 2);  // the microphone straight to the speaker
  ASSERT_EQ(S_OK, rec->ReleaseCaptureBuffer(frames));
  ASSERT_EQ(S_OK, play->ReleaseBuffer(frames, 0));
  play.reset();
  EXPECT_EQ("160\n", RunTool({"/usr/bin/soxi", "-s", out}).out);
  // The first block played is the first block of the capture file.
  const auto cmp = RunTool({"/usr/bin/python3", "-c",
                            "import wave,sys\na=wave.open(sys.argv[1]).readframes(160)\n"
                            "b=wave.open(sys.argv[2]).readframes(160)\nprint(a==b and any(a))",
                            in, out});
  EXPECT_EQ("True\n", cmp.out);
}

// A capture thread that stalls within the buffer loses nothing; one that stalls past it finds the
// last buffer's worth and nothing older: what was lost is dropped, not made up afterwards, so
// the reader never takes more at once than a device with that buffer could hold.
TEST_F(FileBackendTest, CaptureStallsBeyondTheBufferDropWhatIsStale) {
  FileBackend b;
  ASSERT_TRUE(b.SetCaptureSamples("file:in", std::vector<int16_t>(80, 1000)));
  std::shared_ptr<AudioEndpoint> e;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eCapture, eCommunications, &e));
  std::unique_ptr<AudioClient> c;
  ASSERT_EQ(S_OK, e->ActivateClient(&c));
  ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(1, 8000), 0));
  UINT32 buffer = 0;
  ASSERT_EQ(S_OK, c->GetBufferSize(&buffer));
  EXPECT_EQ(4000u, buffer) << "half a second";
  ASSERT_EQ(S_OK, c->Start());
  struct Read {
    uint64_t frames = 0, silent = 0;
  };
  auto drain = [&] {
    Read r;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    while (c->GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr) == S_OK) {
      const int16_t* s = reinterpret_cast<const int16_t*>(data);
      const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
      for (UINT32 i = 0; i < frames; ++i) EXPECT_EQ(silent ? 0 : 1000, s[i]);
      r.frames += frames;
      r.silent += silent ? frames : 0;
      EXPECT_EQ(S_OK, c->ReleaseCaptureBuffer(frames));
    }
    return r;
  };
  // A stall of 300 ms is absorbed whole.
  clock_.AdvanceMs(300);
  Read r = drain();
  EXPECT_EQ(2400u, r.frames);
  EXPECT_EQ(0u, r.silent);
  // One of 800 ms keeps the last half second.
  clock_.AdvanceMs(800);
  r = drain();
  EXPECT_EQ(4000u, r.frames);
  EXPECT_EQ(0u, r.silent);
  clock_.AdvanceMs(10);
  r = drain();
  EXPECT_EQ(80u, r.frames);
  EXPECT_EQ(0u, r.silent);
}

// The playout file keeps the device's time: a render stall shows as the silence the device
// played, so the file is as long as the call and a glitch is audible in it.
// A render stream with a queue target keeps 20 ms queued, not its whole buffer; each time the
// device runs dry (the writer stalled) for no longer than its buffer it asks for a period
// (10 ms) more, and after half a minute without running dry it gives a period back, down to
// 20 ms. Capture streams have none.
// A reader held up again and again (a loaded machine, a stopped process) never gets more than the
// device produced over any stretch of time plus one buffer, however it is held up: a call's
// sender never runs ahead of real time. Each case is a pattern of read costs on the clock; a
// reader that fell behind for long (the machine slower than real time for half a minute) is
// the case that once sent lost time as a flood of silent packets when the load went away.
TEST_F(FileBackendTest, CaptureNeverDeliversFasterThanRealTime) {
  struct Case {
    const char* name;
    uint64_t loadedMs;   // how long the load lasts
    uint64_t costUs;     // clock time each block takes to process under load
    uint64_t stallMs;    // then a stall of the whole reader, every stallEveryMs
    uint64_t stallEveryMs;
  };
  const Case cases[] = {
      {"slower than real time for 30 s", 30000, 12000, 0, 0},
      {"far slower for 10 s", 10000, 40000, 0, 0},
      {"stalls of 700 ms every second", 0, 0, 700, 1000},
      {"one stall of 10 s", 0, 0, 10000, 2000},
  };
  constexpr uint64_t kRate = 8000, kPeriod = 80;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FileBackend b;
    std::shared_ptr<AudioEndpoint> e;
    ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eCapture, eCommunications, &e));
    std::unique_ptr<AudioClient> c;
    ASSERT_EQ(S_OK, e->ActivateClient(&c));
    ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(1, kRate), 0));
    UINT32 buffer = 0;
    ASSERT_EQ(S_OK, c->GetBufferSize(&buffer));
    ASSERT_EQ(S_OK, c->Start());
    const uint64_t start = clock_.MonotonicUs();
    std::vector<std::pair<uint64_t, uint64_t>> taken;  // clock time of each packet, frames taken up to it
    uint64_t total = 0, nextStallMs = k.stallEveryMs;
    const uint64_t endMs = std::max<uint64_t>(k.loadedMs, k.stallMs) + 15000;
    for (;;) {
      const uint64_t atMs = (clock_.MonotonicUs() - start) / 1000;
      if (atMs >= endMs) break;
      if (k.stallEveryMs && atMs >= nextStallMs && atMs + k.stallMs < endMs - 5000) {
        clock_.AdvanceMs(k.stallMs);
        nextStallMs += k.stallEveryMs;
      }
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      while (c->GetCaptureBuffer(&data, &frames, &flags, nullptr, nullptr) == S_OK) {
        ASSERT_EQ(S_OK, c->ReleaseCaptureBuffer(frames));
        total += frames;
        taken.emplace_back(clock_.MonotonicUs(), total);
        if ((clock_.MonotonicUs() - start) / 1000 < k.loadedMs) clock_.AdvanceUs(k.costUs);
      }
      clock_.AdvanceMs(1);
    }
    // In all, never more than the device's time.
    ASSERT_FALSE(taken.empty());
    const uint64_t produced = (clock_.MonotonicUs() - start) * kRate / 1000000;
    EXPECT_LE(total, produced);
    // Over every stretch between two packets: no more than the device produced in it plus
    // what its buffer held at the start (and the period being read).
    uint64_t worst = 0;
    for (size_t j = 0; j < taken.size(); ++j) {
      for (size_t i = 0; i <= j; ++i) {
        const uint64_t got = taken[j].second - (i ? taken[i - 1].second : 0);
        const uint64_t allowed = (taken[j].first - taken[i].first) * kRate / 1000000 + buffer + kPeriod;
        if (got > allowed) worst = std::max(worst, got - allowed);
      }
    }
    EXPECT_EQ(0u, worst) << "frames taken beyond real time and one buffer";
  }
}

TEST_F(FileBackendTest, RenderQueueFollowsWhatTheDeviceNeeds) {
  FileBackend b;
  std::shared_ptr<AudioEndpoint> out, in;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eRender, eConsole, &out));
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eCapture, eConsole, &in));
  std::unique_ptr<AudioClient> c, mic;
  ASSERT_EQ(S_OK, in->ActivateClient(&mic));
  ASSERT_EQ(S_OK, mic->Initialize(MakePcm16Format(1, 8000), 0));
  EXPECT_EQ(E_NOTIMPL, mic->EnableQueueTarget());
  ASSERT_EQ(S_OK, out->ActivateClient(&c));
  ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(1, 8000), 0));
  UINT32 target = 0;
  EXPECT_EQ(E_NOTIMPL, c->GetQueueTarget(&target));
  ASSERT_EQ(S_OK, c->EnableQueueTarget());
  ASSERT_EQ(S_OK, c->GetQueueTarget(&target));
  EXPECT_EQ(160u, target);  // 20 ms at 8 kHz
  ASSERT_EQ(S_OK, c->Start());
  // The writer keeps the queue at the target, 10 ms blocks at a time, and says how many frames
  // it found queued.
  auto fill = [&]() -> UINT32 {
    UINT32 padding = 0, t = 0;
    EXPECT_EQ(S_OK, c->GetCurrentPadding(&padding));
    EXPECT_EQ(S_OK, c->GetQueueTarget(&t));
    for (UINT32 queued = padding; queued + 80 <= t; queued += 80) {
      BYTE* data = nullptr;
      EXPECT_EQ(S_OK, c->GetBuffer(80, &data));
      std::fill_n(reinterpret_cast<int16_t*>(data), 80, 1000);
      EXPECT_EQ(S_OK, c->ReleaseBuffer(80, 0));
    }
    return padding;
  };
  auto targetNow = [&] {
    UINT32 t = 0;
    EXPECT_EQ(S_OK, c->GetQueueTarget(&t));
    return t;
  };
  fill();
  // Full to the target, the stream does not ask for more.
  EXPECT_EQ(WaitResult::kTimeout, c->WaitForBuffer(0));
  for (int k = 0; k < 100; ++k) {
    clock_.AdvanceMs(10);
    EXPECT_EQ(WaitResult::kReady, c->WaitForBuffer(1000));
    EXPECT_GT(fill(), 0u) << k;  // never dry
  }
  EXPECT_EQ(160u, targetNow());
  // Two stalls longer than the queue: two periods more.
  for (UINT32 expected : {240u, 320u}) {
    clock_.AdvanceMs(60);
    EXPECT_EQ(0u, fill());
    EXPECT_EQ(expected, targetNow());
  }
  // A second without the writer (its process was stopped) is no stall a queue would bridge:
  // the target stays.
  clock_.AdvanceMs(1000);
  EXPECT_EQ(0u, fill());
  EXPECT_EQ(320u, targetNow());
  // Calm: a period less every half minute, down to 20 ms.
  for (UINT32 expected : {240u, 160u, 160u}) {
    for (int k = 0; k < 3000; ++k) {
      clock_.AdvanceMs(10);
      ASSERT_GT(fill(), 0u) << k;
    }
    EXPECT_EQ(expected, targetNow());
  }
  ASSERT_EQ(S_OK, c->Stop());
}

TEST_F(FileBackendTest, PlayoutFileWritesTheSilenceOfAnUnderrun) {
  ScratchDir dir;
  FileBackend b;
  const std::string path = dir.File("out.wav");
  ASSERT_TRUE(b.SetWavPath("file:out", path));
  std::shared_ptr<AudioEndpoint> e;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eRender, eConsole, &e));
  {
    std::unique_ptr<AudioClient> c;
    ASSERT_EQ(S_OK, e->ActivateClient(&c));
    ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(1, 8000), 0));
    ASSERT_EQ(S_OK, c->Start());
    auto block = [&] {
      UINT32 padding = 0;
      ASSERT_EQ(S_OK, c->GetCurrentPadding(&padding));
      BYTE* data = nullptr;
      ASSERT_EQ(S_OK, c->GetBuffer(80, &data));
      std::fill_n(reinterpret_cast<int16_t*>(data), 80, 1000);
      ASSERT_EQ(S_OK, c->ReleaseBuffer(80, 0));
      clock_.AdvanceMs(10);
    };
    for (int k = 0; k < 10; ++k) block();
    clock_.AdvanceMs(200);  // the render thread stalls
    for (int k = 0; k < 10; ++k) block();
    ASSERT_EQ(S_OK, c->Stop());
  }
  const auto rendered = b.Rendered("file:out");
  EXPECT_EQ(1600u, rendered.frames);
  EXPECT_EQ(1600u, rendered.silentFrames);
  // 400 ms of device time: 100 ms of tone, 200 ms of silence, 100 ms of tone.
  const auto py = RunTool({"/usr/bin/python3", "-c",
                           "import wave,sys,struct\n"
                           "w=wave.open(sys.argv[1]);n=w.getnframes();d=struct.unpack('<%dh'%n,w.readframes(n))\n"
                           "print(n,d[799],d[800],d[2399],d[2400])",
                           path});
  ASSERT_EQ(0, py.status);
  EXPECT_EQ("3200 1000 0 0 1000\n", py.out);
}

// Frames taken back from the queue are never heard: the device plays on from what is left,
// asks for more that much sooner, and the endpoint's playout (kept frames and file) keeps the
// device's time without them. Only what is queued can be taken back, and only from playout.
TEST_F(FileBackendTest, FramesTakenBackFromThePlayoutQueueAreNeverPlayed) {
  ScratchDir dir;
  FileBackend b;
  const std::string path = dir.File("out.wav");
  ASSERT_TRUE(b.SetWavPath("file:out", path));
  std::shared_ptr<AudioEndpoint> out, in;
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eRender, eConsole, &out));
  ASSERT_EQ(S_OK, b.GetDefaultAudioEndpoint(eCapture, eConsole, &in));
  std::unique_ptr<AudioClient> mic;
  ASSERT_EQ(S_OK, in->ActivateClient(&mic));
  ASSERT_EQ(S_OK, mic->Initialize(MakePcm16Format(1, 8000), 0));
  UINT32 dropped = 7;
  EXPECT_EQ(E_NOTIMPL, mic->DropQueued(80, &dropped));
  EXPECT_EQ(0u, dropped);
  {
    std::unique_ptr<AudioClient> c;
    ASSERT_EQ(S_OK, out->ActivateClient(&c));
    EXPECT_EQ(AUDCLNT_E_NOT_INITIALIZED, c->DropQueued(80, &dropped));
    ASSERT_EQ(S_OK, c->Initialize(MakePcm16Format(1, 8000), 0));
    ASSERT_EQ(S_OK, c->Start());
    auto block = [&](int16_t value) {
      BYTE* data = nullptr;
      ASSERT_EQ(S_OK, c->GetBuffer(80, &data));
      std::fill_n(reinterpret_cast<int16_t*>(data), 80, value);
      ASSERT_EQ(S_OK, c->ReleaseBuffer(80, 0));
    };
    auto padding = [&] {
      UINT32 p = 0;
      EXPECT_EQ(S_OK, c->GetCurrentPadding(&p));
      return p;
    };
    block(1000);
    block(2000);
    clock_.AdvanceUs(5000);  // 40 frames of the first block played, 120 queued
    EXPECT_EQ(120u, padding());
    // All of the second block and the last 20 frames of the first.
    ASSERT_EQ(S_OK, c->DropQueued(100, &dropped));
    EXPECT_EQ(100u, dropped);
    EXPECT_EQ(20u, padding());
    // More than is queued: what is queued.
    ASSERT_EQ(S_OK, c->DropQueued(1000, &dropped));
    EXPECT_EQ(20u, dropped);
    EXPECT_EQ(0u, padding());
    block(3000);
    // Nothing can be taken back while a buffer is out.
    BYTE* data = nullptr;
    ASSERT_EQ(S_OK, c->GetBuffer(80, &data));
    EXPECT_EQ(AUDCLNT_E_OUT_OF_ORDER, c->DropQueued(10, &dropped));
    std::fill_n(reinterpret_cast<int16_t*>(data), 80, 4000);
    ASSERT_EQ(S_OK, c->ReleaseBuffer(80, 0));
    clock_.AdvanceUs(20000);  // all of it played, with nothing more to play: no gap in between
    ASSERT_EQ(S_OK, c->Stop());
  }
  const auto rendered = b.Rendered("file:out");
  EXPECT_EQ(200u, rendered.frames);  // 40 + 80 + 80
  EXPECT_EQ(0u, rendered.silentFrames);
  ASSERT_EQ(200u, rendered.kept.size());
  EXPECT_EQ(1000, rendered.kept[39]);
  EXPECT_EQ(3000, rendered.kept[40]);
  EXPECT_EQ(3000, rendered.kept[119]);
  EXPECT_EQ(4000, rendered.kept[120]);
  // The file holds what was heard, in the device's time.
  const auto py = RunTool({"/usr/bin/python3", "-c",
                           "import wave,sys,struct\n"
                           "w=wave.open(sys.argv[1]);n=w.getnframes();d=struct.unpack('<%dh'%n,w.readframes(n))\n"
                           "print(n,d[39],d[40],d[119],d[120],d[199])",
                           path});
  ASSERT_EQ(0, py.status);
  EXPECT_EQ("200 1000 3000 3000 4000 4000\n", py.out);
}

}  // namespace
}  // namespace platform::audio
