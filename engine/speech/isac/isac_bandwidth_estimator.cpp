// Bandwidth estimation from packet timing, the index sent to the far end, and the send-side
// averages of the indexes received. Single-precision state as the stream's levels are
// defined in single precision; the estimate always stays within 10000..56000 bit/s.
#include "engine/speech/isac/isac_bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

#include "engine/speech/isac/isac_errors.h"
#include "engine/speech/isac/isac_parameter_coding.h"

namespace engine {

// Geometric steps of about 1.1115 from 10000 to 32000. Twelve levels leave room for the jitter bit
// in an index of 0..23. Both tables must stay ascending for the search in BweGetDownlinkIndex.
const float kIsacBandwidthLevels16[12] = {10000.0f, 11115.3f, 12355.1f, 13733.1f, 15264.8f, 16967.3f,
                                          18859.8f, 20963.3f, 23301.4f, 25900.3f, 28789.0f, 32000.0f};
// Matches the 16 kHz table for the first eight levels, then rises in even steps of about 2190 up
// to 56000.
const float kIsacBandwidthLevels32[24] = {
    10000.0f, 11115.3f, 12355.1f, 13733.1f, 15264.8f, 16967.3f, 18859.8f, 20963.3f,
    23153.1f, 25342.9f, 27532.7f, 29722.5f, 31912.3f, 34102.1f, 36291.9f, 38481.7f,
    40671.4f, 42861.2f, 45051.0f, 47240.8f, 49430.6f, 51620.4f, 53810.2f, 56000.0f};

namespace {

// 1 / (20000 + 4666.67): the inverse covers payload plus header rate, as receive_bandwidth_inverse
// does throughout.
constexpr float kInitialInverse16 = 4.0540540794609115e-05f;

}  // namespace

// Sets receive state from the decoder rate and the send average from the encoder rate. An encoder
// rate other than 16 or 32 leaves send_bandwidth_average as it was.
int BweInit(BandwidthEstimator* b, int32_t encoder_khz, int32_t decoder_khz) {
  const bool wide = decoder_khz == 32;
  b->previous_frame_length = wide ? 30 : 60;
  b->previous_rtp_number = 0;
  b->previous_send_time = 0;
  b->previous_arrival_time = 0;
  b->previous_receive_rate = 1.0f;
  b->last_update = 0;
  b->last_reduction = 0;
  // BweUpdate treats counts up to 0 as warm-up, so the first ten in-order packets only set the
  // time references.
  b->update_count = -9;
  b->receive_bandwidth = wide ? 56000 : 20000;
  b->receive_bandwidth_inverse = wide ? 1.530612280475907e-05f : kInitialInverse16;
  b->receive_bandwidth_average = wide ? 65333.33203125f : 24666.666015625f;
  b->quantised_average = wide ? 56000.0f : 20000.0f;
  b->jitter = 10.0f;
  b->short_term_jitter = 0.0f;
  b->short_term_jitter_magnitude = 5.0f;
  b->max_delay = 10.0f;
  b->quantised_max_delay_average = 10.0f;
  // 280000 / 30, the bit rate of 35 header bytes per 30 ms frame (35 * 8 * 1000 = 280000); at 60
  // ms it is 4666.67.
  b->header_rate = wide ? 9333.3330078125f : 4666.66650390625f;
  if (encoder_khz == 16) b->send_bandwidth_average = 20000.0f;
  if (encoder_khz == 32) b->send_bandwidth_average = 56000.0f;
  b->send_max_delay_average = 10.0f;
  b->packets_since_update = 0;
  b->last_raw_send_timestamp = 0;
  b->last_raw_arrival_timestamp = 0;
  b->late_count = 0;
  b->late_sum = 0.0f;
  b->late_hold = 0;
  b->wait_period = 0;
  return 0;
}

// Reads the frame length and then the bandwidth index, the order in which the bitstream holds
// them. The index feeds the send side and the timing feeds the receive side; a decoding error
// returns before any timing state changes.
int BweUpdateFromPacket(BandwidthEstimator* b, IsacBitstream* head, int32_t packet_bytes,
                        uint16_t rtp_number, uint32_t send_timestamp, uint32_t arrival_timestamp,
                        int32_t encoder_khz, int32_t decoder_khz) {
  int16_t frame_samples = 0;
  int err = DecodeFrameLength(head, &frame_samples);
  if (err < 0) return err;
  int16_t index = 0;
  err = DecodeBandwidthIndex(head, &index);
  if (err < 0) return err;
  err = BweUpdateFromIndex(b, index, encoder_khz);
  if (err < 0) return err;
  const int32_t frame_ms = frame_samples * 1000 / 16000;
  uint32_t send_diff = send_timestamp - b->last_raw_send_timestamp;
  uint32_t arrival_diff = arrival_timestamp - b->last_raw_arrival_timestamp;
  // Internal times run at 16 units per ms. At 32 kHz a 30 ms step of 960 is halved to 480.
  // Unsigned subtraction of the raw timestamps survives their wrap, and the halved steps are then
  // added to the stored times.
  if (decoder_khz == 32) {
    send_diff >>= 1;
    arrival_diff >>= 1;
  }
  b->last_raw_send_timestamp = send_timestamp;
  b->last_raw_arrival_timestamp = arrival_timestamp;
  return BweUpdate(b, rtp_number, frame_ms, b->previous_send_time + send_diff,
                   b->previous_arrival_time + arrival_diff, packet_bytes);
}

// Tracks the inverse of the link rate, headers included, from arrival spacing, then derives
// receive_bandwidth from it. Times are in 16 kHz units.
int BweUpdate(BandwidthEstimator* b, uint16_t rtp_number, int32_t frame_ms, uint32_t send_time,
              uint32_t arrival_time, int32_t packet_bytes) {
  const float frame = static_cast<float>(frame_ms);
  if (frame_ms <= 0) return 0;
  if (frame_ms != b->previous_frame_length) b->header_rate = 280000.0f / frame;
  const float current_rate = b->header_rate + packet_bytes * 8.0f * 1000.0f / frame;

  // An arrival time that runs backwards gives no usable interval, so the references restart here
  // and the estimate is left alone.
  if (arrival_time < b->previous_arrival_time) {
    b->previous_arrival_time = arrival_time;
    b->last_update = arrival_time;
    b->previous_receive_rate = current_rate;
    // 48000 units are 3 s. last_reduction is set ahead of time so that decay begins only after 3 s
    // without an update.
    b->last_reduction = arrival_time + 48000;
    b->packets_since_update = 0;
    b->previous_rtp_number = rtp_number;
    b->previous_frame_length = frame_ms;
    return 0;
  }

  ++b->packets_since_update;
  float reduction_factor = 1.0f;
  bool immediate = false;

  if (b->update_count <= 0) {
    b->last_update = arrival_time;
    b->last_reduction = arrival_time + 48000;
    b->packets_since_update = 0;
    ++b->update_count;
  } else {
    if (b->wait_period > 0) --b->wait_period;
    if (b->late_hold > 0) --b->late_hold;

    const uint32_t send_diff = send_time - b->previous_send_time;
    // More than two frames of send time since the last packet marks a gap and restarts the 3 s
    // wait. A packet sent earlier than its predecessor wraps to a huge difference and lands here
    // too.
    if (send_diff > static_cast<uint32_t>(32 * frame_ms)) {
      b->last_reduction = arrival_time + 48000;
      b->last_update = arrival_time;
      b->packets_since_update = 0;
    } else {
      const float ms = static_cast<float>(arrival_time - b->last_update) * 1000.0f / 16000.0f;
      if (ms > 3000.0f) {
        const int32_t expected = static_cast<int32_t>(ms / frame);
        // Decay needs over 90% of the expected packets: at 60 ms frames and 3060 ms, 51 are
        // expected and at least 46 must have arrived.
        if (expected > 0 && static_cast<float>(b->packets_since_update) / expected > 0.9f) {
          // Cannot wrap: past 3 s, last_reduction is either last_update + 48000 or the arrival
          // time of an earlier packet.
          const float since = static_cast<float>(arrival_time - b->last_reduction) * 1000.0f / 16000.0f;
          const float factor = static_cast<float>(std::pow(0.99995, static_cast<double>(since)));
          if (factor == 0.0f) {
            b->receive_bandwidth_inverse = kInitialInverse16;
          } else {
            // Dividing by a factor below one raises the inverse and so lowers the bandwidth, by
            // about 5% for 1000 ms (0.99995^1000 is 0.951).
            b->receive_bandwidth_inverse /= factor;
          }
          b->last_reduction = arrival_time;
        } else {
          b->last_reduction = arrival_time + 48000;
          b->last_update = arrival_time;
          b->packets_since_update = 0;
        }
      }
    }

    if (frame_ms != b->previous_frame_length) {
      // The header rate is part of the inverse, so a new frame length means rebuilding it from
      // receive_bandwidth. A count of 10 makes the next measurement weigh 1/11.
      b->update_count = 10;
      b->header_rate = 280000.0f / frame;
      b->receive_bandwidth_inverse = 1.0f / (b->receive_bandwidth + b->header_rate);
    }

    float arrival_diff = static_cast<float>(arrival_time - b->previous_arrival_time);
    // Positive when the packet took longer to arrive than to be sent; if both carry the same send
    // time, the nominal frame duration is used instead.
    const float late = send_diff > 0 ? arrival_diff - static_cast<float>(send_diff)
                                     : arrival_diff - 16.0f * frame;
    if (late > 0 && b->late_hold == 0) {
      ++b->late_count;
      b->late_sum += late;
    } else {
      b->late_count = 0;
      b->late_sum = 0;
    }
    // Needs 51 late packets in a row, as one on-time packet clears the run. An average delay of 30
    // ms on 60 ms frames gives a factor of 60 / 90, and late_hold then suspends counting for a
    // number of packets that grows with the total delay.
    if (b->late_count > 50) {
      immediate = true;
      const float average_late_ms = b->late_sum * 0.0625f / b->late_count;
      reduction_factor = frame / (average_late_ms + frame);
      b->late_hold = static_cast<int16_t>(b->late_sum * 0.0625f / 30.0f);
    }

    // Sequence numbers compared without wrap: the step 65535 -> 0 does not count.
    if (static_cast<int32_t>(rtp_number) == b->previous_rtp_number + 1) {
      if (arrival_diff > 16.0f * frame && b->wait_period == 0) {
        // 8000 units are 500 ms and 5120 are 320 ms. The wait period, counted in packets, blocks
        // both another cut and new measurements while the delay clears.
        if (late > 8000.0f) {
          b->wait_period = 55;
          reduction_factor = 0.7f;
          immediate = true;
        } else if (late > 5120.0f) {
          b->wait_period = 44;
          reduction_factor = 0.8f;
          immediate = true;
        }
      }
      // Arrival spacing reveals the link's limit only when the sender exceeds the current average;
      // below it, spacing merely mirrors the sender. Both sides of the comparison include headers.
      if (b->receive_bandwidth_average < b->previous_receive_rate &&
          b->receive_bandwidth_average < current_rate && b->wait_period == 0) {
        const int32_t before = b->update_count++;
        // The count is already incremented here: a previous value of 1 gives weight 1/2, falling
        // to 1/100 and then staying at 0.01.
        const float weight = before <= 99 ? 1.0f / b->update_count : 0.01f;
        const float t = 16.0f * frame;
        // Limits one packet's influence to between 10 ms early and 25 ms late.
        arrival_diff = std::clamp(arrival_diff, t - 160.0f, t + 400.0f);
        // Seconds per bit: 165 bytes plus 35 of header are 1600 bits, and over 960 units (60 ms)
        // that is 3.75e-5, or about 26667 bit/s. The lower bound caps the implied payload rate at
        // 56000.
        const float current_inverse =
            std::max(arrival_diff / ((packet_bytes + 35) * 8.0f * 16000.0f), 1.0f / (b->header_rate + 56000.0f));
        b->last_reduction = arrival_time + 48000;
        b->last_update = arrival_time;
        b->packets_since_update = 0;
        b->receive_bandwidth_inverse = (1.0f - weight) * b->receive_bandwidth_inverse + weight * current_inverse;
        // Actual spacing minus the time the packet should take at the average rate, in ms;
        // positive means slower than expected.
        const float sample = arrival_diff * 1000.0f / 16000.0f -
                             (packet_bytes + 35) * 8.0f * 1000.0f / b->receive_bandwidth_average;
        b->jitter = std::min((1.0f - weight) * b->jitter + weight * std::fabs(sample), 10.0f);
        b->short_term_jitter_magnitude = 0.95f * b->short_term_jitter_magnitude + 0.05f * std::fabs(sample);
        b->short_term_jitter = 0.95f * b->short_term_jitter + 0.05f * sample;
      }
    }
  }

  b->receive_bandwidth_inverse = std::clamp(b->receive_bandwidth_inverse, 1.0f / (b->header_rate + 56000.0f),
                                            1.0f / (b->header_rate + 10000.0f));
  b->previous_receive_rate = current_rate;
  b->previous_frame_length = frame_ms;
  b->max_delay = 3.0f * b->jitter;
  b->previous_rtp_number = rtp_number;
  b->previous_arrival_time = arrival_time;
  b->previous_send_time = send_time;
  // The float inverse can land a hair outside the limits it was clamped to.
  b->receive_bandwidth =
      std::clamp(static_cast<int32_t>(1.0f / b->receive_bandwidth_inverse - b->header_rate), 10000, 56000);

  // Applied after the regular update so the cut is not overwritten. The averages and the inverse
  // are reset to the lowered rate, otherwise the old level would leak back in, and a count of 1
  // lets the next measurement weigh half.
  if (immediate) {
    b->receive_bandwidth = std::max(10000, static_cast<int32_t>(b->receive_bandwidth * reduction_factor));
    b->update_count = 1;
    b->late_count = 0;
    b->late_sum = 0;
    b->quantised_average = static_cast<float>(b->receive_bandwidth);
    b->receive_bandwidth_average = b->receive_bandwidth + b->header_rate;
    b->short_term_jitter = 0;
    b->receive_bandwidth_inverse = 1.0f / (b->receive_bandwidth + b->header_rate);
  }
  return 0;
}

int BweUpdateFromIndex(BandwidthEstimator* b, int16_t index, int32_t encoder_khz) {
  if (index < 0 || index > 23) return -kIsacBandwidthIndexOutOfRange;
  if (encoder_khz == 16) {
    // At 16 kHz the index also carries the jitter bit: 14 means long delay and level 2. The added
    // 2.5 or 0.5 is a tenth of 25 or 5, so the average moves towards one of those limits.
    if (index >= 12) {
      b->send_max_delay_average = 0.9f * b->send_max_delay_average + 2.5f;
      index = static_cast<int16_t>(index - 12);
    } else {
      b->send_max_delay_average = 0.9f * b->send_max_delay_average + 0.5f;
    }
    b->send_bandwidth_average = 0.9f * b->send_bandwidth_average + 0.1f * kIsacBandwidthLevels16[index];
  } else {
    b->send_bandwidth_average = 0.9f * b->send_bandwidth_average + 0.1f * kIsacBandwidthLevels32[index];
  }
  return 0;
}

// Separate path for the jitter bit, which a 32 kHz index has no room for.
int BweUpdateSendDelay(BandwidthEstimator* b, int32_t jitter_bit) {
  if (jitter_bit > 23) return -kIsacBandwidthIndexOutOfRange;
  b->send_max_delay_average = 0.9f * b->send_max_delay_average + (jitter_bit <= 0 ? 0.5f : 2.5f);
  return 0;
}

int32_t BweGetDownlinkBandwidth(const BandwidthEstimator* b) {
  const float x = b->short_term_jitter_magnitude != 0.0f ? b->short_term_jitter / b->short_term_jitter_magnitude : 0.0f;
  // A ratio of 1 (steadily late) gives 0.7, -1 gives 1.3, and 0.5 gives about 0.906.
  const float factor = 1.0f - x * (0.15f + 0.15f * x * x);
  const int32_t result = static_cast<int32_t>(b->receive_bandwidth * factor);
  return std::clamp(result, 10000, 56000);
}

// Call once per index actually sent: each call advances the quantised averages, which follow the
// same recurrence as the receiver's averages in BweUpdateFromIndex.
void BweGetDownlinkIndex(BandwidthEstimator* b, int16_t* bandwidth_index, int16_t* jitter_bit,
                         int32_t decoder_khz) {
  constexpr double c = 0.8999999985098839;
  constexpr double k = 0.10000000149011612;
  const int32_t delay = std::clamp(static_cast<int32_t>(b->max_delay), 5, 25);
  const double q = b->quantised_max_delay_average;
  const double a = c * q + 2.500000037252903 - delay;
  const double bb = delay - c * q - 0.5000000074505806;
  // Picks the bit whose resulting average lies nearer the wanted delay. With an average and delay
  // of 10, bit 1 would give 11.5 and bit 0 gives 9.5, so bit 0 wins.
  if (a > bb) {
    *jitter_bit = 0;
    b->quantised_max_delay_average = static_cast<float>(c * q + 0.5000000074505806);
  } else {
    *jitter_bit = 1;
    b->quantised_max_delay_average = static_cast<float>(c * q + 2.500000037252903);
  }

  const int32_t g = BweGetDownlinkBandwidth(b);
  const float* levels = decoder_khz == 32 ? kIsacBandwidthLevels32 : kIsacBandwidthLevels16;
  int hi = decoder_khz == 32 ? 23 : 11;
  int lo = 0;
  // Narrows to two neighbouring levels around g; a value above the table's top ends at the last
  // pair.
  while (hi > lo + 1) {
    const int mid = (lo + hi) >> 1;
    if (g > levels[mid]) lo = mid; else hi = mid;
  }
  // Compares the averages the receiver would reach, not the levels themselves. At 16 kHz with g
  // and the average both 20000, level 18859.8 misses by about 114 and 20963.3 by about 96, so the
  // higher one is sent.
  const float h = static_cast<float>(c * b->quantised_average - g);
  const float low_distance = static_cast<float>(k * levels[lo]) + h;
  const float high_distance = static_cast<float>(k * levels[hi]) + h;
  const int index = std::fabs(low_distance) < std::fabs(high_distance) ? lo : hi;
  b->quantised_average = static_cast<float>(k * levels[index] + c * b->quantised_average);
  *bandwidth_index = static_cast<int16_t>(decoder_khz == 32 ? index : index + 12 * *jitter_bit);
  // Apart from the reset after a cut, this is where the average that gates measurements in
  // BweUpdate moves, so that gate depends on indexes being requested regularly.
  b->receive_bandwidth_average = static_cast<float>(c * b->receive_bandwidth_average + k * (g + b->header_rate));
}

// Clamps on reading only; the stored average is left unchanged.
int32_t BweGetUplinkBandwidth(const BandwidthEstimator* b) {
  if (b->send_bandwidth_average < 10000.0f) return 10000;
  if (b->send_bandwidth_average > 56000.0f) return 56000;
  return static_cast<int32_t>(b->send_bandwidth_average);
}

int32_t BweGetUplinkMaxDelay(const BandwidthEstimator* b) {
  return std::clamp(static_cast<int32_t>(b->send_max_delay_average), 5, 25);
}

}  // namespace engine
