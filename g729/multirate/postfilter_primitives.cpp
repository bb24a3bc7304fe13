// Primitives of the full G.729 postfilter: the pitch postfilter at 1/8-sample resolution, the
// short-term filter A(z/0.55)/A(z/0.7) with its impulse response, the tilt compensation and the
// adaptive gain control.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/primitives.h"

namespace g729 {

// Filters 40 samples through (1 + c z^-1) / (1 - |c|). pSrc[0] is the sample before the subframe,
// so 41 samples are read, and pSrc[n + 1] lines up with pDst[n].
SpStatus spTiltCompensation_G729E_16s_ref(int32_t k1in, const int16_t* pSrc, int16_t* pDst) {
    if (!pSrc || !pDst) return kStsNullPtrErr;
    const int32_t k1 = Wrap16(k1in);
    // c is k1 weighted by 0.2 when k1 is positive and by 0.9 otherwise, in Q15.
    const int16_t c = Wrap16((k1 * (k1 > 0 ? 6554 : 29491) + 16384) >> 15);
    const int32_t d = c == 0 ? 32767 : 32768 - (c < 0 ? -int32_t(c) : int32_t(c));
    // The gain g is Q14 for positive k1 and Q11 otherwise, since 1 / (1 - |c|) can reach about 10
    // in the second case. With k1 = -32768, c = -29491, d = 3277 and g = 20478, which still fits
    // 16 bits. The shift s and rounding r follow the same choice.
    const int32_t r = k1 > 0 ? 16384 : 2048, s = k1 > 0 ? 15 : 12;
    const int32_t g = (r * 32768) / d;
    const int32_t m = c >> 1;
    for (int n = 0; n < 40; ++n) {
        const int16_t t = Sat16(int32_t(pSrc[n + 1]) + ((m * pSrc[n] + 8192) >> 14));
        pDst[n] = Sat16((2 * int64_t(t) * g + r) >> s);
    }
    return kStsNoErr;
}

// Derives k1 = -r1/r0 from the 20-sample impulse response and filters in place. pSignal[-1] must
// already hold the last sample of the previous subframe before tilt compensation.
SpStatus spTiltCompensation_G729_16s_ref(const int16_t* pImpulse, int16_t* pSignal) {
    if (!pImpulse || !pSignal) return kStsNullPtrErr;
    int32_t R[2], norm = 0;
    const SpStatus st = spAutoCorr_NormE_16s32s_ref(pImpulse, 20, R, 2, &norm);
    const int16_t r0 = Hi16(R[0]), r1 = Hi16(R[1]);
    const int16_t a = Abs16(r1);
    // A k1 of 0 is kept when the autocorrelation fails or its values are unusable; c is then 0 and
    // g is 2048, so the signal passes through unchanged.
    int16_t k1 = 0;
    if (st == kStsNoErr && r0 >= a && r0 > 0) {
        k1 = Wrap16((int32_t(a) * 32768) / r0);
        if (r1 > 0) k1 = Wrap16(-int32_t(k1));
    }
    // The filter needs the unmodified previous sample, so its output goes to a separate buffer;
    // writing straight to pSignal would turn it into a recursive filter.
    int16_t out[40];
    spTiltCompensation_G729E_16s_ref(k1, pSignal - 1, out);
    spCopy_16s_ref(out, pSignal, 40);
    return kStsNoErr;
}

// Pulls the level of pSignal towards that of pRef with a gain smoothed per sample. pGain carries
// the Q14 gain from one subframe to the next.
SpStatus spGainControl_G729_16s_I_ref(const int16_t* pRef, int16_t* pSignal, int16_t* pGain) {
    if (!pRef || !pSignal || !pGain) return kStsNullPtrErr;
    auto absSum = [](const int16_t* x) {
        int32_t s = 0;
        for (int n = 0; n < 40; ++n) s += Abs16(x[n]);
        return s;
    };
    const int32_t sIn = absSum(pRef);
    int32_t g0 = 0;
    // A silent reference leaves g0 at 0, so the gain decays. A silent signal with a non-silent
    // reference resets the stored gain to 0 instead, which also avoids dividing by zero.
    if (sIn != 0) {
        const int32_t sOut = absSum(pSignal);
        if (sOut == 0) {
            *pGain = 0;
            return kStsNoErr;
        }
        g0 = kernGainControlTarget_G729(sIn, sOut);
    }
    int32_t gain = *pGain;
    for (int n = 0; n < 40; ++n) {
        // 32358 is 0.9875 in Q15, so the gain settles near g0 / 0.0125. Over 40 samples the old
        // gain's weight falls to about 0.6.
        gain = ((gain * 32358 + 16384) >> 15) + g0;
        pSignal[n] = Sat16((int32_t(pSignal[n]) * gain + 8192) >> 14);
    }
    *pGain = Wrap16(gain);
    return kStsNoErr;
}

// Divides normalised mantissas and puts the exponent difference back afterwards. For sums 1000 and
// 2000 both mantissas are 32000, q is 16384 and e ends at 1, giving g = 8192 (0.5 in Q14) and a
// result of 103.
int32_t kernGainControlTarget_G729(int32_t sIn, int32_t sOut) {
    const int eIn = Norm32(sIn), eOut = Norm32(sOut);
    const int32_t num = ShlW(sIn, eIn) >> 16, den = ShlW(sOut, eOut) >> 16;
    int32_t e = eIn - eOut + 1, q;
    if (num < den) {
        q = (num * 32768) / den;
    } else {
        // A quotient of 1 or more does not fit Q15, so it is formed in Q14 as 1 plus the excess,
        // and e drops by one to match.
        q = ((((num - den) * 32768) / den) >> 1) + 16384;
        --e;
    }
    const int32_t g = e > 0 ? Shr(q, e) : Sat16(int64_t(q) << (-e > 16 ? 16 : -e));
    return (g * 410 + 16384) >> 15;
}

// Applies 1/A(z/0.7) to pSrc, which must already have passed through A(z/0.55); the numerator is
// used here just for the impulse response. The ten samples before pDst must hold the previous
// outputs.
SpStatus spShortTermPostFilter_G729_16s_ref(const int16_t* pA, const int16_t* pSrc, int16_t* pDst,
                                            int16_t* pImpulse) {
    if (!pA || !pSrc || !pDst || !pImpulse) return kStsNullPtrErr;
    static const int16_t kP070[11] = {32767, 22938, 16057, 11240, 7868, 5508, 3856, 2699, 1889, 1322, 925};
    static const int16_t kP055[11] = {32767, 18022, 9912, 5451, 2998, 1649, 907, 499, 274, 151, 83};
    int16_t ad[11], an[11];
    spMul_NR_16s_Sfs_ref(pA, kP070, ad, 11, 15);
    spMul_NR_16s_Sfs_ref(pA, kP055, an, 11, 15);
    int16_t seq[51] = {};
    for (int i = 0; i < 11; ++i) seq[i] = an[i];
    // Filtering the zero-padded numerator coefficients from a zero state yields the first 20
    // samples of the combined impulse response.
    spSynthesisFilter_NR_16s_Sfs_ref(ad, seq, pImpulse, 20, 12, nullptr);
    int32_t S = 0;
    for (int n = 0; n < 20; ++n) S += Abs16(pImpulse[n]);
    // g is the sum of magnitudes in Q10, where 1024 means 1.0.
    const int32_t g = Sat16(S >> 2);
    int16_t work[50];
    for (int k = 0; k < 10; ++k) work[k] = pDst[k - 10];
    // The input is attenuated but not amplified. A sum of 8192 gives g = 2048 and a factor of
    // 16384, or 0.5 in Q15. Building the input in work also lets pSrc and pDst be the same buffer.
    if (g > 1024) spMulC_NR_16s_Sfs_ref(pSrc, int16_t(33554432 / g), work + 10, 40, 15);
    else spCopy_16s_ref(pSrc, work + 10, 40);
    const SpStatus st = spSynthesisFilter_NR_16s_Sfs_ref(ad, work + 10, pDst, 40, 12, work);
    return st;
}

namespace {

int32_t EnergyDoubled(const int16_t* x, int n, const FullRateKernels& kn) {
    int32_t e = 0;
    kn.energy(x, n, 0, &e);
    return Double32(e);
}

// The G.729 32-by-16-bit product 2 (hi v + ((lo v) >> 15)).
int32_t Mpy(int32_t X, int16_t v) {
    // lo takes bits 1 to 15, so the lowest bit of X has no effect on the product.
    const int32_t hi = X >> 16, lo = (X >> 1) & 32767;
    return Wrap32(2 * (int64_t(hi) * v + ((int64_t(lo) * v) >> 15)));
}

}  // namespace

void kernLongTermSearch_G729_16s_ref(int32_t lag, const int16_t* s, int16_t* pDelay, int16_t* pPhase, int16_t* pNum,
                                     int16_t* pDen, int16_t* pShNum, int16_t* pShDen, int16_t* pInterp,
                                     int16_t* pOffset) {
    kernLongTermSearch_G729_16s(lag, s, pDelay, pPhase, pNum, pDen, pShNum, pShDen, pInterp, pOffset,
                                kFullRateKernelsRef);
}

// Picks the best integer lag of three, then tests 14 fractional delays around it and checks that
// the winner predicts s well enough. The outputs start in the off state, so the early returns need
// no cleanup.
void kernLongTermSearch_G729_16s(int32_t lag, const int16_t* s, int16_t* pDelay, int16_t* pPhase, int16_t* pNum,
                                 int16_t* pDen, int16_t* pShNum, int16_t* pShDen, int16_t* pInterp, int16_t* pOffset,
                                 const FullRateKernels& kn) {
    *pDelay = 0;
    *pPhase = 0;
    *pNum = 0;
    *pDen = 1;
    const int32_t E = EnergyDoubled(s, 40, kn);
    if (E == 0) return;
    // Brings the energy down to a 15-bit mantissa without ever shifting left: E = 1000000 gives
    // shE = 5 and ener = 31250.
    int32_t shE = 16 - Norm32(E);
    int16_t ener;
    if (shE > 0) {
        ener = Wrap16(E >> shE);
    } else {
        shE = 0;
        ener = Wrap16(E);
    }
    int32_t C = 0, L = 0;
    if (kn.lagMax3) L = lag - 1 + kn.lagMax3(s, s - (lag - 1), &C);
    else kn.lagMax(s, 40, lag - 1, lag + 1, &C, &L);
    if (C <= 0) return;
    // The 15 candidate energies: E_L, then D0_f and D1_f for f = 1..7.
    int32_t den[15];
    den[0] = EnergyDoubled(s - L, 40, kn);
    if (den[0] <= 0) return;
    // One 41-sample signal serves two delays: R[0..39] is delay L + 1 - f/8 and R[1..40] is L -
    // f/8. Their energies share the middle 39 samples and differ in one end sample.
    for (int f = 1; f <= 7; ++f) {
        int16_t* R = pInterp + 41 * (f - 1);
        kn.fir(kTabHupS[8 - f - 1], s - L - 2, 4, R, 41);
        int32_t e = 0;
        kn.energy(R + 1, 39, 0, &e);
        den[2 * f - 1] = AddW(2 * e, 2 * int32_t(R[0]) * R[0]);
        den[2 * f] = AddW(2 * e, 2 * int32_t(R[40]) * R[40]);
    }
    int32_t Dmax = 0;
    for (int32_t d : den)
        if (d > Dmax) Dmax = d;
    if (Dmax < 32768) return;
    const int32_t shDen = 16 - Norm32(Dmax);
    // A correlation cannot exceed the larger of the two energies, so the larger of their shifts
    // also fits it into 16 bits.
    const int32_t shNum = shDen > shE ? shDen : shE;
    kn.rshift32I(shDen, den, 15);
    int16_t N = Wrap16(C >> shNum), D = Wrap16(den[0]);
    // Offset 1 with phase 0 stands for the integer delay, because the delay is finally written as
    // L + 1 - bestO.
    int32_t bestO = 1, bestP = 0;
    for (int f = 1; f <= 7; ++f) {
        // c1 = 2 sum s[n] R_f[n], c0 = 2 sum s[n] R_f[n + 1]: the delays 0 and 1 of R_f + 1.
        int32_t c[2];
        kn.crossDelay(s, pInterp + 41 * (f - 1) + 1, 40, c, 2);
        // Swapped so that index o matches both the start of the delayed signal in R_f and the
        // order of den.
        const int32_t cand[2] = {c[1], c[0]};
        for (int o = 0; o < 2; ++o) {
            if (cand[o] <= 0) continue;
            const int16_t n2 = Wrap16(cand[o] >> shNum), d2 = Wrap16(den[2 * f - 1 + o]);
            const int32_t Q = Wrap32(2 * int64_t(N) * N), q = Wrap32(2 * int64_t(n2) * n2);
            // Compares n2²/d2 with N²/D by cross-multiplication, so no division is needed; ties
            // keep the earlier candidate. For N = 100, D = 200 against n2 = 110, d2 = 220 the
            // sides are 146 and 134, so the new one wins.
            if (Mpy(q, D) > Mpy(Q, d2)) {
                N = n2;
                D = d2;
                bestO = o;
                bestP = f;
            }
        }
    }
    if (N == 0 || D <= 1) return;
    int32_t P = Wrap32(2 * int64_t(ener) * D);
    int32_t Q = Wrap32(2 * int64_t(N) * N);
    // The extra 1 halves P, so the filter stays on when the squared correlation is at least half
    // the product of the energies. With equal shifts and ener = D = 20000, N must reach 14143.
    const int32_t t = 2 * shNum + 1 - shE - shDen;
    if (t < 0) Q = Shr(Q, -t);
    if (t > 0) P = Shr(P, t);
    if (Q < P) return;
    *pDelay = int16_t(L + 1 - bestO);
    *pPhase = int16_t(bestP);
    *pNum = N;
    *pDen = D;
    *pShNum = int16_t(shNum);
    *pShDen = int16_t(shDen);
    *pOffset = int16_t(bestO);
}

void kernCrossCorrDelay_16s32s_ref(const int16_t* x, const int16_t* y, int32_t len, int32_t* dst, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        // Unsigned accumulation makes the 32-bit wrap well defined.
        uint32_t s = 0;
        for (int32_t j = 0; j < len; ++j) s += uint32_t(int32_t(x[j]) * y[j - k]);
        dst[k] = Double32(int32_t(s));
    }
}

