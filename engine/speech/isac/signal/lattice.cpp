// Normalised lattice analysis (all-zero) and synthesis (all-pole) filters driven by the
// reflection coefficients of each 40-sample sub-block. Single precision lattice signals.
// A model without a stable lattice (only possible from a damaged stream) is filtered as flat
// instead of taking the square root of a negative number, and a synthesis that overflows
// float gives a silent sub-block and restarts from rest.
#include <cmath>

#include "engine/speech/isac/signal/lattice.h"

namespace engine {
namespace {

constexpr int kStep = kIsacLpcStepSamples;
constexpr int kMaxOrder = kIsacMaxLatticeOrder;
// 1 - s^2 below this is treated as no stable lattice (|s| within 5e-7 of 1); valid models
// stay far from it after the bandwidth expansion of the analysis.
constexpr float kMinCosineSquared = 1e-6f;

void FlatModel(int order, float* s, float* c) {
  for (int i = 0; i < order; ++i) {
    s[i] = 0.0f;
    c[i] = 1.0f;
  }
}

// Γ = gain × Π c[k] in float, in order k = 0..N-1.
float LatticeGain(double gain, const float* c, int order) {
  float g = static_cast<float>(gain);
  for (int k = 0; k < order; ++k) g *= c[k];
  return g;
}

}  // namespace

bool IsacPolyToReflection(const double* a, int order, float* s, float* c) {
  if (order <= 0) return true;
  float poly[kMaxOrder + 1];
  for (int i = 0; i <= order; ++i) poly[i] = static_cast<float>(a[i]);
  s[order - 1] = poly[order];
  float t = 1.0f - s[order - 1] * s[order - 1];
  if (!(t >= kMinCosineSquared) || !std::isfinite(s[order - 1])) {
    FlatModel(order, s, c);
    return false;
  }
  c[order - 1] = std::sqrt(t);
  float u[kMaxOrder + 1];
  for (int m = order - 1; m >= 1; --m) {
    const float q = 1.0f / t;
    for (int i = 1; i <= m; ++i) u[i] = q * (poly[i] - poly[m + 1 - i] * s[m]);
    for (int i = 1; i < m; ++i) poly[i] = u[i];
    s[m - 1] = u[m];
    t = 1.0f - s[m - 1] * s[m - 1];
    if (!(t >= kMinCosineSquared) || !std::isfinite(s[m - 1])) {
      FlatModel(order, s, c);
      return false;
    }
    c[m - 1] = std::sqrt(t);
  }
  return true;
}

void IsacLatticeAnalysisFilter(int order, IsacLatticeState* state, const float* input,
                               const double* records, double* output) {
  float s[kMaxOrder];
  float c[kMaxOrder];
  float r[kMaxOrder];
  float f[kMaxOrder + 1][kStep];
  float b[kMaxOrder + 1][kStep];
  float* prev = state->backward;
  for (int u = 0; u < kIsacLpcSteps; ++u) {
    const double* record = records + u * (order + 1);
    IsacPolyToReflection(record, order, s, c);
    float gain = LatticeGain(record[0], c, order);
    if (!std::isfinite(gain)) gain = 0.0f;
    for (int k = 0; k < order; ++k) r[k] = 1.0f / c[k];
    const float* x = input + u * kStep;
    for (int n = 0; n < kStep; ++n) f[0][n] = b[0][n] = x[n];
    for (int i = 1; i <= order; ++i) {
      f[i][0] = (f[i - 1][0] + s[i - 1] * prev[i - 1]) * r[i - 1];
      b[i][0] = c[i - 1] * prev[i - 1] + s[i - 1] * f[i][0];
    }
    for (int k = 0; k < order; ++k) {
      for (int n = 1; n < kStep; ++n) {
        f[k + 1][n] = (f[k][n] + s[k] * b[k][n - 1]) * r[k];
        b[k + 1][n] = c[k] * b[k][n - 1] + s[k] * f[k + 1][n];
      }
    }
    for (int n = 0; n < kStep; ++n) output[u * kStep + n] = static_cast<double>(gain * f[order][n]);
    for (int i = 0; i <= order; ++i) {
      state->forward[i] = f[i][kStep - 1];
      prev[i] = b[i][kStep - 1];
    }
  }
}

void IsacLatticeSynthesisFilter(int order, IsacLatticeState* state, const double* input,
                                const double* records, float* output) {
  float s[kMaxOrder];
  float c[kMaxOrder];
  float f[kMaxOrder + 1][kStep];
  float b[kMaxOrder + 1][kStep];
  float* prev = state->backward;
  for (int u = 0; u < kIsacLpcSteps; ++u) {
    const double* record = records + u * (order + 1);
    IsacPolyToReflection(record, order, s, c);
    const float gain = LatticeGain(record[0], c, order);
    // A zero or non-finite gain has no inverse: the sub-block comes out silent.
    const float inverse = (std::isfinite(gain) && gain != 0.0f) ? 1.0f / gain : 0.0f;
    const double* x = input + u * kStep;
    for (int n = 0; n < kStep; ++n) f[order][n] = static_cast<float>(x[n]) * inverse;
    for (int i = order - 1; i >= 0; --i) {
      f[i][0] = c[i] * f[i + 1][0] - s[i] * prev[i];
      b[i + 1][0] = c[i] * prev[i] + s[i] * f[i + 1][0];
    }
    b[0][0] = f[0][0];
    for (int n = 1; n < kStep; ++n) {
      for (int i = order - 1; i >= 0; --i) {
        f[i][n] = c[i] * f[i + 1][n] - s[i] * b[i][n - 1];
        b[i + 1][n] = c[i] * b[i][n - 1] + s[i] * f[i + 1][n];
      }
      b[0][n] = f[0][n];
    }
    bool finite = true;
    for (int n = 0; n < kStep; ++n) {
      output[u * kStep + n] = f[0][n];
      finite = finite && std::isfinite(f[0][n]);
    }
    for (int i = 0; i <= order; ++i) {
      state->forward[i] = f[i][kStep - 1];
      prev[i] = b[i][kStep - 1];
      finite = finite && std::isfinite(prev[i]);
    }
    if (!finite) {
      // A barely stable model from a damaged stream overflowed float: the sub-block comes out
      // silent and the filter restarts from rest instead of carrying infinities forward.
      for (int n = 0; n < kStep; ++n) output[u * kStep + n] = 0.0f;
      for (int i = 0; i <= order; ++i) state->forward[i] = prev[i] = 0.0f;
    }
  }
}

}  // namespace engine
