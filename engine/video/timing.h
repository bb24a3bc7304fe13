// Receive-side timing of the video coding module: when a frame with a given RTP timestamp
// should be rendered (a line fit from timestamps to local time plus the current playout
// delay), how long decoding takes (a windowed maximum), and how the playout delay moves
// smoothly towards its target.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "engine/rtp/rtp_utility.h"

namespace engine {

class CodecTimer {
 public:
  CodecTimer() { Reset(); }
  void Reset();
  int32_t StopTimer(int64_t start_time_ms, int64_t now_ms);
  int32_t RequiredDecodeTimeMs() const { return filtered_max_; }

 private:
  static constexpr int kMaxHistory = 20;
  static constexpr int64_t kShortWindowMs = 1000;
  static constexpr int64_t kHistoryWindowMs = 20000;
  void UpdateMaxHistory(int32_t decode_time, int64_t now_ms);
  void ProcessHistory(int64_t now_ms);

  int32_t filtered_max_ = 0;
  bool first_decode_time_ = true;
  int32_t short_max_ = 0;
  struct Sample {
    int32_t short_max = 0;
    int64_t time_ms = -1;
  } history_[kMaxHistory];
};

// Maps 90 kHz RTP timestamps to local milliseconds by recursive least squares, with a
// change detector that reopens the fit when the offset moves.
class TimestampExtrapolator {
 public:
  explicit TimestampExtrapolator(RtpClock* clock);
  void Reset(int64_t now_ms = -1);
  void Update(int64_t now_ms, uint32_t timestamp);
  int64_t ExtrapolateLocalTime(uint32_t timestamp) const;

 private:
  void ResetLocked(int64_t now_ms);
  bool DelayChangeDetection(double error);

  mutable std::shared_mutex lock_;
  RtpClock* clock_;
  int64_t start_ms_ = 0;
  int64_t prev_ms_ = 0;
  uint32_t first_timestamp_ = 0;
  int32_t wrap_arounds_ = 0;
  uint32_t prev_timestamp_ = 0;
  double w_[2] = {90.0, 0.0};
  double p_[2][2] = {{1, 0}, {0, 1e10}};
  bool first_after_reset_ = true;
  uint32_t packet_count_ = 0;
  double detector_accumulator_pos_ = 0;
  double detector_accumulator_neg_ = 0;
};

class Timing {
 public:
  // A timing made with a master shares the master's extrapolator.
  Timing(RtpClock* clock, int32_t timing_id = 0, Timing* master = nullptr);
  ~Timing();

  void Reset(int64_t now_ms = -1);
  void ResetDecodeTime();
  void SetRenderDelay(uint32_t ms);
  void SetMinimumTotalDelay(uint32_t ms);
  void SetRequiredDelay(uint32_t ms);
  void UpdateCurrentDelay(uint32_t timestamp);
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  int32_t StopDecodeTimer(uint32_t timestamp, int64_t start_time_ms, int64_t now_ms);
  void IncomingTimestamp(uint32_t timestamp, int64_t now_ms);
  int64_t RenderTimeMs(uint32_t timestamp, int64_t now_ms) const;
  uint32_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  uint32_t TargetVideoDelay() const;
  uint32_t CurrentDelay() const;

 private:
  int32_t MaxDecodeTimeMs() const;
  uint32_t TargetDelayLocked() const;

  mutable std::mutex lock_;
  int32_t timing_id_;
  bool master_;
  TimestampExtrapolator* extrapolator_;
  std::unique_ptr<TimestampExtrapolator> owned_extrapolator_;
  CodecTimer codec_timer_;
  uint32_t render_delay_ms_ = 10;
  uint32_t min_total_delay_ms_ = 0;
  uint32_t required_delay_ms_ = 0;
  uint32_t current_delay_ms_ = 0;
  uint32_t prev_frame_timestamp_ = 0;
};

}  // namespace engine
