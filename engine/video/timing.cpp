/*
 * Turns RTP timestamps into render times. IncomingTimestamp feeds arrival times into a line fit,
 * RenderTimeMs reads the fit back and adds the current playout delay, and StopDecodeTimer feeds
 * decode durations into a windowed maximum that is part of the target delay. The two
 * UpdateCurrentDelay overloads move the current delay with that target as the goal, one paced by
 * timestamps, the other by how late decoding started. The delays are guarded by lock_ and the fit
 * by a lock of its own; where both are held, lock_ comes first.
 */
#include "engine/video/timing.h"

#include <algorithm>
#include <cmath>

#include "engine/system/trace.h"

namespace engine {

void CodecTimer::Reset() {
  filtered_max_ = 0;
  first_decode_time_ = true;
  short_max_ = 0;
  for (auto& sample : history_) sample = Sample();
}

int32_t CodecTimer::StopTimer(int64_t start_time_ms, int64_t now_ms) {
  const int32_t decode_time = static_cast<int32_t>(now_ms - start_time_ms);
  // The first decode after a reset is returned but kept out of the history, so it cannot raise the
  // maximum.
  if (first_decode_time_) {
    first_decode_time_ = false;
    return decode_time;
  }
  UpdateMaxHistory(decode_time, now_ms);
  ProcessHistory(now_ms);
  return decode_time;
}

// Groups decode times into windows of at least a second, newest in history_[0]. Given 10 ms at
// time 0, 25 ms at 500 and 12 ms at 1000, the first is stored as {10, 0}, the second raises
// short_max_ to 25, and the third closes the window and stores {25, 1000}. The closing time itself
// is stored only when short_max_ is still 0.
void CodecTimer::UpdateMaxHistory(int32_t decode_time, int64_t now_ms) {
  if (history_[0].time_ms >= 0 && now_ms - history_[0].time_ms < kShortWindowMs) {
    short_max_ = std::max(short_max_, decode_time);
    return;
  }
  if (history_[0].time_ms == -1) {
    short_max_ = decode_time;
  } else {
    for (int i = kMaxHistory - 1; i > 0; --i) history_[i] = history_[i - 1];
  }
  if (short_max_ == 0) short_max_ = decode_time;
  history_[0] = {short_max_, now_ms};
  short_max_ = 0;
}

void CodecTimer::ProcessHistory(int64_t now_ms) {
  // Starting from the running window lets a slow decode count at once, before its window is
  // stored.
  filtered_max_ = short_max_;
  for (const auto& sample : history_) {
    // Entries run from newest to oldest, so the first empty or expired one ends the scan.
    if (sample.time_ms == -1 || now_ms - sample.time_ms > kHistoryWindowMs) break;
    filtered_max_ = std::max(filtered_max_, sample.short_max);
  }
}

TimestampExtrapolator::TimestampExtrapolator(RtpClock* clock) : clock_(clock) { Reset(clock_->TimeInMilliseconds()); }

void TimestampExtrapolator::Reset(int64_t now_ms) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  ResetLocked(now_ms);
}

// Needs lock_ held exclusively. The mutex is not recursive, so Update has to call this and not
// Reset. A negative time means the clock is read.
void TimestampExtrapolator::ResetLocked(int64_t now_ms) {
  start_ms_ = now_ms >= 0 ? now_ms : clock_->TimeInMilliseconds();
  prev_ms_ = start_ms_;
  first_timestamp_ = 0;
  w_[0] = 90.0;
  w_[1] = 0.0;
  p_[0][0] = 1;
  p_[0][1] = 0;
  p_[1][0] = 0;
  // The offset gets a huge variance and the slope a small one, so early samples move the offset
  // freely while the slope stays near 90 ticks per millisecond.
  p_[1][1] = 1e10;
  first_after_reset_ = true;
  prev_timestamp_ = 0;
  wrap_arounds_ = 0;
  packet_count_ = 0;
  detector_accumulator_pos_ = 0;
  detector_accumulator_neg_ = 0;
}

// Two cumulative sums, one per direction, catch a lasting shift. Errors within 6600 ticks (about
// 73 ms) let the sums decay to zero. Clamping at 7000 means one sample adds at most 400, so a
// single outlier cannot raise the alarm: it takes 151 large errors in a row to pass 60000.
bool TimestampExtrapolator::DelayChangeDetection(double error) {
  constexpr double kAlarmThreshold = 60000;
  constexpr double kAccDrift = 6600;
  constexpr double kAccMaxError = 7000;
  error = std::clamp(error, -kAccMaxError, kAccMaxError);
  detector_accumulator_pos_ = std::max(detector_accumulator_pos_ + error - kAccDrift, 0.0);
  detector_accumulator_neg_ = std::min(detector_accumulator_neg_ + error + kAccDrift, 0.0);
  if (detector_accumulator_pos_ > kAlarmThreshold || detector_accumulator_neg_ < -kAlarmThreshold) {
    detector_accumulator_pos_ = 0;
    detector_accumulator_neg_ = 0;
    return true;
  }
  return false;
}

