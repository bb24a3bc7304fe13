// Frame dropping by bit budget.
#include "engine/video/frame_dropper.h"

#include <algorithm>

#include "engine/system/trace.h"

namespace engine {

FrameDropper::FrameDropper(int32_t id) : id_(id) { Reset(); }

// Restores a start state of 300 kbit/s at 30 frames/s, where the ceiling of 150 kbits is half a
// second of target rate.
void FrameDropper::Reset() {
  key_frame_ratio_.Reset(0.99f);
  // One key frame every 10 s at 30 frames/s.
  key_frame_ratio_.Apply(1.0f, 1.0f / 300.0f);
  key_frame_size_avg_kbits_.Reset(0.9f);
  key_frame_count_ = 0;
  accumulator_ = 0.0f;
  accumulator_max_ = 150.0f;
  target_bitrate_ = 300.0f;
  incoming_frame_rate_ = 30;
  key_frame_spread_frames_ = 0.5f * incoming_frame_rate_;
  drop_next_ = false;
  drop_ratio_.Reset(0.9f);
  // Seeds the filter with 0, since an unseeded one would report its -1 marker as the drop ratio.
  drop_ratio_.Apply(0.0f, 0.0f);
  drop_count_ = 0;
  window_size_ = 0.5f;
  was_below_max_ = true;
  enabled_ = true;
  fast_mode_ = false;
  cap_buffer_size_ = 3.0f;
  max_time_drops_ = 4.0f;
}

void FrameDropper::SetRates(float bitrate_kbit, float incoming_frame_rate) {
  accumulator_max_ = bitrate_kbit * window_size_;
  // When the rate falls, a level above the new ceiling shrinks in proportion: from 300 to 150
  // kbit/s, 120 kbits become 60. This needs the old target, so it is done before the target is
  // replaced.
  if (target_bitrate_ > 0.0f && bitrate_kbit < target_bitrate_ && accumulator_ > accumulator_max_)
    accumulator_ = bitrate_kbit / target_bitrate_ * accumulator_;
  target_bitrate_ = bitrate_kbit;
  accumulator_ = std::min(accumulator_, target_bitrate_ * cap_buffer_size_);
  incoming_frame_rate_ = incoming_frame_rate;
}

void FrameDropper::Fill(uint32_t frame_size_bytes, bool delta_frame) {
  if (!enabled_) return;
  float frame_size_kbits = 8.0f * static_cast<float>(frame_size_bytes) / 1000.0f;
  if (!delta_frame && !fast_mode_) {
    // The average already includes this frame. A first key frame of 100 kbits equals its average
    // and is charged 0 at once; a second of 200 moves the average to 110 and is charged 90.
    key_frame_size_avg_kbits_.Apply(1, frame_size_kbits);
    key_frame_ratio_.Apply(1.0, 1.0);
    // Only the part above the average key frame is charged at once; the average is spread
    // over the following frames by Leak.
    frame_size_kbits = frame_size_kbits > key_frame_size_avg_kbits_.Value()
                           ? frame_size_kbits - key_frame_size_avg_kbits_.Value()
                           : 0;
    const float ratio = key_frame_ratio_.Value();
    if (ratio > 1e-5f && 1 / ratio < key_frame_spread_frames_)
      key_frame_count_ = static_cast<int32_t>(1 / ratio + 0.5f);
    else
      key_frame_count_ = static_cast<int32_t>(key_frame_spread_frames_ + 0.5f);
  } else {
    key_frame_ratio_.Apply(1.0, 0.0);
  }
  accumulator_ += frame_size_kbits;
  accumulator_ = std::min(accumulator_, target_bitrate_ * cap_buffer_size_);
}

// Meant to run once per incoming frame. At 300 kbit/s and 30 frames/s each call drains 10 kbits.
// While a key frame is being paid off, its share is taken from that: an average of 100 kbits over
// 15 frames leaves about 3.3. A larger share makes the drain negative and raises the level.
void FrameDropper::Leak(uint32_t input_frame_rate) {
  if (!enabled_ || input_frame_rate < 1 || target_bitrate_ < 0.0f) return;
  key_frame_spread_frames_ = 0.5f * static_cast<float>(input_frame_rate);
  float t = target_bitrate_ / static_cast<float>(input_frame_rate);
  if (key_frame_count_ > 0) {
    const float ratio = key_frame_ratio_.Value();
    if (ratio > 0 && 1 / ratio < key_frame_spread_frames_)
      t -= key_frame_size_avg_kbits_.Value() * ratio;
    else
      t -= key_frame_size_avg_kbits_.Value() / key_frame_spread_frames_;
    --key_frame_count_;
  }
  accumulator_ -= t;
  UpdateRatio();
}

void FrameDropper::UpdateRatio() {
  // Far above the ceiling, the smaller base makes the ratio climb faster: one step from 0 gives
  // 0.2 instead of 0.1.
  if (accumulator_ > 1.3f * accumulator_max_)
    drop_ratio_.UpdateBase(0.8f);
  else
    drop_ratio_.UpdateBase(0.9f);
  if (accumulator_ > accumulator_max_) {
    // Only the crossing from below asks for an immediate drop; after that the ratio sets the pace.
    if (was_below_max_ || fast_mode_) drop_next_ = true;
    drop_ratio_.Apply(1.0f, 1.0f);
    drop_ratio_.UpdateBase(0.9f);
  } else {
    drop_ratio_.Apply(1.0f, 0.0f);
  }
  if (accumulator_ < 0.0f) accumulator_ = 0.0f;
  was_below_max_ = accumulator_ < accumulator_max_;
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "FrameDropper: dropRatio = %f accumulator = %f, accumulatorMax = %f",
             drop_ratio_.Value(), accumulator_, accumulator_max_);
}

