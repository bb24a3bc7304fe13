// FIR and all-pole filters in Q12 and the decimating FIR. The sums are saturated to 32 bits
// before rounding, as a 32-bit accumulator with saturating adds would give.
#include "engine/dsp/filters.h"

#include "engine/dsp/fixed_point.h"

namespace engine {

namespace {
int16_t RoundQ12(int64_t sum) {
  int64_t s = SatW64ToW32(sum);
  return SatW64ToW16((s + 2048) >> 12);
}
}  // namespace

void FilterMaQ12(const int16_t* in, int16_t* out, const int16_t* coef, size_t taps, size_t length) {
  for (size_t n = 0; n < length; ++n) {
    int64_t sum = 0;
    for (size_t j = 0; j < taps; ++j) sum += MulW16(coef[j], in[static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(j)]);
    out[n] = RoundQ12(sum);
  }
}

void FilterArQ12(const int16_t* in, int16_t* out, const int16_t* coef, size_t taps, size_t length) {
  for (size_t n = 0; n < length; ++n) {
    int64_t sum = MulW16(coef[0], in[n]);
    for (size_t j = 1; j < taps; ++j)
      sum -= MulW16(coef[j], out[static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(j)]);
    out[n] = RoundQ12(sum);
  }
}

int DownsampleFir(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                  const int16_t* coef, size_t taps, int factor, size_t delay) {
  if (factor < 1 || delay >= taps || out_length == 0) return -1;
  if ((out_length - 1) * static_cast<size_t>(factor) + delay >= in_length) return -1;
  for (size_t i = 0; i < out_length; ++i) {
    const ptrdiff_t centre = static_cast<ptrdiff_t>(i * static_cast<size_t>(factor) + delay);
    int64_t sum = 0;
    for (size_t j = 0; j < taps; ++j) sum += MulW16(coef[j], in[centre - static_cast<ptrdiff_t>(j)]);
    out[i] = RoundQ12(sum);
  }
  return 0;
}

}  // namespace engine