void TimestampExtrapolator::Update(int64_t now_ms, uint32_t timestamp) {
  std::unique_lock<std::shared_mutex> lock(lock_);
  // After a gap of more than 10 seconds the old fit is dropped and this sample starts a new one.
  if (now_ms - prev_ms_ > 10000) {
    ResetLocked(clock_->TimeInMilliseconds());
  } else {
    prev_ms_ = now_ms;
  }
  int32_t wraps = 0;
  if (prev_timestamp_ != 0) {
    // The signed difference tells a wrap from reordering: going from 4294967000 to 704 is a step
    // of +1000, hence a forward wrap. The second test finds an old packet from before the wrap.
    if (timestamp < prev_timestamp_ && static_cast<int32_t>(timestamp - prev_timestamp_) > 0) wraps = 1;
    else if (timestamp > prev_timestamp_ && static_cast<int32_t>(prev_timestamp_ - timestamp) > 0) wraps = -1;
  }
  wrap_arounds_ += wraps;
  prev_timestamp_ = timestamp;

  const double t = static_cast<double>(now_ms - start_ms_);
  if (first_after_reset_) {
    first_timestamp_ = timestamp;
    // Puts the line through the first sample, which makes its residual zero.
    w_[1] = -w_[0] * t;
    first_after_reset_ = false;
  }
  // The raw timestamp drops at a wrap, so the offset moves down with it and the residual stays
  // small.
  w_[1] -= wraps * 4294967295.0;
  const double residual = static_cast<double>(timestamp) - static_cast<double>(first_timestamp_) - t * w_[0] - w_[1];
  // The detector runs for every sample, but the offset is reopened only once two samples are in.
  // The slope's variance is left alone.
  if (DelayChangeDetection(residual) && packet_count_ >= 2) p_[1][1] = 1e10;

  const double k0 = p_[0][0] * t + p_[0][1];
  const double k1 = p_[1][0] * t + p_[1][1];
  const double s = 1.0 + t * k0 + k1;
  const double K[2] = {k0 / s, k1 / s};
  w_[0] += K[0] * residual;
  w_[1] += K[1] * residual;
  // The new covariance goes into temporaries first because each term needs the old values.
  const double p00 = p_[0][0] - (K[0] * t * p_[0][0] + K[0] * p_[1][0]);
  const double p01 = p_[0][1] - (K[0] * t * p_[0][1] + K[0] * p_[1][1]);
  const double p10 = p_[1][0] - (K[1] * t * p_[0][0] + K[1] * p_[1][0]);
  const double p11 = p_[1][1] - (K[1] * t * p_[0][1] + K[1] * p_[1][1]);
  p_[0][0] = p00;
  p_[0][1] = p01;
  p_[1][0] = p10;
  p_[1][1] = p11;
  if (packet_count_ < 2) ++packet_count_;
}

int64_t TimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp) const {
  std::shared_lock<std::shared_mutex> lock(lock_);
  if (packet_count_ == 0) return -1;
  if (packet_count_ == 1) {
    return prev_ms_ + static_cast<int64_t>(static_cast<uint32_t>(timestamp - prev_timestamp_) / 90.0 + 0.5);
  }
  // A nearly flat slope would make the division below explode.
  if (w_[0] < 0.001) return start_ms_;
  const double ticks = static_cast<double>(timestamp) - static_cast<double>(first_timestamp_);
  // Inverts ticks = w_[0] * t + w_[1]: with slope 90 and offset 0, 9000 ticks give 100 ms after
  // start_ms_.
  return start_ms_ + static_cast<int64_t>((ticks - w_[1]) / w_[0] + 0.5);
}

// Without a master this object owns the extrapolator; otherwise it borrows the master's, so the
// master must outlive it.
Timing::Timing(RtpClock* clock, int32_t timing_id, Timing* master)
    : timing_id_(timing_id), master_(master == nullptr) {
  if (master_) {
    owned_extrapolator_ = std::make_unique<TimestampExtrapolator>(clock);
    extrapolator_ = owned_extrapolator_.get();
  } else {
    extrapolator_ = master->extrapolator_;
  }
}

Timing::~Timing() = default;

// On a timing that has a master, this also resets the fit the master uses.
void Timing::Reset(int64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  extrapolator_->Reset(now_ms);
  codec_timer_.Reset();
  render_delay_ms_ = 10;
  min_total_delay_ms_ = 0;
  required_delay_ms_ = 0;
  current_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
}

void Timing::ResetDecodeTime() {
  std::lock_guard<std::mutex> lock(lock_);
  codec_timer_.Reset();
}

void Timing::SetRenderDelay(uint32_t ms) {
  std::lock_guard<std::mutex> lock(lock_);
  render_delay_ms_ = ms;
}

void Timing::SetMinimumTotalDelay(uint32_t ms) {
  std::lock_guard<std::mutex> lock(lock_);
  min_total_delay_ms_ = ms;
}

void Timing::SetRequiredDelay(uint32_t ms) {
  std::lock_guard<std::mutex> lock(lock_);
  if (ms != required_delay_ms_ && master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, timing_id_, "Desired jitter buffer level: %u ms", ms);
  }
  required_delay_ms_ = ms;
}

