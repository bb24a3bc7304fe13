// Long-term (pitch) filter of the lower sub-band at 8 kHz, 240 samples per frame in four
// 60-sample sub-frames; lag and gain glide in five 12-sample steps; fractional lags through
// a 9-tap, 1/8-sample interpolator; 5-tap damping. Double precision, no allocation.
#pragma once

#include "engine/speech/isac/signal/constants.h"

namespace engine {

constexpr int kIsacPitchBuffer = 190;

struct IsacPitchFilterState {
  double buffer[kIsacPitchBuffer];  // last 190 values of the internal signal u
  double damping[5];                // last five gained interpolated values, newest first
  double old_lag;                   // 50.0 after init
  double old_gain;                  // 0.0 after init
};

enum IsacPitchFilterMode {
  kIsacPitchPreFilter = 0,
  kIsacPitchPostFilter = 1,
  kIsacPitchPreFilterLookahead = 2,
  kIsacPitchGainAnalysis = 3,
};

void InitPitchFilter(IsacPitchFilterState* state);

// Common driver. input/output: 240 samples (modes 0, 1) or 264 (modes 2, 3). derivatives:
// 4 x 264 doubles, mode 3 only (may be null otherwise). Mode 1 multiplies gains[0..3] by -1.3
// in place. Mode 3 never writes the state. The analysis gives lags in [20, 140]; a lag outside
// [7, 187] (or not a number) is limited to that range, which the 190-value history serves.
void IsacPitchFilter(const double* input, IsacPitchFilterState* state, const double* lags,
                     double* gains, IsacPitchFilterMode mode, double* output, double* derivatives);

// Mode 0: 240 in, 240 out, state advanced.
void IsacPitchPreFilter(const double* input, double* output, IsacPitchFilterState* state,
                        const double* lags, const double* gains);
// Mode 1: 240 in, 240 out; gains[0..3] are multiplied by -1.3 in the caller's array.
void IsacPitchPostFilter(const double* input, double* output, IsacPitchFilterState* state,
                         const double* lags, double* gains);
// Mode 2: 264 in, 264 out; the state advances by the first 240 samples only.
void IsacPitchPreFilterLookahead(const double* input, double* output, IsacPitchFilterState* state,
                                 const double* lags, const double* gains);
// Mode 3: 264 in, 264 out plus derivatives (4 x 264) of the output with respect to each gain;
// the state is only read.
void IsacPitchGainAnalysisFilter(const double* input, double* output, double* derivatives,
                                 const IsacPitchFilterState* state, const double* lags,
                                 const double* gains);

}  // namespace engine
