// Spectrum coding of iSAC. The envelope arithmetic is integer and runs identically in the
// encoder and the decoder; intermediate sums are 64-bit so that full-scale spectra cannot
// overflow, and every envelope value is kept non-negative before its square root.
#include "engine/speech/isac/isac_frequency_coding.h"

#include <algorithm>

#include "engine/dsp/fixed_point.h"
#include "engine/dsp/lpc.h"
#include "engine/speech/isac/isac_errors.h"
#include "engine/speech/isac/isac_tables.h"

namespace engine {

namespace {

// Codes one band's spectrum as dithered lattice values whose range-coder scales come from a small
// AR model of their power. The encoder quantises first, fits the model to the quantised values,
// writes its coefficient indices and gain, and then writes the values; the decoder reads in that
// same order. Both sides rebuild the scales from the dequantised model through InverseArSpectrum
// and Scales, so these steps must give identical integers. The dither is seeded from the stream's
// range before the band is coded, so both sides must arrive there with the same coder state.
constexpr int kGroups = 120;

uint32_t NextRandom(uint32_t* x) {
  *x = *x * 196314165u + 907633515u;
  return *x;
}

// Rounds the signed draw to -64..64, half of the 128-wide lattice step. The sum is 64-bit because
// adding 2^24 near INT32_MAX would overflow.
int32_t DitherOf(uint32_t x) {
  return static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(x)) + (1 << 24)) >> 25);
}

int CountOf(int band) { return band == kIsacSpectrumUpper12 ? 240 : 480; }

// Coding position -> (bin, imaginary?) of the band's order.
void PositionOf(int band, int pos, int* bin, bool* imaginary) {
  // Walks inwards from both ends, so four consecutive positions, which share one envelope value,
  // pair bin k with bin 239 - k. Position 5 is the imaginary part of bin 1 and position 6 the real
  // part of bin 238.
  if (band == kIsacSpectrumUpper16) {
    const int k = pos / 4;
    const int r = pos % 4;
    *bin = r < 2 ? k : 239 - k;
    *imaginary = (r & 1) != 0;
  } else {
    *bin = pos / 2;
    *imaginary = (pos & 1) != 0;
  }
}

int64_t ShiftSigned(int64_t v, int shift) { return shift >= 0 ? v << shift : v >> -shift; }

// Integer square roots of the envelope, each Newton run starting from the previous result.
void Scales(const int32_t* envelope, uint16_t* scales) {
  const int32_t first = std::max(envelope[0], 0);
  int64_t x = int64_t{1} << (GetSizeInBits(static_cast<uint32_t>(first)) / 2);
  for (int k = 0; k < kGroups; ++k) {
    const int64_t e = std::max(envelope[k], 0);
    int64_t previous = -1;
    for (int step = 0; step < 10; ++step) {
      // A zero envelope halves x down to 0, which would make the next division fail.
      if (x <= 0) x = 1;
      const int64_t next = (x + e / x) >> 1;
      // Stops at a fixed point or when two neighbours alternate: for e = 3 from x = 1 the run goes
      // to 2, the next value is 1 again, and 2 is kept.
      if (next == x || next == previous) break;
      previous = x;
      x = next;
    }
    scales[k] = static_cast<uint16_t>(std::clamp<int64_t>(x, 0, 65535));
  }
}

// Holds the dequantised model, because the encoder has to use the numbers the decoder will read.
struct Envelope {
  int16_t a[7];
  int32_t gain;
};

