// FIR and all-pole filters in Q12 and the decimating FIR. The sums are saturated to 32 bits
// before rounding, as a 32-bit accumulator with saturating adds would give.
#include "engine/dsp/filters.h"

#include "engine/dsp/fixed_point.h"

namespace engine {

namespace {
// Adding 2048 before the shift rounds halves upward: 6144 (1.5 in Q12) gives 2, while -6144 gives
// -1. The addition is done in 64 bits because s may already be INT32_MAX.
int16_t RoundQ12(int64_t sum) {
  int64_t s = SatW64ToW32(sum);
  return SatW64ToW16((s + 2048) >> 12);
}
}  // namespace

void FilterMaQ12(const int16_t* in, int16_t* out, const int16_t* coef, size_t taps, size_t length) {
  for (size_t n = 0; n < length; ++n) {
    int64_t sum = 0;
    // Signed indexing lets n - j go negative, so the first outputs reach the history in front of
    // in[0].
    for (size_t j = 0; j < taps; ++j) sum += MulW16(coef[j], in[static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(j)]);
    out[n] = RoundQ12(sum);
  }
}

void FilterArQ12(const int16_t* in, int16_t* out, const int16_t* coef, size_t taps, size_t length) {
  for (size_t n = 0; n < length; ++n) {
    int64_t sum = MulW16(coef[0], in[n]);
    // Starts at 1 because out[n] does not exist yet. The feedback uses outputs already rounded and
    // saturated, so samples must be produced in order.
    for (size_t j = 1; j < taps; ++j)
      sum -= MulW16(coef[j], out[static_cast<ptrdiff_t>(n) - static_cast<ptrdiff_t>(j)]);
    out[n] = RoundQ12(sum);
  }
}

void FilterArQ12WithLowPart(const int16_t* in, int16_t* out, size_t length, const int16_t* coef,
                            size_t taps, int16_t* state_high, int16_t* state_low) {
  // Zero taps would make taps - 1 wrap to a huge history length; out is left unwritten.
  if (taps == 0) return;
  const size_t history = taps - 1;
  for (size_t n = 0; n < length; ++n) {
    int64_t high_sum = 0;
    int64_t low_sum = 0;
    // state[history - j] is the output j samples back.
    for (size_t j = 1; j < taps; ++j) {
      high_sum += MulW16(coef[j], state_high[history - j]);
      low_sum += MulW16(coef[j], state_low[history - j]);
    }
    // A Q12 coefficient times a Q12 fraction is Q24, so low_sum drops 12 bits to match the Q12
    // high products.
    const int64_t acc = int64_t{MulW16(coef[0], in[n])} - high_sum - (low_sum >> 12);
    const int64_t whole = acc >> 12;
    int16_t high = SatW64ToW16(whole);
    // The output is floored, not rounded, since the remainder is carried in low: acc = -1 gives
    // high = -1 and low = 4095. After saturation the remainder no longer belongs to high and is
    // dropped.
    int16_t low = high == whole ? static_cast<int16_t>(acc - whole * 4096) : int16_t{0};
    for (size_t j = 0; j + 1 < history; ++j) {
      state_high[j] = state_high[j + 1];
      state_low[j] = state_low[j + 1];
    }
    if (history > 0) {
      state_high[history - 1] = high;
      state_low[history - 1] = low;
    }
    out[n] = high;
  }
}

int DownsampleFir(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                  const int16_t* coef, size_t taps, int factor, size_t delay) {
  if (factor < 1 || delay >= taps || out_length == 0) return -1;
  // This is the newest sample the last output reads: with 3 outputs, factor 2 and delay 1 it is
  // in[5], so in_length must be at least 6.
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
