// The power of one frequency in a block of 16-bit samples (the Goertzel recurrence), for tests
// that find a tone or a digit in what a call carried, and how cleanly a tone came through.
#pragma once

#include <cmath>
#include <cstddef>
#include <algorithm>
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

// SINAD of a tone in x[0..n): the tone fitted at its own frequency and phase, against
// everything else that is there (noise, distortion, other tones), in dB.
inline double ToneSinadDb(const int16_t* x, size_t n, double hz, int rate) {
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(w);
    im += x[i] * std::sin(w);
  }
  double tone = 0, rest = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 2 * M_PI * hz * static_cast<double>(i) / rate;
    const double fit = 2 * (re * std::cos(w) + im * std::sin(w)) / static_cast<double>(n);
    tone += fit * fit;
    rest += (x[i] - fit) * (x[i] - fit);
  }
  return 10 * std::log10(tone / std::max(rest, 1.0));
}
