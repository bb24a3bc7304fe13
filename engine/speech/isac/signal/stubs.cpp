// Placeholder bodies while the signal blocks are written; removed block by block.
#include <cstring>

#include "engine/speech/isac/signal/filterbank.h"
#include "engine/speech/isac/signal/lattice.h"
#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"
#include "engine/speech/isac/signal/pitch_filter.h"
#include "engine/speech/isac/signal/transform.h"

namespace engine {

// Gives the signal blocks bodies that do no real processing: some write silence or neutral
// coefficients, some copy the input through, some report failure and some leave their arguments
// untouched. States are written only by the Init functions, so no call here depends on an earlier
// one. Where a body is empty, the caller's output arrays keep what they held before.
void InitPreFilterbank(IsacFilterbankState* state) { std::memset(state, 0, sizeof(*state)); }
void InitPostFilterbank(IsacFilterbankState* state) { std::memset(state, 0, sizeof(*state)); }
void IsacAnalysisFilterbank(const float*, float* lower, float* upper, double* ll, double* ul,
                            IsacFilterbankState*) {
  for (int i = 0; i < 240; ++i) lower[i] = upper[i] = 0, ll[i] = ul[i] = 0;
}
void IsacSynthesisFilterbank(const float*, const float*, float* out, IsacFilterbankState*) {
  for (int i = 0; i < 480; ++i) out[i] = 0;
}
// Writes nothing, so the samples and filter states stay as they were.
void IsacAllpassChainFloat(float*, int, float*, const float*, int) {}

void IsacInitTransformTables() {}
const IsacTransformTables& IsacGetTransformTables() {
  // Static storage gives callers a reference that stays valid, and the empty braces make the
  // tables zero.
  static IsacTransformTables t{};
  return t;
}
void IsacTimeToSpectrum(const double*, const double*, int16_t* a, int16_t* b, IsacFftState*) {
  for (int i = 0; i < 240; ++i) a[i] = b[i] = 0;
}
void IsacSpectrumToTime(const double*, const double*, double* l, double* u, IsacFftState*) {
  for (int i = 0; i < 240; ++i) l[i] = u[i] = 0;
}
// Reports failure with re and im unchanged, so a caller must check the result before using them.
int IsacFft(int, const int*, double*, double*, int, int, IsacFftState*) { return -1; }
int IsacFftPass(int, int, int, int, double*, double*, IsacFftState*) { return -1; }

// Each pair (0, 1) has squares summing to 1 and stands for no reflection, which agrees with the
// lattice filters below passing samples straight through.
bool IsacPolyToReflection(const double*, int order, float* s, float* c) {
  for (int i = 0; i < order; ++i) s[i] = 0, c[i] = 1;
  return true;
}
// Widening to double loses nothing, so the synthesis counterpart narrows the samples back to the
// same floats.
void IsacLatticeAnalysisFilter(int, IsacLatticeState*, const float* in, const double*, double* out) {
  for (int i = 0; i < 240; ++i) out[i] = in[i];
}
void IsacLatticeSynthesisFilter(int, IsacLatticeState*, const double* in, const double*, float* out) {
  for (int i = 0; i < 240; ++i) out[i] = static_cast<float>(in[i]);
}

const double kIsacLpcWindow[kIsacLpcWindowLength] = {};
void InitAnalysisState(IsacLpcAnalysisState* state) {
  std::memset(state, 0, sizeof(*state));
  // Must follow the memset, which would clear it.
  state->old_energy = 10.0;
}
// Fills six consecutive sets, 78 values in lr and 42 in ur. Set 2, for example, starts at lr[26]
// and ur[14].
void IsacLpcAnalysisLb(const double*, const double*, IsacLpcAnalysisState*, double, const int16_t*,
                       double* lr, double* ur) {
  for (int s = 0; s < 6; ++s) {
    for (int i = 0; i < 13; ++i) lr[13 * s + i] = i == 0 ? 1.0 : 0.0;
    for (int i = 0; i < 7; ++i) ur[7 * s + i] = i == 0 ? 1.0 : 0.0;
  }
}
// A scale of 1 leaves whatever is multiplied by it unchanged; the array before it is not written.
void IsacVarianceScaleLb(const double*, const int16_t*, double*, double* scale) { *scale = 1; }
void IsacVarianceScaleUb(const double*, double*, double* scale) { *scale = 1; }
void IsacLpcAnalysisUb(const double*, IsacLpcAnalysisState*, double* sets, double* corr,
                       double* vs, int bandwidth) {
  // Bandwidth 16 writes 12 values to sets and 60 to corr; any other value writes 8 and 30. vs gets
  // two entries in both cases.
  int steps = bandwidth == 16 ? 12 : 6;
  int nsets = bandwidth == 16 ? 3 : 2;
  for (int i = 0; i < 4 * nsets; ++i) sets[i] = 0;
  for (int i = 0; i < 5 * steps; ++i) corr[i] = 0;
  vs[0] = vs[1] = 1;
  (void)vs;
}
void IsacLpcGainsUb(double, const double*, int steps, double* gains, const double*, const double*) {
  for (int i = 0; i < steps; ++i) gains[i] = 1;
}
void IsacAutocorrelation(double* out, const double*, int, int lag) {
  // The bound is inclusive, so out needs lag + 1 elements.
  for (int i = 0; i <= lag; ++i) out[i] = 0;
}
double IsacLevinsonDurbin(double* a, double* k, const double*, int order) {
  // a needs order + 1 elements and k needs order. A leading 1 followed by zeros is a filter that
  // passes its input unchanged.
  a[0] = 1;
  for (int i = 0; i < order; ++i) a[i + 1] = k[i] = 0;
  return 0;
}

void InitPitchFilter(IsacPitchFilterState* state) {
  std::memset(state, 0, sizeof(*state));
  state->old_lag = 50.0;
}
// Leaves output, derivatives and gains alone, so the post-filter below scales the gains itself.
void IsacPitchFilter(const double*, IsacPitchFilterState*, const double*, double*, IsacPitchFilterMode,
                     double*, double*) {}
void IsacPitchPreFilter(const double* in, double* out, IsacPitchFilterState*, const double*,
                        const double*) {
  for (int i = 0; i < 240; ++i) out[i] = in[i];
}
void IsacPitchPostFilter(const double* in, double* out, IsacPitchFilterState*, const double*,
                         double* g) {
  // Keeps the in-place contract although the samples are only copied: a gain of 0.2 comes back as
  // -0.26.
  for (int i = 0; i < 4; ++i) g[i] *= -1.3;
  for (int i = 0; i < 240; ++i) out[i] = in[i];
}
void IsacPitchPreFilterLookahead(const double* in, double* out, IsacPitchFilterState*, const double*,
                                 const double*) {
  // Covers the 240-sample frame and its 24 look-ahead samples.
  for (int i = 0; i < 264; ++i) out[i] = in[i];
}
void IsacPitchGainAnalysisFilter(const double*, double*, double*, const IsacPitchFilterState*,
                                 const double*, const double*) {}

void InitPitchAnalysis(IsacPitchAnalysisState* state) {
  std::memset(state, 0, sizeof(*state));
  // The filter states come after the memset, which would otherwise wipe their starting lag of 50.
  InitPitchFilter(&state->analysis_filter);
  InitPitchFilter(&state->output_filter);
}
void InitPitchAnalysisWindow(IsacWeightingFilterState*) {}
void IsacPitchAnalysis(const double* in, double* out, IsacPitchAnalysisState*, double* lags,
                       double* gains) {
  // The frame is placed 24 samples late to match the output layout; with no history kept, the gap
  // is filled with zeros.
  for (int i = 0; i < 24; ++i) out[i] = 0;
  for (int i = 0; i < 240; ++i) out[24 + i] = in[i];
  // 20 is the lowest lag in the documented range, and a zero gain means no pitch contribution.
  for (int i = 0; i < 4; ++i) lags[i] = 20, gains[i] = 0;
}
// lags is not written, so a caller must set it beforehand if it reads it afterwards.
void IsacInitialPitch(const double*, double, double, IsacPitchAnalysisState*, double*) {}
void IsacWeightingFilter(const double*, double*, double*, IsacWeightingFilterState*) {}
void IsacPitchHighpass(const double*, double*, double*, int) {}
void IsacDecimateByTwo(const double*, double*, int, double*) {}
void IsacAllpassSections(double*, const double*, int, double*) {}
void IsacNormalisedCorrelation(const double*, double*) {}
void IsacPeakRefine2D(const double*, double*, double*, double*) {}
void IsacAllZeroFilter(const double*, const double*, int, int, double*) {}
void IsacAllPoleFilter(double*, const double*, int, int) {}
void IsacBandwidthExpand(double*, const double*, double, int) {}

}  // namespace engine