// Steps 3-9 of the envelope model from the quantised values (encoder side).
void ModelFromValues(const int16_t* q, int band, IsacBitstream* stream, Envelope* model) {
  int64_t power[kGroups];
  for (int k = 0; k < kGroups; ++k) {
    if (band == kIsacSpectrumUpper12) {
      power[k] = (int64_t{q[2 * k]} * q[2 * k] + int64_t{q[2 * k + 1]} * q[2 * k + 1]) >> 1;
    } else {
      int64_t sum = 0;
      for (int i = 0; i < 4; ++i) sum += int64_t{q[4 * k + i]} * q[4 * k + i];
      power[k] = sum >> 2;
    }
  }
  const auto& cosines = IsacSpectrumCosines();
  int64_t s[60];
  int64_t t[60];
  for (int i = 0; i < 60; ++i) {
    // Mirroring a group about the middle flips the sign of odd cosines, so 60 sums and differences
    // replace 120 terms: even lags use s, odd lags use t.
    s[i] = (power[i] + power[119 - i] + 16) >> 5;
    t[i] = (power[i] - power[119 - i] + 16) >> 5;
  }
  // Starting at 2 keeps lag 0 above zero for a silent spectrum.
  int64_t r[7] = {2, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 60; ++i) r[0] += s[i];
  for (int m = 1; m <= 6; ++m) {
    const int64_t* src = (m & 1) ? t : s;
    for (int i = 0; i < 60; ++i) r[m] += (cosines[m - 1][i] * src[i] + 256) >> 9;
  }
  // Bring R[0] into 32 bits first (only a full-scale spectrum needs it), then normalise.
  int pre = 0;
  while (r[0] > INT32_MAX) {
    for (auto& v : r) v >>= 1;
    ++pre;
  }
  const int n = NormW32(static_cast<int32_t>(r[0]));
  int32_t rn[7];
  // Brings lag 0 to 4096..8191 whatever the loudness. With R[0] = 2^20, n is 10 and the shift is
  // -8, which gives 4096.
  for (int m = 0; m < 7; ++m) rn[m] = static_cast<int32_t>(std::clamp<int64_t>(ShiftSigned(r[m], n - 18), INT32_MIN, INT32_MAX));

  int16_t k[6];
  AutoCorrToReflCoef(rn, 6, k);
  int indices[6];
  // Searches outwards from the middle cell. Index i covers boundaries i to i + 1, and the end
  // cells 0 and 10 also take whatever lies beyond them.
  for (int j = 0; j < 6; ++j) {
    int idx = 5;
    if (k[j] <= kIsacRcBoundaries[5]) {
      int b = 5;
      while (b > 1 && k[j] < kIsacRcBoundaries[b - 1]) --b;
      idx = b - 1;
    } else if (k[j] > kIsacRcBoundaries[6]) {
      int b = 6;
      while (b < 10 && k[j] > kIsacRcBoundaries[b + 1]) ++b;
      idx = b;
    }
    indices[j] = idx;
    k[j] = kIsacRcLevels[j][idx];
  }
  ArithEncode(stream, indices, kIsacRcCdfs, 6);
  ReflCoefToLpcQ12(k, 6, model->a);

  int64_t e = 0;
  for (int i = 0; i < 7; ++i) {
    for (int j = 0; j < 7; ++j) {
      const int64_t inner = (int64_t{model->a[i]} * rn[std::abs(i - j)] + 256) >> 9;
      e += (int64_t{model->a[j]} * inner + 4) >> 3;
    }
  }
  // Undoes the normalising shift and the earlier halvings, so the residual energy is back on the
  // spectrum's own scale.
  e = ShiftSigned(e, 18 - n + pre);
  int64_t w;
  // Rounding can leave the energy at zero or below; the largest inverse then stands in for the
  // division.
  if (e <= 0) {
    w = INT32_MAX;
  } else {
    w = std::min<int64_t>(INT32_MAX, (int64_t{120} << 31) / e);
  }
  int g = 11;
  if (w <= kIsacGainThresholds[11]) {
    while (g > 0 && kIsacGainThresholds[g] > w) --g;
  } else {
    while (g < 17 && w > kIsacGainThresholds[g + 1]) ++g;
  }
  const uint16_t* gain_cdf[1] = {kIsacGainCdf};
  ArithEncode(stream, &g, gain_cdf, 1);
  model->gain = kIsacGainLevels[g];
}

}  // namespace

