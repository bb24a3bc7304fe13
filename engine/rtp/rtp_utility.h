// Time and small helpers every RTP and RTCP part shares: the module clock (milliseconds
// and NTP wall-clock time), NTP/RTP/ms conversions, big-endian access, payload-name
// comparison and the bit-rate meter. Pure computation; no allocation.
#pragma once

#include <cstdint>

namespace engine {

class RtpClock {
 public:
  virtual ~RtpClock() = default;
  virtual int64_t TimeInMilliseconds() = 0;
  virtual void CurrentNtp(uint32_t& secs, uint32_t& frac) = 0;
};

// The engine clock: TickTime for milliseconds, the wall clock for NTP time.
class SystemRtpClock : public RtpClock {
 public:
  int64_t TimeInMilliseconds() override;
  void CurrentNtp(uint32_t& secs, uint32_t& frac) override;
};

RtpClock* GetSystemClock();

// NTP seconds between 1900 and 1970.
constexpr uint32_t kNtpJan1970 = 2208988800u;

uint32_t CurrentRtpTime(RtpClock* clock, uint32_t freq);
uint32_t NtpToRtp(uint32_t secs, uint32_t frac, uint32_t freq);
uint32_t NtpToMs(uint32_t secs, uint32_t frac);
// Converts a wall-clock time (100-ns units since 1601) to NTP seconds and fraction.
void FileTimeToNtp(uint64_t file_time, uint32_t& secs, uint32_t& frac);

bool NameEquals(const char* a, const char* b, int n);

inline void WriteBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void WriteBigEndian24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void WriteBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t ReadBigEndian24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Bit and packet rate over the last ten intervals of at least 100 ms each. Not locked:
// its owner calls it under the owner's lock.
class RateMeter {
 public:
  explicit RateMeter(RtpClock* clock) : clock_(clock) {}
  void Update(uint32_t bytes);
  void Process();
  uint32_t BitrateNow() const;
  uint32_t BitrateLast() const { return bitrate_; }
  uint32_t PacketRate() const { return packet_rate_; }

 private:
  RtpClock* clock_;
  uint32_t packet_rate_ = 0;
  uint32_t bitrate_ = 0;
  uint8_t bitrate_next_idx_ = 0;
  int64_t packet_rate_array_[10] = {0};
  int64_t bitrate_array_[10] = {0};
  int64_t bitrate_diff_ms_[10] = {0};
  int64_t time_last_rate_update_ = 0;
  uint32_t bytes_count_ = 0;
  uint32_t packet_count_ = 0;
};

}  // namespace engine
