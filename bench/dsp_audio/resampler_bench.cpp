// The push resampler against libswresample on the same 10 ms mono blocks, measured in turns
// (a batch of ours, then a batch of the anchor's) so that both see the same machine load.
// Reports the medians per 10 ms block and their ratio.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/dsp_audio/push_resampler.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ResampleAgainstSwresample(benchmark::State& state) {
  const int in_rate = static_cast<int>(state.range(0)), out_rate = static_cast<int>(state.range(1));
  const int n_in = in_rate / 100;
  std::vector<int16_t> in(n_in), out(2 * engine::PushResampler::kMaxOutputSamples);
  for (int i = 0; i < n_in; ++i) in[i] = static_cast<int16_t>(12000 * std::sin(0.07 * i) + 3000 * std::sin(0.9 * i));
  engine::PushResampler ours;
  SwrContext* swr = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, out_rate, &mono, AV_SAMPLE_FMT_S16, in_rate, 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    state.SkipWithError("libswresample refused the rates");
    return;
  }
  constexpr int kBatch = 16;
  std::vector<double> ours_us, anchor_us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kBatch; ++k) benchmark::DoNotOptimize(ours.Resample10Msec(in.data(), in_rate, out.data(), out_rate, 1));
    const auto t1 = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(in.data());
      uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
      benchmark::DoNotOptimize(swr_convert(swr, &dst, static_cast<int>(out.size()), &src, n_in));
    }
    const auto t2 = Clock::now();
    ours_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch);
    anchor_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / kBatch);
  }
  swr_free(&swr);
  const double a = Median(ours_us), b = Median(anchor_us);
  state.counters["ours_us_per_10ms"] = a;
  state.counters["swresample_us_per_10ms"] = b;
  state.counters["ratio_to_swresample"] = a / b;
}

BENCHMARK(BM_ResampleAgainstSwresample)
    ->Args({32000, 48000})
    ->Args({48000, 32000})
    ->Args({16000, 48000})
    ->Args({48000, 16000})
    ->Args({8000, 48000})
    ->Args({48000, 8000});

}  // namespace