void GenerateDither(uint32_t seed, int band, int16_t mean_pitch_gain_q12, int16_t* dither) {
  uint32_t x = seed;
  if (band != kIsacSpectrumLower) {
    for (int i = 0; i < 480; ++i) dither[i] = static_cast<int16_t>(DitherOf(NextRandom(&x)) >> 2);
    return;
  }
  // Weak pitch: two of three values get dither. Four bits of the second draw place the zero last
  // (0-4), in the middle (5-9) or first (10-15).
  if (mean_pitch_gain_q12 < 614) {
    for (int g = 0; g < 160; ++g) {
      const uint32_t x1 = NextRandom(&x);
      const uint32_t x2 = NextRandom(&x);
      const int16_t d1 = static_cast<int16_t>(DitherOf(x1));
      const int16_t d2 = static_cast<int16_t>(DitherOf(x2));
      const uint32_t s = (x2 >> 25) & 15;
      int16_t* out = dither + 3 * g;
      if (s < 5) { out[0] = d1; out[1] = d2; out[2] = 0; }
      else if (s < 10) { out[0] = d1; out[1] = 0; out[2] = d2; }
      else { out[0] = 0; out[1] = d1; out[2] = d2; }
    }
    return;
  }
  // Stronger pitch lowers the dither: the Q14 factor is 16388 at gain 614 and 12528, about 0.76,
  // at gain 1000. One value of each pair stays zero.
  const int32_t a = 0x5800 - 10 * mean_pitch_gain_q12;
  for (int p = 0; p < 240; ++p) {
    const uint32_t v = NextRandom(&x);
    const int16_t d = static_cast<int16_t>((DitherOf(v) * a + 8192) >> 14);
    const bool second = ((v >> 25) & 1) != 0;
    dither[2 * p] = second ? 0 : d;
    dither[2 * p + 1] = second ? d : 0;
  }
}

// Gives the gain times the squared magnitude of the AR polynomial, the reciprocal of the modelled
// power, so weak regions get large values. Lags are summed as a cosine series, with odd lags
// negated for the mirrored half.
void InverseArSpectrum(const int16_t* a, int32_t gain, int32_t* envelope) {
  const auto& cosines = IsacSpectrumCosines();
  int64_t sum_squares = 0;
  for (int i = 0; i < 7; ++i) sum_squares += int64_t{a[i]} * a[i];
  // Lag 0 gets half weight, as a cosine series counts the other lags twice, plus 1/64 that lifts
  // the envelope's floor. For a = {4096, 0, ...} the factor is 260, where the other lags' rule
  // would give 512.
  const int64_t c0 = (gain * ((((sum_squares >> 6) * 65) + 32768) >> 16) + 256) >> 9;
  int64_t g2 = gain;
  int64_t round = 256;
  int shift = 9;
  if (gain >= 400001) {
    g2 = gain >> 3;
    round = 32;
    shift = 6;
  }
  int64_t c[7] = {c0, 0, 0, 0, 0, 0, 0};
  for (int m = 1; m <= 6; ++m) {
    int64_t acc = 0;
    for (int i = 0; i <= 6 - m; ++i) acc += int64_t{a[i]} * a[i + m];
    c[m] = (((acc + 16384) >> 15) * g2 + round) >> shift;
  }
  const int32_t probe = static_cast<int32_t>(std::clamp<int64_t>(c[1] != 0 ? c[1] : c[2], INT32_MIN, INT32_MAX));
  // Large odd lags give up low bits before the products and are shifted back after the sum. A
  // probe of 2^24 has 6 spare bits, so sigma is 3.
  const int sigma = std::max(0, 9 - NormW32(probe));
  for (int k = 0; k < 60; ++k) {
    int64_t sym = 128 * c[0];
    for (int m = 2; m <= 6; m += 2) sym += (c[m] * cosines[m - 1][k] + 2) >> 2;
    int64_t anti = 0;
    for (int m = 1; m <= 5; m += 2) anti += ((c[m] >> sigma) * cosines[m - 1][k] + 2) >> 2;
    anti <<= sigma;
    envelope[k] = static_cast<int32_t>(std::clamp<int64_t>(sym + anti, INT32_MIN, INT32_MAX));
    envelope[119 - k] = static_cast<int32_t>(std::clamp<int64_t>(sym - anti, INT32_MIN, INT32_MAX));
  }
}

