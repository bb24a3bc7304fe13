// Stream heads, pitch and LPC parameter coding of iSAC. Every decoded index is checked
// against the size of its table before it selects a level.
#include "engine/speech/isac/isac_parameter_coding.h"

#include <algorithm>
#include <cmath>

#include "engine/speech/isac/isac_errors.h"
#include "engine/speech/isac/isac_tables.h"

namespace engine {

namespace {

// Halves round away from zero (2.5 gives 3, -2.5 gives -3). The clamp comes first because a large
// double would not fit the integer types it is converted to.
int Nearest(double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); }

// The arithmetic coder works on arrays of symbols and tables, so a single symbol is passed as
// arrays of length one.
void EncodeOne(IsacBitstream* stream, int symbol, const uint16_t* cdf) {
  const uint16_t* cdfs[1] = {cdf};
  ArithEncode(stream, &symbol, cdfs, 1);
}

// The size counts table entries, one more than there are symbols: 3 entries for a single bit, 25
// for the indices 0 to 23. The initial value is where the linear search starts and must lie inside
// the table.
int DecodeOneLinear(IsacBitstream* stream, const uint16_t* cdf, int16_t size, int16_t initial, int* symbol) {
  const uint16_t* cdfs[1] = {cdf};
  return ArithDecodeLinear(symbol, stream, cdfs, &size, &initial, 1);
}

// ---- lower-band LPC shape ----
constexpr float kLowerLarScale = 2.1f;
// LARs are multiplied by these factors before rounding, so a larger factor means finer steps: an
// error of 0.21 in the scaled domain is 0.1 in a lower LAR but about 0.47 in an upper one. Encoder
// and decoder must use the same values.
constexpr float kUpperLarScale = 0.45f;

// Forward transform of the 108 scaled LARs: 18 x 18 within each subframe, 6 x 6 across.
void ShapeForward(const double* x, double* z) {
  double y[6][18];
  for (int s = 0; s < 6; ++s) {
    for (int i = 0; i < 18; ++i) {
      double acc = 0;
      for (int p = 0; p < 18; ++p) acc += kIsacLpcShapeIntra[i * 18 + p] * x[s * 18 + p];
      y[s][i] = acc;
    }
  }
  // The second pass mixes equal coefficients of the six subframes. Output position is q * 18 + i,
  // so q = 2, i = 5 lands at 41, and the index tables follow this order.
  for (int q = 0; q < 6; ++q) {
    for (int i = 0; i < 18; ++i) {
      double acc = 0;
      for (int s = 0; s < 6; ++s) acc += kIsacLpcShapeInter[q * 6 + s] * y[s][i];
      z[q * 18 + i] = acc;
    }
  }
}

// Undoes ShapeForward by applying the transposed matrices in reverse order, across subframes first
// and within them second. This is an inverse only while the rows of both tables are orthonormal.
void ShapeInverse(const double* z, double* x) {
  double y[6][18];
  for (int s = 0; s < 6; ++s) {
    for (int i = 0; i < 18; ++i) {
      double acc = 0;
      for (int q = 0; q < 6; ++q) acc += kIsacLpcShapeInter[q * 6 + s] * z[q * 18 + i];
      y[s][i] = acc;
    }
  }
  for (int s = 0; s < 6; ++s) {
    for (int p = 0; p < 18; ++p) {
      double acc = 0;
      for (int i = 0; i < 18; ++i) acc += kIsacLpcShapeIntra[i * 18 + p] * y[s][i];
      x[s * 18 + p] = acc;
    }
  }
}

// Both EncodeLpcLowerBand and DecodeLpcLowerBand rebuild their filters here, which keeps the two
// sides on identical coefficients. The indices must already be within their limits, since nothing
// is checked before the table lookup.
void ShapeFromIndices(const int* indices, double* lower, double* upper) {
  double z[108];
  double x[108];
  // All level sets lie end to end in one flat table; the start entry selects the run that belongs
  // to coefficient l.
  for (int l = 0; l < 108; ++l) z[l] = kIsacLpcShapeLevels[kIsacLpcShapeLevelStart[l] + indices[l]];
  ShapeInverse(z, x);
  for (int s = 0; s < 6; ++s) {
    double lar[18];
    for (int p = 0; p < 18; ++p) {
      const double scale = p < 12 ? kLowerLarScale : kUpperLarScale;
      lar[p] = x[s * 18 + p] / scale + kIsacLpcShapeMean[s * 18 + p];
    }
    // The + 1 skips slot 0 of each record, which belongs to the gain and is written by
    // GainsFromIndices.
    LarToPoly(lar, 12, lower + s * 13 + 1);
    LarToPoly(lar + 12, 6, upper + s * 7 + 1);
  }
}

// ---- lower-band LPC gains ----
void GainForward(const double* v, double* u) {
  double w[6][2];
  for (int s = 0; s < 6; ++s) {
    // Each subframe's lower and upper log gains are combined as a pair first; the six results are
    // then transformed across the subframes.
    for (int r = 0; r < 2; ++r) w[s][r] = kIsacLpcGainPair[r * 2] * v[2 * s] + kIsacLpcGainPair[r * 2 + 1] * v[2 * s + 1];
  }
  for (int j = 0; j < 6; ++j) {
    for (int r = 0; r < 2; ++r) {
      double acc = 0;
      for (int s = 0; s < 6; ++s) acc += kIsacLpcGainInter[j * 6 + s] * w[s][r];
      u[2 * j + r] = acc;
    }
  }
}

// Transposed matrices in reverse order, as in ShapeInverse, with the same need for orthonormal
// tables.
void GainInverse(const double* u, double* v) {
  double w[6][2];
  for (int s = 0; s < 6; ++s) {
    for (int r = 0; r < 2; ++r) {
      double acc = 0;
      for (int j = 0; j < 6; ++j) acc += kIsacLpcGainInter[j * 6 + s] * u[2 * j + r];
      w[s][r] = acc;
    }
  }
  for (int s = 0; s < 6; ++s) {
    for (int p = 0; p < 2; ++p) v[2 * s + p] = kIsacLpcGainPair[p] * w[s][0] + kIsacLpcGainPair[2 + p] * w[s][1];
  }
}

// The factor 0.25 undoes the 4.0 in TranscodeLpcGains: a log gain 0.5 above its mean is carried as
// 2.0 and comes back as 0.5, about 1.65 times the mean gain. The exponential keeps every rebuilt
// gain from going negative.
void GainsFromIndices(const int* indices, double* lower, double* upper) {
  double u[12];
  double v[12];
  for (int l = 0; l < 12; ++l) u[l] = kIsacLpcGainLevels[kIsacLpcGainLevelStart[l] + indices[l]];
  GainInverse(u, v);
  for (int s = 0; s < 6; ++s) {
    lower[s * 13] = std::exp(v[2 * s] * 0.25 + kIsacLpcGainMean[2 * s]);
    upper[s * 7] = std::exp(v[2 * s + 1] * 0.25 + kIsacLpcGainMean[2 * s + 1]);
  }
}

// Zero, negative, infinite and NaN gains all become 1e-30, whose log is about -69.1, so the
// transforms get finite input.
double SafeLog(double g) { return std::log(std::isfinite(g) ? std::max(g, 1e-30) : 1e-30); }

// ---- upper-band LARs ----
struct UpperBandLayout {
  // Also the side length of the inter matrix; the intra matrix is 4 x 4 for both bandwidths, and
  // the remaining tables have vectors * 4 entries.
  int vectors;
  const double* mean;
  const double* intra;
  const double* inter;
  const double* base;
  const int16_t* count;
  const uint16_t* const* cdfs;
  const int16_t* sizes;
  const int16_t* initial;
};

// Any bandwidth other than 12 or 16 returns false and leaves the layout unset, so callers must
// test the result before using it.
bool LayoutOf(int16_t bandwidth, UpperBandLayout* l) {
  if (bandwidth == 12) {
    *l = {2, kIsacUbLarMean12, kIsacUbLarIntra12, kIsacUbLarInter12, kIsacUbLarBase12, kIsacUbLarCount12, kIsacUbLarCdfs12,
          kIsacUbLarCdfSizes12, kIsacUbLarInitial12};
    return true;
  }
  if (bandwidth == 16) {
    *l = {4, kIsacUbLarMean16, kIsacUbLarIntra16, kIsacUbLarInter16, kIsacUbLarBase16, kIsacUbLarCount16, kIsacUbLarCdfs16,
          kIsacUbLarCdfSizes16, kIsacUbLarInitial16};
    return true;
  }
  return false;
}

// The upper band uses uniform steps, value = base + index * step, where the lower band looks its
// levels up in tables.
constexpr double kUbLarStep = 0.15;
constexpr double kUbGainStep = 0.1;
constexpr double kUbGainOffset = 3.3822;

// LAR vectors -> coded domain (index = vector-transform row * 4 + intra row) and back.
void UbForward(const UpperBandLayout& l, const double* lars, double* out) {
  double intra[4][4];
  for (int v = 0; v < l.vectors; ++v) {
    for (int i = 0; i < 4; ++i) {
      double acc = 0;
      for (int j = 0; j < 4; ++j) acc += l.intra[i * 4 + j] * (lars[v * 4 + j] - l.mean[v * 4 + j]);
      intra[v][i] = acc;
    }
  }
  for (int u = 0; u < l.vectors; ++u) {
    for (int i = 0; i < 4; ++i) {
      double acc = 0;
      for (int v = 0; v < l.vectors; ++v) acc += l.inter[u * l.vectors + v] * intra[v][i];
      out[u * 4 + i] = acc;
    }
  }
}

// The mean is added last because UbForward subtracts it first; in between, the transposed matrices
// are applied in reverse order.
void UbInverse(const UpperBandLayout& l, const double* in, double* lars) {
  double intra[4][4];
  for (int v = 0; v < l.vectors; ++v) {
    for (int i = 0; i < 4; ++i) {
      double acc = 0;
      for (int u = 0; u < l.vectors; ++u) acc += l.inter[u * l.vectors + v] * in[u * 4 + i];
      intra[v][i] = acc;
    }
  }
  for (int v = 0; v < l.vectors; ++v) {
    for (int j = 0; j < 4; ++j) {
      double acc = 0;
      for (int i = 0; i < 4; ++i) acc += l.intra[i * 4 + j] * intra[v][i];
      lars[v * 4 + j] = acc + l.mean[v * 4 + j];
    }
  }
}

// Per-step polynomials: at 12 kHz six steps from vector 0 to vector 1; at 16 kHz each of the
// three later vectors is reached over the four 40-sample steps that end with it.
void UbInterpolate(const UpperBandLayout& l, const double* lars, double* records) {
  // Interpolating LARs rather than coefficients keeps every intermediate filter stable, since
  // LarToPoly maps each LAR to a reflection coefficient below 1 in magnitude.
  const int steps = l.vectors == 2 ? 6 : 12;
  for (int b = 0; b < steps; ++b) {
    const double* from;
    const double* to;
    double t;
    if (l.vectors == 2) {
      from = lars;
      to = lars + 4;
      // Dividing by 5 makes step 0 exactly vector 0 and step 5 exactly vector 1.
      t = b / 5.0;
    } else {
      from = lars + (b / 4) * 4;
      to = from + 4;
      // For b = 5 this starts at vector 1 with t = 0.5, halfway to vector 2; b = 11 gives t = 1,
      // exactly vector 3. Vector 0 itself is never output.
      t = (b % 4 + 1) / 4.0;
    }
    double lar[4];
    for (int i = 0; i < 4; ++i) lar[i] = from[i] + t * (to[i] - from[i]);
    LarToPoly(lar, 4, records + b * kIsacUbRecord + 1);
  }
}

void UbGainForward(const double* gains, double* out) {
  for (int i = 0; i < 6; ++i) {
    double acc = 0;
    for (int j = 0; j < 6; ++j) acc += kIsacUbGainKlt[i * 6 + j] * (SafeLog(gains[j]) + kUbGainOffset);
    out[i] = acc;
  }
}

// Multiplies by the transposed matrix, then takes off the offset that UbGainForward added to each
// log gain before transforming.
void UbGainInverse(const double* in, double* gains) {
  for (int j = 0; j < 6; ++j) {
    double acc = 0;
    for (int i = 0; i < 6; ++i) acc += kIsacUbGainKlt[i * 6 + j] * in[i];
    gains[j] = std::exp(acc - kUbGainOffset);
  }
}

}  // namespace

