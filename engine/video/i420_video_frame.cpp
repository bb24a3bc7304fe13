// Planes and frames of raw I420 pictures. Copies are bounded by the allocated sizes; a
// failed allocation leaves the plane as it was.
#include "engine/video/i420_video_frame.h"

#include <cstring>
#include <utility>

#include "engine/system/aligned_malloc.h"

namespace engine {

namespace {
constexpr size_t kBufferAlignment = 64;
}

// The plane is the sole owner of its buffer. The deleted copy operations keep two planes from
// freeing the same block.
VideoPlane::~VideoPlane() { AlignedFree(buffer_); }

// Only grows. With 1000 bytes allocated, a request for 600 changes nothing, while one for 1500
// moves the contents to a new block, after which pointers taken earlier from buffer() are
// dangling.
int VideoPlane::Reserve(int32_t size) {
  if (size <= 0) return -1;
  if (allocated_size_ >= size) return 0;
  auto* fresh = static_cast<uint8_t*>(AlignedMalloc(static_cast<size_t>(size), kBufferAlignment));
  // The old block is freed only after the new one exists, so a failure here leaves buffer_ and
  // allocated_size_ valid and matching.
  if (fresh == nullptr) return -1;
  // The bytes beyond the old contents would otherwise be indeterminate, and a frame copy reads the
  // whole allocation.
  std::memset(fresh, 0, static_cast<size_t>(size));
  if (buffer_ != nullptr && plane_size_ > 0) std::memcpy(fresh, buffer_, static_cast<size_t>(plane_size_));
  AlignedFree(buffer_);
  buffer_ = fresh;
  allocated_size_ = size;
  return 0;
}

// Sets the sizes but does not clear pixels: a buffer that is already large enough keeps its former
// bytes.
int VideoPlane::CreateEmpty(int32_t allocated_size, int32_t stride, int32_t plane_size) {
  if (allocated_size <= 0 || stride <= 0 || plane_size <= 0) return -1;
  stride_ = stride;
  if (Reserve(allocated_size) < 0) return -1;
  plane_size_ = plane_size;
  return 0;
}

// The source must hold at least size readable bytes and lie outside this plane's own buffer, since
// Reserve may free that buffer before the copy and memcpy allows no overlap.
int VideoPlane::CopyFrom(int32_t size, int32_t stride, const uint8_t* source) {
  if (source == nullptr || Reserve(size) < 0) return -1;
  std::memcpy(buffer_, source, static_cast<size_t>(size));
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

// Exchanges pointers, not pixels. A pointer taken from buffer() stays valid but now belongs to the
// other plane.
void VideoPlane::Swap(VideoPlane& other) {
  std::swap(stride_, other.stride_);
  std::swap(allocated_size_, other.allocated_size_);
  std::swap(plane_size_, other.plane_size_);
  std::swap(buffer_, other.buffer_);
}

// Chroma widths round up, so a width of 5 needs chroma strides of at least 3. Strides may be
// larger than the row, which leaves padding that the packing functions skip.
bool I420VideoFrame::CheckDimensions(int width, int height, int stride_y, int stride_u,
                                     int stride_v) const {
  const int half_width = (width + 1) / 2;
  return width > 0 && height > 0 && stride_y >= width && stride_u >= half_width &&
         stride_v >= half_width;
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                                     int stride_v) {
  if (!CheckDimensions(width, height, stride_y, stride_u, stride_v)) return -1;
  const int half_height = (height + 1) / 2;
  // The products are formed in 64 bits so that the limit check below sees the true value: a stride
  // of 65536 times 65536 rows is 4294967296, which does not fit an int.
  const int64_t size_y = static_cast<int64_t>(stride_y) * height;
  const int64_t size_u = static_cast<int64_t>(stride_u) * half_height;
  const int64_t size_v = static_cast<int64_t>(stride_v) * half_height;
  if (size_y > INT32_MAX || size_u > INT32_MAX || size_v > INT32_MAX) return -1;
  if (y_plane_.CreateEmpty(static_cast<int32_t>(size_y), stride_y, static_cast<int32_t>(size_y)) < 0 ||
      u_plane_.CreateEmpty(static_cast<int32_t>(size_u), stride_u, static_cast<int32_t>(size_u)) < 0 ||
      v_plane_.CreateEmpty(static_cast<int32_t>(size_v), stride_v, static_cast<int32_t>(size_v)) < 0)
    return -1;
  // The new dimensions are stored only once all three planes have succeeded.
  width_ = width;
  height_ = height;
  timestamp_ = 0;
  render_time_ms_ = 0;
  return 0;
}

// Copies the planes and keeps the timestamps, unlike CreateEmptyFrame, which clears them. The
// sizes are not compared with stride times rows here; ForEachPackedRow does that before it reads.
int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                                const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                                int width, int height, int stride_y, int stride_u, int stride_v) {
  if (size_y <= 0 || size_u <= 0 || size_v <= 0) return -1;
  if (!CheckDimensions(width, height, stride_y, stride_u, stride_v)) return -1;
  if (y_plane_.CopyFrom(size_y, stride_y, buffer_y) < 0 ||
      u_plane_.CopyFrom(size_u, stride_u, buffer_u) < 0 ||
      v_plane_.CopyFrom(size_v, stride_v, buffer_v) < 0)
    return -1;
  width_ = width;
  height_ = height;
  return 0;
}

// Copies whole allocations, so the plane sizes of the copy equal the allocated sizes of the
// source. A source that never had planes reports size 0, which CreateFrame refuses, and the
// timestamps here stay unchanged.
int I420VideoFrame::CopyFrame(const I420VideoFrame& source) {
  const int ret = CreateFrame(source.allocated_size(kYPlane), source.Buffer(kYPlane),
                              source.allocated_size(kUPlane), source.Buffer(kUPlane),
                              source.allocated_size(kVPlane), source.Buffer(kVPlane),
                              source.width_, source.height_, source.Stride(kYPlane),
                              source.Stride(kUPlane), source.Stride(kVPlane));
  if (ret < 0) return ret;
  timestamp_ = source.timestamp_;
  render_time_ms_ = source.render_time_ms_;
  return 0;
}

void I420VideoFrame::SwapFrame(I420VideoFrame& other) {
  y_plane_.Swap(other.y_plane_);
  u_plane_.Swap(other.u_plane_);
  v_plane_.Swap(other.v_plane_);
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(timestamp_, other.timestamp_);
  std::swap(render_time_ms_, other.render_time_ms_);
}

// The default branch also catches kNumOfPlanes. Buffer turns the null into a null pointer,
// allocated_size and Stride turn it into -1.
const VideoPlane* I420VideoFrame::GetPlane(PlaneType type) const {
  switch (type) {
    case kYPlane: return &y_plane_;
    case kUPlane: return &u_plane_;
    case kVPlane: return &v_plane_;
    default: return nullptr;
  }
}

VideoPlane* I420VideoFrame::GetPlane(PlaneType type) {
  // The cast to const selects the const overload; without it this function would call itself
  // forever. Casting const away again is valid because the object is not const here.
  return const_cast<VideoPlane*>(static_cast<const I420VideoFrame*>(this)->GetPlane(type));
}

uint8_t* I420VideoFrame::Buffer(PlaneType type) {
  VideoPlane* plane = GetPlane(type);
  return plane != nullptr ? plane->buffer() : nullptr;
}

const uint8_t* I420VideoFrame::Buffer(PlaneType type) const {
  const VideoPlane* plane = GetPlane(type);
  return plane != nullptr ? plane->buffer() : nullptr;
}

int I420VideoFrame::allocated_size(PlaneType type) const {
  const VideoPlane* plane = GetPlane(type);
  return plane != nullptr ? plane->allocated_size() : -1;
}

int I420VideoFrame::Stride(PlaneType type) const {
  const VideoPlane* plane = GetPlane(type);
  return plane != nullptr ? plane->stride() : -1;
}

// The existing strides set the limit: with strides of 640, 320 and 320 a width of 640 passes and
// 641 fails. It also fails while the height is still 0.
int I420VideoFrame::SetWidth(int width) {
  if (!CheckDimensions(width, height_, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()))
    return -1;
  width_ = width;
  return 0;
}

// Strides say nothing about rows, so a height beyond the allocated planes is accepted here and
// refused later by ForEachPackedRow.
int I420VideoFrame::SetHeight(int height) {
  if (height <= 0) return -1;
  if (!CheckDimensions(width_, height, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()))
    return -1;
  height_ = height;
  return 0;
}

bool I420VideoFrame::IsZeroSize() const {
  return y_plane_.IsZeroSize() && u_plane_.IsZeroSize() && v_plane_.IsZeroSize();
}

// Marks the frame as empty but keeps buffers, strides and dimensions, so that the memory can be
// reused.
void I420VideoFrame::ResetSize() {
  y_plane_.ResetSize();
  u_plane_.ResetSize();
  v_plane_.ResetSize();
}

int CalcBufferSize(VideoType type, int width, int height) {
  switch (type) {
    case kI420:
    case kIYUV:
    case kYV12:
    case kNV21:
    case kNV12:
      // Both chroma planes round up on each axis: 5 by 3 gives 15 + 2 * 3 * 2 = 27 bytes.
      return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    case kRGB24:
      return 3 * width * height;
    case kARGB:
    case kBGRA:
      return 4 * width * height;
    case kARGB4444:
    case kRGB565:
    case kARGB1555:
    case kYUY2:
    case kUYVY:
      return 2 * width * height;
    default:
      return -1;
  }
}

namespace {

// Walks the three planes row by row; the sink gets each packed row. Refuses a frame whose
// planes are smaller than its size claims.
template <typename Sink>
int ForEachPackedRow(const I420VideoFrame& frame, Sink&& sink) {
  const int width = frame.width();
  const int height = frame.height();
  const int half_width = (width + 1) / 2;
  const int half_height = (height + 1) / 2;
  const struct {
    PlaneType type;
    int columns;
    int rows;
  } planes[] = {{kYPlane, width, height}, {kUPlane, half_width, half_height},
                {kVPlane, half_width, half_height}};
  for (const auto& p : planes) {
    const int stride = frame.Stride(p.type);
    // The last row needs only its visible columns, not a full stride: 3 rows of 5 columns at
    // stride 8 need 8 * 2 + 5 = 21 bytes.
    const int64_t needed = static_cast<int64_t>(stride) * (p.rows - 1) + p.columns;
    // Tested plane by plane, so the sink may already have received earlier planes when a later one
    // is refused.
    if (frame.Buffer(p.type) == nullptr || needed > frame.allocated_size(p.type)) return -1;
    const uint8_t* row = frame.Buffer(p.type);
    for (int r = 0; r < p.rows; ++r, row += stride)
      if (!sink(row, p.columns)) return -1;
  }
  return 0;
}

}  // namespace

int ExtractBuffer(const I420VideoFrame& frame, int size, uint8_t* buffer) {
  if (frame.IsZeroSize() || buffer == nullptr) return -1;
  const int length = CalcBufferSize(kI420, frame.width(), frame.height());
  // Checked before the first byte is written. The rows delivered below add up to exactly this
  // length, so out cannot run past it.
  if (size < length) return -1;
  uint8_t* out = buffer;
  const int ret = ForEachPackedRow(frame, [&out](const uint8_t* row, int columns) {
    std::memcpy(out, row, static_cast<size_t>(columns));
    out += columns;
    return true;
  });
  return ret < 0 ? -1 : length;
}

int PrintI420VideoFrame(const I420VideoFrame& frame, FILE* file) {
  if (file == nullptr || frame.IsZeroSize()) return -1;
  return ForEachPackedRow(frame, [file](const uint8_t* row, int columns) {
    // A short write returns false, which ends the walk; rows written before it remain in the
    // stream.
    return std::fwrite(row, 1, static_cast<size_t>(columns), file) == static_cast<size_t>(columns);
  });
}

}  // namespace engine
