// Each output is one dot product of a table row (16-bit taps) with the 16-bit input under it,
// summed exactly in 32 bits. Where the processor has AVX2, four outputs are summed side by
// side, sixteen taps at a time, and their four sums are gathered with three horizontal adds.
#include "engine/dsp_audio/resampling_kernel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace engine {
namespace {

constexpr double kHalfLengthAtLowRate = 15;  // kernel half-length, in samples of the lower rate
constexpr double kBeta = 6.8;                // Kaiser window shape: about 70 dB stop band

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Walks the outputs from a cursor: the first input and the row of taps of each in turn.
class Walk {
 public:
  Walk(const ResamplingKernel::Cursor& at, int64_t phases, int64_t step, int n_taps, int table_phases,
       const void* cycle)
      : base_(at.base), r_(at.r), phases_(phases), step_(step), n_taps_(n_taps), table_phases_(table_phases),
        cycle_(static_cast<const int32_t*>(cycle)) {}
  // The next output's first input and the offset of its row in the taps.
  void Next(int64_t* first, size_t* tap) {
    if (cycle_ != nullptr) {
      *first = base_ + cycle_[2 * r_];
      *tap = static_cast<size_t>(cycle_[2 * r_ + 1]);
    } else {
      const int64_t at = r_ * step_;
      *first = base_ + at / phases_;
      *tap = static_cast<size_t>((at % phases_) * table_phases_ / phases_) * n_taps_;
    }
    if (++r_ == phases_) {
      r_ = 0;
      base_ += step_;
    }
  }

 private:
  int64_t base_, r_;
  const int64_t phases_, step_;
  const int n_taps_, table_phases_;
  const int32_t* cycle_;
};

// out = (sum + 2^14) >> 15, saturated: the sum is exact, so every path gives the same samples.
inline int16_t Scale(int32_t sum) { return static_cast<int16_t>(std::clamp((sum + (1 << 14)) >> 15, -32768, 32767)); }

void RunPlain(const int16_t* taps, int n_taps, const int16_t* x, Walk& walk, int n, int16_t* out, int stride) {
  for (int k = 0; k < n; ++k) {
    int64_t first;
    size_t tap;
    walk.Next(&first, &tap);
    const int16_t* h = taps + tap;
    const int16_t* s = x + first;
    int32_t sum = 0;
    for (int t = 0; t < n_taps; ++t) sum += int32_t{h[t]} * s[t];
    out[k * stride] = Scale(sum);
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
// Sixteen products a step, added in pairs into eight 32-bit lanes; a last eight in a half step.
__attribute__((target("avx2"))) inline __m256i Dot(const int16_t* h, const int16_t* s, int n_taps) {
  __m256i a = _mm256_setzero_si256();
  int t = 0;
  for (; t + 16 <= n_taps; t += 16)
    a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + t)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + t))));
  if (t < n_taps) {
    const __m128i half = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + t)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + t)));
    a = _mm256_add_epi32(a, _mm256_inserti128_si256(_mm256_setzero_si256(), half, 0));
  }
  return a;
}

__attribute__((target("avx2"))) void RunAvx2(const int16_t* taps, int n_taps, const int16_t* x, Walk& walk, int n,
                                             int16_t* out, int stride) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m256i a[4];
    for (int i = 0; i < 4; ++i) {
      int64_t first;
      size_t tap;
      walk.Next(&first, &tap);
      a[i] = Dot(taps + tap, x + first, n_taps);
    }
    // Lane sums of the four: two rounds of pairwise adds within each half, then the halves.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
    __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1 << 14)), 15);
    const __m128i w = _mm_packs_epi32(sums, sums);
    if (stride == 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), w);
    } else {
      alignas(16) int16_t v[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(v), w);
      for (int i = 0; i < 4; ++i) out[(k + i) * stride] = v[i];
    }
  }
  if (k < n) RunPlain(taps, n_taps, x, walk, n - k, out + k * stride, stride);
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return has;
}
#endif

}  // namespace

bool ResamplingKernel::Configure(int in_rate, int out_rate) {
  n_taps_ = 0;
  taps_.clear();
  if (in_rate < kMinRate || in_rate > kMaxRate || out_rate < kMinRate || out_rate > kMaxRate) return false;
  const int low = std::min(in_rate, out_rate), high = std::max(in_rate, out_rate);
  if (high > static_cast<int64_t>(kMaxRatio) * low) return false;
  const int64_t g = std::gcd(in_rate, out_rate);
  phases_ = out_rate / g;
  step_ = in_rate / g;
  table_phases_ = static_cast<int>(std::min<int64_t>(phases_, kMaxPhases));
  // The kernel in input samples: the cut-off (half the lower rate) as a fraction of the input
  // rate, and its length, rounded up to whole vectors.
  const double cutoff = static_cast<double>(low) / in_rate;
  const double half = kHalfLengthAtLowRate / cutoff;
  n_taps_ = (static_cast<int>(std::ceil(2 * half)) + 7) / 8 * 8;
  const double half_window = n_taps_ / 2.0;
  const double norm = BesselI0(kBeta);
  taps_.assign(static_cast<size_t>(table_phases_) * n_taps_, 0);
  std::vector<double> row(n_taps_);
  for (int p = 0; p < table_phases_; ++p) {
    // The output instant lies `frac` past input index n_taps / 2 - 1 of its window.
    const double frac = static_cast<double>(p) / table_phases_;
    double sum = 0;
    for (int t = 0; t < n_taps_; ++t) {
      const double d = t - frac - (n_taps_ / 2 - 1);  // tap's distance from the output instant
      const double r = d / half_window;
      const double w = std::abs(r) >= 1 ? 0.0 : BesselI0(kBeta * std::sqrt(1 - r * r)) / norm;
      const double x = M_PI * d * cutoff;
      row[t] = (std::abs(x) < 1e-12 ? 1.0 : std::sin(x) / x) * w;
      sum += row[t];
    }
    // Every phase passes a constant unchanged: the rounding left over goes to the largest tap.
    int16_t* q = taps_.data() + static_cast<size_t>(p) * n_taps_;
    int total = 0, largest = 0;
    for (int t = 0; t < n_taps_; ++t) {
      q[t] = static_cast<int16_t>(std::clamp<long>(std::lround(row[t] / sum * 32768), -32767, 32767));
      total += q[t];
      if (q[t] > q[largest]) largest = t;
    }
    q[largest] = static_cast<int16_t>(std::clamp(q[largest] + (32768 - total), -32767, 32767));
  }
  cycle_.clear();
  if (table_phases_ == phases_) {
    for (int64_t r = 0; r < phases_; ++r)
      cycle_.push_back({static_cast<int32_t>(r * step_ / phases_), static_cast<int32_t>((r * step_ % phases_) * n_taps_)});
  }
  return true;
}

void ResamplingKernel::Run(const int16_t* x, Cursor at, int n, int16_t* out, int stride) const {
  static_assert(sizeof(Place) == 2 * sizeof(int32_t));
  Walk walk(at, phases_, step_, n_taps_, table_phases_, cycle_.empty() ? nullptr : cycle_.data());
#if defined(__x86_64__) && defined(__SSE2__)
  if (HasAvx2()) {
    RunAvx2(taps_.data(), n_taps_, x, walk, n, out, stride);
    return;
  }
#endif
  RunPlain(taps_.data(), n_taps_, x, walk, n, out, stride);
}

}  // namespace engine
