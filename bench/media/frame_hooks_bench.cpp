// Cost of one 10 ms frame through the call hooks (captured and received) at 8 and 48 kHz:
// plain, with a recording in memory and a sound played into the call, and with the recording
// lock held elsewhere (the hooks must skip the frame, not wait). The plain pass is the baseline
// the other two are read against.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <mutex>

#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "media/media_container.h"

namespace {

struct Call {
  explicit Call(uint32_t container) {
    media::SetMediaContainerEventSink([](uint32_t, std::string_view) {});
    call = std::make_shared<SIPTransaction>();
    call->Serial = 1;
    call->Alive = true;
    call->Focus = 1;
    call->Settings.Container = container;
    m = media::CallMediaFor(call);
    m->channel.holder = nullptr;
    media::VYRVERegister(true, call);
  }
  ~Call() {
    media::VYRVERegister(false, call);
    media::SetMediaContainerEventSink(nullptr);
  }
  void Frame(int rate) {
    std::array<int16_t, 480> in{}, out{};
    for (int i = 0; i < rate / 100; ++i) in[i] = out[i] = static_cast<int16_t>(i * 37);
    media::MediaContainer& c = media::MediaContainerOfCall(*call);
    media::SIPVEProcessOutputFrame(call, *m, c, out.data(), rate / 100, rate);
    media::SIPVEProcessInputFrame(call, *m, c, in.data(), rate / 100, rate);
  }
  SIPTransactionHandle call;
  std::shared_ptr<media::CallMedia> m;
};

void BM_Plain(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Call c(9901);
  for (auto _ : state) c.Frame(rate);
}
BENCHMARK(BM_Plain)->Arg(8000)->Arg(48000);

void BM_RecordingAndSoundIntoCall(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Call c(9902);
  c.call->Recording = 1;
  c.call->RecordToMemory = 1;
  c.call->RecordPassword = "bench";
  c.m->play.buffer = std::make_shared<media::AudioRing>(16000 * 2);
  c.m->play.rate = 16000;
  c.m->play.playing = true;
  std::array<int16_t, 160> tone{};
  int n = 0;
  for (auto _ : state) {
    c.m->play.buffer->Write(tone.data(), sizeof tone);  // the player keeps the sound coming
    c.Frame(rate);
    if (++n == 6000) {  // a minute of call: start the memory recording afresh
      state.PauseTiming();
      c.call->RecordPending.clear();
      c.m->recordMemoryBytes = 0;
      n = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RecordingAndSoundIntoCall)->Arg(8000)->Arg(48000);

void BM_RecordingLockBusy(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  Call c(9903);
  c.call->Recording = 1;
  c.call->RecordToMemory = 1;
  std::lock_guard<std::mutex> busy(c.call->RecordingLock);
  for (auto _ : state) c.Frame(rate);
}
BENCHMARK(BM_RecordingLockBusy)->Arg(8000)->Arg(48000);

}  // namespace
