// Power-weighted coefficients A(z/g), the perceptual weighting filter A(z/g1)/A(z/g2), and the
// residual and synthesis filters of any order. Sums wrap modulo 2^32; outputs clamp only where
// a synthesis filter has a memory.
#include "g729/core/dispatch.h"
#include "g729/core/fixed.h"
#include "g729/multirate/primitives.h"

namespace g729 {

namespace {
// Rounds x / 2^sf. A shift of 15 wraps to 16 bits while other shifts saturate, so the two differ
// for -32768 times -32768: the wrapped result is -32768.
int16_t PowerRound(int32_t x, int32_t sf) {
    if (sf == 15) return Wrap16(AddW(x, 16384) >> 15);
    if (sf == 0) return Sat16(x);
    if (sf > 31) sf = 31;
    return Sat16(Shr(Sat32(int64_t(x) + (int64_t(1) << (sf - 1))), sf));
}
}  // namespace

// Scales coefficient i by the i-th power of val and leaves the first one unchanged. The power is
// rounded after every step, so results depend on that order: with 29491 and a shift of 15, the
// second power is 26542.
SpStatus spMulPowerC_NR_16s_Sfs_ref(const int16_t* pSrc, int32_t val, int16_t* pDst, int32_t len, int32_t sf) {
    if (!pSrc || !pDst) return kStsNullPtrErr;
    if (sf < 0) return kStsScaleErr;
    if (len < 1) return kStsSizeErr;
    const int16_t c = Wrap16(val);
    int16_t p = c;
    pDst[0] = pSrc[0];
    for (int32_t i = 1; i < len; ++i) {
        pDst[i] = PowerRound(MulW(pSrc[i], p), sf);
        // The power is not advanced after the last coefficient, where it would go unused.
        if (i < len - 1) p = PowerRound(MulW(p, c), sf);
    }
    return kStsNoErr;
}

// pCoeffs holds 11 numerator and then 11 denominator coefficients. pSrc starts with 10 history
// samples, so 50 are read and 40 written.
SpStatus spWeightingFilter_G729_16s_ref(const int16_t* pCoeffs, const int16_t* pSrc, int16_t* pDst,
                                        int16_t* pMem) {
    if (!pCoeffs || !pSrc || !pDst || !pMem) return kStsNullPtrErr;
    const int16_t* num = pCoeffs;
    const int16_t* den = pCoeffs + 11;
    const int16_t* x = pSrc + 10;
    int16_t y[50];
    for (int k = 0; k < 10; ++k) y[k] = pMem[k];
    for (int n = 0; n < 40; ++n) {
        int32_t t = 0;
        for (int k = 0; k <= 10; ++k) t = AddW(t, MulW(num[k], x[n - k]));
        // The numerator output is rounded to 16 bits before it enters the recursion; joining the
        // two sums would change the low bits.
        const int16_t u = Wrap16(AddW(t, 2048) >> 12);
        int32_t v = MulW(u, den[0]);
        for (int k = 1; k <= 10; ++k) v = SubW(v, MulW(den[k], y[10 + n - k]));
        y[10 + n] = Wrap16(AddW(v, 2048) >> 12);
        pDst[n] = y[10 + n];
    }
    for (int k = 0; k < 10; ++k) pMem[k] = y[40 + k];
    return kStsNoErr;
}

// Reads order samples before pSrc, which the caller must provide. Since input is read again for
// later outputs, pDst must not overlap pSrc.
SpStatus spResidualFilter_G729E_16s_ref(const int16_t* pA, int32_t order, const int16_t* pSrc, int16_t* pDst,
                                        int32_t len) {
    if (!pA || !pSrc || !pDst) return kStsNullPtrErr;
    const int32_t m = Wrap16(order);
    if (m <= 0 || len <= 0 || len < m) return kStsSizeErr;
    // The common case goes to the dedicated routine, whose arguments are in a different order.
    if (m == 10 && len == 40) return spResidualFilter_G729_16s(pSrc, pA, pDst);
    for (int32_t n = 0; n < len; ++n) {
        int32_t s = 0;
        for (int32_t k = 0; k <= m; ++k) s = AddW(s, MulW(pA[k], pSrc[n - k]));
        pDst[n] = Wrap16(AddW(s, 2048) >> 12);
    }
    return kStsNoErr;
}

namespace {
// Without mem the past counts as zero and outputs wrap; with mem they clamp. Each x[n] is read
// before y[n] is written, so both may be the same buffer. mem is not updated, so the caller saves
// the new tail.
SpStatus SynthesisAnyOrder(const int16_t* a, int32_t m, const int16_t* x, int16_t* y, int32_t len,
                           const int16_t* mem) {
    bool clamped = false;
    for (int32_t n = 0; n < len; ++n) {
        int32_t s = MulW(a[0], x[n]);
        for (int32_t k = 1; k <= m; ++k) {
            int32_t past;
            if (n - k >= 0) past = y[n - k];
            else if (mem) past = mem[m + n - k];
            else continue;
            s = SubW(s, MulW(a[k], past));
        }
        const int32_t v = AddW(s, 2048) >> 12;
        if (mem) {
            const int16_t o = Sat16(v);
            if (o != v) clamped = true;
            y[n] = o;
        } else {
            y[n] = Wrap16(v);
        }
    }
    // Overflow is only a report; the whole output has been written by then.
    return clamped ? kStsOverflow : kStsNoErr;
}
}  // namespace

SpStatus spSynthesisFilter_G729E_16s_I_ref(const int16_t* pA, int32_t order, int16_t* pSrcDst, int32_t len,
                                           const int16_t* pMem) {
    if (!pA || !pSrcDst) return kStsNullPtrErr;
    const int32_t m = Wrap16(order);
    if (len <= 0 || m <= 0) return kStsSizeErr;
    // Order 10 uses the dedicated filter; other orders use the general loop.
    if (m == 10) return spSynthesisFilter_NR_16s_ISfs(pA, pSrcDst, len, 12, pMem);
    return SynthesisAnyOrder(pA, m, pSrcDst, pSrcDst, len, pMem);
}

SpStatus spSynthesisFilter_G729E_16s_ref(const int16_t* pA, int32_t order, const int16_t* pSrc, int16_t* pDst,
                                         int32_t len, const int16_t* pMem) {
    if (!pA || !pSrc || !pDst) return kStsNullPtrErr;
    const int32_t m = Wrap16(order);
    if (len <= 0 || m <= 0) return kStsSizeErr;
    if (m == 10) return spSynthesisFilter_NR_16s_Sfs(pA, pSrc, pDst, len, 12, pMem);
    return SynthesisAnyOrder(pA, m, pSrc, pDst, len, pMem);
}

}  // namespace g729