// ---- heads ----

int EncodeFrameLength(IsacBitstream* stream, int16_t frame_samples) {
  int symbol;
  // Only symbols 1 and 2 are ever written; any other length returns an error before the stream is
  // touched.
  if (frame_samples == 480) symbol = 1;
  else if (frame_samples == 960) symbol = 2;
  else return -kIsacDisallowedFrameLengthCoding;
  EncodeOne(stream, symbol, kIsacFrameLengthCdf);
  return 0;
}

int DecodeFrameLength(IsacBitstream* stream, int16_t* frame_samples) {
  int symbol = 0;
  const int err = DecodeOneLinear(stream, kIsacFrameLengthCdf, 4, 1, &symbol);
  // The coder's own error is replaced by one that names the parameter; on success its non-negative
  // result is passed on to the caller.
  if (err < 0) return -kIsacRangeDecodeFrameLength;
  if (symbol == 1) *frame_samples = 480;
  else if (symbol == 2) *frame_samples = 960;
  else return -kIsacDisallowedFrameLengthSymbol;
  return err;
}

void EncodeBandwidthIndex(IsacBitstream* stream, int16_t index) {
  // An out-of-range index is clamped, as this function has no way to report failure;
  // EncodeJitterInfo rejects such input instead.
  EncodeOne(stream, std::clamp<int>(index, 0, 23), kIsacBandwidthIndexCdf);
}

