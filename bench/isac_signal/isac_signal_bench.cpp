// Per-frame cost of the heavy signal blocks of the wideband codec (one 30 ms frame each).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/speech/isac/signal/filterbank.h"
#include "engine/speech/isac/signal/lattice.h"
#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"
#include "engine/speech/isac/signal/pitch_filter.h"
#include "engine/speech/isac/signal/transform.h"

namespace engine {
namespace {

// Times the signal blocks one by one on a synthetic signal, without an encoder or decoder around
// them. Each benchmark prepares its input and state before the loop, then calls its block once per
// iteration, or an analysis and synthesis pair in the lattice case. The state is kept between
// iterations while the input mostly repeats, so the figures describe a running filter and not its
// first call. An iteration counts as 30 ms of audio, 240 samples per band.
constexpr double kFrameSeconds = 0.030;

// Two tones plus noise from a fixed seed, so every run sees the same samples. The generator relies
// on unsigned wrap-around. Its top 24 bits divided by 2^23, minus 1, lie in [-1, 1), which makes
// the noise at most 300 and the whole signal at most 8800 in magnitude, within 16-bit range.
std::vector<double> Speechlike(int count, int rate) {
  std::vector<double> x(count);
  uint32_t seed = 12345;
  for (int n = 0; n < count; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const double t = static_cast<double>(n) / rate;
    x[n] = 6000.0 * std::sin(2 * M_PI * 180 * t) + 2500.0 * std::sin(2 * M_PI * 900 * t) +
           300.0 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
  }
  return x;
}

void RealTime(benchmark::State& state) {
  // 1000 iterations stand for 30 s of audio; done in 0.1 s they give 300.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds, benchmark::Counter::kIsRate);
}

void BM_AnalysisFilterbank(benchmark::State& state) {
  const std::vector<double> x = Speechlike(480, 16000);
  float in[480];
  for (int i = 0; i < 480; ++i) in[i] = static_cast<float>(x[i]);
  IsacFilterbankState fb;
  InitPreFilterbank(&fb);
  float lo[240], hi[240];
  // The filterbank delivers each band twice, in float and in double, and all four outputs belong
  // to the measured cost.
  double lol[240], hil[240];
  for (auto _ : state) {
    IsacAnalysisFilterbank(in, lo, hi, lol, hil, &fb);
    benchmark::DoNotOptimize(lo);
  }
  RealTime(state);
}
BENCHMARK(BM_AnalysisFilterbank);

void BM_SynthesisFilterbank(benchmark::State& state) {
  const std::vector<double> x = Speechlike(480, 8000);
  float lo[240], hi[240], out[480];
  // The first half of the signal serves as the lower band and the second half, at a tenth of its
  // level, as a weaker upper band.
  for (int i = 0; i < 240; ++i) {
    lo[i] = static_cast<float>(x[i]);
    hi[i] = static_cast<float>(x[240 + i] * 0.1);
  }
  IsacFilterbankState fb;
  InitPostFilterbank(&fb);
  for (auto _ : state) {
    IsacSynthesisFilterbank(lo, hi, out, &fb);
    benchmark::DoNotOptimize(out);
  }
  RealTime(state);
}
BENCHMARK(BM_SynthesisFilterbank);

void BM_TimeToSpectrum(benchmark::State& state) {
  const std::vector<double> x = Speechlike(480, 8000);
  auto fft = std::make_unique<IsacFftState>();
  int16_t a[240], b[240];
  for (auto _ : state) {
    // The two 240-sample halves go in as separate inputs and come back as two arrays of 16-bit
    // coefficients.
    IsacTimeToSpectrum(x.data(), x.data() + 240, a, b, fft.get());
    benchmark::DoNotOptimize(a);
  }
  RealTime(state);
}
BENCHMARK(BM_TimeToSpectrum);

void BM_SpectrumToTime(benchmark::State& state) {
  // The waveform itself is used as spectrum values, so this benchmark does not depend on the
  // forward transform.
  const std::vector<double> x = Speechlike(480, 8000);
  auto fft = std::make_unique<IsacFftState>();
  double lo[240], hi[240];
  for (auto _ : state) {
    IsacSpectrumToTime(x.data(), x.data() + 240, lo, hi, fft.get());
    benchmark::DoNotOptimize(lo);
  }
  RealTime(state);
}
BENCHMARK(BM_SpectrumToTime);

void BM_PitchAnalysis(benchmark::State& state) {
  // 16 different frames are cycled, so the search does not see one identical frame every time:
  // call 17 starts again at sample 240 * 1, as the counter begins at 0.
  const std::vector<double> x = Speechlike(240 * 16, 8000);
  auto pitch = std::make_unique<IsacPitchAnalysisState>();
  InitPitchAnalysis(pitch.get());
  double out[264], lags[4], gains[4];
  int frame = 0;
  for (auto _ : state) {
    IsacPitchAnalysis(x.data() + 240 * (frame++ % 16), out, pitch.get(), lags, gains);
    benchmark::DoNotOptimize(out);
  }
  RealTime(state);
}
BENCHMARK(BM_PitchAnalysis);

void BM_LpcAnalysisLb(benchmark::State& state) {
  // One buffer holds both inputs: 264 samples for the lower band, which is 24 more than a frame,
  // followed by 240 for the upper band.
  const std::vector<double> x = Speechlike(264 + 240, 8000);
  auto lpc = std::make_unique<IsacLpcAnalysisState>();
  InitAnalysisState(lpc.get());
  const int16_t gains[4] = {1000, 1200, 1400, 1600};
  // Room for six records per band, of 13 values in the lower one and 7 in the upper one.
  double lo[6 * 13], hi[6 * 7];
  for (auto _ : state) {
    IsacLpcAnalysisLb(x.data(), x.data() + 264, lpc.get(), 25.0, gains, lo, hi);
    benchmark::DoNotOptimize(lo);
  }
  RealTime(state);
}
BENCHMARK(BM_LpcAnalysisLb);

void BM_LatticePair(benchmark::State& state) {
  // Order 12 analysis and synthesis: the coding path of the lower sub-band in each direction.
  const int order = static_cast<int>(state.range(0));
  const std::vector<double> x = Speechlike(240, 8000);
  float in[240], back[240];
  for (int i = 0; i < 240; ++i) in[i] = static_cast<float>(x[i]);
  // Six records of order + 1 values each, the leading 1.5 and then the coefficients. These
  // alternate in sign and shrink quickly: 0.5, -0.15, 0.06. At order 12 a record has 13 values, 78
  // in all.
  std::vector<double> records;
  for (int u = 0; u < 6; ++u) {
    records.push_back(1.5);
    double k = 0.5;
    for (int m = 1; m <= order; ++m, k *= -0.6) records.push_back(k / m);
  }
  // Analysis and synthesis need a state each, since both run in every iteration. Synthesis reads
  // the residual that analysis has just written, so their order matters.
  IsacLatticeState a{}, s{};
  double residual[240];
  for (auto _ : state) {
    IsacLatticeAnalysisFilter(order, &a, in, records.data(), residual);
    IsacLatticeSynthesisFilter(order, &s, residual, records.data(), back);
    benchmark::DoNotOptimize(back);
  }
  RealTime(state);
}
BENCHMARK(BM_LatticePair)->Arg(4)->Arg(6)->Arg(12);

void BM_PitchPostFilter(benchmark::State& state) {
  const std::vector<double> x = Speechlike(240, 8000);
  IsacPitchFilterState pf;
  InitPitchFilter(&pf);
  // Lags close to the period of the signal's 180 Hz tone: at 8 kHz that is 44.4 samples.
  const double lags[4] = {44.5, 45.0, 45.25, 46.0};
  double out[240];
  for (auto _ : state) {
    // Set anew in each iteration because the filter receives a writable array; a change made to it
    // cannot build up over the run.
    double gains[4] = {0.3, 0.3, 0.3, 0.3};
    IsacPitchPostFilter(x.data(), out, &pf, lags, gains);
    benchmark::DoNotOptimize(out);
  }
  RealTime(state);
}
BENCHMARK(BM_PitchPostFilter);

}  // namespace
}  // namespace engine
