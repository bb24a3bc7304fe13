// Coding of the side parameters of an iSAC stream: the stream heads, the pitch gains and
// lags of the lower band and the LPC models of both bands. Encoders quantise, code and hand
// back the quantised values; decoders bound every index by its table and report failures
// with the stream's error codes (negative).
#pragma once

#include <cstdint>

#include "engine/speech/isac/isac_bitstream.h"

namespace engine {

constexpr int kIsacLpcShapeCount = 108;
constexpr int kIsacLpcGainCount = 12;
constexpr int kIsacUbRecord = 5;  // gain, a1..a4 per 40-sample step of the 32 kHz upper band

// ---- heads ----
int EncodeFrameLength(IsacBitstream* stream, int16_t frame_samples);      // 0 or -6430
int DecodeFrameLength(IsacBitstream* stream, int16_t* frame_samples);     // length, -6640, -6630
void EncodeBandwidthIndex(IsacBitstream* stream, int16_t index);
int DecodeBandwidthIndex(IsacBitstream* stream, int16_t* index);          // length or -6650
int EncodeJitterInfo(IsacBitstream* stream, int32_t jitter_bit);           // 0 or -1
int DecodeJitterInfo(IsacBitstream* stream, int32_t* jitter_bit);          // length or -6740
int EncodeBandwidth(IsacBitstream* stream, int16_t bandwidth_khz);         // 0 or -6460
int DecodeBandwidth(IsacBitstream* stream, int16_t* bandwidth_khz);        // length, -6740, -6750

// ---- pitch ----
// gains_q12: in, the four gains; out, the quantised gains. index: the coded symbol.
void EncodePitchGain(int16_t* gains_q12, IsacBitstream* stream, int* index);
void EncodePitchGainIndex(IsacBitstream* stream, int index);
int DecodePitchGain(IsacBitstream* stream, int16_t* gains_q12);            // length or -6660
double MeanPitchGain(const int16_t* gains_q12);
// lags: in, the four lags; out, the quantised lags. indices: the four coded symbols.
void EncodePitchLag(double* lags, const int16_t* gains_q12, IsacBitstream* stream, int* indices);
void EncodePitchLagIndices(IsacBitstream* stream, const int* indices, double mean_gain);
int DecodePitchLag(IsacBitstream* stream, const int16_t* gains_q12, double* lags);  // -6670

// ---- lower-band LPC: lower records 6 x 13 (gain, a1..a12), upper records 6 x 7 ----
// Codes the model symbol and the shape; replaces the polynomials by their quantised forms.
void EncodeLpcLowerBand(double* lower, double* upper, IsacBitstream* stream, int* shape_indices);
// Codes the 12 gains; replaces them by their quantised values.
void EncodeLpcGainsLowerBand(double* lower, double* upper, IsacBitstream* stream, int* gain_indices);
// Quantises the 12 gains without coding them.
void TranscodeLpcGains(double* lower, double* upper, int* gain_indices);
void EncodeLpcShapeIndices(IsacBitstream* stream, const int* shape_indices);
void EncodeLpcGainIndices(IsacBitstream* stream, const int* gain_indices);
int DecodeLpcLowerBand(IsacBitstream* stream, double* lower, double* upper);  // length or -6680

// ---- upper-band LPC (32 kHz): order-4 LAR vectors ----
// lars: 2 (bandwidth 12) or 4 (16) vectors of 4 LARs; quantised in place. records: 6 or 12
// records of kIsacUbRecord doubles receive the interpolated quantised polynomials (gain slot
// untouched). Returns 0, or -1 for another bandwidth.
int EncodeLpcUpperBand(double* lars, int16_t bandwidth, IsacBitstream* stream, int* indices,
                       double* records);
void EncodeLpcUpperBandIndices(IsacBitstream* stream, int16_t bandwidth, const int* indices);
// Six gains: quantised in place, coded; indices out.
void EncodeLpcGainsUpperBand(double* gains, IsacBitstream* stream, int* indices);
void EncodeLpcGainIndicesUpperBand(IsacBitstream* stream, const int* indices);
// records: 6 or 12 records of kIsacUbRecord doubles with gains. Length, -1 or -6680.
int DecodeLpcUpperBand(IsacBitstream* stream, int16_t bandwidth, double* records);

// ---- model conversions: a holds a1..a_order (a0 = 1 implied) ----
void PolyToRc(const double* a, int order, double* k);
void RcToPoly(const double* k, int order, double* a);
void PolyToLar(const double* a, int order, double* lar);
void LarToPoly(const double* lar, int order, double* a);

}  // namespace engine
