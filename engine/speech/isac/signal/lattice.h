// Normalised lattice filters: the analysis (all-zero, gain*A(z)) filter whitens a sub-band
// with its quantised model before the transform; the synthesis (all-pole) filter undoes it.
// Single precision; 240 samples per call in six 40-sample sub-blocks, one model record each.
#pragma once

#include "engine/speech/isac/signal/constants.h"

namespace engine {

// Lattice values of the last sample of the previous sub-block (order + 1 used). Zero at start.
struct IsacLatticeState {
  float forward[kIsacMaxLatticeOrder + 1];
  float backward[kIsacMaxLatticeOrder + 1];
};

// Step-down recursion: a[0..order] (a[0] = 1) -> reflection coefficients s[0..order-1] and
// their cosines c = sqrt(1 - s^2). A polynomial that has no stable lattice (some |s| >= 1, or
// non-finite values, e.g. from a damaged stream) yields the flat model s = 0, c = 1; returns
// false then, true otherwise.
bool IsacPolyToReflection(const double* a, int order, float* s, float* c);

// records: six records of (order + 1) doubles: gain, a1..a_order. input: 240 floats;
// output: 240 doubles.
void IsacLatticeAnalysisFilter(int order, IsacLatticeState* state, const float* input,
                               const double* records, double* output);

// input: 240 doubles; output: 240 floats. Exact inverse of the analysis for equal states.
void IsacLatticeSynthesisFilter(int order, IsacLatticeState* state, const double* input,
                                const double* records, float* output);

}  // namespace engine
