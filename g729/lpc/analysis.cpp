// LPC analysis primitives: pre/post-processing high-pass filter, normalised autocorrelation,
// lag window, Levinson-Durbin recursion, inverse square root and the auto-scaled dot product.
// Failing calls write nothing; the filter state changes only on success.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/lpc/analysis_steps.h"
#include "g729/tables/tables.h"

namespace g729 {

// Covers the path from raw samples to predictor coefficients as separate stages, with the caller
// carrying the buffers between them. The high-pass state is sized, initialised and then passed to
// each filter call, and it is the one thing that persists between calls. Autocorrelation yields
// normalised values in the form the Levinson-Durbin recursion expects, and the lag window scales
// such values in place. The order-10 recursion is a wrapper over the general one, while the
// inverse square root and dot product stand alone.
SpStatus spHighPassFilterSize_G729_ref(int32_t* pSize) {
    if (!pSize) return kStsNullPtrErr;
    *pSize = int32_t(sizeof(HighPassFilterState_G729));
    return kStsNoErr;
}

SpStatus spHighPassFilterInit_G729_ref(const int16_t* c, HighPassFilterState_G729* s) {
    if (!c || !s) return kStsNullPtrErr;
    // Feedback coefficients come first in c, then the feed-forward ones from c[3]. Clearing both
    // histories makes the filter start from silence.
    s->a0 = c[0];
    s->a1 = c[1];
    s->a2 = c[2];
    s->b0 = c[3];
    s->b1 = c[4];
    s->b2 = c[5];
    s->y1 = s->y2 = 0;
    s->x1 = s->x2 = 0;
    return kStsNoErr;
}

SpStatus spHighPassFilter_G729_16s_ISfs_ref(int16_t* p, int32_t len, int32_t sf, HighPassFilterState_G729* s) {
    if (!p || !s) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (sf != 12 && sf != 13) return kStsScaleErr;
    int32_t y1 = s->y1, y2 = s->y2;
    int16_t x1 = s->x1, x2 = s->x2;
    for (int32_t i = 0; i < len; ++i) {
        // The input is kept before p[i] is overwritten, because the next two samples still need it
        // as x1 and x2.
        int16_t x0 = p[i];
        int32_t acc = AddW(Mpy32by16(y1, s->a1), Mpy32by16(y2, s->a2));
        acc = AddW(acc, 2 * int32_t(s->b0) * x0);
        acc = AddW(acc, 2 * int32_t(s->b1) * x1);
        acc = AddW(acc, 2 * int32_t(s->b2) * x2);
        // The history keeps this 32-bit y rather than the rounded output, so feedback retains the
        // low bits. With sf 13 it is stored one shift lower and the output makes up the
        // difference.
        int32_t y = ShlSat32(acc, sf == 12 ? 3 : 2);
        p[i] = sf == 12 ? RoundHi(y) : RoundHi(ShlSat32(y, 1));
        x2 = x1;
        x1 = x0;
        y2 = y1;
        y1 = y;
    }
    s->y1 = y1;
    s->y2 = y2;
    s->x1 = x1;
    s->x2 = x2;
    return kStsNoErr;
}

SpStatus spAutoCorr_NormE_16s32s_ref(const int16_t* pSrc, int32_t len, int32_t* pDst, int32_t lenDst,
                                     int32_t* pNorm) {
    if (!pSrc || !pDst || !pNorm) return kStsNullPtrErr;
    if (len < 1 || lenDst < 1) return kStsSizeErr;
    int32_t E;
    spDotProd_16s32s_Sfs_ref(pSrc, pSrc, len, &E, 0);
    // Above this limit 2 * E + 1 would not fit 32 bits; 0x3FFFFFFF itself gives exactly
    // 0x7FFFFFFF.
    if (E > 0x3FFFFFFF) return kStsOverflow;
    // The added 1 keeps r0 positive for an all-zero signal.
    int32_t r0 = 2 * E + 1;
    int n = Norm32(r0);
    pDst[0] = ShlW(r0, n);
    *pNorm = n;
    for (int32_t k = 1; k < lenDst; ++k) {
        uint32_t sk = 0;
        for (int32_t j = 0; j + k < len; ++j) sk += uint32_t(int32_t(pSrc[j]) * pSrc[j + k]);
        // The extra shift is the doubling already present in r0. For samples {1, 1}, r0 = 5 and n
        // = 28, so lag 1 becomes 1 << 29.
        pDst[k] = ShlSat32(int32_t(sk), n + 1);
    }
    return kStsNoErr;
}

SpStatus spAutoCorr_NormE_NR_16s_ref(const int16_t* pSrc, int32_t len, int16_t* pDst, int32_t lenDst,
                                     int32_t* pNorm) {
    if (!pSrc || !pDst || !pNorm) return kStsNullPtrErr;
    if (len < 1 || lenDst < 1) return kStsSizeErr;
    int32_t E;
    kernEnergy_16s32s_ref(pSrc, len, 0, &E);
    // Excess energy saturates here instead of failing as in the 32-bit variant, hence the 64-bit
    // lag sums below.
    int32_t r0 = E > 0x3FFFFFFF ? INT32_MAX : 2 * E;
    int n = Norm32(r0);
    r0 = ShlW(r0, n);
    *pNorm = n;
    pDst[0] = RoundHi(r0);
    for (int32_t k = 1; k < lenDst; ++k) {
        int64_t sk = 0;
        for (int32_t j = 0; j + k < len; ++j) sk += int32_t(pSrc[j]) * pSrc[j + k];
        int64_t v = sk * (int64_t(1) << (n + 1));
        int32_t c = Sat32(v);
        // From 0x7FFF8000 upwards, rounding would give 32768, which does not fit 16 bits.
        pDst[k] = c >= 0x7FFF8000 ? int16_t(32767) : int16_t((int64_t(c) + 32768) >> 16);
    }
    return kStsNoErr;
}

SpStatus spLagWindow_G729_32s_I_ref(int32_t* pSrcDst, int32_t len) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    if (len > 12) return kStsRangeErr;
    // Factor i is w(i + 1), so element 0 takes the weight of lag 1.
    for (int32_t i = 0; i < len; ++i) pSrcDst[i] = Mpy32(pSrcDst[i], LagWindowFactor(i));
    return kStsNoErr;
}

