// Rate split, payload limits, frame length, target level and the padding rate model.
#include "engine/speech/isac/isac_rate.h"

#include <algorithm>

namespace engine {

namespace {

// Each row is one node of the 12 kHz split. Nodes lie about 1167 bit/s apart from 38000, so the
// last row is reached near 45000 and holds from there up to 49999.
constexpr double kLower12[7] = {29000, 30000, 30000, 31000, 31000, 32000, 32000};
constexpr double kUpper12[7] = {25000, 25000, 27000, 27000, 29000, 29000, 32000};
constexpr double kLower16[6] = {31000, 31000, 32000, 32000, 32000, 32000};
constexpr double kUpper16[6] = {28000, 29000, 29000, 30000, 31000, 32000};

// The step constants are single-precision values: with them 56000 lands exactly on the
// last row instead of just below it.
constexpr double kStep12 = static_cast<double>(0.00085714286f);
// One node per 1200 bit/s from 50000, so 53000 gives position 2.5: lower 32000, upper halfway
// between 29000 and 30000, which is 29500.
constexpr double kStep16 = static_cast<double>(0.00083333333f);

void Interpolate(const double* lower, const double* upper, int last, double c, double* lo,
                 double* up) {
  // Clamping to the last row, together with the test below, keeps k + 1 inside the tables.
  const int k = c >= last ? last : static_cast<int>(c);
  *lo = lower[k];
  *up = upper[k];
  // The interpolated step is cut to whole bit/s. At 40000 the position is 1.714, so upper is 25000
  // + 1428 = 26428 while lower stays 30000.
  if (k < last) {
    *lo += static_cast<int32_t>((c - k) * (lower[k + 1] - lower[k]));
    *up += static_cast<int32_t>((c - k) * (upper[k + 1] - upper[k]));
  }
}

}  // namespace

int RateSplit(int32_t rate, double* lower_rate, double* upper_rate, int16_t* bandwidth) {
  double lo;
  double up;
  int16_t bw;
  if (rate < 38000) {
    // Rates from 32000 to 37999 all give 32000 here, since a single band cannot take more.
    lo = std::min<double>(rate, 32000);
    up = 0;
    bw = 8;
  } else if (rate < 50000) {
    Interpolate(kLower12, kUpper12, 6, (rate - 38000) * kStep12, &lo, &up);
    bw = 12;
  } else if (rate <= 56000) {
    Interpolate(kLower16, kUpper16, 5, (rate - 50000) * kStep16, &lo, &up);
    bw = 16;
  } else {
    return -1;
  }
  *lower_rate = std::min(lo, 32000.0);
  *upper_rate = std::min(up, 32000.0);
  *bandwidth = bw;
  return 0;
}

void UpdatePayloadSizeLimits(IsacPayloadLimits* limits, int16_t max_payload, int16_t max_rate,
                             int16_t bandwidth) {
  const int m = std::min(max_payload, max_rate);
  // Only the fields that matter for the bandwidth are written: upper keeps its old value at 8 kHz,
  // lower_60ms keeps its old value otherwise.
  if (bandwidth == 8) {
    limits->lower_30ms = static_cast<int16_t>(m);
    limits->lower_60ms = static_cast<int16_t>(std::min<int>(max_payload, 2 * max_rate));
    return;
  }
  limits->upper = static_cast<int16_t>(m);
  // The three rules meet at their borders despite integer division: 200 and 201 both give 180, 250
  // and 251 both give 200. A limit of 300 leaves 240 bytes to the lower band.
  if (m > 250) {
    limits->lower_30ms = static_cast<int16_t>(4 * m / 5);
  } else if (m > 200) {
    limits->lower_30ms = static_cast<int16_t>(2 * m / 5 + 100);
  } else {
    limits->lower_30ms = static_cast<int16_t>(m - 20);
  }
}

int16_t MaxRateToBytes(int32_t rate, int32_t encoder_khz, bool* clipped) {
  *clipped = false;
  // Bits in 30 ms divided by 8, so 32000 bit/s gives 120 bytes. The product is 64-bit because 3 *
  // rate can exceed 32 bits.
  const int64_t bytes = 3LL * rate / 800;
  if (encoder_khz == 16) {
    if (rate < 32000) { *clipped = true; return 120; }
    if (rate > 53400) { *clipped = true; return 200; }
    return static_cast<int16_t>(bytes);
  }
  if (bytes < 120) { *clipped = true; return 120; }
  if (bytes > 600) { *clipped = true; return 600; }
  return static_cast<int16_t>(bytes);
}

int16_t ClipMaxPayload(int16_t bytes, int32_t encoder_khz, bool* clipped) {
  const int16_t upper = encoder_khz == 16 ? 400 : 600;
  *clipped = bytes < 120 || bytes > upper;
  return std::clamp<int16_t>(bytes, 120, upper);
}

// The switching points differ by direction, so a bottleneck hovering near one value does not flip
// the length: 480 goes to 960 below 18000, but 960 returns only from 27000. An unknown length is
// returned unchanged.
int16_t NewFrameLength(double bottleneck, int16_t current) {
  switch (current) {
    case 480:
      if (bottleneck < 18000) return 960;
      if (bottleneck > 1000000) return 320;
      return 480;
    case 960:
      return bottleneck >= 27000 ? 480 : 960;
    case 320:
      return bottleneck < 20000 ? 480 : 320;
    default:
      return current;
  }
}

// A straight line in kbit/s for each length: 32000 with 480 samples gives 15.36 - 23 = -7.64.
double TargetSnr(double bottleneck, int16_t frame_length) {
  switch (frame_length) {
    case 320: return 0.8 * bottleneck * 0.001 - 30;
    case 480: return 0.48 * bottleneck * 0.001 - 23;
    case 960: return 0.53 * bottleneck * 0.001 - 23;
    default: return 0;
  }
}

void RateModelInit(RateModel* model) {
  model->previous_exceeded = 0;
  model->exceed_age = 0;
  model->burst_counter = 0;
  model->initial_counter = 15;
  model->still_buffered = 1.0;
}

// Expects a positive bottleneck and frame length. The bookkeeping assumes the caller pads the
// packet to the returned minimum if it is shorter.
int RateModelMinBytes(RateModel* m, int payload_bytes, int frame_samples, double bottleneck,
                      double delay_ms, int16_t bandwidth) {
  const int frame_ms = frame_samples * 1000 / 16000;
  double rate = 0;
  if (m->initial_counter > 0) {
    const int was = m->initial_counter--;
    // Of the 15 starting packets, the first ten get no minimum and the last five a fixed rate:
    // 56000 over 480 samples means 210 bytes.
    rate = was > 5 ? 0 : (bandwidth == 8 ? 20000 : 56000);
  } else if (m->burst_counter != 0) {
    // With much delay still to fill, each burst packet adds a third of delay_ms. Otherwise one
    // packet aims at the whole remainder, staying at least 4 percent above the bottleneck.
    if (delay_ms * 2.0 / 3.0 > m->still_buffered) {
      rate = bottleneck * (1.0 + 16.0 * delay_ms / (3.0 * frame_samples));
    } else {
      rate = std::max(1.04 * bottleneck,
                      bottleneck * (1.0 + 16.0 * (delay_ms - m->still_buffered) / frame_samples));
    }
    --m->burst_counter;
  }
  const int min_bytes = static_cast<int>(rate * frame_samples / 128000);
  const int bytes = std::max(payload_bytes, min_bytes);
  const double actual = 128000.0 * bytes / frame_samples;
  if (actual > 1.01 * bottleneck) {
    // Consecutive packets above the rate lower the age by 250 each; the first of such a run still
    // adds its duration.
    if (m->previous_exceeded) {
      m->exceed_age = std::max(0, m->exceed_age - 250);
    } else {
      m->exceed_age += frame_ms;
      m->previous_exceeded = 1;
    }
  } else {
    m->exceed_age += frame_ms;
    m->previous_exceeded = 0;
  }
  // Starting from zero, 17 packets of 30 ms below the rate reach 510 and arm a burst of three. If
  // this packet already exceeded the rate, it counts as one and two follow.
  if (m->exceed_age > 500 && m->burst_counter == 0) m->burst_counter = m->previous_exceeded ? 2 : 3;
  // Buffered milliseconds grow by the sending time and shrink by the frame duration: 150 bytes at
  // 32000 take 37.5 ms, so a 30 ms frame adds 7.5.
  m->still_buffered = std::max(0.0, m->still_buffered + 8000.0 * bytes / bottleneck - frame_ms);
  return min_bytes;
}

void RateModelUpdate(RateModel* m, int payload_bytes, int frame_samples, double bottleneck) {
  const int frame_ms = frame_samples * 1000 / 16000;
  // Ends the starting phase, so a later RateModelMinBytes call skips it.
  m->initial_counter = 0;
  m->still_buffered = std::max(0.0, m->still_buffered + 8000.0 * payload_bytes / bottleneck - frame_ms);
}

}  // namespace engine
