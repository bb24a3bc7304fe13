// Pitch analysis of the lower sub-band: high-pass, LPC weighting, a lag search on a 4 kHz
// decimated signal over a (first-half lag, second-half lag) map with half-lag refinement, two
// Newton steps on the four gains through the gain-analysis mode of the pitch filter, and the
// pre-filtered output with look-ahead. Double precision, fixed stack buffers. A silent frame
// (zero weighted energy) gets gains 0 instead of dividing by zero.
#include <cmath>
#include <cstring>

#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"

namespace engine {
namespace {

constexpr int kN = kIsacBandSamples;
constexpr int kSub = kIsacSubframeSamples;
constexpr int kWeightOrder = 6;
// Equals the longest decimated lag, so the lagged segment for lag 72 starts exactly at the first
// history sample.
constexpr int kHistory = 72;          // decimated history (4 kHz)
constexpr int kDecimated = kN / 2;    // 120
constexpr int kCorrelations = 65;     // decimated lags 8..72
constexpr int kRows = 25;
constexpr int kColumns = 69;
// Row where both lags are equal. Row r stands for second lag minus first lag = 11 - r, and column
// c for a first lag of c + 6, so lags 8..72 occupy columns 2..66 with zero columns on both sides.
constexpr int kCentreRow = 11;
constexpr int kMaxPeaks = 10;
// Bounds in samples at the full band rate, twice the decimated lags used in the map.
constexpr double kMinLag = 20.0;
constexpr double kMaxLag = 140.0;

// Symmetric weights with sum 1, so a constant row is interpolated to the same constant.
constexpr double kHalfLagInterpolator[8] = {
    -0.0006755602864, 0.02184247643159, -0.12203175715679, 0.6008648410116,
    0.6008648410116,  -0.12203175715679, 0.02184247643159, -0.0006755602864};

// Rows: gains 0..3; columns: old gain, gains 0..3.
constexpr double kGainPenalty[4][5] = {
    {-0.30857142857143, 0.67428571428571, -0.27142857142857, -0.14571428571429, 0.05142857142857},
    {-0.05714285714286, -0.27142857142857, 0.65714285714286, -0.27142857142857, -0.05714285714286},
    {0.05142857142857, -0.14571428571429, -0.27142857142857, 0.67428571428571, -0.30857142857143},
    {0.01714285714286, 0.05142857142857, -0.05714285714286, -0.30857142857143, 0.29714285714286}};

constexpr double kBarrierWeight[4] = {1.0, 1.0, 1.0, 1.33};

double Clamp(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;  // NaN goes to the lower bound
  return v > hi ? hi : v;
}

// The lag-pair map with zero borders: cells outside the array read as 0.
struct LagMap {
  double cell[kRows][kColumns];