int EncodeSpectrum(const int16_t* re, const int16_t* im, int16_t mean_pitch_gain_q12, int band,
                   IsacBitstream* stream) {
  int16_t dither[480];
  GenerateDither(stream->range, band, mean_pitch_gain_q12, dither);
  const int count = CountOf(band);
  int16_t q[480];
  for (int pos = 0; pos < count; ++pos) {
    int bin;
    bool imaginary;
    PositionOf(band, pos, &bin, &imaginary);
    const int32_t v = imaginary ? im[bin] : re[bin];
    // Rounds the dithered value to a multiple of 128 and then removes the dither: v = 200 with
    // dither 10 gives 274, then 256, and q = 246.
    const int16_t lattice = static_cast<int16_t>(WrapW16(v + dither[pos] + 64) & static_cast<int16_t>(0xFF80));
    q[pos] = WrapW16(lattice - dither[pos]);
  }
  Envelope model;
  ModelFromValues(q, band, stream, &model);
  int32_t envelope[kGroups];
  InverseArSpectrum(model.a, model.gain, envelope);
  uint16_t scales[kGroups];
  Scales(envelope, scales);
  return EncodeLogistic(stream, q, scales, count, band == kIsacSpectrumUpper12);
}

int DecodeSpectrum(IsacBitstream* stream, int16_t mean_pitch_gain_q12, int band, double* re, double* im) {
  int16_t dither[480];
  GenerateDither(stream->range, band, mean_pitch_gain_q12, dither);
  int indices[6];
  static const int16_t kRcSizes[6] = {12, 12, 12, 12, 12, 12};
  static const int16_t kRcInitial[6] = {5, 5, 5, 5, 5, 5};
  if (ArithDecodeLinear(indices, stream, kIsacRcCdfs, kRcSizes, kRcInitial, 6) < 0) return -kIsacRangeDecodeSpectrum;
  int16_t k[6];
  for (int j = 0; j < 6; ++j) {
    // There are eleven levels per coefficient, so a larger index would read outside its row.
    if (indices[j] > 10) return -kIsacRangeDecodeSpectrum;
    k[j] = kIsacRcLevels[j][indices[j]];
  }
  int16_t a[7];
  ReflCoefToLpcQ12(k, 6, a);
  int g = 0;
  const uint16_t* gain_cdf[1] = {kIsacGainCdf};
  const int16_t gain_size = 19;
  const int16_t gain_initial = 11;
  if (ArithDecodeLinear(&g, stream, gain_cdf, &gain_size, &gain_initial, 1) < 0 || g > 17) {
    return -kIsacRangeDecodeSpectrum;
  }
  int32_t envelope[kGroups];
  InverseArSpectrum(a, kIsacGainLevels[g], envelope);
  uint16_t scales[kGroups];
  Scales(envelope, scales);
  const int count = CountOf(band);
  int16_t q[480];
  const int length = DecodeLogistic(q, stream, scales, dither, count, band == kIsacSpectrumUpper12);
  if (length <= 0) return -kIsacRangeDecodeSpectrum;

  // The 12 kHz band fills just the first 120 bins; the rest must read as zero.
  std::fill(re, re + 240, 0.0);
  std::fill(im, im + 240, 0.0);
  const bool noisy = mean_pitch_gain_q12 > 614;
  const int32_t f_num = noisy ? 0x9000 : 0x7800;
  const int64_t h = noisy ? 0x288000 : 0x218000;
  for (int pos = 0; pos < count; ++pos) {
    int bin;
    bool imaginary;
    PositionOf(band, pos, &bin, &imaginary);
    double value;
    if (band == kIsacSpectrumLower) {
      // Attenuates weak regions, where quantisation noise dominates. At envelope 0 and low pitch
      // gain the divisor is 33 and f is 930, about 0.91 in Q10; at envelope 0x218000 they are 67
      // and 458, about 0.45.
      const int64_t divisor = std::min<int64_t>((std::max<int64_t>(envelope[pos / 4], 0) + h) >> 16, 32767);
      const int32_t f = divisor == 0 ? 0x7FFF : static_cast<int32_t>(f_num / divisor);
      value = static_cast<double>((int64_t{q[pos]} * f + 512) >> 10) / 128.0;
    } else {
      value = q[pos] / 128.0;
    }
    (imaginary ? im : re)[bin] = value;
  }
  return length;
}

}  // namespace engine
