// Fixed-point arithmetic helpers shared by the engine's codecs and jitter buffer.
// Every narrowing, saturation and wrap is spelled out here so that codec code never
// relies on signed overflow; none of these helpers may have undefined behaviour for any input.
#pragma once

#include <cstdint>
#include <limits>

namespace engine {

// Saturates a 32-bit value into the 16-bit range.
constexpr int16_t SatW32ToW16(int32_t v) {
  return v > 32767 ? int16_t{32767} : (v < -32768 ? int16_t{-32768} : static_cast<int16_t>(v));
}

// Saturates a 64-bit value into the 16-bit range.
constexpr int16_t SatW64ToW16(int64_t v) {
  return v > 32767 ? int16_t{32767} : (v < -32768 ? int16_t{-32768} : static_cast<int16_t>(v));
}

// Saturates a 64-bit value into the 32-bit range.
constexpr int32_t SatW64ToW32(int64_t v) {
  return v > std::numeric_limits<int32_t>::max()
             ? std::numeric_limits<int32_t>::max()
             : (v < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                        : static_cast<int32_t>(v));
}

constexpr int16_t AddSatW16(int16_t a, int16_t b) { return SatW32ToW16(int32_t{a} + b); }
constexpr int16_t SubSatW16(int16_t a, int16_t b) { return SatW32ToW16(int32_t{a} - b); }
constexpr int32_t AddSatW32(int32_t a, int32_t b) { return SatW64ToW32(int64_t{a} + b); }
constexpr int32_t SubSatW32(int32_t a, int32_t b) { return SatW64ToW32(int64_t{a} - b); }

// Two's-complement wrap to 16 bits (the behaviour of a 16-bit register).
constexpr int16_t WrapW16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu));
}

// Wrapping 32-bit addition and multiplication.
constexpr int32_t AddWrapW32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t MulWrapW32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// 16 x 16 -> 32-bit product (never overflows).
constexpr int32_t MulW16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }

// Q15 product with rounding: (a * b + 2^14) >> 15, saturated.
constexpr int16_t MulQ15Round(int16_t a, int16_t b) {
  return SatW32ToW16((int32_t{a} * b + 16384) >> 15);
}

// Left shift of a signed value, saturating instead of overflowing.
constexpr int32_t ShiftLeftSatW32(int32_t v, int shift) {
  if (shift <= 0) return v;
  if (shift >= 32) return v == 0 ? 0 : (v > 0 ? std::numeric_limits<int32_t>::max()
                                              : std::numeric_limits<int32_t>::min());
  return SatW64ToW32(static_cast<int64_t>(v) * (int64_t{1} << shift));
}

// Shift by a signed amount: positive shifts left (saturating), negative shifts right.
constexpr int32_t ShiftW32(int32_t v, int shift) {
  if (shift >= 0) return ShiftLeftSatW32(v, shift);
  return shift <= -32 ? (v < 0 ? -1 : 0) : (v >> -shift);
}

// Arithmetic right shift of a 64-bit value by 0..63 bits, or left shift for negative counts.
constexpr int64_t ShiftW64(int64_t v, int shift) {
  if (shift >= 0) return shift >= 64 ? (v < 0 ? -1 : 0) : (v >> shift);
  return static_cast<int64_t>(static_cast<uint64_t>(v) << (-shift > 63 ? 63 : -shift));
}

// Number of bits needed to hold n (position of the highest set bit plus one; 0 for 0).
constexpr int GetSizeInBits(uint32_t n) {
  int bits = 0;
  while (n != 0) {
    ++bits;
    n >>= 1;
  }
  return bits;
}

// Left shifts that bring a non-zero 32-bit value to the range [2^30, 2^31) (or
// [-2^31, -2^30) for negatives); 0 for 0.
constexpr int NormW32(int32_t a) {
  if (a == 0) return 0;
  uint32_t v = a < 0 ? ~static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
  return 31 - GetSizeInBits(v);
}

// Left shifts that bring a non-zero unsigned value to [2^31, 2^32); 0 for 0.
constexpr int NormU32(uint32_t a) { return a == 0 ? 0 : 32 - GetSizeInBits(a); }

// Left shifts that bring a non-zero 16-bit value to [2^14, 2^15); 0 for 0.
constexpr int NormW16(int16_t a) {
  if (a == 0) return 0;
  uint32_t v = a < 0 ? (~static_cast<uint32_t>(a)) & 0xFFFFu : static_cast<uint32_t>(a);
  return 15 - GetSizeInBits(v);
}

// Absolute value saturating -32768 to 32767.
constexpr int16_t AbsSatW16(int16_t a) { return a == -32768 ? int16_t{32767} : static_cast<int16_t>(a < 0 ? -a : a); }

// Absolute value saturating INT32_MIN to INT32_MAX.
constexpr int32_t AbsSatW32(int32_t a) {
  return a == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : (a < 0 ? -a : a);
}

}  // namespace engine
