// LPC analysis and spectral model of the sub-bands: windowed autocorrelations of the
// look-ahead-aligned bands, shaped by the target level and a variance scale, Levinson-Durbin,
// bandwidth expansion and model gains; six updates per 30 ms frame. Also the order-4 analysis
// of the 32 kHz upper band. Double precision, fixed local arrays, no failures.
#pragma once

#include <cstdint>

#include "engine/speech/isac/signal/constants.h"
#include "engine/speech/isac/signal/lattice.h"

namespace engine {

constexpr int kIsacLpcWindowLength = 256;
constexpr int kIsacLowerRecord = kIsacLpcOrderLower + 1;  // gain, a1..a12
constexpr int kIsacUpperRecord = kIsacLpcOrderUpper + 1;  // gain, a1..a6
constexpr int kIsacSuperWideCorrelations = 5;             // lags 0..4 per 40-sample step

// The fixed asymmetric 256-point analysis window (generated table).
extern const double kIsacLpcWindow[kIsacLpcWindowLength];

struct IsacLpcAnalysisState {
  double lower_buffer[kIsacLpcWindowLength];   // also the band buffer of IsacLpcAnalysisUb
  double upper_buffer[kIsacLpcWindowLength];
  double lower_smoother[kIsacLpcOrderLower + 1];
  double upper_smoother[kIsacLpcOrderUpper + 1];
  IsacLatticeState lattice_lower;   // analysis lattice states of the encoder (order 12 / 4)
  IsacLatticeState lattice_upper;   // order 6
  double old_energy;                // 10.0 after init
};

// Zeroes the record, sets the old energy to 10.0 and makes sure the transform tables exist.
void InitAnalysisState(IsacLpcAnalysisState* state);

// lower: 264 doubles (pitch analysis output; sample 24 + n is simultaneous with upper[n]).
// upper: 240 doubles (look-ahead upper band). level: target level in dB. pitch_gains_q12:
// the four pitch gains in Q12. lower_records: 6 x 13 (gain, a1..a12); upper_records: 6 x 7.
void IsacLpcAnalysisLb(const double* lower, const double* upper, IsacLpcAnalysisState* state,
                       double level, const int16_t* pitch_gains_q12, double* lower_records,
                       double* upper_records);

// x: 264 doubles. old_energy in/out. Returns the variance scale through `scale`.
void IsacVarianceScaleLb(const double* x, const int16_t* pitch_gains_q12, double* old_energy,
                         double* scale);
// x: 240 doubles.
void IsacVarianceScaleUb(const double* x, double* old_energy, double* scale);

// band: 240 doubles (bandwidth 12: 6 steps, 2 coefficient sets) or 480 (bandwidth 16:
// 12 steps, 3 sets). coefficient_sets: 4 doubles per set (a1..a4). correlations: 5 doubles per
// step (lags 0..4). variance_scales: one per 240 samples.
void IsacLpcAnalysisUb(const double* band, IsacLpcAnalysisState* state, double* coefficient_sets,
                       double* correlations, double* variance_scales, int bandwidth);

// coefficients: per step 5 doubles (slot 0 ignored, a1..a4 in 1..4); correlations: per step
// 5 doubles; variance_scales: [0] for steps 0..5, [1] for steps 6 and later. gains: one per step.
void IsacLpcGainsUb(double level, const double* coefficients, int steps, double* gains,
                    const double* correlations, const double* variance_scales);

// out[k] = sum_{n=0..N-1-k} x[n] x[n+k], k = 0..highest_lag.
void IsacAutocorrelation(double* out, const double* x, int n, int highest_lag);

// a[0..order], k[0..order-1] from r[0..order]; returns the final prediction error. r[0] below
// 1e-10 gives the flat model and 0.
double IsacLevinsonDurbin(double* a, double* k, const double* r, int order);

}  // namespace engine
