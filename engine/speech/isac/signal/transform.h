// Time-to-spectrum transforms of the 16 kHz core: two 240-sample sub-band signals <-> 240 + 240
// spectral values through a pre-twiddle, a 240-point complex FFT and a bin-pairing step. Double
// precision. The shared tables are filled once (thread-safe) and read-only afterwards.
#pragma once

#include <cstdint>

#include "engine/speech/isac/signal/constants.h"

namespace engine {

struct IsacTransformTables {
  double cos1[240];
  double sin1[240];
  double cos2[120];
  double sin2[120];
};

// Fills the process-wide tables on the first call; later calls return at once. Safe to call
// from several threads.
void IsacInitTransformTables();
const IsacTransformTables& IsacGetTransformTables();

constexpr int kIsacFftMaxLength = 480;  // longest single dimension the work arrays serve
constexpr int kIsacFftMaxFactors = 11;

// Work record of the FFT (one per encoder and decoder instance): the factor list and the
// twiddle table of the last length transformed, and the work arrays of one pass.
struct IsacFftState {
  int twiddle_length;  // length the twiddle table holds (0: none yet)
  int factor_count;
  int factors[kIsacFftMaxFactors];
  double twiddle_cos[kIsacFftMaxLength];  // cos(2*pi*k/twiddle_length)
  double twiddle_sin[kIsacFftMaxLength];
  double work_re[2][kIsacFftMaxLength];
  double work_im[2][kIsacFftMaxLength];
};

// lower, upper: 240 doubles each. a, b: 240 spectral values each (x128 scale, rounded half
// to even; values beyond 16 bits keep their low 16 bits).
void IsacTimeToSpectrum(const double* lower, const double* upper, int16_t* a, int16_t* b,
                        IsacFftState* state);

// a, b: 240 doubles each; lower, upper: 240 doubles each (128 x the encoder's bands when fed
// the unrounded spectrum). lower/upper double as the FFT work arrays.
void IsacSpectrumToTime(const double* a, const double* b, double* lower, double* upper,
                        IsacFftState* state);

// Mixed-radix in-place complex FFT on separate real and imaginary arrays. `dims` lists the
// dimensions (when dimension_count is 0 or dims[0] is 0 the list is read up to a terminating
// 0). sign -1: forward (e^-), +1: inverse (e^+); |sign| is the element stride. scaling 0 or 1:
// none, otherwise every output is divided by `scaling`. Returns 0, or -1 for a bad dimension,
// more than 11 factors or a dimension longer than kIsacFftMaxLength.
int IsacFft(int dimension_count, const int* dims, double* re, double* im, int sign, int scaling,
            IsacFftState* state);

// One dimension of the transform: every line of `length` elements spaced span/length apart
// (span = product of this and the earlier dimensions times the stride) among `total` values.
int IsacFftPass(int total, int length, int span, int sign, double* re, double* im,
                IsacFftState* state);

}  // namespace engine
