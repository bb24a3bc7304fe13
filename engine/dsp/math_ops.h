// Integer square roots and divisions with defined results for every input: a zero divisor
// or a negative radicand gives a stated value instead of a trap.
#pragma once

#include <cstdint>

namespace engine {

// floor(sqrt(value)); 0 for value <= 0.
int32_t SqrtFloor(int32_t value);
// floor(sqrt(value)) of a 64-bit value; 0 for value <= 0.
int64_t SqrtFloor64(int64_t value);
// sqrt(value) rounded to the nearest integer; 0 for value <= 0.
int32_t SqrtRound(int32_t value);

// num / den truncated toward zero; den 0 gives INT32_MAX (or INT32_MIN for a negative num).
int32_t DivW32W16(int32_t num, int16_t den);
// As DivW32W16, saturated to 16 bits.
int16_t DivW32W16ResW16(int32_t num, int16_t den);
// Unsigned division; den 0 gives UINT32_MAX.
uint32_t DivU32U16(uint32_t num, uint16_t den);
// (num << 31) / den for |num| <= |den|, saturated to 32 bits; den 0 gives INT32_MAX.
int32_t DivResultInQ31(int32_t num, int32_t den);

}  // namespace engine
