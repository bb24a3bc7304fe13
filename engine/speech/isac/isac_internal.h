// The iSAC instance record and the band encoders' and decoders' records; shared by the
// encoder, decoder and interface files only.
#pragma once

#include <cstdint>

#include "engine/speech/isac/isac.h"
#include "engine/speech/isac/isac_bandwidth_estimator.h"
#include "engine/speech/isac/isac_bitstream.h"
#include "engine/speech/isac/isac_rate.h"
#include "engine/speech/isac/signal/filterbank.h"
#include "engine/speech/isac/signal/lattice.h"
#include "engine/speech/isac/signal/lpc_analysis.h"
#include "engine/speech/isac/signal/pitch_analysis.h"
#include "engine/speech/isac/signal/pitch_filter.h"
#include "engine/speech/isac/signal/transform.h"

namespace engine {

// What the re-encoders need of the last packet's lower band (one entry per 30 ms frame).
struct LowerBandSavedData {
  int32_t last_frame;
  int16_t frame_length;
  int32_t pitch_gain_index[2];
  // EncodePitchLagIndices chooses its probability tables from this mean, so the lag indices below
  // have to be written again with the same value; a mean from another class would make them decode
  // to different lags.
  double mean_pitch_gain[2];
  int32_t pitch_lag_indices[2][4];
  // Six subframes of 18 transformed LARs per frame, 12 for the lower filter and 6 for the upper
  // one, which gives 6 * 18 = 108 indices.
  int32_t lpc_shape_indices[2][108];
  int32_t lpc_gain_indices[2][12];
  // Each subframe record is a gain in slot 0 followed by 12 filter coefficients; the polynomial's
  // leading 1 is not stored. lpc_upper uses the same layout with 6 coefficients.
  double lpc_lower[2][6 * 13];
  double lpc_upper[2][6 * 7];
  int16_t spectrum_re[2][240];
  int16_t spectrum_im[2][240];
  int16_t mean_pitch_gain_q12[2];
};

// The input buffer holds 480 samples, 30 ms at 16 kHz, whereas a packet may cover 480 or 960. A 60
// ms packet therefore takes two fills, and the two entries in saved match its two frames.
struct LowerBandEncoder {
  IsacBitstream stream;
  float input[480];
  int32_t fill_index;
  int32_t frame_in_packet;
  double bottleneck;
  int16_t frame_length;
  int16_t new_frame_length;
  int16_t enforce_frame_length;
  int16_t last_bandwidth_index;
  double target_level;
  IsacPayloadLimits limits;  // lower_30ms, lower_60ms (and the upper band's limit)
  IsacFilterbankState filterbank;
  IsacLpcAnalysisState lpc;
  IsacPitchFilterState pitch_filter;
  IsacPitchAnalysisState pitch_analysis;
  IsacFftState fft;
  LowerBandSavedData saved;
};

struct UpperBandEncoder {
  IsacBitstream stream;
  float input[480 + 48];
  int32_t fill_index;
  double bottleneck;
  int16_t lower_band_share;
  double previous_lars[4];
  IsacFilterbankState filterbank;
  IsacLpcAnalysisState lpc;
  IsacFftState fft;
  // The last frame, for re-encoding.
  int16_t coded_bandwidth;
  // Four LARs per vector: bandwidth 16 codes four vectors and fills all 16 entries, bandwidth 12
  // codes two and uses only the first 8.
  int32_t lar_indices[16];
  // Gains are coded in sets of six, one set at bandwidth 12 and two at 16; the same holds for
  // gain_indices.
  double gains[12];
  int32_t gain_indices[12];
  int16_t spectrum_re[240];
  int16_t spectrum_im[240];
  IsacBitstream before_spectrum;
};

// Two lattice states are needed because each lower-band subframe carries two filters, of order 12
// and order 6; the upper-band decoder has a single filter and a single lattice.
struct LowerBandDecoder {
  IsacBitstream stream;
  IsacPitchFilterState post_filter;
  IsacLatticeState lattice_lower;
  IsacLatticeState lattice_upper;
  IsacFilterbankState synthesis;
  IsacFftState fft;
};

struct UpperBandDecoder {
  IsacBitstream stream;
  IsacLatticeState lattice;
  IsacFilterbankState synthesis;
  IsacFftState fft;
};

// The 32 kHz two-band split and merge (160 + 160 samples per 10 ms).
struct IsacBandSplitState {
  float lower_states[2];
  float upper_states[2];
};

// The live band encoders take this whole record and so can reach the shared rate and bandwidth
// fields, while the band decoders are handed only their own member.
struct IsacMainInstance {
  LowerBandEncoder lower_encoder;
  LowerBandDecoder lower_decoder;
  UpperBandEncoder upper_encoder;
  UpperBandDecoder upper_decoder;
  BandwidthEstimator bwe;
  RateModel rate_model;
  double uplink_delay;
  int16_t coding_mode;
  int32_t bottleneck;
  IsacBandSplitState band_split;
  IsacBandSplitState band_merge;
  int16_t error_code;
  int32_t bandwidth_khz;
  int32_t encoder_khz;
  int32_t decoder_khz;
  int16_t init_flags;
  int16_t upper_band_mute_count;
  int16_t max_rate_bytes;
  int16_t max_payload_bytes;
  uint32_t padding_seed;  // source of the (never decoded) padding bytes
};

constexpr int16_t kIsacDecoderInitialised = 1;
// The two initialised values are separate bits, so one flags word can hold both (1 | 2 = 3).
constexpr int16_t kIsacEncoderInitialised = 2;
constexpr int16_t kIsacChannelAdaptive = 0;
constexpr int16_t kIsacChannelIndependent = 1;

// 32 kHz <-> two 16 kHz bands (count input samples at 32 kHz).
void IsacSplitBands(const int16_t* input, int count, float* lower, float* upper, IsacBandSplitState* state);
// Here half_count is per band, unlike the count of IsacSplitBands: 160 samples from each band need
// room for 320 in output.
void IsacMergeBands(const int16_t* lower, const int16_t* upper, int half_count, int16_t* output,
                    IsacBandSplitState* state);
int16_t IsacToInt16(double v);

// Band encoders (isac_encoder.cpp).
void InitLowerBandEncoder(LowerBandEncoder* encoder, int16_t coding_mode, int32_t encoder_khz);
void InitUpperBandEncoder(UpperBandEncoder* encoder, int32_t bandwidth);
int EncodeLowerBand(IsacMainInstance* inst, const float* samples, int16_t bandwidth_index);
int EncodeUpperBand(IsacMainInstance* inst, const float* samples, int32_t jitter_bit);
// The saved data is read through a const pointer and the result goes to a separate stream, so a
// stored packet can be encoded more than once.
int EncodeLowerBandStored(const LowerBandSavedData* saved, int16_t bandwidth_index, double scale,
                          IsacBitstream* stream);
int EncodeUpperBandStored(UpperBandEncoder* encoder, int32_t jitter_bit, double scale, IsacBitstream* stream);
int EncodeUpperBandRedundant(UpperBandEncoder* encoder, IsacBitstream* stream);

// Band decoders (isac_decoder.cpp).
void InitLowerBandDecoder(LowerBandDecoder* decoder);
void InitUpperBandDecoder(UpperBandDecoder* decoder);
// Returns the lower-band stream length; *samples gets 480 or 960.
int DecodeLowerBand(LowerBandDecoder* decoder, float* output, int16_t* samples, bool redundant);
int DecodeUpperBand(UpperBandDecoder* decoder, int16_t bandwidth, float* output, bool redundant);

}  // namespace engine
