// Full-complexity open-loop pitch search (three sections, energy-normalised, the 0.85 rule) and
// the closed-loop searches of the full-rate and low-rate coders (normalised correlation
// interpolated to a third of a sample).
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/primitives.h"

namespace g729 {

// Filled by position, so the entries must follow the member order of FullRateKernels. Two slots
// are null here; code that uses them has to test before calling.
const FullRateKernels kFullRateKernelsRef = {
    kernEnergy_16s32s_ref,  kernDotProd_16s32s_ref, spDotProd_16s32s_Sfs_ref,   spAutoCorrLagMax_16s32s_ref,
    spRShiftC_16s_ref,      spLShiftC_16s_ref,      spRShiftC_16s_I_ref,        spLShiftC_16s_I_ref,
    spDecodeAdaptiveVector_G729_16s_I_ref,          kernInterpolateFIR_16s_ref,
    kernCrossCorrDelay_16s32s_ref,                  kernFilteredExcUpdate_G729_16s_ref,
    kernConvPartial_16s_Sfs_ref,                    spCopy_16s_ref,
    spRShiftC_32s_I_ref,                            nullptr,
    nullptr,                                        kernLongTermSearch_G729_16s_ref};

SpStatus spOpenLoopPitchSearch_G729_16s_ref(const int16_t* pSrc, int16_t* pLag) {
    return kernOpenLoopPitchSearch_G729_16s(pSrc, pLag, kFullRateKernelsRef);
}

// Reads pSrc[-143] to pSrc[79], so the caller must keep 143 past samples in front of the frame.
SpStatus kernOpenLoopPitchSearch_G729_16s(const int16_t* pSrc, int16_t* pLag, const FullRateKernels& kn) {
    if (!pSrc || !pLag) return kStsNullPtrErr;
    int16_t buf[223 + 4];
    int16_t* s = buf + 144;  // s[-143..79]
    int32_t E0 = 0;
    kn.dotSfs(pSrc - 143, pSrc - 143, 223, &E0, 0);
    // Shifting by 3 changes the energy by a factor of 64: loud input gets headroom for the 32-bit
    // sums, and input below 2^19 gains precision while staying under 2^25.
    if (E0 > 1073741823) kn.rshift(pSrc - 143, 3, s - 143, 223);
    else if (E0 < 524288) kn.lshift(pSrc - 143, 3, s - 143, 223);
    else spCopy_16s_ref(pSrc - 143, s - 143, 223);
    int32_t C[3], T[3], En[3];
    const int32_t lo[3] = {80, 40, 20}, hi[3] = {143, 79, 39};
    // One winner per lag section, longest lags first, so that multiples of the pitch compete with
    // the pitch itself below.
    for (int k = 0; k < 3; ++k) kn.lagMax(s, 80, lo[k], hi[k], &C[k], &T[k]);
    for (int k = 0; k < 3; ++k) {
        int32_t e = 0;
        kn.energy(s - T[k], 80, 0, &e);
        En[k] = Double32(e);
    }
    // En becomes the inverse root of each delayed segment's energy; multiplying C by it makes the
    // sections comparable.
    spInvSqrt_32s_I_ref(En, 3);
    int16_t N[3];
    kernMpy32_32s16s(C, En, N, 3);
    int32_t best = T[0];
    // 27853 / 32768 is 0.85: a shorter lag wins once it exceeds 85% of the current best. With N =
    // 1000, 900, 800 the thresholds are 850 and then 765, so T[2] is chosen although its value is
    // lowest.
    int16_t t = Wrap16((int32_t(N[0]) * 27853) >> 15);
    if (t < N[1]) {
        best = T[1];
        t = Wrap16((int32_t(N[1]) * 27853) >> 15);
    }
    if (t < N[2]) best = T[2];
    *pLag = int16_t(best);
    return kStsNoErr;
}

// Filters the excitation at the first lag in full, then derives each further lag's filtered vector
// from the previous one. Writes last - first + 1 values to corr.
void kernNormCorr_G729_16s(const int16_t* exc, const int16_t* x, const int16_t* h, int32_t first, int32_t last,
                           int16_t* corr, const FullRateKernels& kn) {
    int16_t y[40];
    kn.convolve(exc - first, h, y, 40, 12);
    int32_t E0 = 0;
    kn.energy(y, 40, 0, &E0);
    int shift = 12, entry = 0;
    // Above 2^25 y is quartered, and the update shifts grow by the same two bits so that later
    // lags stay on that scale.
    if (E0 > 33554432) {
        kn.rshiftI(2, y, 40);
        shift = 14;
        entry = 2;
    }
    for (int32_t t = first; t <= last; ++t) {
        int32_t E = 0;
        kn.energy(y, 40, 0, &E);
        int32_t N = E <= 0x3FFFFFFF ? 2 * E : INT32_MAX;
        spInvSqrt_32s_I_ref(&N, 1);
        int32_t C = 0;
        kn.dot(x, y, 40, &C);
        // Splits C and N into high and 15-bit low parts; C = 100000 gives 3 and 1696. The
        // low-by-low product is dropped.
        const int32_t ch = Wrap16(C >> 15), cl = C & 0x7FFF;
        const int32_t nh = N >> 16, nl = (N >> 1) & 0x7FFF;
        const int64_t r = int64_t(ch) * nh + ((int64_t(ch) * nl) >> 15) + ((int64_t(cl) * nh) >> 15);
        corr[t - first] = Wrap16(2 * r);
        // Skipped after the last lag, since its result would go unused and it would read one
        // sample further back.
        if (t != last) kn.excUpdate(h, y, exc[-(t + 1)], shift, entry);
    }
}

void kernFilteredExcUpdate_G729_16s_ref(const int16_t* h, int16_t* y, int32_t e, int32_t b, int32_t s0) {
    // Runs downwards because y[n] needs the old y[n - 1]. y[0] skips the product, which presumes
    // h[0] is 4096, one at shift 12.
    for (int n = 39; n >= 1; --n) y[n] = Wrap16(int32_t(y[n - 1]) + ((e * h[n]) >> b));
    y[0] = int16_t(e >> s0);
}

// Reads R(T - 4) to R(T + 4) depending on the sign of frac, hence the margin of four lags around
// the search window.
int16_t kernInterpol3_G729_16s(const int16_t* r4, int32_t frac) {
    // r4 points at R(T - 4); R(T + k) = r4[4 + k].
    int32_t c = 4;
    // A negative fraction is restated from the lag below: -1/3 becomes +2/3 from T - 1.
    if (frac < 0) {
        frac += 3;
        c = 3;
    }
    int32_t s = 0;
    for (int i = 0; i < 4; ++i) {
        s += int32_t(r4[c - i]) * kInter3[frac + 3 * i];
        s += int32_t(r4[c + 1 + i]) * kInter3[3 - frac + 3 * i];
    }
    return Wrap16((s + 16384) >> 15);
}

namespace {
// Seven lags for subframe 0, ten for subframe 1, kept within 20..143 by moving the window, not
// shrinking it: T = 143 gives 137..143 in subframe 0.
void Window(int16_t T, int16_t subframe, int32_t* tmin, int32_t* tmax) {
    if (subframe == 0) {
        *tmin = T - 3 <= 20 ? 20 : T - 3;
        *tmax = *tmin + 6;
        if (*tmax > 143) {
            *tmax = 143;
            *tmin = 137;
        }
    } else {
        *tmin = T - 5 <= 20 ? 20 : T - 5;
        *tmax = *tmin + 9;
        if (*tmax > 143) {
            *tmax = 143;
            *tmin = 134;
        }
    }
}

// corr starts four lags before tmin, hence the + 4. On equal values the longer lag wins.
int32_t BestInteger(const int16_t* corr, int32_t tmin, int32_t tmax) {
    int32_t best = tmin;
    int16_t v = corr[4];
    for (int32_t t = tmin; t <= tmax; ++t)
        if (corr[t - tmin + 4] >= v) {
            v = corr[t - tmin + 4];
            best = t;
        }
    return best;
}

// The best of the fractions fFirst..fLast around T (corr indexed from tmin - 4).
void BestFraction(const int16_t* corr, int32_t tmin, int32_t T, int32_t fFirst, int32_t fLast, int16_t* pair) {
    const int16_t* r4 = corr + (T - 4 - (tmin - 4));
    int32_t bestF = fFirst;
    int16_t bestV = kernInterpol3_G729_16s(r4, fFirst);
    for (int32_t f = fFirst + 1; f <= fLast; ++f) {
        const int16_t v = kernInterpol3_G729_16s(r4, f);
        // Strictly greater, so a tie keeps the smaller fraction.
        if (v > bestV) {
            bestV = v;
            bestF = f;
        }
    }
    // Stored fractions are only -1, 0 or 1, so two thirds moves to the neighbouring lag: T = 50
    // with -2 becomes 49 and +1/3.
    if (bestF == -2) {
        pair[0] = int16_t(T - 1);
        pair[1] = 1;
    } else if (bestF == 2) {
        pair[0] = int16_t(T + 1);
        pair[1] = -1;
    } else {
        pair[0] = int16_t(T);
        pair[1] = int16_t(bestF);
    }
}
}  // namespace

SpStatus spAdaptiveCodebookSearch_G729_16s_ref(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                               int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe) {
    return kernAdaptiveCodebookSearch_G729_16s(lag, pTarget, pImpulse, pExc, pLagFrac, pAdapt, subframe,
                                               kFullRateKernelsRef);
}

// The current subframe starts at pExc + 154. Its old contents are read for lags shorter than 40
// before decode overwrites them, so the caller must fill it first.
SpStatus kernAdaptiveCodebookSearch_G729_16s(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                             int16_t* pExc, int16_t* pLagFrac, int16_t* pAdapt, int16_t subframe,
                                             const FullRateKernels& kn) {
    if (!pTarget || !pImpulse || !pExc || !pLagFrac || !pAdapt) return kStsNullPtrErr;
    if (lag < 18 || lag > 145 || (subframe != 0 && subframe != 1)) return kStsRangeErr;
    int32_t tmin, tmax;
    Window(lag, subframe, &tmin, &tmax);
    // The widest case is ten lags plus four on each side.
    int16_t corr[18];
    kernNormCorr_G729_16s(pExc + 154, pTarget, pImpulse, tmin - 4, tmax + 4, corr, kn);
    const int32_t T = BestInteger(corr, tmin, tmax);
    int16_t pair[2] = {int16_t(T), 0};
    // In subframe 0, lags above 84 stay whole.
    if (!(subframe == 0 && T > 84)) BestFraction(corr, tmin, T, -2, 2, pair);
    kn.decode(pair, pExc);
    for (int n = 0; n < 40; ++n) pAdapt[n] = pExc[154 + n];
    pLagFrac[0] = pair[0];
    pLagFrac[1] = pair[1];
    return kStsNoErr;
}

SpStatus spAdaptiveCodebookSearch_G729D_16s_ref(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                                const int16_t* pExc, int16_t subframe, int16_t* pLagFrac) {
    return kernAdaptiveCodebookSearch_G729D_16s(lag, pTarget, pImpulse, pExc, subframe, pLagFrac,
                                                kFullRateKernelsRef);
}

// Picks the lag only; the excitation is left for the caller to build.
SpStatus kernAdaptiveCodebookSearch_G729D_16s(int16_t lag, const int16_t* pTarget, const int16_t* pImpulse,
                                              const int16_t* pExc, int16_t subframe, int16_t* pLagFrac,
                                              const FullRateKernels& kn) {
    if (!pTarget || !pImpulse || !pExc || !pLagFrac) return kStsNullPtrErr;
    if (lag < 18 || lag > 145 || (subframe != 0 && subframe != 1)) return kStsRangeErr;
    int32_t tmin, tmax;
    Window(lag, subframe, &tmin, &tmax);
    int16_t corr[18];
    kernNormCorr_G729_16s(pExc + 154, pTarget, pImpulse, tmin - 4, tmax + 4, corr, kn);
    const int32_t T = BestInteger(corr, tmin, tmax);
    int16_t pair[2] = {int16_t(T), 0};
    if (subframe == 0) {
        if (T <= 84) BestFraction(corr, tmin, T, -2, 2, pair);
    } else {
        // For the window 55..64, m is 60: thirds are tried only around 58 to 61, and one-sided at
        // both ends. That leaves ten values from 58 to 61 plus the six whole lags 55..57 and
        // 62..64, 16 in total, which fit four bits.
        const int32_t m = tmax - 4;
        if (T == m - 1 || T == m) BestFraction(corr, tmin, T, -2, 2, pair);
        else if (T == m - 2) BestFraction(corr, tmin, T, 0, 2, pair);
        else if (T == m + 1) BestFraction(corr, tmin, T, -2, 0, pair);
    }
    pLagFrac[0] = pair[0];
    pLagFrac[1] = pair[1];
    return kStsNoErr;
}

}  // namespace g729
