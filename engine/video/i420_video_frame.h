// Raw pictures of the video path: one planar YUV 4:2:0 frame in three separately allocated,
// 64-byte aligned planes, and the functions that size and flatten it. A frame never reads
// or writes past a plane's allocated size.
#pragma once

#include <cstdint>
#include <cstdio>

namespace engine {

enum PlaneType { kYPlane = 0, kUPlane = 1, kVPlane = 2, kNumOfPlanes = 3 };

class VideoPlane {
 public:
  VideoPlane() = default;
  ~VideoPlane();
  VideoPlane(const VideoPlane&) = delete;
  VideoPlane& operator=(const VideoPlane&) = delete;

  int Reserve(int32_t size);
  int CreateEmpty(int32_t allocated_size, int32_t stride, int32_t plane_size);
  int CopyFrom(int32_t size, int32_t stride, const uint8_t* source);
  void Swap(VideoPlane& other);

  uint8_t* buffer() { return buffer_; }
  const uint8_t* buffer() const { return buffer_; }
  int32_t allocated_size() const { return allocated_size_; }
  int32_t plane_size() const { return plane_size_; }
  void ResetSize() { plane_size_ = 0; }
  int32_t stride() const { return stride_; }
  bool IsZeroSize() const { return plane_size_ == 0; }

 private:
  uint8_t* buffer_ = nullptr;
  int32_t allocated_size_ = 0;
  int32_t plane_size_ = 0;
  int32_t stride_ = 0;
};

class I420VideoFrame {
 public:
  I420VideoFrame() = default;
  I420VideoFrame(const I420VideoFrame&) = delete;
  I420VideoFrame& operator=(const I420VideoFrame&) = delete;

  int CreateEmptyFrame(int width, int height, int stride_y, int stride_u, int stride_v);
  int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u, const uint8_t* buffer_u,
                  int size_v, const uint8_t* buffer_v, int width, int height, int stride_y,
                  int stride_u, int stride_v);
  int CopyFrame(const I420VideoFrame& source);
  void SwapFrame(I420VideoFrame& other);

  uint8_t* Buffer(PlaneType type);
  const uint8_t* Buffer(PlaneType type) const;
  int allocated_size(PlaneType type) const;
  int Stride(PlaneType type) const;

  int SetWidth(int width);
  int SetHeight(int height);
  int width() const { return width_; }
  int height() const { return height_; }

  void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  uint32_t timestamp() const { return timestamp_; }
  void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  int64_t render_time_ms() const { return render_time_ms_; }

  bool IsZeroSize() const;
  void ResetSize();

 private:
  bool CheckDimensions(int width, int height, int stride_y, int stride_u, int stride_v) const;
  const VideoPlane* GetPlane(PlaneType type) const;
  VideoPlane* GetPlane(PlaneType type);

  VideoPlane y_plane_;
  VideoPlane u_plane_;
  VideoPlane v_plane_;
  int width_ = 0;
  int height_ = 0;
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
};

// Video type codes understood by CalcBufferSize.
enum VideoType {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
};

// Bytes of one picture of that type; all bits set (as unsigned) for an unknown type.
int CalcBufferSize(VideoType type, int width, int height);
// Packs the frame row by row into one gap-free I420 picture; bytes written or -1.
int ExtractBuffer(const I420VideoFrame& frame, int size, uint8_t* buffer);
// Writes the same packed rows to the stream; 0 or -1 (also on a short write).
int PrintI420VideoFrame(const I420VideoFrame& frame, FILE* file);

}  // namespace engine
