// The per-element and per-order steps of the LPC analysis that every processor level's copy
// runs: the lag-window product, the inverse square root, the order-m Levinson-Durbin recursion
// and the auto-scaled dot product. Each copy inlines them into its own level's code, so the
// copies differ only in the instructions their compiler targets allow.
#pragma once

#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729 {

#define G729_STEP __attribute__((always_inline)) inline

// w(i + 1) on the double-precision grid: high 16 bits and low 15 bits.
G729_STEP int32_t LagWindowFactor(int32_t i) {
    return int32_t(uint32_t(uint16_t(kLagWindowHigh[i])) << 16) + 2 * kLagWindowLow[i];
}

// 2^30 / sqrt(x) from the 49-entry table with linear interpolation; 0x3FFFFFFF for x <= 0.
G729_STEP int32_t InvSqrtOf(int32_t x) {
    if (x <= 0) return 0x3FFFFFFF;
    const int e = Norm32(x);
    x = ShlW(x, e);
    if (((30 - e) & 1) == 0) x >>= 1;
    const int s = ((30 - e) >> 1) + 1;
    const int32_t i = (x >> 25) - 16;
    const int32_t a = (x >> 10) & 0x7FFF;
    const int32_t L = int32_t(kTabSqr[i]) * 65536 - 2 * a * (kTabSqr[i] - kTabSqr[i + 1]);
    return L >> s;
}

// Negation that saturates: the most negative value becomes the most positive one.
G729_STEP int32_t NegSat32(int32_t x) { return x == INT32_MIN ? INT32_MAX : -x; }

// The recursion of any order 1..30 on normalised autocorrelations (pointers and order already
// checked). Sums and updates wrap modulo 2^32; 12 with nothing written when ill-conditioned.
G729_STEP SpStatus LevinsonDurbinSteps(const int32_t* r, int32_t order, int16_t* pLpc, int16_t* pRc,
                                       int16_t* pEnergy) {
    if (Abs32(r[0]) < 65536) return kStsOverflow;
    int32_t a[31] = {0}, an[31] = {0};
    int16_t rc[30];
    int32_t K = Div32(Abs32(r[1]), r[0]);
    if (r[1] > 0) K = NegSat32(K);
    rc[0] = Hi16(K);
    a[1] = K >> 4;
    int32_t alpha = Mpy32(r[0], SubW(INT32_MAX, Abs32(Mpy32(K, K))));
    int e = Norm32(alpha);
    alpha = ShlW(alpha, e);
    for (int32_t i = 1; i < order; ++i) {
        if (Abs32(alpha) < 65536) return kStsOverflow;
        int32_t t = 0;
        for (int32_t j = 1; j <= i; ++j) t = AddW(t, Mpy32(r[j], a[i + 1 - j]));
        t = AddW(ShlW(t, 4), r[i + 1]);
        K = Div32(Abs32(t), alpha);
        if (t > 0) K = NegSat32(K);
        K = ShlSat32(K, e);
        const int16_t k16 = Hi16(K);
        if (Abs16(k16) > 32750) return kStsOverflow;
        rc[i] = k16;
        for (int32_t j = 1; j <= i; ++j) an[j] = AddW(a[j], Mpy32(K, a[i + 1 - j]));
        an[i + 1] = K >> 4;
        for (int32_t j = 1; j <= i + 1; ++j) a[j] = an[j];
        alpha = Mpy32(alpha, SubW(INT32_MAX, Abs32(Mpy32(K, K))));
        const int jn = Norm32(alpha);
        alpha = ShlW(alpha, jn);
        e = int16_t(e + jn);
    }
    *pEnergy = int16_t(Shr(alpha, e + 16));
    pLpc[0] = 4096;
    for (int32_t j = 1; j <= order; ++j) pLpc[j] = Sat16((int64_t(a[j]) + 0x4000) >> 15);
    for (int32_t j = 0; j < order; ++j) pRc[j] = rc[j];
    return kStsNoErr;
}

// The doubled symmetric sum with the shifts that make it fit 32 bits, the second operand's
// shift growing first (pointers and length already checked).
G729_STEP void DotProdAutoScaleSteps(const int16_t* p1, const int16_t* p2, int32_t len, int32_t* pDp,
                                     int32_t* pScale) {
    int s1 = 0, s2 = 0;
    bool secondNext = true;
    for (;;) {
        int64_t S = int64_t(p1[0] >> s1) * (p2[0] >> s2);
        for (int32_t i = 1; i < len; ++i) S += 2 * int64_t(p1[i] >> s1) * (p2[i] >> s2);
        if (S >= INT32_MIN && S <= INT32_MAX) {
            *pDp = int32_t(S);
            *pScale = s1 + s2;
            return;
        }
        if (secondNext) ++s2;
        else ++s1;
        secondNext = !secondNext;
    }
}

#undef G729_STEP

}  // namespace g729
