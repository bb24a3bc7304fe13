// Jitter, round-trip time and inter-frame delay estimation.
#include "engine/video/jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace engine {

// Puts the filter back to its state before the first reading. A filt_fact_count_ of 1 gives the
// old average no weight, so the next accepted reading replaces it outright.
void RttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  jump_count_ = 0;
  drift_count_ = 0;
  for (uint32_t i = 0; i < kMaxDriftJumpCount; ++i) jump_buf_[i] = drift_buf_[i] = 0;
}

void RttFilter::Update(uint32_t rtt_ms) {
  // Zero readings are skipped until a non-zero one arrives, so they cannot seed the average; later
  // zeros do count.
  if (!got_non_zero_update_) {
    if (rtt_ms == 0) return;
    got_non_zero_update_ = true;
  }
  rtt_ms = std::min<uint32_t>(rtt_ms, 3000);
  // The new reading weighs 1/n, with n growing to at most 35. Readings of 100 and then 200 weigh 1
  // and 1/2, giving an average of 150 and a variance of 0.5 * 50 * 50 = 1250.
  const double filt_factor = filt_fact_count_ > 1 ? static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_ : 0;
  filt_fact_count_ = std::min<uint32_t>(filt_fact_count_ + 1, 35);
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * rtt_ms;
  var_rtt_ = filt_factor * var_rtt_ + (1 - filt_factor) * (rtt_ms - avg_rtt_) * (rtt_ms - avg_rtt_);
  max_rtt_ = std::max(rtt_ms, max_rtt_);
  // A suspected jump is taken back out of the average and variance, while max_rtt_ keeps the
  // reading. The short circuit also skips the drift check for it.
  if (!JumpDetection(rtt_ms) || !DriftDetection(rtt_ms)) {
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
  }
}

// Holds back readings more than 2.5 standard deviations from the average. The sign of jump_count_
// is the direction, negative when the RTT rises, and its size the run length. Four in a row are
// refused; the fifth turns the five buffered readings into the new average and maximum.
bool RttFilter::JumpDetection(uint32_t rtt_ms) {
  const double diff_from_avg = avg_rtt_ - rtt_ms;
  if (std::fabs(diff_from_avg) > 2.5 * std::sqrt(var_rtt_)) {
    const int diff_sign = diff_from_avg >= 0 ? 1 : -1;
    const int jump_count_sign = jump_count_ >= 0 ? 1 : -1;
    if (diff_sign != jump_count_sign) jump_count_ = 0;
    if (static_cast<uint32_t>(std::abs(jump_count_)) < kMaxDriftJumpCount) {
      jump_buf_[std::abs(jump_count_)] = rtt_ms;
      jump_count_ += diff_sign;
    }
    if (static_cast<uint32_t>(std::abs(jump_count_)) >= kMaxDriftJumpCount) {
      ShortRttFilter(jump_buf_, kMaxDriftJumpCount);
      // A count of 6 gives the buffered readings a weight of 5/6 against the next one.
      filt_fact_count_ = kMaxDriftJumpCount + 1;
      jump_count_ = 0;
    } else {
      return false;
    }
  } else {
    jump_count_ = 0;
  }
  return true;
}

// Lets the maximum come down again: once it has stood more than 3.5 standard deviations above the
// average for five readings in a row, both are rebuilt from those five. No reading is refused
// here.
bool RttFilter::DriftDetection(uint32_t rtt_ms) {
  if (max_rtt_ - avg_rtt_ > 3.5 * std::sqrt(var_rtt_)) {
    if (static_cast<uint32_t>(drift_count_) < kMaxDriftJumpCount) {
      drift_buf_[drift_count_] = rtt_ms;
      ++drift_count_;
    }
    if (static_cast<uint32_t>(drift_count_) >= kMaxDriftJumpCount) {
      ShortRttFilter(drift_buf_, kMaxDriftJumpCount);
      filt_fact_count_ = kMaxDriftJumpCount + 1;
      drift_count_ = 0;
    }
  } else {
    drift_count_ = 0;
  }
  return true;
}

void RttFilter::ShortRttFilter(const uint32_t* buffer, uint32_t length) {
  if (length == 0) return;
  max_rtt_ = 0;
  double sum = 0;
  for (uint32_t i = 0; i < length; ++i) {
    max_rtt_ = std::max(max_rtt_, buffer[i]);
    sum += buffer[i];
  }
  avg_rtt_ = sum / length;
}

void JitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  the_cov_[0][0] = 1e-4;
  the_cov_[1][1] = 1e2;
  the_cov_[0][1] = the_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = 500;
  max_frame_size_ = 500;
  var_frame_size_ = 100;
  // A negative value means there is no earlier estimate, so CalculateEstimate falls back to 1 ms.
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  nack_count_ = 0;
  fs_sum_ = 0;
  fs_count_ = 0;
  startup_count_ = 0;
  rtt_filter_.Reset();
}

void JitterEstimator::FrameNacked() {
  if (nack_count_ < kNackLimit) ++nack_count_;
}

void JitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes, bool incomplete_frame) {
  if (frame_size_bytes == 0) return;
  // The unsigned difference wraps when the frame shrinks; the cast turns it back into a negative
  // size change.
  const int32_t delta_fs = static_cast<int32_t>(frame_size_bytes - prev_frame_size_);
  if (fs_count_ < kFsAccuStartupSamples) {
    fs_sum_ += frame_size_bytes;
    ++fs_count_;
  } else if (fs_count_ == kFsAccuStartupSamples) {
    avg_frame_size_ = static_cast<double>(fs_sum_) / fs_count_;
    ++fs_count_;
  }
  // A partial frame understates its size, so it counts only when it is already above the average.
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    const double avg = kPhi * avg_frame_size_ + (1 - kPhi) * frame_size_bytes;
    // Very large frames, such as key frames, stay out of the average but still widen the variance.
    if (frame_size_bytes < avg_frame_size_ + 2 * std::sqrt(var_frame_size_)) avg_frame_size_ = avg;
    var_frame_size_ = std::max(kPhi * var_frame_size_ + (1 - kPhi) * (frame_size_bytes - avg) * (frame_size_bytes - avg), 1.0);
  }
  max_frame_size_ = std::max(kPsi * max_frame_size_, static_cast<double>(frame_size_bytes));
  // The first frame has no predecessor to compare with, so it only sets the reference size.
  if (prev_frame_size_ == 0) {
    prev_frame_size_ = frame_size_bytes;
    return;
  }
  prev_frame_size_ = frame_size_bytes;
  const double deviation = static_cast<double>(frame_delay_ms) - (delta_fs * theta_[0] + theta_[1]);
  // With a noise variance of 4, a deviation under 15 * 2 = 30 ms is used as it is. Anything larger
  // is clamped to that limit and kept from the Kalman filter, unless the frame is unusually big
  // and may explain the delay.
  if (std::fabs(deviation) < kNumStdDevDelayOutlier * std::sqrt(var_noise_) ||
      frame_size_bytes > avg_frame_size_ + kNumStdDevFrameSizeOutlier * std::sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    // A sharp drop in size, as after a key frame, does not train the channel model: with a maximum
    // of 10000 bytes, drops of 2500 or more are left out.
    if ((!incomplete_frame || deviation >= 0.0) && delta_fs > -0.25 * max_frame_size_)
      KalmanEstimateChannel(frame_delay_ms, delta_fs);
  } else {
    const int sign = deviation >= 0 ? 1 : -1;
    EstimateRandomJitter(sign * kNumStdDevDelayOutlier * std::sqrt(var_noise_), incomplete_frame);
  }
  if (startup_count_ >= kStartupDelaySamples)
    filter_jitter_estimate_ = CalculateEstimate();
  else
    ++startup_count_;
}

void JitterEstimator::EstimateRandomJitter(double d, bool incomplete_frame) {
  if (alpha_count_ == 0) return;
  const double alpha = static_cast<double>(alpha_count_ - 1) / alpha_count_;
  alpha_count_ = std::min(alpha_count_ + 1, kAlphaCountMax);
  const double avg_noise = alpha * avg_noise_ + (1 - alpha) * d;
  const double var_noise = alpha * var_noise_ + (1 - alpha) * (d - avg_noise_) * (d - avg_noise_);
  // An incomplete frame may raise the noise estimate but not lower it.
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  if (var_noise_ < 1.0) var_noise_ = 1.0;
}

