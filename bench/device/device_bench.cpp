// Cost of one 10 ms conference mixing pass with 1, 4 and 32 participants at each mixing rate,
// with the heap allocations per pass counted (the target is none), and the cost of reading
// one 10 ms block from a WAV file, and one 10 ms round of the stream device and of the wave
// device. Copying one 10 ms frame is the baseline the others are read against.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/device/audio_conference_mixer.h"
#include "engine/device/audio_frame_operations.h"
#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/device/audio_device_wave.h"
#include "engine/device/file_player.h"
#include "platform/audio/file_backend.h"
#include "platform/time.h"
#include "engine/device/media_file_utility.h"

namespace {
// Counts each request served by the operators below, on whichever thread it is made. The
// benchmarks take its value before their timed loop and divide the growth by the number of passes;
// memory got by calling malloc directly does not show up in it.
std::atomic<int64_t> g_allocations{0};
}

// Replaces the global operator for the whole program, so that library code is counted as well as
// this code. A request for 0 bytes is turned into 1, because malloc(0) may return null and that
// would be thrown as bad_alloc.
void* operator new(size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(n ? n : 1);
}
// The array forms forward to the single-object forms, which do the counting; one array request
// therefore counts once, not twice.
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Every form of delete must end in free, since the operators above take their memory from malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace engine;

namespace {

// A synthetic talker that makes 10 ms of mono audio per call. Its `active` flag only sets the
// voice-activity mark on the frame; the samples are equally loud either way.
class Voice : public MixerParticipant {
 public:
  Voice(int32_t id, int rate, bool active) : id_(id), rate_(rate), active_(active) {}
  int32_t GetAudioFrame(int32_t, AudioFrame& frame) override {
    const uint32_t n = static_cast<uint32_t>(rate_ / 100);
    UpdateFrame(frame, id_, ts_, nullptr, n, rate_, AudioFrame::kNormalSpeech,
                active_ ? AudioFrame::kVadActive : AudioFrame::kVadPassive, 1);
    // A sawtooth from -10000 to 9999, shifted by the id so that voices differ: id 1 starts at 1000
    // - 10000 = -9000, and its next sample is -8963. The arithmetic is unsigned and wraps below
    // zero; the cast to 16 bits brings the negative value back.
    for (uint32_t i = 0; i < n; ++i) frame.data[i] = static_cast<int16_t>((i * 37 + id_ * 1000) % 20000 - 10000);
    // The timestamp counts samples, so it grows by 480 per frame at 48 kHz and by 80 at 8 kHz.
    ts_ += n;
    return 0;
  }
  // The benchmark sets no rate on the mixer itself; its rate argument reaches the mixer through
  // this answer and through the frames.
  int32_t NeededFrequency(int32_t) override { return rate_; }