int32_t Timing::MaxDecodeTimeMs() const {
  const int32_t decode_time = codec_timer_.RequiredDecodeTimeMs();
  if (decode_time < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, timing_id_, "Negative maximum decode time: %d", decode_time);
    return -1;
  }
  return decode_time;
}

// Call with lock_ held; TargetVideoDelay would lock the same non-recursive mutex again.
uint32_t Timing::TargetDelayLocked() const {
  return required_delay_ms_ + static_cast<uint32_t>(MaxDecodeTimeMs()) + render_delay_ms_;
}

uint32_t Timing::TargetVideoDelay() const {
  std::lock_guard<std::mutex> lock(lock_);
  return TargetDelayLocked();
}

uint32_t Timing::CurrentDelay() const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_delay_ms_;
}

void Timing::UpdateCurrentDelay(uint32_t timestamp) {
  std::lock_guard<std::mutex> lock(lock_);
  const uint32_t target = std::max(TargetDelayLocked(), min_total_delay_ms_);
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = target;
  } else if (target != current_delay_ms_) {
    int64_t delta_ts = static_cast<int64_t>(timestamp) - static_cast<int64_t>(prev_frame_timestamp_);
    // Undoes a timestamp wrap: from 4294967040 to 2744 becomes a step of 3000 ticks.
    if (timestamp < 0x0000FFFF && prev_frame_timestamp_ > 0xFFFF0000u) delta_ts += (int64_t{1} << 32);
    // The delay may move 100 ms per second of media, so a step of 3000 ticks allows 3 ms.
    const int64_t max_change = 100 * delta_ts / 90000;
    // Returning before prev_frame_timestamp_ is stored lets steps under 900 ticks add up until
    // they allow a change.
    if (max_change <= 0) return;  // reordered or repeated timestamp: keep everything
    const int64_t delay_diff = static_cast<int64_t>(target) - current_delay_ms_;
    const int64_t step = std::clamp(delay_diff, -max_change, max_change);
    current_delay_ms_ = static_cast<uint32_t>(current_delay_ms_ + step);
  }
  prev_frame_timestamp_ = timestamp;
}

// Raises the delay by how late decoding started. For render time 1000, maximum decode time 20 and
// render delay 10, the latest start is 970; starting at 985 adds 15 ms. The target caps the
// result, so a delay above it drops to it.
void Timing::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  const uint32_t target = std::max(TargetDelayLocked(), min_total_delay_ms_);
  const int64_t delayed =
      actual_decode_time_ms - (render_time_ms - MaxDecodeTimeMs() - static_cast<int64_t>(render_delay_ms_));
  if (delayed < 0) return;
  current_delay_ms_ = static_cast<uint32_t>(std::min<int64_t>(current_delay_ms_ + delayed, target));
}

int32_t Timing::StopDecodeTimer(uint32_t timestamp, int64_t start_time_ms, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(lock_);
  const int32_t time = codec_timer_.StopTimer(start_time_ms, now_ms);
  if (time < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, timing_id_, "Codec timer error: %d", time);
  } else if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, timing_id_, "Frame decoded: timeStamp=%u decTime=%d maxDecTime=%u, at %u",
               timestamp, time, static_cast<uint32_t>(MaxDecodeTimeMs()), static_cast<uint32_t>(now_ms));
  }
  return 0;
}

// Takes no lock_, since the extrapolator locks itself.
void Timing::IncomingTimestamp(uint32_t timestamp, int64_t now_ms) { extrapolator_->Update(now_ms, timestamp); }

int64_t Timing::RenderTimeMs(uint32_t timestamp, int64_t now_ms) const {
  std::lock_guard<std::mutex> lock(lock_);
  int64_t estimated = extrapolator_->ExtrapolateLocalTime(timestamp);
  if (estimated - now_ms > 2000) {
    if (master_) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, timing_id_, "Timestamp arrived 2 seconds early, reset statistics");
    }
    return -1;
  }
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, timing_id_, "ExtrapolateLocalTime(%u)=%u ms", timestamp,
               static_cast<uint32_t>(estimated));
  }
  // The fit has no sample yet, so the frame is timed from now.
  if (estimated == -1) estimated = now_ms;
  const int64_t render = estimated + current_delay_ms_;
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, timing_id_,
               "Render frame %u at %u. Render delay %u, required delay %u, max decode time %u, min total delay %u",
               timestamp, static_cast<uint32_t>(render), render_delay_ms_, required_delay_ms_,
               static_cast<uint32_t>(MaxDecodeTimeMs()), min_total_delay_ms_);
  }
  return render;
}

uint32_t Timing::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  std::lock_guard<std::mutex> lock(lock_);
  // With render time 1000, now 900, decode time 20 and render delay 10, 70 ms are left to wait.
  const int64_t wait = render_time_ms - now_ms - MaxDecodeTimeMs() - render_delay_ms_;
  return wait < 0 ? 0 : static_cast<uint32_t>(wait);
}

}  // namespace engine
