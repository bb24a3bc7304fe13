// Deterministic test signals for the wideband codec's signal blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace engine::isac_test {

// Uniform noise in [-1, 1) from a fixed linear congruential sequence.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  double Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }

 private:
  uint32_t state_;
};

// A speech-like test signal at 16 kHz: partials falling off with frequency (voiced speech
// keeps little energy near the 4 kHz band edge) plus a little noise.
inline std::vector<double> MixedSignal(int count, double amplitude, uint32_t seed) {
  Noise noise(seed);
  std::vector<double> x(count);
  for (int n = 0; n < count; ++n) {
    const double t = n / 16000.0;
    x[n] = amplitude * (0.4 * std::sin(2 * M_PI * 210 * t) + 0.25 * std::sin(2 * M_PI * 1130 * t + 0.3) +
                        0.1 * std::sin(2 * M_PI * 2370 * t + 1.1) +
                        0.05 * std::sin(2 * M_PI * 5600 * t + 2.0) + 0.01 * noise.Next());
  }
  return x;
}

inline bool AllFinite(const double* x, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

inline bool AllFinite(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
  }
  return true;
}

}  // namespace engine::isac_test
