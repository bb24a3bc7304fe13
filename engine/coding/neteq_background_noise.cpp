// Background-noise estimate: minimum tracking of the signal energy plus an LPC fit that is
// only adopted when the residual shows the signal is noise-like.
#include "engine/coding/neteq_background_noise.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/dsp/dsp.h"

namespace engine {

namespace {

// Sum of the squares of n samples, exact in 64 bits. Two squares summed by one multiply-add
// reach 2^31 at most, which the unsigned reading of the 32-bit lane holds.
int64_t SumOfSquares(const int16_t* x, int n) {
  int64_t sum = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
    const __m128i pairs = _mm_madd_epi16(v, v);
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(pairs, zero));
    acc = _mm_add_epi64(acc, _mm_unpackhi_epi32(pairs, zero));
  }
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc);
  sum = lanes[0] + lanes[1];
#endif
  for (; i < n; ++i) sum += int32_t{x[i]} * x[i];
  return sum;
}

}  // namespace

void UpdateBackgroundNoise(BackgroundNoise* b, const int16_t* end, bool vad_active, bool vad_speech) {
  constexpr int kWindow = 256, kOrder = 8, kResidual = 64;
  const int16_t* x = end - kWindow;
  const int32_t peak = MaxAbsValueW16(x, kWindow);
  const int shift = std::max(0, 8 - NormW32(peak * peak));
  // Every call needs the energy; the other lags only when a new fit is tried, which is rare
  // once the minimum has settled.
  auto lag = [&](int j) {
    if (j == 0) return static_cast<int32_t>(SumOfSquares(x, kWindow) >> shift);
    int64_t sum = 0;
    for (int i = j; i < kWindow; ++i) sum += int32_t{x[i]} * x[i - j];
    return static_cast<int32_t>(sum >> shift);
  };
  int32_t r[kOrder + 1];
  r[0] = lag(0);
  const int32_t e = r[0] >> (8 - shift);  // mean energy per sample
  if (((e < b->minimum && !vad_active) || (vad_active && !vad_speech)) && r[0] > 0) {
    for (int j = 1; j <= kOrder; ++j) r[j] = lag(j);
    if (e < b->minimum) {
      b->minimum = std::max(e, 1);
      b->carry = 0;
    }
    int16_t a[kOrder + 1];
    if (LevinsonDurbin(r, a, nullptr, kOrder) == 1) {
      int16_t res[kResidual];
      FilterMaQ12(end - kResidual, res, a, kOrder + 1, kResidual);
      int64_t rr64 = 0;
      for (int i = 0; i < kResidual; ++i) rr64 += int32_t{res[i]} * res[i];
      const int32_t rr = static_cast<int32_t>(std::min<int64_t>(rr64, INT32_MAX));
      // Adopt only a noise-like fit: a prediction gain above 3.2 means speech or a tone. e is
      // the energy per sample and rr the residual's over 64 samples, so the gain is 64 e / rr.
      if (int64_t{20} * e <= rr && e > 0) {
        std::memcpy(b->coef, a, sizeof(a));
        std::memcpy(b->state, end - kOrder, sizeof(b->state));
        b->energy = b->minimum = std::max(e, 1);
        b->carry = 0;
        int n = NormW32(rr) - 1;
        if (n & 1) --n;
        n = std::max(n, 0);
        b->scale = static_cast<int16_t>(std::min<int32_t>(SqrtFloor(rr << n), 32767));
        b->scale_shift = static_cast<int16_t>(((n + 6) >> 1) + 13);
        b->initialised = true;
      }
    }
  } else if (!vad_active && e >= b->minimum) {
    // Not a new minimum: let it creep up (229 / 65536 per call) and track the maximum.
    const int64_t total = int64_t{b->minimum} * 229 + b->carry;
    b->minimum = static_cast<int32_t>(std::min<int64_t>(b->minimum + (total >> 16), INT32_MAX));
    b->carry = static_cast<int32_t>(total & 0xFFFF);
    b->maximum -= b->maximum >> 10;
    if (e > b->maximum) b->maximum = e;
    b->minimum = std::max(b->minimum, (b->maximum + (1 << 19)) >> 20);
  }
}

void GenerateBackgroundNoise(BackgroundNoise* b, const int16_t* excitation, int16_t* out, int n) {
  if (!b->initialised) {
    std::fill(out, out + n, 0);
    return;
  }
  constexpr int kMax = 512;
  int16_t buf[8 + kMax];
  while (n > 0) {
    const int m = std::min(n, kMax);
    std::memcpy(buf, b->state, sizeof(b->state));
    for (int i = 0; i < m; ++i) {
      const int64_t v = (int64_t{excitation[i]} * b->scale + (int64_t{1} << (b->scale_shift - 1))) >> b->scale_shift;
      buf[8 + i] = SatW64ToW16(v);
    }
    FilterArQ12(buf + 8, buf + 8, b->coef, 9, static_cast<size_t>(m));
    std::memcpy(out, buf + 8, static_cast<size_t>(m) * sizeof(int16_t));
    std::memcpy(b->state, buf + m, sizeof(b->state));
    out += m;
    excitation += m;
    n -= m;
  }
}

}  // namespace engine
