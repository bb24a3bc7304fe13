// Test helpers: a real tool run with an argv (never a shell), a scratch folder, synthetic
// moving pictures, and IVF files (the plain VP8 container that ffmpeg reads and writes).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/video/i420_video_frame.h"
#include "tests/support/run_tool.h"

namespace engine::test {

// A picture with smooth gradients that move with the frame number, so consecutive frames
// differ the way camera pictures do.
inline void MakeMovingFrame(I420VideoFrame& frame, int width, int height, int index) {
  // Rounds up so that an odd width keeps its last column of colour: a width of 175 gives 88 chroma
  // columns.
  const int half = (width + 1) / 2;
  // The strides equal the plane widths, so rows have no padding and the loops can address a pixel
  // as y * width + x.
  frame.CreateEmptyFrame(width, height, width, half, half);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame.Buffer(kYPlane)[y * width + x] = static_cast<uint8_t>((x + 2 * y + 3 * index) & 0xFF);
  for (int y = 0; y < (height + 1) / 2; ++y)
    for (int x = 0; x < half; ++x) {
      // U stays within 64 to 127 and changes along a row, while V stays within 128 to 191 and
      // changes from row to row, so swapped planes would show up in a comparison.
      frame.Buffer(kUPlane)[y * half + x] = static_cast<uint8_t>(64 + ((x + index) & 0x3F));
      frame.Buffer(kVPlane)[y * half + x] = static_cast<uint8_t>(128 + ((y + index) & 0x3F));
    }
  // 3000 ticks of the 90 kHz clock per picture make 30 pictures a second.
  frame.set_timestamp(static_cast<uint32_t>(index * 3000));
}

// Lays the planes out one after another without row padding, the same form as ffmpeg's raw yuv420p
// output, so the two can be compared byte by byte.
inline std::vector<uint8_t> Packed(const I420VideoFrame& frame) {
  std::vector<uint8_t> out(static_cast<size_t>(CalcBufferSize(kI420, frame.width(), frame.height())));
  ExtractBuffer(frame, static_cast<int>(out.size()), out.data());
  return out;
}

// Unequal or empty inputs give 0, which fails every threshold used with it. Identical pictures
// give 99, since the formula would divide by zero. A mean squared error of 1 gives about 48.1 dB.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

// Writes the lowest byte first: 320 in two bytes becomes 0x40, 0x01.
inline void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The inverse of PutLe; it starts at the highest byte and shifts down. The caller must make sure
// that the bytes are there.
inline uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline std::vector<uint8_t> IvfFile(int width, int height, int rate,
                                    const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out = {'D', 'K', 'I', 'F'};
  PutLe(out, 0, 2);
  // The length of this header, which IvfFrames reads back to find the first frame.
  PutLe(out, 32, 2);
  out.insert(out.end(), {'V', 'P', '8', '0'});
  PutLe(out, static_cast<uint64_t>(width), 2);
  PutLe(out, static_cast<uint64_t>(height), 2);
  PutLe(out, static_cast<uint64_t>(rate), 4);
  PutLe(out, 1, 4);
  PutLe(out, frames.size(), 4);
  PutLe(out, 0, 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    PutLe(out, frames[i].size(), 4);
    // The frame index serves as the time stamp, counted in units of 1/rate seconds.
    PutLe(out, i, 8);
    out.insert(out.end(), frames[i].begin(), frames[i].end());
  }
  return out;
}

// Returns the whole frames it can read. A file shorter than the header gives none, and a last
// frame that is cut off is dropped while the earlier ones are kept.
inline std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  if (file.size() < 32) return frames;
  size_t pos = GetLe(&file[6], 2);
  while (pos + 12 <= file.size()) {
    const size_t size = GetLe(&file[pos], 4);
    pos += 12;
    // The loop condition keeps pos within the file, so this subtraction cannot wrap, whereas a sum
    // with a bad size might pass the end.
    if (size > file.size() - pos) break;
    frames.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + size));
    pos += size;
  }
  return frames;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing can fail when buffered bytes are flushed, so its result counts too. It comes first in
  // the expression so that the file is closed even after a short write.
  return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened looks like an empty one; the callers notice through their checks on
// sizes and frame counts.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace engine::test
