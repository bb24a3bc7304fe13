// The iSAC band encoders: analysis, parameter and spectrum coding of each 30 ms frame,
// the byte budgets with their re-scaling loops, and the re-encoding of the last packet at a
// reduced amplitude. Per frame the work arrays live on the stack; nothing is allocated.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/speech/isac/isac_errors.h"
#include "engine/speech/isac/isac_internal.h"
#include "engine/speech/isac/isac_parameter_coding.h"
#include "engine/speech/isac/isac_frequency_coding.h"
#include "engine/speech/isac/isac_tables.h"

namespace engine {

namespace {

// The coder state at a point a band may have to return to: range, low end, position and
// the bytes a later carry could have changed.
struct CoderMark {
  uint32_t range;
  uint32_t streamval;
  int32_t position;
  uint8_t bytes[3];
};

// Keeps the bytes at position - 2 to position. Later bytes need no copy, since re-encoding writes
// over them. Near the start of a stream some offsets are negative and are skipped: position 1
// gives -1, 0 and 1.
CoderMark Mark(const IsacBitstream& s) {
  CoderMark m{s.range, s.streamval, s.position, {0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    const int at = s.position - 2 + i;
    if (at >= 0 && at < kIsacStreamBufferBytes) m.bytes[i] = s.stream[at];
  }
  return m;
}

// Uses the same offsets as Mark, so the mark must come from this same stream, with no
// InitBitstream in between.
void Restore(IsacBitstream* s, const CoderMark& m) {
  s->range = m.range;
  s->streamval = m.streamval;
  s->position = m.position;
  for (int i = 0; i < 3; ++i) {
    const int at = m.position - 2 + i;
    if (at >= 0 && at < kIsacStreamBufferBytes) s->stream[at] = m.bytes[i];
  }
}

void ToDouble(const float* in, double* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = in[i];
}

}  // namespace

void InitLowerBandEncoder(LowerBandEncoder* e, int16_t coding_mode, int32_t encoder_khz) {
  std::memset(e->stream.stream, 0, 400);
  InitBitstream(&e->stream);
  std::memset(e->input, 0, sizeof(e->input));
  e->fill_index = 0;
  e->frame_in_packet = 0;
  e->bottleneck = 32000;
  e->frame_length = 0;
  // 480 samples is one 30 ms frame per packet, 960 is two. The value only becomes frame_length
  // when EncodeLowerBand starts filling an empty buffer.
  e->new_frame_length = (coding_mode == kIsacChannelIndependent || encoder_khz == 32) ? 480 : 960;
  e->enforce_frame_length = 0;
  e->last_bandwidth_index = -1;
  e->target_level = 0;
  e->limits.lower_30ms = 200;
  e->limits.lower_60ms = 400;
  InitAnalysisState(&e->lpc);
  InitPreFilterbank(&e->filterbank);
  InitPitchFilter(&e->pitch_filter);
  InitPitchAnalysis(&e->pitch_analysis);
  std::memset(&e->saved, 0, sizeof(e->saved));
  // After the memset the length would be 0; 480 agrees with last_frame 0, a single 30 ms frame.
  e->saved.frame_length = 480;
}

void InitUpperBandEncoder(UpperBandEncoder* e, int32_t bandwidth) {
  std::memset(e->stream.stream, 0, 400);
  InitBitstream(&e->stream);
  InitAnalysisState(&e->lpc);
  InitPreFilterbank(&e->filterbank);
  e->bottleneck = 32000;
  e->lower_band_share = 0;
  std::memset(e->input, 0, sizeof(e->input));
  // At 16 kHz the first 48 samples of the buffer are the tail of the previous frame, here silence,
  // so new samples start behind them.
  e->fill_index = bandwidth == 16 ? 48 : 0;
  std::memcpy(e->previous_lars, kIsacUbLarMean16, sizeof(e->previous_lars));
  // Neither 12 nor 16, so EncodeUpperBandStored and EncodeUpperBandRedundant refuse to run until
  // EncodeUpperBand has coded a frame header.
  e->coded_bandwidth = 0;
}

// ---- lower band ----

int EncodeLowerBand(IsacMainInstance* inst, const float* samples, int16_t bandwidth_index) {
  // Takes 160 samples per call and returns 0 while there is nothing to send, a negative code on
  // failure, or the packet length in bytes. A 30 ms packet is due on every third call, a 60 ms
  // packet on every sixth. Both halves of a 60 ms packet go into one stream, which is reset only
  // before the first half and terminated only after the second.
  LowerBandEncoder* e = &inst->lower_encoder;
  if (e->fill_index == 0) e->frame_length = e->new_frame_length;
  // 1 for a 60 ms packet, 0 for 30 ms.
  const int p = e->frame_length / 960;
  std::memcpy(e->input + e->fill_index, samples, 160 * sizeof(float));
  if (e->fill_index != 320) {
    e->fill_index += 160;
    return 0;
  }
  e->fill_index = 0;

  const bool second_half = p == 1 && e->frame_in_packet == 1;
  const bool adaptive = inst->coding_mode == kIsacChannelAdaptive;
  if (!second_half) {
    InitBitstream(&e->stream);
    // A 30 ms packet picks the next length here; a 60 ms packet does so after its second half, so
    // the length can't change between the halves.
    if (adaptive && p == 0 && !e->enforce_frame_length) {
      e->new_frame_length = NewFrameLength(e->bottleneck, e->frame_length);
    }
    e->target_level = TargetSnr(e->bottleneck, e->frame_length);
    const int err = EncodeFrameLength(&e->stream, e->frame_length);
    if (err < 0) return err;
    e->saved.frame_length = e->frame_length;
    e->last_bandwidth_index = bandwidth_index;
    EncodeBandwidthIndex(&e->stream, bandwidth_index);
  }

  float lower[240];
  float upper[240];
  double lower_lookahead[240];
  double upper_lookahead[240];
  IsacAnalysisFilterbank(e->input, lower, upper, lower_lookahead, upper_lookahead, &e->filterbank);
  double pitch_output[264];
  double lags[4];
  double gains[4];
  IsacPitchAnalysis(lower_lookahead, pitch_output, &e->pitch_analysis, lags, gains);
  int16_t gains_q12[4];
  for (int i = 0; i < 4; ++i) {
    // A NaN would pass through clamp and make the integer cast undefined, so it becomes 0 first.
    // In Q12, 0.5 is 2048 and 1.0 is 4096.
    const double g = std::isfinite(gains[i]) ? gains[i] : 0.0;
    gains_q12[i] = static_cast<int16_t>(std::clamp(g, 0.0, 1.0) * 4096);
  }
  for (double& lag : lags) {
    if (!std::isfinite(lag)) lag = 50.0;
  }
  const int f = second_half ? 1 : 0;
  LowerBandSavedData* saved = &e->saved;
  saved->last_frame = f;

  int gain_index = 0;
  // Gains go before lags because the decoder needs them to decode the lags. The indices are kept
  // so that EncodeLowerBandStored can write the packet again without a new analysis.
  EncodePitchGain(gains_q12, &e->stream, &gain_index);
  EncodePitchLag(lags, gains_q12, &e->stream, saved->pitch_lag_indices[f]);
  saved->pitch_gain_index[f] = gain_index;
  saved->mean_pitch_gain[f] = MeanPitchGain(gains_q12);
  const int16_t mean_q12 = static_cast<int16_t>((gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) >> 2);
  saved->mean_pitch_gain_q12[f] = mean_q12;

  // These point into the saved data, as do re and im below, so any re-scaling also reaches the
  // stored copy, and a later re-encoding starts from what was last coded.
  double* lpc_lower = saved->lpc_lower[f];
  double* lpc_upper = saved->lpc_upper[f];
  IsacLpcAnalysisLb(pitch_output, upper_lookahead, &e->lpc, e->target_level, gains_q12, lpc_lower, lpc_upper);
  EncodeLpcLowerBand(lpc_lower, lpc_upper, &e->stream, saved->lpc_shape_indices[f]);
  // Everything up to here stays fixed; the re-scaling loop returns to this point and codes only
  // the LPC gains and the spectrum again.
  const CoderMark mark = Mark(e->stream);
  EncodeLpcGainsLowerBand(lpc_lower, lpc_upper, &e->stream, saved->lpc_gain_indices[f]);

  int budget;
  // Budgets count from the start of the packet. With the initial limits they are 197 bytes for 30
  // ms, 200 for the first half of 60 ms and 397 for the second. The 3 bytes held back cover
  // termination, which adds one or two; the first half isn't terminated and holds back none.
  if (p == 0) budget = e->limits.lower_30ms - 3;
  else if (!second_half) budget = e->limits.lower_60ms >> 1;
  else budget = e->limits.lower_60ms - 3;
  const int available = budget - mark.position;

  double lower_residual[240];
  double upper_residual[240];
  // The lattice and pitch filters carry state from frame to frame, so they run once per frame,
  // outside the re-scaling loop.
  IsacLatticeAnalysisFilter(12, &e->lpc.lattice_lower, lower, lpc_lower, lower_residual);
  IsacLatticeAnalysisFilter(6, &e->lpc.lattice_upper, upper, lpc_upper, upper_residual);
  double filtered[240];
  double quantised_gains[4];
  // Uses the gains as the decoder will see them, not the raw analysis result, so that pre-filter
  // and post-filter work with equal values.
  for (int i = 0; i < 4; ++i) quantised_gains[i] = gains_q12[i] / 4096.0;
  IsacPitchPreFilter(lower_residual, filtered, &e->pitch_filter, lags, quantised_gains);
  int16_t* re = saved->spectrum_re[f];
  int16_t* im = saved->spectrum_im[f];
  IsacTimeToSpectrum(filtered, upper_residual, re, im, &e->fft);
  int result = EncodeSpectrum(re, im, mean_q12, kIsacSpectrumLower, &e->stream);
  if (result < 0 && result != -kIsacPayloadLargerThanLimit) {
    // Lets the next frame open a new packet instead of being taken for another second half.
    if (second_half) e->frame_in_packet = 0;
    return result;
  }

  int attempt = 0;
  // Two cases call for another try: the frame ended above its budget, or EncodeSpectrum stopped
  // early at the coder's own byte limit.
  while (e->stream.position > budget || result == -kIsacPayloadLargerThanLimit) {
    if (attempt == 5) {
      // No fit: the packet is dropped; a 60 ms packet still runs its second half.
      const bool overflowed = result != -kIsacPayloadLargerThanLimit;
      if (p == 1 && !second_half) {
        e->frame_in_packet = 1;
        return 0;
      }
      e->frame_in_packet = 0;
      // A stream that is only over budget ends as 0, just like a call without a finished packet;
      // an error is returned only if the last try hit the coder's limit.
      return overflowed ? 0 : -kIsacNoFitAfterRescaling;
    }
    // Scales by room over bytes used: 150 available and 200 used give 0.75. If the coder stopped
    // early the true size is unknown, so the room is set against 600 bytes and halved: 150 gives
    // 0.125. Each further try is stricter, with multipliers 1, 0.82, 0.64, 0.46 and 0.28. The
    // clamp turns a negative room into 0.
    double factor = result == -kIsacPayloadLargerThanLimit
                        ? available / 600.0 * 0.5
                        : static_cast<double>(available) / std::max(1, e->stream.position - mark.position);
    factor *= 1.0 - attempt * 0.9 / 5.0;
    factor = std::clamp(factor, 0.0, 1.0);
    // The gain is the first entry of each subframe's record, 13 values wide in the lower band and
    // 7 in the upper. The scaling is done in place, so the factors of successive tries multiply.
    for (int s = 0; s < 6; ++s) {
      lpc_lower[s * 13] *= factor;
      lpc_upper[s * 7] *= factor;
    }
    for (int k = 0; k < 240; ++k) {
      // The cast drops the fraction, so values shrink towards 0: 0.75 * -5 = -3.75 becomes -3.
      re[k] = static_cast<int16_t>(factor * re[k]);
      im[k] = static_cast<int16_t>(factor * im[k]);
    }
    Restore(&e->stream, mark);
    EncodeLpcGainsLowerBand(lpc_lower, lpc_upper, &e->stream, saved->lpc_gain_indices[f]);
    result = EncodeSpectrum(re, im, mean_q12, kIsacSpectrumLower, &e->stream);
    if (result < 0 && result != -kIsacPayloadLargerThanLimit) {
      if (second_half) e->frame_in_packet = 0;
      return result;
    }
    ++attempt;
  }

  if (p == 1 && !second_half) {
    // The stream stays open without termination; the second half continues it.
    e->frame_in_packet = 1;
    return 0;
  }
  if (second_half) {
    e->frame_in_packet = 0;
    if (adaptive && !e->enforce_frame_length) e->new_frame_length = NewFrameLength(e->bottleneck, e->frame_length);
  }
  return ArithEncodeTerminate(&e->stream);
}

// ---- upper band ----

namespace {

// Called when the first try is over `limit` or was cut short, whose outcome is passed in `result`.
// Makes up to five tries with the same factors as the lower band, changing the gains and spectrum
// in `e` for good. Returns 0 once the stream fits, else a negative code.
int ReencodeUpperBand(UpperBandEncoder* e, int limit, int available, const CoderMark& mark, int result,
                      int16_t bandwidth) {
  const int gain_count = bandwidth == 16 ? 12 : 6;
  const int band = bandwidth == 16 ? kIsacSpectrumUpper16 : kIsacSpectrumUpper12;
  for (int attempt = 0; attempt < 5; ++attempt) {
    double factor = result == -kIsacPayloadLargerThanLimit
                        ? available / 600.0 * 0.5
                        : static_cast<double>(available) / std::max(1, e->stream.position - mark.position);
    factor *= 1.0 - attempt * 0.9 / 5.0;
    factor = std::clamp(factor, 0.0, 1.0);
    for (int i = 0; i < gain_count; ++i) e->gains[i] *= factor;
    for (int k = 0; k < 240; ++k) {
      // Adding 0.5 before the cast rounds positive values to nearest, but negative ones lean
      // towards 0: at factor 0.5, 3 becomes 2 and -3 becomes -1.
      e->spectrum_re[k] = static_cast<int16_t>(factor * e->spectrum_re[k] + 0.5);
      e->spectrum_im[k] = static_cast<int16_t>(factor * e->spectrum_im[k] + 0.5);
    }
    Restore(&e->stream, mark);
    for (int set = 0; set < gain_count / 6; ++set) {
      EncodeLpcGainsUpperBand(e->gains + 6 * set, &e->stream, e->gain_indices + 6 * set);
    }
    // Taken again on each try, so that EncodeUpperBandRedundant continues from the gains really
    // sent.
    e->before_spectrum = e->stream;
    result = EncodeSpectrum(e->spectrum_re, e->spectrum_im, 0, band, &e->stream);
    if (result < 0 && result != -kIsacPayloadLargerThanLimit) return result;
    available = limit - e->before_spectrum.position;
    if (e->stream.position <= limit && result != -kIsacPayloadLargerThanLimit) return 0;
  }
  return -kIsacNoFitAfterRescaling;
}

}  // namespace

int EncodeUpperBand(IsacMainInstance* inst, const float* samples, int32_t jitter_bit) {
  UpperBandEncoder* e = &inst->upper_encoder;
  const int16_t bandwidth = static_cast<int16_t>(inst->bandwidth_khz);
  // 48 kept samples plus 480 new ones at 16 kHz, only the 480 at 12 kHz.
  const int capacity = bandwidth == 16 ? 528 : 480;
  const int before = e->fill_index;
  if (before + 160 > capacity) {
    // A bandwidth change left the buffer misaligned: start the frame over.
    e->fill_index = bandwidth == 16 ? 48 : 0;
    return 0;
  }
  std::memcpy(e->input + before, samples, 160 * sizeof(float));
  // The third block completes a frame in both layouts: the fill index runs 0, 160, 320 at 12 kHz
  // and 48, 208, 368 at 16 kHz.
  if (before < 320) {
    e->fill_index += 160;
    return 0;
  }

  InitBitstream(&e->stream);
  if (EncodeJitterInfo(&e->stream, jitter_bit) < 0) return -1;
  int err = EncodeBandwidth(&e->stream, bandwidth);
  if (err < 0) return err;
  e->coded_bandwidth = bandwidth;
  const double level = TargetSnr(e->bottleneck, 480);
  double records[12 * kIsacUbRecord] = {};
  double lars[16];
  double sets[12];
  double correlations[12 * 5];
  double variance_scales[2];
  const int steps = bandwidth == 16 ? 12 : 6;
  float lower[240];
  float upper[240];

  if (bandwidth == 16) {
    double band[480];
    // The analysis covers samples 48 to 527, while the lattice filters below take 0 to 479, so the
    // LPC sets look 48 samples ahead of the signal they shape.
    ToDouble(e->input + 48, band, 480);
    IsacLpcAnalysisUb(band, &e->lpc, sets, correlations, variance_scales, 16);
    // Four vectors of four values: the last one of the previous frame, then the three new ones.
    // The newest is kept for the next frame.
    std::memcpy(lars, e->previous_lars, sizeof(e->previous_lars));
    for (int v = 0; v < 3; ++v) PolyToLar(sets + 4 * v, 4, lars + 4 * (v + 1));
    std::memcpy(e->previous_lars, lars + 12, sizeof(e->previous_lars));
  } else {
    double lower_lookahead[240];
    double upper_lookahead[240];
    IsacAnalysisFilterbank(e->input, lower, upper, lower_lookahead, upper_lookahead, &e->filterbank);
    IsacLpcAnalysisUb(lower_lookahead, &e->lpc, sets, correlations, variance_scales, 12);
    for (int v = 0; v < 2; ++v) PolyToLar(sets + 4 * v, 4, lars + 4 * v);
  }
  err = EncodeLpcUpperBand(lars, bandwidth, &e->stream, e->lar_indices, records);
  if (err < 0) return err;
  IsacLpcGainsUb(level, records, steps, e->gains, correlations, variance_scales);
  const CoderMark mark = Mark(e->stream);
  for (int set = 0; set < steps / 6; ++set) {
    EncodeLpcGainsUpperBand(e->gains + 6 * set, &e->stream, e->gain_indices + 6 * set);
  }
  // The lattice filters take the gain from the first entry of each record, so this must come
  // before them.
  for (int i = 0; i < steps; ++i) records[i * kIsacUbRecord] = e->gains[i];
  // Both bands share one payload limit, so lower_band_share must be up to date before this call.
  // The 3 bytes leave room for termination.
  const int limit = inst->lower_encoder.limits.upper - e->lower_band_share - 3;
  const int available = limit - mark.position;

  double first[240];
  double second[240] = {};
  if (bandwidth == 16) {
    IsacLatticeAnalysisFilter(4, &e->lpc.lattice_lower, e->input, records, first);
    IsacLatticeAnalysisFilter(4, &e->lpc.lattice_lower, e->input + 240, records + 6 * kIsacUbRecord, second);
    // The last 48 samples were analysed but not yet filtered; they open the next frame.
    std::memmove(e->input, e->input + 480, 48 * sizeof(float));
    e->fill_index = 48;
  } else {
    IsacLatticeAnalysisFilter(4, &e->lpc.lattice_lower, lower, records, first);
    e->fill_index = 0;
  }
  IsacTimeToSpectrum(first, second, e->spectrum_re, e->spectrum_im, &e->fft);
  // Holds the header, LPC parameters and gains without the spectrum, the common start for a
  // redundant version.
  e->before_spectrum = e->stream;
  const int band = bandwidth == 16 ? kIsacSpectrumUpper16 : kIsacSpectrumUpper12;
  int result = EncodeSpectrum(e->spectrum_re, e->spectrum_im, 0, band, &e->stream);
  if (result < 0 && result != -kIsacPayloadLargerThanLimit) return result;
  if (e->stream.position > limit || result == -kIsacPayloadLargerThanLimit) {
    result = ReencodeUpperBand(e, limit, available, mark, result, bandwidth);
    if (result < 0) return result;
  }
  return ArithEncodeTerminate(&e->stream);
}

// ---- re-encoding of the last packet ----

int EncodeLowerBandStored(const LowerBandSavedData* saved, int16_t bandwidth_index, double scale,
                          IsacBitstream* stream) {
  // Writes the fields in the order of EncodeLowerBand, but from stored indices and with a fresh
  // bandwidth index. The saved data is only read, so it can be encoded again at another scale.
  if (bandwidth_index < 0 || bandwidth_index > 23) return -kIsacBandwidthIndexOutOfRange;
  InitBitstream(stream);
  int err = EncodeFrameLength(stream, saved->frame_length);
  if (err < 0) return err;
  EncodeBandwidthIndex(stream, bandwidth_index);
  // Any scale outside the open range 0 to 1, such as 1 itself, means the stored gains and spectrum
  // are used unchanged.
  const bool scaled = scale > 0 && scale < 1;
  for (int f = 0; f <= saved->last_frame && f < 2; ++f) {
    EncodePitchGainIndex(stream, saved->pitch_gain_index[f]);
    EncodePitchLagIndices(stream, saved->pitch_lag_indices[f], saved->mean_pitch_gain[f]);
    EncodeLpcShapeIndices(stream, saved->lpc_shape_indices[f]);
    int16_t re[240];
    int16_t im[240];
    if (scaled) {
      double lower[6 * 13];
      double upper[6 * 7];
      std::memcpy(lower, saved->lpc_lower[f], sizeof(lower));
      std::memcpy(upper, saved->lpc_upper[f], sizeof(upper));
      for (int s = 0; s < 6; ++s) {
        lower[s * 13] *= scale;
        upper[s * 7] *= scale;
      }
      int gain_indices[12];
      // The stored gain indices belong to the unscaled gains, so the scaled copies need new ones.
      TranscodeLpcGains(lower, upper, gain_indices);
      EncodeLpcGainIndices(stream, gain_indices);
      for (int k = 0; k < 240; ++k) {
        re[k] = static_cast<int16_t>(scale * saved->spectrum_re[f][k]);
        im[k] = static_cast<int16_t>(scale * saved->spectrum_im[f][k]);
      }
    } else {
      EncodeLpcGainIndices(stream, saved->lpc_gain_indices[f]);
      std::memcpy(re, saved->spectrum_re[f], sizeof(re));
      std::memcpy(im, saved->spectrum_im[f], sizeof(im));
    }
    err = EncodeSpectrum(re, im, saved->mean_pitch_gain_q12[f], kIsacSpectrumLower, stream);
    if (err < 0) return err;
  }
  return ArithEncodeTerminate(stream);
}

// Writes the last upper-band frame again with a new jitter bit. Scaled gains, their indices and
// the scaled spectrum live in local arrays, so `e` keeps the frame as sent and a second call with
// another scale doesn't build on the first.
int EncodeUpperBandStored(UpperBandEncoder* e, int32_t jitter_bit, double scale, IsacBitstream* stream) {
  const int16_t bandwidth = e->coded_bandwidth;
  if (bandwidth != 12 && bandwidth != 16) return -kIsacDisallowedUpperBandBandwidth;
  InitBitstream(stream);
  if (EncodeJitterInfo(stream, jitter_bit) < 0) return -1;
  EncodeBandwidth(stream, bandwidth);
  EncodeLpcUpperBandIndices(stream, bandwidth, e->lar_indices);
  const int sets = bandwidth == 16 ? 2 : 1;
  int16_t re[240];
  int16_t im[240];
  if (scale > 0 && scale < 1) {
    for (int set = 0; set < sets; ++set) {
      double gains[6];
      int indices[6];
      for (int i = 0; i < 6; ++i) gains[i] = e->gains[6 * set + i] * scale;
      EncodeLpcGainsUpperBand(gains, stream, indices);
    }
    for (int k = 0; k < 240; ++k) {
      re[k] = static_cast<int16_t>(scale * e->spectrum_re[k] + 0.5);
      im[k] = static_cast<int16_t>(scale * e->spectrum_im[k] + 0.5);
    }
  } else {
    for (int set = 0; set < sets; ++set) EncodeLpcGainIndicesUpperBand(stream, e->gain_indices + 6 * set);
    std::memcpy(re, e->spectrum_re, sizeof(re));
    std::memcpy(im, e->spectrum_im, sizeof(im));
  }
  const int err = EncodeSpectrum(re, im, 0, bandwidth == 16 ? kIsacSpectrumUpper16 : kIsacSpectrumUpper12, stream);
  if (err < 0) return err;
  return ArithEncodeTerminate(stream);
}

// Codes only the spectrum again, at half amplitude, behind the saved start of the frame; jitter
// bit, LPC parameters and gains are those of the primary stream. DecodeUpperBand doubles the
// signal when `redundant` is set: a value of 8 is sent as 4 and comes back at its old level.
int EncodeUpperBandRedundant(UpperBandEncoder* e, IsacBitstream* stream) {
  const int16_t bandwidth = e->coded_bandwidth;
  if (bandwidth != 12 && bandwidth != 16) return -kIsacDisallowedUpperBandBandwidth;
  *stream = e->before_spectrum;
  int16_t re[240];
  int16_t im[240];
  for (int k = 0; k < 240; ++k) {
    re[k] = static_cast<int16_t>(0.5 * e->spectrum_re[k] + 0.5);
    im[k] = static_cast<int16_t>(0.5 * e->spectrum_im[k] + 0.5);
  }
  const int err = EncodeSpectrum(re, im, 0, bandwidth == 16 ? kIsacSpectrumUpper16 : kIsacSpectrumUpper12, stream);
  if (err < 0) return err;
  return ArithEncodeTerminate(stream);
}

}  // namespace engine
