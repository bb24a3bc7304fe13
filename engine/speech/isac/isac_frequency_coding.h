// Coding of the iSAC spectrum: dithered quantisation of the 240 + 240 DFT values, a
// sixth-order AR model of their power (six reflection coefficients and a gain) and
// logistic range coding scaled by that envelope.
#pragma once

#include <cstdint>

#include "engine/speech/isac/isac_bitstream.h"

namespace engine {

enum IsacSpectrumBand { kIsacSpectrumLower = 0, kIsacSpectrumUpper12 = 1, kIsacSpectrumUpper16 = 2 };

// re, im: 240 values each (band 1 codes the first 120 bins). Returns 0 or -6440.
int EncodeSpectrum(const int16_t* re, const int16_t* im, int16_t mean_pitch_gain_q12, int band,
                   IsacBitstream* stream);
// re, im: 240 doubles each, on the transform's scale divided by 128. Returns the stream
// length so far, or -6690.
int DecodeSpectrum(IsacBitstream* stream, int16_t mean_pitch_gain_q12, int band, double* re, double* im);

// Exposed for tests: the dither of a band and the envelope of an AR model.
void GenerateDither(uint32_t seed, int band, int16_t mean_pitch_gain_q12, int16_t* dither /* 480 */);
void InverseArSpectrum(const int16_t* a /* 7, Q12 */, int32_t gain, int32_t* envelope /* 120 */);

}  // namespace engine
