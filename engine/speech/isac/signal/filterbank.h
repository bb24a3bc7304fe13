// Band-splitting filterbanks of the 16 kHz core: 480 samples at 16 kHz <-> two 240-sample
// sub-bands at 8 kHz, built from first-order all-pass sections in single precision. The
// analysis delivers the coding-path bands (24 samples late, phase-corrected so analysis
// then synthesis is a pure 48-sample delay) and the undelayed look-ahead bands. Fixed sizes,
// no failures, no allocation.
#pragma once

#include "engine/speech/isac/signal/constants.h"

namespace engine {

// One record serves either direction; the analysis uses the first group of fields, the
// synthesis the second. All zero after InitPreFilterbank / InitPostFilterbank.
struct IsacFilterbankState {
  // analysis
  float coding_odd[2];        // forward states, odd branch (coefficients a)
  float coding_even[2];       // forward states, even branch (coefficients b)
  float lookahead_odd[2];
  float lookahead_even[2];
  float stored_odd[24];       // last 24 odd-branch inputs of the previous block, newest first
  float stored_even[24];
  float highpass[2];          // w[n-1], w[n-2] of the input high-pass
  // synthesis
  float diff_states[2];       // all-pass states of the difference branch (coefficients a)
  float sum_states[2];        // all-pass states of the sum branch (coefficients b)
  float highpass1[2];
  float highpass2[2];
};

void InitPreFilterbank(IsacFilterbankState* state);
void InitPostFilterbank(IsacFilterbankState* state);

// input: 480 floats. lower/upper: 240 floats each (coding path, 24 samples behind the
// look-ahead bands). lower_lookahead/upper_lookahead: 240 doubles each.
void IsacAnalysisFilterbank(const float* input, float* lower, float* upper, double* lower_lookahead,
                            double* upper_lookahead, IsacFilterbankState* state);

// lower/upper: 240 floats each; output: 480 floats.
void IsacSynthesisFilterbank(const float* lower, const float* upper, float* output,
                             IsacFilterbankState* state);

// In place: section i (coefficient coefficients[i], state states[i]) runs over all `count`
// samples before section i + 1. Per sample: y = c*x + s; s = x - c*y.
void IsacAllpassChainFloat(float* states, int sections, float* samples, const float* coefficients,
                           int count);

}  // namespace engine
