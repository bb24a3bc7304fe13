// Fixed-point helpers of the speech codec: every saturation, wrap and split is named here.
// Callers must never rely on signed overflow; every wrap goes through uint32_t.
#pragma once

#include <cstdint>

namespace g729 {

inline int16_t Sat16(int64_t v) {
    return v > 32767 ? int16_t(32767) : v < -32768 ? int16_t(-32768) : int16_t(v);
}
inline int32_t Sat32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}
// Low 16 bits of a value, read as signed (two's-complement wrap).
inline int16_t Wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v) & 0xFFFF)); }
// Low 32 bits of a value, read as signed.
inline int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v) & 0xFFFFFFFFu)); }
inline int32_t AddW(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t SubW(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t MulW(int32_t a, int32_t b) { return int32_t(uint32_t(int64_t(a) * int64_t(b))); }
// Left shift without overflow UB: the low 32 bits of v * 2^s.
inline int32_t ShlW(int32_t v, int s) { return s >= 32 ? 0 : int32_t(uint32_t(v) << s); }
// Arithmetic right shift that accepts any count.
inline int32_t Shr(int32_t v, int s) { return s >= 31 ? (v < 0 ? -1 : 0) : v >> s; }
inline int64_t Shr64(int64_t v, int s) { return s >= 63 ? (v < 0 ? -1 : 0) : v >> s; }
// Saturating left shift of a 32-bit value.
inline int32_t ShlSat32(int32_t v, int s) {
    if (s <= 0) return Shr(v, -s);
    if (s >= 31) return v > 0 ? INT32_MAX : v < 0 ? INT32_MIN : 0;
    if (v > (INT32_MAX >> s)) return INT32_MAX;
    if (v < (INT32_MIN >> s)) return INT32_MIN;
    return int32_t(uint32_t(v) << s);
}
inline int16_t ShlSat16(int16_t v, int s) { return Sat16(int64_t(v) << (s > 20 ? 20 : s)); }
// Doubling with saturation of a 32-bit sum (what a saturating multiply-accumulate reaches).
inline int32_t Double32(int64_t s) { return Sat32(2 * s); }
// Saturating magnitude: |INT32_MIN| is INT32_MAX.
inline int32_t Abs32(int32_t v) { return v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v); }
inline int16_t Abs16(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(v < 0 ? -v : v); }
inline int16_t Neg16(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(-v); }

// Shifts that bring a positive value into [2^30, 2^31) (negative: [-2^31, -2^30)); 0 for 0.
inline int Norm32(int32_t v) {
    if (v == 0) return 0;
    if (v == -1) return 31;
    uint32_t u = v < 0 ? ~uint32_t(v) : uint32_t(v);
    return __builtin_clz(u) - 1;
}
// Shifts that bring a positive 16-bit value into [16384, 32767]; 0 for 0.
inline int Norm16(int16_t v) {
    if (v == 0) return 0;
    if (v == -1) return 15;
    uint32_t u = v < 0 ? uint32_t(~int32_t(v)) : uint32_t(v);
    return __builtin_clz(u) - 17;
}
// Rounded high half: v + 0x8000 saturated, then the upper 16 bits.
inline int16_t RoundHi(int32_t v) { return int16_t(Sat32(int64_t(v) + 0x8000) >> 16); }
inline int16_t Hi16(int32_t v) { return int16_t(v >> 16); }
inline int16_t Lo15(int32_t v) { return int16_t((v >> 1) & 0x7FFF); }

// Double-precision products of the LPC analysis (products exact, additions wrap).
inline int32_t Mpy32(int32_t x, int32_t y) {
    int32_t hx = Hi16(x), lx = Lo15(x), hy = Hi16(y), ly = Lo15(y);
    int64_t s = int64_t(hx) * hy + ((int64_t(hx) * ly) >> 15) + ((int64_t(lx) * hy) >> 15);
    return Wrap32(2 * s);
}
inline int32_t Mpy32by16(int32_t x, int16_t c) {
    int64_t s = int64_t(Hi16(x)) * c + ((int64_t(Lo15(x)) * c) >> 15);
    return Wrap32(2 * s);
}
// n / d in Q31 for 0 <= n < d, d normalised (hi(d) >= 16384).
inline int32_t Div32(int32_t n, int32_t d) {
    int32_t hd = Hi16(d), ld = Lo15(d);
    int32_t a = int16_t(0x1FFF8000 / hd);
    int32_t L = SubW(SubW(INT32_MAX, MulW(2, MulW(hd, a))), MulW(2, (ld * a) >> 15));
    int32_t M = AddW(MulW(Hi16(L), a), (int32_t(Lo15(L)) * a) >> 15);
    int32_t qh = Wrap16(M >> 15), ql = M & 0x7FFF;
    int32_t hn = Hi16(n), ln = Lo15(n);
    int64_t r = int64_t(qh) * hn + ((int64_t(qh) * ln) >> 15) + ((int64_t(hn) * ql) >> 15);
    return Wrap32(8 * r);
}

}  // namespace g729
