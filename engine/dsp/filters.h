// FIR (moving-average) and all-pole (auto-regressive) filters with Q12 coefficients, and
// decimation through an FIR. Filters read history samples before the first input or output
// sample; each declaration says exactly how many, and they never read further.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// out[n] = sat16((sat32(sum j<taps of coef[j] * in[n - j]) + 2048) >> 12), n = 0..length-1.
// Reads taps-1 samples before in[0]. in and out must not overlap.
void FilterMaQ12(const int16_t* in, int16_t* out, const int16_t* coef, size_t taps, size_t length);

// out[n] = sat16((sat32(coef[0] * in[n] - sum 1<=j<taps of coef[j] * out[n - j]) + 2048) >> 12).
// Reads taps-1 past outputs before out[0] as the filter state. in may equal out.
void FilterArQ12(const int16_t* in, int16_t* out, const int16_t* coef, size_t taps, size_t length);

// All-pole filter in Q12 that keeps each output with 12 extra fraction bits, so that a
// long run of small excitation does not lose its energy to rounding. The filter state is
// taps-1 past outputs, oldest first, as high words (state_high, the output samples) and
// their fractions in Q12 (state_low, 0..4095); both are updated. For each sample:
// acc = coef[0] * in[n] - sum j of coef[j] * high[n-j] - (sum j of coef[j] * low[n-j]) >> 12;
// out[n] = sat16(acc >> 12) and low[n] = acc - (out[n] << 12) (0 when saturated).
void FilterArQ12WithLowPart(const int16_t* in, int16_t* out, size_t length, const int16_t* coef,
                            size_t taps, int16_t* state_high, int16_t* state_low);

// Decimating FIR: out[i] = sat16((sum j<taps of coef[j] * in[i * factor + delay - j] + 2048) >> 12)
// for i = 0..out_length-1. Reads taps-1-delay samples before in[0] (when delay < taps-1) and
// never at or beyond in[in_length]. Returns 0, or -1 (nothing written) when the arguments
// would need samples beyond in_length, factor is below 1, or delay is at least taps.
int DownsampleFir(const int16_t* in, size_t in_length, int16_t* out, size_t out_length,
                  const int16_t* coef, size_t taps, int factor, size_t delay);

}  // namespace engine
