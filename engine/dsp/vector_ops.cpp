// Vector primitives over 16-bit samples. Products are formed in 32 bits and summed in
// 64 bits; results are saturated, never wrapped.
#include "engine/dsp/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/fixed_point.h"

namespace engine {

int16_t MaxAbsValueW16(const int16_t* vector, size_t length) {
  // The largest and the smallest sample in 16 bits (eight at a time once vectorised); only
  // the smallest can have a magnitude beyond 16 bits.
  int16_t high = 0, low = 0;
  for (size_t n = 0; n < length; ++n) {
    high = std::max(high, vector[n]);
    low = std::min(low, vector[n]);
  }
  // The negation is done in 32 bits because 32768, the magnitude of the lowest sample, does not
  // fit in 16 until saturated.
  return SatW32ToW16(std::max<int32_t>(high, -int32_t{low}));
}

int32_t MaxAbsValueW32(const int32_t* vector, size_t length) {
  int64_t best = 0;
  for (size_t n = 0; n < length; ++n) {
    // Widened before negating, as -INT32_MIN overflows 32 bits.
    int64_t v = vector[n] < 0 ? -int64_t{vector[n]} : vector[n];
    best = std::max(best, v);
  }
  return SatW64ToW32(best);
}

int16_t MaxValueW16(const int16_t* vector, size_t length) {
  // Starting from the type's minimum lets an all-negative vector report its true maximum; starting
  // from 0 would not.
  int16_t best = std::numeric_limits<int16_t>::min();
  for (size_t n = 0; n < length; ++n) best = std::max(best, vector[n]);
  return best;
}

int16_t MinValueW16(const int16_t* vector, size_t length) {
  int16_t best = std::numeric_limits<int16_t>::max();
  for (size_t n = 0; n < length; ++n) best = std::min(best, vector[n]);
  return best;
}

int32_t MaxValueW32(const int32_t* vector, size_t length) {
  int32_t best = std::numeric_limits<int32_t>::min();
  for (size_t n = 0; n < length; ++n) best = std::max(best, vector[n]);
  return best;
}

size_t MaxAbsIndexW16(const int16_t* vector, size_t length) {
  size_t index = 0;
  // Starting at -1 lets the first sample win even when it is 0. The magnitudes are not saturated
  // here, so -32768 beats 32767, although MaxAbsValueW16 reports both as 32767.
  int32_t best = -1;
  for (size_t n = 0; n < length; ++n) {
    int32_t v = vector[n] < 0 ? -int32_t{vector[n]} : vector[n];
    if (v > best) {
      best = v;
      index = n;
    }
  }
  return index;
}

// Sample 0 is the initial candidate, so the scan starts at 1. The strict comparison keeps the
// earliest index on ties; the other index searches do the same.
size_t MaxIndexW16(const int16_t* vector, size_t length) {
  size_t index = 0;
  for (size_t n = 1; n < length; ++n)
    if (vector[n] > vector[index]) index = n;
  return index;
}

size_t MaxIndexW32(const int32_t* vector, size_t length) {
  size_t index = 0;
  for (size_t n = 1; n < length; ++n)
    if (vector[n] > vector[index]) index = n;
  return index;
}

size_t MinIndexW16(const int16_t* vector, size_t length) {
  size_t index = 0;
  for (size_t n = 1; n < length; ++n)
    if (vector[n] < vector[index]) index = n;
  return index;
}

int32_t DotProductWithScale(const int16_t* a, const int16_t* b, size_t length, int scaling) {
  int64_t sum = 0;
  // Each product is shifted before it is added, so low bits are lost per term and not once at the
  // end. With scaling 2, a product of 3 adds 0 and a product of -1 adds -1. scaling must be from 0
  // to 31.
  for (size_t n = 0; n < length; ++n) sum += MulW16(a[n], b[n]) >> scaling;
  return SatW64ToW32(sum);
}

int32_t Energy(const int16_t* vector, size_t length, int* scale_factor) {
  int16_t max_abs = MaxAbsValueW16(vector, length);
  int scaling = 0;
  if (max_abs != 0 && length != 0) {
    // Room for `length` squares of max_abs in 31 bits.
    int square_bits = GetSizeInBits(static_cast<uint32_t>(MulW16(max_abs, max_abs)));
    int length_bits = GetSizeInBits(static_cast<uint32_t>(length));
    // A peak of 1000 over 100 samples needs 20 + 7 bits and no shift; a peak of 32767 over 4
    // samples needs 30 + 3, so scaling is 2. Energies with different scale factors must be aligned
    // before they are compared.
    scaling = std::max(0, square_bits + length_bits - 31);
  }
  int32_t energy = DotProductWithScale(vector, vector, length, scaling);
  if (scale_factor) *scale_factor = scaling;
  return energy;
}

void CrossCorrelation(int32_t* correlation, const int16_t* seq1, const int16_t* seq2,
                      size_t dim, size_t count, int right_shifts, int step) {
  for (size_t i = 0; i < count; ++i) {
    // The signed cast lets a negative step move before seq2: with step -1 and count 3, the last
    // window starts at seq2 - 2, so those samples must exist.
    const int16_t* s2 = seq2 + static_cast<ptrdiff_t>(i) * step;
    correlation[i] = DotProductWithScale(seq1, s2, dim, right_shifts);
  }
}

void ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t length, int right_shifts) {
  // The product fits in 32 bits even for -32768 * -32768; shifted by 15 that is 32768, which
  // saturates to 32767. Each input is read before its output is written, so scaling in place
  // works.
  for (size_t n = 0; n < length; ++n) out[n] = SatW32ToW16(MulW16(in[n], gain) >> right_shifts);
}

