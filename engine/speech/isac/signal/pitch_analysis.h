// Pitch analysis of the lower sub-band (8 kHz, one call per 30 ms frame): four lags and four
// gains, one per 60-sample sub-frame, and the pitch-pre-filtered band with 24 samples of
// look-ahead for the LPC analysis. Double precision, stack buffers, no failures; digital
// silence gives finite gains.
#pragma once

#include "engine/speech/isac/signal/constants.h"
#include "engine/speech/isac/signal/pitch_filter.h"

namespace engine {

struct IsacWeightingFilterState {
  double history[kIsacBandSamples];  // previous 240 inputs
  double whitened_history[6];
  double weighted_history[6];
  double window[kIsacBandSamples];   // sin^2 analysis window, computed at init
};

struct IsacPitchAnalysisState {
  double decimated_history[72];   // 4 kHz resonator-filtered whitened signal
  double decimator[5];            // four all-pass states and the last input
  double highpass[2];
  double weighted_lookahead[kIsacLookahead];
  double input_lookahead[kIsacLookahead];
  IsacPitchFilterState analysis_filter;
  IsacPitchFilterState output_filter;
  IsacWeightingFilterState weighting;
};

void InitPitchAnalysis(IsacPitchAnalysisState* state);
void InitPitchAnalysisWindow(IsacWeightingFilterState* state);

// input: 240 doubles (look-ahead-aligned lower band). output: 264 doubles (24 samples of the
// previous frame then this frame; output[24 + n] corresponds to input[n]). lags: 4 doubles in
// [20, 140]; gains: 4 doubles in [0, 0.45].
void IsacPitchAnalysis(const double* input, double* output, IsacPitchAnalysisState* state,
                       double* lags, double* gains);

// The stages, exposed for tests.
void IsacInitialPitch(const double* whitened, double old_lag, double old_gain,
                      IsacPitchAnalysisState* state, double* lags);
void IsacWeightingFilter(const double* input, double* whitened, double* weighted,
                         IsacWeightingFilterState* state);
void IsacPitchHighpass(const double* input, double* output, double* state, int count);
void IsacDecimateByTwo(const double* input, double* state, int count, double* output);
void IsacAllpassSections(double* samples, const double* coefficients, int count, double* states);
void IsacNormalisedCorrelation(const double* buffer, double* out);
void IsacPeakRefine2D(const double* grid, double* value, double* lag1, double* lag2);
void IsacAllZeroFilter(const double* input, const double* coefficients, int count, int order,
                       double* output);
void IsacAllPoleFilter(double* signal, const double* coefficients, int count, int order);
void IsacBandwidthExpand(double* out, const double* in, double factor, int count);

}  // namespace engine