int DecodeBandwidthIndex(IsacBitstream* stream, int16_t* index) {
  int symbol = 0;
  const int err = DecodeOneLinear(stream, kIsacBandwidthIndexCdf, 25, 7, &symbol);
  if (err < 0) return -kIsacRangeDecodeBandwidth;
  *index = static_cast<int16_t>(symbol);
  return err;
}

int EncodeJitterInfo(IsacBitstream* stream, int32_t jitter_bit) {
  if (jitter_bit < 0 || jitter_bit > 1) return -1;
  EncodeOne(stream, jitter_bit, kIsacOneBitCdf);
  return 0;
}

int DecodeJitterInfo(IsacBitstream* stream, int32_t* jitter_bit) {
  int symbol = 0;
  const int err = DecodeOneLinear(stream, kIsacOneBitCdf, 3, 1, &symbol);
  if (err < 0) return -kIsacRangeDecodeBandwidthUpper;
  *jitter_bit = symbol;
  return err;
}

int EncodeBandwidth(IsacBitstream* stream, int16_t bandwidth_khz) {
  int symbol;
  if (bandwidth_khz == 12) symbol = 0;
  else if (bandwidth_khz == 16) symbol = 1;
  else return -kIsacDisallowedUpperBandBandwidth;
  EncodeOne(stream, symbol, kIsacOneBitCdf);
  return 0;
}

