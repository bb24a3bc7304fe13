// Vector primitives: maxima and their indices, energies, dot products and correlations
// with shifts, and scaling, including full-scale inputs that overflow a naive sum.
#include <gtest/gtest.h>

#include <vector>

#include "engine/dsp/vector_ops.h"

namespace engine {
namespace {

// Ties go to the first index: in {7, 7, -7} every element has magnitude 7, so both maximum indices
// are 0.
TEST(VectorOps, MaximaAndIndices) {
  struct Case {
    std::vector<int16_t> v;
    int16_t max_abs, max, min;
    size_t max_abs_index, max_index, min_index;
  };
  const Case cases[] = {
      {{1, -5, 3}, 5, 3, -5, 1, 2, 1},
      {{-32768, 32767}, 32767, 32767, -32768, 0, 1, 0},  // -32768 counts as 32767, first wins
      {{7, 7, -7}, 7, 7, -7, 0, 0, 2},
      {{0}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MaxAbsValueW16(c.v.data(), c.v.size()), c.max_abs);
    EXPECT_EQ(MaxValueW16(c.v.data(), c.v.size()), c.max);
    EXPECT_EQ(MinValueW16(c.v.data(), c.v.size()), c.min);
    EXPECT_EQ(MaxAbsIndexW16(c.v.data(), c.v.size()), c.max_abs_index);
    EXPECT_EQ(MaxIndexW16(c.v.data(), c.v.size()), c.max_index);
    EXPECT_EQ(MinIndexW16(c.v.data(), c.v.size()), c.min_index);
  }
  // An empty vector gives 0, and its null pointer must not be read.
  EXPECT_EQ(MaxAbsValueW16(nullptr, 0), 0);
  const int32_t w32[] = {5, INT32_MIN, 9};
  // The magnitude of INT32_MIN is 2^31, one more than int32_t holds, so it saturates.
  EXPECT_EQ(MaxAbsValueW32(w32, 3), INT32_MAX);
  EXPECT_EQ(MaxValueW32(w32, 3), 9);
  EXPECT_EQ(MaxIndexW32(w32, 3), 2u);
}

// The shift applies to each product before the sum: 3 and 3 at scale 1 give 1 + 1 = 2, where
// shifting the sum would give 6 >> 1 = 3.
TEST(VectorOps, DotProductWithScale) {
  struct Case { std::vector<int16_t> a, b; int scale; int32_t expected; };
  const Case cases[] = {
      {{1, 2, 3}, {4, 5, 6}, 0, 32},
      {{-32768, -32768}, {-32768, -32768}, 0, INT32_MAX},       // 2^31 saturates
      {{-32768, -32768}, {-32768, -32768}, 1, 1073741824},      // each product shifted first
      {{3, 3}, {1, 1}, 1, 2},                                   // 3 >> 1 twice
      {{-3}, {1}, 1, -2},                                       // arithmetic shift of a product
  };
  for (const Case& c : cases)
    EXPECT_EQ(DotProductWithScale(c.a.data(), c.b.data(), c.a.size(), c.scale), c.expected);
}

// For 240 samples of -32768 a shift of 6 would leave 240 * 2^24, beyond int32_t, while 7 leaves
// 240 * 2^23 = 2013265920. The shift does not follow from the exact sum alone: two samples of
// 32767 total 2147352578, which fits, yet the expected shift is 1.
TEST(VectorOps, EnergyChoosesTheSmallestSafeShift) {
  struct Case { int16_t value; size_t length; int scale; };
  const Case cases[] = {{0, 100, 0}, {100, 10, 0}, {32767, 1, 0}, {32767, 2, 1},
                        {-32768, 240, 7}, {1000, 2000, 0}};
  for (const Case& c : cases) {
    std::vector<int16_t> v(c.length, c.value);
    int scale = -1;
    int32_t energy = Energy(v.data(), v.size(), &scale);
    EXPECT_EQ(scale, c.scale) << c.value << " x " << c.length;
    // The reference sum is 64 bits wide so that it cannot overflow itself, and it shifts each
    // square before adding, since shifting the total can give another value.
    int64_t exact = 0;
    for (int16_t s : v) exact += (int32_t{s} * s) >> scale;
    EXPECT_EQ(energy, exact);
    EXPECT_GE(energy, 0);
  }
}

TEST(VectorOps, CrossCorrelationWithStepAndShift) {
  const int16_t seq1[] = {1, 2, 3};
  const int16_t seq2[] = {1, 0, -1, 2, 5, 4, 3};
  int32_t out[3];
  CrossCorrelation(out, seq1, seq2, 3, 3, 0, 2);  // seq2 offsets 0, 2, 4
  EXPECT_EQ(out[0], 1 * 1 + 2 * 0 + 3 * -1);
  EXPECT_EQ(out[1], 1 * -1 + 2 * 2 + 3 * 5);
  EXPECT_EQ(out[2], 1 * 5 + 2 * 4 + 3 * 3);
  // A negative step moves the window back through seq2, so the pointer must start far enough in.
  // For out[2] the halved products are -1 + 2 + 7 = 8, not 18 >> 1 = 9.
  CrossCorrelation(out, seq1, seq2 + 4, 3, 3, 1, -1);  // offsets 4, 3, 2; products halved
  EXPECT_EQ(out[0], (5 >> 1) + (8 >> 1) + (9 >> 1));
  EXPECT_EQ(out[1], (2 >> 1) + (10 >> 1) + (12 >> 1));
  EXPECT_EQ(out[2], (-1 >> 1) + (4 >> 1) + (15 >> 1));
}

TEST(VectorOps, ScalingSaturatesAndRounds) {
  const int16_t in[] = {32767, -32768, 3, -3};
  int16_t out[4];
  // Doubling 32767 and -32768 leaves the int16_t range on both sides, so both stick at the limits.
  ScaleVector(in, out, 2, 4, 0);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 6);
  // A gain of 16384 with a shift of 14 is exactly one.
  ScaleVector(in, out, 16384, 4, 14);
  EXPECT_EQ(out[2], 3);
  const int16_t in2[] = {1, 1, 1, 1};
  ScaleAndAddVectorsWithRound(in, 16384, in2, 16384, 15, out, 4);
  EXPECT_EQ(out[0], 16384);   // (32767 + 1) / 2
  EXPECT_EQ(out[2], 2);       // (3 + 1) / 2
  EXPECT_EQ(out[3], -1);      // (-3 + 1) / 2 rounded
  const int16_t window[] = {16384, 16384, 32767, 0};
  // 32767 * 16384 >> 15 is 16383.5 cut down to 16383; this product is not rounded up.
  ElementwiseMultiply(out, in, window, 4, 15);
  EXPECT_EQ(out[0], 16383);
  EXPECT_EQ(out[3], 0);
  int16_t reversed[4];
  ReverseCopyW16(reversed, in, 4);
  EXPECT_EQ(reversed[0], -3);
  EXPECT_EQ(reversed[3], 32767);
  // A negative shift count shifts left, with saturation.
  VectorShiftW16(out, in, 4, -1);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 6);
}

// The expected values are 16384 * sin^2(pi * (i + 1) / (2 * length + 1)), rounded to nearest.
TEST(VectorOps, HanningHalfWindow) {
  struct Case { size_t length; std::vector<int16_t> expected; };
  const Case cases[] = {
      {1, {12288}},               // sin^2(pi/3) = 0.75
      {2, {5661, 14819}},         // sin^2(pi/5), sin^2(2pi/5)
      {4, {1917, 6769, 12288, 15890}},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> w(c.length);
    HanningHalfWindowQ14(w.data(), w.size());
    EXPECT_EQ(w, c.expected) << c.length;
  }
  std::vector<int16_t> w(128);
  HanningHalfWindowQ14(w.data(), w.size());
  for (size_t i = 1; i < w.size(); ++i) EXPECT_GT(w[i], w[i - 1]);
  EXPECT_LE(w.back(), 16384);
}

}  // namespace
}  // namespace engine