// One predict and correct step for the model delay = slope * size change + offset, with the slope
// in theta_[0] and the offset in theta_[1].
void JitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) the_cov_[i][j] += q_cov_[i][j];
  const double mh[2] = {the_cov_[0][0] * delta_fs + the_cov_[0][1], the_cov_[1][0] * delta_fs + the_cov_[1][1]};
  if (max_frame_size_ < 1.0) return;
  // Small size changes say little about the slope, so they get a large measurement noise. At a
  // variance of 4, no change gives 301 * 2 = 602, while a change equal to the maximum size gives
  // about 223.
  const double sigma = std::max(
      (300.0 * std::exp(-std::fabs(static_cast<double>(delta_fs)) / max_frame_size_) + 1) * std::sqrt(var_noise_), 1.0);
  const double hmh_sigma = delta_fs * mh[0] + mh[1] + sigma;
  if (std::fabs(hmh_sigma) < 1e-9) return;
  const double kalman_gain[2] = {mh[0] / hmh_sigma, mh[1] / hmh_sigma};
  const double measure_res = static_cast<double>(frame_delay_ms) - (delta_fs * theta_[0] + theta_[1]);
  theta_[0] += kalman_gain[0] * measure_res;
  theta_[1] += kalman_gain[1] * measure_res;
  if (theta_[0] < kThetaLow) theta_[0] = kThetaLow;
  // The first row is overwritten before the second is computed, so its old values are kept here.
  const double t00 = the_cov_[0][0];
  const double t01 = the_cov_[0][1];
  the_cov_[0][0] = (1 - kalman_gain[0] * delta_fs) * t00 - kalman_gain[0] * the_cov_[1][0];
  the_cov_[0][1] = (1 - kalman_gain[0] * delta_fs) * t01 - kalman_gain[0] * the_cov_[1][1];
  the_cov_[1][0] = the_cov_[1][0] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs * t00;
  the_cov_[1][1] = the_cov_[1][1] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs * t01;
}

double JitterEstimator::NoiseThreshold() const {
  return std::max(kNoiseStdDevs * std::sqrt(var_noise_) - kNoiseStdDevOffset, 1.0);
}

// Extra delay of the largest frame over an average one, plus the noise margin. Each call stores
// its result as the fallback for the next result under 1 ms, so even reading the estimate changes
// state.
double JitterEstimator::CalculateEstimate() {
  double ret = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  if (ret < 1.0) ret = prev_estimate_ <= 0.01 ? 1.0 : prev_estimate_;
  if (ret > 10000.0) ret = 10000.0;
  prev_estimate_ = ret;
  return ret;
}

double JitterEstimator::GetJitterEstimate(double rtt_multiplier) {
  double jitter_ms = std::max(CalculateEstimate(), filter_jitter_estimate_);
  // The RTT is added only after three NACKed frames, and RttMs() is the filter's maximum, not its
  // average.
  if (nack_count_ >= kNackLimit) jitter_ms += rtt_filter_.RttMs() * rtt_multiplier;
  return jitter_ms;
}

void InterFrameDelay::Reset(int64_t current_wall_clock) {
  zero_wall_clock_ = current_wall_clock;
  wrap_arounds_ = 0;
  prev_wall_clock_ = 0;
  prev_timestamp_ = 0;
  dts_ = 0;
}

bool InterFrameDelay::CalculateDelay(uint32_t timestamp, int64_t* delay, int64_t current_wall_clock) {
  // A zero wall clock marks that no frame has been seen yet.
  if (prev_wall_clock_ == 0) {
    prev_wall_clock_ = current_wall_clock;
    prev_timestamp_ = timestamp;
    *delay = 0;
    return true;
  }
  int32_t prev_wrap_arounds = wrap_arounds_;
  if (timestamp < prev_timestamp_) {
    if (static_cast<int32_t>(timestamp - prev_timestamp_) > 0) ++wrap_arounds_;
  } else if (static_cast<int32_t>(prev_timestamp_ - timestamp) > 0) {
    --wrap_arounds_;
  }
  // Only the change made in this call matters. Going from 4294967000 to 2704 crosses the 32-bit
  // limit forwards, so wrap_diff is 1 and ts_diff is 3000.
  const int32_t wrap_diff = wrap_arounds_ - prev_wrap_arounds;
  if ((wrap_diff == 0 && timestamp < prev_timestamp_) || wrap_diff < 0) {
    *delay = 0;
    return false;
  }
  const int64_t ts_diff = static_cast<int64_t>(timestamp) + static_cast<int64_t>(wrap_diff) * (int64_t{1} << 32) -
                          static_cast<int64_t>(prev_timestamp_);
  // 90 ticks make a millisecond: 3000 ticks round to 33 ms, so a frame arriving 40 ms after the
  // last has a delay of 7.
  dts_ = static_cast<int64_t>(static_cast<double>(ts_diff) / 90.0 + 0.5);
  *delay = current_wall_clock - prev_wall_clock_ - dts_;
  prev_timestamp_ = timestamp;
  prev_wall_clock_ = current_wall_clock;
  return true;
}

}  // namespace engine