int DecodeBandwidth(IsacBitstream* stream, int16_t* bandwidth_khz) {
  int symbol = 0;
  const int err = DecodeOneLinear(stream, kIsacOneBitCdf, 3, 1, &symbol);
  if (err < 0) return -kIsacRangeDecodeBandwidthUpper;
  if (symbol == 0) *bandwidth_khz = 12;
  else if (symbol == 1) *bandwidth_khz = 16;
  else return -kIsacDisallowedUpperBandBandwidthSymbol;
  return err;
}

// ---- pitch ----

void EncodePitchGain(int16_t* gains_q12, IsacBitstream* stream, int* index) {
  double x[4];
  // Gains are quantised as arcsines of their Q12 values (4096 is 1.0); the clamp keeps the
  // argument inside the domain of asin.
  for (int i = 0; i < 4; ++i) x[i] = std::asin(std::clamp(gains_q12[i] / 4096.0, -1.0, 1.0));
  // The ranges give 8, 6 and 3 values, 144 combinations in one joint index whose maximum is 18 * 7
  // + 3 * 5 + 2 = 143. The fourth transform coefficient is not coded.
  static constexpr int kMin[3] = {-7, -2, -1};
  static constexpr int kMax[3] = {0, 3, 1};
  int idx[3];
  for (int k = 0; k < 3; ++k) {
    double acc = 0;
    for (int i = 0; i < 4; ++i) acc += kIsacPitchTransform[k][i] * x[i];
    // Subtracting the minimum makes the index start at zero: acc = -0.4 gives -3.2, rounds to -3
    // and becomes index 4 for k = 0.
    idx[k] = std::clamp(Nearest(8.0 * acc), kMin[k], kMax[k]) - kMin[k];
  }
  *index = 18 * idx[0] + 3 * idx[1] + idx[2];
  // The caller's gains are replaced by the levels the decoder will read. EncodePitchLag must be
  // given these, not the raw gains, or the two sides could choose different lag classes.
  for (int i = 0; i < 4; ++i) gains_q12[i] = kIsacPitchGainLevels[i][*index];
  EncodePitchGainIndex(stream, *index);
}

