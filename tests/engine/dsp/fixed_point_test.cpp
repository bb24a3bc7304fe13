// Fixed-point helpers at the edges of their ranges, where a plain C++ expression would
// overflow or wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/dsp/fixed_point.h"

namespace engine {
namespace {

// Each helper is called with values at or next to the limits of its type and compared with results
// worked out by hand. The saturating helpers must stop at the limit and the wrapping ones must
// come round to the other end. The norm and shift helpers are checked for zero, for negatives and
// for shift counts beyond the word size.
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

TEST(FixedPoint, SaturatingArithmetic) {
  // The operands are held as int32_t and narrowed at the call, while the expected results are
  // already 16 bits wide.
  struct Case { int32_t a, b; int16_t add16, sub16; };
  const Case cases[] = {{32767, 1, 32767, 32766}, {-32768, -1, -32768, -32767},
                        {-32768, 32767, -1, -32768}, {100, -200, -100, 300}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(AddSatW16(int16_t(c.a), int16_t(c.b)), c.add16) << c.a << "+" << c.b;
    EXPECT_EQ(SubSatW16(int16_t(c.a), int16_t(c.b)), c.sub16) << c.a << "-" << c.b;
  }
  EXPECT_EQ(AddSatW32(kMax32, 1), kMax32);
  EXPECT_EQ(AddSatW32(kMin32, -1), kMin32);
  EXPECT_EQ(SubSatW32(kMin32, 1), kMin32);
  // 0 - (-2^31) is 2^31, one more than the type holds.
  EXPECT_EQ(SubSatW32(0, kMin32), kMax32);
  EXPECT_EQ(SatW32ToW16(70000), 32767);
  EXPECT_EQ(SatW32ToW16(-70000), -32768);
  EXPECT_EQ(SatW64ToW32(int64_t{1} << 40), kMax32);
}

TEST(FixedPoint, WrappingArithmetic) {
  EXPECT_EQ(WrapW16(32768), -32768);
  EXPECT_EQ(WrapW16(65535), -1);
  EXPECT_EQ(AddWrapW32(kMax32, 1), kMin32);
  // The product is 2^32, whose low 32 bits are zero.
  EXPECT_EQ(MulWrapW32(65536, 65536), 0);
  // -1.0 times -1.0 is 2^30 >> 15 = 32768, one too large, so it clamps; 0.5 times 0.5 gives 8192,
  // or 0.25.
  EXPECT_EQ(MulQ15Round(-32768, -32768), 32767);
  EXPECT_EQ(MulQ15Round(16384, 16384), 8192);
}

TEST(FixedPoint, NormsAndBitLengths) {
  struct Case { int32_t value; int norm32; int bits; };
  // The norm is the left shift that brings a value to full scale without changing its sign: 255 <<
  // 23 still fits and 255 << 24 does not. Zero gives 0 by definition. The bit length treats the
  // value as unsigned, so negatives take 32.
  const Case cases[] = {{0, 0, 0},          {1, 30, 1},           {-1, 31, 32},
                        {0x40000000, 0, 31}, {kMax32, 0, 31},     {kMin32, 0, 32},
                        {-0x40000000, 1, 32}, {32767, 16, 15},    {255, 23, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(NormW32(c.value), c.norm32) << c.value;
    EXPECT_EQ(GetSizeInBits(uint32_t(c.value)), c.bits) << c.value;
  }
  struct Case16 { int16_t value; int norm; };
  // 100 << 8 = 25600 fits in 16 bits, while 51200 would not.
  const Case16 cases16[] = {{0, 0}, {1, 14}, {16384, 0}, {32767, 0}, {-32768, 0}, {-1, 15}, {100, 8}};
  for (const Case16& c : cases16) EXPECT_EQ(NormW16(c.value), c.norm) << c.value;
  EXPECT_EQ(NormU32(1), 31);
  EXPECT_EQ(NormU32(0x80000000u), 0);
  EXPECT_EQ(NormU32(0), 0);
}

TEST(FixedPoint, ShiftsNeverOverflow) {
  struct Case { int32_t value; int shift; int32_t expected; };
  // Negative counts shift right and floor: -17 by -2 is -4.25, giving -5. Counts of 40 exceed the
  // word, where a plain C++ shift is undefined: left ones saturate unless the value is 0, right
  // ones end at 0 or -1.
  const Case cases[] = {{1, 4, 16},        {-1, 4, -16},       {0x10000, 16, kMax32},
                        {-0x10000, 16, kMin32}, {-17, -2, -5},  {17, -40, 0},
                        {-17, -40, -1},    {5, 40, kMax32},    {0, 40, 0}};
  for (const Case& c : cases) EXPECT_EQ(ShiftW32(c.value, c.shift), c.expected) << c.value << " by " << c.shift;
  // The lowest value has no positive counterpart, so its magnitude clamps.
  EXPECT_EQ(AbsSatW16(-32768), 32767);
  EXPECT_EQ(AbsSatW32(kMin32), kMax32);
}

}  // namespace
}  // namespace engine