// The taps run forward from x[i], so n + ntaps - 1 input samples are read: 44 for 41 outputs with
// 4 taps.
SpStatus kernInterpolateFIR_16s_ref(const int16_t* taps, const int16_t* x, int32_t ntaps, int16_t* y, int32_t n) {
    if (!taps || !x || !y) return kStsNullPtrErr;
    if (ntaps <= 0 || n <= 0) return kStsSizeErr;
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = 0;
        for (int32_t j = 0; j < ntaps; ++j) s = AddW(s, MulW(taps[j], x[i + j]));
        y[i] = Wrap16(AddW(s, 16384) >> 15);
    }
    return kStsNoErr;
}

SpStatus spLongTermPostFilter_G729_16s_ref(int32_t gamma, int32_t lag, const int16_t* pSrc, int16_t* pDst,
                                           int16_t* pVoicing) {
    return kernLongTermPostFilter_G729_16s(gamma, lag, pSrc, pDst, pVoicing, kFullRateKernelsRef);
}

// Searches on a scaled copy, refines a fractional delay with the 16-tap filter, then mixes the
// delayed signal into pSrc. pSrc needs 152 samples of history and must not overlap pDst, which
// serves as scratch before the final mix reads pSrc.
SpStatus kernLongTermPostFilter_G729_16s(int32_t gammaIn, int32_t lag, const int16_t* pSrc, int16_t* pDst,
                                         int16_t* pVoicing, const FullRateKernels& kn) {
    if (!pSrc || !pDst || !pVoicing) return kStsNullPtrErr;
    const int32_t gamma = Wrap16(gammaIn);
    // The search can return a delay of lag + 2, and the long filter starts 7 samples further back:
    // 143 + 2 + 7 is exactly the 152 samples of history.
    if (lag < 18 || lag > 143 || gamma < 0 || gamma > 16384) return kStsRangeErr;
    int32_t sc;
    if (kn.longTermScale) {
        kn.longTermScale(pSrc - 152, &sc);
    } else {
        // The OR of the magnitudes has the highest set bit of their maximum.
        int32_t m = 0;
        for (int n = -152; n < 40; ++n) m |= Abs16(pSrc[n]);
        // Scales the peak to 12 bits, so a doubled 40-sample energy stays below 2^31. A peak of
        // 20000 gives sc = 3 and becomes 2500; a peak of 100 gives -5 and becomes 3200.
        sc = 3 - Norm16(int16_t(m));
    }
    int16_t sig[192];
    if (sc > 0) kn.rshift(pSrc - 152, sc, sig, 192);
    else if (sc < 0) kn.lshift(pSrc - 152, -sc, sig, 192);
    else kn.copy(pSrc - 152, sig, 192);
    const int16_t* s = sig + 152;
    int16_t R[7 * 41];
    int16_t delay, phase, num, den, shNumS = 0, shDenS = 0, offset = 0;
    kn.longTermSearch(lag, s, &delay, &phase, &num, &den, &shNumS, &shDenS, R, &offset);
    *pVoicing = delay;
    // With the filter off the delay is 0, so the voicing output reads 0 as well.
    if (num == 0) {
        kn.copy(pSrc, pDst, 40);
        return kStsNoErr;
    }
    int16_t y[40];
    int32_t N = num, D = den, shNum = shNumS, shDen = shDenS;
    if (phase == 0) {
        for (int n = 0; n < 40; ++n) y[n] = pSrc[n - delay];
    } else {
        kn.fir(kTabHupL[8 - phase - 1], s - delay - 7, 16, pDst, 40);
        int32_t c2 = 0;
        kn.dot(pDst, s, 40, &c2);
        const int32_t C2 = Double32(c2);
        int32_t N2, sh2;
        // A negative correlation becomes 0 so that squaring it cannot make the long filter win.
        if (C2 < 0) {
            N2 = 0;
            sh2 = 0;
        } else {
            sh2 = 16 - Norm32(C2);
            if (sh2 < 0) sh2 = 0;
            if (C2 == 0) sh2 = 16;
            N2 = Wrap16(C2 >> sh2);
        }
        const int32_t E2 = EnergyDoubled(pDst, 40, kn);
        int32_t shd2 = 16 - Norm32(E2);
        if (shd2 < 0) shd2 = 0;
        const int32_t D2 = E2 == 0 ? 0 : Wrap16(E2 >> shd2);
        bool useLong = false;
        if (D2 != 0) {
            int64_t A = 2 * int64_t(N) * N * D2, B = 2 * int64_t(N2) * N2 * D;
            // These are the exponents of the two cross products; the side with the smaller one is
            // shifted right before the comparison.
            const int32_t eA = shd2 + 2 * shNum, eB = shDen + 2 * sh2;
            if (eB > eA) A = Shr64(A, eB - eA);
            if (eA > eB) B = Shr64(B, eA - eB);
            useLong = B > A;
        }
        if (useLong) {
            kn.copy(pDst, y, 40);
            N = N2;
            D = D2;
            shNum = sh2;
            shDen = shd2;
        } else {
            kn.copy(R + 41 * (phase - 1) + offset, y, 40);
        }
        // The interpolated signal comes from the scaled copy, so it is returned to the level of
        // pSrc before mixing. The integer-delay path reads pSrc directly and skips this.
        if (sc > 0) kn.lshiftI(sc, y, 40);
        else if (sc < 0) kn.rshiftI(-sc, y, 40);
    }
    // Puts N and D on the larger of the two shifts so that their ratio can be used directly.
    if (shNum >= shDen) D = Shr(D, shNum - shDen);
    else N = Shr(N, shDen - shNum);
    const int32_t h = D >> 1;
    auto multR = [](int32_t a, int32_t b) { return (a * b + 16384) >> 15; };
    int32_t g, t = 0;
    bool fixed = false;
    // g is D / (D + gamma N) in Q15, with N limited to D. For gamma = 16384, D = 20000 and N =
    // 10000, h = 10000 and t = 2500 give g = 26214, about 0.8. At the limit it is 2/3, or 21845.
    if (N < D) {
        t = gamma == 16384 ? N >> 2 : multR(gamma, N) >> 1;
    } else if (gamma == 16384) {
        g = 21845;
        fixed = true;
    } else {
        t = multR(gamma, D) >> 1;
    }
    if (!fixed) g = (t == 0 || h + t <= 0) ? 32767 : (h * 32768) / (h + t);
    const int32_t g1 = 32768 - g;
    // The two weights add up to 32768, so the mix cannot exceed the larger input magnitude.
    for (int n = 0; n < 40; ++n) pDst[n] = Wrap16((g * pSrc[n] + g1 * y[n] + 16384) >> 15);
    return kStsNoErr;
}

}  // namespace g729