void EncodePitchGainIndex(IsacBitstream* stream, int index) { EncodeOne(stream, index, kIsacPitchGainCdf); }

int DecodePitchGain(IsacBitstream* stream, int16_t* gains_q12) {
  const uint16_t* cdfs[1] = {kIsacPitchGainCdf};
  const int16_t size = 256;
  int index = 0;
  const int err = ArithDecodeBisect(&index, stream, cdfs, &size, 1);
  // The table size passed is 256 but only 144 combinations have levels, so the index is checked
  // before the lookup.
  if (err < 0 || index < 0 || index > 143) return -kIsacRangeDecodePitchGain;
  for (int i = 0; i < 4; ++i) gains_q12[i] = kIsacPitchGainLevels[i][index];
  return err;
}

double MeanPitchGain(const int16_t* gains_q12) {
  return (gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) / 4.0 / 4096.0;
}

namespace {
// The class is never sent; the decoder derives it from the gains, so gains must be decoded before
// lags. Four gains of 1638 average 0.3999 and select class 1, four of 1639 average 0.4001 and
// select class 2.
const IsacPitchLagClass& LagClassOf(double mean_gain) {
  if (mean_gain < 0.2) return kIsacPitchLagClasses[0];
  if (mean_gain < 0.4) return kIsacPitchLagClasses[1];
  return kIsacPitchLagClasses[2];
}

void LagsFromIndices(const IsacPitchLagClass& c, const int* indices, double* lags) {
  // The first coefficient is uniform and the second and fourth come from level tables; the third
  // is always rebuilt as zero, whatever its index.
  const double coefficient[4] = {c.step * (c.min[0] + indices[0]), c.level1[indices[1]], 0.0, c.level3[indices[3]]};
  for (int i = 0; i < 4; ++i) {
    double acc = 0;
    for (int k = 0; k < 4; ++k) acc += coefficient[k] * kIsacPitchTransform[k][i];
    lags[i] = acc;
  }
}
}  // namespace

void EncodePitchLag(double* lags, const int16_t* gains_q12, IsacBitstream* stream, int* indices) {
  const double mean = MeanPitchGain(gains_q12);
  const IsacPitchLagClass& c = LagClassOf(mean);
  for (int k = 0; k < 4; ++k) {
    double acc = 0;
    for (int i = 0; i < 4; ++i) acc += kIsacPitchTransform[k][i] * lags[i];
    indices[k] = std::clamp(Nearest(acc / c.step), int{c.min[k]}, int{c.max[k]}) - c.min[k];
  }
  // Overwrites the caller's lags with the quantised ones, so later encoder steps work with the
  // lags the decoder rebuilds.
  LagsFromIndices(c, indices, lags);
  EncodePitchLagIndices(stream, indices, mean);
}

void EncodePitchLagIndices(IsacBitstream* stream, const int* indices, double mean_gain) {
  const IsacPitchLagClass& c = LagClassOf(mean_gain);
  ArithEncode(stream, indices, c.cdfs, 4);
}

