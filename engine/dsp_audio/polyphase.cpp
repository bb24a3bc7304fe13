// The streams live on the stack (at most kMaxInput floats in all); each tap of a phase adds one
// product to each of 32 running sums. The AVX and the plain path add the products in the same
// order and give the same samples; the fused path may differ in the last bit of a rounding.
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
  const float* const (*source)[PolyphaseFilter::kMaxTaps];  // where each tap's inputs start
  const int* n_taps;
  int phases;
};

// Stream r takes input r, r + step, ...; zeros follow up to the stream's end. A fixed step lets
// the compiler unroll and vectorise the loops.
template <int step>
void Deal(const int16_t* in, int n_in, float* streams, int stream_len) {
  for (int r = 0; r < step; ++r) {
    float* s = streams + r * stream_len;
    const int filled = (n_in - r + step - 1) / step;
    for (int i = 0; i < filled; ++i) s[i] = in[i * step + r];
    std::fill(s + filled, s + stream_len, 0.0f);
  }
}

inline int16_t Saturate(float v) {
  return static_cast<int16_t>(std::lrintf(std::clamp(v, -32768.0f, 32767.0f)));
}

// Even and odd taps go to separate sums that meet at the end: with four vectors of outputs that
// makes eight independent chains of additions, enough to keep the adders busy.
void RunPlain(const Plan& plan, int m_count, int16_t* out, int stride) {
  for (int p = 0; p < plan.phases; ++p) {
    for (int m0 = 0; m0 < m_count; m0 += kBlock) {
      float even[kBlock] = {}, odd[kBlock] = {};
      for (int t = 0; t < plan.n_taps[p]; ++t) {
        const float k = plan.taps[p][t];
        const float* x = plan.source[p][t] + m0;
        float* acc = t % 2 ? odd : even;
        for (int l = 0; l < kBlock; ++l) acc[l] += k * x[l];
      }
      const int lanes = std::min(kBlock, m_count - m0);
      for (int l = 0; l < lanes; ++l) out[(plan.phases * (m0 + l) + p) * stride] = Saturate(even[l] + odd[l]);
    }
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
__attribute__((target("avx"))) void RunAvx(const Plan& plan, int m_count, int16_t* out,
                                           int stride) {
  const int step_out = plan.phases * stride;
  for (int p = 0; p < plan.phases; ++p) {
    const float* taps = plan.taps[p];
    const float* const* source = plan.source[p];
    const int n_taps = plan.n_taps[p];
    int16_t* o = out + p * stride;
    for (int m0 = 0; m0 < m_count; m0 += kBlock) {
      __m256 even[4], odd[4];
      for (int v = 0; v < 4; ++v) even[v] = odd[v] = _mm256_setzero_ps();
      int t = 0;
      for (; t + 1 < n_taps; t += 2) {
        const __m256 ke = _mm256_broadcast_ss(taps + t), ko = _mm256_broadcast_ss(taps + t + 1);
        const float* xe = source[t] + m0;
        const float* xo = source[t + 1] + m0;
        for (int v = 0; v < 4; ++v) {
          even[v] = _mm256_add_ps(even[v], _mm256_mul_ps(ke, _mm256_loadu_ps(xe + v * kLanes)));
          odd[v] = _mm256_add_ps(odd[v], _mm256_mul_ps(ko, _mm256_loadu_ps(xo + v * kLanes)));
        }
      }
      if (t < n_taps) {  // an odd tap count: the last tap is an even one
        const __m256 ke = _mm256_broadcast_ss(taps + t);
        const float* xe = source[t] + m0;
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

// The same with fused multiply-adds where the processor has them: each product is added
// unrounded, so a sample may differ from the other paths by the last bit of its rounding.
__attribute__((target("avx2,fma"))) void RunFma(const Plan& plan, int m_count, int16_t* out,
                                           int stride) {
  const int step_out = plan.phases * stride;
  for (int p = 0; p < plan.phases; ++p) {
    const float* taps = plan.taps[p];
    const float* const* source = plan.source[p];
    const int n_taps = plan.n_taps[p];
    int16_t* o = out + p * stride;
    for (int m0 = 0; m0 < m_count; m0 += kBlock) {
      __m256 even[4], odd[4];
      for (int v = 0; v < 4; ++v) even[v] = odd[v] = _mm256_setzero_ps();
      int t = 0;
      for (; t + 1 < n_taps; t += 2) {
        const __m256 ke = _mm256_broadcast_ss(taps + t), ko = _mm256_broadcast_ss(taps + t + 1);
        const float* xe = source[t] + m0;
        const float* xo = source[t + 1] + m0;
        for (int v = 0; v < 4; ++v) {
          even[v] = _mm256_fmadd_ps(ke, _mm256_loadu_ps(xe + v * kLanes), even[v]);
          odd[v] = _mm256_fmadd_ps(ko, _mm256_loadu_ps(xo + v * kLanes), odd[v]);
        }
      }
      if (t < n_taps) {  // an odd tap count: the last tap is an even one
        const __m256 ke = _mm256_broadcast_ss(taps + t);
        const float* xe = source[t] + m0;
        for (int v = 0; v < 4; ++v) even[v] = _mm256_fmadd_ps(ke, _mm256_loadu_ps(xe + v * kLanes), even[v]);
      }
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

enum class Isa { kPlain, kAvx, kFma };

Isa Best() {
  static const Isa isa = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Isa::kFma;
    return __builtin_cpu_supports("avx") ? Isa::kAvx : Isa::kPlain;
  }();
  return isa;
}
#endif

}  // namespace

bool PolyphaseFilter::Configure(const float* taps, int n_taps, int phases, int step, const int* first) {
  if (n_taps < 1 || n_taps > kMaxTaps || phases < 1 || phases > kMaxPhases || step < 1 || step > kMaxStep) return false;
  float peak = 0;
  for (int i = 0; i < phases * n_taps; ++i) peak = std::max(peak, std::abs(taps[i]));
  for (int p = 0; p < phases; ++p) {
    if (first[p] < 0) return false;
    int kept = 0;
    for (int t = 0; t < n_taps; ++t) {
      if (std::abs(taps[p * n_taps + t]) <= peak * 1e-7f) continue;
      const int at = first[p] + t;
      if (at / step > UINT16_MAX) return false;
      taps_[p][kept] = taps[p * n_taps + t];
      stream_[p][kept] = static_cast<uint8_t>(at % step);
      offset_[p][kept] = static_cast<uint16_t>(at / step);
      ++kept;
    }
    n_taps_[p] = kept;
  }
  phases_ = phases;
  step_ = step;
  return true;
}

void PolyphaseFilter::Run(const int16_t* history, int n_history, const int16_t* block, int n_block, int block_stride,
                          int m_count, int16_t* out, int stride) const {
  n_history = std::clamp(n_history, 0, kMaxInput);
  const int n_in = std::min(n_history + n_block, kMaxInput);
  // Stream r at r * stream_len: its samples, then room for one block of outputs past them (a
  // last, partial block reads zeros there and its extra sums are dropped). Streams of the
  // input's own length, not of the largest, keep their stores and loads in separate cache sets.
  const int stream_len = (n_in + step_ - 1) / step_ + kBlock;
  alignas(32) float streams[kMaxInput + kMaxStep * (kBlock + 1)];
  // The history and the block side by side, then dealt into the streams as floats.
  int16_t joined[kMaxInput];
  std::copy(history, history + n_history, joined);
  if (block_stride == 1) {
    std::copy(block, block + (n_in - n_history), joined + n_history);
  } else {
    for (int at = n_history; at < n_in; ++at) joined[at] = block[(at - n_history) * block_stride];
  }
  switch (step_) {
    case 1: Deal<1>(joined, n_in, streams, stream_len); break;
    case 2: Deal<2>(joined, n_in, streams, stream_len); break;
    case 3: Deal<3>(joined, n_in, streams, stream_len); break;
    case 4: Deal<4>(joined, n_in, streams, stream_len); break;
    case 5: Deal<5>(joined, n_in, streams, stream_len); break;
    default: Deal<6>(joined, n_in, streams, stream_len); break;
  }
  const float* source[kMaxPhases][kMaxTaps];
  for (int p = 0; p < phases_; ++p)
    for (int t = 0; t < n_taps_[p]; ++t) source[p][t] = streams + stream_[p][t] * stream_len + offset_[p][t];
  const Plan plan{taps_, source, n_taps_, phases_};
#if defined(__x86_64__) && defined(__SSE2__)
  switch (Best()) {
    case Isa::kFma: RunFma(plan, m_count, out, stride); return;
    case Isa::kAvx: RunAvx(plan, m_count, out, stride); return;
    case Isa::kPlain: break;
  }
#endif
  RunPlain(plan, m_count, out, stride);
}

}  // namespace engine
