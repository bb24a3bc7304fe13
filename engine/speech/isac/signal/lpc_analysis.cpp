// Spectral model of the sub-bands: windowed autocorrelations of the last 256 samples every
// 40 samples, shaped by a pre-emphasis whose strength follows the variance scale (level
// changes and pitch gains), smoothed over time, Levinson-Durbin, bandwidth expansion and a
// model gain from the target level. Double precision; floors keep silence finite.
#include <cmath>
#include <cstring>

#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/transform.h"

namespace engine {
namespace {

constexpr int kWin = kIsacLpcWindowLength;
constexpr int kStep = kIsacLpcStepSamples;
// Starting value of each block energy, so the ratios and logarithms in LevelChange stay finite;
// two all-zero blocks both give 1e-4 and a change of 0 dB.
constexpr double kEnergyFloor = 1e-4;
constexpr double kCorrelationFloor = 1e-6;

// Shift the buffer left by 40 and append 40 new samples.
void PushStep(double* buffer, const double* samples) {
  // Source and destination overlap by 176 samples, hence memmove; the shift must precede the
  // append, which overwrites the last 40 slots.
  std::memmove(buffer, buffer + kStep, sizeof(double) * (kWin - kStep));
  std::memcpy(buffer + kWin - kStep, samples, sizeof(double) * kStep);
}

void Windowed(const double* buffer, double* out) {
  for (int n = 0; n < kWin; ++n) out[n] = buffer[n] * kIsacLpcWindow[n];
}

double BlockEnergy(const double* x, int first, int count) {
  double e = kEnergyFloor;
  for (int n = first; n < first + count; ++n) e += x[n] * x[n];
  return e;
}

// Mean absolute step in dB across the four block boundaries, the first being against the last
// block of the previous call. Old energy 10 and blocks 10, 10, 100, 100 give 0.25 * 10 = 2.5.
double LevelChange(const double* e, double old_energy) {
  return 0.25 * (std::fabs(10.0 * std::log10(e[3] / e[2])) + std::fabs(10.0 * std::log10(e[2] / e[1])) +
                 std::fabs(10.0 * std::log10(e[1] / e[0])) +
                 std::fabs(10.0 * std::log10(e[0] / old_energy)));
}

// Σ_i Σ_j a_i a_j r_|i-j|, never below 0 (rounding of an almost-zero residual).
double ResidualEnergy(const double* a, const double* r, int order) {
  // Evaluated directly because the coefficients are bandwidth-expanded after the recursion, so the
  // error Levinson-Durbin returns no longer belongs to them. With r = {1, 0.5} and a = {1, -0.5}:
  // 1.25 - 0.5 = 0.75.
  double e = 0.0;
  for (int i = 0; i <= order; ++i) {
    for (int j = 0; j <= order; ++j) e += a[i] * a[j] * r[i > j ? i - j : j - i];
  }
  return e > 0.0 ? e : 0.0;
}

double ModelGain(double level_factor, double residual, double scale) {
  // About 0.04; it bounds the gain at roughly 25 times the level factor when the residual is 0.
  const double floor = std::pow(10.0, -1.4);
  return level_factor / (floor + std::sqrt(residual) / scale);
}

double LevelFactor(double level) { return std::pow(10.0, 0.05 * level) / 3.46; }

}  // namespace

void InitAnalysisState(IsacLpcAnalysisState* state) {
  std::memset(state, 0, sizeof(*state));
  // Must follow the memset and be non-zero, since LevelChange divides by it on the first frame.
  state->old_energy = 10.0;
  IsacInitTransformTables();
}

void IsacAutocorrelation(double* out, const double* x, int n, int highest_lag) {
  for (int k = 0; k <= highest_lag; ++k) {
    double sum = 0.0;
    for (int i = 0; i < n - k; ++i) sum += x[i] * x[i + k];
    out[k] = sum;
  }
}

double IsacLevinsonDurbin(double* a, double* k, const double* r, int order) {
  a[0] = 1.0;
  if (r[0] < 1e-10) {
    for (int i = 0; i < order; ++i) {
      a[i + 1] = 0.0;
      k[i] = 0.0;
    }
    return 0.0;
  }
  k[0] = -r[1] / r[0];
  a[1] = k[0];
  double error = r[0] + a[1] * r[1];
  for (int m = 1; m < order; ++m) {
    // Mismatch at lag m + 1 left by the order-m predictor; the new reflection coefficient cancels
    // it.
    double beta = r[m + 1];
    for (int j = 1; j <= m; ++j) beta += a[j] * r[m + 1 - j];
    const double km = -beta / error;
    k[m] = km;
    // Updates mirrored pairs in place, so both old values are read before either is written. For m
    // = 3 the pair is a[1], a[3], and a[2], its own mirror, is handled after the loop.
    for (int j = 1; j <= m / 2; ++j) {
      const double lo = a[j];
      const double hi = a[m + 1 - j];
      a[j] = lo + km * hi;
      a[m + 1 - j] = hi + km * lo;
    }
    if (m % 2 == 1) a[(m + 1) / 2] += km * a[(m + 1) / 2];
    a[m + 1] = km;
    // Equals error * (1 - km^2), so the error shrinks as long as |km| < 1.
    error += beta * km;
  }
  return error;
}

// A steady level without pitch gives exp(-1.4), about 0.25. A change of 2.5 dB halves the exponent
// to -0.7, about 0.5, and a mean pitch gain of 0.45 brings the scale almost to 1.
void IsacVarianceScaleLb(const double* x, const int16_t* pitch_gains_q12, double* old_energy,
                         double* scale) {
  double e[4];
  // Four blocks of 60 centred in the 264 samples: 12..251.
  for (int b = 0; b < 4; ++b) e[b] = BlockEnergy(x, 12 + 60 * b, 60);
  const double change = LevelChange(e, *old_energy);
  double g = 0.0;
  for (int k = 0; k < 4; ++k) g += pitch_gains_q12[k] * (1.0 / 4096.0);
  g *= 0.25;
  *scale = std::exp(-1.4 * std::exp(-200.0 * g * g * g) / (1.0 + 0.4 * change));
  *old_energy = e[3];
}

void IsacVarianceScaleUb(const double* x, double* old_energy, double* scale) {
  double e[4];
  for (int b = 0; b < 4; ++b) e[b] = BlockEnergy(x, 60 * b, 60);
  const double change = LevelChange(e, *old_energy);
  *scale = std::exp(-1.4 / (1.0 + 0.4 * change));
  *old_energy = e[3];
}

void IsacLpcAnalysisLb(const double* lower, const double* upper, IsacLpcAnalysisState* state,
                       double level, const int16_t* pitch_gains_q12, double* lower_records,
                       double* upper_records) {
  constexpr int kLo = kIsacLpcOrderLower;
  constexpr int kHi = kIsacLpcOrderUpper;
  const double h = LevelFactor(level);
  double v = 0.0;
  IsacVarianceScaleLb(lower, pitch_gains_q12, &state->old_energy, &v);
  // With non-negative pitch gains v lies between about 0.25 and 1, so gamma runs from about 0.22
  // to 0.35.
  const double gamma = 0.35 * (0.5 * v + 0.5);
  // A call advances 240 samples but receives 264, so the newest 24 in the buffer cover the same
  // time as the first 24 of this input and are replaced before the first shift.
  std::memcpy(state->lower_buffer + kWin - kIsacLookahead, lower, sizeof(double) * kIsacLookahead);

  double windowed[kWin];
  for (int s = 0; s < kIsacLpcSteps; ++s) {
    PushStep(state->lower_buffer, lower + kIsacLookahead + kStep * s);
    PushStep(state->upper_buffer, upper + kStep * s);

    double c[kLo + 2];
    double d[kHi + 1];
    Windowed(state->lower_buffer, windowed);
    // One lag beyond the order, because the shaping of r[k] reads c[k + 1].
    IsacAutocorrelation(c, windowed, kWin, kLo + 1);
    Windowed(state->upper_buffer, windowed);
    IsacAutocorrelation(d, windowed, kWin, kHi);

    double r[kLo + 1];
    // Autocorrelation of the signal after the filter 1 - gamma z^-1, computed from the lags alone;
    // at lag 0 both neighbours are c[1], hence the factor 2.
    const double g2 = 1.0 + gamma * gamma;
    r[0] = g2 * c[0] - 2.0 * gamma * c[1];
    for (int k = 1; k <= kLo; ++k) r[k] = g2 * c[k] - gamma * (c[k - 1] + c[k + 1]);
    r[0] += kCorrelationFloor;
    double q[kHi + 1];
    // The same filter's power gain at half the sampling rate, applied as a constant: it moves the
    // model gain and, apart from the floor, not the shape.
    for (int k = 0; k <= kHi; ++k) q[k] = (1.0 + gamma) * (1.0 + gamma) * d[k];
    q[0] += kCorrelationFloor;

    // The weights sum to one for a constant input: the smoother settles at r / 0.99, and 0.99 r +
    // 0.0099 r / 0.99 = r.
    for (int k = 0; k <= kLo; ++k) {
      state->lower_smoother[k] = 0.01 * state->lower_smoother[k] + r[k];
      r[k] = 0.99 * r[k] + 0.0099 * state->lower_smoother[k];
    }
    for (int k = 0; k <= kHi; ++k) {
      state->upper_smoother[k] = 0.01 * state->upper_smoother[k] + q[k];
      q[k] = 0.99 * q[k] + 0.0099 * state->upper_smoother[k];
    }

    double a[kLo + 1];
    double refl[kLo];
    IsacLevinsonDurbin(a, refl, r, kLo);
    // Scales a[m] by 0.9^m, which pulls the poles of 1/A(z) towards zero.
    double factor = 1.0;
    for (int m = 1; m <= kLo; ++m) {
      factor *= 0.9;
      a[m] *= factor;
    }
    double b[kHi + 1];
    IsacLevinsonDurbin(b, refl, q, kHi);
    factor = 1.0;
    for (int m = 1; m <= kHi; ++m) {
      factor *= 0.8;
      b[m] *= factor;
    }

    double* lo = lower_records + s * kIsacLowerRecord;
    double* hi = upper_records + s * kIsacUpperRecord;
    // Uses the expanded coefficients with the smoothed correlations they were derived from.
    lo[0] = ModelGain(h, ResidualEnergy(a, r, kLo), v);
    hi[0] = ModelGain(h, ResidualEnergy(b, q, kHi), v);
    for (int m = 1; m <= kLo; ++m) lo[m] = a[m];
    for (int m = 1; m <= kHi; ++m) hi[m] = b[m];
  }
}

void IsacLpcAnalysisUb(const double* band, IsacLpcAnalysisState* state, double* coefficient_sets,
                       double* correlations, double* variance_scales, int bandwidth) {
  const bool wide = bandwidth == 16;
  const int steps = wide ? 12 : 6;
  IsacVarianceScaleUb(band, &state->old_energy, &variance_scales[0]);
  double windowed[kWin];
  int set = 0;
  for (int s = 0; s < steps; ++s) {
    // Relies on the old energy left by the first half, so the two calls must stay in time order.
    if (wide && s == 6) IsacVarianceScaleUb(band + 240, &state->old_energy, &variance_scales[1]);
    PushStep(state->lower_buffer, band + kStep * s);
    Windowed(state->lower_buffer, windowed);
    double r[6];
    IsacAutocorrelation(r, windowed, kWin, 5);
    double* out = correlations + kIsacSuperWideCorrelations * s;
    // Copied before the floor is added, so IsacLpcGainsUb works on the unmodified correlations.
    for (int k = 0; k < kIsacSuperWideCorrelations; ++k) out[k] = r[k];
    const bool makes_set = wide ? (s == 3 || s == 7 || s == 11) : (s == 0 || s == 5);
    if (!makes_set) continue;
    r[0] += kCorrelationFloor;
    double a[kIsacLpcOrderSuperWide + 1];
    double refl[kIsacLpcOrderSuperWide];
    IsacLevinsonDurbin(a, refl, r, kIsacLpcOrderSuperWide);
    static constexpr double kExpand[4] = {0.9, 0.81, 0.729, 0.6561};
    for (int m = 0; m < 4; ++m) coefficient_sets[4 * set + m] = a[m + 1] * kExpand[m];
    ++set;
  }
}

void IsacLpcGainsUb(double level, const double* coefficients, int steps, double* gains,
                    const double* correlations, const double* variance_scales) {
  const double h = LevelFactor(level);
  for (int i = 0; i < steps; ++i) {
    double a[5];
    // ResidualEnergy needs the leading 1, while slot 0 of the caller's record is ignored.
    a[0] = 1.0;
    for (int m = 1; m <= 4; ++m) a[m] = coefficients[5 * i + m];
    const double e = ResidualEnergy(a, correlations + 5 * i, 4);
    const double v = i < 6 ? variance_scales[0] : variance_scales[1];
    gains[i] = ModelGain(h, e, v);
  }
}

}  // namespace engine
