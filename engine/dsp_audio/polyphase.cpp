// The streams live on the stack (at most kMaxInput floats in all); each tap of a phase adds one
// product to each of 32 running sums. The AVX and the plain path add the products in the same
// order and give the same samples; the fused path may differ in the last bit of a rounding.
// Every path works one block of 32 outputs per phase at a time, all phases of a block before
// the next, and writes the block's samples in output order: up to three phases of a mono
// output are woven together with byte shuffles instead of one 16-bit store per sample.
#include "engine/dsp_audio/polyphase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The input is `history` (n_history samples) followed by every block_stride-th sample of
// `block` (n_block of them). Stream r takes input r, r + step, ...; zeros follow up to the
// stream's end. These hand out the two parts' samples of one stream.
struct Input {
  const int16_t* history;
  int n_history;
  const int16_t* block;
  int n_block;
  int block_stride;
};

// Stream r's samples: first those from the history, then those of the block, every
// step * block_stride-th one from block index `first_block`. Returns how many came from the
// history, and sets first_block and the count from the block.
inline int SplitStream(const Input& in, int step, int r, int* first_block, int* from_block) {
  const int from_history = in.n_history > r ? (in.n_history - r + step - 1) / step : 0;
  *first_block = from_history * step + r - in.n_history;
  *from_block = *first_block < in.n_block ? (in.n_block - *first_block + step - 1) / step : 0;
  return from_history;
}

void DealPlain(const Input& in, int step, float* streams, int stream_len) {
  for (int r = 0; r < step; ++r) {
    float* s = streams + r * stream_len;
    int first_block = 0, from_block = 0;
    const int from_history = SplitStream(in, step, r, &first_block, &from_block);
    for (int i = 0; i < from_history; ++i) s[i] = in.history[i * step + r];
    const int16_t* b = in.block + first_block * in.block_stride;
    const int jump = step * in.block_stride;
    float* d = s + from_history;
    for (int i = 0; i < from_block; ++i) d[i] = b[i * jump];
    std::fill(d + from_block, s + stream_len, 0.0f);
  }
}

inline int16_t Saturate(float v) {
  return static_cast<int16_t>(std::lrintf(std::clamp(v, -32768.0f, 32767.0f)));
}

// Writes the block of outputs m0.. (`lanes` per phase, each phase's samples in words[p]) to
// out[(phases * m + p) * stride], one sample at a time.
void ScatterBlock(const int16_t (*words)[kBlock], int phases, int lanes, int16_t* out, int stride) {
  for (int p = 0; p < phases; ++p)
    for (int l = 0; l < lanes; ++l) out[(phases * l + p) * stride] = words[p][l];
}

// Even and odd taps go to separate sums that meet at the end: with four vectors of outputs that
// makes eight independent chains of additions, enough to keep the adders busy.
void RunPlain(const Plan& plan, int m_count, int16_t* out, int stride) {
  for (int m0 = 0; m0 < m_count; m0 += kBlock) {
    const int lanes = std::min(kBlock, m_count - m0);
    int16_t words[PolyphaseFilter::kMaxPhases][kBlock];
    for (int p = 0; p < plan.phases; ++p) {
      float even[kBlock] = {}, odd[kBlock] = {};
      for (int t = 0; t < plan.n_taps[p]; ++t) {
        const float k = plan.taps[p][t];
        const float* x = plan.source[p][t] + m0;
        float* acc = t % 2 ? odd : even;
        for (int l = 0; l < kBlock; ++l) acc[l] += k * x[l];
      }
      for (int l = 0; l < lanes; ++l) words[p][l] = Saturate(even[l] + odd[l]);
    }
    ScatterBlock(words, plan.phases, lanes, out + plan.phases * m0 * stride, stride);
  }
}

#if defined(__x86_64__) && defined(__SSE2__)
// Weaves the phases of a block of a mono output together: eight samples of each phase at a
// time become 8 * phases samples in output order. Other layouts take one store per sample.
__attribute__((target("ssse3"))) void EmitBlock(const int16_t (*words)[kBlock], int phases, int lanes, int16_t* out,
                                                int stride) {
  if (stride != 1 || lanes != kBlock || phases > 3) {
    ScatterBlock(words, phases, lanes, out, stride);
    return;
  }
  auto load = [&](int p, int g) { return _mm_load_si128(reinterpret_cast<const __m128i*>(words[p] + g * kLanes)); };
  auto store = [&](int at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
  if (phases == 1) {
    std::memcpy(out, words[0], sizeof(int16_t) * kBlock);
  } else if (phases == 2) {
    for (int g = 0; g < kBlock / kLanes; ++g) {
      const __m128i a = load(0, g), b = load(1, g);
      store(16 * g, _mm_unpacklo_epi16(a, b));
      store(16 * g + 8, _mm_unpackhi_epi16(a, b));
    }
  } else {
    // Output 3i + p is sample i of phase p. Byte masks per 8 outputs and phase; -1 clears.
    alignas(16) static const int8_t kMask[3][3][16] = {
        // outputs 0..7: a0 b0 c0 a1 b1 c1 a2 b2
        {{0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1},
         {-1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5},
         {-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1}},
        // outputs 8..15: c2 a3 b3 c3 a4 b4 c4 a5
        {{-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11},
         {-1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1},
         {4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1}},
        // outputs 16..23: b5 c5 a6 b6 c6 a7 b7 c7
        {{-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1},
         {10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1},
         {-1, -1, 10, 11, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15}},
    };
    auto mask = [&](int k, int p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kMask[k][p])); };
    for (int g = 0; g < kBlock / kLanes; ++g) {
      const __m128i a = load(0, g), b = load(1, g), c = load(2, g);
      for (int k = 0; k < 3; ++k)
        store(24 * g + 8 * k, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask(k, 0)), _mm_shuffle_epi8(b, mask(k, 1))),
                                           _mm_shuffle_epi8(c, mask(k, 2))));
    }
  }
}

