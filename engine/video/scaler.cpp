// Frame scaling: the destination frame is sized here, then libyuv fills it.
#include "engine/video/scaler.h"

#include <libyuv/scale.h>

namespace engine {

namespace {
bool ScalableType(VideoType type) { return type == kI420 || type == kIYUV || type == kYV12; }
}  // namespace

int Scaler::Set(int src_width, int src_height, int dst_width, int dst_height,
                VideoType src_video_type, VideoType dst_video_type, int method) {
  set_ = false;
  if (src_width < 1 || src_height < 1 || dst_width < 1 || dst_height < 1) return -1;
  if (src_video_type != dst_video_type || !ScalableType(src_video_type)) return -1;
  src_width_ = src_width;
  src_height_ = src_height;
  dst_width_ = dst_width;
  dst_height_ = dst_height;
  method_ = method;
  set_ = true;
  return 0;
}

int Scaler::Scale(const I420VideoFrame& src_frame, I420VideoFrame* dst_frame) {
  if (dst_frame == nullptr || src_frame.IsZeroSize()) return -1;
  if (!set_) return -2;
  // The source must really hold the size it was set up for, or libyuv would read past it.
  if (src_frame.width() < src_width_ || src_frame.height() < src_height_) return -1;
  const int half_width = (dst_width_ + 1) / 2;
  if (dst_frame->CreateEmptyFrame(dst_width_, dst_height_, dst_width_, half_width, half_width) < 0)
    return -1;
  return libyuv::I420Scale(
      src_frame.Buffer(kYPlane), src_frame.Stride(kYPlane), src_frame.Buffer(kUPlane),
      src_frame.Stride(kUPlane), src_frame.Buffer(kVPlane), src_frame.Stride(kVPlane), src_width_,
      src_height_, dst_frame->Buffer(kYPlane), dst_frame->Stride(kYPlane),
      dst_frame->Buffer(kUPlane), dst_frame->Stride(kUPlane), dst_frame->Buffer(kVPlane),
      dst_frame->Stride(kVPlane), dst_width_, dst_height_,
      static_cast<libyuv::FilterMode>(method_));
}

}  // namespace engine
