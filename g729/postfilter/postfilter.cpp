// Annex A postfilter primitives: integer-delay long-term postfilter, tilt compensation and
// adaptive gain control, each on one 40-sample subframe. Nothing is written on an error.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {
int16_t RoundG(int32_t x) { return x >= 0x7FFF8000 ? int16_t(32767) : int16_t((int64_t(x) + 32768) >> 16); }
}  // namespace

SpStatus kernLongTermPostFilter_G729A_16s(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,
                                          int16_t* pResidual, int16_t* pOut, const PostfilterKernels& k) {
    if (!pSpeech || !pLpc || !pResidual || !pOut) return kStsNullPtrErr;
    const int32_t T0 = int16_t(uint16_t(uint32_t(lag) & 0xFFFF));
    if (T0 < 18 || T0 > 145) return kStsRangeErr;
    int16_t* r = pResidual + 154;
    k.residual(pSpeech, pLpc, r);

    int16_t scBuf[183];
    int16_t* sc = scBuf + 143;
    spRShiftC_16s_ref(pResidual + 11, 2, scBuf, 183);

    int32_t lo = T0 + 3 > 143 ? 137 : T0 - 3;
    int32_t hi = T0 + 3 > 143 ? 143 : T0 + 3;
    int32_t cmax, T;
    k.lagMax(sc, 40, lo, hi, &cmax, &T);
    if (cmax < 0) cmax = 0;

    int32_t Ed, E0;
    k.energy(sc - T, 40, 0, &Ed);
    k.energy(sc, 40, 0, &E0);
    int32_t en = Sat32(2 * int64_t(Ed) + 1), en0 = Sat32(2 * int64_t(E0) + 1);

    int32_t mx = cmax > en ? cmax : en;
    if (en0 > mx) mx = en0;
    int j = Norm32(mx);
    int16_t cm = RoundG(ShlW(cmax, j)), e = RoundG(ShlW(en, j)), e0 = RoundG(ShlW(en0, j));

    if (2 * int64_t(cm) * cm < int64_t(e) * e0) {
        spCopy_16s_ref(r, pOut, 40);
        return kStsNoErr;
    }
    int32_t g0, g;
    // A pitch gain of 1 or more takes the fixed weights: at equal energies the weights are
    // exactly 2/3 and 1/3, not the quotient (c/4) / (c/4 + e/2) one step below 1/3.
    if (cm >= e) {
        g0 = 21845;
        g = 10923;
    } else {
        int32_t num = cm >> 2;
        int32_t den = Wrap16(num + (e >> 1));
        if (den <= 0) {
            g0 = 32767;
            g = 0;
        } else {
            g = (num * 32768) / den;
            g0 = 32767 - g;
        }
    }
    // Both products are summed before the one rounding, as the reference decoder's postfiltered
    // frames show (mixing two truncated products leaves some frames one step off).
    for (int n = 0; n < 40; ++n) pOut[n] = Sat16((g0 * r[n] + g * r[n - T] + 16384) >> 15);
    return kStsNoErr;
}

SpStatus kernPreemphasize_16s_I_ref(int16_t mu, int16_t* x, int32_t len, int16_t* pMem) {
    if (!x || !pMem) return kStsNullPtrErr;
    if (len <= 0) return kStsSizeErr;
    int16_t m = *pMem;
    int16_t last = x[len - 1];
    for (int32_t n = len - 1; n >= 1; --n) x[n] = Sat16(int32_t(x[n]) - ((int32_t(mu) * x[n - 1]) >> 15));
    x[0] = Sat16(int32_t(x[0]) - ((int32_t(mu) * m) >> 15));
    *pMem = last;
    return kStsNoErr;
}

