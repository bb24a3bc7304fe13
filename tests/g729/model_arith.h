// The 16/32-bit fractional arithmetic of the coding model: every step saturates exactly where
// the codec's arithmetic is defined to saturate, and reports the saturations the coder reacts to.
#pragma once

#include <cstdint>

#include "g729/core/fixed.h"

namespace g729model {

using g729::Abs16;
using g729::Abs32;
using g729::Hi16;
using g729::Neg16;
using g729::Sat16;
using g729::Sat32;
using g729::Shr;
using g729::ShlSat32;
using g729::Wrap16;

inline int16_t AddSat16(int32_t a, int32_t b) { return Sat16(int64_t(a) + b); }
inline int16_t SubSat16(int32_t a, int32_t b) { return Sat16(int64_t(a) - b); }
inline int16_t MulQ15(int16_t a, int16_t b) { return Sat16((int32_t(a) * b) >> 15); }
inline int16_t MulQ15Round(int16_t a, int16_t b) { return Sat16((int32_t(a) * b + 16384) >> 15); }
inline int32_t MulDouble(int16_t a, int16_t b) {
    int32_t p = int32_t(a) * b;
    return p == 0x40000000 ? INT32_MAX : p * 2;
}
inline int32_t AddSat32(int32_t a, int32_t b) { return Sat32(int64_t(a) + b); }
inline int32_t SubSat32(int32_t a, int32_t b) { return Sat32(int64_t(a) - b); }
inline int32_t MulAcc(int32_t acc, int16_t a, int16_t b) { return AddSat32(acc, MulDouble(a, b)); }
inline int32_t MulSub(int32_t acc, int16_t a, int16_t b) { return SubSat32(acc, MulDouble(a, b)); }
inline int32_t AddSat32Flag(int32_t a, int32_t b, bool* overflow) {
    int64_t s = int64_t(a) + b;
    if (s > INT32_MAX || s < INT32_MIN) *overflow = true;
    return Sat32(s);
}
inline int32_t MulAccFlag(int32_t acc, int16_t a, int16_t b, bool* overflow) {
    int32_t p = int32_t(a) * b;
    if (p == 0x40000000) {
        *overflow = true;
        return AddSat32Flag(acc, INT32_MAX, overflow);
    }
    return AddSat32Flag(acc, p * 2, overflow);
}
inline int32_t MulSubFlag(int32_t acc, int16_t a, int16_t b, bool* overflow) {
    int32_t p = int32_t(a) * b;
    if (p == 0x40000000) {
        *overflow = true;
        return AddSat32Flag(acc, -INT32_MAX, overflow);
    }
    int64_t s = int64_t(acc) - int64_t(p) * 2;
    if (s > INT32_MAX || s < INT32_MIN) *overflow = true;
    return Sat32(s);
}
inline int32_t ShiftLeftSat32(int32_t v, int s) {
    if (s <= 0) return Shr(v, s < -31 ? 31 : -s);
    return ShlSat32(v, s);
}
inline int32_t ShiftRightSat32(int32_t v, int s) { return ShiftLeftSat32(v, -s); }
inline int32_t ShiftLeftSat32Flag(int32_t v, int s, bool* overflow) {
    int32_t r = ShiftLeftSat32(v, s);
    if (s > 0 && int64_t(v) * (int64_t(1) << (s > 32 ? 32 : s)) != r) *overflow = true;
    return r;
}
inline int32_t ShiftRightRound32(int32_t v, int s) {
    if (s <= 0) return ShiftLeftSat32(v, -s);
    if (s > 31) return 0;
    return Shr(v, s) + ((v >> (s - 1)) & 1);
}
inline int16_t ShiftLeftSat16(int16_t v, int s) {
    if (s <= 0) return int16_t(v >> (-s > 15 ? 15 : -s));
    return Sat16(int64_t(v) << (s > 16 ? 16 : s));
}
inline int16_t ShiftRight16(int16_t v, int s) { return ShiftLeftSat16(v, -s); }
inline int16_t RoundSat(int32_t v) { return g729::RoundHi(v); }
inline int16_t RoundSatFlag(int32_t v, bool* overflow) {
    if (v > INT32_MAX - 0x8000) *overflow = true;
    return g729::RoundHi(v);
}
inline int16_t NormL(int32_t v) { return int16_t(g729::Norm32(v)); }
inline int16_t NormS(int16_t v) { return int16_t(g729::Norm16(v)); }
inline int16_t DivQ15(int16_t num, int16_t den) {
    if (num <= 0 || den <= 0) return 0;
    if (num >= den) return 32767;
    return int16_t((int32_t(num) << 15) / den);
}
inline void SplitHiLo(int32_t v, int16_t* hi, int16_t* lo) {
    *hi = Hi16(v);
    *lo = int16_t(SubSat32(v >> 1, int32_t(*hi) << 15));
}
inline int32_t JoinHiLo(int16_t hi, int16_t lo) { return AddSat32(int32_t(hi) << 16, int32_t(lo) << 1); }
inline int32_t MulHiLo(int16_t h1, int16_t l1, int16_t h2, int16_t l2) {
    int32_t L = MulDouble(h1, h2);
    L = MulAcc(L, MulQ15(h1, l2), 1);
    return MulAcc(L, MulQ15(l1, h2), 1);
}
inline int32_t MulHiLo16(int16_t hi, int16_t lo, int16_t n) { return MulAcc(MulDouble(hi, n), MulQ15(lo, n), 1); }
inline int32_t DivHiLo(int32_t num, int16_t dh, int16_t dl) {
    int16_t approx = DivQ15(int16_t(0x3fff), dh);
    int32_t L = MulHiLo16(dh, dl, approx);
    L = SubSat32(INT32_MAX, L);
    int16_t hi, lo;
    SplitHiLo(L, &hi, &lo);
    L = MulHiLo16(hi, lo, approx);
    int16_t nh, nl;
    SplitHiLo(L, &hi, &lo);
    SplitHiLo(num, &nh, &nl);
    L = MulHiLo(nh, nl, hi, lo);
    return ShiftLeftSat32(L, 2);
}

}  // namespace g729model
