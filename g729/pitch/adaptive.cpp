// Adaptive codebook: fractional-lag vector decoding, the reduced-complexity closed-loop
// search, the pitch gain, the target update and the pitch-sharpening filter.
// The search writes only positions 154..193 of the caller's excitation buffer.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"
#include "g729/tables/tables.h"

namespace g729 {

// Builds 40 samples at pExc[154] by interpolating the excitation at a delay of T + f/3 with 20
// taps, ten on either side of the delayed point.
SpStatus spDecodeAdaptiveVector_G729_16s_I_ref(const int16_t* pLagFrac, int16_t* pExc) {
    if (!pExc || !pLagFrac) return kStsNullPtrErr;
    int32_t T = pLagFrac[0], f = pLagFrac[1];
    // These limits bound the reads. T = 144 with f = 1 reaches back to pExc[0]. With T = 18 the
    // furthest sample ahead is still 8 before the one being written, so short lags reuse samples
    // produced earlier in the loop, which must therefore run upwards.
    if (T < 18 || T > 144 || f < -1 || f > 1) return kStsBadArgErr;
    int p, b;
    if (f == 0) {
        p = 0;
        b = 154 - T;
    } else if (f == -1) {
        p = 1;
        b = 154 - T;
    } else {
        // A delay of T + 1/3 is handled as T + 1 less 2/3, hence the base one sample earlier and
        // phase 2.
        p = 2;
        b = 153 - T;
    }
    int32_t c1[10], c2[10];
    for (int i = 0; i < 10; ++i) {
        c1[i] = kInter3l[p + 3 * i];
        c2[i] = kInter3l[3 - p + 3 * i];
    }
    for (int n = 0; n < 40; ++n) {
        int x = b + n;
        int32_t acc;
        int32_t pair = int32_t(pExc[x]) + pExc[x + 1];
        if ((pair < 0 ? -pair : pair) >= 9656) {
            // Near full scale the sum follows the saturating multiply-accumulate order.
            int64_t a = 0;
            for (int i = 0; i < 10; ++i) {
                a = Sat32(a + 2 * int64_t(pExc[x - i]) * c1[i]);
                a = Sat32(a + 2 * int64_t(pExc[x + 1 + i]) * c2[i]);
            }
            acc = int32_t(a);
        } else {
            int64_t a = 0;
            for (int i = 0; i < 10; ++i) a += int64_t(pExc[x - i]) * c1[i] + int64_t(pExc[x + 1 + i]) * c2[i];
            acc = Wrap32(2 * a);
        }
        pExc[154 + n] = Sat16((int64_t(acc) + 32768) >> 16);
    }
    return kStsNoErr;
}

namespace {
// The plain 32-bit dot product (wrapping) of 40 samples from the exact 64-bit one.
int32_t WrapDot(const AdaptiveSearchKernels& k, const int16_t* a, const int16_t* b) {
    int64_t s;
    k.dot64(a, b, 40, &s);
    return Wrap32(s);
}
}  // namespace

// Correlates the target with the impulse response once, so a candidate lag costs one dot product
// instead of a filtering pass. The integer lag is chosen first, then fractions of a third around
// it. On success pExc[154..193] and pAdapt hold the chosen vector.
SpStatus kernAdaptiveCodebookSearch_G729A_16s(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                              int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe,
                                              const AdaptiveSearchKernels& k) {
    if (!pTarget || !pImpulse || !pExc || !pLagFrac || !pAdapt) return kStsNullPtrErr;
    if (lag < 18 || lag > 145 || (subframe != 0 && subframe != 1)) return kStsRangeErr;
    int32_t tmin, tmax;
    if (subframe == 0) {
        // The window slides at its limits rather than shrinking, keeping 7 candidates here and 10
        // in the second subframe. Lag 142 would give 139..145 and becomes 137..143.
        tmin = lag - 3 < 20 ? 20 : lag - 3;
        tmax = tmin + 6;
        if (tmax > 143) {
            tmax = 143;
            tmin = 137;
        }
    } else {
        tmin = lag - 5 < 20 ? 20 : lag - 5;
        tmax = tmin + 9;
        if (tmax > 143) {
            tmax = 143;
            tmin = 134;
        }
    }
    int16_t d[40];
    k.crossCorr(pImpulse, pTarget, 40, d);
    int32_t best = INT32_MIN;
    int32_t T0 = tmin;
    // For lags below 40 the product also reads from pExc[154] onwards, so the caller must have
    // filled those positions, and this loop must finish before the first decode overwrites them.
    for (int32_t t = tmin; t <= tmax; ++t) {
        int64_t s;
        k.dot64(d, pExc + 154 - t, 40, &s);
        int32_t c = Sat32(2 * s);
        // The strict comparison keeps the shortest lag on a tie, including ties between saturated
        // sums.
        if (c > best) {
            best = c;
            T0 = t;
        }
    }
    int16_t pair[2] = {int16_t(T0), 0};
    k.decode(pair, pExc);
    int16_t frac = 0;
    // In the first subframe, lags above 84 stay at integer resolution.
    if (subframe == 1 || T0 <= 84) {
        int16_t saved[40];
        int32_t maxScore;
        maxScore = WrapDot(k, d, pExc + 154);
        // Decoding overwrites the same 40 positions, so the best vector so far is kept aside.
        spCopy_16s_ref(pExc + 154, saved, 40);
        pair[1] = -1;
        k.decode(pair, pExc);
        int32_t score;
        score = WrapDot(k, d, pExc + 154);
        // Fraction 0 is scored first and needs to be strictly beaten, so it wins ties.
        if (score > maxScore) {
            maxScore = score;
            frac = -1;
            spCopy_16s_ref(pExc + 154, saved, 40);
        }
        pair[1] = 1;
        k.decode(pair, pExc);
        score = WrapDot(k, d, pExc + 154);
        // If +1 wins, its vector is already in place; otherwise the saved one is put back.
        if (score > maxScore) frac = 1;
        else spCopy_16s_ref(saved, pExc + 154, 40);
    }
    spCopy_16s_ref(pExc + 154, pAdapt, 40);
    pLagFrac[0] = int16_t(T0);
    pLagFrac[1] = frac;
    return kStsNoErr;
}

SpStatus spAdaptiveCodebookSearch_G729A_16s_ref(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                                int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe) {
    static const AdaptiveSearchKernels kRef = {spDecodeAdaptiveVector_G729_16s_I_ref, spCrossCorr_NormM_16s_ref,
                                               kernDotProd_16s64s_ref};
    return kernAdaptiveCodebookSearch_G729A_16s(lag, pTarget, pImpulse, pExc, pLagFrac, pAdapt, subframe, kRef);
}

// Gets the filtered vector by running pAdapt through the synthesis filter from a zero state, then
// computes the gain against the target. coeff is local, so the caller receives just the vector and
// the gain.
SpStatus spAdaptiveCodebookGain_G729A_16s_ref(const int16_t* pTarget, const int16_t* pLpc, const int16_t* pAdapt,
                                              int16_t* pFiltered, int16_t* pGain) {
    if (!pTarget || !pLpc || !pAdapt || !pFiltered || !pGain) return kStsNullPtrErr;
    spSynthesisFilter_NR_16s_Sfs_ref(pLpc, pAdapt, pFiltered, 40, 12, nullptr);
    int16_t coeff[4];
    kernPitchGain_G729_16s_ref(0, pFiltered, pTarget, coeff, pGain);
    return kStsNoErr;
}

// Same gain computation, but the filtered vector comes from convolution with the impulse response
// instead of the recursive filter.
SpStatus spAdaptiveCodebookGain_G729_16s_ref(const int16_t* pTarget, const int16_t* pImpulse, const int16_t* pAdapt,
                                             int16_t* pFiltered, int16_t* pGain) {
    if (!pTarget || !pImpulse || !pAdapt || !pFiltered || !pGain) return kStsNullPtrErr;
    kernConvPartial_16s_Sfs_ref(pAdapt, pImpulse, pFiltered, 40, 12);
    int16_t coeff[4];
    kernPitchGain_G729_16s_ref(0, pFiltered, pTarget, coeff, pGain);
    return kStsNoErr;
}

// The contribution wraps on overflow rather than saturating: the target is formed exactly as
// the decoder-side arithmetic expects, and a wrapped sample is the specified result.
SpStatus spAdaptiveCodebookContribution_G729_16s_ref(int32_t gain, const int16_t* pY, const int16_t* pX,
                                                     int16_t* pDst) {
    if (!pY || !pX || !pDst) return kStsNullPtrErr;
    const int32_t g = int16_t(uint16_t(uint32_t(gain) & 0xFFFF));
    // The gain is Q14, so 16384 subtracts pY unchanged and 8192 subtracts half. The shift rounds
    // down: at gain 8192 a pY of -1 contributes -1, not 0.
    for (int n = 0; n < 40; ++n) pDst[n] = Wrap16(int32_t(pX[n]) - ((g * pY[n]) >> 14));
    return kStsNoErr;
}

// Adds a Q15-scaled copy from lag samples back, in place. Once n reaches lag it reads filtered
// samples, so echoes repeat: with gain 16384 and lag 20, a lone 1000 at position 0 leaves 500 at
// 20 and 250 at 40. The lag samples before pSrcDst must be valid.
SpStatus spHarmonicFilter_16s_I_ref(int16_t gain, int32_t lag, int16_t* pSrcDst, int32_t len) {
    if (!pSrcDst) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    for (int32_t n = 0; n < len; ++n) {
        int32_t t = Wrap16((int32_t(gain) * pSrcDst[n - lag]) >> 15);
        pSrcDst[n] = Wrap16(int32_t(pSrcDst[n]) + t);
    }
    return kStsNoErr;
}

// Finds the lag with the largest correlation of pSrc with its own past, so lagMax samples of
// history must precede it. An empty lag range returns INT32_MIN and lag 0.
SpStatus spAutoCorrLagMax_16s32s_ref(const int16_t* pSrc, int32_t len, int32_t lagMin, int32_t lagMax,
                                     int32_t* pMax, int32_t* pLag) {
    if (!pSrc || !pMax || !pLag) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    int32_t best = INT32_MIN, lag = 0;
    for (int32_t t = lagMin; t <= lagMax; ++t) {
        uint32_t s = 0;
        for (int32_t j = 0; j < len; ++j) s += uint32_t(int32_t(pSrc[j]) * pSrc[j - t]);
        // Sums are compared before the saturating doubling, so two large values that would both
        // clip are still told apart. Equal sums keep the smaller lag.
        if (int32_t(s) > best) {
            best = int32_t(s);
            lag = t;
        }
    }
    *pMax = lagMin > lagMax ? INT32_MIN : Double32(best);
    *pLag = lag;
    return kStsNoErr;
}

}  // namespace g729