void ScaleAndAddVectorsWithRound(const int16_t* in1, int16_t gain1, const int16_t* in2,
                                 int16_t gain2, int right_shifts, int16_t* out, size_t length) {
  // Half of the final unit, so the shift rounds to nearest. With no shift there is nothing to
  // round, and 1 << -1 would be undefined.
  const int64_t round = right_shifts > 0 ? (int64_t{1} << (right_shifts - 1)) : 0;
  for (size_t n = 0; n < length; ++n) {
    // Summed in 64 bits because two products of 2^30 already exceed the 32-bit range.
    int64_t sum = int64_t{MulW16(in1[n], gain1)} + MulW16(in2[n], gain2) + round;
    out[n] = SatW64ToW16(sum >> right_shifts);
  }
}

void ElementwiseMultiply(int16_t* out, const int16_t* in, const int16_t* window, size_t length,
                         int right_shifts) {
  // With a Q14 window and a shift of 14, a weight of 16384 leaves the sample unchanged.
  for (size_t n = 0; n < length; ++n) out[n] = SatW32ToW16(MulW16(in[n], window[n]) >> right_shifts);
}

void HanningHalfWindowQ14(int16_t* window, size_t length) {
  // Built once per call from the closed form; the values are exact to the rounding, so any
  // IEEE double implementation gives the same table.
  const double step = 3.14159265358979323846 / double(2 * length + 1);
  for (size_t i = 0; i < length; ++i) {
    // Using i + 1 skips the zero end point, and the angle stays below pi / 2, so the window rises
    // throughout. For length 2 the angles are 36 and 72 degrees, giving 5661 and 14819.
    const double s = std::sin(step * double(i + 1));
    window[i] = SatW32ToW16(static_cast<int32_t>(std::lround(16384.0 * s * s)));
  }
}

void ReverseCopyW16(int16_t* out, const int16_t* in, size_t length) {
  // The plain copy below would overwrite samples it still has to read when both pointers are
  // equal, so this case swaps in place.
  if (out == in) {
    std::reverse(out, out + length);
    return;
  }
  for (size_t n = 0; n < length; ++n) out[n] = in[length - 1 - n];
}

void VectorShiftW16(int16_t* out, const int16_t* in, size_t length, int right_shifts) {
  // ShiftW32 counts left shifts as positive, hence the negation. A left shift saturates twice, to
  // 32 bits and then to 16: 20000 with right_shifts -1 becomes 40000, then 32767.
  for (size_t n = 0; n < length; ++n) out[n] = SatW32ToW16(ShiftW32(in[n], -right_shifts));
}

void VectorShiftW32(int32_t* out, const int32_t* in, size_t length, int right_shifts) {
  // Right shifts round towards minus infinity, so a negative sample settles at -1 and not at 0.
  for (size_t n = 0; n < length; ++n) out[n] = ShiftW32(in[n], -right_shifts);
}

}  // namespace engine