int DecodePitchLag(IsacBitstream* stream, const int16_t* gains_q12, double* lags) {
  const IsacPitchLagClass& c = LagClassOf(MeanPitchGain(gains_q12));
  int indices[4] = {0, 0, 0, 0};
  int err = ArithDecodeBisect(indices, stream, c.cdfs, c.cdf_sizes, 1);
  if (err < 0) return -kIsacRangeDecodePitchLag;
  // The first index is found by bisection and the other three by linear search, in the order
  // EncodePitchLagIndices writes them; the + 1 offsets keep tables and indices aligned.
  err = ArithDecodeLinear(indices + 1, stream, c.cdfs + 1, c.cdf_sizes + 1, c.initial + 1, 3);
  if (err < 0) return -kIsacRangeDecodePitchLag;
  for (int k = 0; k < 4; ++k) {
    // The range test must come before LagsFromIndices, which uses the second and fourth indices as
    // table positions.
    if (indices[k] < 0 || indices[k] > c.max[k] - c.min[k]) return -kIsacRangeDecodePitchLag;
  }
  LagsFromIndices(c, indices, lags);
  return err;
}

// ---- lower-band LPC ----

void EncodeLpcLowerBand(double* lower, double* upper, IsacBitstream* stream, int* shape_indices) {
  double x[108];
  for (int s = 0; s < 6; ++s) {
    double lar[18];
    PolyToLar(lower + s * 13 + 1, 12, lar);
    PolyToLar(upper + s * 7 + 1, 6, lar + 12);
    for (int p = 0; p < 18; ++p) {
      const double scale = p < 12 ? kLowerLarScale : kUpperLarScale;
      x[s * 18 + p] = (lar[p] - kIsacLpcShapeMean[s * 18 + p]) * scale;
    }
  }
  double z[108];
  ShapeForward(x, z);
  for (int l = 0; l < 108; ++l) {
    // The offset shifts signed values to start at zero: with an offset of 5, -2.6 rounds to -3 and
    // becomes 2. Values beyond the table are clamped to its ends.
    shape_indices[l] = std::clamp(Nearest(z[l]) + kIsacLpcShapeOffset[l], 0, int{kIsacLpcShapeMax[l]});
  }
  // From here on the caller's filters are the quantised ones; the gains in slot 0 stay as they
  // were.
  ShapeFromIndices(shape_indices, lower, upper);
  EncodeLpcShapeIndices(stream, shape_indices);
}

void EncodeLpcShapeIndices(IsacBitstream* stream, const int* shape_indices) {
  // A model symbol of 0 precedes the shape, and DecodeLpcLowerBand refuses any other. The gain
  // indices have to follow the shape in the stream.
  EncodeOne(stream, 0, kIsacLpcModelCdf);
  ArithEncode(stream, shape_indices, kIsacLpcShapeCdfs, 108);
}

// Quantises the gains in place without writing to a stream, so the indices can be obtained
// separately from coding them.
void TranscodeLpcGains(double* lower, double* upper, int* gain_indices) {
  double v[12];
  for (int s = 0; s < 6; ++s) {
    v[2 * s] = (SafeLog(lower[s * 13]) - kIsacLpcGainMean[2 * s]) * 4.0;
    v[2 * s + 1] = (SafeLog(upper[s * 7]) - kIsacLpcGainMean[2 * s + 1]) * 4.0;
  }
  double u[12];
  GainForward(v, u);
  for (int l = 0; l < 12; ++l) gain_indices[l] = std::clamp(Nearest(u[l]) + kIsacLpcGainOffset[l], 0, int{kIsacLpcGainMax[l]});
  GainsFromIndices(gain_indices, lower, upper);
}

void EncodeLpcGainsLowerBand(double* lower, double* upper, IsacBitstream* stream, int* gain_indices) {
  TranscodeLpcGains(lower, upper, gain_indices);
  EncodeLpcGainIndices(stream, gain_indices);
}

void EncodeLpcGainIndices(IsacBitstream* stream, const int* gain_indices) {
  ArithEncode(stream, gain_indices, kIsacLpcGainCdfs, 12);
}

