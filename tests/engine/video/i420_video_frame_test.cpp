/*
 * Exercises a planar YUV frame, the byte counts of pixel formats and a scaler that reads and fills
 * such frames. A plane's stride may exceed its visible width, so tests write whole planes and then
 * compare the packed output, which must leave the padding out. Plane memory survives ResetSize and
 * changes owner on a swap, which the tests show by comparing addresses. The scaler keeps its
 * settings between calls and needs a successful Set before Scale.
 */
#include "engine/video/i420_video_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine/video/scaler.h"

namespace engine {
namespace {

// Fills the padding too, so a packing mistake shows up as a wrong value. Each byte encodes plane
// and offset as p * 64 + i, which keeps the planes distinct while they hold at most 64 bytes.
void FillPattern(I420VideoFrame& frame) {
  for (int p = 0; p < kNumOfPlanes; ++p) {
    auto type = static_cast<PlaneType>(p);
    for (int i = 0; i < frame.allocated_size(type); ++i)
      frame.Buffer(type)[i] = static_cast<uint8_t>(p * 64 + i);
  }
}

TEST(CalcBufferSize, SizesByVideoType) {
  struct Case {
    VideoType type;
    int w, h, bytes;
  } cases[] = {{kI420, 3, 3, 17}, {kIYUV, 4, 2, 12}, {kYV12, 5, 3, 27}, {kNV12, 2, 2, 6},
               {kNV21, 1, 1, 3},  {kRGB24, 2, 2, 12}, {kARGB, 2, 2, 16}, {kBGRA, 3, 1, 12},
               {kRGB565, 2, 2, 8}, {kYUY2, 2, 3, 12}, {kUYVY, 1, 1, 2},  {kARGB4444, 1, 2, 4},
               {kARGB1555, 3, 3, 18}, {kMJPG, 2, 2, -1}, {kABGR, 2, 2, -1}, {kUnknown, 2, 2, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(CalcBufferSize(c.type, c.w, c.h), c.bytes) << "type " << c.type;
  }
  // Cast to unsigned, the error becomes the largest 32-bit value, so a caller that skips the -1
  // check sees a huge size rather than a small one.
  EXPECT_EQ(static_cast<unsigned>(CalcBufferSize(kMJPG, 2, 2)), 0xFFFFFFFFu);
}

TEST(I420VideoFrame, EmptyFramePlaneSizesAndPackedExtraction) {
  I420VideoFrame frame;
  ASSERT_EQ(frame.CreateEmptyFrame(5, 3, 8, 4, 4), 0);
  // Allocation is stride times rows: 8 * 3 = 24 for Y, and 4 * 2 = 8 for each chroma plane, whose
  // height of 3 rounds up to 2 rows.
  EXPECT_EQ(frame.allocated_size(kYPlane), 24);
  EXPECT_EQ(frame.allocated_size(kUPlane), 8);
  EXPECT_EQ(frame.allocated_size(kVPlane), 8);
  FillPattern(frame);
  std::vector<uint8_t> out(27, 0xEE);
  // One byte short of the packed size, 15 + 6 + 6 = 27.
  EXPECT_EQ(ExtractBuffer(frame, 26, out.data()), -1);
  ASSERT_EQ(ExtractBuffer(frame, 27, out.data()), 27);
  std::vector<uint8_t> expected;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) expected.push_back(static_cast<uint8_t>(r * 8 + c));
  for (int p = 1; p <= 2; ++p)
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) expected.push_back(static_cast<uint8_t>(p * 64 + r * 4 + c));
  EXPECT_EQ(out, expected);

  // The stream gets the same packed bytes.
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PrintI420VideoFrame(frame, f), 0);
  std::rewind(f);
  // Larger than the 27 expected bytes, so surplus output would show in the length.
  std::vector<uint8_t> written(64);
  written.resize(std::fread(written.data(), 1, written.size(), f));
  std::fclose(f);
  EXPECT_EQ(written, expected);
  EXPECT_EQ(PrintI420VideoFrame(frame, nullptr), -1);
}

