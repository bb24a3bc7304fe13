// Reduced-complexity open-loop pitch search: decimated correlations in three lag sections,
// energy normalisation and the favouring of submultiples. Reads 143 samples of history.
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {

// 2 * sum of x[i]*y[i] over even i < n, exact, then limited to 32 bits.
SpStatus DecimDotProd(const int16_t* x, const int16_t* y, int32_t n, int32_t* out) {
    int64_t s = 0;
    for (int32_t i = 0; i < n; i += 2) s += int32_t(x[i]) * y[i];
    s *= 2;
    if (s > INT32_MAX || s < INT32_MIN) {
        *out = Sat32(s);
        return kStsOverflow;
    }
    *out = int32_t(s);
    return kStsNoErr;
}

int16_t Abs16Wrap(int32_t v) { return Abs16(Wrap16(v)); }

}  // namespace

// Scans lags from first up to but excluding end. The strict comparison keeps the earliest lag
// among equals. Unsigned accumulation makes overflow wrap in a defined way, so the order of
// additions does not affect the result.
void kernOpenLoopLagMax_G729A_16s_ref(const int16_t* x, int32_t first, int32_t end, int32_t step, int32_t* pMax,
                                      int32_t* pLag) {
    int32_t best = INT32_MIN, lag = 0;
    for (int32_t t = first; t < end; t += step) {
        uint32_t s = 0;
        for (int32_t j = 0; j < 80; j += 2) s += uint32_t(int32_t(x[j]) * x[j - t]);
        if (int32_t(s) > best) {
            best = int32_t(s);
            lag = t;
        }
    }
    *pMax = Double32(best);
    *pLag = lag;
}

SpStatus kernOpenLoopPitchSearch_G729A_16s(const int16_t* pSrc, int16_t* pLag, OpenLoopLagMax lagMax) {
    if (!pSrc || !pLag) return kStsNullPtrErr;
    int16_t buf[223];
    int16_t* s = buf + 143;
    int32_t E;
    SpStatus st = DecimDotProd(pSrc - 143, pSrc - 143, 223, &E);
    // Scaling by 3 bits either way changes products by a factor of 64: an energy below 2^20 stays
    // below 2^26 after the left shift.
    if (st == kStsOverflow) spRShiftC_16s_ref(pSrc - 143, 3, buf, 223);
    else if (E < 1048576) spLShiftC_16s_ref(pSrc - 143, 3, buf, 223);
    else spCopy_16s_ref(pSrc - 143, buf, 223);

    int32_t C[3], T[3], En[3];
    lagMax(s, 20, 40, 1, &C[0], &T[0]);
    lagMax(s, 40, 80, 1, &C[1], &T[1]);
    // Only even lags, 80 to 142, are tried here; the two probes below cover the odd neighbours.
    // The largest, 143, reads back to s[-143], the first entry of buf.
    lagMax(s, 80, 143, 2, &C[2], &T[2]);
    for (int k = 0; k < 2; ++k) {
        DecimDotProd(s - T[k], s - T[k], 80, &En[k]);
        // Keeps a silent segment's energy above zero before the inverse square root; the test
        // prevents overflow at the limit.
        if (En[k] != INT32_MAX) En[k] += 1;
    }
    // T[2] stays fixed until both neighbours are tried, so the second probe is also centred on the
    // original lag.
    int32_t lag3 = T[2], c;
    DecimDotProd(s, s - (T[2] + 1), 80, &c);
    if (c > C[2]) {
        C[2] = c;
        lag3 = T[2] + 1;
    }
    DecimDotProd(s, s - (T[2] - 1), 80, &c);
    if (c > C[2]) {
        C[2] = c;
        lag3 = T[2] - 1;
    }
    T[2] = lag3;
    DecimDotProd(s - T[2], s - T[2], 80, &En[2]);
    if (En[2] != INT32_MAX) En[2] += 1;

    spInvSqrt_32s_I_ref(En, 3);
    int16_t N[3];
    kernMpy32_32s16s(C, En, N, 3);

    int32_t t1 = T[0], t2 = T[1], t3 = T[2];
    // Lags 50 and 101 differ from a double by 1, so N[1] gains a quarter of N[2]. The next test
    // adds about 0.2 of this already raised N[1] to N[0], so the order matters.
    if (Abs16Wrap(2 * t2 - t3) < 5 || Abs16Wrap(3 * t2 - t3) < 7) N[1] = Wrap16(int32_t(N[1]) + (N[2] >> 2));
    if (Abs16Wrap(2 * t1 - t2) < 5 || Abs16Wrap(3 * t1 - t2) < 7)
        N[0] = Wrap16(int32_t(N[0]) + ((int32_t(N[1]) * 6554) >> 15));
    // Ties keep the shorter lag, here and in the final choice.
    if (N[0] < N[1]) {
        N[0] = N[1];
        t1 = t2;
    }
    *pLag = int16_t(N[0] < N[2] ? t3 : t1);
    return kStsNoErr;
}

SpStatus spOpenLoopPitchSearch_G729A_16s_ref(const int16_t* pSrc, int16_t* pLag) {
    return kernOpenLoopPitchSearch_G729A_16s(pSrc, pLag, kernOpenLoopLagMax_G729A_16s_ref);
}

}  // namespace g729
