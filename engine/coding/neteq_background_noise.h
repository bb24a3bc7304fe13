// Background-noise model of the jitter buffer: an order-8 LPC shape and a level, estimated
// from the played signal during speech pauses, and the noise generated from it. Never
// adopts a model from a signal that is predictable (speech, tones) or silent.
#pragma once

#include <cstdint>

namespace engine {

struct BackgroundNoise {
  int32_t energy = 2500;       // per-sample energy of the adopted model
  int32_t minimum = 500000;    // running minimum of the per-sample energy
  int32_t maximum = 0;         // slowly decaying maximum
  int32_t carry = 0;           // fraction of the minimum's creep, Q16
  int16_t state[8] = {};       // AR filter state, oldest first
  int16_t coef[9] = {4096, 0, 0, 0, 0, 0, 0, 0, 0};  // Q12
  int16_t mute = 0;            // Q14
  int16_t scale = 20000;
  int16_t scale_shift = 24;
  bool initialised = false;
};

// Re-estimates the model from the 256 samples that end at `end`. Without a voice detector
// (vad_active false) the running minimum decides what counts as a pause.
void UpdateBackgroundNoise(BackgroundNoise* b, const int16_t* end, bool vad_active, bool vad_speech);

// Shapes `excitation` (Gaussian-like, about 2^13 rms) into n samples of the modelled noise;
// zeros without a model. The filter state carries over between calls.
void GenerateBackgroundNoise(BackgroundNoise* b, const int16_t* excitation, int16_t* out, int n);

}  // namespace engine
