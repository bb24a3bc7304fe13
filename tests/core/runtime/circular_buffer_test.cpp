// Circular byte buffer: wrap-around, overflow keeping the newest bytes, silence on a short
// read, the skip count, and a writer and a reader on two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/runtime/circular_buffer.h"

namespace {

struct Buffer {
  VYRCBUFFER* b;
  explicit Buffer(int32_t capacity) : b(VYRCBufferCreate(capacity)) {}
  ~Buffer() { VYRCBufferReleaseRef(b); }
  int32_t Write(const std::string& s) { return VYRCBufferWrite(b, s.data(), static_cast<int32_t>(s.size())); }
  std::string Read(int32_t n, int* ok) {
    std::string out(static_cast<size_t>(n), '#');
    *ok = VYRCBufferRead(b, out.data(), n);
    return out;
  }
};

TEST(CircularBuffer, WrapsAroundAndReadsInOrder) {
  Buffer buf(8);
  int ok;
  EXPECT_EQ(buf.Write("abcdef"), 0);
  EXPECT_EQ(buf.Read(4, &ok), "abcd");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(buf.Write("ghijkl"), 0);
  EXPECT_EQ(buf.b->writePosition, 4);
  EXPECT_EQ(buf.Read(8, &ok), "efghijkl");
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(VYRCBufferStored(buf.b), 0);
}

TEST(CircularBuffer, OverflowKeepsTheNewestBytesAndReportsTheLoss) {
  Buffer buf(8);
  int ok;
  EXPECT_EQ(buf.Write("0123456789"), -2);
  EXPECT_EQ(VYRCBufferStored(buf.b), 8);
  EXPECT_EQ(buf.Read(8, &ok), "23456789");
  EXPECT_EQ(buf.Write("abc"), 0);
  EXPECT_EQ(buf.Write("defghijk"), -3);
  EXPECT_EQ(buf.Read(8, &ok), "defghijk");
  // Far more than the capacity in one call: only the tail survives.
  EXPECT_LT(buf.Write(std::string(50, 'x') + "ABCDEFGH"), 0);
  EXPECT_EQ(buf.Read(8, &ok), "ABCDEFGH");
}

TEST(CircularBuffer, ShortReadGivesSilenceAndKeepsTheData) {
  Buffer buf(8);
  int ok;
  buf.Write("xyz");
  EXPECT_EQ(buf.Read(4, &ok), std::string(4, '\0'));
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(VYRCBufferStored(buf.b), 3);
  EXPECT_EQ(buf.Read(3, &ok), "xyz");
  EXPECT_EQ(VYRCBufferRead(buf.b, nullptr, -1), 0);
  EXPECT_EQ(VYRCBufferWrite(buf.b, "a", -5), 0);
  EXPECT_EQ(VYRCBufferStored(buf.b), 0);
}

TEST(CircularBuffer, SkipCountAnswersWithoutTouchingTheOutput) {
  Buffer buf(8);
  int ok;
  buf.Write("abcd");
  VYRCBufferSetSkipCount(buf.b, 2);
  EXPECT_EQ(buf.Read(2, &ok), "##");
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(buf.Read(2, &ok), "##");
  EXPECT_EQ(buf.Read(2, &ok), "ab");
  EXPECT_EQ(ok, 1);
}

TEST(CircularBuffer, ResizeEmptiesAndReferenceDropDeletes) {
  VYRCBUFFER* b = VYRCBufferCreate(4);
  ASSERT_TRUE(IsVYRCBuffer(b));
  VYRCBufferWrite(b, "ab", 2);
  VYRCBufferResize(b, 16);
  EXPECT_EQ(b->capacity, 16);
  EXPECT_EQ(VYRCBufferStored(b), 0);
  VYRCBufferAddRef(b);
  VYRCBufferReleaseRef(b);
  EXPECT_TRUE(IsVYRCBuffer(b));
  VYRCBufferReleaseRef(b);
  EXPECT_FALSE(IsVYRCBuffer(b));  // the registry refuses it; its memory is gone
  EXPECT_EQ(VYRCBufferCreate(0), nullptr);
}

TEST(CircularBuffer, ConcurrentWriterAndReaderSeeAnIntactStream) {
  // The writer sends a counting byte stream in 320-byte frames into a ring large enough that
  // nothing is lost if the reader keeps up; whatever the reader takes is in sequence.
  Buffer buf(320 * 64);
  constexpr int kFrames = 2000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    uint8_t frame[320];
    uint8_t next = 0;
    for (int f = 0; f < kFrames; ++f) {
      for (uint8_t& byte : frame) byte = next++;
      while (VYRCBufferStored(buf.b) > 320 * 60) std::this_thread::yield();
      ASSERT_EQ(VYRCBufferWrite(buf.b, frame, 320), 0);
    }
    done = true;
  });
  uint8_t expect = 0;
  int framesRead = 0;
  uint8_t frame[320];
  while (framesRead < kFrames) {
    if (VYRCBufferRead(buf.b, frame, 320)) {
      for (uint8_t byte : frame) ASSERT_EQ(byte, expect++);
      ++framesRead;
    } else {
      for (uint8_t byte : frame) ASSERT_EQ(byte, 0);
      if (done && VYRCBufferStored(buf.b) == 0) break;
      std::this_thread::yield();
    }
  }
  writer.join();
  EXPECT_EQ(framesRead, kFrames);
}

}  // namespace
