// Arrival-time histogram, optimal level with peak detection, and the level filter. All in
// fixed point so that levels reproduce exactly across platforms.
#include "engine/coding/neteq_arrival_stats.h"

#include <algorithm>

namespace engine {

// Keeps a probability histogram of the gaps between packets, counted in whole packets, and derives
// from it a target buffer level next to a smoothed actual level. FilterBufferLevel advances the
// sample clocks on output calls; UpdateArrivalStatistics divides the elapsed count by the packet
// length, ages the histogram, asks OptimalLevel for the target and restarts the gap clock. All
// state sits in the caller's record, and until a packet length is set the smoothed level counts
// the buffer as empty.
int ArrivalStatisticsReset(ArrivalStatistics* s, int slots) {
  if (slots < 2) slots = 10;
  int16_t extra = s->extra_delay_ms;
  *s = ArrivalStatistics{};
  s->extra_delay_ms = extra;
  // The extra 2 in 0x4002 makes the fourteen shifted values, 8193, 4096 and so on down to 1, add
  // up to 16384, exactly one in Q30.
  for (int k = 0; k < 65; ++k)
    s->histogram[k] = k < 14 ? static_cast<int32_t>(static_cast<uint32_t>(0x4002 >> (k + 1)) << 16) : 0;
  s->optimal_level = static_cast<uint16_t>(std::min(2 * (slots / 2), 4));
  return 0;
}

int SetPacketLength(ArrivalStatistics* s, int samples, int rate) {
  if (samples <= 0 || rate <= 0) return -1;
  s->packet_length = static_cast<int16_t>(samples);
  s->skip = 1;
  s->iat_count = 0;
  // The margin is about 78 ms of audio in packets: 8000 Hz and 160 samples give 625 / 160 = 3.
  s->peak_threshold = static_cast<int16_t>(((rate >> 6) * 5) / samples);
  return 0;
}

int OptimalLevel(ArrivalStatistics* s, int rate, bool md, int iat, bool streaming) {
  if (rate < 1) return -1;
  // Share of gaps allowed to exceed the level, in Q30: 0.05 % when streaming, otherwise 5 %. The
  // histogram set by the reset gives levels 10 and 4.
  const int64_t limit = streaming ? 536871 : 53687091;
  int level = 64;
  int64_t sum = s->histogram[0];
  for (int k = 1; k <= 64; ++k) {
    sum += s->histogram[k];
    if ((int64_t{1} << 30) - sum <= limit) {
      level = k;
      break;
    }
  }
  s->filter_factor = level <= 1 ? 251 : level <= 3 ? 252 : level <= 7 ? 253 : 254;
  const int threshold = s->peak_threshold + (md ? 1 : 0);
  if (iat > level + threshold || iat > 2 * level) {
    // The first peak has no predecessor, so it just starts the period clock and stores nothing.
    if (s->peak_index == -1) {
      s->peak_index = 0;
      s->peak_countdown = 2;
    } else if (s->peak_counter > static_cast<uint32_t>(rate) * 10) {
      // After 10 to 20 s without a peak the history stays but this period is not stored; beyond 20
      // s the history is dropped.
      if (s->peak_counter > static_cast<uint32_t>(rate) * 20) {
        s->peak_index = -1;
        s->max_peak_height = 0;
        s->max_peak_period = 0;
        for (int i = 0; i < 8; ++i) {
          s->peak_period[i] = 0;
          s->peak_height[i] = 0;
        }
      }
    } else {
      s->peak_period[s->peak_index] = s->peak_counter;
      s->peak_height[s->peak_index] = static_cast<int16_t>(std::min(iat, 32767));
      s->peak_index = static_cast<int16_t>((s->peak_index + 1) & 7);
      s->max_peak_height = 0;
      s->max_peak_period = 0;
      for (int i = 0; i < 8; ++i) {
        s->max_peak_height = std::max(s->max_peak_height, s->peak_height[i]);
        s->max_peak_period = std::max(s->max_peak_period, s->peak_period[i]);
      }
      // Goes 2, 1, 0, so two stored periods are needed before peaks can raise the level.
      s->peak_countdown = static_cast<int16_t>(s->peak_countdown >> 1);
    }
    s->peak_counter = 0;
  }
  s->peak_found = 0;
  // The tallest stored peak holds the level up until twice the longest period passes without
  // another peak.
  if (s->peak_countdown == 0 && s->peak_counter <= 2 * s->max_peak_period) {
    s->peak_found = 1;
    level = std::max<int>(level, s->max_peak_height);
  }
  int result = level * 256;
  return result == 0 ? 256 : result;
}

int UpdateArrivalStatistics(ArrivalStatistics* s, int slots, uint16_t seq, uint32_t ts, int rate,
                            bool md, bool streaming) {
  if (slots < 2 || rate < 1) return -1;
  int32_t spp = s->packet_length;
  // Losses do not distort the length: 2 sequence numbers and 320 timestamp units give 160 samples
  // per packet.
  if (ts > s->last_ts && seq > s->last_seq)
    spp = static_cast<int32_t>((ts - s->last_ts) / static_cast<uint32_t>(seq - s->last_seq));
  if (spp > 0) {
    int iat = s->iat_count / spp;
    if (streaming) {
      // Accumulates lateness in Q8 packets: elapsed time minus the packets it should have brought,
      // less a leak of 2 so that old delay fades.
      int32_t sum = s->streaming_sum + (s->iat_count * 256 / spp) -
                    static_cast<int32_t>(static_cast<uint16_t>(seq - s->last_seq)) * 256 - 2;
      sum = std::clamp<int32_t>(sum, 0, 32767);
      s->streaming_sum = static_cast<int16_t>(sum);
      if (s->streaming_sum > s->streaming_max) {
        s->streaming_max = s->streaming_sum;
        s->streaming_max_age = 0;
      }
      if (s->streaming_max_age > static_cast<uint32_t>(rate) * 600)
        s->streaming_max = static_cast<int16_t>(std::max(0, s->streaming_max - 4));
    }
    // A gap caused by loss is not jitter: 3 packet times with 2 numbers missing count as 1. A
    // reordered packet is instead charged for its distance back.
    if (int{seq} > int{s->last_seq} + 1) {
      int lost = seq - s->last_seq - 1;
      iat -= std::min(iat, lost);
    } else if (seq < s->last_seq) {
      iat += s->last_seq + 1 - seq;
    }
    if (iat > 63) iat = 64;
    // Forget old observations and add the new one.
    for (auto& h : s->histogram)
      h = static_cast<int32_t>((static_cast<int64_t>(h) * s->forgetting_factor) >> 15);
    // The new gap gets the weight the ageing removed. The factor is 0 after a reset, so the first
    // packet replaces the whole starting shape; it then climbs to 32745 and single gaps hardly
    // matter.
    s->histogram[iat] += (32768 - s->forgetting_factor) * 32768;
    s->forgetting_factor = static_cast<int16_t>(s->forgetting_factor + ((32748 - s->forgetting_factor) >> 2));
    // Renormalise to a total probability of one.
    int64_t excess = -(int64_t{1} << 30);
    for (int32_t h : s->histogram) excess += h;
    // Each bin gives or takes at most a sixteenth of itself, so rounding errors are removed
    // without reshaping the distribution.
    for (int k = 0; k < 65 && excess != 0; ++k) {
      int64_t part = s->histogram[k] >> 4;
      if (excess > 0) {
        int64_t take = std::min(part, excess);
        s->histogram[k] -= static_cast<int32_t>(take);
        excess -= take;
      } else {
        int64_t add = std::min(part, -excess);
        s->histogram[k] += static_cast<int32_t>(add);
        excess += add;
      }
    }
    int level = OptimalLevel(s, rate, md, iat, streaming);
    if (level > 0) {
      s->optimal_level = static_cast<uint16_t>(level);
      if (streaming) s->optimal_level = std::max<uint16_t>(s->optimal_level, s->streaming_max);
      if (s->extra_delay_ms > 0 && s->packet_length > 0) {
        slots -= ((s->extra_delay_ms / s->packet_length) * rate) / 1000;
        if (slots < 1) slots = 1;
      }
      // The target may fill three quarters of the slots, leaving room for bursts: 10 slots cap it
      // at 1920, or 7.5 packets.
      int cap = (slots * 256) / 2 + (slots * 256) / 4;
      s->optimal_level = static_cast<uint16_t>(std::min<int>(s->optimal_level, cap));
    }
  }
  s->last_seq = seq;
  s->last_ts = ts;
  s->iat_count = 0;
  return 0;
}

int FilterBufferLevel(int size_8khz, ArrivalStatistics* s, int samples_per_call, int rate_mult) {
  if (samples_per_call <= 0 || rate_mult <= 0) return -1;
  int32_t packets = s->packet_length > 0 ? (rate_mult * size_8khz) / s->packet_length : 0;
  // With factor 253, a level of 512 and 4 packets buffered give 506 + 12 = 518.
  int32_t f = ((static_cast<int32_t>(s->filtered_level) * s->filter_factor) >> 8) +
              (256 - s->filter_factor) * packets;
  // A time stretch changes the level at once instead of through the slow filter. The hold then
  // halves from 32 and reaches zero on the sixth call, this one included.
  if (s->stretch_pending && s->packet_length > 0) {
    f -= (s->stretch_samples * 256) / s->packet_length;
    s->stretch_pending = 0;
    s->hold_counter = 32;
  }
  s->filtered_level = static_cast<uint16_t>(std::clamp<int32_t>(f, 0, 65535));
  s->iat_count += samples_per_call;
  s->peak_counter += samples_per_call;
  s->streaming_max_age += samples_per_call;
  s->hold_counter >>= 1;
  return 0;
}

int32_t AverageArrivalTime(const ArrivalStatistics* s) {
  int64_t mean = 0;
  // The mean is Q24; subtracting one packet and scaling by 15625 / 2^18 gives parts per million,
  // so a mean of 1.01 packets yields about 10000.
  for (int k = 0; k < 65; ++k) mean += static_cast<int64_t>(k) * (s->histogram[k] >> 6);
  return static_cast<int32_t>((((mean - (int64_t{1} << 24)) >> 7) * 15625) >> 11);
}

}  // namespace engine