int DecodeLpcLowerBand(IsacBitstream* stream, double* lower, double* upper) {
  int model = 0;
  int err = DecodeOneLinear(stream, kIsacLpcModelCdf, 4, 0, &model);
  if (err < 0 || model != 0) return -kIsacRangeDecodeLpc;
  int shape[108];
  err = ArithDecodeLinear(shape, stream, kIsacLpcShapeCdfs, kIsacLpcShapeCdfSizes, kIsacLpcShapeInitial, 108);
  if (err < 0) return -kIsacRangeDecodeLpc;
  int gains[12];
  err = ArithDecodeLinear(gains, stream, kIsacLpcGainCdfs, kIsacLpcGainCdfSizes, kIsacLpcGainInitial, 12);
  if (err < 0) return -kIsacRangeDecodeLpc;
  // Checks run before either output is written, so a failed decode leaves lower and upper
  // unchanged.
  for (int l = 0; l < 108; ++l) {
    if (shape[l] > kIsacLpcShapeMax[l]) return -kIsacRangeDecodeLpc;
  }
  for (int l = 0; l < 12; ++l) {
    if (gains[l] > kIsacLpcGainMax[l]) return -kIsacRangeDecodeLpc;
  }
  ShapeFromIndices(shape, lower, upper);
  GainsFromIndices(gains, lower, upper);
  return err;
}

// ---- upper-band LPC ----

int EncodeLpcUpperBand(double* lars, int16_t bandwidth, IsacBitstream* stream, int* indices, double* records) {
  UpperBandLayout l;
  if (!LayoutOf(bandwidth, &l)) return -1;
  const int n = l.vectors * 4;
  double v[16];
  UbForward(l, lars, v);
  for (int i = 0; i < n; ++i) {
    // Rounds to the nearest step and clamps to the table: a value 0.4 above the base gives 0.4 /
    // 0.15 + 0.5 = 3.17, index 3, rebuilt as 0.45 above the base.
    indices[i] = std::clamp(static_cast<int>(std::floor((v[i] - l.base[i]) / kUbLarStep + 0.5)), 0, l.count[i] - 1);
    v[i] = indices[i] * kUbLarStep + l.base[i];
  }
  UbInverse(l, v, lars);
  // Fills only the filter coefficients of each record; slot 0, the gain, is left for the caller.
  UbInterpolate(l, lars, records);
  ArithEncode(stream, indices, l.cdfs, n);
  return 0;
}

void EncodeLpcUpperBandIndices(IsacBitstream* stream, int16_t bandwidth, const int* indices) {
  UpperBandLayout l;
  // An unsupported bandwidth writes nothing and is not reported.
  if (LayoutOf(bandwidth, &l)) ArithEncode(stream, indices, l.cdfs, l.vectors * 4);
}

// Codes one set of six gains and replaces them with their quantised values. Bandwidth 16 needs two
// calls, because DecodeLpcUpperBand reads two sets there.
void EncodeLpcGainsUpperBand(double* gains, IsacBitstream* stream, int* indices) {
  double v[6];
  UbGainForward(gains, v);
  for (int i = 0; i < 6; ++i) {
    indices[i] = std::clamp(static_cast<int>(std::floor((v[i] - kIsacUbGainBase[i]) / kUbGainStep + 0.5)), 0,
                            kIsacUbGainCount[i] - 1);
    v[i] = indices[i] * kUbGainStep + kIsacUbGainBase[i];
  }
  UbGainInverse(v, gains);
  EncodeLpcGainIndicesUpperBand(stream, indices);
}

void EncodeLpcGainIndicesUpperBand(IsacBitstream* stream, const int* indices) {
  ArithEncode(stream, indices, kIsacUbGainCdfs, 6);
}

