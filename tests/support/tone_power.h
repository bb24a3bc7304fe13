// The power of one frequency in a block of 16-bit samples (the Goertzel recurrence), for tests
// that find a tone or a digit in what a call carried.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// About (n/2)^2 * A^2 / 2 for a pure tone of amplitude A at `hz`; near zero far from it.
inline double TonePower(const int16_t* x, size_t n, double hz, int rate) {
  const double w = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] + w * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - w * s1 * s2;
}
