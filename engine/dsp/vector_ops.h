// Vector primitives over 16-bit samples: maxima, energies, dot products, correlations and
// scaling. Accumulation is wide and saturated at the end, so no input can overflow silently.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Largest absolute value; -32768 counts as 32767. 0 for an empty vector.
int16_t MaxAbsValueW16(const int16_t* vector, size_t length);
// Largest absolute value of 32-bit samples; INT32_MIN counts as INT32_MAX.
int32_t MaxAbsValueW32(const int32_t* vector, size_t length);
// Largest and smallest values (INT16_MIN / INT16_MAX for an empty vector).
int16_t MaxValueW16(const int16_t* vector, size_t length);
int16_t MinValueW16(const int16_t* vector, size_t length);
int32_t MaxValueW32(const int32_t* vector, size_t length);
// Index of the first largest (absolute) value; 0 for an empty vector.
size_t MaxAbsIndexW16(const int16_t* vector, size_t length);
size_t MaxIndexW16(const int16_t* vector, size_t length);
size_t MaxIndexW32(const int32_t* vector, size_t length);
size_t MinIndexW16(const int16_t* vector, size_t length);

// Sum over n of (a[n] * b[n]) >> scaling, saturated to 32 bits.
int32_t DotProductWithScale(const int16_t* a, const int16_t* b, size_t length, int scaling);

// Energy (sum of squares) with an automatic right shift chosen so that the sum fits in
// 31 bits; the shift is returned through scale_factor.
int32_t Energy(const int16_t* vector, size_t length, int* scale_factor);

// correlation[i] = sum over k < dim of (seq1[k] * seq2[k + i * step]) >> right_shifts,
// for i = 0 .. count-1. step may be negative (seq2 then walks backwards).
void CrossCorrelation(int32_t* correlation, const int16_t* seq1, const int16_t* seq2,
                      size_t dim, size_t count, int right_shifts, int step);

// out[n] = (in[n] * gain) >> right_shifts, saturated.
void ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t length, int right_shifts);
// out[n] = (in1[n] * gain1 + in2[n] * gain2 + round) >> right_shifts, saturated.
void ScaleAndAddVectorsWithRound(const int16_t* in1, int16_t gain1, const int16_t* in2,
                                 int16_t gain2, int right_shifts, int16_t* out, size_t length);
// out[n] = (in[n] * window[n]) >> right_shifts, saturated.
void ElementwiseMultiply(int16_t* out, const int16_t* in, const int16_t* window, size_t length,
                         int right_shifts);
// First half of a symmetric Hann window of 2 * length samples in Q14, without the zero end
// points: window[i] = round(16384 * sin^2(pi * (i + 1) / (2 * length + 1))), i < length.
// The second half is the mirror image.
void HanningHalfWindowQ14(int16_t* window, size_t length);
// out[n] = in[length-1-n]; in and out must not overlap unless they are the same buffer.
void ReverseCopyW16(int16_t* out, const int16_t* in, size_t length);
// Shifts every sample: positive shifts right, negative shifts left (saturating).
void VectorShiftW16(int16_t* out, const int16_t* in, size_t length, int right_shifts);
void VectorShiftW32(int32_t* out, const int32_t* in, size_t length, int right_shifts);

}  // namespace engine