int DecodeLpcUpperBand(IsacBitstream* stream, int16_t bandwidth, double* records) {
  UpperBandLayout l;
  if (!LayoutOf(bandwidth, &l)) return -1;
  const int n = l.vectors * 4;
  int indices[16];
  int err = ArithDecodeLinear(indices, stream, l.cdfs, l.sizes, l.initial, n);
  if (err < 0) return -kIsacRangeDecodeLpc;
  double v[16];
  for (int i = 0; i < n; ++i) {
    if (indices[i] >= l.count[i]) return -kIsacRangeDecodeLpc;
    v[i] = indices[i] * kUbLarStep + l.base[i];
  }
  double lars[16];
  UbInverse(l, v, lars);
  UbInterpolate(l, lars, records);
  // One gain per interpolated filter: six steps at bandwidth 12, twelve at 16.
  const int gain_sets = bandwidth == 16 ? 2 : 1;
  for (int set = 0; set < gain_sets; ++set) {
    int g[6];
    err = ArithDecodeLinear(g, stream, kIsacUbGainCdfs, kIsacUbGainCdfSizes, kIsacUbGainInitial, 6);
    // The filters are already in records by now, so after an error its contents are partly new and
    // must not be used.
    if (err < 0) return -kIsacRangeDecodeLpc;
    double q[6];
    for (int i = 0; i < 6; ++i) {
      if (g[i] >= kIsacUbGainCount[i]) return -kIsacRangeDecodeLpc;
      q[i] = g[i] * kUbGainStep + kIsacUbGainBase[i];
    }
    double gains[6];
    UbGainInverse(q, gains);
    // Slot 0 of each record takes the gain; the third gain of the second set goes to record 1 * 6
    // + 2 = 8.
    for (int i = 0; i < 6; ++i) records[(set * 6 + i) * kIsacUbRecord] = gains[i];
  }
  return err;
}

// ---- model conversions ----

void PolyToRc(const double* a, int order, double* k) {
  // Step-down recursion from the highest order. For coefficients 0.5, 0.5 the last reflection
  // coefficient is 0.5, and the first becomes (0.5 - 0.5 * 0.5) / 0.75 = 1/3. The arrays limit the
  // order to 12.
  double cur[13];
  double next[13];
  for (int i = 1; i <= order; ++i) cur[i] = a[i - 1];
  for (int m = order; m >= 1; --m) {
    // A polynomial from analysis is stable; keep |k| < 1 so that a damaged one stays finite.
    const double km = std::isfinite(cur[m]) ? std::clamp(cur[m], -0.9999, 0.9999) : 0.0;
    k[m - 1] = km;
    // With the clamp above, this stays at about 0.0002 or more, so the division cannot blow up.
    const double denominator = 1.0 - km * km;
    for (int i = 1; i < m; ++i) next[i] = (cur[i] - km * cur[m - i]) / denominator;
    // Copied back only after the loop, because each step reads both cur[i] and cur[m - i].
    for (int i = 1; i < m; ++i) cur[i] = next[i];
  }
}

void RcToPoly(const double* k, int order, double* a) {
  double cur[13] = {};
  double next[13];
  for (int m = 1; m <= order; ++m) {
    for (int i = 1; i < m; ++i) next[i] = cur[i] + k[m - 1] * cur[m - i];
    for (int i = 1; i < m; ++i) cur[i] = next[i];
    cur[m] = k[m - 1];
  }
  for (int i = 1; i <= order; ++i) a[i - 1] = cur[i];
}

// PolyToRc limits the reflection coefficients to 0.9999, so both logarithm terms stay positive and
// no LAR exceeds about 9.9 in magnitude.
void PolyToLar(const double* a, int order, double* lar) {
  double k[12];
  PolyToRc(a, order, k);
  for (int i = 0; i < order; ++i) lar[i] = std::log((1.0 + k[i]) / (1.0 - k[i]));
}

void LarToPoly(const double* lar, int order, double* a) {
  double k[12];
  for (int i = 0; i < order; ++i) {
    // Limiting the LAR to 30 keeps the exponential finite and the resulting k just below 1. A LAR
    // of ln 3 gives e = 3 and k = 2 / 4 = 0.5.
    const double e = std::exp(std::clamp(lar[i], -30.0, 30.0));
    k[i] = (e - 1.0) / (e + 1.0);
  }
  RcToPoly(k, order, a);
}

}  // namespace engine
