// Seeded pseudo-random numbers for noise generation in codecs. Deterministic for a given
// seed (tests and bit-exact decoders rely on it); never used where a peer must not guess.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Uniform 15-bit value 0..32767: seed = (seed * 69069 + 1) mod 2^31, result seed >> 16.
int16_t RandU(uint32_t* seed);
// Gaussian value with unit variance in Q13 (sum of twelve uniform values, saturated at 4.0).
int16_t RandN(uint32_t* seed);
// Fills a vector with RandU values; returns the count.
size_t RandUArray(int16_t* vector, size_t length, uint32_t* seed);

}  // namespace engine
