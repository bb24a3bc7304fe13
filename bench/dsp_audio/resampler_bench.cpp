// The push resampler against libswresample with its default settings (swr_alloc_set_opts2 and
// swr_init with no options: 32-tap filter, 1024 phases, 16-bit samples), on the same 10 ms
// blocks of speech (espeak-ng's, brought to each input rate by sox), mono and stereo, measured
// in turns (a batch of ours, then a batch of the anchor's) in the thread's CPU time so that both
// see the same machine load and neither is charged for another's. Reports the medians per
// 10 ms block and their ratio; a ratio above 1 means ours is slower. Both sides meet the same
// quality goal (tests/engine/dsp_audio holds ours to it beside sox).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/thread_cpu_clock.h"
#include "engine/dsp_audio/push_resampler.h"
#include "tests/support/spoken_speech.h"

namespace {

using vyr::bench::Median;
using vyr::bench::ThreadCpuMicros;

SwrContext* Anchor(int in_rate, int out_rate, int channels) {
  SwrContext* swr = nullptr;
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, out_rate, &layout, AV_SAMPLE_FMT_S16, in_rate, 0,
                          nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return nullptr;
  }
  return swr;
}

// Speech at `rate`, `channels` interleaved (the right channel a little later).
std::vector<int16_t> Speech(int rate, int channels) {
  const std::vector<int16_t> mono = vyr::test::SpokenSpeech(rate);
  std::vector<int16_t> s(mono.size() * channels);
  for (size_t i = 0; i < mono.size(); ++i)
    for (int c = 0; c < channels; ++c) s[i * channels + c] = mono[i >= static_cast<size_t>(c * 7) ? i - c * 7 : 0];
  return s;
}

void BM_ResampleAgainstSwresample(benchmark::State& state) {
  const int in_rate = static_cast<int>(state.range(0)), out_rate = static_cast<int>(state.range(1));
  const int channels = static_cast<int>(state.range(2));
  const int n_in = in_rate / 100;
  const std::vector<int16_t> speech = Speech(in_rate, channels);
  const size_t blocks = speech.size() / (static_cast<size_t>(n_in) * channels);
  SwrContext* swr = Anchor(in_rate, out_rate, channels);
  if (blocks == 0 || swr == nullptr) {
    swr_free(&swr);
    state.SkipWithError("no speech, or libswresample refused the rates");
    return;
  }
  std::vector<int16_t> out(2 * engine::PushResampler::kMaxOutputSamples);
  engine::PushResampler ours;
  constexpr int kBatch = 16;
  std::vector<double> ours_us, anchor_us;
  size_t at = 0;
  for (auto _ : state) {
    const size_t first = at;
    const double t0 = ThreadCpuMicros();
    for (int k = 0; k < kBatch; ++k) {
      const int16_t* in = speech.data() + (at % blocks) * n_in * channels;
      benchmark::DoNotOptimize(ours.Resample10Msec(in, in_rate, out.data(), out_rate, channels));
      ++at;
    }
    const double t1 = ThreadCpuMicros();
    for (int k = 0; k < kBatch; ++k) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(speech.data() + ((first + k) % blocks) * n_in * channels);
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
      benchmark::DoNotOptimize(swr_convert(swr, &dst, static_cast<int>(out.size()) / channels, &src, n_in));
    }
    const double t2 = ThreadCpuMicros();
    ours_us.push_back((t1 - t0) / kBatch);
    anchor_us.push_back((t2 - t1) / kBatch);
  }
  swr_free(&swr);
  const double a = Median(ours_us), b = Median(anchor_us);
  state.counters["ours_us_per_10ms"] = a;
  state.counters["swresample_us_per_10ms"] = b;
  state.counters["ratio_to_swresample"] = a / b;
}

void EnginePairs(benchmark::internal::Benchmark* b) {
  const int rates[] = {8000, 16000, 32000, 44100, 48000};
  for (int channels : {1, 2})
    for (int in : rates)
      for (int out : rates)
        if (in != out) b->Args({in, out, channels});
}

BENCHMARK(BM_ResampleAgainstSwresample)->Apply(EnginePairs);

}  // namespace
