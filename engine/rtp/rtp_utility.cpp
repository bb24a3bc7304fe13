// Clock, NTP conversions and rate meter.
#include "engine/rtp/rtp_utility.h"

#include <cctype>

#include "engine/system/clock_source.h"
#include "engine/system/tick_time.h"

namespace engine {

// Supplies time conversion and rate measurement. Wall-clock ticks of 100 ns become NTP seconds and
// fraction, and from there RTP ticks or milliseconds. In the rate meter, Update only counts, while
// Process turns the counts into rates and starts a new interval, so stored rates change only
// through Process.
int64_t SystemRtpClock::TimeInMilliseconds() { return TickTime::Now(); }

void SystemRtpClock::CurrentNtp(uint32_t& secs, uint32_t& frac) { FileTimeToNtp(SystemTimeAsFileTime(), secs, frac); }

RtpClock* GetSystemClock() {
  static SystemRtpClock clock;
  return &clock;
}

// Expects a time from 1970 on, since the unsigned subtraction would wrap. Half a second past a
// full one leaves 500000 micros, f = 0.5 and frac = 2147483648.
void FileTimeToNtp(uint64_t file_time, uint32_t& secs, uint32_t& frac) {
  uint64_t t = file_time - kFileTimeTo1970;
  uint64_t seconds = t / 10000000;
  uint64_t micros = (t % 10000000) / 10;
  secs = static_cast<uint32_t>(seconds + kNtpJan1970);
  double f = static_cast<double>(micros) / 1000000.0;
  if (f >= 1) {
    ++secs;
    f -= 1;
  }
  frac = static_cast<uint32_t>(static_cast<int64_t>(f * 4294967296.0));
}

uint32_t CurrentRtpTime(RtpClock* clock, uint32_t freq) {
  uint32_t secs, frac;
  (clock ? clock : GetSystemClock())->CurrentNtp(secs, frac);
  return NtpToRtp(secs, frac, freq);
}

// The result wraps modulo 2^32, as RTP timestamps do. One and a half seconds at 90000 Hz give
// 90000 + 45000 = 135000.
uint32_t NtpToRtp(uint32_t secs, uint32_t frac, uint32_t freq) {
  float ftemp = static_cast<float>(frac / 4294967296.0);
  uint32_t tmp = static_cast<uint32_t>(ftemp * static_cast<float>(freq));
  return secs * freq + tmp;
}

uint32_t NtpToMs(uint32_t secs, uint32_t frac) {
  float ftemp = static_cast<float>(frac / 4294967296.0);
  uint32_t tmp = static_cast<uint32_t>(ftemp * 1000);
  return 1000 * secs + tmp;
}

bool NameEquals(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    // tolower is undefined for negative char values, hence the unsigned casts.
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (std::tolower(ca) != std::tolower(cb)) return false;
    if (ca == 0) return true;
  }
  return true;
}

void RateMeter::Update(uint32_t bytes) {
  bytes_count_ += bytes;
  ++packet_count_;
}

void RateMeter::Process() {
  int64_t now = clock_->TimeInMilliseconds();
  int64_t diff = now - time_last_rate_update_;
  if (diff < 100) return;
  // After a gap of over ten seconds the counts are discarded and the old rates stay.
  if (diff > 10000) {
    time_last_rate_update_ = now;
    bytes_count_ = 0;
    packet_count_ = 0;
    return;
  }
  packet_rate_array_[bitrate_next_idx_] = (int64_t{packet_count_} * 1000) / diff;
  bitrate_array_[bitrate_next_idx_] = 8 * ((int64_t{bytes_count_} * 1000) / diff);
  bitrate_diff_ms_[bitrate_next_idx_] = diff;
  if (++bitrate_next_idx_ >= 10) bitrate_next_idx_ = 0;
  int64_t sum_diff = 0, sum_bitrate = 0, sum_packets = 0;
  for (int i = 0; i < 10; ++i) {
    sum_diff += bitrate_diff_ms_[i];
    sum_bitrate += bitrate_array_[i] * bitrate_diff_ms_[i];
    sum_packets += packet_rate_array_[i] * bitrate_diff_ms_[i];
  }
  time_last_rate_update_ = now;
  bytes_count_ = 0;
  packet_count_ = 0;
  // Weighted by interval length, so unfilled slots count for nothing; the slot just written keeps
  // sum_diff at 100 or more.
  packet_rate_ = static_cast<uint32_t>(sum_packets / sum_diff);
  bitrate_ = static_cast<uint32_t>(sum_bitrate / sum_diff);
}

uint32_t RateMeter::BitrateNow() const {
  int64_t diff = clock_->TimeInMilliseconds() - time_last_rate_update_;
  if (diff > 10000) return bitrate_;
  if (diff < 0) diff = 0;  // a clock that stepped back must not reach the division
  uint64_t bits_since = uint64_t{bytes_count_} * 8000;
  // The last rate counts as one further second of history: 100000 bit/s, then 25000 bytes in 1000
  // ms, give 150000.
  uint64_t bitrate = uint64_t{bitrate_} * 1000;
  return static_cast<uint32_t>((bits_since + bitrate) / static_cast<uint64_t>(diff + 1000));
}

}  // namespace engine
