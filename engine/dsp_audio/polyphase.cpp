// The streams live on the stack (at most kMaxInput floats in all); each tap of a phase adds one
// product to each of 32 running sums. Every path adds the products in tap order, so the AVX and the
// plain path give the same samples.
#include "engine/dsp_audio/polyphase.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace engine {
namespace {

constexpr int kLanes = 8;
constexpr int kBlock = 4 * kLanes;  // outputs of one phase summed together

struct Plan {
  const float (*taps)[PolyphaseFilter::kMaxTaps];
  const uint16_t (*source)[PolyphaseFilter::kMaxTaps];
  const int* n_taps;
  int phases;
};

inline int16_t Saturate(float v) {
  return static_cast<int16_t>(std::lrintf(std::clamp(v, -32768.0f, 32767.0f)));
}

// Even and odd taps go to separate sums that meet at the end: with four vectors of outputs that
// makes eight independent chains of additions, enough to keep the adders busy.
void RunPlain(const Plan& plan, const float* streams, int m_count, int16_t* out, int stride) {
  for (int p = 0; p < plan.phases; ++p) {
    for (int m0 = 0; m0 < m_count; m0 += kBlock) {
      float even[kBlock] = {}, odd[kBlock] = {};
      for (int t = 0; t < plan.n_taps[p]; ++t) {
        const float k = plan.taps[p][t];
        const float* x = streams + plan.source[p][t] + m0;
        float* acc = t % 2 ? odd : even;
        for (int l = 0; l < kBlock; ++l) acc[l] += k * x[l];
      }
      const int lanes = std::min(kBlock, m_count - m0);
      for (int l = 0; l < lanes; ++l) out[(plan.phases * (m0 + l) + p) * stride] = Saturate(even[l] + odd[l]);
    }
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
__attribute__((target("avx"))) void RunAvx(const Plan& plan, const float* streams, int m_count, int16_t* out,
                                           int stride) {
  const int step_out = plan.phases * stride;
  for (int p = 0; p < plan.phases; ++p) {
    const float* taps = plan.taps[p];
    const uint16_t* source = plan.source[p];
    const int n_taps = plan.n_taps[p];
    int16_t* o = out + p * stride;
    for (int m0 = 0; m0 < m_count; m0 += kBlock) {
      __m256 even[4], odd[4];
      for (int v = 0; v < 4; ++v) even[v] = odd[v] = _mm256_setzero_ps();
      int t = 0;
      for (; t + 1 < n_taps; t += 2) {
        const __m256 ke = _mm256_broadcast_ss(taps + t), ko = _mm256_broadcast_ss(taps + t + 1);
        const float* xe = streams + source[t] + m0;
        const float* xo = streams + source[t + 1] + m0;
        for (int v = 0; v < 4; ++v) {
          even[v] = _mm256_add_ps(even[v], _mm256_mul_ps(ke, _mm256_loadu_ps(xe + v * kLanes)));
          odd[v] = _mm256_add_ps(odd[v], _mm256_mul_ps(ko, _mm256_loadu_ps(xo + v * kLanes)));
        }
      }
      if (t < n_taps) {  // an odd tap count: the last tap is an even one
        const __m256 ke = _mm256_broadcast_ss(taps + t);
        const float* xe = streams + source[t] + m0;
        for (int v = 0; v < 4; ++v) even[v] = _mm256_add_ps(even[v], _mm256_mul_ps(ke, _mm256_loadu_ps(xe + v * kLanes)));
      }
      // Round to nearest (the current mode) and saturate, as the plain path does.
      alignas(16) int16_t words[kBlock];
      for (int v = 0; v < 4; ++v) {
        const __m256i w32 = _mm256_cvtps_epi32(_mm256_add_ps(even[v], odd[v]));
        _mm_store_si128(reinterpret_cast<__m128i*>(words + v * kLanes),
                        _mm_packs_epi32(_mm256_castsi256_si128(w32), _mm256_extractf128_si256(w32, 1)));
      }
      const int lanes = std::min(kBlock, m_count - m0);
      for (int l = 0; l < lanes; ++l) o[(m0 + l) * step_out] = words[l];
    }
  }
}

bool HaveAvx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}
#endif

}  // namespace

bool PolyphaseFilter::Configure(const float* taps, int n_taps, int phases, int step, const int* first) {
  if (n_taps < 1 || n_taps > kMaxTaps || phases < 1 || phases > kMaxPhases || step < 1 || step > kMaxStep) return false;
  const int stream_len = kMaxInput / step + 1;
  float peak = 0;
  for (int i = 0; i < phases * n_taps; ++i) peak = std::max(peak, std::abs(taps[i]));
  for (int p = 0; p < phases; ++p) {
    if (first[p] < 0) return false;
    int kept = 0;
    for (int t = 0; t < n_taps; ++t) {
      if (std::abs(taps[p * n_taps + t]) <= peak * 1e-7f) continue;
      const int at = first[p] + t;
      const int offset = (at % step) * stream_len + at / step;
      if (offset > UINT16_MAX) return false;
      taps_[p][kept] = taps[p * n_taps + t];
      source_[p][kept] = static_cast<uint16_t>(offset);
      ++kept;
    }
    n_taps_[p] = kept;
  }
  phases_ = phases;
  step_ = step;
  return true;
}

void PolyphaseFilter::Run(const float* in, int n_in, int m_count, int16_t* out, int stride) const {
  const int stream_len = kMaxInput / step_ + 1;
  // Stream r at r * stream_len; a block reads each stream only as far as the input reaches,
  // plus at most one block past it for a last, partial block of outputs (whose extra sums are
  // dropped).
  alignas(32) float streams[kMaxInput + kMaxStep + kBlock * kMaxStep];
  n_in = std::min(n_in, kMaxInput);
  if (step_ == 1) {
    std::copy(in, in + n_in, streams);
    std::fill(streams + n_in, streams + n_in + kBlock, 0.0f);
  } else {
    for (int r = 0; r < step_; ++r) {
      float* s = streams + r * stream_len;
      int i = 0;
      for (int at = r; at < n_in; at += step_) s[i++] = in[at];
      std::fill(s + i, s + i + kBlock, 0.0f);  // may run into the next stream, which is filled after
    }
  }
  const Plan plan{taps_, source_, n_taps_, phases_};
#if defined(__x86_64__) && defined(__SSE2__)
  if (HaveAvx()) {
    RunAvx(plan, streams, m_count, out, stride);
    return;
  }
#endif
  RunPlain(plan, streams, m_count, out, stride);
}

}  // namespace engine
