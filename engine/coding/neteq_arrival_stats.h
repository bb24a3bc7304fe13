// Inter-arrival statistics of the jitter buffer and the buffer levels derived from them:
// a Q30 histogram of inter-arrival times in packets, peak detection, and the filtered level.
// Pure arithmetic on its own record; it never touches packets.
#pragma once

#include <cstdint>

namespace engine {

struct ArrivalStatistics {
  int16_t filter_factor = 253;
  uint16_t filtered_level = 0;  // Q8 packets
  int32_t histogram[65] = {};   // Q30
  int16_t forgetting_factor = 0;
  int32_t iat_count = 0;        // samples since the last speech packet
  uint16_t optimal_level = 0;   // Q8 packets
  int16_t packet_length = 0;
  int16_t skip = 1;
  uint16_t last_seq = 0;
  uint32_t last_ts = 0;
  int32_t stretch_samples = 0;
  int16_t stretch_pending = 0;
  uint32_t hold_counter = 32;
  int16_t extra_delay_ms = 0;
  uint32_t peak_period[8] = {};
  int16_t peak_height[8] = {};
  int16_t peak_index = -1;
  int16_t peak_threshold = 0;
  uint32_t peak_counter = 0;
  uint32_t max_peak_period = 0;
  int16_t max_peak_height = 0;
  int16_t peak_countdown = 1;
  int16_t peak_found = 0;
  int16_t streaming_sum = 0;
  int16_t streaming_max = 0;
  uint32_t streaming_max_age = 0;
};

int ArrivalStatisticsReset(ArrivalStatistics* s, int slots);
int SetPacketLength(ArrivalStatistics* s, int samples, int rate);
int UpdateArrivalStatistics(ArrivalStatistics* s, int slots, uint16_t seq, uint32_t ts, int rate,
                            bool md, bool streaming);
int OptimalLevel(ArrivalStatistics* s, int rate, bool md, int iat, bool streaming);
int FilterBufferLevel(int size_8khz, ArrivalStatistics* s, int samples_per_call, int rate_mult);
int32_t AverageArrivalTime(const ArrivalStatistics* s);

}  // namespace engine