// Converts n samples, every jump-th from b, to floats at d (eight at a time when they lie
// side by side).
__attribute__((target("avx2"))) void ConvertStrided(const int16_t* b, int jump, int n, float* d) {
  int i = 0;
  if (jump == 1) {
    for (; i + 8 <= n; i += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      _mm256_storeu_ps(d + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(w)));
    }
  }
  for (; i < n; ++i) d[i] = b[i * jump];
}

// A mono block dealt into two to four streams at once: each load of 8 * step samples gives
// eight samples to every stream. Stream r takes the block's samples first[r], first[r] + step,
// ... (first[r] < step, a different one per stream) to d[r]; returns how many each took (at
// most the smallest count), the rest is left to the caller.
__attribute__((target("avx2"))) int DealBlockJointly(const int16_t* block, int n_block, int step, const int* first,
                                                    const int* count, float* const* d) {
  int common = count[0];
  for (int r = 1; r < step; ++r) common = std::min(common, count[r]);
  int i = 0;
  if (step == 2) {
    // Eight pairs as 32-bit words: the first of each pair is the low half.
    float* to[2];
    for (int r = 0; r < 2; ++r) to[first[r]] = d[r];
    for (; i + 8 <= common && 2 * i + 16 <= n_block; i += 8) {
      const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2 * i));
      _mm256_storeu_ps(to[0] + i, _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16)));
      _mm256_storeu_ps(to[1] + i, _mm256_cvtepi32_ps(_mm256_srai_epi32(w, 16)));
    }
  } else if (step == 3) {
    // Byte shuffles per offset (0, 1, 2) and per 8-sample load of the 24: offset 0 takes
    // samples 0, 3, ..., 21, offset 1 samples 1, 4, ..., 22, offset 2 samples 2, 5, ..., 23.
    alignas(16) static const int8_t kMask[3][3][16] = {
        {{0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11}},
        {{2, 3, 8, 9, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, 4, 5, 10, 11, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 6, 7, 12, 13}},
        {{4, 5, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, 0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15}},
    };
    __m128i mask[3][3];
    for (int f = 0; f < 3; ++f)
      for (int k = 0; k < 3; ++k) mask[f][k] = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask[f][k]));
    float* to[3];
    for (int r = 0; r < 3; ++r) to[first[r]] = d[r];
    for (; i + 8 <= common && 3 * i + 24 <= n_block; i += 8) {
      const int16_t* s = block + 3 * i;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
      for (int f = 0; f < 3; ++f) {
        const __m128i w = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, mask[f][0]), _mm_shuffle_epi8(b, mask[f][1])),
                                       _mm_shuffle_epi8(c, mask[f][2]));
        _mm256_storeu_ps(to[f] + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(w)));
      }
    }
  } else if (step == 4) {
    // Each 8-sample load holds two samples of every offset; a shuffle pairs them up (32-bit
    // word k: offset k), and a 4 x 4 transpose of the words of four loads gathers each offset.
    const __m128i pair = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    float* to[4];
    for (int r = 0; r < 4; ++r) to[first[r]] = d[r];
    for (; i + 8 <= common && 4 * i + 32 <= n_block; i += 8) {
      const int16_t* s = block + 4 * i;
      __m128i w[4];
      for (int k = 0; k < 4; ++k)
        w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k)), pair);
      const __m128i lo01 = _mm_unpacklo_epi32(w[0], w[1]), hi01 = _mm_unpackhi_epi32(w[0], w[1]);
      const __m128i lo23 = _mm_unpacklo_epi32(w[2], w[3]), hi23 = _mm_unpackhi_epi32(w[2], w[3]);
      const __m128i by_offset[4] = {_mm_unpacklo_epi64(lo01, lo23), _mm_unpackhi_epi64(lo01, lo23),
                                    _mm_unpacklo_epi64(hi01, hi23), _mm_unpackhi_epi64(hi01, hi23)};
      for (int f = 0; f < 4; ++f) _mm256_storeu_ps(to[f] + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(by_offset[f])));
    }
  }
  return i;
}