// Changes the counter, so it should be called once per frame. A positive drop_count_ counts frames
// dropped in a row, a negative one the run since the last drop.
bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  if (drop_next_) {
    // With the count at zero, both branches below begin with a drop.
    drop_next_ = false;
    drop_count_ = 0;
  }
  const float ratio = drop_ratio_.Value();
  if (ratio >= 0.5f) {
    // More drops than keeps: drop `limit` frames for each kept one.
    const float denom = std::max(1.0f - ratio, 1e-5f);
    // A ratio of 0.75 gives a limit of 3: three frames are dropped, then one is kept and the count
    // restarts. The cap keeps a run of drops within max_time_drops_ seconds of frames.
    int32_t limit = static_cast<int32_t>(1.0f / denom - 1.0f + 0.5f);
    const int32_t max_limit = static_cast<int32_t>(incoming_frame_rate_ * max_time_drops_);
    limit = std::min(limit, max_limit);
    if (drop_count_ < 0) drop_count_ = ratio > 0.4f ? -drop_count_ : 0;
    if (drop_count_ < limit) {
      ++drop_count_;
      return true;
    }
    drop_count_ = 0;
    return false;
  }
  if (ratio > 0.0f && ratio < 0.5f) {
    // More keeps than drops: keep `-limit` frames for each dropped one.
    const float denom = std::max(ratio, 1e-5f);
    // A ratio of 0.25 gives -3: one frame is dropped, the count runs from -1 to -3 over two kept
    // frames, and the third kept frame resets it.
    const int32_t limit = -static_cast<int32_t>(1.0f / denom - 1.0f + 0.5f);
    if (drop_count_ > 0) drop_count_ = ratio < 0.6f ? -drop_count_ : 0;
    if (drop_count_ > limit) {
      if (drop_count_ == 0) {
        drop_count_ = -1;
        return true;
      }
      --drop_count_;
      return false;
    }
    drop_count_ = 0;
    return false;
  }
  drop_count_ = 0;
  return false;
}

// An estimate from the filtered ratio: 30 frames/s at a ratio of 0.25 gives 22.5.
float FrameDropper::ActualFrameRate(uint32_t input_frame_rate) const {
  if (!enabled_) return static_cast<float>(input_frame_rate);
  return static_cast<float>(input_frame_rate) * (1.0f - drop_ratio_.Value());
}

}  // namespace engine
