// Each output is one dot product of a table row (16-bit taps) with the 16-bit input under it,
// summed exactly in 32 bits. Where the processor has AVX2, eight outputs are summed side by
// side, sixteen taps at a time, and their eight sums are gathered in one vector; the two
// channels of a stereo stream share the walk and the rows of taps.
#include "engine/dsp_audio/resampling_kernel.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "engine/dsp_audio/resampling_prototype.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace engine {

double ResamplingPrototypeAt(double u) {
  constexpr double kHalf = kResamplingPrototypeSpan / 2.0;
  if (std::abs(u) >= kHalf) return 0;
  // cos((2k + 1) x) by the recurrence c(k + 1) = 2 cos(2x) c(k) - c(k - 1), from c(-1) = cos(x).
  const double x = M_PI * u / kResamplingPrototypeSpan;
  const double twice = 2 * std::cos(2 * x);
  double previous = std::cos(x), current = previous, sum = 0;
  for (int k = 0; k < kResamplingPrototypeTerms; ++k) {
    sum += kResamplingPrototype[k] * current;
    const double next = twice * current - previous;
    previous = current;
    current = next;
  }
  return sum;
}

namespace {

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

inline int32_t DotPlain(const int16_t* h, const int16_t* s, int n_taps) {
  int32_t sum = 0;
  for (int t = 0; t < n_taps; ++t) sum += int32_t{h[t]} * s[t];
  return sum;
}

void RunPlain(const int16_t* taps, int n_taps, const int16_t* x, Walk& walk, int n, int16_t* out, int stride) {
  for (int k = 0; k < n; ++k) {
    int64_t first;
    size_t tap;
    walk.Next(&first, &tap);
    out[k * stride] = Scale(DotPlain(taps + tap, x + first, n_taps));
  }
}

void RunPlainStereo(const int16_t* taps, int n_taps, const int16_t* left, const int16_t* right, Walk& walk, int n,
                    int16_t* out) {
  for (int k = 0; k < n; ++k) {
    int64_t first;
    size_t tap;
    walk.Next(&first, &tap);
    out[2 * k] = Scale(DotPlain(taps + tap, left + first, n_taps));
    out[2 * k + 1] = Scale(DotPlain(taps + tap, right + first, n_taps));
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
// Sixteen products a step, added in pairs into eight 32-bit lanes; a last eight in a half step.
// kTaps is the row length when it is known at compile time (the common kernels), else 0.
template <int kTaps>
__attribute__((target("avx2"))) inline __m256i Dot(const int16_t* h, const int16_t* s, int n_taps) {
  const int n = kTaps > 0 ? kTaps : n_taps;
  __m256i a = _mm256_setzero_si256();
  int t = 0;
  for (; t + 16 <= n; t += 16)
    a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + t)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + t))));
  if (t < n) {
    const __m128i half = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + t)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + t)));
    a = _mm256_add_epi32(a, _mm256_zextsi128_si256(half));
  }
  return a;
}

// The eight lane sums of a[0..7], in order, rounded and scaled to samples (saturated).
__attribute__((target("avx2"))) inline __m128i Gather8(const __m256i* a) {
  // Two rounds of pairwise adds leave, in each 128-bit half, the sums of that half of four
  // accumulators; the halves are then lined up and added.
  const __m256i s0123 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
  const __m256i s4567 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
  __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(s0123, s4567, 0x20),
                                  _mm256_permute2x128_si256(s0123, s4567, 0x31));
  sums = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << 14)), 15);
  const __m256i packed = _mm256_packs_epi32(sums, sums);  // per half: four samples, twice
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(packed, 0x08));
}

template <int kTaps>
__attribute__((target("avx2"))) void RunAvx2(const int16_t* taps, int n_taps, const int16_t* x, Walk& walk, int n,
                                             int16_t* out, int stride) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i a[8];
    for (int i = 0; i < 8; ++i) {
      int64_t first;
      size_t tap;
      walk.Next(&first, &tap);
      a[i] = Dot<kTaps>(taps + tap, x + first, n_taps);
    }
    const __m128i w = Gather8(a);
    if (stride == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), w);
    } else {
      alignas(16) int16_t v[8];
      _mm_store_si128(reinterpret_cast<__m128i*>(v), w);
      for (int i = 0; i < 8; ++i) out[(k + i) * stride] = v[i];
    }
  }
  if (k < n) RunPlain(taps, n_taps, x, walk, n - k, out + k * stride, stride);
}

template <int kTaps>
__attribute__((target("avx2"))) void RunAvx2Stereo(const int16_t* taps, int n_taps, const int16_t* left,
                                                   const int16_t* right, Walk& walk, int n, int16_t* out) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256i l[8], r[8];
    for (int i = 0; i < 8; ++i) {
      int64_t first;
      size_t tap;
      walk.Next(&first, &tap);
      l[i] = Dot<kTaps>(taps + tap, left + first, n_taps);
      r[i] = Dot<kTaps>(taps + tap, right + first, n_taps);
    }
    const __m128i lw = Gather8(l), rw = Gather8(r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi16(lw, rw));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 8), _mm_unpackhi_epi16(lw, rw));
  }
  if (k < n) RunPlainStereo(taps, n_taps, left, right, walk, n - k, out + 2 * k);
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
  // The kernel in input samples: one input sample is `scale` samples of the lower rate, and
  // the kernel's span, rounded up to whole vectors.
  const double scale = static_cast<double>(low) / in_rate;
  n_taps_ = (static_cast<int>(std::ceil(kResamplingPrototypeSpan / scale - 1e-9)) + 7) / 8 * 8;
  taps_.assign(static_cast<size_t>(table_phases_) * n_taps_, 0);
  std::vector<double> row(n_taps_);
  for (int p = 0; p < table_phases_; ++p) {
    // The output instant lies `frac` past input index n_taps / 2 - 1 of its window.
    const double frac = static_cast<double>(p) / table_phases_;
    double sum = 0;
    for (int t = 0; t < n_taps_; ++t) {
      const double d = t - frac - (n_taps_ / 2 - 1);  // tap's distance from the output instant
      row[t] = ResamplingPrototypeAt(d * scale);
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
    switch (n_taps_) {
      case 16: return RunAvx2<16>(taps_.data(), n_taps_, x, walk, n, out, stride);
      case 24: return RunAvx2<24>(taps_.data(), n_taps_, x, walk, n, out, stride);
      default: return RunAvx2<0>(taps_.data(), n_taps_, x, walk, n, out, stride);
    }
  }
#endif
  RunPlain(taps_.data(), n_taps_, x, walk, n, out, stride);
}

void ResamplingKernel::RunStereo(const int16_t* left, const int16_t* right, Cursor at, int n, int16_t* out) const {
  Walk walk(at, phases_, step_, n_taps_, table_phases_, cycle_.empty() ? nullptr : cycle_.data());
#if defined(__x86_64__) && defined(__SSE2__)
  if (HasAvx2()) {
    switch (n_taps_) {
      case 16: return RunAvx2Stereo<16>(taps_.data(), n_taps_, left, right, walk, n, out);
      case 24: return RunAvx2Stereo<24>(taps_.data(), n_taps_, left, right, walk, n, out);
      default: return RunAvx2Stereo<0>(taps_.data(), n_taps_, left, right, walk, n, out);
    }
  }
#endif
  RunPlainStereo(taps_.data(), n_taps_, left, right, walk, n, out);
}

}  // namespace engine
