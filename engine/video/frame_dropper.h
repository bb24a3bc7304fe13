// A leaky bucket over the encoded bits: every encoded frame pours its size in, every
// incoming frame lets one frame's share of the target rate leak out, and a filtered drop
// ratio spreads the frames to skip evenly. Key frames are charged over several frames.
#pragma once

#include <cstdint>

#include "engine/video/exp_filter.h"

namespace engine {

class FrameDropper {
 public:
  explicit FrameDropper(int32_t id = 0);

  void Reset();
  void Enable(bool enable) { enabled_ = enable; }
  void SetRates(float bitrate_kbit, float incoming_frame_rate);
  void Fill(uint32_t frame_size_bytes, bool delta_frame);
  void Leak(uint32_t input_frame_rate);
  bool DropFrame();
  float ActualFrameRate(uint32_t input_frame_rate) const;

  float accumulator() const { return accumulator_; }
  float accumulator_max() const { return accumulator_max_; }
  float drop_ratio() const { return drop_ratio_.Value(); }
  int32_t key_frame_count() const { return key_frame_count_; }

 private:
  void UpdateRatio();

  int32_t id_;
  ExpFilter key_frame_size_avg_kbits_{0.9f};
  ExpFilter key_frame_ratio_{0.99f};
  float key_frame_spread_frames_ = 0;
  int32_t key_frame_count_ = 0;
  float accumulator_ = 0;
  float accumulator_max_ = 0;
  float target_bitrate_ = 0;
  bool drop_next_ = false;
  ExpFilter drop_ratio_{0.9f, 0.96f};
  int32_t drop_count_ = 0;
  float window_size_ = 0.5f;
  float incoming_frame_rate_ = 0;
  bool was_below_max_ = true;
  bool enabled_ = true;
  bool fast_mode_ = false;
  float cap_buffer_size_ = 3.0f;
  float max_time_drops_ = 4.0f;
};

}  // namespace engine