// The step is a constant of each instance, so that the stream bounds take no division.
template <int step>
__attribute__((target("avx2"))) void DealAvx2(const Input& in, float* streams, int stream_len) {
  int first[PolyphaseFilter::kMaxStep], count[PolyphaseFilter::kMaxStep], filled[PolyphaseFilter::kMaxStep];
  float* d[PolyphaseFilter::kMaxStep];
  for (int r = 0; r < step; ++r) {
    float* s = streams + r * stream_len;
    filled[r] = SplitStream(in, step, r, &first[r], &count[r]);
    for (int i = 0; i < filled[r]; ++i) s[i] = in.history[i * step + r];
    d[r] = s + filled[r];
  }
  const int joint = in.block_stride == 1 && step >= 2 && step <= 4
                        ? DealBlockJointly(in.block, in.n_block, step, first, count, d)
                        : 0;
  for (int r = 0; r < step; ++r) {
    const int jump = step * in.block_stride;
    ConvertStrided(in.block + (first[r] + joint * step) * in.block_stride, jump, count[r] - joint, d[r] + joint);
    std::fill(d[r] + count[r], streams + r * stream_len + stream_len, 0.0f);
  }
}

__attribute__((target("avx"))) void RunAvx(const Plan& plan, int m_count, int16_t* out, int stride) {
  for (int m0 = 0; m0 < m_count; m0 += kBlock) {
    alignas(16) int16_t words[PolyphaseFilter::kMaxPhases][kBlock];
    for (int p = 0; p < plan.phases; ++p) {
      const float* taps = plan.taps[p];
      const float* const* source = plan.source[p];
      const int n_taps = plan.n_taps[p];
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
      for (int v = 0; v < 4; ++v) {
        const __m256i w32 = _mm256_cvtps_epi32(_mm256_add_ps(even[v], odd[v]));
        _mm_store_si128(reinterpret_cast<__m128i*>(words[p] + v * kLanes),
                        _mm_packs_epi32(_mm256_castsi256_si128(w32), _mm256_extractf128_si256(w32, 1)));
      }
    }
    EmitBlock(words, plan.phases, std::min(kBlock, m_count - m0), out + plan.phases * m0 * stride, stride);
  }
}

// The same with fused multiply-adds where the processor has them: each product is added
// unrounded, so a sample may differ from the other paths by the last bit of its rounding.
__attribute__((target("avx2,fma"))) void RunFma(const Plan& plan, int m_count, int16_t* out, int stride) {
  for (int m0 = 0; m0 < m_count; m0 += kBlock) {
    alignas(16) int16_t words[PolyphaseFilter::kMaxPhases][kBlock];
    for (int p = 0; p < plan.phases; ++p) {
      const float* taps = plan.taps[p];
      const float* const* source = plan.source[p];
      const int n_taps = plan.n_taps[p];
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
      for (int v = 0; v < 4; ++v) {
        const __m256i w32 = _mm256_cvtps_epi32(_mm256_add_ps(even[v], odd[v]));
        _mm_store_si128(reinterpret_cast<__m128i*>(words[p] + v * kLanes),
                        _mm_packs_epi32(_mm256_castsi256_si128(w32), _mm256_extractf128_si256(w32, 1)));
      }
    }
    EmitBlock(words, plan.phases, std::min(kBlock, m_count - m0), out + plan.phases * m0 * stride, stride);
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
  // The history and the block are dealt into the streams as floats straight from where they lie.
  const Input input{history, n_history, block, n_in - n_history, block_stride};
  const float* source[kMaxPhases][kMaxTaps];
  for (int p = 0; p < phases_; ++p)
    for (int t = 0; t < n_taps_[p]; ++t) source[p][t] = streams + stream_[p][t] * stream_len + offset_[p][t];
  const Plan plan{taps_, source, n_taps_, phases_};
#if defined(__x86_64__) && defined(__SSE2__)
  switch (Best()) {
    case Isa::kFma:
      switch (step_) {
        case 1: DealAvx2<1>(input, streams, stream_len); break;
        case 2: DealAvx2<2>(input, streams, stream_len); break;
        case 3: DealAvx2<3>(input, streams, stream_len); break;
        case 4: DealAvx2<4>(input, streams, stream_len); break;
        case 5: DealAvx2<5>(input, streams, stream_len); break;
        default: DealAvx2<6>(input, streams, stream_len); break;
      }
      RunFma(plan, m_count, out, stride);
      return;
    case Isa::kAvx:
      DealPlain(input, step_, streams, stream_len);
      RunAvx(plan, m_count, out, stride);
      return;
    case Isa::kPlain: break;
  }
#endif
  DealPlain(input, step_, streams, stream_len);
  RunPlain(plan, m_count, out, stride);
}

}  // namespace engine