  double At(int r, int c) const {
    if (r < 0 || r >= kRows || c < 0 || c >= kColumns) return 0.0;
    return cell[r][c];
  }
  // Midway between columns c0 and c0 + 1 of row r.
  double Half(int r, int c0) const {
    // Reads columns c0 - 3 to c0 + 4, four on each side of the midpoint; near the edge At supplies
    // zeros.
    double sum = 0.0;
    for (int j = 0; j < 8; ++j) sum += kHalfLagInterpolator[j] * At(r, c0 - 3 + j);
    return sum;
  }
  // Value at (first lag, second lag), both integers or both half-integers.
  double Value(double lag1, double lag2) const {
    // The difference is whole for both kinds of pair. Lags (20, 22) read row 9, column 14; lags
    // (20.5, 22.5) read row 9 midway between columns 14 and 15.
    const int row = kCentreRow - static_cast<int>(std::lround(lag2 - lag1));
    if (lag1 == std::floor(lag1)) return At(row, static_cast<int>(lag1) - 6);
    return Half(row, static_cast<int>(std::floor(lag1 - 6.5)));
  }
};

struct Peak {
  int row;
  int column;
};

// Solves A x = b for a symmetric 4x4 A given by its lower triangle, by L D L^T.
void SolveSymmetric(const double a[4][4], const double* b, double* x) {
  // Only elements with row >= column are read, so the caller need not fill the upper triangle.
  // There is no pivoting: a zero pivot can give non-finite results, which IsacPitchAnalysis turns
  // into a gain of 0.
  double l[4][4] = {};
  double d[4];
  for (int j = 0; j < 4; ++j) {
    double dj = a[j][j];
    for (int k = 0; k < j; ++k) dj -= l[j][k] * l[j][k] * d[k];
    d[j] = dj;
    l[j][j] = 1.0;
    for (int i = j + 1; i < 4; ++i) {
      double v = a[i][j];
      for (int k = 0; k < j; ++k) v -= l[i][k] * l[j][k] * d[k];
      l[i][j] = v / dj;
    }
  }
  // Forward substitution with the unit-diagonal L, then division by D and back substitution with L
  // transposed, from the last unknown up.
  double y[4];
  for (int i = 0; i < 4; ++i) {
    double v = b[i];
    for (int k = 0; k < i; ++k) v -= l[i][k] * y[k];
    y[i] = v;
  }
  for (int i = 3; i >= 0; --i) {
    double v = y[i] / d[i];
    for (int k = i + 1; k < 4; ++k) v -= l[k][i] * x[k];
    x[i] = v;
  }
}

double Dot(const double* x, const double* y, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += x[i] * y[i];
  return sum;
}

}  // namespace

void InitPitchAnalysisWindow(IsacWeightingFilterState* state) {
  std::memset(state, 0, sizeof(*state));
  for (int k = 0; k < kN; ++k) {
    // The phase runs from 0 to pi along 0.7 t^2 + 0.3 t, so the squared sine peaks late, near t =
    // 0.66 or sample 157 of 240, and gives recent samples more weight.
    const double t = (k + 0.5) / kN;
    const double s = std::sin(3.14159265 * (0.7 * t * t + 0.3 * t));
    state->window[k] = s * s;
  }
}

void InitPitchAnalysis(IsacPitchAnalysisState* state) {
  // Has to come first, as it would wipe what the three initialisers set up.
  std::memset(state, 0, sizeof(*state));
  InitPitchFilter(&state->analysis_filter);
  InitPitchFilter(&state->output_filter);
  InitPitchAnalysisWindow(&state->weighting);
}

void IsacPitchHighpass(const double* input, double* output, double* state, int count) {
  for (int n = 0; n < count; ++n) {
    const double x = input[n];
    const double y = x + state[1];
    // state[1] takes the old state[0], so these two updates cannot be swapped. Together they form
    // a second-order section whose gain at zero frequency is about 0.05.
    state[1] = state[0] - 1.9952459171827 * x + 1.86864659625574 * y;
    state[0] = 0.996004 * x - 0.8836 * y;
    output[n] = y;
  }
}

// Reads input[-order..-1], so the caller must keep that much history in front of the pointer.
// Output must not overlap the input, or later sums would read filtered samples.
void IsacAllZeroFilter(const double* input, const double* coefficients, int count, int order,
                       double* output) {
  for (int n = 0; n < count; ++n) {
    double sum = 0.0;
    for (int j = 0; j <= order; ++j) sum += coefficients[j] * input[n - j];
    output[n] = sum;
  }
}

// Runs in place and recursively: signal[-order..-1] must hold earlier outputs, and samples have to
// be processed in rising order.
void IsacAllPoleFilter(double* signal, const double* coefficients, int count, int order) {
  const double a0 = coefficients[0];
  // A leading coefficient this close to 1 is taken as 1, which avoids a division per sample.
  const bool unit = a0 > 0.9999 && a0 < 1.0001;
  for (int n = 0; n < count; ++n) {
    double sum = signal[n];
    for (int j = 1; j <= order; ++j) sum -= coefficients[j] * signal[n - j];
    signal[n] = unit ? sum : sum / a0;
  }
}

void IsacBandwidthExpand(double* out, const double* in, double factor, int count) {
  if (count < 1) return;
  out[0] = in[0];
  // Element k is scaled by factor^k; with 0.9 the weights are 1, 0.9, 0.81 and so on.
  double c = factor;
  for (int k = 1; k < count; ++k) {
    out[k] = c * in[k];
    c *= factor;
  }
}

void IsacWeightingFilter(const double* input, double* whitened, double* weighted,
                         IsacWeightingFilterState* state) {
  // Previous frame followed by the current one, giving the analysis windows and the filter memory
  // a contiguous past.
  double buffer[2 * kN];
  std::memcpy(buffer, state->history, sizeof(state->history));
  std::memcpy(buffer + kN, input, sizeof(double) * kN);
  std::memcpy(state->history, input, sizeof(double) * kN);

  double white[kWeightOrder + kN];
  double weight[kWeightOrder + kN];
  std::memcpy(white, state->whitened_history, sizeof(state->whitened_history));
  std::memcpy(weight, state->weighted_history, sizeof(state->weighted_history));
  static constexpr double kPassThrough[kWeightOrder + 1] = {1, 0, 0, 0, 0, 0, 0};

  for (int l = 0; l < kIsacSubframes; ++l) {
    double windowed[kN];
    // The window for subframe l ends with the last sample of that subframe: 60..299 for l = 0 and
    // 240..479 for l = 3.
    for (int k = 0; k < kN; ++k) windowed[k] = buffer[kSub + kSub * l + k] * state->window[k];
    double r[kWeightOrder + 1];
    IsacAutocorrelation(r, windowed, kN, kWeightOrder);
    // Raises the diagonal by 1 % and a constant, so a zero input still gives r[0] = 1 and the
    // recursion never divides by a zero energy.
    r[0] = 1.01 * r[0] + 1.0;
    double a[kWeightOrder + 1];
    double k[kWeightOrder];
    IsacLevinsonDurbin(a, k, r, kWeightOrder);
    double expanded[kWeightOrder + 1];
    IsacBandwidthExpand(expanded, a, 0.9, kWeightOrder + 1);

    // For l = 0 the filter reaches six samples back into the previous frame's half of the buffer.
    const double* fresh = buffer + kN + kSub * l;
    // Whitened branch: A(z) / A(z/0.9). The six slots ahead of the frame hold earlier outputs,
    // which the recursive part needs.
    double* w = white + kWeightOrder + kSub * l;
    IsacAllZeroFilter(fresh, a, kSub, kWeightOrder, w);
    IsacAllPoleFilter(w, expanded, kSub, kWeightOrder);
    // Weighted branch: A(z/0.9) applied to the input. The pass-through coefficients leave a finite
    // signal unchanged in the second stage.
    double* v = weight + kWeightOrder + kSub * l;
    IsacAllZeroFilter(fresh, expanded, kSub, kWeightOrder, v);
    IsacAllPoleFilter(v, kPassThrough, kSub, kWeightOrder);
  }
  std::memcpy(whitened, white + kWeightOrder, sizeof(double) * kN);
  std::memcpy(weighted, weight + kWeightOrder, sizeof(double) * kN);
  // The last six outputs, at offsets 240..245 of the array, become the memory of the next call.
  std::memcpy(state->whitened_history, white + kN, sizeof(state->whitened_history));
  std::memcpy(state->weighted_history, weight + kN, sizeof(state->weighted_history));
}

// Two cascaded first-order all-pass sections on every second sample, in place; the samples between
// are untouched, which lets the decimator run two branches in one array.
void IsacAllpassSections(double* samples, const double* coefficients, int count, double* states) {
  for (int section = 0; section < 2; ++section) {
    const double c = coefficients[section];
    double s = states[section];
    for (int n = 0; n < count; n += 2) {
      const double x = samples[n];
      const double y = c * x + s;
      s = x - c * y;
      samples[n] = y;
    }
    states[section] = s;
  }
}

void IsacDecimateByTwo(const double* input, double* state, int count, double* output) {
  static constexpr double kA[2] = {0.0347, 0.3826};
  static constexpr double kB[2] = {0.1544, 0.744};
  // Works through the input in chunks of one frame; the states carry across chunks.
  double t[kN];
  for (int done = 0; done + 1 < count; done += kN) {
    // The last chunk is rounded down to an even length, because each output needs a pair of
    // inputs.
    const int n = count - done < kN ? ((count - done) & ~1) : kN;
    // The one-sample delay puts even-indexed inputs at odd positions and the preceding odd-indexed
    // inputs at even ones. The carried sample has to be read before state[4] is replaced below.
    t[0] = state[4];
    std::memcpy(t + 1, input + done, sizeof(double) * (n - 1));
    state[4] = input[done + n - 1];
    IsacAllpassSections(t + 1, kA, n - 1, state);
    IsacAllpassSections(t, kB, n, state + 2);
    // The branches are added without halving, so a constant input comes out doubled.
    for (int k = 0; k < n / 2; ++k) output[done / 2 + k] = t[2 * k + 1] + t[2 * k];
  }
}

void IsacNormalisedCorrelation(const double* buffer, double* out) {
  // The fixed segment is compared with segments 72 down to 8 samples earlier; out[i] belongs to
  // lag i + 8. Only the lagged segment's energy is divided out, since the fixed one is common to
  // all lags.
  const double* fixed = buffer + kHistory;
  double energy = 1e-13 + Dot(buffer, buffer, kSub);
  out[kCorrelations - 1] = Dot(buffer, fixed, kSub) / std::sqrt(energy);
  for (int i = 0; i < kCorrelations - 1; ++i) {
    // Slides the energy window by one sample, adding the entering square and removing the leaving
    // one, instead of summing 60 squares per lag.
    energy += buffer[i + kSub] * buffer[i + kSub] - buffer[i] * buffer[i];
    // Cancellation can leave a vanishing energy marginally negative.
    const double root = std::sqrt(energy > 1e-13 ? energy : 1e-13);
    out[kCorrelations - 2 - i] = Dot(fixed, buffer + i + 1, kSub) / root;
  }
}

// Fits a quadratic surface to the 3x3 grid and moves to its maximum. Elements 0 and 8 lie one step
// along the first lag, 2 and 6 one step along the second, and the odd elements half a step along
// both.
void IsacPeakRefine2D(const double* t, double* value, double* lag1, double* lag2) {
  const double b = t[4];
  const double gx = (t[5] + t[7] - t[1] - t[3]) / 2.0;
  const double gy = (t[3] + t[7] - t[1] - t[5]) / 2.0;
  const double m = -(t[1] + t[7] - t[3] - t[5]) / 2.0;
  const double cx = (t[0] + t[8]) / 2.0 - b;
  const double cy = (t[2] + t[6]) / 2.0 - b;
  // Disagreement between the curvature seen by the half-step points and by the full-step points,
  // zero for an exact quadratic; it is shared between both axes.
  const double l = (t[1] + t[3] + t[5] + t[7] - 4.0 * b - cx - cy) / 2.0;
  const double hx = -cx - l;
  const double hy = -cy - l;
  // Without clear downward curvature in all directions there is no maximum to solve for, so the
  // centre value is returned and the lags stay as they are.
  if (hx < 1e-7 || hx * hy - m * m < 1e-7) {
    *value = b;
    return;
  }
  const double o = std::sqrt(hx);
  const double mh = m / o;
  const double rho2 = hy - mh * mh;
  const double big_u = (gy - (gx / o) * mh) / rho2;
  double v = (gx / o - mh * big_u) / (2.0 * o);
  double u = big_u / 2.0;
  const double norm = v * v + u * u;
  // Keeps the move inside the sampled neighbourhood: dividing by the squared length turns a length
  // of 2 into 1/2.
  if (norm > 1.0) {
    v /= norm;
    u /= norm;
  }
  *value = b + (gy * u + gx * v) / 2.0;
  *lag1 += v;
  *lag2 += u;
}

void IsacInitialPitch(const double* whitened, double old_lag, double old_gain,
                      IsacPitchAnalysisState* state, double* lags) {
  double buf[kHistory + kDecimated];
  std::memcpy(buf, state->decimated_history, sizeof(state->decimated_history));
  IsacDecimateByTwo(whitened, state->decimator, kN, buf + kHistory);
  // Recursive low-pass emphasis in place. The history holds already filtered samples, so it must
  // be saved after this loop.
  for (int n = kHistory; n < kHistory + kDecimated; ++n) {
    buf[n] += 0.75 * buf[n - 1] - 0.25 * buf[n - 2];
  }
  std::memcpy(state->decimated_history, buf + kDecimated, sizeof(state->decimated_history));

  double c1[kCorrelations];
  double c2[kCorrelations];
  IsacNormalisedCorrelation(buf, c1);
  IsacNormalisedCorrelation(buf + kSub, c2);

  // The previous lag is at the full rate and is halved for the decimated scale; the lower bound
  // keeps the logarithm finite when there is none.
  const double lambda = std::log(0.5 * (old_lag > 1e-3 ? old_lag : 1e-3));
  // Grows with the square of the old gain: 0.2 gives 0.16, while 0.45 would give 0.81 and is
  // capped at 0.8.
  const double weight = std::fmin(4.0 * old_gain * old_gain, 0.8);
  for (int k = 0; k < kCorrelations; ++k) {
    // Distance in log lag, so the boost depends on the ratio of lags. It is the full weight at the
    // old lag and about 9 % of it one octave away.
    const double dist = std::log(static_cast<double>(k + 8)) - lambda;
    c1[k] *= 1.0 + weight * std::exp(-5.0 * dist * dist);
  }
  static constexpr double kTaper[3] = {0.2, 0.5, 0.98};
  for (int i = 0; i < 3; ++i) {
    c1[i] *= kTaper[i];
    c1[kCorrelations - 1 - i] *= kTaper[i];
    c2[i] *= kTaper[i];
    c2[kCorrelations - 1 - i] *= kTaper[i];
  }

  LagMap map;
  std::memset(&map, 0, sizeof(map));
  double best = 0.0;
  int best_index = 0;
  // Also records the largest positive cell, from which the peak threshold is derived.
  auto put = [&](int row, int column, double v) {
    map.cell[row][column] = v;
    if (v > best) {
      best = v;
      best_index = kColumns * row + column;
    }
  };
  for (int k = 0; k < kCorrelations; ++k) put(kCentreRow, k + 2, c1[k] + c2[k]);
  for (int d = 11; d >= 1; --d) {
    // Lag changes of 10 and 11 are discouraged on top of the ratio weight.
    const double s = d == 11 ? 0.2 : (d == 10 ? 0.9 : 1.0);
    for (int k = 0; k + d < kCorrelations; ++k) {
      // The smaller lag is k, the larger k + d, for both signs of the difference.
      const double x = (k + 12.0) / (k + d + 12.0);
      const double w = s * x * (2.0 - x);
      // Above the centre row the second lag is the larger, below it the first; the column follows
      // the first lag in both cases. For k = 0, d = 10 the weight is 0.9 * 0.545 * 1.455, about
      // 0.71.
      put(kCentreRow - d, k + 2, w * (c1[k] + c2[k + d]));
      put(kCentreRow + d, k + d + 2, w * (c1[k + d] + c2[k]));
    }
  }

  const double threshold = 0.6 * best;
  Peak peaks[kMaxPeaks];
  int peak_count = 0;
  auto scan = [&](int row, int first, int last) {
    for (int c = first; c <= last && peak_count < kMaxPeaks; ++c) {
      const double v = map.cell[row][c];
      // The four neighbours compared are those where one lag changes by 1 and the other stays.
      // Cells along the same row, where both lags move together, are not tested here.
      if (v > threshold && v > map.At(row - 1, c - 1) && v > map.At(row - 1, c) &&
          v > map.At(row + 1, c) && v > map.At(row + 1, c + 1)) {
        peaks[peak_count++] = Peak{row, c};
      }
    }
  };
  // The column limits keep both lags within 10..70: at row r the last column 53 + r gives a second
  // lag of 70, and below the centre the first column r - 7 gives a second lag of 10.
  for (int r = 1; r <= 11 && peak_count < kMaxPeaks; ++r) scan(r, 4, 53 + r);
  for (int r = 12; r <= 21 && peak_count < kMaxPeaks; ++r) scan(r, r - 7, 64);

  // Reached on silence, for example: all correlations are 0, so is the threshold, and the
  // comparison is strict.
  if (peak_count == 0) {
    const int r = best_index / kColumns;
    const int c = best_index % kColumns;
    const double l1 = c + 6;
    const double l2 = l1 + kCentreRow - r;
    lags[0] = lags[1] = Clamp(l1, kMinLag, kMaxLag);
    lags[2] = lags[3] = Clamp(l2, kMinLag, kMaxLag);
    return;
  }

  double best_score = 0.0;
  double best_lag1 = 0.0;
  double best_lag2 = 0.0;
  for (int p = 0; p < peak_count; ++p) {
    const int r = peaks[p].row;
    const int c = peaks[p].column;
    double mu1 = c + 6;
    double mu2 = mu1 + kCentreRow - r;
    const double centre = map.cell[r][c];
    // Interpolated values half a lag away in both lags, in the four sign combinations. If one is
    // at least as high as the centre, the refinement starts from there.
    const double t_ul = map.Half(r - 1, c - 1);
    const double t_l = map.Half(r, c - 1);
    const double t_r = map.Half(r, c);
    const double t_dr = map.Half(r + 1, c);
    double m = t_ul;
    if (m < t_l) m = t_l;
    if (m < t_r) m = t_r;
    if (m < t_dr) m = t_dr;
    if (!(centre > m)) {
      // Exact comparison works because m is a copy of one of these four values.
      if (m == t_ul) {
        mu1 -= 0.5;
        mu2 += 0.5;
      } else if (m == t_l) {
        mu1 -= 0.5;
        mu2 -= 0.5;
      } else if (m == t_r) {
        mu1 += 0.5;
        mu2 += 0.5;
      } else {
        mu1 += 0.5;
        mu2 -= 0.5;
      }
    }
    double grid[9];
    for (int v = -1; v <= 1; ++v) {
      for (int u = -1; u <= 1; ++u) {
        // The two offsets are both whole or both half, which preserves the pairing LagMap::Value
        // requires.
        grid[3 * (v + 1) + (u + 1)] = map.Value(mu1 + (u + v) / 2.0, mu2 + (v - u) / 2.0);
      }
    }
    double value = 0.0;
    IsacPeakRefine2D(grid, &value, &mu1, &mu2);
    // Favours short lags: doubling both multiplies the score by 0.85^0.693, about 0.89.
    const double score = value * std::pow(0.85, std::log(mu1 + mu2));
    // The first peak is the default; a later one replaces it only when its score is
    // strictly above the best so far (which starts at 0).
    if (p == 0 || score > best_score) {
      if (score > best_score) best_score = score;
      best_lag1 = mu1;
      best_lag2 = mu2;
    }
  }
  // Back to the full rate; the first pair of subframes shares one lag and the second pair the
  // other.
  lags[0] = lags[1] = Clamp(2.0 * best_lag1, kMinLag, kMaxLag);
  lags[2] = lags[3] = Clamp(2.0 * best_lag2, kMinLag, kMaxLag);
}

void IsacPitchAnalysis(const double* input, double* output, IsacPitchAnalysisState* state,
                       double* lags, double* gains) {
  constexpr int kLong = kIsacPitchOutput;
  double hp[kN];
  IsacPitchHighpass(input, hp, state->highpass, kN);

  double weighted[kLong];
  double whitened[kN];
  // The first 24 samples come from the tail of the previous frame and 240 new ones follow, so the
  // signal lags the input by the look-ahead.
  std::memcpy(weighted, state->weighted_lookahead, sizeof(state->weighted_lookahead));
  IsacWeightingFilter(hp, whitened, weighted + kIsacLookahead, &state->weighting);
  std::memcpy(state->weighted_lookahead, weighted + kN, sizeof(state->weighted_lookahead));

  // Taken before the filter state is handed on, so the lag search and both gain iterations refer
  // to the same previous values.
  const double old_lag = state->analysis_filter.old_lag;
  const double old_gain = state->analysis_filter.old_gain;
  IsacInitialPitch(whitened, old_lag, old_gain, state, lags);

  const double energy = Dot(weighted, weighted, kLong);
  const double inverse = energy > 0.0 ? 1.0 / energy : 0.0;
  // Also catches an energy so small that its reciprocal overflows.
  if (!(inverse > 0.0) || !std::isfinite(inverse)) {
    // Digital silence: nothing to predict; the gain search would divide by zero.
    for (int i = 0; i < kIsacSubframes; ++i) gains[i] = 0.0;
  } else {
    for (int i = 0; i < kIsacSubframes; ++i) gains[i] = 0.27;
    double filtered[kLong];
    double derivatives[kIsacSubframes * kLong];
    // Each pass linearises the filtered signal around the current gains and takes one Newton step
    // on its normalised energy plus the penalty and the barrier.
    for (int iteration = 0; iteration < 2; ++iteration) {
      IsacPitchGainAnalysisFilter(weighted, filtered, derivatives, &state->analysis_filter, lags,
                                  gains);
      double c[4];
      double a[4][4] = {};
      for (int i = 0; i < 4; ++i) {
        const double* di = derivatives + i * kLong;
        double penalty = kGainPenalty[i][0] * old_gain;
        for (int j = 0; j < 4; ++j) penalty += kGainPenalty[i][j + 1] * gains[j];
        c[i] = inverse * Dot(filtered, di, kLong) + 3.0 * penalty;
        // Fills only the lower triangle, which is all SolveSymmetric reads.
        for (int j = 0; j <= i; ++j) {
          a[i][j] = inverse * Dot(di, derivatives + j * kLong, kLong) + 3.0 * kGainPenalty[i][j + 1];
        }
      }
      for (int i = 0; i < 4; ++i) {
        // First and second derivatives of 0.005 / (1 - g), which pushes gains away from 1. The
        // clamp at 0.45 keeps the divisor at 0.55 or more; at 0.27 the terms are about 0.0094 and
        // 0.026 before weighting.
        const double u = 1.0 / (1.0 - gains[i]);
        c[i] += kBarrierWeight[i] * 0.005 * u * u;
        a[i][i] += kBarrierWeight[i] * 0.01 * u * u * u;
      }
      double rhs[4];
      // Newton step: solve A * delta = -gradient.
      for (int i = 0; i < 4; ++i) rhs[i] = -c[i];
      double delta[4];
      SolveSymmetric(a, rhs, delta);
      for (int i = 0; i < 4; ++i) {
        const double g = gains[i] + delta[i];
        gains[i] = std::isfinite(g) ? Clamp(g, 0.0, 0.45) : 0.0;
      }
    }
  }

  // Runs the weighted signal with the final lags and gains on the analysis state. It shares the
  // output buffer with the look-ahead call below, so it has to come first.
  IsacPitchPreFilter(weighted, output, &state->analysis_filter, lags, gains);

  double x[kLong];
  // The output is made from the unfiltered input, not the high-passed one, delayed so that x[24 +
  // n] is input[n]; the last 24 samples open the next frame.
  std::memcpy(x, state->input_lookahead, sizeof(state->input_lookahead));
  std::memcpy(x + kIsacLookahead, input, sizeof(double) * kN);
  IsacPitchPreFilterLookahead(x, output, &state->output_filter, lags, gains);
  std::memcpy(state->input_lookahead, x + kN, sizeof(state->input_lookahead));
}

}  // namespace engine