SpStatus spLevinsonDurbin_G729E_32s16s_ref(const int32_t* r, int32_t order, int16_t* pLpc, int16_t* pRc,
                                           int16_t* pEnergy) {
    if (!r || !pLpc || !pRc || !pEnergy) return kStsNullPtrErr;
    // The recursion's local arrays hold at most 30 orders. It reads order + 1 values from r and
    // writes order + 1 to pLpc.
    if (order < 1 || order > 30) return kStsRangeErr;
    return LevinsonDurbinSteps(r, order, pLpc, pRc, pEnergy);
}

SpStatus spLevinsonDurbin_G729_32s16s_ref(const int32_t* r, int16_t* pLpc, int16_t* pRc, int16_t* pEnergy) {
    // The general recursion sees the local rc instead, so it cannot catch a null pRc; it checks
    // the other pointers itself.
    if (!pRc) return kStsNullPtrErr;
    int16_t rc[10];
    SpStatus st = spLevinsonDurbin_G729E_32s16s_ref(r, 10, pLpc, rc, pEnergy);
    if (st == kStsNoErr) {
        pRc[0] = rc[0];
        pRc[1] = rc[1];
    }
    return st;
}

SpStatus spInvSqrt_32s_I_ref(int32_t* p, int32_t len) {
    if (!p) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    // Zero and negative elements become 0x3FFFFFFF and raise no error.
    for (int32_t k = 0; k < len; ++k) p[k] = InvSqrtOf(p[k]);
    return kStsNoErr;
}

SpStatus spDotProdAutoScale_16s32s_Sfs_ref(const int16_t* p1, const int16_t* p2, int32_t len, int32_t* pDp,
                                           int32_t* pScale) {
    if (!p1 || !p2 || !pDp || !pScale) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    // With p1 = p2 = {0, -32768} the sum is 2^31, one too large; shifting the second operand once
    // gives 2^30 and a scale of 1.
    DotProdAutoScaleSteps(p1, p2, len, pDp, pScale);
    return kStsNoErr;
}

}  // namespace g729
