// Autocorrelation and the Levinson-Durbin and Schur recursions, computed on normalised
// values in wide integers so that the stated Q formats hold for any non-degenerate input.
#include "engine/dsp/lpc.h"

#include <algorithm>

#include "engine/dsp/fixed_point.h"
#include "engine/dsp/vector_ops.h"

namespace engine {

namespace {
// Sizes the stack arrays of the recursions below, which must not run past this order.
constexpr int kMaxOrder = 32;
using Wide = __int128;

// Autocorrelation normalised so that r[0] = 2^30 (values clamped to +-2^30).
bool NormaliseQ30(const int32_t* r, size_t order, int64_t* out) {
  if (r[0] <= 0) return false;
  for (size_t i = 0; i <= order; ++i) {
    // The product stays within 2^61, so 64 bits suffice. With r[0] = 1000, an r[i] of 500 becomes
    // 2^29, or 0.5 in Q30.
    int64_t v = (static_cast<int64_t>(r[i]) * (int64_t{1} << 30)) / r[0];
    out[i] = std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30);
  }
  return true;
}
}  // namespace

size_t AutoCorrelation(const int16_t* x, size_t length, size_t order, int32_t* r, int* scale) {
  if (order >= length) {
    if (scale) *scale = 0;
    return 0;
  }
  int16_t max_abs = MaxAbsValueW16(x, length);
  int shift = 0;
  if (max_abs != 0) {
    // Bounds the sum by the peak square times the length: a peak of 32767 over 160 samples needs
    // 30 + 8 bits, so shift is 7.
    int bits = GetSizeInBits(static_cast<uint32_t>(MulW16(max_abs, max_abs))) +
               GetSizeInBits(static_cast<uint32_t>(length));
    shift = std::max(0, bits - 31);
  }
  // All lags share one shift, which keeps their ratios meaningful to the recursions. Lag k has
  // only length - k sample pairs.
  for (size_t k = 0; k <= order; ++k) r[k] = DotProductWithScale(x, x + k, length - k, shift);
  if (scale) *scale = shift;
  return order + 1;
}

int LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k, size_t order) {
  // Also clears k, because earlier passes may have stored coefficients before a later one fails.
  // It writes a[1..order] even for a rejected order, so the buffers must match order.
  auto fail = [&]() {
    a[0] = 4096;
    for (size_t i = 1; i <= order; ++i) a[i] = 0;
    if (k)
      for (size_t i = 0; i < order; ++i) k[i] = 0;
    return 0;
  };
  if (order == 0 || order > kMaxOrder) return fail();
  int64_t rq[kMaxOrder + 1];
  if (!NormaliseQ30(r, order, rq)) return fail();

  int64_t coef[kMaxOrder + 1] = {};  // Q28
  int64_t next[kMaxOrder + 1];
  coef[0] = int64_t{1} << 28;
  int64_t error = int64_t{1} << 30;  // Q30
  for (size_t m = 1; m <= order; ++m) {
    Wide acc = 0;  // Q58
    for (size_t j = 0; j < m; ++j) acc += static_cast<Wide>(coef[j]) * rq[m - j];
    // Scaling acc to Q60 and dividing by the Q30 error gives Q30. For order 1 with r[1] / r[0] =
    // 0.5, reflection is -2^29, k[0] is -16384, a[1] is -2048 and error falls to 0.75.
    Wide reflection = -(acc * 4) / error;  // Q30
    if (reflection >= (Wide{1} << 30) || reflection <= -(Wide{1} << 30)) return fail();
    int64_t kq30 = static_cast<int64_t>(reflection);
    for (size_t j = 1; j < m; ++j)
      next[j] = coef[j] + static_cast<int64_t>((static_cast<Wide>(kq30) * coef[m - j]) >> 30);
    // Copied back only after the whole pass, because each update pairs coef[j] with the old coef[m
    // - j].
    for (size_t j = 1; j < m; ++j) coef[j] = next[j];
    coef[m] = kq30 >> 2;
    error -= static_cast<int64_t>((static_cast<Wide>(error) * kq30 * kq30) >> 60);
    // error divides the next pass, so it must stay positive.
    if (error <= 0) return fail();
    if (k) k[m - 1] = SatW64ToW16(kq30 >> 15);
  }
  a[0] = 4096;
  for (size_t i = 1; i <= order; ++i) {
    int64_t q12 = (coef[i] + (int64_t{1} << 15)) >> 16;
    // A stable filter can still have coefficients beyond the Q12 range of -8 to just under 8;
    // these are rejected, not clipped.
    if (q12 > 32767 || q12 < -32768) return fail();
    a[i] = static_cast<int16_t>(q12);
  }
  return 1;
}

int AutoCorrToReflCoef(const int32_t* r, size_t order, int16_t* k) {
  auto fail = [&]() {
    for (size_t i = 0; i < order; ++i) k[i] = 0;
    return 0;
  };
  if (order == 0 || order > kMaxOrder) return fail();
  int64_t forward[kMaxOrder + 1];
  int64_t backward[kMaxOrder + 1];
  if (!NormaliseQ30(r, order, forward)) return fail();
  // Both sequences start as the normalised autocorrelation. Each stage combines them to give the
  // next reflection coefficient without building the polynomial.
  for (size_t i = 0; i <= order; ++i) backward[i] = forward[i];
  for (size_t m = 1; m <= order; ++m) {
    // backward[m - 1] holds the prediction error left after the previous stages, and is the
    // divisor below.
    if (backward[m - 1] <= 0) return fail();
    Wide reflection = -(static_cast<Wide>(forward[m]) << 30) / backward[m - 1];  // Q30
    if (reflection >= (Wide{1} << 30) || reflection <= -(Wide{1} << 30)) return fail();
    int64_t kq30 = static_cast<int64_t>(reflection);
    k[m - 1] = SatW64ToW16(kq30 >> 15);
    // Runs downwards because backward[i] is built from backward[i - 1]; going upwards would read
    // values this stage had already replaced.
    for (size_t i = order; i >= m; --i) {
      int64_t f = forward[i] + static_cast<int64_t>((static_cast<Wide>(kq30) * backward[i - 1]) >> 30);
      int64_t b = backward[i - 1] + static_cast<int64_t>((static_cast<Wide>(kq30) * forward[i]) >> 30);
      forward[i] = f;
      backward[i] = b;
      if (i == m) break;
    }
  }
  return 1;
}

void ReflCoefToLpcQ12(const int16_t* k, size_t count, int16_t* a) {
  int16_t next[kMaxOrder + 2];
  a[0] = 4096;
  if (count == 0) return;
  // Q15 to Q12 with rounding: 16384 (0.5) becomes 2048.
  a[1] = static_cast<int16_t>((k[0] + 4) >> 3);
  for (size_t m = 1; m < count && m < static_cast<size_t>(kMaxOrder); ++m) {
    next[m + 1] = static_cast<int16_t>((k[m] + 4) >> 3);
    for (size_t i = 1; i <= m; ++i)
      next[i] = SatW32ToW16(a[i] + ((MulW16(k[m], a[m + 1 - i]) + 16384) >> 15));
    // next keeps the old a intact during the pass, since a[i] and a[m + 1 - i] each need the
    // other's previous value.
    for (size_t i = 1; i <= m + 1; ++i) a[i] = next[i];
  }
}

}  // namespace engine