TEST(I420VideoFrame, RefusesInvalidDimensions) {
  I420VideoFrame frame;
  struct Case {
    // In order: Y stride below the width, zero width, zero height, then a U and a V stride of 2
    // where width 5 needs (5 + 1) / 2 = 3.
    int w, h, sy, su, sv;
  } bad[] = {{4, 4, 3, 2, 2}, {0, 4, 4, 2, 2}, {4, 0, 4, 2, 2}, {5, 4, 5, 2, 3}, {5, 4, 5, 3, 2}};
  for (const auto& c : bad) EXPECT_EQ(frame.CreateEmptyFrame(c.w, c.h, c.sy, c.su, c.sv), -1);
  EXPECT_TRUE(frame.IsZeroSize());
  ASSERT_EQ(frame.CreateEmptyFrame(4, 4, 4, 2, 2), 0);
  EXPECT_EQ(frame.SetWidth(5), -1);  // Y stride 4 is too short
  EXPECT_EQ(frame.SetWidth(3), 0);
  EXPECT_EQ(frame.SetHeight(0), -1);
  EXPECT_EQ(frame.SetHeight(9), 0);
  EXPECT_EQ(frame.Stride(static_cast<PlaneType>(3)), -1);
  EXPECT_EQ(frame.Buffer(static_cast<PlaneType>(3)), nullptr);
  uint8_t byte = 0;
  EXPECT_EQ(frame.CreateFrame(0, &byte, 1, &byte, 1, &byte, 1, 1, 1, 1, 1), -1);
}

TEST(I420VideoFrame, CopyIntoResetFrameReusesBuffersAndKeepsTimes) {
  I420VideoFrame source;
  ASSERT_EQ(source.CreateEmptyFrame(4, 4, 4, 2, 2), 0);
  FillPattern(source);
  source.set_timestamp(90000);
  source.set_render_time_ms(1234);

  I420VideoFrame dest;
  ASSERT_EQ(dest.CreateEmptyFrame(8, 8, 8, 4, 4), 0);
  // The 8x8 plane has 64 bytes and the copied one needs 16, so the copy fits and the address must
  // not change.
  const uint8_t* y_before = dest.Buffer(kYPlane);
  dest.ResetSize();
  EXPECT_TRUE(dest.IsZeroSize());
  ASSERT_EQ(dest.CopyFrame(source), 0);
  EXPECT_EQ(dest.Buffer(kYPlane), y_before);
  EXPECT_FALSE(dest.IsZeroSize());
  EXPECT_EQ(dest.timestamp(), 90000u);
  EXPECT_EQ(dest.render_time_ms(), 1234);
  EXPECT_EQ(dest.width(), 4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dest.Buffer(kYPlane)[i], source.Buffer(kYPlane)[i]);

  I420VideoFrame empty;
  // A failed copy must leave the destination's times as they were.
  EXPECT_LT(dest.CopyFrame(empty), 0);
  EXPECT_EQ(dest.timestamp(), 90000u);

  I420VideoFrame other;
  dest.SwapFrame(other);
  EXPECT_TRUE(dest.IsZeroSize());
  EXPECT_EQ(other.timestamp(), 90000u);
  EXPECT_EQ(other.Buffer(kYPlane), y_before);
}

TEST(Scaler, SetRulesAndHalvingAFlatFrame) {
  Scaler scaler;
  I420VideoFrame src, dst;
  ASSERT_EQ(src.CreateEmptyFrame(8, 8, 8, 4, 4), 0);
  // An unconfigured scaler answers -2, which differs from the -1 given below for an empty source
  // frame.
  EXPECT_EQ(scaler.Scale(src, &dst), -2);
  EXPECT_EQ(scaler.Set(8, 8, 4, 4, kI420, kIYUV, 2), -1);
  EXPECT_EQ(scaler.Set(8, 8, 0, 4, kI420, kI420, 2), -1);
  EXPECT_EQ(scaler.Set(8, 8, 4, 4, kRGB24, kRGB24, 2), -1);
  EXPECT_EQ(scaler.Scale(src, &dst), -2);  // a failed Set clears the earlier one too
  ASSERT_EQ(scaler.Set(8, 8, 4, 4, kI420, kI420, 2), 0);
  // With flat planes, averaging neighbours gives the same value back, so the results can be
  // compared exactly whatever filter the scaler applies.
  for (int i = 0; i < 64; ++i) src.Buffer(kYPlane)[i] = 100;
  for (int i = 0; i < 16; ++i) src.Buffer(kUPlane)[i] = 50, src.Buffer(kVPlane)[i] = 200;
  ASSERT_EQ(scaler.Scale(src, &dst), 0);
  EXPECT_EQ(dst.width(), 4);
  EXPECT_EQ(dst.Stride(kUPlane), 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.Buffer(kYPlane)[i], 100);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.Buffer(kVPlane)[i], 200);
  I420VideoFrame zero;
  EXPECT_EQ(scaler.Scale(zero, &dst), -1);
}

}  // namespace
}  // namespace engine
