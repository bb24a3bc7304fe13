// The resamplers' kernel as a function of time: h(u) for u in samples of the lower of the two
// rates, an equiripple low-pass (pass band to 0.85 of the Nyquist frequency within a quarter of
// a decibel, everything from 1.15 of it 62 dB down) of kResamplingPrototypeSpan samples.
// The coefficients are designed by tools/design_resampling_prototype.cpp.
#pragma once

namespace engine {

constexpr int kResamplingPrototypeSpan = 16;
constexpr int kResamplingPrototypeTerms = 16;
extern const double kResamplingPrototype[kResamplingPrototypeTerms];

// h(u) = sum_k a_k cos(pi (2k + 1) u / span) for |u| < span / 2, zero elsewhere; h(0) is about 1.
double ResamplingPrototypeAt(double u);

}  // namespace engine
