// The iSAC bandwidth estimator: the receive side estimates the far end's path from packet
// timing and reports it back as a bandwidth index (and, at 32 kHz, a jitter bit); the send
// side averages the indexes the far end sends. Times in 1/16 ms, bandwidths in bit/s.
#pragma once

#include <cstdint>

#include "engine/speech/isac/isac_bitstream.h"

namespace engine {

struct BandwidthEstimator {
  int32_t previous_frame_length;  // ms
  int32_t previous_rtp_number;
  uint32_t previous_send_time;
  uint32_t previous_arrival_time;
  float previous_receive_rate;
  uint32_t last_update;
  uint32_t last_reduction;
  int32_t update_count;
  int32_t receive_bandwidth;
  float receive_bandwidth_inverse;
  float receive_bandwidth_average;
  float quantised_average;
  float jitter;
  float short_term_jitter;
  float short_term_jitter_magnitude;
  float max_delay;
  float quantised_max_delay_average;
  float header_rate;
  float send_bandwidth_average;
  float send_max_delay_average;
  int32_t packets_since_update;
  uint32_t last_raw_send_timestamp;
  uint32_t last_raw_arrival_timestamp;
  uint16_t late_count;
  float late_sum;
  int16_t late_hold;
  int32_t wait_period;
};

// The bandwidth levels the index refers to (12 at decoder rate 16, 24 at 32).
extern const float kIsacBandwidthLevels16[12];
extern const float kIsacBandwidthLevels32[24];

int BweInit(BandwidthEstimator* bwe, int32_t encoder_khz, int32_t decoder_khz);
// `head` holds the first bytes of a payload. Returns 0 or a negative error code.
int BweUpdateFromPacket(BandwidthEstimator* bwe, IsacBitstream* head, int32_t packet_bytes,
                        uint16_t rtp_number, uint32_t send_timestamp, uint32_t arrival_timestamp,
                        int32_t encoder_khz, int32_t decoder_khz);
int BweUpdate(BandwidthEstimator* bwe, uint16_t rtp_number, int32_t frame_ms, uint32_t send_time,
              uint32_t arrival_time, int32_t packet_bytes);
int BweUpdateFromIndex(BandwidthEstimator* bwe, int16_t index, int32_t encoder_khz);
int BweUpdateSendDelay(BandwidthEstimator* bwe, int32_t jitter_bit);
void BweGetDownlinkIndex(BandwidthEstimator* bwe, int16_t* bandwidth_index, int16_t* jitter_bit,
                         int32_t decoder_khz);
int32_t BweGetDownlinkBandwidth(const BandwidthEstimator* bwe);
int32_t BweGetUplinkBandwidth(const BandwidthEstimator* bwe);
int32_t BweGetUplinkMaxDelay(const BandwidthEstimator* bwe);

}  // namespace engine
