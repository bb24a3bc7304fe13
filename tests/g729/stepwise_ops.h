// The 16/32-bit fractional operators the codec's fixed-point description is written in, one
// function per operator, with the sticky overflow flag the synthesis filter reacts to. The
// stepwise decoder of the tests is written in them, so that each stage can be traced and
// compared value for value with the library's stages.
#pragma once

#include <cstdint>

namespace g729step {

// Saturating 16- and 32-bit arithmetic in which a result that does not fit is clamped to the
// nearest end of its range. The one piece of shared state is the overflow flag: the inline
// operators set it but do not reset it, so code asking whether one stretch of work overflowed must
// clear it beforehand. The multiply-accumulate, rounding and hi/lo forms are built from the
// simpler operators, so a clamp deep inside them raises the same flag. The static operators cannot
// touch it.
struct Ops {
    bool overflow = false;

    int16_t sat(int32_t v) {
        if (v > 32767) {
            overflow = true;
            return 32767;
        }
        if (v < -32768) {
            overflow = true;
            return -32768;
        }
        return int16_t(v);
    }
    int16_t add(int16_t a, int16_t b) { return sat(int32_t(a) + b); }
    int16_t sub(int16_t a, int16_t b) { return sat(int32_t(a) - b); }
    // The most negative value has no positive counterpart, so it becomes 32767. Unlike a clamp in
    // sat, this leaves the overflow flag alone; abs_s, L_negate and L_abs do the same.
    int16_t negate(int16_t a) { return a == -32768 ? int16_t(32767) : int16_t(-a); }
    int16_t abs_s(int16_t a) { return a == -32768 ? int16_t(32767) : int16_t(a < 0 ? -a : a); }
    int16_t shr(int16_t a, int n) {
        if (n < 0) return shl(a, -n);
        if (n >= 15) return a < 0 ? int16_t(-1) : int16_t(0);
        return int16_t(a >> n);
    }
    int16_t shl(int16_t a, int n) {
        if (n < 0) return shr(a, -n);
        // The count is capped at 16 to keep the shift within the width of the type. Larger counts
        // are settled by the test below: zero stays zero, anything else saturates.
        int32_t r = int32_t(uint32_t(int32_t(a)) << (n > 16 ? 16 : n));
        if ((n > 15 && a != 0) || r != int32_t(int16_t(r))) {
            overflow = true;
            return a > 0 ? int16_t(32767) : int16_t(-32768);
        }
        return int16_t(r);
    }
    int16_t mult(int16_t a, int16_t b) { return sat((int32_t(a) * b) >> 15); }
    int16_t mult_r(int16_t a, int16_t b) { return sat((int32_t(a) * b + 16384) >> 15); }
    int32_t L_mult(int16_t a, int16_t b) {
        int32_t p = int32_t(a) * b;
        // Only -32768 * -32768 gives this product; doubling it would be 2^31, one past the 32-bit
        // maximum.
        if (p == 0x40000000) {
            overflow = true;
            return INT32_MAX;
        }
        return p * 2;
    }
    int32_t L_sat(int64_t v) {
        if (v > INT32_MAX) {
            overflow = true;
            return INT32_MAX;
        }
        if (v < INT32_MIN) {
            overflow = true;
            return INT32_MIN;
        }
        return int32_t(v);
    }
    int32_t L_add(int32_t a, int32_t b) { return L_sat(int64_t(a) + b); }
    int32_t L_sub(int32_t a, int32_t b) { return L_sat(int64_t(a) - b); }
    // Saturation happens twice, in the product and in the sum, so regrouping or reordering a chain
    // of these can change the result.
    int32_t L_mac(int32_t acc, int16_t a, int16_t b) { return L_add(acc, L_mult(a, b)); }
    int32_t L_msu(int32_t acc, int16_t a, int16_t b) { return L_sub(acc, L_mult(a, b)); }
    int32_t L_negate(int32_t a) { return a == INT32_MIN ? INT32_MAX : -a; }
    int32_t L_abs(int32_t a) { return a == INT32_MIN ? INT32_MAX : (a < 0 ? -a : a); }
    int32_t L_shl(int32_t v, int n) {
        if (n <= 0) return L_shr(v, -n);
        // Doubling one bit at a time lets the range be checked before each step, so v * 2 never
        // overflows.
        for (; n > 0; --n) {
            if (v > 0x3fffffff) {
                overflow = true;
                return INT32_MAX;
            }
            if (v < -0x40000000) {
                overflow = true;
                return INT32_MIN;
            }
            v *= 2;
        }
        return v;
    }
    int32_t L_shr(int32_t v, int n) {
        if (n < 0) return L_shl(v, -n);
        if (n >= 31) return v < 0 ? -1 : 0;
        return v >> n;
    }
    int32_t L_shr_r(int32_t v, int n) {
        if (n > 31) return 0;
        int32_t r = L_shr(v, n);
        // Adding the last bit shifted out rounds halves upward: 5 shifted by 1 gives 2 + 1 = 3,
        // and -5 gives -3 + 1 = -2.
        if (n > 0 && (v & (int32_t(1) << (n - 1)))) ++r;
        return r;
    }
    int16_t shr_r(int16_t a, int n) {
        if (n > 15) return 0;
        int16_t r = shr(a, n);
        if (n > 0 && (a & (1 << (n - 1)))) ++r;
        return r;
    }
    static int16_t extract_h(int32_t v) { return int16_t(v >> 16); }
    static int16_t extract_l(int32_t v) { return int16_t(uint16_t(uint32_t(v) & 0xffff)); }
    int16_t round(int32_t v) { return extract_h(L_add(v, 0x8000)); }
    static int32_t L_deposit_h(int16_t a) { return int32_t(uint32_t(int32_t(a)) << 16); }
    static int32_t L_deposit_l(int16_t a) { return a; }
    static int16_t norm_s(int16_t a) {
        if (a == 0) return 0;
        // The complement of -1 is 0, which the loop below could never bring up to 0x4000; zero is
        // returned early for the same reason.
        if (a == -1) return 15;
        int32_t v = a < 0 ? ~int32_t(a) : a;
        int16_t n = 0;
        while (v < 0x4000) {
            v <<= 1;
            ++n;
        }
        return n;
    }
    static int16_t norm_l(int32_t v) {
        if (v == 0) return 0;
        if (v == -1) return 31;
        uint32_t u = v < 0 ? ~uint32_t(v) : uint32_t(v);
        int16_t n = 0;
        while (u < 0x40000000u) {
            u <<= 1;
            ++n;
        }
        return n;
    }
    // Long division, one quotient bit per pass, giving num / den in Q15, truncated: 1 / 2 gives
    // 16384. Equal operands give 32767 because 1.0 does not fit. Operands outside 0 <= num <= den
    // with den > 0 return 0 without raising the flag.
    static int16_t div_s(int16_t num, int16_t den) {
        if (num == 0 || den <= 0 || num < 0 || num > den) return 0;
        if (num == den) return 32767;
        int32_t ln = num, ld = den, out = 0;
        for (int i = 0; i < 15; ++i) {
            out <<= 1;
            ln <<= 1;
            if (ln >= ld) {
                ln -= ld;
                ++out;
            }
        }
        return int16_t(out);
    }

