// Windowed-sinc interpolation over the block plus the kept history; the kernel's cut-off
// follows the lower of the two rates so that down-sampling does not alias. Between the
// supported rates every output instant falls on one of at most six fractional positions, so
// the kernel is sampled once per position when a pair of rates is set up (a polyphase table)
// and each output sample is a 16-tap dot product, four outputs at a time.
#include "engine/dsp_audio/push_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/dsp_audio/float_lanes.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace engine {
namespace {

constexpr int kHistory = 16;  // input samples kept between blocks: the kernel's length
using Taps = float[kHistory];

// One channel's outputs, four at a time: output j is the dot product of the extended input
// from start[j] on with the taps of phase[j]; every fourth sample of `out` belongs to it when
// `stride` is the channel count.
void Dots(const float* ext, const Taps* taps, const int16_t* start, const uint8_t* phase, int n_out,
          int16_t* out, int stride) {
  for (int j = 0; j < n_out; j += 4) {
    alignas(16) int16_t four[4];
    lanes::SumToSamples(lanes::Dot<kHistory>(ext + start[j], taps[phase[j]]),
                        lanes::Dot<kHistory>(ext + start[j + 1], taps[phase[j + 1]]),
                        lanes::Dot<kHistory>(ext + start[j + 2], taps[phase[j + 2]]),
                        lanes::Dot<kHistory>(ext + start[j + 3], taps[phase[j + 3]]), four);
    for (int l = 0; l < 4; ++l) out[(j + l) * stride] = four[l];
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
// The same with eight lanes where the processor has them (half the multiplies and loads per
// output); the partial sums meet in four lanes and are finished as above.
__attribute__((target("avx"))) inline __m128 Dot16Avx(const float* x, const float* k) {
  const __m256 acc = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(k)),
                                   _mm256_mul_ps(_mm256_loadu_ps(x + 8), _mm256_loadu_ps(k + 8)));
  return _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
}

__attribute__((target("avx"))) void DotsAvx(const float* ext, const Taps* taps, const int16_t* start,
                                            const uint8_t* phase, int n_out, int16_t* out, int stride) {
  static_assert(kHistory == 16);
  for (int j = 0; j < n_out; j += 4) {
    alignas(16) int16_t four[4];
    lanes::SumToSamples(Dot16Avx(ext + start[j], taps[phase[j]]), Dot16Avx(ext + start[j + 1], taps[phase[j + 1]]),
                        Dot16Avx(ext + start[j + 2], taps[phase[j + 2]]),
                        Dot16Avx(ext + start[j + 3], taps[phase[j + 3]]), four);
    for (int l = 0; l < 4; ++l) out[(j + l) * stride] = four[l];
  }
}

void DotsBest(const float* ext, const Taps* taps, const int16_t* start, const uint8_t* phase, int n_out, int16_t* out,
              int stride) {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  (avx ? DotsAvx : Dots)(ext, taps, start, phase, n_out, out, stride);
}
#else
void DotsBest(const float* ext, const Taps* taps, const int16_t* start, const uint8_t* phase, int n_out, int16_t* out,
              int stride) {
  Dots(ext, taps, start, phase, n_out, out, stride);
}
#endif

}  // namespace

void PushResampler::Configure(int in_rate, int out_rate) {
  static_assert(2 * kTaps == kHistory);
  std::memset(history_, 0, sizeof history_);
  last_in_rate_ = in_rate;
  last_out_rate_ = out_rate;
  const int g = std::gcd(in_rate, out_rate);
  const int phases = out_rate / g, step = in_rate / g;  // output j sits at input j * step / phases
  const double cutoff = std::min(1.0, static_cast<double>(out_rate) / in_rate);
  for (int p = 0; p < phases; ++p) {
    // Output j is centred kTaps input samples behind its block position (the kept history
    // covers that delay), so the kernel never needs future samples.
    const int whole = p * step / phases;
    const double frac = static_cast<double>(p * step - whole * phases) / phases;
    for (int t = 0; t < 2 * kTaps; ++t) {
      const double d = frac + kTaps - 1 - t;  // distance of the tap from the output instant
      const double x = d * cutoff;
      const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      const double w = 0.5 + 0.5 * std::cos(M_PI * d / (kTaps + 1));
      taps_[p][t] = static_cast<float>(sinc * w * cutoff);
    }
  }
  for (int j = 0; j < out_rate / 100; ++j) {
    start_[j] = static_cast<int16_t>(j * step / phases + 1);
    phase_[j] = static_cast<uint8_t>(j % phases);
  }
}

int PushResampler::Resample10Msec(const int16_t* in, int in_rate, int16_t* out, int out_rate,
                                 int channels) {
  auto ok = [](int r) { return r == 8000 || r == 16000 || r == 32000 || r == 48000; };
  if (!ok(in_rate) || !ok(out_rate) || (channels != 1 && channels != 2)) return -1;
  const int n_in = in_rate / 100, n_out = out_rate / 100;
  if (n_out * channels > kMaxOutputSamples) return -1;
  if (in_rate != last_in_rate_ || out_rate != last_out_rate_) Configure(in_rate, out_rate);
  if (in_rate == out_rate) {
    std::memcpy(out, in, n_in * channels * sizeof(int16_t));
    return n_out;
  }
  for (int c = 0; c < channels; ++c) {
    // Extended input: the history, then the block.
    alignas(16) float ext[kHistory + 480];
    for (int i = 0; i < kHistory; ++i) ext[i] = history_[c][i];
    for (int i = 0; i < n_in; ++i) ext[kHistory + i] = in[i * channels + c];
    // Every block length (80, 160, 320, 480) is a multiple of four.
    DotsBest(ext, taps_, start_, phase_, n_out, out + c, channels);
    for (int i = 0; i < kHistory; ++i) history_[c][i] = static_cast<int16_t>(ext[n_in + i]);
  }
  return n_out;
}

}  // namespace engine
