// Receive-side timing estimators: the jitter estimator models each frame's extra delay as
// a linear function of its size change (a Kalman filter over slope and offset) plus random
// jitter; the RTT filter tracks round-trip time with jump and drift detection; the
// inter-frame delay turns 90 kHz timestamps and arrival times into delay samples.
#pragma once

#include <cstdint>

namespace engine {

class RttFilter {
 public:
  RttFilter() { Reset(); }
  void Reset();
  void Update(uint32_t rtt_ms);
  uint32_t RttMs() const { return static_cast<uint32_t>(max_rtt_ + 0.5); }
  double average() const { return avg_rtt_; }

 private:
  static constexpr uint32_t kMaxDriftJumpCount = 5;
  bool JumpDetection(uint32_t rtt_ms);
  bool DriftDetection(uint32_t rtt_ms);
  void ShortRttFilter(const uint32_t* buffer, uint32_t length);

  bool got_non_zero_update_ = false;
  double avg_rtt_ = 0;
  double var_rtt_ = 0;
  uint32_t max_rtt_ = 0;
  uint32_t filt_fact_count_ = 1;
  int32_t jump_count_ = 0;
  int32_t drift_count_ = 0;
  uint32_t jump_buf_[kMaxDriftJumpCount] = {0};
  uint32_t drift_buf_[kMaxDriftJumpCount] = {0};
};

class JitterEstimator {
 public:
  JitterEstimator() { Reset(); }
  void Reset();
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame = false);
  double GetJitterEstimate(double rtt_multiplier);
  void FrameNacked();
  void ResetNackCount() { nack_count_ = 0; }
  void UpdateRtt(uint32_t rtt_ms) { rtt_filter_.Update(rtt_ms); }

  double slope() const { return theta_[0]; }
  double offset() const { return theta_[1]; }
  double average_frame_size() const { return avg_frame_size_; }
  double max_frame_size() const { return max_frame_size_; }
  double noise_variance() const { return var_noise_; }

 private:
  void EstimateRandomJitter(double d, bool incomplete_frame);
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_size);
  double CalculateEstimate();
  double NoiseThreshold() const;

  static constexpr double kPhi = 0.97;
  static constexpr double kPsi = 0.9999;
  static constexpr uint32_t kAlphaCountMax = 400;
  static constexpr double kThetaLow = 0.000001;
  static constexpr uint32_t kNackLimit = 3;
  static constexpr double kNumStdDevDelayOutlier = 15;
  static constexpr double kNumStdDevFrameSizeOutlier = 3;
  static constexpr double kNoiseStdDevs = 2.33;
  static constexpr double kNoiseStdDevOffset = 30.0;
  static constexpr uint32_t kStartupDelaySamples = 30;
  static constexpr uint32_t kFsAccuStartupSamples = 5;

  double theta_[2];
  double var_noise_;
  double the_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t prev_frame_size_;
  double prev_estimate_;
  double avg_noise_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t nack_count_;
  uint32_t fs_sum_;
  uint32_t fs_count_;
  uint32_t startup_count_;
  RttFilter rtt_filter_;
};

class InterFrameDelay {
 public:
  explicit InterFrameDelay(int64_t current_wall_clock = 0) { Reset(current_wall_clock); }
  void Reset(int64_t current_wall_clock);
  // False for a frame out of order (its delay is 0 and nothing is remembered).
  bool CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t current_wall_clock);

 private:
  int64_t zero_wall_clock_ = 0;
  int32_t wrap_arounds_ = 0;
  uint32_t prev_timestamp_ = 0;
  int64_t prev_wall_clock_ = 0;
  int64_t dts_ = 0;
};

}  // namespace engine
