// Four-lane float arithmetic for the resamplers' dot products: SSE2 where the compiler targets
// it (every x86-64), plain loops elsewhere. Sums round to nearest and saturate to 16 bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine::lanes {

#if defined(__SSE2__)
using Lanes = __m128;

// Lane-wise products of n floats (n a multiple of four); `k` is 16-byte aligned.
template <int n>
inline Lanes Dot(const float* x, const float* k) {
  Lanes acc = _mm_mul_ps(_mm_loadu_ps(x), _mm_load_ps(k));
  for (int i = 4; i < n; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_load_ps(k + i)));
  return acc;
}

// The sums of a, b, c and d, rounded and saturated into four samples.
inline void SumToSamples(Lanes a, Lanes b, Lanes c, Lanes d, int16_t out[4]) {
  const Lanes ab = _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b));  // a01 b01 a23 b23
  const Lanes cd = _mm_add_ps(_mm_unpacklo_ps(c, d), _mm_unpackhi_ps(c, d));
  const Lanes sums = _mm_add_ps(_mm_movelh_ps(ab, cd), _mm_movehl_ps(cd, ab));
  const __m128i words = _mm_packs_epi32(_mm_cvtps_epi32(sums), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), words);
}
#else
struct Lanes {
  float sum;
};

template <int n>
inline Lanes Dot(const float* x, const float* k) {
  float acc = 0;
  for (int i = 0; i < n; ++i) acc += x[i] * k[i];
  return {acc};
}

inline void SumToSamples(Lanes a, Lanes b, Lanes c, Lanes d, int16_t out[4]) {
  const float sums[4] = {a.sum, b.sum, c.sum, d.sum};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<int16_t>(std::lrintf(std::clamp(sums[i], -32768.0f, 32767.0f)));
}
#endif

}  // namespace engine::lanes
