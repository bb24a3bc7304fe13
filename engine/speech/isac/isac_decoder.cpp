// The iSAC band decoders: parameters and spectrum of each 30 ms frame back to samples
// through the inverse transform, the pitch post-filter, the lattice synthesis filters and
// the synthesis filterbank. A stream that fails half-way leaves the filter states as they
// are; every decoded index was bounded by its table before it reached here.
#include <cstring>

#include "engine/speech/isac/isac_errors.h"
#include "engine/speech/isac/isac_internal.h"
#include "engine/speech/isac/isac_parameter_coding.h"
#include "engine/speech/isac/isac_frequency_coding.h"

namespace engine {

void InitLowerBandDecoder(LowerBandDecoder* d) {
  std::memset(d->stream.stream, 0, 400);
  InitBitstream(&d->stream);
  InitPitchFilter(&d->post_filter);
  std::memset(&d->lattice_lower, 0, sizeof(d->lattice_lower));
  std::memset(&d->lattice_upper, 0, sizeof(d->lattice_upper));
  InitPostFilterbank(&d->synthesis);
  IsacInitTransformTables();
}

void InitUpperBandDecoder(UpperBandDecoder* d) {
  std::memset(d->stream.stream, 0, 400);
  InitBitstream(&d->stream);
  std::memset(&d->lattice, 0, sizeof(d->lattice));
  InitPostFilterbank(&d->synthesis);
  IsacInitTransformTables();
}

// Reads in the order EncodeLowerBand writes: frame length and bandwidth index once, then per 30 ms
// frame pitch gains, lags, LPC parameters and spectrum. A failing step returns its error at once
// and leaves `samples` unset. `output` needs room for 480 floats per frame, so 960 for a 60 ms
// packet.
int DecodeLowerBand(LowerBandDecoder* d, float* output, int16_t* samples, bool redundant) {
  IsacBitstream* s = &d->stream;
  int16_t frame_samples = 0;
  int err = DecodeFrameLength(s, &frame_samples);
  if (err < 0) return err;
  // The index is not used here, but it must be read to move the coder on to the pitch gains.
  int16_t bandwidth_index = 0;
  err = DecodeBandwidthIndex(s, &bandwidth_index);
  if (err < 0) return err;
  int length = 0;
  for (int f = 0; f < frame_samples / 480; ++f) {
    int16_t gains_q12[4];
    err = DecodePitchGain(s, gains_q12);
    if (err < 0) return err;
    double lags[4];
    err = DecodePitchLag(s, gains_q12, lags);
    if (err < 0) return err;
    double lpc_lower[6 * 13];
    double lpc_upper[6 * 7];
    err = DecodeLpcLowerBand(s, lpc_lower, lpc_upper);
    if (err < 0) return err;
    // Must match the mean the encoder handed to EncodeSpectrum: gains 4096, 4096, 2048, 2048 give
    // 12288 >> 2 = 3072, or 0.75.
    const int16_t mean_q12 = static_cast<int16_t>((gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);
    double re[240];
    double im[240];
    length = DecodeSpectrum(s, mean_q12, kIsacSpectrumLower, re, im);
    if (length < 0) return length;

    double lower[240];
    double upper[240];
    IsacSpectrumToTime(re, im, lower, upper, &d->fft);
    // The 2.5 here and the 0.4 below cancel out (2.5 * 0.4 = 1); in between, the post-filter and
    // its history run at the raised level.
    if (redundant) {
      for (int k = 0; k < 240; ++k) {
        lower[k] *= 2.5;
        upper[k] *= 2.5;
      }
    }
    double gains[4];
    for (int i = 0; i < 4; ++i) gains[i] = gains_q12[i] / 4096.0;
    double filtered[240];
    IsacPitchPostFilter(lower, filtered, &d->post_filter, lags, gains);
    // Strongly voiced frames are turned down: mean gain 0 leaves the factor at 1, 2048 gives 0.775
    // and 4096 gives 0.55.
    const float attenuation = 1.0f - 0.45f * static_cast<float>(mean_q12) / 4096.0f;
    for (int k = 0; k < 240; ++k) filtered[k] *= attenuation;
    if (redundant) {
      for (int k = 0; k < 240; ++k) {
        filtered[k] *= 0.4f;
        upper[k] *= 0.4f;
      }
    }
    float lower_out[240];
    float upper_out[240];
    IsacLatticeSynthesisFilter(12, &d->lattice_lower, filtered, lpc_lower, lower_out);
    IsacLatticeSynthesisFilter(6, &d->lattice_upper, upper, lpc_upper, upper_out);
    IsacSynthesisFilterbank(lower_out, upper_out, output + 480 * f, &d->synthesis);
  }
  *samples = frame_samples;
  return length;
}

// Starts at the LPC parameters, so the caller must already have read the jitter bit and the
// bandwidth that the encoder puts in front. Any bandwidth other than 16 is handled as 12. Either
// way 480 samples are written.
int DecodeUpperBand(UpperBandDecoder* d, int16_t bandwidth, float* output, bool redundant) {
  IsacBitstream* s = &d->stream;
  double records[12 * kIsacUbRecord];
  if (DecodeLpcUpperBand(s, bandwidth, records) < 0) return -kIsacRangeDecodeLpc;
  double re[240];
  double im[240];
  const int band = bandwidth == 16 ? kIsacSpectrumUpper16 : kIsacSpectrumUpper12;
  const int length = DecodeSpectrum(s, 0, band, re, im);
  if (length < 0) return length;
  double first[240];
  double second[240];
  IsacSpectrumToTime(re, im, first, second, &d->fft);
  // Undoes the halving in EncodeUpperBandRedundant.
  if (redundant) {
    for (int k = 0; k < 240; ++k) {
      first[k] *= 2;
      second[k] *= 2;
    }
  }
  if (bandwidth == 16) {
    // Records 0 to 5 shape the first 240 samples and 6 to 11 the next; both calls share one
    // lattice state, so their order matters.
    IsacLatticeSynthesisFilter(4, &d->lattice, first, records, output);
    IsacLatticeSynthesisFilter(4, &d->lattice, second, records + 6 * kIsacUbRecord, output + 240);
  } else {
    float lower[240];
    // At 12 kHz only the lower half of the band is coded; the filterbank gets silence for the
    // rest.
    float upper[240] = {};
    IsacLatticeSynthesisFilter(4, &d->lattice, first, records, lower);
    IsacSynthesisFilterbank(lower, upper, output, &d->synthesis);
  }
  return length;
}

}  // namespace engine