 private:
  int32_t id_;
  int rate_;
  bool active_;
  uint32_t ts_ = 0;
};

class Sink : public AudioMixerOutputReceiver {
 public:
  void NewMixedAudio(int32_t, const AudioFrame& f, const AudioFrame**, uint32_t) override {
    benchmark::DoNotOptimize(f.data[0]);
  }
};

void BM_FrameCopyBaseline(benchmark::State& state) {
  AudioFrame a, b;
  // 480 samples at 48 kHz is the longest mono 10 ms frame among the rates used here.
  UpdateFrame(a, 1, 0, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  for (auto _ : state) {
    CopyFrom(b, a);
    benchmark::DoNotOptimize(b.data[0]);
  }
}
BENCHMARK(BM_FrameCopyBaseline);

void BM_MixerPass(benchmark::State& state) {
  const int participants = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  std::unique_ptr<AudioConferenceMixer> mixer(AudioConferenceMixer::Create(1));
  Sink sink;
  mixer->RegisterMixedStreamCallback(sink);
  // The mixer is handed references to the voices. Each one lives in its own allocation, so its
  // address stays the same when the vector grows.
  std::vector<std::unique_ptr<Voice>> voices;
  for (int i = 0; i < participants; ++i) {
    // Every other voice talks, so the choice of the loudest is exercised.
    voices.push_back(std::make_unique<Voice>(i + 1, rate, i % 2 == 0));
    mixer->SetMixabilityStatus(*voices.back(), true);
  }
  for (int i = 0; i < 10; ++i) mixer->Process();  // frames made, rates settled
  // Taken after the warm-up, so allocations made by setup and by the first ten passes stay out of
  // the figure.
  const int64_t before = g_allocations.load();
  int64_t passes = 0;
  for (auto _ : state) {
    mixer->Process();
    ++passes;
  }
  state.counters["allocs_per_pass"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(passes));
}
BENCHMARK(BM_MixerPass)->ArgsProduct({{1, 4, 32}, {8000, 16000, 32000, 48000}});

// A byte stream held in memory. Read does not wrap by itself: at the end it returns 0 until the
// caller calls Rewind, so the looping is up to the code that reads.
class LoopingBytes : public InStream {
 public:
  explicit LoopingBytes(std::vector<uint8_t> b) : b_(std::move(b)) {}
  int Read(void* buf, int len) override {
    // Clamps to what is left: with 100 bytes remaining and 160 asked for, 100 are copied and
    // returned, and the next call gives 0.
    const size_t k = std::min(static_cast<size_t>(len), b_.size() - pos_);
    std::memcpy(buf, b_.data() + pos_, k);
    pos_ += k;
    return static_cast<int>(k);
  }
  int Rewind() override {
    pos_ = 0;
    return 0;
  }

 private:
  std::vector<uint8_t> b_;
  size_t pos_ = 0;
};

void BM_WavBlockRead(benchmark::State& state) {
  const uint16_t channels = static_cast<uint16_t>(state.range(0));
  const uint32_t rate = 48000;
  const uint32_t dataBytes = rate * 2 * channels;  // one second
  // 44 bytes is the canonical PCM header: 12 for RIFF and WAVE, 24 for the format chunk and 8 for
  // the data chunk's head.
  std::vector<uint8_t> file(44 + dataBytes);
  // memcpy allows any offset in the byte vector, but writes in the host's byte order; WAV fields
  // are little-endian, so this relies on a little-endian host.
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
  std::memcpy(&file[0], "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: 44 + dataBytes - 8.
  put32(4, 36 + dataBytes);
  std::memcpy(&file[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, channels);
  put32(24, rate);
  // Bytes per second: 48000 * 2 * 2 = 192000 for stereo.
  put32(28, rate * 2 * channels);
  put16(32, static_cast<uint16_t>(2 * channels));
  put16(34, 16);
  std::memcpy(&file[36], "data", 4);
  put32(40, dataBytes);
  // The vector is moved from here, so put16 and put32, which refer to it, must not be used after
  // this line.
  LoopingBytes in(std::move(file));
  ModuleFileUtility u(0);
  // The header is parsed once, outside the timed loop, which then measures block reads alone.
  u.InitWavReading(in);
  // A mono 10 ms block at 48 kHz takes 480 * 2 = 960 bytes, so it fits with room to spare.
  std::vector<int8_t> out(2000);
  for (auto _ : state) benchmark::DoNotOptimize(u.ReadWavDataAsMono(in, out.data(), 2000));
}
BENCHMARK(BM_WavBlockRead)->Arg(1)->Arg(2);

// One 10 ms block through the file player: a looping 16 kHz mono WAV stream delivered at 16 kHz
// (copy) and at 48 kHz (resampled).
void BM_FilePlayerFrame(benchmark::State& state) {
  const int frequency = static_cast<int>(state.range(0));
  const uint32_t rate = 16000, dataBytes = rate * 2;
  std::vector<uint8_t> file(44 + dataBytes);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
  std::memcpy(&file[0], "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(&file[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, rate);
  put32(28, rate * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(&file[36], "data", 4);
  put32(40, dataBytes);
  // Fills the data with a repeating byte pattern in place of zeros, starting right after the
  // header so that its fields stay intact.
  for (size_t i = 44; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 31);
  LoopingBytes in(std::move(file));
  std::unique_ptr<FilePlayer> player(FilePlayer::CreateFilePlayer(1, kFileWav));
  player->StartPlayingFile(in, 0, 1.0f, 0);
  // Large enough for both output rates: 160 samples at 16 kHz, 480 at 48 kHz.
  int16_t out[1920];
  const int64_t before = g_allocations.load();
  int64_t frames = 0;
  for (auto _ : state) {
    int len = 0;
    player->Get10msAudioFromFile(out, len, frequency);
    benchmark::DoNotOptimize(out[0]);
    ++frames;
  }
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(frames));
}
BENCHMARK(BM_FilePlayerFrame)->Arg(16000)->Arg(48000);

// One 10 ms round of the device module on the file backend: a playout block fetched from the
// transport and written to the device, and a captured block delivered, with allocations counted.
class NullTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* s, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t, uint32_t,
                                  uint32_t&) override {
    benchmark::DoNotOptimize(s);
    return 0;
  }
  // Supplies silence. The size in bytes is samples per channel times channels times 2, as 480 * 2
  // * 2 = 1920 for stereo; `out` reports the whole block as delivered.
  int32_t NeedMorePlayData(uint32_t n, uint8_t, uint8_t channels, uint32_t, void* s, uint32_t& out) override {
    std::memset(s, 0, n * channels * 2);
    out = n;
    return 0;
  }
};

void BM_DeviceRound(benchmark::State& state) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  platform::audio::FileBackend backend;
  backend.SetKeepFrames(0);  // the backend's own record of the playout is not the device's cost
  platform::audio::SetBackend(&backend);
  auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(1));
  m->AddRef();
  auto* dev = static_cast<AudioDeviceCore*>(m->platform_device());
  // Set before Init and the start calls, since this benchmark drives the rendering and capturing
  // itself through RenderEvent and CaptureEvent.
  dev->SetThreadless(true);
  NullTransport transport;
  m->RegisterAudioCallback(&transport);
  m->Init();
  m->SetPlayoutDevice(uint16_t{0});
  m->SetRecordingDevice(uint16_t{0});
  m->InitPlayout();
  m->InitRecording();
  m->StartPlayout();
  m->StartRecording();
  for (int i = 0; i < 10; ++i) {
    clock.AdvanceMs(10);
    dev->RenderEvent();
    dev->CaptureEvent();
  }
  const int64_t before = g_allocations.load();
  int64_t rounds = 0;
  for (auto _ : state) {
    // Time moves only here, by one block's length, before the two events run, so each round finds
    // 10 ms newly elapsed without waiting for real time.
    clock.AdvanceMs(10);
    dev->RenderEvent();
    dev->CaptureEvent();
    ++rounds;
  }
  state.counters["allocs_per_round"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(rounds));
  // The module goes first, while the transport, the clock and the backend it was set up with still
  // exist. The global backend pointer is cleared next, because it refers to a local object.
  m->Release();
  platform::audio::SetBackend(nullptr);
}
BENCHMARK(BM_DeviceRound);

// The wave device: five 2 ms passes of its audio thread, that is 10 ms of playout and capture
// through the wave calls on the file backend.
void BM_WaveDeviceRound(benchmark::State& state) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  platform::audio::FileBackend backend;
  backend.SetKeepFrames(0);
  platform::audio::SetBackend(&backend);
  auto* m = static_cast<AudioDeviceModuleImpl*>(AudioDeviceModule::Create(1, AudioDeviceModule::kWindowsWaveAudio));
  m->AddRef();
  // The downcast depends on the wave type asked for in Create above; the two must be changed
  // together.
  auto* dev = static_cast<AudioDeviceWindowsWave*>(m->platform_device());
  dev->SetThreadless(true);
  NullTransport transport;
  m->RegisterAudioCallback(&transport);
  m->Init();
  m->SetPlayoutDevice(uint16_t{0});
  m->SetRecordingDevice(uint16_t{0});
  m->InitPlayout();
  m->InitRecording();
  m->StartPlayout();
  m->StartRecording();
  // 500 passes of 2 ms warm the device up over one simulated second before allocations are
  // counted.
  for (int i = 0; i < 500; ++i) {
    clock.AdvanceMs(2);
    dev->ThreadProcess();
  }
  const int64_t before = g_allocations.load();
  int64_t rounds = 0;
  for (auto _ : state) {
    // Five passes of 2 ms make one round, so the time and the allocation figure are per 10 ms, as
    // in BM_DeviceRound.
    for (int i = 0; i < 5; ++i) {
      clock.AdvanceMs(2);
      dev->ThreadProcess();
    }
    ++rounds;
  }
  state.counters["allocs_per_round"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(rounds));
  m->Release();
  platform::audio::SetBackend(nullptr);
}
BENCHMARK(BM_WaveDeviceRound);

}  // namespace
