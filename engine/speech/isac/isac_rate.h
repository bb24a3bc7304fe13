// Rate rules of the iSAC encoder: the split of a total rate into lower-band and
// upper-band rates with the coded bandwidth, payload limits per band, the frame-length
// rule, the target level, and the rate model that pads packets in channel-adaptive mode.
// Pure functions over plain values; the instance-level operations call them.
#pragma once

#include <cstdint>

namespace engine {

// Total rate (bit/s) to lower-band and upper-band rates and bandwidth (8, 12 or 16 kHz).
// Returns 0, or -1 for a rate above 56000 (outputs untouched).
int RateSplit(int32_t rate, double* lower_rate, double* upper_rate, int16_t* bandwidth);

struct IsacPayloadLimits {
  int16_t lower_30ms;  // largest lower-band payload of a 30 ms packet
  int16_t lower_60ms;  // largest payload of a 60 ms packet
  int16_t upper;       // largest whole 32 kHz payload
};

// Recomputes the limits after a change of max payload, max rate or bandwidth.
void UpdatePayloadSizeLimits(IsacPayloadLimits* limits, int16_t max_payload, int16_t max_rate,
                             int16_t bandwidth);

// The byte limit per 30 ms for a maximum rate (bit/s) at encoder rate 16 or 32 kHz.
// *clipped is set when the rate lay outside what the encoder rate allows.
int16_t MaxRateToBytes(int32_t rate, int32_t encoder_khz, bool* clipped);
// The maximum payload after clipping to 120..400 (16 kHz) or 120..600 (32 kHz).
int16_t ClipMaxPayload(int16_t bytes, int32_t encoder_khz, bool* clipped);

// The frame length (samples at 16 kHz) of the next packet for a bottleneck.
int16_t NewFrameLength(double bottleneck, int16_t current_frame_length);
// Target level in dB of a bottleneck for a frame length.
double TargetSnr(double bottleneck, int16_t frame_length);

struct RateModel {
  int32_t previous_exceeded;
  int32_t exceed_age;
  int32_t burst_counter;
  int32_t initial_counter;
  double still_buffered;
};

void RateModelInit(RateModel* model);
// Channel-adaptive mode: the least number of bytes the packet must have.
int RateModelMinBytes(RateModel* model, int payload_bytes, int frame_samples, double bottleneck,
                      double delay_ms, int16_t bandwidth);
// Channel-independent mode: bookkeeping only.
void RateModelUpdate(RateModel* model, int payload_bytes, int frame_samples, double bottleneck);

}  // namespace engine
