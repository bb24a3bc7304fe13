// Resizes I420 frames through libyuv's planar scaler.
#pragma once

#include <cstdint>

#include "engine/video/i420_video_frame.h"

namespace engine {

class Scaler {
 public:
  // method: the libyuv filter mode number, passed through as it is.
  int Set(int src_width, int src_height, int dst_width, int dst_height, VideoType src_video_type,
          VideoType dst_video_type, int method);
  int Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame);

 private:
  int32_t method_ = 2;
  int src_width_ = 0;
  int src_height_ = 0;
  int dst_width_ = 0;
  int dst_height_ = 0;
  bool set_ = false;
};

}  // namespace engine