    // Double-precision forms: a 32-bit value as hi (16 bits) and lo (15 bits).
    void L_Extract(int32_t v, int16_t* hi, int16_t* lo) {
        *hi = extract_h(v);
        *lo = extract_l(L_msu(L_shr(v, 1), *hi, 16384));
    }
    // Rebuilds hi * 65536 + lo * 2, so the lowest bit dropped by L_Extract is lost: 0x12345 comes
    // back as 0x12344.
    int32_t L_Comp(int16_t hi, int16_t lo) { return L_mac(L_deposit_h(hi), lo, 1); }
    int32_t Mpy_32(int16_t hi1, int16_t lo1, int16_t hi2, int16_t lo2) {
        int32_t r = L_mult(hi1, hi2);
        r = L_mac(r, mult(hi1, lo2), 1);
        return L_mac(r, mult(lo1, hi2), 1);
    }
    int32_t Mpy_32_16(int16_t hi, int16_t lo, int16_t n) { return L_mac(L_mult(hi, n), mult(lo, n), 1); }
    int32_t Div_32(int32_t num, int16_t dhi, int16_t dlo) {
        // First estimate of the reciprocal, refined once below. The denominator must be
        // normalised: with dhi under 0x3fff div_s returns 0 and the whole quotient becomes 0.
        int16_t approx = div_s(0x3fff, dhi);
        int32_t t = Mpy_32_16(dhi, dlo, approx);
        t = L_sub(INT32_MAX, t);
        int16_t hi, lo, nhi, nlo;
        L_Extract(t, &hi, &lo);
        t = Mpy_32_16(hi, lo, approx);
        L_Extract(t, &hi, &lo);
        L_Extract(num, &nhi, &nlo);
        t = Mpy_32(nhi, nlo, hi, lo);
        // The refined reciprocal carries a factor of one quarter, which this shift removes; it
        // saturates if the quotient reaches 1.0.
        return L_shl(t, 2);
    }

    // Table-interpolated logarithm, power and inverse square root.
    void Log2(int32_t x, int16_t* exponent, int16_t* fraction);
    int32_t Pow2(int16_t exponent, int16_t fraction);
    int32_t Inv_sqrt(int32_t x);
};

// LSF steps both stepwise coders share: rearrangement of neighbours closer than `gap` over
// positions from..to-1, the stability rules (order, floor 40, spacing 321, ceiling 25681), and
// LSF -> LSP through the cosine table.
void LsfExpand(Ops& o, int16_t* buf, int16_t gap, int from, int to);
void LsfStability(Ops& o, int16_t* buf);
void LsfLsp2(Ops& o, const int16_t* lsf, int16_t* lsp);

}  // namespace g729step