SpStatus kernTiltCompensation_G729A_16s(const int16_t* pCoeffs, int16_t* pSignal, const PostfilterKernels& k) {
    if (!pCoeffs || !pSignal) return kStsNullPtrErr;
    int16_t x[22] = {0};
    for (int i = 0; i < 11; ++i) x[i] = pCoeffs[i];
    int16_t h[22];
    k.synthesis(pCoeffs + 11, x, h, 22, 12, nullptr);
    int32_t r0, r1;
    k.dot(h, h, 22, &r0);
    k.dot(h, h + 1, 21, &r1);
    if (r1 <= 0) {
        pSignal[-1] = pSignal[39];
        return kStsNoErr;
    }
    // mu = 0.8 r1 / r0 in Q15, rounded once from the full correlations.
    const int64_t den = 10 * int64_t(uint32_t(r0));
    int64_t mu64 = den > 0 ? (int64_t(r1) * 262144 + den / 2) / den : 32767;
    const int16_t mu = int16_t(mu64 > 32767 ? 32767 : mu64);
    return k.preemphasis(mu, pSignal, 40, pSignal - 1);
}

namespace {
// floor(sqrt(v)) of a non-negative value.
int64_t IntSqrt64(int64_t v) {
    int64_t r = 0;
    for (int64_t bit = int64_t(1) << 62; bit > 0; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return r;
}
}  // namespace

// Subframe energy of the gain control: the sum of x*x/16, each term truncated, saturated.
// Truncating the terms (not the samples) makes a subframe of samples within -3..3 count as
// silent whatever their signs, as the reference decoder treats it: that subframe is left
// unscaled and the next one starts from a zero gain.
int32_t kernGainControlEnergy_G729A_16s_ref(const int16_t* x) {
    int64_t sum = 0;
    for (int n = 0; n < 40; ++n) sum += (int32_t(x[n]) * x[n]) >> 4;
    return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

SpStatus kernGainControl_G729A_16s_I(const int16_t* pRef, int16_t* pSignal, int16_t* pGain,
                                     const PostfilterKernels& k) {
    if (!pRef || !pSignal || !pGain) return kStsNullPtrErr;
    int32_t E = k.gainEnergy(pSignal);
    int32_t Eo = E > 0x3FFFFFFF ? INT32_MAX : 2 * E;
    if (Eo == 0) {
        *pGain = 0;
        return kStsNoErr;
    }
    E = k.gainEnergy(pRef);
    int32_t Ei = E > 0x3FFFFFFF ? INT32_MAX : 2 * E;
    // g0 = 0.1 sqrt(Ei / Eo) in Q12: the square root of Ei 2^24 / (100 Eo), rounded, at most
    // 3275 (a ratio of 64), so the gain stays within 16 bits.
    int32_t g0 = 0;
    if (Ei != 0) {
        const int64_t sq = (int64_t(Ei) << 26) / (100 * int64_t(Eo));  // (2 g0)^2
        int64_t r = IntSqrt64(sq);
        r = (r + 1) >> 1;
        g0 = int32_t(r > 3275 ? 3275 : r);
    }
    int32_t g = *pGain;
    for (int n = 0; n < 40; ++n) {
        g = ((g * 29491) >> 15) + g0;
        pSignal[n] = Sat16((int32_t(pSignal[n]) * g) >> 12);
    }
    *pGain = int16_t(g);
    return kStsNoErr;
}

const PostfilterKernels kPostfilterKernelsRef = {
    spResidualFilter_G729_16s_ref,  spAutoCorrLagMax_16s32s_ref,     kernEnergy_16s32s_ref,
    kernDotProd_16s32s_ref,         spSynthesisFilter_NR_16s_Sfs_ref, kernGainControlEnergy_G729A_16s_ref,
    kernPreemphasize_16s_I_ref};

SpStatus spLongTermPostFilter_G729A_16s_ref(int32_t lag, const int16_t* pSpeech, const int16_t* pLpc,
                                            int16_t* pResidual, int16_t* pOut) {
    return kernLongTermPostFilter_G729A_16s(lag, pSpeech, pLpc, pResidual, pOut, kPostfilterKernelsRef);
}

SpStatus spTiltCompensation_G729A_16s_ref(const int16_t* pCoeffs, int16_t* pSignal) {
    return kernTiltCompensation_G729A_16s(pCoeffs, pSignal, kPostfilterKernelsRef);
}

SpStatus spGainControl_G729A_16s_I_ref(const int16_t* pRef, int16_t* pSignal, int16_t* pGain) {
    return kernGainControl_G729A_16s_I(pRef, pSignal, pGain, kPostfilterKernelsRef);
}

}  // namespace g729
