// Square roots and divisions over their whole input range, including the inputs that
// would trap or overflow in plain integer arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/dsp/math_ops.h"
#include "engine/dsp/random.h"

namespace engine {
namespace {

// Roots and quotients are compared with exact values, among them zero divisors, negative radicands
// and results too large for their type, which must give a defined answer. The random generators
// are then tested through their seed, which the caller owns and each call advances: equal seeds
// must give equal sequences, and long runs must have the expected spread.
TEST(MathOps, SquareRoots) {
  struct Case { int32_t value; int32_t floor_root; int32_t rounded_root; };
  // Negative input yields 0. The two roots part when the fraction reaches one half: 3 has 1.73, so
  // 1 and 2, while 6 has 2.45, so 2 and 2. 46340 squared is 2147395600, the largest square in 32
  // bits.
  const Case cases[] = {{0, 0, 0},        {1, 1, 1},          {2, 1, 1},           {3, 1, 2},
                        {15, 3, 4},       {16, 4, 4},         {-7, 0, 0},          {6, 2, 2},
                        {INT32_MAX, 46340, 46341}, {2147395600, 46340, 46340}};
  for (const Case& c : cases) {
    EXPECT_EQ(SqrtFloor(c.value), c.floor_root) << c.value;
    EXPECT_EQ(SqrtRound(c.value), c.rounded_root) << c.value;
  }
  // The root 2^31 no longer fits a signed 32-bit integer, and one less under the root must already
  // drop to the next lower integer.
  EXPECT_EQ(SqrtFloor64(int64_t{1} << 62), int64_t{1} << 31);
  EXPECT_EQ(SqrtFloor64((int64_t{1} << 62) - 1), (int64_t{1} << 31) - 1);
  EXPECT_EQ(SqrtFloor64(INT64_MAX), 3037000499);
}

TEST(MathOps, Divisions) {
  struct Case { int32_t num; int16_t den; int32_t quotient; int16_t quotient16; };
  // Quotients truncate toward zero, and a zero divisor gives the limit with the sign of the
  // numerator. INT32_MIN / -1 would be 2^31 and clamps. In the last row 524288 fits 32 bits but
  // clamps in the 16-bit version.
  const Case cases[] = {{100, 7, 14, 14},     {-100, 7, -14, -14},  {7, 0, INT32_MAX, 32767},
                        {-7, 0, INT32_MIN, -32768}, {INT32_MIN, -1, INT32_MAX, 32767},
                        {1 << 20, 2, 1 << 19, 32767}};
  for (const Case& c : cases) {
    EXPECT_EQ(DivW32W16(c.num, c.den), c.quotient) << c.num << "/" << c.den;
    EXPECT_EQ(DivW32W16ResW16(c.num, c.den), c.quotient16) << c.num << "/" << c.den;
  }
  EXPECT_EQ(DivU32U16(4000000000u, 2), 2000000000u);
  EXPECT_EQ(DivU32U16(5, 0), UINT32_MAX);
  // The quotient is scaled by 2^31, so 1/2 is 2^30 and -1/4 is -2^29.
  EXPECT_EQ(DivResultInQ31(1, 2), 1 << 30);
  EXPECT_EQ(DivResultInQ31(-1, 4), -(1 << 29));
  EXPECT_EQ(DivResultInQ31(5, 5), INT32_MAX);  // 1.0 does not fit Q31
  EXPECT_EQ(DivResultInQ31(5, 0), INT32_MAX);
}

TEST(Random, UniformSequenceIsFixedBySeedAndCoversItsRange) {
  uint32_t seed = 1;
  // seed = seed * 69069 + 1 (mod 2^31): 69070, then 69070 * 69069 + 1 mod 2^31, ...
  EXPECT_EQ(RandU(&seed), int16_t(69070u >> 16));
  EXPECT_EQ(seed, 69070u);
  uint32_t a = 99, b = 99;
  int16_t va[64], vb[64];
  // Filling an array must draw the same values as single calls from an equal seed.
  EXPECT_EQ(RandUArray(va, 64, &a), 64u);
  for (int16_t& v : vb) v = RandU(&b);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(va[i], vb[i]);
  int16_t low = 32767, high = 0;
  for (int i = 0; i < 10000; ++i) {
    int16_t v = RandU(&seed);
    ASSERT_GE(v, 0);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // The draws lie in 0 to 32767, and 10000 of them should come within 100 of both ends.
  EXPECT_LT(low, 100);
  EXPECT_GT(high, 32667);
}

TEST(Random, GaussianHasUnitVarianceInQ13) {
  uint32_t seed = 4242;
  double sum = 0, square = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double v = RandN(&seed) / 8192.0;
    sum += v;
    square += v * v;
  }
  const double mean = sum / n;
  // For 20000 draws the mean scatters by about 1 / sqrt(20000) = 0.007 and the variance by about
  // 0.01, so the limits leave room while the fixed seed keeps the outcome repeatable.
  EXPECT_NEAR(mean, 0.0, 0.03);
  EXPECT_NEAR(square / n - mean * mean, 1.0, 0.05);
}

}  // namespace
}  // namespace engine
