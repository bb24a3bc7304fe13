// Order-10 synthesis, residual, pre-emphasis and impulse-response filters. Sums wrap modulo
// 2^32; outputs clamp only where the family says so (synthesis with a memory).
#include "g729/core/fixed.h"
#include "g729/core/primitives.h"

namespace g729 {

namespace {
// The shared synthesis recursion; `clamp` selects clamping (with a warning) over wrapping.
SpStatus Synthesis(const int16_t* a, const int16_t* x, int16_t* y, int32_t len, int32_t sf, const int16_t* mem,
                   bool clamp) {
    bool clamped = false;
    // Half of the final divisor, so the shift by sf rounds to nearest.
    const int32_t round = int32_t(1) << (sf - 1);
    // Local output buffer so that pSrc == pDst works and the memory is never written.
    int16_t out[64];
    // Longer runs go straight to y, where x == y still works because x[n] is read before dst[n] is
    // stored.
    int16_t* dst = len <= 64 ? out : y;
    for (int32_t n = 0; n < len; ++n) {
        int32_t s = int32_t(a[0]) * x[n];
        for (int k = 1; k <= 10; ++k) {
            int32_t past;
            // The memory is in time order with the newest sample at mem[9]: n = 0, k = 1 reads
            // mem[9] and k = 10 reads mem[0]. Without a memory, the earlier outputs count as zero.
            if (n - k >= 0) past = dst[n - k];
            else if (mem) past = mem[10 - k + n];
            else continue;
            s = SubW(s, int32_t(a[k]) * past);
        }
        int32_t v = AddW(s, round) >> sf;
        int16_t o;
        if (clamp) {
            o = Sat16(v);
            // The clamped value is what later samples feed back, so one clamp affects the rest of
            // the run. Processing continues, and the status reports it once all output is written.
            if (o != v) clamped = true;
        } else {
            o = Wrap16(v);
        }
        dst[n] = o;
    }
    if (dst != y)
        for (int32_t n = 0; n < len; ++n) y[n] = dst[n];
    return clamped ? kStsOverflow : kStsNoErr;
}
}  // namespace

SpStatus spSynthesisFilter_NR_16s_Sfs_ref(const int16_t* pA, const int16_t* pSrc, int16_t* pDst, int32_t len,
                                          int32_t sf, const int16_t* pMem) {
    if (!pA || !pSrc || !pDst) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    if (sf < 12 || sf > 13) return kStsScaleErr;
    // Passing a memory also switches on clamping; with a null pMem the outputs wrap and no
    // overflow is reported.
    return Synthesis(pA, pSrc, pDst, len, sf, pMem, pMem != nullptr);
}

SpStatus spSynthesisFilterLow_NR_16s_ISfs_ref(const int16_t* pA, int16_t* pSrcDst, int32_t len, int32_t sf,
                                              const int16_t* pMem) {
    if (!pA || !pSrcDst) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    if (sf < 12 || sf > 13) return kStsScaleErr;
    // Wraps even when a memory is given, unlike the in-place variant below.
    return Synthesis(pA, pSrcDst, pSrcDst, len, sf, pMem, false);
}

SpStatus spSynthesisFilter_NR_16s_ISfs_ref(const int16_t* pA, int16_t* pSrcDst, int32_t len, int32_t sf,
                                           const int16_t* pMem) {
    if (!pA || !pSrcDst) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    if (sf < 12 || sf > 13) return kStsScaleErr;
    return Synthesis(pA, pSrcDst, pSrcDst, len, sf, pMem, pMem != nullptr);
}

SpStatus spResidualFilter_G729_16s_ref(const int16_t* pSrc, const int16_t* pA, int16_t* pDst) {
    if (!pSrc || !pA || !pDst) return kStsNullPtrErr;
    // The block is fixed at 40 samples, and n - k reaches back to pSrc[-10], so ten valid samples
    // must precede pSrc. pDst must not be pSrc, since later outputs read earlier inputs again.
    for (int n = 0; n < 40; ++n) {
        int32_t s = 0;
        for (int k = 0; k <= 10; ++k) s = AddW(s, int32_t(pA[k]) * pSrc[n - k]);
        pDst[n] = Wrap16(AddW(s, 2048) >> 12);
    }
    return kStsNoErr;
}

SpStatus spPreemphasize_G729A_16s_ref(int32_t g, const int16_t* pSrc, int16_t* pDst, int32_t len, int16_t* pMem) {
    if (!pSrc || !pDst || !pMem) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    // Just the low 16 bits of g count, taken as signed: 0x8000 means -32768.
    const int32_t gain = int16_t(uint16_t(uint32_t(g) & 0xFFFF));
    // Saved first because an in-place call overwrites it; it becomes the memory for the next
    // block.
    int16_t last = pSrc[len - 1];
    // Running backwards leaves pSrc[n - 1] unmodified when source and destination are the same.
    // With gain 16384, a sample of 100 after 50 becomes 100 - 25 = 75.
    for (int32_t n = len - 1; n >= 1; --n) pDst[n] = Wrap16(int32_t(pSrc[n]) - ((gain * pSrc[n - 1]) >> 15));
    pDst[0] = Wrap16(int32_t(pSrc[0]) - ((gain * *pMem) >> 15));
    *pMem = last;
    return kStsNoErr;
}

SpStatus spImpulseResponse_G729A_16s_Sfs_ref(const int16_t* pA, int16_t* pDst, int32_t len, int32_t sf) {
    if (!pA || !pDst) return kStsNullPtrErr;
    if (len < 1) return kStsSizeErr;
    if (sf != 12 && sf != 13) return kStsScaleErr;
    // The response to a single unit impulse from rest starts with a[0] itself, which sets the
    // scale of the output.
    pDst[0] = pA[0];
    for (int32_t n = 1; n < len; ++n) {
        int32_t s = 0;
        // Before sample 10 there are just n earlier outputs to feed back.
        int m = n < 10 ? int(n) : 10;
        for (int k = 1; k <= m; ++k) s = AddW(s, int32_t(pA[k]) * pDst[n - k]);
        // Negating before rounding matters at ties: a sum of 2048 with sf 12 gives 0 here, but
        // would give -1 if negated after the shift.
        s = SubW(0, s);
        pDst[n] = Wrap16(AddW(s, int32_t(1) << (sf - 1)) >> sf);
    }
    return kStsNoErr;
}

}  // namespace g729
